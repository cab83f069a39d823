// The serial side of the port service through the development driver: real
// pseudo-terminals linked as $RTHOST_SERIAL_DIR/COMn, the kernel's rings in
// kernel memory.
#include <dirent.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/errors.hpp"
#include "support/port_host.hpp"

namespace {

namespace calls = hostcall::call;
namespace ev = netio::event;
namespace cmd = netio::command;
using testsupport::Fd;

std::size_t threads_of_process() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// A pseudo-terminal whose slave is COMn: the test holds the master side.
struct Pty {
  Fd master;
  std::string slave_path;
  Pty(const std::string& dir, int com) {
    int m = -1, s = -1;
    char name[128];
    if (::openpty(&m, &s, name, nullptr, nullptr) != 0) return;
    master.reset(m);
    ::close(s);
    slave_path = name;
    std::filesystem::create_symlink(slave_path, dir + "/COM" + std::to_string(com));
  }
  // The rate the device runs at.
  std::uint32_t speed() const {
    int fd = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::uint32_t v = netio::device_speed(fd);
    ::close(fd);
    return v;
  }
  // Changes the device's input flags behind the host's back.
  void input_flags(tcflag_t set, tcflag_t clear) const {
    int fd = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    ::tcgetattr(fd, &t);
    t.c_iflag = (t.c_iflag | set) & ~clear;
    ::tcsetattr(fd, TCSANOW, &t);
    ::close(fd);
  }
  // The line settings as the device has them.
  termios line() const {
    termios t{};
    int fd = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      ::tcgetattr(fd, &t);
      ::close(fd);
    }
    return t;
  }
};

class Serial : public testsupport::PortHost {
 protected:
  std::string dir;
  void SetUp() override {
    dir = tmp.file("serial");
    std::filesystem::create_directories(dir);
    ::setenv("RTHOST_SERIAL_DIR", dir.c_str(), 1);
    PortHost::SetUp();
  }
  void TearDown() override {
    PortHost::TearDown();
    ::unsetenv("RTHOST_SERIAL_DIR");
  }
  static std::uint64_t port_word(std::int64_t com, std::uint16_t channel) {
    return static_cast<std::uint64_t>(com * 65536) | channel;
  }
  // Host call 32: the completion.
  rtsim::Completion open(std::int64_t com, std::uint16_t channel, std::uint32_t baud = 9600,
                         std::uint16_t bits = 8, std::uint16_t stop = 1, std::uint16_t parity = 0) {
    return call(calls::kOpenSerialPort, {port_word(com, channel), baud, bits, stop, parity}, {}, 77);
  }
  std::string drain_events(std::size_t bytes, std::size_t* largest, int* events) {
    std::string got;
    while (got.size() < bytes) {
      auto e = rings->take(3000);
      if (!e) break;
      EXPECT_EQ(e->type, ev::kSerialData);
      *largest = std::max(*largest, static_cast<std::size_t>(e->length));
      ++*events;
      got.append(e->text());
    }
    return got;
  }
};

// COM3 on channel 5: the port opens on the device linked as COM3, data
// from the device arrives as type-1 events of channel 5 with the handle.
TEST_F(Serial, OpenCom3OnChannel5AndReceive) {
  Pty pty(dir, 3);
  ASSERT_FALSE(pty.slave_path.empty());
  rtsim::Completion c = open(3, 5);
  ASSERT_EQ(c.status, 0);
  EXPECT_EQ(c.r[0], 0u);
  std::uint64_t h = c.r[1];
  auto ch = ports().find_channel(h);
  ASSERT_TRUE(ch);
  EXPECT_TRUE(ch->serial);
  EXPECT_EQ(ch->number, 5);
  ASSERT_TRUE(ch->port);
  EXPECT_EQ(ch->port->port_number(), 3);
  EXPECT_EQ(ch->port->device(), dir + "/COM3");
  ASSERT_EQ(::write(pty.master, "W+0012.50kg\r\n", 13), 13);
  rtsim::PortEvent e = next_event();
  EXPECT_EQ(e.type, ev::kSerialData);
  EXPECT_EQ(e.channel, 5);
  EXPECT_EQ(e.handle, h);
  EXPECT_EQ(e.text(), "W+0012.50kg\r\n");
  // The byte after the data in the kernel's slot is the NUL.
  EXPECT_EQ(rings->events()->entries[0].data[13], 0);
}

// Port parts outside 1..1024 fail with status 20007, R0 = 20006 and the
// message naming channel and port; the channel stays, without a port.
TEST_F(Serial, PortNumbersOutsideTheRangeFail) {
  for (std::int64_t com : {0, 1025, -1}) {
    SCOPED_TRACE(com);
    messages().pending().take();
    rtsim::Completion c = open(com, 5);
    EXPECT_EQ(c.status, err::kOpenFailed);
    EXPECT_EQ(c.r[0], static_cast<std::uint64_t>(err::kNoResources));
    EXPECT_EQ(c.r[1], 77u);
    EXPECT_EQ(messages().pending().take(), "Open Port:5 to COM" + std::to_string(com) + " failed.\r\n");
  }
  // A number in range whose device is missing fails the same way.
  EXPECT_EQ(open(7, 2).status, err::kOpenFailed);
}

// Stop-bit code 1 is one stop bit, every other two; parity 0 none, 1 odd,
// every other even; no flow control. The device (a pseudo-terminal keeps
// the stop bits, the odd flag and the speed; it forces 8 data bits without
// parity) and the settings the host asks for.
TEST_F(Serial, StopBitAndParityCodes) {
  Pty pty(dir, 4);
  rtsim::Completion c = open(4, 1);
  ASSERT_EQ(c.status, 0);
  std::uint64_t h = c.r[1];
  struct Case {
    std::uint16_t stop, parity;
    bool two_stop, parity_on, odd;
  };
  const Case cases[] = {
      {1, 0, false, false, false}, {2, 0, true, false, false}, {0, 0, true, false, false},
      {1, 1, false, true, true},   {1, 2, false, true, false}, {1, 3, false, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "stop " << k.stop << " parity " << k.parity);
    EXPECT_EQ(call(calls::kConfigureSerialPort, {h, 19200, 7, k.stop, k.parity}).r[0], 0u);
    termios t = pty.line();
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, k.two_stop);
    EXPECT_EQ((t.c_cflag & PARODD) != 0, k.odd);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    termios asked = t;
    asked.c_cflag |= PARENB | PARODD | CSTOPB | CRTSCTS;
    asked.c_iflag |= IXON | IXOFF;
    ASSERT_TRUE(netio::line_termios(asked, 19200, 7, k.parity, k.stop));
    EXPECT_EQ((asked.c_cflag & CSTOPB) != 0, k.two_stop);
    EXPECT_EQ((asked.c_cflag & PARENB) != 0, k.parity_on);
    EXPECT_EQ((asked.c_cflag & PARODD) != 0, k.odd);
    EXPECT_EQ(asked.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_EQ(asked.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(asked.c_iflag & (IXON | IXOFF), 0u);
  }
  // The open's own settings: 4800 baud, two stop bits, odd parity.
  Pty other(dir, 6);
  ASSERT_EQ(open(6, 2, 4800, 8, 2, 1).status, 0);
  termios t = other.line();
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B4800));
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & PARODD);
  // Settings that cannot be made: 20006.
  EXPECT_EQ(call(calls::kConfigureSerialPort, {h, 0, 8, 1, 0}).r[0], static_cast<std::uint64_t>(err::kNoResources));
  EXPECT_EQ(call(calls::kConfigureSerialPort, {h, 9600, 9, 1, 0}).r[0], static_cast<std::uint64_t>(err::kNoResources));
}

// 3000 bytes at once arrive as events of at most 2047 bytes, in order.
TEST_F(Serial, LargeInputIsSplitIntoEventsOfAtMost2047) {
  Pty pty(dir, 2);
  ASSERT_EQ(open(2, 9).status, 0);
  std::string data;
  for (int i = 0; i < 3000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  ASSERT_EQ(::write(pty.master, data.data(), data.size()), 3000);
  std::size_t largest = 0;
  int events = 0;
  EXPECT_EQ(drain_events(data.size(), &largest, &events), data);
  EXPECT_LE(largest, netio::kMaxSerialEvent);
  EXPECT_GE(events, 2);
}

// With every slot of the event ring taken, received bytes wait in the
// driver; once the kernel frees a slot they arrive, none lost.
TEST_F(Serial, FullRingLeavesDataInTheDriver) {
  Pty pty(dir, 5);
  ASSERT_EQ(open(5, 2).status, 0);
  for (std::size_t i = 0; i < netio::kEventEntries; ++i) ASSERT_TRUE(ports().post_device_change());
  ASSERT_EQ(::write(pty.master, "PART-0042\r", 10), 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rings->posted(), netio::kEventEntries);
  for (std::size_t i = 0; i < netio::kEventEntries; ++i) {
    auto e = rings->take(1000);
    ASSERT_TRUE(e.has_value());
    ASSERT_EQ(e->type, ev::kDeviceChange) << "slot " << i << " was overwritten";
  }
  rtsim::PortEvent e = next_event();
  EXPECT_EQ(e.type, ev::kSerialData);
  EXPECT_EQ(e.text(), "PART-0042\r");
}

// Writes through host call 48 and command 1 reach the device; length 0
// writes nothing and answers 0; bad handles get their answers.
TEST_F(Serial, WritesAndTheirErrorAnswers) {
  Pty pty(dir, 1);
  rtsim::Completion c = open(1, 3);
  ASSERT_EQ(c.status, 0);
  std::uint64_t h = c.r[1];
  std::uint64_t data = kernel().put_bytes("MOVE 10\r", 8);
  EXPECT_EQ(call(calls::kWriteSerialPort, {h, 0}, {data}, 9).r[0], 0u);
  EXPECT_EQ(call(calls::kWriteSerialPort, {h, 0}, {0}, 9).r[0], 0u);  // no buffer needed for nothing
  EXPECT_EQ(call(calls::kWriteSerialPort, {h, 8}, {data}, 9).r[0], 0u);
  ASSERT_TRUE(command(rtsim::PortCommand(cmd::kWriteSerial, h).with("STOP\r")));
  EXPECT_EQ(testsupport::read_some(pty.master, 13), "MOVE 10\rSTOP\r");  // the empty write added nothing
  EXPECT_EQ(call(calls::kWriteSerialPort, {0, 8}, {data}).r[0], static_cast<std::uint64_t>(err::kBadArgument));
  EXPECT_EQ(call(calls::kWriteSerialPort, {h + 8, 8}, {data}).r[0], static_cast<std::uint64_t>(err::kNoSuchChannel));
  EXPECT_EQ(call(calls::kCloseSerialPort, {h + 8}).r[0], static_cast<std::uint64_t>(err::kNoSuchChannel));
  EXPECT_EQ(call(calls::kConfigureSerialPort, {h + 8, 9600, 8, 1, 0}).r[0],
            static_cast<std::uint64_t>(err::kNoSuchChannel));
  // A port that is closed but still a channel: 3204 for writes and settings.
  auto ch = ports().find_channel(h);
  ASSERT_TRUE(ch);
  ch->port->close();
  EXPECT_EQ(call(calls::kWriteSerialPort, {h, 8}, {data}).r[0], static_cast<std::uint64_t>(err::kPortNotOpen));
  EXPECT_EQ(call(calls::kConfigureSerialPort, {h, 9600, 8, 1, 0}).r[0], static_cast<std::uint64_t>(err::kPortNotOpen));
}

// Closing a port ends its watcher before the close is answered; a closed
// handle is no channel any more.
TEST_F(Serial, CloseEndsTheWatcher) {
  for (bool by_command : {false, true}) {
    SCOPED_TRACE(by_command);
    Pty pty(dir, by_command ? 8 : 9);
    std::size_t before = threads_of_process();
    rtsim::Completion c = open(by_command ? 8 : 9, 1);
    ASSERT_EQ(c.status, 0);
    std::uint64_t h = c.r[1];
    auto port = ports().find_channel(h)->port;
    EXPECT_TRUE(port->watcher_running());
    EXPECT_EQ(threads_of_process(), before + 1);
    port.reset();
    if (by_command) ASSERT_TRUE(command(rtsim::PortCommand(cmd::kCloseSerial, h)));
    else EXPECT_EQ(call(calls::kCloseSerialPort, {h}).r[0], 0u);
    EXPECT_EQ(threads_of_process(), before);
    EXPECT_FALSE(ports().find_channel(h));
    EXPECT_EQ(call(calls::kWriteSerialPort, {h, 1}, {kernel().put_bytes("x", 1)}).r[0],
              static_cast<std::uint64_t>(err::kNoSuchChannel));
  }
}

// A device that goes away (the other side of the pseudo-terminal closes):
// what it sent is delivered, the watcher ends and says so.
TEST_F(Serial, DeviceThatDisappearsEndsItsWatcher) {
  auto pty = std::make_unique<Pty>(dir, 3);
  rtsim::Completion c = open(3, 5);
  ASSERT_EQ(c.status, 0);
  auto port = ports().find_channel(c.r[1])->port;
  messages().pending().take();
  ASSERT_EQ(::write(pty->master, "last", 4), 4);
  EXPECT_EQ(next_event().text(), "last");
  pty.reset();
  for (int i = 0; i < 400 && port->watcher_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(port->watcher_running());
  EXPECT_EQ(messages().pending().take(), "COM3: the device is gone; its watcher ends.\r\n");
  port.reset();
  EXPECT_EQ(call(calls::kCloseSerialPort, {c.r[1]}).r[0], 0u);
}

// Any rate the device takes, classic or not, by host call 34 and by the
// open (host call 32); a rate of 0 is refused and leaves the line as it was.
TEST_F(Serial, AnyBaudRateTheDeviceTakes) {
  Pty pty(dir, 4);
  rtsim::Completion c = open(4, 1, 56000);
  ASSERT_EQ(c.status, 0);
  EXPECT_EQ(pty.speed(), 56000u) << "the open's own rate";
  const std::uint64_t h = c.r[1];
  for (std::uint32_t baud : {14400u, 128000u, 256000u, 12345u, 9600u, 115200u, 1843200u}) {
    SCOPED_TRACE(baud);
    EXPECT_EQ(call(calls::kConfigureSerialPort, {h, baud, 8, 1, 0}).r[0], 0u);
    EXPECT_EQ(pty.speed(), baud);
  }
  EXPECT_EQ(call(calls::kConfigureSerialPort, {h, 0, 8, 1, 0}).r[0], static_cast<std::uint64_t>(err::kNoResources));
  EXPECT_EQ(pty.speed(), 1843200u);
  // Data still flows at a rate without a classic code.
  ASSERT_EQ(call(calls::kConfigureSerialPort, {h, 250000, 8, 1, 2}).r[0], 0u);
  ASSERT_EQ(::write(pty.master, "rate", 4), 4);
  EXPECT_EQ(next_event().text(), "rate");
}

// Host call 48 and command 1 never wait for the device: with a device that
// reads nothing they are answered (and the next command served) at once;
// what does not fit into the port's queue any more is refused whole and
// counted; the device later gets every queued byte, in order.
TEST_F(Serial, WritesAreQueuedAndNeverWaitForTheDevice) {
  Pty pty(dir, 2);
  rtsim::Completion c = open(2, 4);
  ASSERT_EQ(c.status, 0);
  const std::uint64_t h = c.r[1];
  const netio::SerialCounters& sc = ports().serial_counters();
  auto block = [](std::size_t n, char first) {
    std::string b;
    for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<char>(first + i % 23));
    return b;
  };
  std::string expected = block(20000, 'A');  // more than the device's buffer holds
  rtsim::Completion w = call(calls::kWriteSerialPort, {h, expected.size()}, {kernel().put_bytes(expected.data(), expected.size())}, 9);
  ASSERT_TRUE(w.done);
  EXPECT_EQ(w.r[0], 0u);
  std::string by_command = block(2000, 'a');
  ASSERT_TRUE(command(rtsim::PortCommand(cmd::kWriteSerial, h).with(by_command)));
  expected += by_command;
  ASSERT_TRUE(command(rtsim::PortCommand(cmd::kNothing5, 0)));  // the command after it is served too
  constexpr int kChunks = 40;
  constexpr std::size_t kChunk = 2000;
  std::vector<std::string> chunks;
  for (int i = 0; i < kChunks; ++i) {
    chunks.push_back(block(kChunk, static_cast<char>('0' + i % 40)));
    rtsim::Completion r = call(calls::kWriteSerialPort, {h, kChunk}, {kernel().put_bytes(chunks.back().data(), kChunk)}, 9);
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.r[0], 0u);
  }
  const std::uint64_t refused = sc.write_refused.load();
  EXPECT_GT(refused, 0u) << "the queue is bounded";
  EXPECT_EQ(refused % kChunk, 0u) << "writes are refused whole";
  const std::size_t taken = kChunks - refused / kChunk;
  for (std::size_t i = 0; i < taken; ++i) expected += chunks[i];
  EXPECT_EQ(testsupport::read_some(pty.master, expected.size() + 1, 2000), expected);
  EXPECT_EQ(sc.bytes_written.load(), expected.size());
  EXPECT_EQ(ports().find_channel(h)->port->queued(), 0u);
  // Empty again: writes are taken.
  ASSERT_TRUE(command(rtsim::PortCommand(cmd::kWriteSerial, h).with("after")));
  EXPECT_EQ(testsupport::read_some(pty.master, 5), "after");
  EXPECT_EQ(sc.write_refused.load(), refused);
}

// The input of a line with error marks, decoded.
TEST(SerialMarks, DecodeMarkedInput) {
  struct Case {
    const char* what;
    std::string in, out;
    bool error;
    std::size_t carry;
  } cases[] = {
      {"plain", "AB", "AB", false, 0},
      {"a data byte 0xFF", std::string("A\xff\xff" "B"), std::string("A\xff" "B"), false, 0},
      {"a byte with an error", std::string("A\xff\x00xB", 5), "AB", true, 0},
      {"a break", std::string("\xff\x00\x00", 3), "", true, 0},
      {"a mark cut after 0xFF", std::string("AB\xff"), "AB", false, 1},
      {"a mark cut after 0xFF 0x00", std::string("A\xff\x00", 3), "A", false, 2},
      {"0xFF before anything else", std::string("\xff" "C"), std::string("\xff" "C"), false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<std::uint8_t> buf(k.in.begin(), k.in.end());
    std::uint8_t carry[2] = {9, 9};
    netio::MarkedInput m = netio::decode_marked_input(buf.data(), buf.size(), carry);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(m.length)), k.out);
    EXPECT_EQ(m.error, k.error);
    EXPECT_EQ(m.carry, k.carry);
    if (k.carry > 0) {
      EXPECT_EQ(carry[0], 0xFF);
    }
    if (k.carry > 1) {
      EXPECT_EQ(carry[1], 0);
    }
  }
}

// The line checks parity and marks errors; a data byte 0xFF (doubled by
// the line) arrives as one; input with an error mark is purged, nothing of
// it delivered, the error counted; the line goes on.
TEST_F(Serial, LineErrorsPurgeTheInputAndAreCounted) {
  Pty pty(dir, 6);
  rtsim::Completion c = open(6, 2, 9600, 8, 1, 2);
  ASSERT_EQ(c.status, 0);
  termios t = pty.line();
  EXPECT_TRUE(t.c_iflag & INPCK);
  EXPECT_TRUE(t.c_iflag & PARMRK);
  EXPECT_FALSE(t.c_iflag & (IGNPAR | ISTRIP | IGNBRK | BRKINT));
  const std::string binary("\x01\xff\x02\xff\xff", 5);
  ASSERT_EQ(::write(pty.master, binary.data(), binary.size()), 5);
  rtsim::PortEvent e = next_event();
  EXPECT_EQ(e.text(), binary);
  // A device that marks a byte received with a parity error: the marks as
  // such a driver leaves them in the input (the line's own doubling off).
  pty.input_flags(0, PARMRK);
  const netio::SerialCounters& sc = ports().serial_counters();
  ASSERT_EQ(::write(pty.master, "\xff\x00" "Erest", 7), 7);
  for (int i = 0; i < 400 && sc.line_errors.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(sc.line_errors.load(), 1u);
  EXPECT_GT(sc.input_purged.load(), 0u);
  EXPECT_FALSE(rings->take(200).has_value()) << "nothing of the purged input is delivered";
  ASSERT_EQ(::write(pty.master, "next", 4), 4);
  EXPECT_EQ(next_event().text(), "next");
  std::vector<rtlink::Counter> counters;
  ports().counters(counters);
  bool listed = false;
  for (const rtlink::Counter& k : counters) listed = listed || (std::string(k.name) == "serial_line_errors" && k.value == 1);
  EXPECT_TRUE(listed) << "the statistics show the error";
}

}  // namespace
