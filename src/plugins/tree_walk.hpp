// The plug-in directory tree: the candidates a search looks at (every
// regular file with a descriptor of the same stem beside it), in the order
// of the directory walk (a folder's entries in the order the file system
// lists them, a subfolder's contents right after the subfolder itself;
// symbolic links to folders are not followed; folders that cannot be read
// are skipped).
//
// The tree is usually the host's home, which also holds the vision data
// (flash/, possibly many thousands of files). A folder is read once (names
// and types from the directory itself, no per-file look-up) and what it
// holds is kept: the next search looks at each folder's own stamp (device,
// inode, change and modification times) and reads again only the folders
// whose stamp moved (a file or folder added, removed or renamed in it, its
// permissions changed). A folder changed within the clock's granularity of
// its reading is not trusted, so a change made while it was read is never
// missed.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace plugins {

struct Candidate {
  std::string library, descriptor, extension, stem;
  bool described = true;  // a descriptor exists beside it (a library without one is listed to be reported)
};

class PluginTree {
 public:
  // The candidates under dir (empty when dir is empty or cannot be read).
  const std::vector<Candidate>& candidates(const std::string& dir);
  // How many folders were read so far (the others came from what was kept).
  std::size_t folder_reads() const { return reads_; }

 private:
  // What one folder holds, in its order: candidates and subfolders.
  struct Item {
    bool subfolder = false;
    Candidate candidate;  // a candidate
    std::string path;     // a subfolder
  };
  struct Folder {
    struct stat st {};
    bool trusted = false;  // the stamp was not too close to the reading
    std::vector<Item> items;
  };
  void visit(const std::string& path, int depth, std::int64_t now_ns);
  void read_folder(const std::string& path, Folder& f);

  std::unordered_map<std::string, Folder> folders_;
  std::unordered_map<std::string, bool> seen_;  // folders met by this search
  std::vector<Candidate> candidates_;
  std::size_t reads_ = 0;
};

}  // namespace plugins
