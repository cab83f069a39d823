// rthostctl: outside control of a running host through its control socket,
// and its statistics through the read-only statistics socket.
//
//   rthostctl query|start|stop
//   rthostctl status
//   rthostctl stats [--json] [--watch]
//   rthostctl rows [--json]
//   rthostctl row N --png FILE [--over M [R ...]]
//
// query/start/stop print the host's answer (query: 1 running, 0 not;
// start/stop: the result code, 0 = success). status prints the kernel's and
// the services' state; stats adds every host call and vision command with
// its count and run times (--json: one JSON object; --watch: refreshed in
// place every second until Ctrl-C). rows lists the vision object table's
// occupied rows with a summary of each object (lists with their elements);
// row writes row N as a PNG: an image row as it is, or the objects of row
// N (and of rows R ...) drawn over image row M; N:K names element K of the
// list in row N. Exit status 0 when the host answered, 1 when not (or it
// refused, with its reason), 2 for a usage error.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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
    "       rthostctl stats [--json] [--watch]\n"
    "       rthostctl rows [--json]\n"
    "       rthostctl row N --png FILE [--over M [R ...]]\n";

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

bool row_word(const char* w) {
  // N or N:K
  const char* p = w;
  if (*p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9') ++p;
  if (*p == ':') {
    ++p;
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') ++p;
  }
  return *p == 0 && std::strlen(w) < 20;
}

int no_host() {
  std::fprintf(stderr, "rthostctl: no RT host answers at %s\n", shell::stats_socket_path().c_str());
  return 1;
}

int rows(bool json) {
  auto answer = shell::stats_request(json ? "rows json" : "rows text", shell::stats_socket_path(), 30000);
  if (!answer) return no_host();
  if (answer->rfind("error ", 0) == 0) {
    std::fprintf(stderr, "rthostctl: %s", answer->c_str() + 6);
    return 1;
  }
  std::fwrite(answer->data(), 1, answer->size(), stdout);
  return 0;
}

// row N --png FILE [--over M [R ...]]
int row(int argc, char** argv) {
  if (argc < 5 || !row_word(argv[2]) || std::strcmp(argv[3], "--png") != 0) return -1;
  const char* file = argv[4];
  std::string request = std::string("row ") + argv[2] + " png";
  if (argc > 5) {
    if (std::strcmp(argv[5], "--over") != 0 || argc < 7) return -1;
    request += " over";
    for (int i = 6; i < argc; ++i) {
      if (!row_word(argv[i])) return -1;
      request += ' ';
      request += argv[i];
    }
    if (request.size() > shell::kMaxStatsRequest) {
      std::fprintf(stderr, "rthostctl: too many rows\n");
      return 2;
    }
  }
  auto answer = shell::stats_request(request, shell::stats_socket_path(), 60000);
  if (!answer) return no_host();
  if (answer->rfind("error ", 0) == 0) {
    std::fprintf(stderr, "rthostctl: %s", answer->c_str() + 6);
    return 1;
  }
  std::size_t end = answer->find("\n\n");
  int w = 0, h = 0, step = 0;
  if (answer->rfind("png ", 0) != 0 || end == std::string::npos ||
      std::sscanf(answer->c_str(), "png %d %d %d", &w, &h, &step) != 3) {
    std::fprintf(stderr, "rthostctl: the host's answer is not a picture\n");
    return 1;
  }
  // notes: overlays that were not drawn
  for (std::size_t at = answer->find('\n'); at < end;) {
    std::size_t next = answer->find('\n', at + 1);
    std::string line = answer->substr(at + 1, next - at - 1);
    if (line.rfind("note ", 0) == 0) std::fprintf(stderr, "rthostctl: %s\n", line.c_str() + 5);
    at = next;
  }
  FILE* f = std::fopen(file, "wb");
  if (!f) {
    std::fprintf(stderr, "rthostctl: %s: %s\n", file, std::strerror(errno));
    return 1;
  }
  const std::size_t n = answer->size() - end - 2;
  bool ok = std::fwrite(answer->data() + end + 2, 1, n, f) == n;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "rthostctl: %s: cannot be written\n", file);
    return 1;
  }
  if (step > 1) std::printf("%s: %d x %d (every %d-th pixel of the image)\n", file, w, h, step);
  else std::printf("%s: %d x %d\n", file, w, h);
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
  if (cmd == "rows") {
    if (argc == 2) return rows(false);
    if (argc == 3 && std::strcmp(argv[2], "--json") == 0) return rows(true);
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (cmd == "row") {
    int r = row(argc, argv);
    if (r >= 0) return r;
    std::fputs(kUsage, stderr);
    return 2;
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
