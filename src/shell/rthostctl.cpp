// rthostctl: outside control of a running host through its control socket.
//
//   rthostctl query|start|stop
//
// Prints the host's answer (query: 1 running, 0 not; start/stop: the result
// code, 0 = success) and exits with 0 when the host answered, 1 otherwise.
#include <cstdio>
#include <cstring>

#include "platform/paths.hpp"
#include "shell/control_socket.hpp"
#include "shell/host_core.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rthostctl query|start|stop\n");
    return 2;
  }
  std::uint64_t w;
  if (std::strcmp(argv[1], "query") == 0) w = 0;
  else if (std::strcmp(argv[1], "start") == 0) w = 1;
  else if (std::strcmp(argv[1], "stop") == 0) w = 2;
  else {
    std::fprintf(stderr, "usage: rthostctl query|start|stop\n");
    return 2;
  }
  if (platform::RuntimeDir dir = platform::runtime_dir_status(); !dir.usable()) {
    std::fprintf(stderr, "rthostctl: %s\n", dir.error.c_str());
    return 1;
  }
  auto r = shell::control_request(shell::kMsgOutsideControl, w, 0);
  if (!r) {
    std::fprintf(stderr, "rthostctl: no RT host answers at %s\n", shell::control_socket_path().c_str());
    return 1;
  }
  std::printf("%lld\n", static_cast<long long>(*r));
  return 0;
}
