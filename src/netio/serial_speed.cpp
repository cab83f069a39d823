// Line speeds beyond the classic codes: the kernel's termios2 with BOTHER.
// This file sees the kernel's termios declarations only (they clash with
// the C library's).
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>
#include <cstring>

#include "netio/serial_line.hpp"

namespace netio {

namespace {

bool close_enough(std::uint32_t got, std::uint32_t want) {
  std::uint64_t diff = got > want ? got - want : want - got;
  return diff * 1000 <= static_cast<std::uint64_t>(want) * kBaudTolerancePermille;
}
}  // namespace

bool set_line_any_speed(int fd, const LineFlags& f, std::uint32_t baud) {
  if (baud == 0) return false;
  termios2 before{};
  if (::ioctl(fd, TCGETS2, &before) != 0) return false;
  termios2 t = before;
  t.c_iflag = f.iflag;
  t.c_oflag = f.oflag;
  t.c_lflag = f.lflag;
  static_assert(sizeof(f.cc) <= sizeof(t.c_cc));
  std::memcpy(t.c_cc, f.cc, sizeof(f.cc));
  // Input at the output rate (no separate input code), the rate as a number.
  t.c_cflag = (f.cflag & ~static_cast<unsigned>(CBAUD | (CBAUD << IBSHIFT))) | BOTHER;
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  termios2 now{};
  if (::ioctl(fd, TCSETS2, &t) == 0 && ::ioctl(fd, TCGETS2, &now) == 0 && close_enough(now.c_ospeed, baud))
    return true;
  (void)::ioctl(fd, TCSETS2, &before);
  return false;
}

std::uint32_t device_speed(int fd) {
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

}  // namespace netio
