// The rthost program as a separate process against the development driver
// in this process (it inherits the test's environment, network namespace
// included), and rthostctl run as a program.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "shell/control_socket.hpp"
#include "support/full_host.hpp"

namespace testsupport {

class HostProcess : public testsupport::FullHost {
 protected:
  pid_t pid = -1;
  std::string output;  // where the host's standard output goes (the message view); none when empty
  void spawn() {
    pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setenv("RT_DRIVER_DIR", driver_dir.c_str(), 1);
      int out = ::open(output.empty() ? "/dev/null" : output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::execl(RTHOST_PATH, "rthost", "--headless", "--home", home.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 400; ++i) {
      if (shell::control_request(shell::kMsgOutsideControl, 0, 0, shell::control_socket_path(), 200)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the host did not come up";
  }
  int reap() {
    int st = 0;
    ::waitpid(pid, &st, 0);
    pid = -1;
    return st;
  }
  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      reap();
    }
    drv.reset();
    platform::set_home("");
  }
};

// Runs rthostctl with args; its standard output and exit status.
inline std::pair<std::string, int> rthostctl(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) return {"", -1};
  pid_t p = ::fork();
  if (p == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    std::vector<char*> argv{const_cast<char*>("rthostctl")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(RTHOSTCTL_PATH, argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(p, &st, 0);
  return {out, WIFEXITED(st) ? WEXITSTATUS(st) : -1};
}

// The count of the entry with that number in the JSON list named list
// ("host_calls" or "vision_commands"); -1 when it is not there.
inline long long count_in(const std::string& json, const std::string& list, unsigned number) {
  std::size_t at = json.find("\"" + list + "\":[");
  if (at == std::string::npos) return -1;
  std::size_t end = json.find(']', at);
  std::size_t e = json.find("{\"number\":" + std::to_string(number) + ",", at);
  if (e == std::string::npos || e > end) return -1;
  std::size_t c = json.find("\"count\":", e);
  return c == std::string::npos ? -1 : std::atoll(json.c_str() + c + 8);
}

}  // namespace testsupport
