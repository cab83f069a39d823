#include "shell/headless.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "shell/control_socket.hpp"
#include "shell/host_core.hpp"

namespace shell {

namespace {

class StdoutUi : public Ui {
 public:
  void append_view(std::string_view piece) override {
    // The view's lines end with "\r\n"; a terminal wants "\n".
    std::string out;
    out.reserve(piece.size() + 1);
    for (char c : piece)
      if (c != '\r') out.push_back(c);
    if (out.empty() || out.back() != '\n') out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  void message_box(std::string_view text) override {
    std::fprintf(stdout, "[message] %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
  }
  // Nobody can answer without a window: a changed card list is not started.
  bool ask_yes_no(std::string_view text) override {
    std::fprintf(stdout, "[question] %.*s -> No\n", static_cast<int>(text.size()), text.data());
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

  StdoutUi ui;
  Host host(ui);
  ControlServer server([&](std::uint32_t m, std::uint64_t w, std::uint64_t l) { return host.control(m, w, l); });
  if (!server.listen(control_socket_path()))
    std::fprintf(stderr, "rthost: control socket %s cannot be made\n", control_socket_path().c_str());
  host.initialise(o.driver_dir);

  bool done = false;
  while (!done) {
    std::vector<pollfd> pf{{sfd, POLLIN, 0}, {tfd, POLLIN, 0}, {server.listen_fd(), POLLIN, 0}};
    for (int c : server.client_fds()) pf.push_back({c, POLLIN, 0});
    if (::poll(pf.data(), pf.size(), -1) < 0) continue;
    if (pf[0].revents) {
      signalfd_siginfo si;
      ssize_t r = ::read(sfd, &si, sizeof(si));
      (void)r;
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
    }
    if (pf[2].revents) server.on_accept();
    for (std::size_t i = 3; i < pf.size(); ++i)
      if (pf[i].revents) server.on_client(pf[i].fd);
  }
  host.exit_procedure();
  ::close(tfd);
  ::close(sfd);
  return 0;
}

}  // namespace shell
