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
  // Settings the driver refuses: 20006.
  EXPECT_EQ(call(calls::kConfigureSerialPort, {h, 12345, 8, 1, 0}).r[0], static_cast<std::uint64_t>(err::kNoResources));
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

}  // namespace
