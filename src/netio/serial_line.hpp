// Serial line speeds beyond the classic codes, through the kernel's
// termios2 (BOTHER). Free of the C library's termios declarations, which
// clash with the kernel's.
#pragma once
#include <cstdint>

namespace netio {

// A rate the device set further off than this (per mille) from the rate
// asked for counts as refused.
inline constexpr std::uint32_t kBaudTolerancePermille = 20;

// The mode flags and the first 17 control characters of a line (the part
// the C library's termios and the kernel's termios2 share).
struct LineFlags {
  unsigned iflag = 0, oflag = 0, cflag = 0, lflag = 0;
  unsigned char cc[17] = {};
};

// The flags and any rate at once: true when the device took them with a
// rate within kBaudTolerancePermille of baud; otherwise the line is set
// back as it was. A rate of 0 (hang up) is refused.
bool set_line_any_speed(int fd, const LineFlags& f, std::uint32_t baud);
// The output rate the device reports; 0 when it cannot be read.
std::uint32_t device_speed(int fd);

}  // namespace netio
