#include "platform/home_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

static_assert(HomeFile::ENOENT_VALUE == ENOENT);

std::string HomeFile::reason() const {
  if (not_regular) return "not a regular file";
  return std::strerror(error);
}

namespace {

// Keeps fd only when it is a regular file; otherwise closes it.
HomeFile keep_regular(int fd) {
  HomeFile f;
  if (fd < 0) {
    f.error = errno;
    // O_NOFOLLOW on a final link answers ELOOP; O_DIRECTORY-less opens of a
    // directory for writing answer EISDIR: both are "not a regular file".
    if (f.error == ELOOP || f.error == EISDIR || f.error == ENXIO) f.not_regular = true;
    return f;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    f.error = errno;
    ::close(fd);
    return f;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    f.not_regular = true;
    f.error = EINVAL;
    return f;
  }
  // Back to blocking I/O for the regular file.
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0 && (fl & O_NONBLOCK)) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  f.fd = fd;
  return f;
}

}  // namespace

HomeFile open_home_read(const std::string& path) {
  return keep_regular(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

HomeFile open_home_write(const std::string& path, bool append, mode_t mode) {
  // No O_TRUNC here: a special file must not be touched before it is refused.
  HomeFile f = keep_regular(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | (append ? O_APPEND : 0),
             mode));
  if (f && !append && ::ftruncate(f.fd, 0) != 0) {
    f.error = errno;
    ::close(f.fd);
    f.fd = -1;
  }
  return f;
}

HomeFile create_home_exclusive(const std::string& path, mode_t mode) {
  HomeFile f;
  f.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (f.fd < 0) f.error = errno;
  return f;
}

bool read_home_file(const std::string& path, std::string& out, HomeFile* why, std::size_t limit) {
  HomeFile f = open_home_read(path);
  if (!f) {
    if (why) *why = f;
    return false;
  }
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(f.fd, buf, sizeof(buf));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || out.size() + static_cast<std::size_t>(r) > limit) {
      HomeFile e;
      e.error = r < 0 ? errno : EFBIG;
      ::close(f.fd);
      if (why) *why = e;
      return false;
    }
    if (r == 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  ::close(f.fd);
  return true;
}

bool write_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace platform
