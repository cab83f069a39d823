// The read-only statistics socket beside the control socket
// ($XDG_RUNTIME_DIR/VantrelClassName.stats). A client sends one request
// line ("json", "text", "status", or one of the vision inspector's: "rows
// json|text", "row N png ...", vision/inspector.hpp) and receives the
// document; the
// connection then ends. Only processes of the same user (or root) are
// served; the control socket's message protocol is not touched.
//
// Driven like the control server by the owner's event loop: poll
// listen_fd() and client_fds() for reading; on_timer() drops clients that
// did not send their line within kStatsRequestTimeout.
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/control_socket.hpp"

namespace shell {

inline constexpr std::size_t kMaxStatsClients = 16;
inline constexpr std::chrono::milliseconds kStatsRequestTimeout{2000};
// The longest request line (without its newline).
inline constexpr std::size_t kMaxStatsRequest = 160;

std::string stats_socket_path();

class StatsServer {
 public:
  // Answers a request line ("json", "text", "status"); an empty answer for
  // an unknown request.
  using Provider = std::function<std::string(std::string_view request)>;
  explicit StatsServer(Provider p) : provider_(std::move(p)) {}
  ~StatsServer();
  StatsServer(const StatsServer&) = delete;
  StatsServer& operator=(const StatsServer&) = delete;

  bool listen(const std::string& path);
  int listen_fd() const { return listen_fd_; }
  // What the loop polls for new clients: listen_fd(), or -1 while accepting
  // pauses for want of descriptors (control_socket.hpp).
  int accept_fd() const { return backoff_.paused() ? -1 : listen_fd_; }
  std::vector<int> client_fds() const;
  void on_accept();
  void on_client(int fd);
  bool on_timer();

 private:
  void drop(int fd);
  Provider provider_;
  AcceptBackoff backoff_;
  int listen_fd_ = -1;
  std::string path_;
  struct Client {
    std::string line;
    std::chrono::steady_clock::time_point deadline;
  };
  std::map<int, Client> clients_;
};

// Client side: the answer to one request; nullopt when no host answers.
std::optional<std::string> stats_request(std::string_view request, const std::string& path = stats_socket_path(),
                                         int timeout_ms = 5000);

}  // namespace shell
