#include "hostcall/file_paths.hpp"

#include "platform/shm_atomic.hpp"

#include <cctype>
#include <cstring>



namespace hostcall {

PathMap::PathMap() { reset(); }

void PathMap::reset() {
  std::lock_guard<std::mutex> g(mu_);
  drives_.clear();
  removable_ = [] { return platform::removable_drives(); };
}

void PathMap::set_drive(char letter, std::string root) {
  char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  std::lock_guard<std::mutex> g(mu_);
  if (root.empty())
    drives_.erase(up);
  else
    drives_[up] = std::move(root);
}

void PathMap::set_removable_source(RemovableSource src) {
  std::lock_guard<std::mutex> g(mu_);
  removable_ = std::move(src);
}

std::optional<std::string> PathMap::root_of(char up) const {
  RemovableSource src;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = drives_.find(up);
    if (it != drives_.end()) return it->second;
    if (up == 'C') return std::string("/");
    if (up < 'D' || up > 'Z') return std::nullopt;
    src = removable_;
  }
  // Removable drives come and go: looked up at each use of their letter.
  if (src)
    for (const auto& d : src())
      if (std::toupper(static_cast<unsigned char>(d.letter)) == up) return d.mount_point;
  return std::nullopt;
}

std::optional<std::string> PathMap::map(std::string_view kp) const {
  std::string s(kp);
  for (char& c : s)
    if (c == '\\') c = '/';
  if (s.size() < 2 || s[1] != ':' || !std::isalpha(static_cast<unsigned char>(s[0]))) return s;
  auto root = root_of(static_cast<char>(std::toupper(static_cast<unsigned char>(s[0]))));
  if (!root) return std::nullopt;
  std::string rest = s.substr(2);
  std::string out = *root;
  if (rest.empty()) return out.empty() ? std::string("/") : out;
  // "C:name" is taken relative to the drive's root, like "C:\name".
  bool root_slash = !out.empty() && out.back() == '/';
  bool rest_slash = rest.front() == '/';
  if (root_slash && rest_slash)
    out.append(rest, 1, std::string::npos);
  else if (!root_slash && !rest_slash)
    out.append("/").append(rest);
  else
    out.append(rest);
  return out;
}

}  // namespace hostcall
