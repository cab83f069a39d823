#include "platform/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {

namespace {
std::mutex g_mu;
std::string g_home;

std::string with_slash(std::string d) {
  if (d.empty() || d.back() != '/') d.push_back('/');
  return d;
}
}  // namespace

std::string executable_path() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

void set_home(const std::string& dir) {
  std::lock_guard<std::mutex> g(g_mu);
  g_home = dir.empty() ? std::string() : with_slash(dir);
}

std::string executable_dir() {
  {
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_home.empty()) return g_home;
  }
  if (const char* e = std::getenv("RTHOST_HOME"); e && *e) return with_slash(e);
  std::string p = executable_path();
  auto pos = p.rfind('/');
  if (pos == std::string::npos) return "./";
  return p.substr(0, pos + 1);
}

namespace {

RuntimeDir unusable(std::string path, const std::string& cause) {
  std::string error = "the runtime directory " + path + " cannot be used: " + cause;
  return {std::move(path), std::move(error)};
}

}  // namespace

RuntimeDir private_dir(const std::string& dir) {
  std::string d = with_slash(dir);
  // Without the trailing '/': lstat must see a link, not what it points to.
  std::string bare = d.size() > 1 ? d.substr(0, d.size() - 1) : d;
  if (::mkdir(bare.c_str(), 0700) != 0 && errno != EEXIST) return unusable(d, std::strerror(errno));
  struct stat st;
  if (::lstat(bare.c_str(), &st) != 0) return unusable(d, std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return unusable(d, "it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return unusable(d, "it is not a directory");
  if (st.st_uid != ::getuid())
    return unusable(d, "it belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
                           std::to_string(::getuid()) + ")");
  if ((st.st_mode & 07777) != 0700) {
    char mode[16];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return unusable(d, std::string("its mode is ") + mode + ", not 0700");
  }
  return {d, {}};
}

RuntimeDir runtime_dir_status() {
  if (const char* e = std::getenv("XDG_RUNTIME_DIR"); e && *e) {
    std::string d = with_slash(e);
    struct stat st;
    if (::stat(e, &st) != 0) return unusable(d, std::string("XDG_RUNTIME_DIR: ") + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return unusable(d, "XDG_RUNTIME_DIR is not a directory");
    return {d, {}};
  }
  return private_dir("/tmp/rthost-" + std::to_string(::getuid()));
}

std::string runtime_dir() {
  RuntimeDir r = runtime_dir_status();
  return r.usable() ? r.path : std::string();
}

}  // namespace platform
