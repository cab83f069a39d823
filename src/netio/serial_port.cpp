#include "netio/serial_port.hpp"

#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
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

bool size_of(std::uint16_t bits, tcflag_t* out) {
  switch (bits) {
    case 5: *out = CS5; return true;
    case 6: *out = CS6; return true;
    case 7: *out = CS7; return true;
    case 8: *out = CS8; return true;
    default: return false;
  }
}

constexpr std::uint8_t kMark = 0xFF;

}  // namespace

bool classic_speed(std::uint32_t baud, speed_t* out) {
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

LineFlags line_flags(const termios& t) {
  LineFlags f;
  f.iflag = t.c_iflag;
  f.oflag = t.c_oflag;
  f.cflag = t.c_cflag;
  f.lflag = t.c_lflag;
  static_assert(sizeof(f.cc) <= sizeof(t.c_cc));
  std::memcpy(f.cc, t.c_cc, sizeof(f.cc));
  return f;
}

MarkedInput decode_marked_input(std::uint8_t* p, std::size_t n, std::uint8_t carry_out[2]) {
  MarkedInput m;
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t c = p[i];
    if (c != kMark) {
      p[m.length++] = c;
      ++i;
      continue;
    }
    if (i + 1 == n) {  // a mark begins at the end: the rest comes with the next read
      carry_out[0] = kMark;
      m.carry = 1;
      return m;
    }
    if (p[i + 1] == kMark) {  // a data byte 0xFF
      p[m.length++] = kMark;
      i += 2;
      continue;
    }
    if (p[i + 1] == 0) {
      if (i + 2 == n) {
        carry_out[0] = kMark;
        carry_out[1] = 0;
        m.carry = 2;
        return m;
      }
      m.error = true;  // the byte after the mark came with an error
      i += 3;
      continue;
    }
    p[m.length++] = c;  // no mark after all
    ++i;
  }
  return m;
}

std::string com_device_path(int port) {
  if (const char* dir = ::getenv("RTHOST_SERIAL_DIR"); dir && *dir) {
    std::string p = std::string(dir) + "/COM" + std::to_string(port);
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) return p;
  }
  return "/dev/ttyS" + std::to_string(port - 1);
}

SerialPort::SerialPort(PortService& service, int port_number, std::int32_t channel, SerialCounters& counters)
    : service_(service),
      counters_(counters),
      port_(port_number),
      channel_(channel),
      device_(com_device_path(port_number)) {}

SerialPort::~SerialPort() { close(); }

bool SerialPort::is_open() {
  platform::MutexLock g(mu_);
  return fd_ >= 0;
}

bool SerialPort::open() {
  platform::MutexLock life(life_mu_);
  stop_watcher();
  int fd;
  {
    platform::MutexLock g(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    line_set_ = false;
    if (fd_ < 0) return false;
    if (!::isatty(fd_) || !stop_.valid() || !queued_.valid()) {
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    fd = fd_;
  }
  // The watcher's own state starts afresh (the thread start orders it).
  carry_n_ = 0;
  error_pending_ = false;
  icount_known_ = false;
  {
    platform::MutexLock q(queue_mu_);
    queue_.clear();
    queue_head_ = 0;
    accepting_ = true;
  }
  reading_fd_.store(fd, std::memory_order_release);
  watching_.store(true, std::memory_order_release);
  try {
    watcher_ = std::thread(&SerialPort::watcher_main, this, fd);
  } catch (...) {
    watching_.store(false, std::memory_order_release);
    reading_fd_.store(-1, std::memory_order_release);
    {
      platform::MutexLock q(queue_mu_);
      accepting_ = false;
    }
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
  {
    platform::MutexLock q(queue_mu_);
    accepting_ = false;
  }
  stop_watcher();
  {
    platform::MutexLock q(queue_mu_);
    counters_.write_refused.fetch_add(queue_.size() - queue_head_, std::memory_order_relaxed);
    queue_.clear();
    queue_head_ = 0;
  }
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
  // Parity checked; bytes with parity or framing errors and breaks marked
  // in the input (0xFF 0x00 byte), a data byte 0xFF doubled.
  t.c_iflag |= INPCK | PARMRK;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNPAR | ISTRIP | IGNBRK | BRKINT);
  // A read returns at once with what has arrived.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) return false;
  return ::tcflush(fd_, TCIOFLUSH) == 0;
}

bool line_termios(termios& t, std::uint32_t baud, std::uint16_t data_bits, std::uint16_t parity,
                  std::uint16_t stop_bits) {
  tcflag_t size;
  if (baud == 0 || !size_of(data_bits, &size)) return false;
  if (speed_t speed; classic_speed(baud, &speed))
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
  if (speed_t code; classic_speed(baud, &code)) {
    // The request the device took last time needs no new setting (some
    // drivers refuse a request that changes nothing).
    if (!(line_set_ && std::memcmp(&t, &line_, sizeof(t)) == 0)) {
      if (::tcsetattr(fd_, TCSANOW, &t) != 0) return false;
      line_ = t;
      line_set_ = true;
    }
  } else {
    // Any other rate as a number, together with the rest of the line.
    if (!set_line_any_speed(fd_, line_flags(t), baud)) return false;
    line_set_ = false;
  }
  // DTR on, RTS off; a line without modem signals (a pseudo-terminal) has none to set.
  int dtr = TIOCM_DTR, rts = TIOCM_RTS;
  (void)::ioctl(fd_, TIOCMBIS, &dtr);
  (void)::ioctl(fd_, TIOCMBIC, &rts);
  return true;
}

bool SerialPort::write(const std::uint8_t* p, std::size_t n) {
  if (n == 0) return true;
  {
    platform::MutexLock q(queue_mu_);
    const std::size_t held = queue_.size() - queue_head_;
    if (!accepting_ || !watching_.load(std::memory_order_acquire) || n > kSerialWriteQueueBytes - held) {
      counters_.write_refused.fetch_add(n, std::memory_order_relaxed);
      return false;
    }
    if (queue_head_ > 0 && queue_head_ == queue_.size()) {
      queue_.clear();
      queue_head_ = 0;
    }
    queue_.insert(queue_.end(), p, p + n);
  }
  queued_.signal();
  return true;
}

std::size_t SerialPort::queued() {
  platform::MutexLock q(queue_mu_);
  return queue_.size() - queue_head_;
}

bool SerialPort::driver_counted_error(int fd) {
  serial_icounter_struct ic{};
  if (::ioctl(fd, TIOCGICOUNT, &ic) != 0) return false;  // a driver without counters (a pseudo-terminal)
  const std::uint64_t errors = static_cast<std::uint64_t>(ic.frame) + static_cast<std::uint64_t>(ic.parity) +
                               static_cast<std::uint64_t>(ic.overrun) + static_cast<std::uint64_t>(ic.brk) +
                               static_cast<std::uint64_t>(ic.buf_overrun);
  const bool moved = icount_known_ && errors != icount_errors_;
  icount_errors_ = errors;
  icount_known_ = true;
  return moved;
}

void SerialPort::drain_queue(int fd) {
  if (driver_counted_error(fd)) error_pending_ = true;
  platform::MutexLock q(queue_mu_);
  if (queue_head_ == queue_.size()) return;
  if (error_pending_) {
    // A write that meets a pending line error purges the output first.
    (void)::tcflush(fd, TCOFLUSH);
    counters_.output_purged.fetch_add(1, std::memory_order_relaxed);
  }
  ssize_t r = ::write(fd, queue_.data() + queue_head_, queue_.size() - queue_head_);
  if (r > 0) {
    queue_head_ += static_cast<std::size_t>(r);
    counters_.bytes_written.fetch_add(static_cast<std::uint64_t>(r), std::memory_order_relaxed);
  }
  if (queue_head_ == queue_.size()) {
    queue_.clear();
    queue_head_ = 0;
  } else if (queue_head_ >= kSerialWriteQueueBytes / 2) {
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queue_head_));
    queue_head_ = 0;
  }
}

std::size_t SerialPort::read(std::uint8_t* buf) {
  // The watcher's descriptor: closed only after the watcher was joined, so
  // no lock is needed, and a line change never holds up a read (and with it
  // the event ring).
  const int fd = reading_fd_.load(std::memory_order_acquire);
  if (fd < 0) return 0;
  buf[0] = 0;
  if (driver_counted_error(fd)) error_pending_ = true;
  int queued = 0;
  if (::ioctl(fd, FIONREAD, &queued) != 0) queued = 0;
  auto purge = [&](std::size_t dropped) {
    (void)::tcflush(fd, TCIFLUSH);
    counters_.line_errors.fetch_add(1, std::memory_order_relaxed);
    counters_.input_purged.fetch_add(dropped, std::memory_order_relaxed);
    carry_n_ = 0;
    error_pending_ = false;
    buf[0] = 0;
    return std::size_t{0};
  };
  if (error_pending_) return purge(static_cast<std::size_t>(std::max(queued, 0)));
  if (queued <= 0) return 0;
  const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(queued) + carry_n_, kMaxSerialEvent);
  std::memcpy(buf, carry_, carry_n_);
  ssize_t r = ::read(fd, buf + carry_n_, want - carry_n_);
  if (r <= 0) return 0;
  const std::size_t raw = carry_n_ + static_cast<std::size_t>(r);
  MarkedInput m = decode_marked_input(buf, raw, carry_);
  carry_n_ = m.carry;
  if (m.error) return purge(m.length);
  buf[m.length] = 0;
  return m.length;
}

void SerialPort::watcher_main(int fd) {
  pollfd fds[3] = {{fd, POLLIN, 0}, {stop_.fd(), POLLIN, 0}, {queued_.fd(), POLLIN, 0}};
  while (watching_.load(std::memory_order_acquire)) {
    fds[0].events = static_cast<short>(POLLIN | (queued() > 0 ? POLLOUT : 0));
    fds[0].revents = fds[1].revents = fds[2].revents = 0;
    int r = ::poll(fds, 3, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN)) break;
    if (fds[2].revents & POLLIN) (void)queued_.wait(0);  // looked at below, with the queue
    if (fds[0].revents & POLLOUT) drain_queue(fd);
    const bool gone = fds[0].revents & (POLLHUP | POLLERR | POLLNVAL);
    SerialPost posted = SerialPost::Nothing;
    if (fds[0].revents & POLLIN) posted = service_.post_serial_data(*this);
    if (gone && posted == SerialPost::Nothing) {
      // The device went away (a pseudo-terminal whose other side closed),
      // and what it sent before is delivered.
      service_.messages().post_any_thread("COM%d: the device is gone; its watcher ends.\r\n", port_);
      break;
    }
    if (error_pending_ && posted == SerialPost::RingBusy) {
      // An error the driver counted while the data waits for the ring: the
      // input goes, as a read would purge it.
      std::uint8_t none[kPortDataSize];
      (void)read(none);
    }
    // The ring is full (or the line had nothing after all): the data waits
    // in the driver; look again shortly instead of spinning on it.
    if ((fds[0].revents & POLLIN) && posted != SerialPost::Posted)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  watching_.store(false, std::memory_order_release);
}

}  // namespace netio
