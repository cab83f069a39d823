#include "netio/serial_port.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "netio/port_layout.hpp"
#include "netio/port_service.hpp"

namespace netio {

namespace {

constexpr int kWriteAttempts = 10;

bool speed_of(std::uint32_t baud, speed_t* out) {
  struct Rate {
    std::uint32_t baud;
    speed_t code;
  };
  static constexpr Rate kRates[] = {
      {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
      {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
      {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
      {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
      {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
      {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
  };
  for (const Rate& r : kRates)
    if (r.baud == baud) {
      *out = r.code;
      return true;
    }
  return false;
}

bool size_of(std::uint16_t bits, tcflag_t* out) {
  switch (bits) {
    case 5: *out = CS5; return true;
    case 6: *out = CS6; return true;
    case 7: *out = CS7; return true;
    case 8: *out = CS8; return true;
    default: return false;
  }
}

}  // namespace

std::string com_device_path(int port) {
  if (const char* dir = ::getenv("RTHOST_SERIAL_DIR"); dir && *dir) {
    std::string p = std::string(dir) + "/COM" + std::to_string(port);
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) return p;
  }
  return "/dev/ttyS" + std::to_string(port - 1);
}

SerialPort::SerialPort(PortService& service, int port_number, std::int32_t channel)
    : service_(service), port_(port_number), channel_(channel), device_(com_device_path(port_number)) {}

SerialPort::~SerialPort() { close(); }

bool SerialPort::is_open() {
  platform::MutexLock g(mu_);
  return fd_ >= 0;
}

bool SerialPort::open() {
  platform::MutexLock life(life_mu_);
  stop_watcher();
  {
    platform::MutexLock g(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    line_set_ = false;
    if (fd_ < 0) return false;
    if (!::isatty(fd_)) {
      ::close(fd_);
      fd_ = -1;
      return false;
    }
  }
  if (!stop_.valid()) {
    platform::MutexLock g(mu_);
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  int fd;
  {
    platform::MutexLock g(mu_);
    fd = fd_;
  }
  reading_fd_.store(fd, std::memory_order_release);
  watching_.store(true, std::memory_order_release);
  try {
    watcher_ = std::thread(&SerialPort::watcher_main, this, fd);
  } catch (...) {
    watching_.store(false, std::memory_order_release);
    reading_fd_.store(-1, std::memory_order_release);
    platform::MutexLock g(mu_);
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

void SerialPort::stop_watcher() {
  if (!watcher_.joinable()) return;
  watching_.store(false, std::memory_order_release);
  stop_.signal();
  watcher_.join();
  reading_fd_.store(-1, std::memory_order_release);
  // The stop signal is spent: the next watcher starts with a quiet event.
  (void)stop_.wait(0);
}

void SerialPort::close() {
  platform::MutexLock life(life_mu_);
  stop_watcher();
  platform::MutexLock g(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool SerialPort::set_up() {
  platform::MutexLock g(mu_);
  if (fd_ < 0) return false;
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return false;
  ::cfmakeraw(&t);
  t.c_cflag |= CREAD | CLOCAL;
  // A read returns at once with what has arrived.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) return false;
  return ::tcflush(fd_, TCIOFLUSH) == 0;
}

bool line_termios(termios& t, std::uint32_t baud, std::uint16_t data_bits, std::uint16_t parity,
                  std::uint16_t stop_bits) {
  speed_t speed;
  tcflag_t size;
  if (!speed_of(baud, &speed) || !size_of(data_bits, &size)) return false;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return false;
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;
  if (stop_bits == kOneStopBit) t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
  else t.c_cflag |= CSTOPB;
  if (parity == kNoParity) t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
  else if (parity == kOddParity) t.c_cflag |= PARENB | PARODD;
  else t.c_cflag = (t.c_cflag | PARENB) & ~static_cast<tcflag_t>(PARODD);
  // No hardware or software flow control.
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  return true;
}

bool SerialPort::set_line(std::uint32_t baud, std::uint16_t data_bits, std::uint16_t parity, std::uint16_t stop_bits) {
  platform::MutexLock g(mu_);
  if (fd_ < 0) return false;
  termios t{};
  if (::tcgetattr(fd_, &t) != 0 || !line_termios(t, baud, data_bits, parity, stop_bits)) return false;
  // The request the device took last time needs no new setting (some
  // drivers refuse a request that changes nothing).
  if (!(line_set_ && std::memcmp(&t, &line_, sizeof(t)) == 0)) {
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) return false;
    line_ = t;
    line_set_ = true;
  }
  // DTR on, RTS off; a line without modem signals (a pseudo-terminal) has none to set.
  int dtr = TIOCM_DTR, rts = TIOCM_RTS;
  (void)::ioctl(fd_, TIOCMBIS, &dtr);
  (void)::ioctl(fd_, TIOCMBIC, &rts);
  return true;
}

std::size_t SerialPort::write_once(const std::uint8_t* p, std::size_t n) {
  platform::MutexLock g(mu_);
  if (fd_ < 0) return 0;
  ssize_t r = ::write(fd_, p, n);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    // The driver's buffer is full: wait for room as long as a write may take.
    pollfd w{fd_, POLLOUT, 0};
    if (::poll(&w, 1, kWriteTimeoutMs) == 1 && (w.revents & POLLOUT)) r = ::write(fd_, p, n);
  }
  return r > 0 ? static_cast<std::size_t>(r) : 0;
}

void SerialPort::write(const std::uint8_t* p, std::size_t n) {
  std::size_t done = 0;
  for (int i = 0; i < kWriteAttempts && done < n; ++i) done += write_once(p + done, n - done);
}

std::size_t SerialPort::read(std::uint8_t* buf) {
  // The watcher's descriptor: closed only after the watcher was joined, so
  // no lock is needed, and a write waiting for room never holds up a read
  // (and with it the event ring).
  const int fd = reading_fd_.load(std::memory_order_acquire);
  if (fd < 0) return 0;
  buf[0] = 0;
  int queued = 0;
  if (::ioctl(fd, FIONREAD, &queued) != 0 || queued <= 0) return 0;
  std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(queued), kMaxSerialEvent);
  ssize_t r = ::read(fd, buf, want);
  if (r <= 0) return 0;
  buf[r] = 0;
  return static_cast<std::size_t>(r);
}

void SerialPort::watcher_main(int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
  while (watching_.load(std::memory_order_acquire)) {
    fds[0].revents = fds[1].revents = 0;
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN)) break;
    const bool gone = fds[0].revents & (POLLHUP | POLLERR | POLLNVAL);
    SerialPost posted = SerialPost::Nothing;
    if (fds[0].revents & POLLIN) posted = service_.post_serial_data(*this);
    if (gone && posted == SerialPost::Nothing) {
      // The device went away (a pseudo-terminal whose other side closed),
      // and what it sent before is delivered.
      service_.messages().post_any_thread("COM%d: the device is gone; its watcher ends.\r\n", port_);
      break;
    }
    // The ring is full (or the line had nothing after all): the data waits
    // in the driver; look again shortly instead of spinning on it.
    if (posted != SerialPost::Posted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  watching_.store(false, std::memory_order_release);
}

}  // namespace netio
