// rthostctl: outside control of a running host through its control socket,
// and its statistics through the read-only statistics socket.
//
//   rthostctl query|start|stop
//   rthostctl status
//   rthostctl stats [--json] [--watch]
//
// query/start/stop print the host's answer (query: 1 running, 0 not;
// start/stop: the result code, 0 = success). status prints the kernel's and
// the services' state; stats adds every host call and vision command with
// its count and run times (--json: one JSON object; --watch: refreshed in
// place every second until Ctrl-C). Exit status 0 when the host answered,
// 1 when not, 2 for a usage error.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/paths.hpp"
#include "shell/control_socket.hpp"
#include "shell/host_core.hpp"
#include "shell/stats_socket.hpp"

namespace {

constexpr const char* kUsage =
    "usage: rthostctl query|start|stop\n"
    "       rthostctl status\n"
    "       rthostctl stats [--json] [--watch]\n";

volatile sig_atomic_t g_stop = 0;

int statistics(const char* request, bool watch) {
  if (!watch) {
    auto answer = shell::stats_request(request);
    if (!answer) {
      std::fprintf(stderr, "rthostctl: no RT host answers at %s\n", shell::stats_socket_path().c_str());
      return 1;
    }
    std::fwrite(answer->data(), 1, answer->size(), stdout);
    return 0;
  }
  struct sigaction sa {};
  sa.sa_handler = [](int) { g_stop = 1; };
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  bool tty = ::isatty(STDOUT_FILENO);
  while (!g_stop) {
    auto answer = shell::stats_request(request);
    // Like top: the page drawn again in place.
    if (tty) std::fputs("\x1b[H\x1b[2J", stdout);
    if (answer) std::fwrite(answer->data(), 1, answer->size(), stdout);
    else std::printf("no RT host answers at %s\n", shell::stats_socket_path().c_str());
    std::fflush(stdout);
    for (int i = 0; i < 10 && !g_stop; ++i) ::poll(nullptr, 0, 100);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (platform::RuntimeDir dir = platform::runtime_dir_status(); !dir.usable()) {
    std::fprintf(stderr, "rthostctl: %s\n", dir.error.c_str());
    return 1;
  }
  std::string cmd = argv[1];
  if (cmd == "status" && argc == 2) return statistics("status", false);
  if (cmd == "stats") {
    bool json = false, watch = false;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--json") == 0) json = true;
      else if (std::strcmp(argv[i], "--watch") == 0) watch = true;
      else {
        std::fputs(kUsage, stderr);
        return 2;
      }
    }
    return statistics(json ? "json" : "text", watch);
  }
  std::uint64_t w;
  if (cmd == "query" && argc == 2) w = 0;
  else if (cmd == "start" && argc == 2) w = 1;
  else if (cmd == "stop" && argc == 2) w = 2;
  else {
    std::fputs(kUsage, stderr);
    return 2;
  }
  auto r = shell::control_request(shell::kMsgOutsideControl, w, 0);
  if (!r) {
    std::fprintf(stderr, "rthostctl: no RT host answers at %s\n", shell::control_socket_path().c_str());
    return 1;
  }
  std::printf("%lld\n", static_cast<long long>(*r));
  return 0;
}
