// The host against a careless or hostile user: a driver that dies under a
// running kernel, special files and links in the home, files the kernel
// leaves open, a second host on the same device, and messages that must
// name the real cause.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "hostcall/numbers.hpp"
#include "platform/errors.hpp"
#include "platform/rt_protocol.hpp"
#include "support/full_host.hpp"

namespace {

namespace calls = hostcall::call;
using testsupport::FullHost;

// Fixture for tests that hold the host in their own process. start() goes up in a fixed order:
// config, driver, host, then the kernel. Tests play the timer themselves through tick_until and
// read what the user would see from ui.view.
class Hardening : public FullHost {
 protected:
  std::string vr_path() const { return home + "/ksimuvr.dat"; }
  // The kernel's side of the VR area. Tests fill it directly, as the kernel would, and compare it
  // with the file a stop writes.
  std::uint8_t* vr() { return kernel().host_shared() + rtlink::kVrAreaOffset; }

  void start(const std::string& config = "") {
    write_config(config);
    start_driver();
    init_host();
    host->start_command();
    // ASSERT_TRUE needs a void function and leaves only start(), not the test that called it.
    ASSERT_TRUE(link().rt_running.load()) << ui.view;
  }
  // Runs the 20 ms timer until pred holds (at most ms); true when it did.
  template <class Pred>
  bool tick_until(Pred pred, int ms) {
    // 1000 ms gives 50 rounds of one tick and one check. The sleep comes after the check, so a
    // condition that already holds costs no waiting.
    for (int i = 0; i < ms / 20; ++i) {
      host->tick();
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One more tick after the last sleep. It also means that an ms below 20 still ticks once.
    host->tick();
    return pred();
  }
  bool view_has(const std::string& text) const { return ui.view.find(text) != std::string::npos; }
};

// ---------------------------------------------------------------- 1

TEST_F(Hardening, DriverThatDiesEndsTheRunAndTheKernelStartsAgainWhenItIsBack) {
  start();
  drv.reset();  // the driver dies; every connection ends
  // Noticed within a second's worth of 20 ms timer ticks.
  ASSERT_TRUE(tick_until([&] { return !link().rt_running.load(); }, 1000)) << ui.view;
  EXPECT_TRUE(view_has("RT driver lost, the kernel run has ended.\r\n")) << ui.view;
  EXPECT_EQ(host->control(shell::kMsgOutsideControl, 0, 0), 0);  // the query no longer says running
  EXPECT_TRUE(wait_idle());

  start_driver();  // the driver comes back
  // No start is sent here: the ticks alone must find the new driver and start the kernel again.
  ASSERT_TRUE(tick_until([&] { return link().rt_running.load(); }, 5000)) << ui.view;
  EXPECT_TRUE(view_has("RT driver is back.\r\n"));
  EXPECT_NE(block().get(sb::kRtState), 0u);  // the new driver's kernel runs
  EXPECT_EQ(host->control(shell::kMsgOutsideControl, 2, 0), 0);
  EXPECT_TRUE(wait_idle());
  // And a start by hand works as before.
  EXPECT_EQ(host->control(shell::kMsgOutsideControl, 1, 0), 0);
}

// No tick runs between the driver's death and the start, so the start itself has to replace the
// dead connection.
TEST_F(Hardening, DriverThatDiedWhileStoppedIsReopenedByTheNextStart) {
  write_config("");
  start_driver();
  init_host();
  drv.reset();
  start_driver();
  EXPECT_EQ(host->control(shell::kMsgOutsideControl, 1, 0), 0) << ui.view;
  EXPECT_TRUE(link().rt_running.load());
}

// ---------------------------------------------------------------- 2, 3, 4

TEST_F(Hardening, SnapshotThatCannotBeReadIsNeverReplaced) {
  // Each case plants something at the snapshot's path that is not a regular file. The lambdas
  // capture nothing, so they convert to plain function pointers.
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
  } cases[] = {
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }},
  };
  // With the log saved, the warning must reach rtlog.txt as well as the view.
  write_config("rtlogsave=1\n");
  start_driver();
  init_host();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left its object and its .new file behind. Without the removal, mkfifo or
    // the checks below would meet the old ones.
    std::filesystem::remove_all(vr_path());
    std::filesystem::remove(vr_path() + ".new");
    c.make(vr_path());
    // Otherwise the first case's warning would satisfy the second case too.
    ui.view.clear();
    ASSERT_EQ(control().start(), 0);  // does not hang in open
    EXPECT_TRUE(view_has("ksimuvr.dat cannot be read")) << ui.view;
    EXPECT_NE(read_file(home + "/rtlog.txt").find("ksimuvr.dat cannot be read"), std::string::npos);
    // The bytes count 0 to 255 and start again, 250 full runs in 64000 bytes, so shifted or
    // missing data shows in the comparison.
    for (int i = 0; i < 64000; ++i) vr()[i] = static_cast<std::uint8_t>(i);
    kernel().request_vr_save();
    EXPECT_EQ(control().stop(), 0);
    EXPECT_TRUE(view_has("VR data saved to " + home + "/ksimuvr.dat.new")) << ui.view;
    // lstat looks at the object itself without opening it, so the FIFO cannot block the test.
    struct stat st;
    ASSERT_EQ(::lstat(vr_path().c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));  // left as it is
    std::string saved = read_file(vr_path() + ".new");
    ASSERT_EQ(saved.size(), 64000u);
    EXPECT_EQ(std::memcmp(saved.data(), vr(), 64000), 0);
    // The next case starts the kernel again, so this run has to be over completely.
    ASSERT_TRUE(wait_idle());
  }
}

TEST_F(Hardening, UnreadableSnapshotWithoutRoot) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000; the FIFO and directory cases cover it";
  // The size is right, so the missing permission is the only reason the read can fail.
  std::ofstream(vr_path()) << std::string(64000, 'x');
  ::chmod(vr_path().c_str(), 0);
  write_config("");
  start_driver();
  init_host();
  ASSERT_EQ(control().start(), 0);
  EXPECT_TRUE(view_has("ksimuvr.dat cannot be read (Permission denied)")) << ui.view;
  kernel().request_vr_save();
  EXPECT_EQ(control().stop(), 0);
  ::chmod(vr_path().c_str(), 0644);
  // Readable again, the old snapshot must still hold its x bytes, while the new data went beside
  // it.
  EXPECT_EQ(read_file(vr_path()), std::string(64000, 'x'));
  EXPECT_EQ(read_file(vr_path() + ".new").size(), 64000u);
}

TEST_F(Hardening, SnapshotOfAnotherSizeIsLoadedWithAWarning) {
  // A null text marks the exact size, where no damage warning may appear.
  struct Case {
    std::size_t size;
    const char* text;
  } cases[] = {{100, "holds 100 bytes, not 64000"}, {70000, "holds 70000 bytes, not 64000"}, {64000, nullptr}};
  write_config("");
  start_driver();
  init_host();
  for (auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::ofstream(vr_path(), std::ios::binary | std::ios::trunc) << std::string(c.size, '\x11');
    ui.view.clear();
    ASSERT_EQ(control().start(), 0);
    // The data is loaded in spite of the wrong size: even the 100 byte file reaches the start of
    // the area.
    EXPECT_EQ(vr()[0], 0x11);
    if (c.text) EXPECT_TRUE(view_has(c.text)) << ui.view;
    else EXPECT_FALSE(view_has("VR data may be damaged")) << ui.view;
    EXPECT_EQ(control().stop(), 0);
    ASSERT_TRUE(wait_idle());
  }
}

TEST_F(Hardening, LinkPlantedAsTheTemporaryFileIsNotFollowed) {
  std::string outside = tmp.file("outside.txt");
  std::ofstream(outside) << "precious";
  // A save that simply opened the .tmp name for writing would go through this link and overwrite
  // outside.txt.
  std::filesystem::create_symlink(outside, vr_path() + ".tmp");
  start();
  std::memset(vr(), 0x42, 64000);
  kernel().request_vr_save();
  EXPECT_EQ(control().stop(), 0);
  EXPECT_EQ(read_file(outside), "precious");
  struct stat st;
  ASSERT_EQ(::lstat(vr_path().c_str(), &st), 0);
  // A regular file here shows that the planted link was not renamed into the snapshot's place.
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_file(vr_path()), std::string(64000, '\x42'));
  // symlink_status examines the name itself, so a link left behind counts as existing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(vr_path() + ".tmp")));
}

TEST_F(Hardening, FifoAsTheRtLogDoesNotBlockTheLogThread) {
  // A blocking open of a FIFO for writing waits until somebody reads it, and nobody does here.
  ASSERT_EQ(::mkfifo((home + "/rtlog.txt").c_str(), 0644), 0);
  start("rtlogsave=1\n");
  rtsim::HostCall start_log;
  start_log.number = calls::kStartRtLog;
  auto c = kernel().call(0, start_log);
  ASSERT_TRUE(c.done);
  kernel().log("a line for the log\n");
  ASSERT_TRUE(tick_until([&] { return view_has("rtlog.txt cannot be written"); }, 3000)) << ui.view;
  EXPECT_EQ(control().stop(), 0);
  EXPECT_TRUE(wait_idle(3000));  // the log thread left
  struct stat st;
  ASSERT_EQ(::lstat((home + "/rtlog.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// ---------------------------------------------------------------- 6

TEST_F(Hardening, StopClosesWhatTheKernelLeftOpen) {
  start();
  // Opens a file the way the kernel does: name and mode are strings in kernel memory, and the
  // handle comes back in r[0], with 0 for failure.
  auto open_file = [&](const std::string& name) {
    rtsim::HostCall c;
    c.number = calls::kOpenFile;
    c.a[0] = kernel().put_string(home + "/" + name);
    c.a[1] = kernel().put_string("wb");
    return kernel().call(0, c).r[0];
  };
  std::uint64_t h1 = open_file("a.txt"), h2 = open_file("b.txt");
  ASSERT_NE(h1, 0u);
  ASSERT_NE(h2, 0u);
  rtsim::HostCall find;
  find.number = calls::kFindFirst;
  find.a[0] = kernel().put_string(home + "/*.txt");
  find.a[1] = kernel().alloc(320);
  // A search reports failure as all ones, unlike the open call, which returns 0.
  ASSERT_NE(kernel().call(0, find).r[0], ~0ull);
  // Counted before the stop as well, so that the zeros afterwards prove something was closed. The
  // kernel itself sends no close call.
  EXPECT_EQ(host->ctx().files.open_file_records(), 2u);
  EXPECT_EQ(host->ctx().files.open_searches(), 1u);
  EXPECT_EQ(control().stop(), 0);
  EXPECT_EQ(host->ctx().files.open_file_records(), 0u);
  EXPECT_EQ(host->ctx().files.open_searches(), 0u);
}

// ---------------------------------------------------------------- 7

TEST_F(Hardening, SecondHostLeavesADrivenDeviceAlone) {
  start();
  std::uint32_t state = block().get(sb::kRtState);
  testsupport::TestUi ui2;
  {
    // The second host lives only in this block, so the checks after it also cover what its
    // destructor does to the device.
    shell::Host second(ui2);
    second.initialise(driver_dir);
    EXPECT_NE(ui2.view.find("RT device is driven by another host"), std::string::npos) << ui2.view;
    EXPECT_TRUE(second.link().cards[0].driven_elsewhere);
    EXPECT_NE(second.control(shell::kMsgOutsideControl, 1, 0), 0);  // refuses to start it
    EXPECT_EQ(second.control(shell::kMsgOutsideControl, 2, 0), err::kNotReady);  // nor stops it
  }
  EXPECT_TRUE(link().rt_running.load());
  EXPECT_EQ(block().get(sb::kRtState), state);
  // One start came from the first host. A second start or any stop would have come from the other
  // one.
  EXPECT_EQ(drv->device(0).ioctl_count(rtproto::IOCTL_RT_START_KERNEL), 1u);
  EXPECT_EQ(drv->device(0).ioctl_count(rtproto::IOCTL_RT_STOP_KERNEL), 0u);
  // Once the first host has gone, the device is free.
  EXPECT_EQ(control().stop(), 0);
  ASSERT_TRUE(wait_idle());
  (void)link().discover(tmp.file("none"));
  // The first host object still exists. Its discovery in a place without devices made it let go of
  // this one, so the third host can take it.
  testsupport::TestUi ui3;
  shell::Host third(ui3);
  third.initialise(driver_dir);
  EXPECT_FALSE(third.link().cards[0].driven_elsewhere);
  EXPECT_EQ(third.control(shell::kMsgOutsideControl, 1, 0), 0) << ui3.view;
  EXPECT_EQ(third.control(shell::kMsgOutsideControl, 2, 0), 0);
  EXPECT_TRUE(third.ctx().wait_service_threads(3000));
}

// ---------------------------------------------------------------- 8

TEST_F(Hardening, GarbagePackageNamesTheLoadersCode) {
  // A fixed seed gives the same garbage in every run, so a failure can be repeated.
  std::mt19937 rng(3);
  std::string garbage(4096, '\0');
  for (char& ch : garbage) ch = static_cast<char>(rng());
  std::ofstream(home + "/rtkernel.kfm", std::ios::binary | std::ios::trunc) << garbage;
  write_config("");
  start_driver();
  init_host();
  EXPECT_EQ(host->control(shell::kMsgOutsideControl, 1, 0), err::kNoImageFile);
  EXPECT_TRUE(view_has("rtkernel.kfm cannot be used (20020).\r\n")) << ui.view;
}

TEST_F(Hardening, FailedSnapshotWriteNamesTheSystemsError) {
  start();
  kernel().request_vr_save();
  // A file size limit makes the write fail the way a full disk does.
  struct sigaction ign {}, old {};
  // By default SIGXFSZ ends the process. When it is ignored, the write fails with EFBIG, which is
  // the "File too large" expected below.
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ign, &old);
  rlimit lim{}, saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // 1000 bytes is far below the 64000 of a snapshot. Only the soft limit drops; with the hard
  // limit kept, the process may raise it again without privileges.
  lim.rlim_cur = 1000;
  lim.rlim_max = saved.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  // The result is kept and checked after the limit and the signal action are back, so the test's
  // own output is not written under them.
  platform::Status r = control().stop();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(view_has("ksimuvr.dat write failed (File too large), can not save VR data.\r\n")) << ui.view;
  EXPECT_FALSE(view_has("open failed")) << ui.view;
  // A failed save keeps the request pending, so it is not taken for done.
  EXPECT_TRUE(kernel().vr_save_pending());
  // Neither a short snapshot nor the partly written temporary file may stay.
  EXPECT_FALSE(std::filesystem::exists(vr_path()));
  EXPECT_FALSE(std::filesystem::exists(vr_path() + ".tmp"));
}

}  // namespace
