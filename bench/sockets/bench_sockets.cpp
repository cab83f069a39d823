// Socket service figures with the real bridge thread, command thread and
// dispatchers, the kernel side played by this process against the
// development driver (in this process), peers on loopback:
//   socket_rtt_vs_direct  median TCP round trip peer -> event ring -> host
//                         call 44 -> peer, over the median round trip of a
//                         plain loopback echo in the same run (goal <= 3)
//   socket_rtt_us_p50     the round trip through the host itself
//   socket_event_mb_s     stream data delivered through the event ring
#include <netinet/tcp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/probe_host.hpp"
#include "common/stats.hpp"
#include "driver/port_rings.hpp"
#include "hostcall/numbers.hpp"
#include "platform/shm_atomic.hpp"
#include "support/port_host.hpp"

namespace {

using testsupport::Fd;
namespace ev = netio::event;
namespace cmd = netio::command;

constexpr int kRounds = 3000;
constexpr int kWarm = 200;
constexpr std::size_t kMessage = 64;

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void no_delay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

bool read_exact(int fd, char* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Round trips of kMessage bytes from `peer` (microseconds).
std::vector<double> round_trips(int peer) {
  std::vector<double> us;
  char out[kMessage], in[kMessage];
  std::memset(out, 'r', sizeof(out));
  for (int i = 0; i < kRounds + kWarm; ++i) {
    std::uint64_t t0 = now_ns();
    if (::send(peer, out, sizeof(out), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(out))) break;
    if (!read_exact(peer, in, sizeof(in))) break;
    if (i >= kWarm) us.push_back(static_cast<double>(now_ns() - t0) / 1000.0);
  }
  return us;
}

// A plain loopback echo: the same round trips without the host.
double direct_rtt_p50() {
  Fd ls(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = testsupport::loopback();
  ::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::listen(ls, 1);
  Fd peer = testsupport::tcp_connect(testsupport::local_port(ls));
  no_delay(peer);
  std::thread echo([&] {
    Fd s(::accept(ls, nullptr, nullptr));
    no_delay(s);
    char buf[4096];
    for (;;) {
      ssize_t r = ::recv(s, buf, sizeof(buf), 0);
      if (r <= 0) return;
      if (::send(s, buf, static_cast<std::size_t>(r), MSG_NOSIGNAL) != r) return;
    }
  });
  double p50 = benchutil::percentile(round_trips(peer), 50);
  peer.reset();
  echo.join();
  return p50;
}

}  // namespace

int main() {
  benchutil::ProbeHost host;
  if (!host.ok("bench_sockets")) return 1;
  shell::HostContext& ctx = host.ctx;
  rtsim::Kernel& k = host.kernel();
  rtsim::PortRings rings(k);
  if (!rings.ok() || rings.start().status != 0) {
    std::fprintf(stderr, "bench_sockets: host call 31 failed\n");
    return 1;
  }
  auto call = [&](std::uint32_t n, std::initializer_list<std::uint64_t> v, std::uint64_t a0 = 0) {
    rtsim::HostCall c;
    c.number = n;
    c.a[0] = a0;
    std::copy(v.begin(), v.end(), c.v);
    return k.call(0, c);
  };
  namespace calls = hostcall::call;
  int ls = static_cast<int>(call(calls::kCreateSocket, {1, 0}).r[0]);
  call(calls::kBind, {static_cast<std::uint32_t>(ls), 0, 0});
  call(calls::kListen, {static_cast<std::uint32_t>(ls)});
  std::uint16_t port = testsupport::local_port(ls);

  // ---- round trips: the kernel echoes every data event with host call 44
  Fd peer = testsupport::tcp_connect(port);
  no_delay(peer);
  auto acc = rings.take();
  if (!acc || acc->type != ev::kAccepted) return 1;
  rings.command(rtsim::PortCommand(cmd::kRegisterAccepted, acc->handle).on(2));
  rings.commands_done();
  std::atomic<bool> serving{true};
  std::uint64_t buf = k.alloc(netio::kPortDataSize);
  // The kernel side polls its ring and its completion record as an RT
  // kernel does in its cycle (as the host-call benchmark's kernel does),
  // instead of sleeping until the driver passes the notification on.
  std::thread kernel_side([&] {
    rtsim::HostCall send;
    send.number = calls::kSendSocket;
    send.a[0] = buf;
    send.v[0] = acc->handle;
    while (serving.load()) {
      auto e = rings.take(0);
      if (!e || e->type != ev::kStreamData) continue;
      std::memcpy(k.ptr(buf), e->data.data(), e->data.size());
      send.v[1] = e->data.size();
      auto t = k.post(0, send, 5000);
      if (!t) break;
      auto* rec = k.record(*t);
      while (shm::load_acquire(&rec->done) == 0) {}
      k.wait(*t, 5000);
    }
  });
  std::vector<double> through = round_trips(peer);
  serving.store(false);
  kernel_side.join();
  peer.reset();
  rings.take(500);  // its close event
  double direct = direct_rtt_p50();
  double host_p50 = benchutil::percentile(through, 50);

  // ---- delivered MB/s: one peer sends as fast as it can; the kernel takes
  Fd flood = testsupport::tcp_connect(port);
  acc = rings.take();
  if (!acc || acc->type != ev::kAccepted) return 1;
  rings.command(rtsim::PortCommand(cmd::kRegisterAccepted, acc->handle).on(3));
  rings.commands_done();
  constexpr std::size_t kBytes = 256u << 20;
  std::thread sender([&] {
    std::vector<char> block(64 * 1024, 'd');
    std::size_t left = kBytes;
    while (left > 0) {
      ssize_t r = ::send(flood, block.data(), std::min(left, block.size()), MSG_NOSIGNAL);
      if (r <= 0) return;
      left -= static_cast<std::size_t>(r);
    }
  });
  std::size_t got = 0;
  std::uint64_t t0 = 0, t1 = 0;
  while (got < kBytes) {
    auto e = rings.take(5000);  // woken by the host's notification
    if (!e) break;
    if (e->type != ev::kStreamData) continue;
    if (t0 == 0) t0 = now_ns();
    got += e->data.size();
    t1 = now_ns();
  }
  sender.join();
  double mb_s = t1 > t0 ? static_cast<double>(got) / 1e6 / (static_cast<double>(t1 - t0) / 1e9) : 0;

  ctx.link.rt_running.store(false);
  ctx.link.wake_service_threads();
  for (int i = 0; i < 400 && ctx.link.active_service_threads.load() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ctx.link.device()->simple(rtproto::IOCTL_RT_STOP_KERNEL);

  benchutil::figure("socket_rtt_us_p50", host_p50);
  benchutil::figure("socket_direct_rtt_us_p50", direct);
  benchutil::figure("socket_rtt_vs_direct", direct > 0 ? host_p50 / direct : 0);
  benchutil::figure("socket_event_mb_s", mb_s);
  return 0;
}
