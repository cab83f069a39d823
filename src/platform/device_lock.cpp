#include "platform/device_lock.hpp"

#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>

namespace platform {

bool DeviceLock::acquire(const std::string& device_path, std::uint64_t identity) {
  char real[PATH_MAX];
  std::string path = ::realpath(device_path.c_str(), real) ? std::string(real) : device_path;
  char key[96];
  std::snprintf(key, sizeof(key), "rthost-device-%016llx-%016zx", static_cast<unsigned long long>(identity),
                std::hash<std::string>{}(path));
  if (fd_ >= 0 && key_ == key) return true;
  release();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::size_t n = std::strlen(key);
  std::memcpy(a.sun_path + 1, key, n);  // sun_path[0] = 0: the abstract namespace
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  key_ = key;
  return true;
}

void DeviceLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  key_.clear();
}

}  // namespace platform
