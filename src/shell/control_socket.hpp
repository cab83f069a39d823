// Outside control through a Unix stream socket in the runtime directory
// ($XDG_RUNTIME_DIR/VantrelClassName): request u32 message, u64 wParam,
// u64 lParam (little-endian, 20 bytes); reply i64 result. Only processes of
// the same user (or root) are served. The single-instance lock lives in the
// same directory.
//
// The server keeps serving while clients misbehave: a client has
// kControlRequestTimeout to send each whole request (counted from its
// connection or its previous request), else it is dropped; when
// kMaxControlClients are connected, the one waiting longest without a whole
// request gives way to a new one.
//
// When the process has no descriptor left (accept fails with EMFILE or
// ENFILE) the server gives up a descriptor it holds in reserve to take the
// client, so that the host can still be reached; without a reserve it stops
// watching the listening socket for kAcceptBackoff (the loops poll
// accept_fd(), which is -1 meanwhile) instead of spinning on a socket that
// stays readable.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace shell {

inline constexpr const char* kControlSocketName = "VantrelClassName";
inline constexpr const char* kInstanceLockName = "OnlyTervaneRTAux.lock";
inline constexpr std::size_t kControlRequestSize = 20;
inline constexpr std::size_t kMaxControlClients = 64;
inline constexpr std::chrono::milliseconds kControlRequestTimeout{2000};
inline constexpr std::chrono::milliseconds kAcceptBackoff{100};

// The pause after an accept that failed for want of descriptors.
class AcceptBackoff {
 public:
  // Call with the errno of a failed accept: true when it starts a pause.
  bool failed(int error);
  bool paused() const;
  // Milliseconds until the pause ends; -1 when there is none.
  int remaining_ms() const;

 private:
  std::chrono::steady_clock::time_point until_{};
};

// The socket in the runtime directory; empty when that directory is unusable.
std::string control_socket_path();

enum class LockStatus {
  kAcquired,
  kHeld,    // another instance holds the lock
  kFailed,  // the lock file cannot be made (unusable runtime directory, ...)
};

struct LockResult {
  LockStatus status = LockStatus::kFailed;
  // kFailed: what went wrong, naming the directory or file and the cause.
  std::string message;
  explicit operator bool() const { return status == LockStatus::kAcquired; }
};

// A Unix stream socket at path that only this user can reach (a stale one
// there is removed: the caller holds the instance lock), listening,
// non-blocking; -1 when it cannot be made.
int listen_private_socket(const std::string& path, int backlog);
// The peer of a connected Unix socket is this user or root.
bool peer_is_same_user(int fd);

// The single-instance rule: an flock held for the life of the process.
class InstanceLock {
 public:
  LockResult acquire();
  // The same in the directory dir (ending with '/'), for tests.
  LockResult acquire_in(const std::string& dir);
  ~InstanceLock();

 private:
  int fd_ = -1;
};

// Server side: non-blocking, driven by the owner's event loop, which polls
// listen_fd() and client_fds() for reading and calls on_timer() at least
// every next_timeout_ms() (a periodic tick of some 20 ms does): without it a
// silent client is dropped only at the next connection.
//
// Clients are dropped (their descriptors closed) by on_accept() and
// on_timer(), so the loop takes client_fds() afresh after those; on_client(fd)
// only ever closes fd itself.
class ControlServer {
 public:
  using Handler = std::function<std::int64_t(std::uint32_t, std::uint64_t, std::uint64_t)>;
  explicit ControlServer(Handler h, std::chrono::milliseconds request_timeout = kControlRequestTimeout)
      : handler_(std::move(h)), request_timeout_(request_timeout) {}
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;
  bool listen(const std::string& path);
  int listen_fd() const { return listen_fd_; }
  // What the loop polls for new clients: listen_fd(), or -1 while accepting
  // pauses for want of descriptors.
  int accept_fd() const { return backoff_.paused() ? -1 : listen_fd_; }
  std::vector<int> client_fds() const;
  // Call when accept_fd() is readable. Drops overdue clients first, then
  // makes room for each new client at the limit.
  void on_accept();
  // Call when a client fd is readable (or hung up).
  void on_client(int fd);
  // Drops the clients whose request deadline has passed; true when any was
  // dropped (client_fds() changed).
  bool on_timer();
  // Milliseconds until the next request deadline (0 when one has passed)
  // or the end of an accept pause, -1 when there is neither.
  int next_timeout_ms() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Client {
    std::vector<std::uint8_t> pending;
    Clock::time_point deadline;  // for the whole next request
    bool serving = false;        // its request is being handled
  };
  // A whole request waits in the buffer or the socket: the client is served
  // at its next on_client() whatever its deadline.
  static bool request_waiting(int fd, const Client& c);
  bool drop_overdue(Clock::time_point now);
  void drop(int fd);
  // Holds a descriptor in reserve when there is one to be had.
  void keep_reserve();

  Handler handler_;
  AcceptBackoff backoff_;
  int reserve_fd_ = -1;
  std::chrono::milliseconds request_timeout_;
  int listen_fd_ = -1;
  std::string path_;
  std::map<int, Client> clients_;
};

// Client side: sends one request; nullopt when no host answers.
std::optional<std::int64_t> control_request(std::uint32_t msg, std::uint64_t wparam, std::uint64_t lparam,
                                            const std::string& path = control_socket_path(), int timeout_ms = 30000);

}  // namespace shell
