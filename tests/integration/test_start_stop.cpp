// Kernel start and stop, end to end: the host core against the development
// driver, with the demonstration kernel files.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "hostcall/numbers.hpp"
#include "platform/errors.hpp"
#include "platform/rt_protocol.hpp"
#include "platform/system.hpp"
#include "render/records.hpp"
#include "rtlink/acpi_madt.hpp"
#include "rtlink/rt_log.hpp"
#include "shell/config/config.hpp"
#include "shell/host_context.hpp"
#include "support/full_host.hpp"

namespace {

using testsupport::FullHost;
using StartStop = FullHost;

// Runs a whole cycle in one process: start, a check of the shared block field by field, a host
// call, a stop and a second start. The config text is looked for again in the block, so
// cpuusage=700 has to come back as 700 from kCpuUsage.
TEST_F(StartStop, StartsFillsTheSharedBlockStopsAndRestarts) {
  write_config("cpuusage=700\ncomportmax=2\ncomport0=5\ncomport1=9\nkyobjmax=4096\nvcardnum=1\nvcardid0=60003\nvcardname0=can0\n");
  start_driver();
  init_host();
  host->start_command();
  // The streamed text is evaluated only when the assertion fails, so boxes[0] is not touched while
  // the list is empty.
  ASSERT_TRUE(ui.boxes.empty()) << ui.boxes[0] << "\n" << ui.view;
  ASSERT_TRUE(link().rt_running.load());
  // This view is read again after the stop, so the shared block has to outlast the run.
  sb::View v = block();
  // Step 2: fixed layout fields.
  struct U64Case {
    sb::U64 f;
    std::uint64_t want;
  } u64s[] = {{sb::kMaxBootImageSize, 0x1000},        {sb::kKernelUpperBase, 0xC20000000ull},
              {sb::kKernelWindowStart, 0xC00000000ull},       {sb::kKernelWindowBase, 0xC00000000ull},
              {sb::kKernelAreaSize0, 0x20000},              {sb::kKernelAreaSize1, 0x20000},
              {sb::kKernelAreaSize2, 0x30000},              {sb::kDataWindowStart, 0xC40000000ull},
              {sb::kDataWindowBase, 0xC40000000ull},  {sb::kDataWindowAlias, 0xC40000000ull},
              {sb::kVrAreaOffset, 0x14000},           {sb::kHostSharedReserve, 0x1000000},
              {sb::kRegionReserved, 0},                     {sb::kDataWindowSize, 268435456},
              {sb::kKernelWindowRequested, 0x10000000}, {sb::kKernelWindowSize, 0x10000000}};
  // The field's offset is printed in hex, because every row fails on this same line and the values
  // alone would not tell which field is wrong.
  for (auto& c : u64s) EXPECT_EQ(v.get(c.f), c.want) << std::hex << c.f.off;
  EXPECT_EQ(v.get(sb::kProcessorReserved), 0u);
  EXPECT_EQ(v.get(sb::kMailboxSlotCount), 20u);
  EXPECT_EQ(v.get(sb::kLayoutMarker), 0xF1F2F3F4u);
  // The demonstration boot image loads its table from 0x1000.
  EXPECT_EQ(v.get(sb::kBootTableAddress), 0x1000u);
  EXPECT_EQ(v.get(sb::kBootPageBase), 0x1000u);
  EXPECT_EQ(v.get(sb::kBootTablePage), 0x1000u);
  // Step 3: memory configuration.
  EXPECT_EQ(v.get(sb::kKernelErrorCode), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(v.bytes(sb::kExecutableDir))), home + "/");
  EXPECT_EQ(v.get(sb::kKernelTickBase), 10000u);
  EXPECT_EQ(v.get(sb::kCpuUsage), 700u);
  // The index counts from zero: with 8 host processors the last index is 7.
  EXPECT_EQ(v.get(sb::kLastHostProcessorIndex), v.get(sb::kHostProcessorCount) - 1);
  EXPECT_EQ(v.get(sb::kSerialPorts, 0), 5u);
  EXPECT_EQ(v.get(sb::kSerialPorts, 1), 9u);
  // The config block is reached as raw bytes, so the 32-bit value is copied out at its struct
  // offset instead of being read through a cast pointer, which would depend on alignment and
  // aliasing.
  std::uint32_t kyobj;
  std::memcpy(&kyobj, v.bytes(sb::kConfigBlock) + offsetof(sb::ConfigBlock, kyobj_max), 4);
  EXPECT_EQ(kyobj, 4096u);
  EXPECT_EQ(v.get(sb::kVirtualCardCount), 1u);
  // The driver's one device and the virtual card share one list: the device has index 0 and can0
  // index 1. That is why the virtual card's number has bit 31 set at index 1, and why virtual slot
  // 0 holds 1.
  EXPECT_EQ(v.get(sb::kTotalCardCount), 2u);
  EXPECT_STREQ(v.text(sb::kVirtualCardNames, 0), "can0");
  EXPECT_EQ(v.get(sb::kVirtualCardTypeIds, 0), 60003u);
  EXPECT_EQ(v.get(sb::kKernelCardNumber, 0), 0u);
  EXPECT_EQ(v.get(sb::kCardSlotIndex, 0), 0u);
  EXPECT_EQ(v.get(sb::kCardSizeValue, 0), 0x3C000u);  // type code 4201
  EXPECT_EQ(v.get(sb::kKernelCardNumber, 1), 0x80000000u);
  EXPECT_EQ(v.get(sb::kVirtualCardSlots, 0), 1u);
  // Step 9: the VR area; step 14: the kernel window host address.
  EXPECT_EQ(v.get(sb::kVrAreaSize), 64000u);
  EXPECT_NE(v.get(sb::kKernelWindowHost), 0u);
  // The ELF image was copied into the kernel window at the image base.
  auto* kw = reinterpret_cast<const std::uint8_t*>(v.get(sb::kKernelWindowHost));
  // The literal is split because a hex escape takes every hex digit that follows it; written in
  // one piece, the E of ELF would become part of the escape.
  EXPECT_EQ(std::memcmp(kw, "\x7F" "ELF", 4), 0);
  // Step 17: the rings; the region was published and the kernel started.
  EXPECT_TRUE(messages().ring_attached());
  EXPECT_EQ(v.get(sb::kLogRead), v.get(sb::kLogWrite));
  EXPECT_NE(v.get(sb::kHostCallRegionOffset), 0u);
  EXPECT_NE(v.get(sb::kKernelStarted), 0u);
  EXPECT_EQ(link().cards[0].rt_state, 1u);
  EXPECT_EQ(config::read_running_state(), 1u);
  EXPECT_EQ(ui.tree.roots.at(0).text, "Vantrel1,Running");
  EXPECT_EQ(drv->device(0).boot_image().size() % 32, 0u);

  // A host call works through the real start.
  rtsim::HostCall noop;
  noop.number = hostcall::call::kNoOperation37;
  // Completion is the whole check here: it shows that the started services take a posted call and
  // answer it.
  EXPECT_TRUE(kernel().call(2, noop).done);

  EXPECT_EQ(host->stop_command(), 0);
  EXPECT_FALSE(link().rt_running.load());
  EXPECT_EQ(v.get(sb::kRtState), 0u);
  EXPECT_EQ(config::read_running_state(), 0u);
  EXPECT_NE(ui.view.find("RT stop.\r\n"), std::string::npos);
  // A start right away may meet threads of the old run: 212 until they are gone.
  ASSERT_TRUE(wait_idle());
  // Emptied so that the check below speaks for the second start alone.
  ui.boxes.clear();
  host->start_command();
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(link().rt_running.load());
}

// One way to make a start fail. The arrange function runs before the driver and the host exist, so
// it can change the device options, the device count or the files in the home directory, but
// nothing that is already running.
struct FailureCase {
  const char* name;
  int code;
  std::function<void(FullHost&, rtsim::DeviceOptions&, std::size_t&)> arrange;
};

// Joins the full host fixture with the parameter, so that a case can be handed the fixture itself
// and change its config and files.
class StartFailures : public FullHost, public ::testing::WithParamInterface<FailureCase> {};

// The order matters: the empty config is written first so that a case may replace it, and the
// driver and host are made only after the case has set its options.
TEST_P(StartFailures, GiveTheirCode) {
  const FailureCase& c = GetParam();
  write_config("");
  rtsim::DeviceOptions d;
  std::size_t devices = 1;
  c.arrange(*this, d, devices);
  start_driver(devices, d);
  init_host();
  // The card refresh has to succeed in every case but the layout one, where the mismatch may
  // already show at this point, before the start is tried.
  ASSERT_EQ(link().card_refresh() == 0 || c.code == err::kLayoutMismatch, true);
  int r = control().start().code();
  EXPECT_EQ(r, c.code);
  // Only a refused services-ready request leaves the kernel running.
  bool keeps_running = d.fail_codes.count(rtproto::IOCTL_RT_SERVICES_READY) != 0;
  // In the other cases the flag has to be false again, even where the kernel was asked to start
  // first, as in the case without a region.
  EXPECT_EQ(link().rt_running.load(), keeps_running);
}

// Removing a file that is not there only returns false, so this also works on a home directory
// that lacks one of the two.
void no_files(FullHost& h) {
  for (const char* f : {"rtkernel.kfm", "rtboot.dat"}) std::filesystem::remove(h.home_path() + "/" + f);
}

// Each case departs from a working one-device setup in one respect. Several share a code, for
// example the two refused configs, so the name is what tells them apart in a report.
INSTANTIATE_TEST_SUITE_P(
    Codes, StartFailures,
    ::testing::Values(
        FailureCase{"two devices", err::kNotOneDevice, [](FullHost&, rtsim::DeviceOptions&, std::size_t& n) { n = 2; }},
        FailureCase{"layout", err::kLayoutMismatch,
                    [](FullHost&, rtsim::DeviceOptions& d, std::size_t&) { d.layout_magic = 1; }},
        FailureCase{"memory", err::kConfigRefused,
                    [](FullHost& h, rtsim::DeviceOptions&, std::size_t&) {
                      // The figure is worked out from the test machine's own memory, so that the
                      // refusal does not hang on a fixed number that a larger machine might
                      // accept.
                      h.write_config_public("memory=" + std::to_string(platform::memory_status().total / 4) + "\n");
                    }},
        FailureCase{"processors", err::kConfigRefused,
                    [](FullHost&, rtsim::DeviceOptions& d, std::size_t&) {
                      // The device claims as many host processors as the machine reports. The
                      // lower bound of 1 keeps the option positive where the count comes back as
                      // zero or less.
                      d.host_processors = std::max<std::int64_t>(acpi::processor_count(), 1);
                    }},
        FailureCase{"map host shared", err::kDriverRequestFailed,
                    [](FullHost&, rtsim::DeviceOptions& d, std::size_t&) {
                      // A code in this set makes the simulated driver refuse that one request and
                      // serve the others, so the start gets exactly as far as the step under test.
                      d.fail_codes.insert(rtproto::IOCTL_RT_MAP_HOST_SHARED);
                    }},
        FailureCase{"map windows", err::kDriverRequestFailed,
                    [](FullHost&, rtsim::DeviceOptions& d, std::size_t&) {
                      d.fail_codes.insert(rtproto::IOCTL_RT_MAP_KERNEL_WINDOW);
                    }},
        FailureCase{"boot image refused", err::kDriverRequestFailed,
                    [](FullHost&, rtsim::DeviceOptions& d, std::size_t&) {
                      d.fail_codes.insert(rtproto::IOCTL_RT_LOAD_BOOT_IMAGE);
                    }},
        FailureCase{"start refused", err::kIoctlFailed,
                    [](FullHost&, rtsim::DeviceOptions& d, std::size_t&) { d.start = rtsim::StartBehaviour::Refuse; }},
        FailureCase{"no RT state", err::kNoDevice,
                    [](FullHost&, rtsim::DeviceOptions& d, std::size_t&) { d.start = rtsim::StartBehaviour::NoRtState; }},
        FailureCase{"no region", err::kKernelTimeout,
                    [](FullHost&, rtsim::DeviceOptions& d, std::size_t&) { d.start = rtsim::StartBehaviour::NoRegion; }},
        FailureCase{"services ready refused", err::kDriverRequestFailed,
                    [](FullHost&, rtsim::DeviceOptions& d, std::size_t&) {
                      // This refusal comes when the kernel is already up, which is why the test
                      // body treats it as the one case that leaves the running flag set.
                      d.fail_codes.insert(rtproto::IOCTL_RT_SERVICES_READY);
                    }},
        FailureCase{"no kernel files", err::kNoImageFile,
                    [](FullHost& h, rtsim::DeviceOptions&, std::size_t&) { no_files(h); }},
        FailureCase{"boot image too large", err::kFileTooLarge,
                    [](FullHost& h, rtsim::DeviceOptions&, std::size_t&) {
                      // The .dat image has to go so that the .bin file is the one loaded. Its 4097
                      // bytes are one more than the 0x1000 that a start puts into
                      // kMaxBootImageSize.
                      std::filesystem::remove(h.home_path() + "/rtboot.dat");
                      std::ofstream(h.home_path() + "/rtboot.bin", std::ios::binary) << std::string(4097, 'x');
                    }}),
    [](const ::testing::TestParamInfo<FailureCase>& i) {
      // Test names may hold only letters, digits and underscores, so "no RT state" becomes
      // "no_RT_state". Names must also stay distinct after this change.
      std::string n = i.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// The timeout code alone does not say whether the kernel runs: with NoRegion the same code comes
// with the flag false, here the flag stays true.
TEST_F(StartStop, StartedFlagNeverSetGives20002AndKeepsRunning) {
  write_config("");
  rtsim::DeviceOptions d;
  d.start = rtsim::StartBehaviour::NoStartedFlag;
  start_driver(1, d);
  init_host();
  EXPECT_EQ(control().start(), err::kKernelTimeout);
  EXPECT_TRUE(link().rt_running.load());  // the kernel keeps running
}

TEST_F(StartStop, StartRefusedWhileAServiceThreadLives) {
  write_config("");
  start_driver();
  init_host();
  // Raising the count by hand plays a thread left over from an earlier run. It is lowered again
  // below so that the count is balanced when the fixture goes away.
  link().active_service_threads.fetch_add(1);
  EXPECT_EQ(control().start(), err::kNotReady);
  link().active_service_threads.fetch_sub(1);
}

// The start fails in the same way both times. With kernel code 0 the message carries the host's
// own result, 225; with 77 in the shared block it carries 77 instead.
TEST_F(StartStop, KernelErrorCodeIsReportedInsteadOfTheResult) {
  struct Case {
    std::uint32_t kernel_code;
    const char* line;
  } cases[] = {{0, "RT start faild:225."}, {77, "RT start faild:77."}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Saving is switched on because the line is also looked for in rtlog.txt, besides the message
    // box and the view.
    write_config("rtlogsave=1\n");
    rtsim::DeviceOptions d;
    d.start = rtsim::StartBehaviour::NoRtState;
    d.kernel_error_code = c.kernel_code;
    start_driver(1, d);
    init_host();
    ui.boxes.clear();
    host->start_command();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0], c.line);
    EXPECT_NE(ui.view.find(std::string(c.line) + "\r\n"), std::string::npos);
    EXPECT_NE(read_file(home + "/rtlog.txt").find(std::string(c.line) + "\r\n"), std::string::npos);
    (void)link().discover(tmp.file("none"));
    // The host is taken down before the driver it talks to, and both are built afresh for the next
    // case.
    host.reset();
    drv.reset();
  }
}

// The kernel may post host calls the moment it has published its region.
// A service that is slow to start (here one that sits right behind the
// dispatcher in the start order) must not open a window in which those
// calls meet the services after it unstarted: the EtherCAT service would
// answer 212, the rendering service 8022.
class EarlyCaller : public rtlink::Service {
 public:
  explicit EarlyCaller(rtsim::Kernel& k) : k_(k) {}
  const char* name() const override { return "early caller"; }
  // Runs in the middle of the start sequence and holds it up: the services behind this one cannot
  // start until it returns. It posts its calls without waiting for answers, since waiting here for
  // a dispatcher that must not serve yet would stall the start.
  platform::Status start(const rtlink::Run&) override {
    rtsim::HostCall open;  // a valid open of an adapter that is not there
    open.number = hostcall::call::kOpenEthercatAdapter;
    open.v[0] = 3;
    const std::string name = "rthost-absent0";
    open.d.assign(name.begin(), name.end());
    // The assignment from the string leaves out its terminating zero, so it is added by hand.
    open.d.push_back(0);
    rtsim::HostCall buffers;
    buffers.number = hostcall::call::kSetRenderBuffers;
    buffers.a[0] = k_.alloc(sizeof(render::PrimitiveGroup));
    buffers.a[1] = k_.alloc(sizeof(render::SceneRecord));
    // The host call carries kernel addresses; ptr turns one into a host pointer so that the record
    // can be filled in here.
    auto* scene = reinterpret_cast<render::SceneRecord*>(k_.ptr(buffers.a[1]));
    scene->valid = 1;
    scene->width = scene->height = 8;
    // Steps of 5 hit elements 0, 5, 10 and 15, the diagonal of a 4 by 4 matrix.
    for (int i = 0; i < 16; i += 5) scene->first_projection[i] = scene->second_projection[i] = 1;
    rtsim::HostCall draw;  // display 0, scene 0
    draw.number = hostcall::call::kRenderScene;
    tickets.push_back(k_.post(0, open, 1000));
    // Has to be posted ahead of the draw, which uses the scene record these buffers name.
    tickets.push_back(k_.post(0, buffers, 1000));
    tickets.push_back(k_.post(0, draw, 1000));
    // Long enough for a serving dispatcher to take all three.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // An entry whose posted mark is back at 0 has been taken by a dispatcher. The ticket is tested
    // first because a failed post leaves it empty, and its index is valid only in queue 0, where
    // all three calls went.
    for (auto& t : tickets)
      if (t && k_.queue(0)->entries[t->index].posted == 0) ++served_during_start;
    return {};
  }
  // Kept for the test, which waits for the three answers once the start has returned; an empty
  // entry means the post failed.
  std::vector<std::optional<rtsim::Ticket>> tickets;
  int served_during_start = 0;

 private:
  rtsim::Kernel& k_;
};

TEST_F(StartStop, NoHostCallIsServedBeforeEveryServiceStarted) {
  write_config("solid3dmax=1\n");
  start_driver();
  init_host();
  EarlyCaller early(kernel());
  std::vector<rtlink::Service*> order = host->ctx().services();
  // The cast gives both sides the same base pointer type, so that the search compares addresses of
  // the Service part.
  auto at = std::find(order.begin(), order.end(), static_cast<rtlink::Service*>(&host->ctx().dispatcher));
  ASSERT_NE(at, order.end());
  // Right behind the dispatcher is the worst place: a dispatcher that served as soon as it was
  // started would have the full 300 milliseconds to take the calls.
  order.insert(at + 1, &early);
  control().set_services(order);
  // The draw is posted during the start, so display 0 needs its target in the shared block before
  // that.
  block().set(sb::kRenderTargetOffset, 0, 0x80000);
  block().set(sb::kRenderTargetPitch, 0, 8);
  ASSERT_EQ(control().start(), 0);
  EXPECT_EQ(early.served_during_start, 0);
  ASSERT_EQ(early.tickets.size(), 3u);
  for (auto& t : early.tickets) ASSERT_TRUE(t.has_value());
  rtsim::Completion open = kernel().wait(*early.tickets[0]);
  ASSERT_TRUE(open.done);
  // The adapter does not exist, so the open may well fail; only the not-ready answer would show
  // that the call met an unstarted service.
  EXPECT_NE(static_cast<std::int32_t>(open.r[0]), err::kNotReady) << "the EtherCAT service was not started";
  EXPECT_EQ(kernel().wait(*early.tickets[1]).status, 0);
  rtsim::Completion draw = kernel().wait(*early.tickets[2]);
  ASSERT_TRUE(draw.done);
  EXPECT_EQ(draw.status, 0) << "the rendering service was not started";
  EXPECT_EQ(control().stop(), 0);
  // The list holds a plain pointer to the local early caller, so the host's own list has to be
  // back before this function ends.
  control().set_services(host->ctx().services());
}

// Whether a host address lies in one of this process's mappings.
bool mapped(std::uint64_t addr) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long lo = 0, hi = 0;
    // A line begins with a range in hex, low end first. The high end is exclusive: with 1000-2000,
    // address 0x1fff is inside and 0x2000 is not.
    if (std::sscanf(line.c_str(), "%llx-%llx", &lo, &hi) == 2 && addr >= lo && addr < hi) return true;
  }
  return false;
}

// Two rounds, so that the second start has to map everything again after the first stop took it
// away.
TEST_F(StartStop, StopUnmapsTheRunsMemory) {
  write_config("");
  start_driver();
  init_host();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(control().start(), 0);
    // The addresses are noted while the kernel runs, because after the stop host_shared() gives
    // null and there would be nothing left to look up.
    const std::uint64_t window = block().get(sb::kKernelWindowHost);
    const auto shared = reinterpret_cast<std::uintptr_t>(control().host_shared());
    const std::uint64_t data = 0xC40000000ull + block().get(sb::kOutsideWindowOffset);
    for (std::uint64_t at : {window, std::uint64_t{shared}, data}) EXPECT_TRUE(mapped(at)) << std::hex << at;
    rtsim::HostCall noop;
    noop.number = hostcall::call::kNoOperation37;
    ASSERT_TRUE(kernel().call(0, noop).done);
    ASSERT_EQ(control().stop(), 0);
    ASSERT_TRUE(wait_idle());
    host->tick();  // finishes what a thread still inside a call held back
    EXPECT_FALSE(control().run_memory_pending());
    EXPECT_EQ(control().host_shared(), nullptr);
    for (std::uint64_t at : {window, std::uint64_t{shared}, data}) EXPECT_FALSE(mapped(at)) << std::hex << at;
  }
}

// ---------------------------------------------------------------- VR

class VrSnapshot : public FullHost {
 protected:
  // Goes through the simulated kernel's view of the memory, since the tests fill the area before a
  // start and compare it after a stop, when control().host_shared() is of no use.
  std::uint8_t* vr() { return kernel().host_shared() + rtlink::kVrAreaOffset; }
  void start() {
    write_config("");
    start_driver();
    init_host();
    ASSERT_EQ(control().start(), 0);
  }
};

TEST_F(VrSnapshot, RestoreAbsentPartialAndFull) {
  struct Case {
    const char* name;
    std::size_t file_size;  // 0: no file
  } cases[] = {{"absent", 0}, {"100 bytes", 100}, {"full", 64000}, {"longer", 70000}};
  write_config("");
  start_driver();
  init_host();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home + "/ksimuvr.dat");
    if (c.file_size) {
      std::string data(c.file_size, '\0');
      // The pattern runs from 1 to 251 and never gives 0, so a restored byte cannot be mistaken
      // for a cleared one.
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(1 + i % 251);
      // The stream is a temporary and closes at the end of the statement, so the data is in the
      // file before the start reads it.
      std::ofstream(home + "/ksimuvr.dat", std::ios::binary) << data;
    }
    std::memset(vr(), 0xEE, 64000);  // what an earlier run left
    ASSERT_EQ(control().start(), 0);
    // A 100-byte file fills bytes 0 to 99 and the rest must be 0, not the 0xEE left above; of
    // 70000 bytes only the first 64000 count.
    std::size_t restored = std::min<std::size_t>(c.file_size, 64000);
    for (std::size_t i = 0; i < 64000; ++i) {
      std::uint8_t want = i < restored ? static_cast<std::uint8_t>(1 + i % 251) : 0;
      if (vr()[i] != want) {
        ADD_FAILURE() << "byte " << i;
        // One report per case is enough; without the break a shifted area would give thousands.
        break;
      }
    }
    EXPECT_EQ(control().stop(), 0);
    ASSERT_TRUE(wait_idle());
  }
}

TEST_F(VrSnapshot, StopSavesExactlyTheAreaOnce) {
  start();
  for (int i = 0; i < 64000; ++i) vr()[i] = static_cast<std::uint8_t>(i * 7);
  kernel().request_vr_save();
  EXPECT_EQ(control().stop(), 0);
  std::string file = read_file(home + "/ksimuvr.dat");
  ASSERT_EQ(file.size(), 64000u);
  EXPECT_EQ(std::memcmp(file.data(), vr(), 64000), 0);
  EXPECT_FALSE(kernel().vr_save_pending());
  // Cleared: a later change of the area is not saved again.
  struct stat before, after;
  ::stat((home + "/ksimuvr.dat").c_str(), &before);
  // Flipping all bits makes the byte differ from the saved one for certain, so a second save would
  // show in the file.
  vr()[0] ^= 0xFF;
  EXPECT_EQ(control().stop(), 0);
  ::stat((home + "/ksimuvr.dat").c_str(), &after);
  // A save that replaced the file with a newly made one would give it another inode, even if the
  // content were equal.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_NE(static_cast<std::uint8_t>(read_file(home + "/ksimuvr.dat")[0]), vr()[0]);
}

TEST_F(VrSnapshot, RtLogThreadHonoursTheRequestOnce) {
  start();
  rtsim::HostCall start_log;
  start_log.number = hostcall::call::kStartRtLog;
  auto c = kernel().call(0, start_log);
  ASSERT_TRUE(c.done);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.r[0], 0u);
  std::memset(vr(), 0x5A, 64000);
  kernel().request_vr_save();
  // The RT log thread sleeps on this wait id; the signal wakes it so that it sees the request
  // without a stop.
  kernel().signal_ring(block().get(sb::kLogWaitId));
  // Polls for about two seconds at most, 400 times 5 milliseconds, and ends early once the request
  // is cleared.
  for (int i = 0; i < 400 && kernel().vr_save_pending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(kernel().vr_save_pending());
  // The file is read as soon as the request is seen cleared, so the thread may clear it only after
  // the file is complete.
  std::string file = read_file(home + "/ksimuvr.dat");
  ASSERT_EQ(file.size(), 64000u);
  EXPECT_EQ(file, std::string(64000, '\x5A'));
}

TEST_F(VrSnapshot, UncreatableFileIsReportedAndTheRequestStays) {
  start();
  // A directory under the temporary name makes opening that file for writing fail, whatever rights
  // the test runs with.
  std::filesystem::create_directory(home + "/ksimuvr.dat.tmp");  // the file cannot be made
  kernel().request_vr_save();
  EXPECT_EQ(control().stop(), 0);
  host->tick();
  EXPECT_NE(ui.view.find("file:" + home + "/ksimuvr.dat open failed, can not save VR data.\r\n"), std::string::npos)
      << ui.view;
  // The request is cleared only by a save that worked, and the stop itself still answers 0.
  EXPECT_TRUE(kernel().vr_save_pending());
}

TEST_F(StartStop, WrongPackageMagicFallsBackToTheFlatImage) {
  write_config("");
  start_driver();
  init_host();
  // A package that fails its checks: the start goes on with rtkernel.bin.
  std::string kfm = read_file(home + "/rtkernel.kfm");
  // Changing the first byte is enough to break the package's magic while its size stays the same.
  kfm[0] ^= 0x55;
  std::ofstream(home + "/rtkernel.kfm", std::ios::binary) << kfm;
  std::ofstream(home + "/rtkernel.bin", std::ios::binary) << "FLAT-KERNEL";
  // Lies beside the flat image to show that the flat image is preferred to it.
  std::ofstream(home + "/rtkernel.elf", std::ios::binary) << "not used";
  ASSERT_EQ(control().start(), 0);
  EXPECT_FALSE(control().image().elf_loaded());
  auto* kw = reinterpret_cast<const char*>(block().get(sb::kKernelWindowHost));
  EXPECT_EQ(std::string(kw, 11), "FLAT-KERNEL");
  // The image is 11 bytes long, so index 11 is the first byte behind it and has to be zero.
  EXPECT_EQ(kw[11], 0);
}

TEST_F(StartStop, MissingPackageLoadsTheElfImageWithAMessage) {
  write_config("");
  start_driver();
  init_host();
  // Only the package is moved away; the ELF image copied in next is the fallback that has to be
  // found.
  std::filesystem::rename(home + "/rtkernel.kfm", home + "/elsewhere.kfm");
  std::filesystem::copy_file(std::string(RTHOST_BINARY_DIR) + "/demo-home/rtkernel.elf", home + "/rtkernel.elf");
  ASSERT_EQ(control().start(), 0);
  EXPECT_TRUE(control().image().elf_loaded());
  EXPECT_NE(ui.view.find("rtkernel.kfm open failed.\r\n"), std::string::npos);
}

TEST_F(StartStop, TestCommand) {
  write_config("");
  // Built by hand instead of through init_host, so that the command meets a host without a driver.
  host = std::make_unique<shell::Host>(ui);
  EXPECT_EQ(control().test(), err::kNotReady);  // no shared block or no card yet
  start_driver();
  init_host();
  EXPECT_EQ(control().test(), 0);
  // One request for two test commands: the not-ready answer above came without reaching the
  // device.
  EXPECT_EQ(drv->device(0).ioctl_count(rtproto::IOCTL_RT_TEST), 1u);
  EXPECT_NE(ui.view.find("RT test.\r\n"), std::string::npos);
  drv->device(0).set_fail(rtproto::IOCTL_RT_TEST, true);
  EXPECT_EQ(control().test(), err::kIoctlFailed);
}

TEST_F(StartStop, StopWhenTheKernelIsGoneTouchesNothing) {
  write_config("");
  start_driver();
  init_host();
  ASSERT_EQ(control().start(), 0);
  // Set to a known 1, so that the check after the stop can tell an untouched value from a cleared
  // one.
  config::write_running_state(1);
  kernel().die();  // the kernel ended by itself
  // The count is taken first and compared afterwards, so the check holds however many stop
  // requests went before.
  std::uint64_t stops = drv->device(0).ioctl_count(rtproto::IOCTL_RT_STOP_KERNEL);
  EXPECT_EQ(control().stop(), 0);
  EXPECT_EQ(drv->device(0).ioctl_count(rtproto::IOCTL_RT_STOP_KERNEL), stops);
  EXPECT_EQ(config::read_running_state(), 1u);
  // The service loops end too, so that a new start can pass.
  EXPECT_FALSE(link().rt_running.load());
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(control().start(), 0);
}

// ---------------------------------------------------------------- fatal errors

TEST_F(StartStop, FatalErrorIsReportedWithRtLogSaveOff) {
  write_config("rtlogsave=0\n");
  start_driver();
  init_host();
  ASSERT_EQ(control().start(), 0);
  kernel().print("console line\n");
  std::uint64_t regs[19] = {};
  // The log is expected to say servo_tick:+8, which puts the start of that function at
  // 0xc000000b0.
  regs[sb::RIP] = 0xc000000b8;  // inside servo_tick of the demonstration kernel
  kernel().fatal(21, regs, {0x1000, 0, 0});
  // One tick carries both the console text and the fatal error to the view, and sets the error
  // number back to 0 as the sign that it has been reported.
  host->tick();
  EXPECT_NE(ui.view.find("console line\n"), std::string::npos);
  EXPECT_NE(ui.view.find("fator err no:21 occur, see rtlog.\r\n"), std::string::npos);
  EXPECT_EQ(block().get(sb::kFatalErrorNo), 0u);
  std::string log = read_file(home + "/rtlog.txt");
  EXPECT_NE(log.find("fator err no:21,rip:c000000b8h"), std::string::npos);
  EXPECT_NE(log.find("func:servo_tick:+8\r\n"), std::string::npos);
  EXPECT_EQ(log.find("RT start."), std::string::npos);  // no start line without rtlogsave
}

TEST_F(StartStop, GarbageFromTheKernelEveryTickStaysBounded) {
  write_config("");
  start_driver();
  init_host();
  // The fixed seed gives the same garbage on every run, so a failure can be repeated.
  std::mt19937_64 rng(3);
  sb::View v = block();
  for (int i = 0; i < 300; ++i) {
    std::uint64_t regs[19];
    for (auto& r : regs) r = rng();
    std::vector<std::uint64_t> stack(10);
    for (auto& s : stack) s = rng();
    // Setting the lowest bit keeps the error number from being 0, which stands for no error and
    // would leave this round untested.
    kernel().fatal(static_cast<std::uint32_t>(rng()) | 1, regs, stack);
    // Both ring positions are arbitrary 32-bit values, far outside the ring as a rule, so the host
    // has to bound what it copies by itself.
    v.set(sb::kPrintWrite, static_cast<std::uint32_t>(rng()));
    v.set(sb::kPrintRead, static_cast<std::uint32_t>(rng()));
    host->tick();
    // Checked after each tick, so that growth is caught in the round where it happens.
    EXPECT_LT(ui.view.size(), 4000000u);
  }
  EXPECT_LE(messages().pending().take().size(), 1000000u);
}

// ---------------------------------------------------------------- outside control

TEST_F(StartStop, OutsideControlAnswers) {
  write_config("");
  start_driver();
  init_host();
  EXPECT_EQ(host->control(shell::kMsgOutsideControl, 0, 0), 0);
  EXPECT_EQ(host->control(shell::kMsgOutsideControl, 5, 0), err::kNotSupported);
  EXPECT_EQ(host->control(shell::kMsgOutsideControl, 1, 0), 0);
  EXPECT_EQ(host->control(shell::kMsgOutsideControl, 0, 0), 1);
  EXPECT_EQ(host->control(shell::kMsgOutsideControl, 1, 0), err::kNotReady);
  EXPECT_NE(ui.view.find("RT start from Dll.\r\n"), std::string::npos);
  EXPECT_EQ(host->control(shell::kMsgOutsideControl, 2, 0), 0);
  EXPECT_NE(ui.view.find("RT stop from Dll.\r\n"), std::string::npos);
  EXPECT_EQ(host->control(shell::kMsgOutsideControl, 0, 0), 0);
  EXPECT_TRUE(ui.boxes.empty());  // no message box on this path
}

TEST_F(StartStop, AutorunStartsUnlessTheLastRunWasNotStopped) {
  // The card list matches the one simulated device, so only the stored running state decides about
  // the automatic start here.
  write_config("autorunrt=1\npcinum=1\npciid0=4201\npciboma0=1\n");
  start_driver();
  config::write_running_state(0);
  init_host();
  EXPECT_TRUE(link().rt_running.load());
  EXPECT_EQ(control().stop(), 0);
  ASSERT_TRUE(wait_idle());
  // A run that ended without a stop leaves "Running" at 1.
  config::write_running_state(1);
  // A new host on the same driver plays a restart of the program.
  host.reset();
  ui.view.clear();
  init_host();
  EXPECT_FALSE(link().rt_running.load());
  EXPECT_NE(ui.view.find("RT do not stop manual.\r\n"), std::string::npos);
  // The mark is reset by this refusal, so it blocks one automatic start only; that also lets the
  // next part get as far as the card list.
  EXPECT_EQ(config::read_running_state(), 0u);
  // A changed card list asks first.
  write_config("autorunrt=1\npcinum=2\n");
  host.reset();
  ui.view.clear();
  // The answer no has to keep the kernel stopped.
  ui.answer = false;
  init_host();
  EXPECT_FALSE(link().rt_running.load());
  EXPECT_NE(ui.view.find("RT cardlist changed.\r\n"), std::string::npos);
  // Exactly one question over all three hosts, so the two earlier ones, with a matching list,
  // asked nothing.
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_EQ(ui.questions[0], "RT cardlist changed, do you need start?");
}

}  // namespace
