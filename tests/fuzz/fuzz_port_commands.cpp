// Random sequences of port commands and socket host calls, with handles that
// are the host's own sockets, garbage, or a descriptor of the host that was
// never handed out. Every 8-byte record: op (even: command, odd: host call),
// handle pick, code, datagram flag, port (2), length (2, signed). After each
// input the host's other descriptor is still open, and the end of the run
// leaves no socket and no channel. Addresses are loopback only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hostcall/call.hpp"
#include "hostcall/numbers.hpp"
#include "netio/port_service.hpp"
#include "rtlink/host_messages.hpp"
#include "rtlink/link.hpp"

namespace {

namespace calls = hostcall::call;

struct Fixture {
  rtlink::Link link;
  rtlink::HostMessages messages;
  netio::PortService service{link, messages};
  hostcall::Table table;
  int sentinel = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // the host's, never the kernel's
  Fixture() {
    table.clear();
    service.register_calls(table);
  }
};

constexpr std::uint32_t kCalls[] = {calls::kCreateSocket,   calls::kCloseSocket,      calls::kSetSocketNonBlocking,
                                    calls::kListen,         calls::kConnect,          calls::kAccept,
                                    calls::kBind,           calls::kTestConnection,   calls::kSendSocket,
                                    calls::kReceiveSocket,  calls::kSendDatagram,     calls::kReceiveDatagram,
                                    calls::kCloseSerialPort, calls::kConfigureSerialPort, calls::kWriteSerialPort};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture f;
  std::vector<std::uint64_t> handed;  // sockets the host call 35 answered
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    const std::uint8_t* r = data + at;
    std::uint64_t handle;
    if (r[1] < 0xC0 && !handed.empty()) handle = handed[r[1] % handed.size()];
    else if (r[1] % 4 == 0) handle = static_cast<std::uint64_t>(f.sentinel);
    else if (r[1] % 4 == 1) handle = ~0ull;
    else if (r[1] % 4 == 2) handle = 0;
    else handle = 0x7fff0000u | r[2];
    std::uint16_t port;
    std::int16_t length;
    std::memcpy(&port, r + 4, 2);
    std::memcpy(&length, r + 6, 2);
    if (r[0] % 2 == 0) {
      netio::CommandEntry e{};
      e.code = r[2] % 16;
      e.handle = handle;
      e.channel = r[3];
      e.port = port;
      e.address = htonl(INADDR_LOOPBACK);
      e.length = length;
      std::memset(e.data, 'x', sizeof(e.data));
      f.service.run_command(e);
    } else {
      hc::Entry e{};
      e.number = kCalls[r[2] % (sizeof(kCalls) / sizeof(kCalls[0]))];
      e.v[0] = handle;
      e.v[1] = e.number == calls::kConnect ? htonl(INADDR_LOOPBACK) : static_cast<std::uint64_t>(std::int64_t{length});
      if (e.number == calls::kCreateSocket) e.v[1] = r[3] & 1;
      e.v[2] = port;
      e.v[3] = port;
      e.a[0] = 0x1000;  // no kernel memory here: every buffer is refused
      hostcall::Call c(e, sb::View{});
      hostcall::Slot* slot = f.table.dispatchable(e.number);
      if (!slot) std::abort();
      (void)slot->fn(slot->owner, c);
      if (e.number == calls::kCreateSocket && e.r[0] != ~0ull) handed.push_back(e.r[0]);
    }
    if (::fcntl(f.sentinel, F_GETFD) == -1) {
      std::fprintf(stderr, "the host's own descriptor was closed\n");
      std::abort();
    }
  }
  f.service.teardown();
  if (f.service.socket_count() != 0 || f.service.channel_count() != 0) {
    std::fprintf(stderr, "left after the run: %zu sockets, %zu channels\n", f.service.socket_count(),
                 f.service.channel_count());
    std::abort();
  }
  return 0;
}
