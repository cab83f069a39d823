#include "plugins/tree_walk.hpp"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

namespace plugins {

namespace {

// Deeper than any real tree; a loop through bind mounts ends here.
constexpr int kMaxDepth = 64;

bool same_stamp(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::int64_t ns_of(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// A folder whose stamp is this close to its reading may change again within
// the same clock tick without its stamp moving: file systems with whole
// second times get two seconds, the others a tenth of one.
bool too_recent(const struct stat& st, std::int64_t read_ns) {
  std::int64_t margin = st.st_ctim.tv_nsec == 0 && st.st_mtim.tv_nsec == 0 ? 2000000000 : 100000000;
  return std::max(ns_of(st.st_ctim), ns_of(st.st_mtim)) >= read_ns - margin;
}

struct Entry {
  std::string name;
  unsigned char type;
};

}  // namespace

const std::vector<Candidate>& PluginTree::candidates(const std::string& dir) {
  candidates_.clear();
  seen_.clear();
  if (!dir.empty()) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    visit(dir, 0, ns_of(now));
  }
  // Folders that are no longer part of the tree are forgotten.
  std::erase_if(folders_, [&](const auto& f) { return !seen_.count(f.first); });
  return candidates_;
}

void PluginTree::visit(const std::string& path, int depth, std::int64_t now_ns) {
  if (depth > kMaxDepth || seen_.count(path)) return;
  seen_.emplace(path, true);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  auto it = folders_.find(path);
  if (it == folders_.end() || !it->second.trusted || !same_stamp(it->second.st, st)) {
    Folder& f = folders_[path];
    f.st = st;
    f.trusted = !too_recent(st, now_ns);
    read_folder(path, f);
    it = folders_.find(path);
  }
  // Copied: visiting a subfolder may add to the map.
  const std::vector<Item> items = it->second.items;
  for (const Item& item : items) {
    if (item.subfolder) visit(item.path, depth + 1, now_ns);
    else candidates_.push_back(item.candidate);
  }
}

void PluginTree::read_folder(const std::string& path, Folder& f) {
  ++reads_;
  f.items.clear();
  DIR* d = ::opendir(path.c_str());
  if (!d) return;  // unreadable: skipped (its stamp moves when that changes)
  std::vector<Entry> entries;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    entries.push_back({std::string(n), e->d_type});
  }
  ::closedir(d);
  std::unordered_map<std::string_view, unsigned char> by_name;
  by_name.reserve(entries.size());
  for (const Entry& e : entries) by_name.emplace(e.name, e.type);
  const std::string prefix = path.back() == '/' ? path : path + "/";
  // What an entry is, its links followed (DT_UNKNOWN and links need a look).
  auto kind = [&](const std::string& name, unsigned char type) -> mode_t {
    if (type == DT_REG) return S_IFREG;
    if (type == DT_DIR) return S_IFDIR;
    if (type != DT_UNKNOWN && type != DT_LNK) return 0;
    struct stat st {};
    if (::stat((prefix + name).c_str(), &st) != 0) return 0;
    return st.st_mode & S_IFMT;
  };
  for (const Entry& e : entries) {
    mode_t k = kind(e.name, e.type);
    if (k == S_IFREG) {
      std::filesystem::path p(e.name);
      std::string stem = p.stem().string(), extension = p.extension().string();
      auto desc = by_name.find(stem + ".xml");
      // A link that leads nowhere is no descriptor.
      bool described = desc != by_name.end() &&
                       !((desc->second == DT_LNK || desc->second == DT_UNKNOWN) &&
                         kind(std::string(desc->first), desc->second) == 0);
      // Files without a descriptor are kept only when they are libraries
      // (the load reports each of them).
      if (!described && extension != ".dll" && extension != ".so") continue;
      Item item;
      item.candidate = {prefix + e.name, prefix + stem + ".xml", extension, stem, described};
      f.items.push_back(std::move(item));
    } else if (k == S_IFDIR && e.type != DT_LNK) {
      // A link to a folder is not followed; DT_UNKNOWN needs its own look.
      if (e.type == DT_UNKNOWN) {
        struct stat lst {};
        if (::lstat((prefix + e.name).c_str(), &lst) != 0 || S_ISLNK(lst.st_mode)) continue;
      }
      Item item;
      item.subfolder = true;
      item.path = prefix + e.name;
      f.items.push_back(std::move(item));
    }
  }
}

}  // namespace plugins
