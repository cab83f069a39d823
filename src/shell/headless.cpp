#include "shell/headless.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/service_manager.hpp"
#include "shell/control_socket.hpp"
#include "shell/host_core.hpp"
#include "shell/statistics.hpp"
#include "shell/stats_socket.hpp"

namespace shell {

namespace {

class StdoutUi : public Ui {
 public:
  // Into the journal, every line carries its priority.
  explicit StdoutUi(bool journal) : journal_(journal) {}
  void append_view(std::string_view piece) override {
    // The view's lines end with "\r\n"; a terminal wants "\n".
    std::string out;
    out.reserve(piece.size() + 8);
    bool line_start = true;
    for (char c : piece) {
      if (c == '\r') continue;
      if (line_start && journal_) out += prefix(platform::kPriorityInfo);
      out.push_back(c);
      line_start = c == '\n';
    }
    if (out.empty() || out.back() != '\n') out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  void message_box(std::string_view text) override {
    std::fprintf(stdout, "%s[message] %.*s\n", journal_ ? prefix(platform::kPriorityWarning).c_str() : "",
                 static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
  }
  // Nobody can answer without a window: a changed card list is not started.
  bool ask_yes_no(std::string_view text) override {
    std::fprintf(stdout, "%s[question] %.*s -> No\n", journal_ ? prefix(platform::kPriorityNotice).c_str() : "",
                 static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
    return false;
  }
  void show_card_tree(const CardTree& tree) override {
    std::string lines;
    for (const std::string& l : tree_lines(tree.roots)) lines += "  " + l + "\n";
    if (lines != shown_) {
      std::fprintf(stdout, "RTlist:\n%s", lines.empty() ? "  (no RT device)\n" : lines.c_str());
      std::fflush(stdout);
      shown_ = lines;
    }
  }

 private:
  static std::string prefix(int priority) { return "<" + std::to_string(priority) + ">"; }
  bool journal_;
  std::string shown_;
};

}  // namespace

int run_headless(const RunOptions& o) {
  InstanceLock lock;
  LockResult locked = lock.acquire();
  if (locked.status == LockStatus::kFailed) {
    // Not a second instance: the runtime directory cannot be used.
    std::fprintf(stderr, "rthost: %s\n", locked.message.c_str());
    return 1;
  }
  if (!locked) {
    std::fprintf(stderr, "Already Exist An Instance!\n");
    (void)control_request(kMsgActivate, 0, 0, control_socket_path(), 2000);
    return 1;
  }
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);
  int sfd = ::signalfd(-1, &mask, SFD_CLOEXEC);
  int tfd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  itimerspec its{};
  its.it_interval.tv_nsec = 20 * 1000000;
  its.it_value.tv_nsec = 20 * 1000000;
  ::timerfd_settime(tfd, 0, &its, nullptr);

  StdoutUi ui(platform::stdout_is_journal());
  Host host(ui);
  ControlServer server([&](std::uint32_t m, std::uint64_t w, std::uint64_t l) { return host.control(m, w, l); });
  if (!server.listen(control_socket_path()))
    std::fprintf(stderr, "rthost: control socket %s cannot be made\n", control_socket_path().c_str());
  StatsServer stats([&](std::string_view request) { return statistics_answer(host.ctx(), request); });
  if (!stats.listen(stats_socket_path()))
    std::fprintf(stderr, "rthost: statistics socket %s cannot be made\n", stats_socket_path().c_str());
  host.initialise(o.driver_dir);
  // Ready once the control socket is open and the host initialised.
  platform::notify_ready(host.ctx().link.rt_running.load() ? "kernel running" : "kernel stopped");
  const auto watchdog = std::chrono::microseconds(platform::watchdog_interval_us() / 2);
  auto next_watchdog = std::chrono::steady_clock::now();
  bool was_running = host.ctx().link.rt_running.load();

  bool done = false;
  while (!done) {
    std::vector<pollfd> pf{{sfd, POLLIN, 0}, {tfd, POLLIN, 0}, {server.accept_fd(), POLLIN, 0},
                           {stats.accept_fd(), POLLIN, 0}};
    std::size_t control_clients = pf.size();
    for (int c : server.client_fds()) pf.push_back({c, POLLIN, 0});
    std::size_t stats_clients = pf.size();
    for (int c : stats.client_fds()) pf.push_back({c, POLLIN, 0});
    if (::poll(pf.data(), pf.size(), -1) < 0) continue;
    if (pf[0].revents) {
      signalfd_siginfo si;
      ssize_t r = ::read(sfd, &si, sizeof(si));
      (void)r;
      platform::notify_stopping();
      host.shutdown();
      host.tick();
      done = true;
    }
    if (pf[1].revents) {
      std::uint64_t n;
      ssize_t r = ::read(tfd, &n, sizeof(n));
      (void)r;
      host.tick();
      (void)server.on_timer();  // drops clients that keep others waiting
      (void)stats.on_timer();
      auto now = std::chrono::steady_clock::now();
      if (watchdog.count() > 0 && now >= next_watchdog) {
        platform::notify_watchdog();
        next_watchdog = now + watchdog;
      }
      bool running = host.ctx().link.rt_running.load();
      if (running != was_running) platform::notify_status(running ? "kernel running" : "kernel stopped");
      was_running = running;
    }
    if (pf[2].revents) server.on_accept();
    if (pf[3].revents) stats.on_accept();
    for (std::size_t i = control_clients; i < stats_clients; ++i)
      if (pf[i].revents) server.on_client(pf[i].fd);
    for (std::size_t i = stats_clients; i < pf.size(); ++i)
      if (pf[i].revents) stats.on_client(pf[i].fd);
  }
  host.exit_procedure();
  host.end_if_workers_stuck(0);
  ::close(tfd);
  ::close(sfd);
  return 0;
}

}  // namespace shell
