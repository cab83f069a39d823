/*
 * Serves one-line requests on a Unix stream socket and holds the matching client call. on_accept
 * enters a client with a deadline, on_client gathers its bytes up to the newline, sends the
 * provider's answer and closes, and on_timer removes clients whose time is up. The close marks the
 * end of the answer, and stats_request reads until it. The client map has no lock, so the handlers
 * belong on one thread.
 */
#include "shell/stats_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/control_socket.hpp"

namespace shell {

std::string stats_socket_path() {
  std::string p = control_socket_path();
  // An empty control path stays empty instead of becoming a relative file named .stats.
  return p.empty() ? p : p + ".stats";
}

StatsServer::~StatsServer() {
  for (auto& [fd, _] : clients_) ::close(fd);
  // After a failed listen() the socket file is not ours, so it is left in place.
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }
}

bool StatsServer::listen(const std::string& path) {
  listen_fd_ = listen_private_socket(path, 8);
  if (listen_fd_ < 0) return false;
  path_ = path;
  return true;
}

// Returns a copy, so the loop can walk it while handlers erase clients.
std::vector<int> StatsServer::client_fds() const {
  std::vector<int> v;
  for (auto& [fd, _] : clients_) v.push_back(fd);
  return v;
}

void StatsServer::drop(int fd) {
  ::close(fd);
  clients_.erase(fd);
}

void StatsServer::on_accept() {
  if (backoff_.paused()) return;
  for (;;) {
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) {
      (void)backoff_.failed(errno);
      return;
    }
    // Checked before the client takes a place, so other users' connections cannot push out a
    // served one.
    if (!peer_is_same_user(c)) {
      ::close(c);
      continue;
    }
    // Every client gets the same timeout, so the earliest deadline marks the oldest one.
    if (clients_.size() >= kMaxStatsClients) {
      // The oldest client makes room.
      auto oldest = clients_.begin();
      for (auto it = clients_.begin(); it != clients_.end(); ++it)
        if (it->second.deadline < oldest->second.deadline) oldest = it;
      drop(oldest->first);
    }
    // The deadline is set once; bytes that trickle in do not extend it.
    clients_[c] = Client{{}, std::chrono::steady_clock::now() + kStatsRequestTimeout};
  }
}

void StatsServer::on_client(int fd) {
  auto it = clients_.find(fd);
  // The client may have been dropped since the loop took its list of descriptors.
  if (it == clients_.end()) return;
  char buf[64];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return drop(fd);
  if (n > 0) it->second.line.append(buf, static_cast<std::size_t>(n));
  std::size_t nl = it->second.line.find('\n');
  if (nl == std::string::npos) {
    if (it->second.line.size() > kMaxStatsRequest) drop(fd);  // no request is that long
    return;
  }
  // The view points into the client's entry, so drop() must wait until the provider has returned.
  // Bytes after the newline are ignored.
  std::string answer = provider_(std::string_view(it->second.line).substr(0, nl));
  // The client reads the answer at once (a picture may take a moment more:
  // a second per 8 MiB). A client that does not read in time loses it.
  std::size_t off = 0;
  // The shift counts whole 8 MiB units: a 20 MiB answer adds 2 s to the 2 s base. The event loop
  // is held for as long as the sending takes.
  auto deadline = std::chrono::steady_clock::now() + kStatsRequestTimeout +
                  std::chrono::seconds(answer.size() >> 23);
  while (off < answer.size() && std::chrono::steady_clock::now() < deadline) {
    // MSG_NOSIGNAL turns a vanished reader into an error instead of a SIGPIPE that would end the
    // host.
    ssize_t w = ::send(fd, answer.data() + off, answer.size() - off, MSG_NOSIGNAL);
    if (w > 0) {
      off += static_cast<std::size_t>(w);
    } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      // Waits at most 50 ms at a time, so the deadline is checked again even if the client reads
      // nothing.
      pollfd p{fd, POLLOUT, 0};
      (void)::poll(&p, 1, 50);
    } else {
      break;
    }
  }
  drop(fd);
}

bool StatsServer::on_timer() {
  auto now = std::chrono::steady_clock::now();
  bool dropped = false;
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (it->second.deadline <= now) {
      ::close(it->first);
      it = clients_.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  return dropped;
}

std::optional<std::string> stats_request(std::string_view request, const std::string& path, int timeout_ms) {
  sockaddr_un a{};
  // The path must leave room for its NUL in sun_path.
  if (path.empty() || path.size() >= sizeof(a.sun_path)) return std::nullopt;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  // 2500 ms becomes 2 s and 500000 us. The limit holds for each single send or receive, not for
  // the whole exchange.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::string line(request);
  line += '\n';
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    bool ok = n == 0;
    ::close(fd);
    // A timeout or error discards what has arrived so far; only an orderly close with some data
    // counts as an answer.
    if (!ok || out.empty()) return std::nullopt;
    return out;
  }
}

}  // namespace shell
