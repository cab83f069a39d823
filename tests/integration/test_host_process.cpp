// The rthost program as a separate process: the control socket with
// rthostctl's protocol, and a host killed in the middle of VR saves.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/resource.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hostcall/numbers.hpp"
#include "shell/control_socket.hpp"
#include "support/host_process.hpp"

namespace {

using testsupport::HostProcess;
using testsupport::rthostctl;
using testsupport::count_in;

TEST_F(HostProcess, ControlSocketAndCleanStopOnSigterm) {
  write_config("rtlogsave=1\n");
  start_driver();
  spawn();
  // The values sent here: 0 asks whether the kernel runs, 1 starts it, and 5 stands for a request
  // the host does not support.
  auto q = [](std::uint64_t w) { return shell::control_request(shell::kMsgOutsideControl, w, 0); };
  EXPECT_EQ(q(0), 0);
  // The start changes the query's answer from 0 to 1. A second start while running is refused with
  // 212 and leaves the kernel running.
  EXPECT_EQ(q(1), 0);
  EXPECT_EQ(q(0), 1);
  EXPECT_EQ(q(1), 212);
  EXPECT_EQ(q(5), 3205);
  rtsim::HostCall start_log;  // the RT log thread writes the start and stop lines
  start_log.number = hostcall::call::kStartRtLog;
  ASSERT_TRUE(kernel().call(0, start_log).done);
  EXPECT_TRUE(drv->device(0).running());
  ::kill(pid, SIGTERM);
  // The log is read only after the process has ended, so the lines written during shutdown are in
  // it.
  int st = reap();
  // WIFEXITED tells a normal exit from death by the signal: SIGTERM has to be handled, not just
  // suffered.
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_FALSE(drv->device(0).running());  // the kernel was stopped
  std::string log = read_file(home + "/rtlog.txt");
  EXPECT_NE(log.find("RT stop.\r\n"), std::string::npos) << log;
}

TEST_F(HostProcess, SecondInstanceIsRefused) {
  write_config("");
  start_driver();
  spawn();
  pid_t second = ::fork();
  // The child sends its error text to /dev/null and becomes a second rthost on the same home. If
  // exec fails, _exit leaves at once without running the test program's cleanup in the child.
  if (second == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::execl(RTHOST_PATH, "rthost", "--headless", "--home", home.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int st = 0;
  ::waitpid(second, &st, 0);
  // Status 1 is the refusal. A failed exec would give 127 and so cannot pass for it.
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
}

// Each round kills the host at a different point of a save. Whatever file is left must come from
// one single fill of the area.
TEST_F(HostProcess, KilledDuringSavesLeavesOldOrNewSnapshot) {
  write_config("");
  std::mt19937 rng(11);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    start_driver();
    spawn();
    ASSERT_EQ(shell::control_request(shell::kMsgOutsideControl, 1, 0), 0);
    rtsim::HostCall start_log;
    start_log.number = hostcall::call::kStartRtLog;
    ASSERT_TRUE(kernel().call(0, start_log).done);
    std::uint8_t* vr = kernel().host_shared() + rtlink::kVrAreaOffset;
    std::uint32_t wait_id = block().get(sb::kLogWaitId);
    // Between 5 and 44 saves are requested before the kill.
    int kill_after = 5 + static_cast<int>(rng() % 40);
    // The wait for the previous save is bounded: 2000 steps of 250 microseconds, at least half a
    // second, so a stuck save cannot hang the test.
    for (int k = 0; k < kill_after; ++k) {
      // The kernel changes the area only between saves.
      for (int i = 0; i < 2000 && kernel().vr_save_pending(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(250));
      // The whole area gets one value from 1 to 255, never 0. Round 4 with k = 0 gives 256 % 255 +
      // 1 = 2. Neighbouring saves differ, so a mix of two shows as unequal bytes.
      std::memset(vr, static_cast<int>((round * 64 + k) % 255 + 1), rtlink::kVrAreaSize);
      kernel().request_vr_save();
      kernel().signal_ring(wait_id);
    }
    // A pause of 0 to 2999 microseconds moves the kill around within the last save.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    ::kill(pid, SIGKILL);
    // The process must be gone before the file is read, or it could still change.
    reap();
    std::string file = read_file(home + "/ksimuvr.dat");
    // No content is accepted at this point, since a kill may come before any save is complete.
    if (!file.empty()) {
      ASSERT_EQ(file.size(), rtlink::kVrAreaSize);
      EXPECT_EQ(file, std::string(file.size(), file[0])) << "a mixed snapshot";
    }
    drv.reset();
  }
  // Over all rounds at least one save must have been completed, or the checks above would have had
  // nothing to look at.
  EXPECT_EQ(read_file(home + "/ksimuvr.dat").size(), rtlink::kVrAreaSize);
}

}  // namespace


TEST_F(HostProcess, StatisticsCountWhatTheKernelAskedFor) {
  write_config("");
  start_driver();
  spawn();
  ASSERT_EQ(shell::control_request(shell::kMsgOutsideControl, 1, 0), 0);  // start
  constexpr int kCalls = 37, kCommands = 23;
  rtsim::HostCall noop;
  noop.number = hostcall::call::kNoOperation25;
  // The calls are spread over three rings, 13 + 12 + 12, and the statistics must give their sum,
  // 37.
  for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(kernel().call(i % 3, noop).done);
  rtsim::HostCall workers;
  workers.number = hostcall::call::kCreateVisionWorkers;
  workers.v[0] = 0;
  workers.v[1] = 1;
  // The workers have to exist before a vision command can be answered.
  ASSERT_TRUE(kernel().call(0, workers).done);
  for (int i = 0; i < kCommands; ++i) {
    ASSERT_TRUE(kernel().post_vision(0, 2040, 500 + i, nullptr, 0));
    // Waiting for each answer means all 23 commands are finished before the statistics are read.
    ASSERT_TRUE(kernel().wait_vision(0, 5000).answered);
  }

  auto [json, st] = rthostctl({"stats", "--json"});
  ASSERT_EQ(st, 0) << json;
  EXPECT_NE(json.find("\"kernel_running\":true"), std::string::npos) << json;
  EXPECT_EQ(count_in(json, "host_calls", hostcall::call::kNoOperation25), kCalls) << json;
  EXPECT_EQ(count_in(json, "host_calls", hostcall::call::kCreateVisionWorkers), 1) << json;
  EXPECT_EQ(count_in(json, "vision_commands", 2040), kCommands) << json;
  // count_in gives -1 for a number that is not in the table, which differs from a count of 0.
  EXPECT_EQ(count_in(json, "vision_commands", 701), -1) << "never called, not listed";
  EXPECT_NE(json.find("\"queue4_full\":"), std::string::npos) << json;

  auto [text, st2] = rthostctl({"status"});
  EXPECT_EQ(st2, 0);
  EXPECT_NE(text.find("kernel: running"), std::string::npos) << text;
  EXPECT_EQ(text.find("host calls:"), std::string::npos) << "status leaves the tables out";
  auto [page, st3] = rthostctl({"stats"});
  EXPECT_EQ(st3, 0);
  EXPECT_NE(page.find("no operation"), std::string::npos) << page;
  // Exit status 2 means a wrong option; the case without a host at the end gives 1.
  EXPECT_EQ(rthostctl({"stats", "--bogus"}).second, 2);
  ::kill(pid, SIGTERM);
  reap();
  // Without a host: a clear failure.
  EXPECT_EQ(rthostctl({"stats"}).second, 1);
}

// Under the service manager: ready once the control socket answers, the
// watchdog fed, stopping announced on SIGTERM (through $NOTIFY_SOCKET).
TEST_F(HostProcess, ServiceManagerHearsReadyWatchdogAndStopping) {
  write_config("");
  start_driver();
  std::string path = tmp.file("notify");
  // A datagram socket keeps message borders, so each recv returns one notification.
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  // Bound before the host starts, so the first message finds its receiver. Messages then queue in
  // the socket until they are read.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  ::setenv("WATCHDOG_USEC", "200000", 1);  // fed every 100 ms
  ::unsetenv("WATCHDOG_PID");  // any process of ours
  // The child takes over the environment as it is now. The variables are removed afterwards so
  // that they do not reach programs started later.
  spawn();
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("WATCHDOG_USEC");
  std::string heard;
  // Text collects in heard across calls, so a message that arrived while waiting for another one
  // still counts. 3000 ms means up to 300 polls of 10 ms.
  auto listen_for = [&](const std::string& what, int ms) {
    for (int i = 0; i < ms / 10 && heard.find(what) == std::string::npos; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) == 1) {
        char buf[512];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // The line break keeps two messages from running together into one word.
        if (n > 0) heard.append(buf, static_cast<std::size_t>(n)).push_back('\n');
      }
    }
    return heard.find(what) != std::string::npos;
  };
  EXPECT_TRUE(listen_for("READY=1", 3000)) << heard;
  EXPECT_TRUE(listen_for("WATCHDOG=1", 3000)) << heard;
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(listen_for("STOPPING=1", 3000)) << heard;
  reap();
  ::close(fd);
}

namespace {

// The soft and hard descriptor limits /proc shows for a process.
std::pair<std::string, std::string> open_files_limits(pid_t p) {
  std::ifstream f("/proc/" + std::to_string(p) + "/limits");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Max open files", 0) == 0) {
      // The row's name contains spaces, so it is cut off first. What follows splits into columns:
      // "256 4096 files" gives soft 256 and hard 4096. They stay strings because a limit can also
      // read "unlimited".
      std::istringstream in(line.substr(std::string("Max open files").size()));
      std::string soft, hard;
      in >> soft >> hard;
      return {soft, hard};
    }
  // Two empty strings when the process or the row is not there.
  return {};
}

}  // namespace

// Started with a low soft descriptor limit (as a service manager starts
// it), the host raises it to the hard limit.
TEST_F(HostProcess, RaisesItsDescriptorLimitToTheHardLimit) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // With a hard limit of 256 or less, a soft limit of 256 would leave no room to raise.
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max <= 256) GTEST_SKIP() << "the hard limit is already low";
  write_config("");
  start_driver();
  rlimit low = saved;
  low.rlim_cur = 256;
  // A child inherits the limits, so this has to come before spawn. Putting them back afterwards
  // changes only the test process.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  spawn();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  auto [soft, hard] = open_files_limits(pid);
  // Two empty strings would be equal, so a failed read has to be caught before the comparison.
  EXPECT_FALSE(hard.empty());
  EXPECT_EQ(soft, hard);
  EXPECT_NE(soft, "256");
}
