// A serial port of the host as the kernel uses it: a termios device (COMn is
// $RTHOST_SERIAL_DIR/COMn when that variable is set and the file exists,
// else /dev/ttyS(n-1)), opened non-blocking, with a watcher thread that
// waits with poll and hands received data to the port service's event ring.
//
// The handle the kernel holds is the object's address; it is only ever
// looked up in the channel list, never taken as a pointer.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <termios.h>
#include <thread>

#include "platform/event.hpp"
#include "platform/thread_annotations.hpp"

namespace netio {

class PortService;

// Line codes of the host calls.
inline constexpr std::uint16_t kOneStopBit = 1;  // every other code: two
inline constexpr std::uint16_t kNoParity = 0;
inline constexpr std::uint16_t kOddParity = 1;   // every other code: even
inline constexpr int kFirstComPort = 1;
inline constexpr int kLastComPort = 1024;
// The line every open starts from before the kernel's settings.
inline constexpr std::uint32_t kInitialBaud = 38400;
inline constexpr std::uint16_t kInitialDataBits = 8;
// Writes wait at most this long for room in the driver.
inline constexpr int kWriteTimeoutMs = 2000;

// The line settings of the host calls' codes applied to t (baud rate, data
// bits 5..8, parity code, stop-bit code; no flow control): false when the
// rate or the size has no setting.
bool line_termios(termios& t, std::uint32_t baud, std::uint16_t data_bits, std::uint16_t parity,
                  std::uint16_t stop_bits);

// The device path of COMn.
std::string com_device_path(int port);

class SerialPort {
 public:
  // port_number 1..1024; channel: the kernel's channel number.
  SerialPort(PortService& service, int port_number, std::int32_t channel);
  ~SerialPort();  // closes the port (ending the watcher)
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  std::uint64_t handle() const { return reinterpret_cast<std::uintptr_t>(this); }
  int port_number() const { return port_; }
  std::int32_t channel() const { return channel_; }
  const std::string& device() const { return device_; }

  // Opens the device (closing it first if open) and starts the watcher.
  bool open();
  // Stops the watcher and closes the device.
  void close();
  bool is_open();
  // Raw line, reads that return at once, both directions purged.
  bool set_up();
  // Baud rate, data bits, parity code and stop-bit code: false when the
  // port is closed or the driver refuses the settings.
  bool set_line(std::uint32_t baud, std::uint16_t data_bits, std::uint16_t parity, std::uint16_t stop_bits);
  // One write attempt: the bytes the driver took (0 on failure or when closed).
  std::size_t write_once(const std::uint8_t* p, std::size_t n);
  // Writes the data with at most 10 attempts (host call 48, command 1).
  void write(const std::uint8_t* p, std::size_t n);
  // Reads what waits, at most 2047 bytes, into buf (room for 2048) and
  // stores a NUL after it: the count, 0 when nothing waits or no watcher
  // runs. The watcher's own read (data received).
  std::size_t read(std::uint8_t* buf);

  bool watcher_running() const { return watching_.load(std::memory_order_acquire); }

 private:
  void watcher_main(int fd);
  void stop_watcher() RT_REQUIRES(life_mu_);

  PortService& service_;
  const int port_;
  const std::int32_t channel_;
  const std::string device_;
  platform::Mutex life_mu_;  // one open or close at a time
  std::thread watcher_ RT_GUARDED_BY(life_mu_);
  platform::Mutex mu_;  // the descriptor: reads, writes, line changes, close
  int fd_ RT_GUARDED_BY(mu_) = -1;
  termios line_ RT_GUARDED_BY(mu_) = {};  // the last request the device took
  bool line_set_ RT_GUARDED_BY(mu_) = false;
  platform::Event stop_;  // wakes the watcher
  std::atomic<bool> watching_{false};
  std::atomic<int> reading_fd_{-1};  // the descriptor the watcher reads
};

}  // namespace netio
