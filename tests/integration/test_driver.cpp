// The development driver seen from a client, as the host sees it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "hostcall/numbers.hpp"
#include "driver/driver.hpp"
#include "driver/kernel_api.hpp"
#include "hostcall/layout.hpp"
#include "platform/le.hpp"
#include "platform/rt_device.hpp"
#include "platform/rt_protocol.hpp"
#include "rtlink/driver_io.hpp"
#include "rtlink/shared_block.hpp"
#include "support/temp_dir.hpp"

using namespace rtproto;
using rtlinkio::RtDevice;

namespace {

// Owns one scratch directory and the driver that puts its sockets there. Members are destroyed in
// reverse order, so the driver goes before the directory it uses. drv stays null until start()
// runs, so a test must call start() before open() or drv->device().
struct DriverFixture : ::testing::Test {
  testsupport::TempDir tmp;
  std::unique_ptr<rtsim::Driver> drv;

  // The same options are copied to each device, so devices made by one start() differ by index
  // alone.
  void start(std::size_t devices = 1, rtsim::DeviceOptions d = {}) {
    rtsim::Options o;
    o.dir = tmp.path();
    o.devices.assign(devices, d);
    drv = std::make_unique<rtsim::Driver>(o);
  }
  std::shared_ptr<RtDevice> open(std::size_t i = 0) { return RtDevice::open(drv->device(i).socket_path()); }

  // Maps the shared block through the host's mapping layer.
  sb::View map_block(RtDevice& d) {
    // The reply is the block's host address as 8 little-endian bytes. Zero filling means a failed
    // mapping leaves a null address instead of stack garbage. EXPECT is used because ASSERT
    // returns without a value and so cannot stand in a function that returns one.
    std::uint8_t out[8] = {};
    EXPECT_TRUE(rtlink::DeviceIoControl(d, IOCTL_RT_MAP_SHARED_BLOCK, nullptr, 0, out, 8));
    return sb::View(reinterpret_cast<void*>(le::u64(out)));
  }
};

bool readable(int fd, int timeout_ms) {
  // A timeout (0) and a poll error (-1) both count as not readable. With timeout_ms 0 this looks
  // once and does not wait.
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1;
}

TEST_F(DriverFixture, EnumeratesDevicesInNameOrder) {
  start(3);
  auto list = rtlinkio::enumerate_interfaces(tmp.path());
  ASSERT_TRUE(list.ok);
  ASSERT_EQ(list.paths.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(list.paths[i], drv->device(i).socket_path());
}

TEST_F(DriverFixture, MissingDriverDirectoryIsAnEmptyList) {
  // No start() here, so nothing has created this path. The answer is ok with no entries, not an
  // error, which lets a client keep asking until a driver appears.
  auto list = rtlinkio::enumerate_interfaces(tmp.file("nothing-here"));
  EXPECT_TRUE(list.ok);
  EXPECT_TRUE(list.paths.empty());
}

TEST_F(DriverFixture, IdentityRepliesAndSameIdentityOption) {
  rtsim::DeviceOptions d;
  // Both devices are built from this one option set, so the second round proves that two devices
  // may report the same identity.
  d.identity = 0x1122334455667788ull;
  start(2, d);
  for (std::size_t i = 0; i < 2; ++i) {
    auto dev = open(i);
    ASSERT_TRUE(dev);
    std::uint8_t out[8] = {};
    auto r = dev->ioctl(IOCTL_RT_GET_IDENTITY, nullptr, 0, out, 8);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.returned, 8u);
    EXPECT_EQ(le::u64(out), 0x1122334455667788ull);
  }
}

TEST_F(DriverFixture, SharedBlockIsTheSameMemoryForKernelAndClient) {
  rtsim::DeviceOptions d;
  d.host_processors = 6;
  d.driver_memory = 0x40000000;
  start(1, d);
  auto dev = open();
  sb::View v = map_block(*dev);
  ASSERT_TRUE(v);
  EXPECT_EQ(v.get(sb::kLayoutMagic), sb::kSharedLayoutMagic);
  EXPECT_EQ(v.get(sb::kHostProcessorCount), 6u);
  EXPECT_EQ(v.get(sb::kDriverMemorySize), 0x40000000u);
  // A second handle maps the block again: a second view of the same bytes.
  auto dev2 = open();
  sb::View v2 = map_block(*dev2);
  // The write goes through the first handle's view and is read through the second's, so a private
  // copy per handle would fail here.
  v.set(sb::kHostMagic, sb::kHostInterfaceMagic);
  EXPECT_EQ(v2.get(sb::kHostMagic), sb::kHostInterfaceMagic);
  drv->device(0).kernel().print("abc");
  // The print position counts bytes: it starts at 0 in a fresh block, and "abc" moves it to 3 with
  // the text at the start of the data area.
  EXPECT_EQ(v.get(sb::kPrintWrite), 3u);
  EXPECT_EQ(std::memcmp(v.bytes(sb::kPrintData), "abc", 3), 0);
}

TEST_F(DriverFixture, WrongLayoutMagicOption) {
  rtsim::DeviceOptions d;
  d.layout_magic = 7;
  start(1, d);
  auto dev = open();
  EXPECT_EQ(map_block(*dev).get(sb::kLayoutMagic), 7u);
}

TEST_F(DriverFixture, WindowsShowKernelDataAtKernelSideAddresses) {
  start();
  auto dev = open();
  sb::View v = map_block(*dev);
  // The mapping request below carries no input bytes, so the wanted sizes, 16 MiB of kernel window
  // and 32 MiB of data window, must be in the shared block before it is sent.
  v.set(sb::kKernelWindowRequested, 0x1000000);
  v.set(sb::kDataWindowSize, 0x2000000);
  std::uint8_t out[32] = {};
  ASSERT_TRUE(rtlink::DeviceIoControl(*dev, IOCTL_RT_MAP_KERNEL_WINDOW, nullptr, 0, out, 32));
  auto* kwin = reinterpret_cast<std::uint8_t*>(le::u64(out));
  // The second 8-byte field of the reply is the data window's size, here the 32 MiB asked for.
  EXPECT_EQ(le::u64(out + 8), 0x2000000u);
  auto& k = drv->device(0).kernel();
  std::uint64_t ka = k.put_string("in the kernel window", rtsim::Window::Kernel);
  std::uint64_t da = k.put_string("in the data window", rtsim::Window::Data);
  ASSERT_NE(ka, 0u);
  ASSERT_NE(da, 0u);
  // Inside the kernel window a host pointer is the mapping's start plus the distance from
  // kKernelWindowBase.
  EXPECT_STREQ(reinterpret_cast<char*>(kwin + (ka - rtsim::kKernelWindowBase)), "in the kernel window");
  // Outside the kernel window: kernel-side address + outside-window offset.
  auto* host = reinterpret_cast<char*>(da + v.get(sb::kOutsideWindowOffset));
  EXPECT_STREQ(host, "in the data window");
}

TEST_F(DriverFixture, RegisteredEventIsSignalledWhenTheKernelPosts) {
  start();
  auto dev = open();
  sb::View v = map_block(*dev);
  std::uint8_t out[32];
  ASSERT_TRUE(rtlink::DeviceIoControl(*dev, IOCTL_RT_MAP_HOST_SHARED, nullptr, 0, out, 32));
  // Taken out at once, because the next request reuses the same reply buffer.
  auto* hs = reinterpret_cast<std::uint8_t*>(le::u64(out));
  ASSERT_TRUE(rtlink::DeviceIoControl(*dev, IOCTL_RT_MAP_KERNEL_WINDOW, nullptr, 0, out, 32));
  ASSERT_TRUE(dev->simple(IOCTL_RT_START_KERNEL));
  EXPECT_NE(v.get(sb::kRtState), 0u);
  // An offset from the start of the host-shared mapping, not an address; it is added to hs below.
  // Zero would mean that the kernel published no region.
  std::uint64_t region = v.get(sb::kHostCallRegionOffset);
  ASSERT_NE(region, 0u);

  int ev = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::uint8_t in[12];
  // The 12 input bytes are a 32-bit queue number followed by a 64-bit event descriptor. The queue
  // must be the one that is posted to later, here 1.
  le::put32(in, 1);
  le::put64(in + 4, static_cast<std::uint64_t>(ev));
  std::uint8_t echo[12] = {};
  ASSERT_TRUE(rtlink::DeviceIoControl(*dev, IOCTL_RT_WAIT_RING, in, 12, echo, 12));
  EXPECT_EQ(std::memcmp(in, echo, 12), 0);
  // Registering must not signal by itself, or the wait after the post would prove nothing.
  EXPECT_FALSE(readable(ev, 0));

  rtsim::HostCall call;
  call.number = hostcall::call::kNoOperation25;
  auto t = drv->device(0).kernel().post(1, call);
  ASSERT_TRUE(t);
  EXPECT_TRUE(readable(ev, 1000));
  hc::Queue* q = hc::queue_at(hs + region, 1);
  EXPECT_EQ(q->entries[0].posted, 1u);
  EXPECT_EQ(q->entries[0].number, 25u);
  ::close(ev);
}

TEST_F(DriverFixture, AdapterListEndsWithNegativeStatus) {
  rtsim::DeviceOptions d;
  // Keeps the host machine's own adapters out, so the list has exactly the two entries below on
  // any machine.
  d.list_machine_adapters = false;
  d.adapters = {{"Intel NIC", "eth0"}, {"Loop", "lo"}};
  start(1, d);
  auto dev = open();
  for (std::uint32_t i = 0; i < 3; ++i) {
    std::uint8_t buf[512] = {};
    // The first four bytes carry the index on the way in and the status on the way out. The
    // request itself succeeds even past the end; for index 2 only the negative status tells the
    // caller to stop.
    le::put32(buf, i);
    auto r = dev->ioctl(IOCTL_RT_GET_ADAPTER, buf, 512, buf, 512);
    ASSERT_TRUE(r.ok);
    if (i < 2) {
      EXPECT_EQ(le::i32(buf), 0);
      // Description and name stand back to back with no separator, and the length at offset 4
      // splits them. For index 0 the text is "Intel NICeth0" and the length 9, giving "Intel NIC"
      // and "eth0".
      std::string text(reinterpret_cast<char*>(buf + 12));
      int n = le::i32(buf + 4);
      EXPECT_EQ(text.substr(0, n), d.adapters[i].description);
      EXPECT_EQ(text.substr(n), d.adapters[i].name);
    } else {
      EXPECT_LT(le::i32(buf), 0);
    }
  }
}

TEST_F(DriverFixture, InjectedFailuresAndUnknownCodes) {
  rtsim::DeviceOptions d;
  d.fail_codes = {IOCTL_RT_TEST};
  start(1, d);
  auto dev = open();
  EXPECT_FALSE(dev->simple(IOCTL_RT_TEST));
  EXPECT_TRUE(dev->simple(IOCTL_RT_NOTIFY));
  EXPECT_FALSE(dev->simple(0x12345));
  // The failing set can change while a client is connected; the same handle sees both codes swap.
  drv->device(0).set_fail(IOCTL_RT_TEST, false);
  drv->device(0).set_fail(IOCTL_RT_NOTIFY, true);
  EXPECT_TRUE(dev->simple(IOCTL_RT_TEST));
  EXPECT_FALSE(dev->simple(IOCTL_RT_NOTIFY));
  // A wait without its event attached fails.
  std::uint8_t in[12] = {};
  EXPECT_FALSE(dev->ioctl(IOCTL_RT_WAIT_RING, in, 12, in, 12).ok);
}

TEST_F(DriverFixture, StartBehaviours) {
  struct Case {
    rtsim::StartBehaviour b;
    // The columns are the start request's own answer, then whether the RT state, the region offset
    // and, after the services-ready request, the started flag are nonzero.
    bool start_ok, rt_state, region, started;
  } cases[] = {
      {rtsim::StartBehaviour::Normal, true, true, true, true},
      {rtsim::StartBehaviour::Refuse, false, false, false, false},
      {rtsim::StartBehaviour::NoRtState, true, false, true, false},
      {rtsim::StartBehaviour::NoRegion, true, true, false, true},
      {rtsim::StartBehaviour::NoStartedFlag, true, true, true, false},
  };
  start();
  auto dev = open();
  sb::View v = map_block(*dev);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.b));
    // Cleared each round, since an offset left by the round before would look like one published
    // by this start.
    v.set(sb::kHostCallRegionOffset, 0);
    drv->device(0).set_start_behaviour(c.b);
    EXPECT_EQ(dev->simple(IOCTL_RT_START_KERNEL), c.start_ok);
    EXPECT_EQ(v.get(sb::kRtState) != 0, c.rt_state);
    EXPECT_EQ(v.get(sb::kHostCallRegionOffset) != 0, c.region);
    dev->simple(IOCTL_RT_SERVICES_READY);
    EXPECT_EQ(v.get(sb::kKernelStarted) != 0, c.started);
    // Stopping must succeed in each round, even after a refused start, and leave the RT state at 0
    // for the next one.
    EXPECT_TRUE(dev->simple(IOCTL_RT_STOP_KERNEL));
    EXPECT_EQ(v.get(sb::kRtState), 0u);
  }
}

// Connects without RtDevice so that a test can send bytes no proper client would. The caller owns
// the returned descriptor; -1 means that the connection failed.
int raw_connect(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The structure is zeroed and one byte is held back, so the path stays NUL-terminated even when
  // it is cut short.
  std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(DriverFixture, BadRequestsEndTheirConnectionOnly) {
  start();
  auto good = open();
  struct Bad {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  // A request header is 16 bytes: the code at offset 0, the input length at 4 and the flags at 12.
  // Each bad request spoils one part of it.
  std::vector<std::uint8_t> huge(16, 0);
  le::put32(huge.data(), IOCTL_RT_TEST);
  le::put32(huge.data() + 4, 0x7fffffff);  // input length beyond any limit
  std::vector<std::uint8_t> truncated(16, 0);
  le::put32(truncated.data(), IOCTL_RT_GET_ADAPTER);
  le::put32(truncated.data() + 4, 512);    // announces 512 input bytes, sends 3
  truncated.insert(truncated.end(), {1, 2, 3});
  std::vector<std::uint8_t> flags(16, 0);
  le::put32(flags.data(), IOCTL_RT_TEST);
  le::put32(flags.data() + 12, 0xF0);      // unknown flag bits
  Bad cases[] = {{"half header", {1, 2, 3, 4, 5}}, {"huge input", huge}, {"truncated input", truncated},
                 {"unknown flags", flags}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = raw_connect(drv->device(0).socket_path());
    ASSERT_GE(fd, 0);
    // MSG_NOSIGNAL turns a send to an already closed peer into an error instead of a SIGPIPE that
    // would end the test program.
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
    ::shutdown(fd, SHUT_WR);  // the client goes away mid-request
    char b;
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    // A result of 0 is an orderly close and -1 a reset, which can happen when the peer closes with
    // bytes unread; 1 would be the start of a reply.
    EXPECT_LE(::recv(fd, &b, 1, 0), 0);  // closed without a reply
    ::close(fd);
    EXPECT_TRUE(good->simple(IOCTL_RT_NOTIFY));  // other clients are still served
  }
}

TEST(DriverProcess, ClientInAnotherProcessSeesTheKernel) {
  testsupport::TempDir tmp;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // If the exec fails, the child leaves through _exit, so it runs neither the destructor that
  // belongs to the parent's scratch directory nor the test framework's exit code.
  if (pid == 0) {
    ::execl(RTSIMD_PATH, "rtsimd", "--dir", tmp.path().c_str(), "--program", "demo", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::shared_ptr<RtDevice> dev;
  // Tries for about two seconds, 200 times 10 ms. A socket that is listed but cannot be opened yet
  // is tried again too.
  for (int i = 0; i < 200 && !dev; ++i) {
    auto list = rtlinkio::enumerate_interfaces(tmp.path());
    if (!list.paths.empty()) dev = RtDevice::open(list.paths[0]);
    if (!dev) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(dev);
  std::uint8_t out[32];
  ASSERT_TRUE(rtlink::DeviceIoControl(*dev, IOCTL_RT_MAP_SHARED_BLOCK, nullptr, 0, out, 8));
  sb::View v(reinterpret_cast<void*>(le::u64(out)));
  EXPECT_EQ(v.get(sb::kLayoutMagic), sb::kSharedLayoutMagic);
  ASSERT_TRUE(rtlink::DeviceIoControl(*dev, IOCTL_RT_MAP_HOST_SHARED, nullptr, 0, out, 32));
  auto* hs = reinterpret_cast<std::uint8_t*>(le::u64(out));
  ASSERT_TRUE(rtlink::DeviceIoControl(*dev, IOCTL_RT_MAP_KERNEL_WINDOW, nullptr, 0, out, 32));
  // The event is registered before the kernel starts, so the first post finds it. An eventfd keeps
  // its count until it is read, so a signal that comes before the poll is not lost.
  int ev = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::uint8_t in[12];
  le::put32(in, 0);
  le::put64(in + 4, static_cast<std::uint64_t>(ev));
  ASSERT_TRUE(rtlink::DeviceIoControl(*dev, IOCTL_RT_WAIT_RING, in, 12, in, 12));
  ASSERT_TRUE(dev->simple(IOCTL_RT_START_KERNEL));
  ASSERT_TRUE(dev->simple(IOCTL_RT_SERVICES_READY));
  // The demonstration program asks for its RT log thread (host call 50) on
  // queue 0 and prints to the console.
  EXPECT_TRUE(readable(ev, 3000));
  hc::Queue* q = hc::queue_at(hs + v.get(sb::kHostCallRegionOffset), 0);
  EXPECT_EQ(q->entries[0].number, 50u);
  EXPECT_NE(v.get(sb::kPrintWrite), 0u);
  EXPECT_TRUE(dev->simple(IOCTL_RT_STOP_KERNEL));
  ::close(ev);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // SIGTERM must lead to an ordinary exit with code 0. A process killed by the signal would fail
  // WIFEXITED.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(rtlinkio::enumerate_interfaces(tmp.path()).paths.empty());  // sockets removed
}

}  // namespace
