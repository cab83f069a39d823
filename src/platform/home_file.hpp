// Opening the host's own files (configuration, rtlog.txt, ksimuvr.dat,
// kernel files) safely: never blocking on a FIFO or a device that someone put
// in their place, never following a symbolic link planted as the file, and
// only ever reading or writing a regular file.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace platform {

// The outcome of an open: a descriptor (>= 0, close-on-exec) or why not.
struct HomeFile {
  int fd = -1;
  int error = 0;             // errno of the failure (0 with a descriptor)
  bool not_regular = false;  // the path exists but is no regular file (FIFO, device, directory, link)
  explicit operator bool() const { return fd >= 0; }
  bool missing() const { return fd < 0 && !not_regular && error == ENOENT_VALUE; }
  // A text for messages: "not a regular file" or the system's error text.
  std::string reason() const;
  static constexpr int ENOENT_VALUE = 2;
};

// Opens an existing regular file for reading. Special files are opened with
// O_NONBLOCK so that the open itself cannot hang, then refused.
HomeFile open_home_read(const std::string& path);

// Opens a regular file for writing (append: at its end, else truncated),
// creating it with `mode` when missing. A final symbolic link is not
// followed and anything but a regular file is refused.
HomeFile open_home_write(const std::string& path, bool append, mode_t mode = 0644);

// Creates a new file exclusively (O_CREAT|O_EXCL|O_NOFOLLOW): a file or link
// already at the path is never reused or followed.
HomeFile create_home_exclusive(const std::string& path, mode_t mode = 0644);

// Reads a whole regular file (at most `limit` bytes; more is an error with
// error = EFBIG). false with `why` filled in on failure.
bool read_home_file(const std::string& path, std::string& out, HomeFile* why = nullptr,
                    std::size_t limit = std::size_t(1) << 30);

// Writes all of data to fd; false on a short write or error (errno kept).
bool write_all(int fd, const void* data, std::size_t n);

}  // namespace platform
