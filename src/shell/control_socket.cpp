/*
 * Keeps a second instance out with a file lock, and serves fixed-size requests from local clients
 * over a Unix socket. The lock must be held before listening, because listening removes whatever
 * socket is at the path. client_fds and next_timeout_ms tell an event loop what to wait for;
 * on_accept, on_client and on_timer do the work. Clients share one table with a deadline each, and
 * a spare descriptor helps when the process runs out of them. control_request is the calling side:
 * one connection, one request, one reply.
 */
#include "shell/control_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/le.hpp"
#include "platform/paths.hpp"

namespace shell {

std::string control_socket_path() {
  // An empty path means no runtime directory; both listening and control_request refuse it.
  std::string dir = platform::runtime_dir();
  return dir.empty() ? std::string() : dir + kControlSocketName;
}

LockResult InstanceLock::acquire() {
  platform::RuntimeDir dir = platform::runtime_dir_status();
  if (!dir.usable()) return {LockStatus::kFailed, dir.error};
  return acquire_in(dir.path);
}

LockResult InstanceLock::acquire_in(const std::string& dir) {
  // A repeated call keeps the lock already held instead of opening the file again.
  if (fd_ >= 0) return {LockStatus::kAcquired, {}};
  std::string path = dir + kInstanceLockName;
  // O_NOFOLLOW: a link planted as the lock file is not followed.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd_ < 0) return {LockStatus::kFailed, "the instance lock " + path + " cannot be made: " + std::strerror(errno)};
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd_);
    fd_ = -1;
    // Another holder is an expected outcome, kept apart from real errors, which carry a text.
    if (e == EWOULDBLOCK) return {LockStatus::kHeld, {}};
    return {LockStatus::kFailed, "the instance lock " + path + " cannot be locked: " + std::strerror(e)};
  }
  return {LockStatus::kAcquired, {}};
}

InstanceLock::~InstanceLock() {
  // Closing releases the lock. The file stays, since removing it could let two processes lock
  // different files under the same name.
  if (fd_ >= 0) ::close(fd_);
}

bool AcceptBackoff::failed(int error) {
  // Just a shortage of descriptors or memory starts a pause; an empty queue (EAGAIN) gives false
  // and no delay.
  if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM) return false;
  until_ = std::chrono::steady_clock::now() + kAcceptBackoff;
  return true;
}

bool AcceptBackoff::paused() const { return std::chrono::steady_clock::now() < until_; }

int AcceptBackoff::remaining_ms() const {
  // Rounding up turns 0.4 ms into 1, so a waiting loop does not wake early and spin. -1 means no
  // pause, which poll takes as no time limit.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until_ - std::chrono::steady_clock::now()).count();
  return left <= 0 ? -1 : static_cast<int>(left);
}

ControlServer::~ControlServer() {
  if (reserve_fd_ >= 0) ::close(reserve_fd_);
  for (auto& [fd, _] : clients_) ::close(fd);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }
}

int listen_private_socket(const std::string& path, int backlog) {
  sockaddr_un a{};
  // The terminating zero must fit too, so a path as long as sun_path is refused.
  if (path.empty() || path.size() >= sizeof(a.sun_path)) return -1;
  // We hold the instance lock: a socket left by a crashed instance is stale.
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  // bind creates the socket file under this mask, so group and others get no access. The mask
  // belongs to the whole process and is put back at once.
  mode_t old = ::umask(0077);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(fd, backlog) == 0;
  ::umask(old);
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && (cred.uid == ::getuid() || cred.uid == 0);
}

bool ControlServer::listen(const std::string& path) {
  listen_fd_ = listen_private_socket(path, 16);
  if (listen_fd_ < 0) return false;
  path_ = path;
  keep_reserve();
  return true;
}

void ControlServer::keep_reserve() {
  // The open may fail while descriptors are short, so it is tried again after drops and on the
  // timer.
  if (reserve_fd_ < 0) reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

std::vector<int> ControlServer::client_fds() const {
  std::vector<int> v;
  for (auto& [fd, _] : clients_) v.push_back(fd);
  return v;
}

// Counts bytes already read plus those still in the socket, so a request split between the two is
// recognised as whole.
bool ControlServer::request_waiting(int fd, const Client& c) {
  int queued = 0;
  if (::ioctl(fd, FIONREAD, &queued) != 0) queued = 0;
  return c.pending.size() + static_cast<std::size_t>(queued) >= kControlRequestSize;
}

void ControlServer::drop(int fd) {
  ::close(fd);
  clients_.erase(fd);
  keep_reserve();
}

bool ControlServer::drop_overdue(Clock::time_point now) {
  bool dropped = false;
  // A client being served is skipped because its handler is still running further up the stack.
  for (auto it = clients_.begin(); it != clients_.end();) {
    // A request that arrived while the loop was busy elsewhere is still served.
    if (!it->second.serving && it->second.deadline <= now && !request_waiting(it->first, it->second)) {
      ::close(it->first);
      it = clients_.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  if (dropped) keep_reserve();
  return dropped;
}

bool ControlServer::on_timer() {
  keep_reserve();
  return drop_overdue(Clock::now());
}

int ControlServer::next_timeout_ms() const {
  const int pause = backoff_.remaining_ms();
  if (clients_.empty()) return pause;
  Clock::time_point first = Clock::time_point::max();
  for (auto& [fd, c] : clients_) first = std::min(first, c.deadline);
  auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
  // An overdue client gives 0; the cap keeps the cast within int. With 1500 ms to the first
  // deadline and a 100 ms pause, the result is 100.
  int ms = left <= 0 ? 0 : static_cast<int>(std::min<decltype(left)>(left, 1 << 30));
  return pause >= 0 ? std::min(ms, pause) : ms;
}

void ControlServer::on_accept() {
  // Overdue clients go first, so their places are free for newcomers.
  drop_overdue(Clock::now());
  if (backoff_.paused()) return;
  for (;;) {
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0 && (errno == EMFILE || errno == ENFILE) && reserve_fd_ >= 0) {
      // No descriptor left: the reserve makes room for this client.
      ::close(reserve_fd_);
      reserve_fd_ = -1;
      c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }
    if (c < 0) {
      (void)backoff_.failed(errno);
      return;
    }
    // Only our own user (or root) may control the kernel.
    if (!peer_is_same_user(c)) {
      ::close(c);
      continue;
    }
    if (clients_.size() >= kMaxControlClients) {
      // The client closest to its deadline without a whole request waiting
      // has been silent longest: it makes room.
      auto victim = clients_.end();
      for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->second.serving || request_waiting(it->first, it->second)) continue;
        if (victim == clients_.end() || it->second.deadline < victim->second.deadline) victim = it;
      }
      if (victim == clients_.end()) {
        // Every client has a request waiting: the newcomer waits its turn.
        ::close(c);
        continue;
      }
      drop(victim->first);
    }
    clients_[c].deadline = Clock::now() + request_timeout_;
  }
}

void ControlServer::on_client(int fd) {
  auto it = clients_.find(fd);
  if (it == clients_.end()) return;
  std::uint8_t buf[64];
  ssize_t r = ::recv(fd, buf, sizeof(buf), 0);
  // 0 means the peer has closed; EAGAIN and EINTR just mean no data now.
  if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
    drop(fd);
    return;
  }
  if (r > 0) it->second.pending.insert(it->second.pending.end(), buf, buf + r);
  // One read may bring several requests; an incomplete rest stays in pending for the next call.
  while (it->second.pending.size() >= kControlRequestSize) {
    std::vector<std::uint8_t>& pending = it->second.pending;
    std::uint32_t msg = le::u32(pending.data());
    std::uint64_t w = le::u64(pending.data() + 4);
    std::uint64_t l = le::u64(pending.data() + 12);
    // The request is removed before the handler runs, so a nested call for this client cannot
    // serve it twice.
    pending.erase(pending.begin(), pending.begin() + kControlRequestSize);
    // The handler may run a nested event loop (a message box) that accepts
    // or serves other clients: this one stays, and is looked up again.
    it->second.serving = true;
    std::int64_t result = handler_(msg, w, l);
    it = clients_.find(fd);
    if (it == clients_.end()) return;
    it->second.serving = false;
    std::uint8_t rep[8];
    le::put64(rep, static_cast<std::uint64_t>(result));
    // The socket does not block, so a full send buffer or a partial reply also ends the
    // connection.
    if (::send(fd, rep, sizeof(rep), MSG_NOSIGNAL) != sizeof(rep)) {
      drop(fd);
      return;
    }
    // Just an answered request renews the deadline; sending single bytes does not extend it.
    it->second.deadline = Clock::now() + request_timeout_;
  }
  if (it->second.deadline <= Clock::now() && !request_waiting(fd, it->second)) drop(fd);
}

std::optional<std::int64_t> control_request(std::uint32_t msg, std::uint64_t wparam, std::uint64_t lparam,
                                            const std::string& path, int timeout_ms) {
  sockaddr_un a{};
  if (path.empty() || path.size() >= sizeof(a.sun_path)) return std::nullopt;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  std::optional<std::int64_t> out;
  std::uint8_t req[kControlRequestSize];
  le::put32(req, msg);
  le::put64(req + 4, wparam);
  le::put64(req + 12, lparam);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      ::send(fd, req, sizeof(req), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(req))) {
    std::uint8_t rep[8];
    std::size_t got = 0;
    // The reply may arrive in pieces. timeout_ms limits each wait, not the whole exchange.
    while (got < sizeof(rep)) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) != 1) break;
      ssize_t r = ::recv(fd, rep + got, sizeof(rep) - got, 0);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    // A timeout or early close leaves out empty, so a partial reply is not taken for a result.
    if (got == sizeof(rep)) out = static_cast<std::int64_t>(le::u64(rep));
  }
  ::close(fd);
  return out;
}

}  // namespace shell
