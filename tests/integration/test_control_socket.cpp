// The control socket under clients that connect and stay silent, stop half
// way through a request, or arrive while the server is busy: real sockets,
// the server driven the way the host's loops drive it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/le.hpp"
#include "shell/control_socket.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using shell::ControlServer;

// A ControlServer on its own thread: polls its descriptors, sleeping no
// longer than next_timeout_ms(), and calls on_timer() after every wake-up.
class ServerLoop {
 public:
  // Message kSlow makes the handler sleep for slow_ms and announce its start.
  static constexpr std::uint32_t kSlow = 1;

  explicit ServerLoop(std::chrono::milliseconds request_timeout, int slow_ms = 0)
      : server_(
            [this, slow_ms](std::uint32_t m, std::uint64_t w, std::uint64_t l) {
              if (m == kSlow) {
                slow_started.store(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
              }
              handled.fetch_add(1);
              return static_cast<std::int64_t>(m + w + l);
            },
            request_timeout) {
    path = dir.file("ctl");
    ok_ = server_.listen(path);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
  }
  ~ServerLoop() {
    std::uint64_t one = 1;
    ssize_t r = ::write(stop_fd_, &one, sizeof(one));
    (void)r;
    thread_.join();
    ::close(stop_fd_);
  }
  bool listening() const { return ok_; }

  // Waits (bounded) until the server holds n clients.
  bool wait_clients(std::size_t n) {
    for (int i = 0; i < 2000; ++i) {
      if (clients.load() == n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  testsupport::TempDir dir;
  std::string path;
  std::atomic<int> handled{0};
  std::atomic<bool> slow_started{false};
  std::atomic<std::size_t> clients{0};
  std::atomic<std::uint64_t> wakeups{0};

 private:
  void run() {
    for (;;) {
      std::vector<pollfd> pf{{stop_fd_, POLLIN, 0}, {server_.accept_fd(), POLLIN, 0}};
      for (int c : server_.client_fds()) pf.push_back({c, POLLIN, 0});
      if (::poll(pf.data(), pf.size(), server_.next_timeout_ms()) < 0) continue;
      wakeups.fetch_add(1);
      if (pf[0].revents) return;
      if (pf[1].revents) server_.on_accept();
      for (std::size_t i = 2; i < pf.size(); ++i)
        if (pf[i].revents) server_.on_client(pf[i].fd);
      server_.on_timer();
      clients.store(server_.client_fds().size());
    }
  }

  ControlServer server_;
  bool ok_ = false;
  int stop_fd_ = -1;
  std::thread thread_;
};

int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::vector<std::uint8_t> request(std::uint32_t m, std::uint64_t w, std::uint64_t l) {
  std::vector<std::uint8_t> r(shell::kControlRequestSize);
  le::put32(r.data(), m);
  le::put64(r.data() + 4, w);
  le::put64(r.data() + 12, l);
  return r;
}

// The server closed fd: end of stream right now.
bool closed_by_server(int fd) {
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// Waits (bounded) for the server to close fd or answer on it.
enum class Outcome { kClosed, kAnswered, kNothing };
Outcome wait_outcome(int fd, std::int64_t* answer = nullptr) {
  std::uint8_t rep[8];
  std::size_t got = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) return Outcome::kNothing;
    ssize_t r = ::recv(fd, rep + got, sizeof(rep) - got, 0);
    if (r <= 0) return got ? Outcome::kNothing : Outcome::kClosed;
    got += static_cast<std::size_t>(r);
    if (got == sizeof(rep)) {
      if (answer) *answer = static_cast<std::int64_t>(le::u64(rep));
      return Outcome::kAnswered;
    }
  }
}

TEST(ControlSocket, SilentClientsAtTheLimitGiveWayOldestFirst) {
  // Deadlines far away: only making room can let the newcomers in.
  ServerLoop loop(60s);
  ASSERT_TRUE(loop.listening());
  std::vector<int> silent;
  for (std::size_t i = 0; i < shell::kMaxControlClients; ++i) {
    int fd = connect_to(loop.path);
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
    ASSERT_TRUE(loop.wait_clients(i + 1));  // accepted in this order
  }
  for (int round = 0; round < 3; ++round) {
    auto answer = shell::control_request(7, 8, static_cast<std::uint64_t>(round), loop.path, 30000);
    ASSERT_TRUE(answer.has_value()) << "round " << round;
    EXPECT_EQ(*answer, 15 + round);
    for (std::size_t i = 0; i < silent.size(); ++i)
      EXPECT_EQ(closed_by_server(silent[i]), static_cast<int>(i) <= round) << "round " << round << " client " << i;
    // The answered client has gone; a new silent one fills the server again.
    ASSERT_TRUE(loop.wait_clients(shell::kMaxControlClients - 1));
    int fd = connect_to(loop.path);
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
    ASSERT_TRUE(loop.wait_clients(shell::kMaxControlClients));
  }
  EXPECT_EQ(loop.handled.load(), 3);
  for (int fd : silent) ::close(fd);
}

TEST(ControlSocket, UnfinishedRequestIsDroppedAtItsDeadline) {
  ServerLoop loop(300ms);
  ASSERT_TRUE(loop.listening());
  const auto full = request(5, 6, 7);
  for (std::size_t sent : {std::size_t(0), std::size_t(1), shell::kControlRequestSize - 1}) {
    int fd = connect_to(loop.path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, full.data(), sent, MSG_NOSIGNAL), static_cast<ssize_t>(sent));
    EXPECT_EQ(wait_outcome(fd), Outcome::kClosed) << sent << " bytes sent";
    ::close(fd);
  }
  EXPECT_EQ(loop.handled.load(), 0);
  EXPECT_TRUE(loop.wait_clients(0));

  // The deadline counts again from each answered request: a client that
  // asks once and then goes silent is dropped as well.
  int fd = connect_to(loop.path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, full.data(), full.size(), MSG_NOSIGNAL), static_cast<ssize_t>(full.size()));
  std::int64_t answer = 0;
  EXPECT_EQ(wait_outcome(fd, &answer), Outcome::kAnswered);
  EXPECT_EQ(answer, 18);
  EXPECT_EQ(wait_outcome(fd), Outcome::kClosed);
  ::close(fd);
}

TEST(ControlSocket, RequestSentInTimeIsServedAfterTheServerWasBusy) {
  // The slow request keeps the server away for longer than the deadline;
  // the other client's request arrives meanwhile and must still be answered.
  ServerLoop loop(200ms, 800);
  ASSERT_TRUE(loop.listening());
  int waiting = connect_to(loop.path);
  ASSERT_GE(waiting, 0);
  ASSERT_TRUE(loop.wait_clients(1));
  int slow = connect_to(loop.path);
  ASSERT_GE(slow, 0);
  const auto slow_req = request(ServerLoop::kSlow, 0, 0);
  ASSERT_EQ(::send(slow, slow_req.data(), slow_req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(slow_req.size()));
  for (int i = 0; i < 2000 && !loop.slow_started.load(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(loop.slow_started.load());
  const auto req = request(2, 3, 4);
  ASSERT_EQ(::send(waiting, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));

  std::int64_t answer = 0;
  EXPECT_EQ(wait_outcome(slow, &answer), Outcome::kAnswered);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(wait_outcome(waiting, &answer), Outcome::kAnswered);
  EXPECT_EQ(answer, 9);
  ::close(slow);
  ::close(waiting);
}

TEST(ControlSocket, NextTimeoutFollowsTheEarliestDeadline) {
  testsupport::TempDir dir;
  ControlServer server([](std::uint32_t, std::uint64_t, std::uint64_t) { return std::int64_t{0}; }, 60s);
  ASSERT_TRUE(server.listen(dir.file("ctl")));
  EXPECT_EQ(server.next_timeout_ms(), -1);  // nobody to wait for
  int fd = connect_to(dir.file("ctl"));
  ASSERT_GE(fd, 0);
  server.on_accept();
  ASSERT_EQ(server.client_fds().size(), 1u);
  int left = server.next_timeout_ms();
  EXPECT_GT(left, 0);
  EXPECT_LE(left, 60000);
  EXPECT_FALSE(server.on_timer());  // not yet due
  ::close(fd);
  server.on_client(server.client_fds()[0]);  // hang-up
  EXPECT_TRUE(server.client_fds().empty());
  EXPECT_EQ(server.next_timeout_ms(), -1);
}

}  // namespace

namespace {

// The process's descriptors taken up to its limit, lowered for the test.
class DescriptorsRunOut {
 public:
  DescriptorsRunOut() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    int highest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(highest);
    low.rlim_cur = static_cast<rlim_t>(highest + 64);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (;;) {
      int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      held_.push_back(fd);
    }
  }
  ~DescriptorsRunOut() { give_back(); }
  void give_back() {
    for (int fd : held_) ::close(fd);
    held_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool ran_out() const { return !held_.empty() && ::open("/dev/null", O_RDONLY | O_CLOEXEC) < 0 && errno == EMFILE; }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

int unix_socket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool connect_socket(int fd, const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
}

}  // namespace

// With no descriptor left in the process, a client is still served (the
// server's reserve descriptor takes it); a second one waits without the
// loop spinning on the listening socket, and is served once descriptors
// are free again.
TEST(ControlSocket, ServedWhenDescriptorsRunOut) {
  ServerLoop loop(10000ms);
  ASSERT_TRUE(loop.listening());
  int first = unix_socket(), second = unix_socket();  // made while there are descriptors
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    DescriptorsRunOut out;
    ASSERT_TRUE(out.ran_out());
    ASSERT_TRUE(connect_socket(first, loop.path));
    auto r = request(7, 1, 2);
    ASSERT_EQ(::send(first, r.data(), r.size(), 0), static_cast<ssize_t>(r.size()));
    std::int64_t answer = 0;
    ASSERT_EQ(wait_outcome(first, &answer), Outcome::kAnswered);
    EXPECT_EQ(answer, 10);

    ASSERT_TRUE(connect_socket(second, loop.path));
    ASSERT_EQ(::send(second, r.data(), r.size(), 0), static_cast<ssize_t>(r.size()));
    std::uint64_t before = loop.wakeups.load();
    std::this_thread::sleep_for(300ms);
    // A pause of 100 ms between attempts: a few wake-ups, not a busy loop.
    EXPECT_LT(loop.wakeups.load() - before, 50u);
    EXPECT_EQ(loop.handled.load(), 1);
    out.give_back();
  }
  std::int64_t answer = 0;
  EXPECT_EQ(wait_outcome(second, &answer), Outcome::kAnswered);
  EXPECT_EQ(answer, 10);
  ::close(first);
  ::close(second);
}
