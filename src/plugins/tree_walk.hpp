// The plug-in directory tree: the candidates a search looks at (every
// regular file with a descriptor of the same stem beside it), in the order
// of the directory walk (a folder's entries in the order the file system
// lists them, a subfolder's contents right after the subfolder itself;
// symbolic links to folders are not followed; folders that cannot be read
// are skipped).
//
// The tree is usually the host's home, which also holds the vision data
// (flash/, possibly many thousands of files). A walk therefore reads each
// folder once (names and types from the directory itself, no per-file
// look-up) and its result is kept: the next search only looks at the
// folders' own stamps (device, inode, change and modification times) and
// walks again when one of them changed (a file or folder added, removed or
// renamed anywhere in the tree, a folder's permissions changed). A folder
// changed within the clock's granularity of the walk is not trusted, so a
// change made while the walk ran is never missed.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

namespace plugins {

struct Candidate {
  std::string library, descriptor, extension, stem;
};

class PluginTree {
 public:
  // The candidates under dir (empty when dir is empty or cannot be read).
  const std::vector<Candidate>& candidates(const std::string& dir);
  // How many walks were made (the rest came from the kept result).
  std::size_t walks() const { return walks_; }

 private:
  struct Folder {
    std::string path;
    struct stat st {};
    bool readable = false;
  };
  bool unchanged(const std::string& dir) const;
  void walk_folder(const std::string& path, int depth);

  std::string dir_;
  std::vector<Folder> folders_;
  std::vector<Candidate> candidates_;
  bool trusted_ = false;
  std::size_t walks_ = 0;
};

}  // namespace plugins
