// A serial port of the host as the kernel uses it: a termios device (COMn is
// $RTHOST_SERIAL_DIR/COMn when that variable is set and the file exists,
// else /dev/ttyS(n-1)), opened non-blocking, with a thread of its own (the
// watcher) that waits with poll, hands received data to the port service's
// event ring and writes what the kernel queued for the port.
//
// Writes never wait for the device: host call 48 and port command 1 put the
// bytes into the port's write queue (at most kSerialWriteQueueBytes) and
// return; the watcher hands them to the driver as it takes them. A write
// that does not fit whole into the room left is refused whole and counted.
//
// Line errors: the line checks parity (INPCK) and marks every byte received
// with a parity or framing error and every break (PARMRK: 0xFF 0x00 byte; a
// data byte 0xFF arrives as 0xFF 0xFF and is delivered as one); a driver
// that keeps error counters (TIOCGICOUNT) reports overruns as well. A
// read that meets an error purges the input and delivers nothing; a write
// that meets an error the driver counted first purges the output the driver
// still holds; either clears the error. Each error is counted.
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
#include <vector>

#include "netio/serial_line.hpp"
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
// Bytes a port holds for the device beyond what its driver took.
inline constexpr std::size_t kSerialWriteQueueBytes = 65536;

// What the serial ports did, over all ports of the service.
struct SerialCounters {
  std::atomic<std::uint64_t> bytes_written{0};   // handed to the drivers
  std::atomic<std::uint64_t> write_refused{0};   // bytes refused: the write queue was full (or the port closed with them)
  std::atomic<std::uint64_t> line_errors{0};     // parity, framing, break or overrun seen
  std::atomic<std::uint64_t> input_purged{0};    // received bytes dropped with a line error
  std::atomic<std::uint64_t> output_purged{0};   // writes that purged the driver's output
};

// The line settings of the host calls' codes applied to t (data bits 5..8,
// parity code, stop-bit code; no flow control; the speed when the rate has
// a classic code, else left as it is): false when the rate is 0 or the size
// has no setting.
bool line_termios(termios& t, std::uint32_t baud, std::uint16_t data_bits, std::uint16_t parity,
                  std::uint16_t stop_bits);
// The classic speed code of a rate (B9600 ...); false when it has none.
bool classic_speed(std::uint32_t baud, speed_t* out);
// The part of t a termios2 setting takes (serial_line.hpp).
LineFlags line_flags(const termios& t);

// The input of a line with PARMRK, decoded in place: 0xFF 0xFF is a data
// byte 0xFF, 0xFF 0x00 x a byte x received with an error (or a break).
struct MarkedInput {
  std::size_t length = 0;  // data bytes left at the start of the buffer
  bool error = false;      // an error mark was among them
  std::size_t carry = 0;   // bytes at the end that start a mark (0xFF, 0xFF 0x00): moved to carry_out
};
MarkedInput decode_marked_input(std::uint8_t* p, std::size_t n, std::uint8_t carry_out[2]);

// The device path of COMn.
std::string com_device_path(int port);

class SerialPort {
 public:
  // port_number 1..1024; channel: the kernel's channel number.
  SerialPort(PortService& service, int port_number, std::int32_t channel, SerialCounters& counters);
  ~SerialPort();  // closes the port (ending the watcher)
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  std::uint64_t handle() const { return reinterpret_cast<std::uintptr_t>(this); }
  int port_number() const { return port_; }
  std::int32_t channel() const { return channel_; }
  const std::string& device() const { return device_; }

  // Opens the device (closing it first if open) and starts the watcher.
  bool open();
  // Stops the watcher and closes the device; bytes still queued are dropped
  // (counted as refused).
  void close();
  bool is_open();
  // Raw line with parity checking and error marks, reads that return at
  // once, both directions purged.
  bool set_up();
  // Baud rate (any the device takes), data bits, parity code and stop-bit
  // code: false when the port is closed or the device refuses the settings
  // (then the line stays as it was).
  bool set_line(std::uint32_t baud, std::uint16_t data_bits, std::uint16_t parity, std::uint16_t stop_bits);
  // Queues the data for the watcher (host call 48, command 1); never waits.
  // False when the port is closed or the data does not fit whole into the
  // room left (then nothing is queued and the bytes are counted refused).
  bool write(const std::uint8_t* p, std::size_t n);
  // Bytes queued and not yet taken by the driver.
  std::size_t queued();
  // Reads what waits, at most 2047 data bytes, into buf (room for 2048) and
  // stores a NUL after it: the count, 0 when nothing waits, no watcher runs
  // or a line error purged the input. The watcher's own read (data
  // received).
  std::size_t read(std::uint8_t* buf);

  bool watcher_running() const { return watching_.load(std::memory_order_acquire); }

 private:
  void watcher_main(int fd);
  void stop_watcher() RT_REQUIRES(life_mu_);
  // Hands queued bytes to the driver as far as it takes them (watcher).
  void drain_queue(int fd);
  // The driver's error counters moved since the last look (watcher).
  bool driver_counted_error(int fd);

  PortService& service_;
  SerialCounters& counters_;
  const int port_;
  const std::int32_t channel_;
  const std::string device_;
  platform::Mutex life_mu_;  // one open or close at a time
  std::thread watcher_ RT_GUARDED_BY(life_mu_);
  platform::Mutex mu_;  // the descriptor: line changes, open, close
  int fd_ RT_GUARDED_BY(mu_) = -1;
  termios line_ RT_GUARDED_BY(mu_) = {};  // the last request the device took
  bool line_set_ RT_GUARDED_BY(mu_) = false;
  platform::Event stop_;    // ends the watcher
  platform::Event queued_;  // wakes the watcher: bytes were queued
  std::atomic<bool> watching_{false};
  std::atomic<int> reading_fd_{-1};  // the descriptor the watcher reads and writes

  platform::Mutex queue_mu_;
  std::vector<std::uint8_t> queue_ RT_GUARDED_BY(queue_mu_);
  std::size_t queue_head_ RT_GUARDED_BY(queue_mu_) = 0;  // the first byte not yet taken
  bool accepting_ RT_GUARDED_BY(queue_mu_) = false;      // open: writes are queued

  // Watcher state.
  std::uint8_t carry_[2] = {};
  std::size_t carry_n_ = 0;
  bool error_pending_ = false;  // the driver counted an error that no read purged yet
  bool icount_known_ = false;
  std::uint64_t icount_errors_ = 0;
};

}  // namespace netio
