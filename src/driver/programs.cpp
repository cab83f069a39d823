// Kernel programs built into the development driver.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <time.h>
#include <arpa/inet.h>
#include <memory>

#include "hostcall/numbers.hpp"
#include "vision/codes.hpp"
#include "platform/shm_atomic.hpp"

#include "driver/driver.hpp"
#include "driver/kernel_api.hpp"
#include "driver/port_rings.hpp"

namespace rtsim {

namespace {

// The file service seen from the kernel: writes a small file beside the
// host's executable (open, write, close), reads it back (open, read, close)
// and lists it with a search (find first, next, close).
void demo_files(Kernel& k) {
  namespace calls = hostcall::call;
  const std::string dir = k.executable_dir();
  const std::string name = dir + "rtdemo_file.txt";
  const char text[] = "written by the RT kernel through the host's file service\r\n";
  const std::size_t n = sizeof(text) - 1;
  auto call = [&k](std::uint32_t number, std::initializer_list<std::uint64_t> a, std::initializer_list<std::uint64_t> v) {
    HostCall c;
    c.number = number;
    std::copy(a.begin(), a.end(), c.a);
    std::copy(v.begin(), v.end(), c.v);
    Completion done = k.call(2, c, 3000);
    return done.done && done.status == 0 ? done.r[0] : ~0ull;
  };
  std::uint64_t path = k.put_string(name);
  std::uint64_t data = k.put_bytes(text, n);
  std::uint64_t back = k.alloc(n);
  std::uint64_t f = call(calls::kOpenFile, {path, k.put_string("wb")}, {});
  std::uint64_t written = f && f != ~0ull ? call(calls::kWriteFile, {data}, {f, 1, n}) : 0;
  if (f && f != ~0ull) call(calls::kCloseFile, {}, {f});
  f = call(calls::kOpenFile, {path, k.put_string("rb")}, {});
  std::uint64_t read = f && f != ~0ull ? call(calls::kReadFile, {back}, {f, 1, n}) : 0;
  if (f && f != ~0ull) call(calls::kCloseFile, {}, {f});
  bool same = read == n && std::memcmp(k.ptr(back), text, n) == 0;
  std::uint64_t record = k.alloc(320);
  unsigned listed = 0;
  std::uint64_t search = call(calls::kFindFirst, {k.put_string(dir + "rtdemo_*.txt"), record}, {});
  if (search != ~0ull) {
    for (listed = 1; call(calls::kFindNext, {record}, {search}) == 1 && listed < 100;) ++listed;
    call(calls::kFindClose, {}, {search});
  }
  char line[400];
  std::snprintf(line, sizeof(line), "RT kernel: file %s: wrote %llu bytes, read back %llu (%s), listed %u\n",
                name.c_str(), static_cast<unsigned long long>(written), static_cast<unsigned long long>(read),
                same ? "same" : "different", listed);
  k.print(line);
}

// The vision service seen from the kernel: two vision workers (host call
// 27), then a small pipeline through mailbox slot 0: a picture of parts
// drawn and written as a file, read back, thresholded, split into its
// connected parts; the largest part's area and centre are printed and its
// picture written.
void demo_vision(Kernel& k) {
  HostCall workers;
  workers.number = hostcall::call::kCreateVisionWorkers;
  workers.v[0] = 0;  // base slot
  workers.v[1] = 2;  // workers
  Completion c = k.call(0, workers, 3000);
  char line[300];
  std::snprintf(line, sizeof(line), "RT kernel: vision workers requested, status %d, result %lld\n",
                c.done ? c.status : -1, static_cast<long long>(c.r[0]));
  k.print(line);
  std::uint8_t rec[mbx::kDataSize] = {};
  auto put32 = [&](std::size_t off, std::int32_t v) { std::memcpy(rec + off, &v, 4); };
  auto put64 = [&](std::size_t off, double v) { std::memcpy(rec + off, &v, 8); };
  std::uint32_t seq = 0;
  auto run = [&](std::int32_t number, const char* what) {
    VisionAnswer a;
    if (k.post_vision(0, number, ++seq, rec, sizeof(rec))) a = k.wait_vision(0, 3000);
    std::int32_t value = 0;
    if (a.answered && a.result == 0 && a.data.size() >= 4) std::memcpy(&value, a.data.data(), 4);
    std::snprintf(line, sizeof(line), "RT kernel: vision %s: result %d, %d bytes%s%.*s\n", what,
                  a.answered ? a.result : -1, a.length, a.result != 0 ? ", " : "",
                  a.result != 0 ? static_cast<int>(a.data.size()) : 0,
                  reinterpret_cast<const char*>(a.data.data()));
    k.print(line);
    std::memset(rec, 0, sizeof(rec));
    return value;
  };
  auto put_text = [&](std::size_t off, const char* t) { std::memcpy(rec + off, t, std::strlen(t) + 1); };
  auto f64_at = [](const VisionAnswer& a, std::size_t off) {
    double v = 0;
    if (a.data.size() >= off + 8) std::memcpy(&v, a.data.data() + off, 8);
    return v;
  };
  auto run_answer = [&](std::int32_t number) {
    VisionAnswer a;
    if (k.post_vision(0, number, ++seq, rec, sizeof(rec))) a = k.wait_vision(0, 3000);
    std::memset(rec, 0, sizeof(rec));
    return a;
  };
  // A picture of parts: three bright shapes on black, 160 x 120, written
  // as a file (rows 1..4 hold the shapes, row 5 the picture).
  put32(0, 1), put64(8, 10.0), put64(16, 10.0), put64(24, 29.0), put64(32, 49.0);
  run(251, "rectangle 20x40");
  put32(0, 2), put64(8, 70.0), put64(16, 100.0), put64(24, 25.0);
  run(253, "circle radius 25");
  put32(0, 3), put64(8, 90.0), put64(16, 10.0), put64(24, 109.0), put64(32, 19.0);
  run(251, "rectangle 20x10");
  put32(0, 1), put32(4, 2), put32(8, 4);
  run(270, "union");
  put32(0, 4), put32(4, 3), put32(8, 4);
  run(270, "union");
  put32(0, 4), put32(4, 5), put32(8, 160), put32(12, 120), put32(16, 255);
  run(96, "picture 160x120");
  put32(0, 5), put32(4, 0), put_text(8, "demo_parts.png");
  run(71, "write demo_parts.png");
  // The pipeline: read the picture, threshold, connected parts, the
  // largest part's area and centre, a picture of it.
  put32(0, 6), put32(4, 0), put_text(8, "demo_parts.png");
  run(70, "read demo_parts.png");
  put32(0, 6), put32(4, 7), put64(8, 128.0), put64(16, 255.0);
  run(vision::cmd::kRegionThreshold, "threshold 128..255");
  put32(0, 7), put32(4, 8), put32(8, 8);
  run(267, "connected parts");
  put32(0, 8);
  std::int32_t parts = run(vision::cmd::kListCount, "count parts");
  std::int32_t best = -1, best_area = -1;
  for (std::int32_t i = 0; i < parts; ++i) {
    put32(0, 8), put32(4, 9), put32(8, i);
    (void)run_answer(vision::cmd::kElementReference);
    put32(0, 9);
    VisionAnswer a = run_answer(290);
    std::int32_t area = 0;
    if (a.result == 0 && a.data.size() >= 4) std::memcpy(&area, a.data.data(), 4);
    if (area > best_area) best = i, best_area = area;
  }
  if (best >= 0) {
    put32(0, 8), put32(4, 10), put32(8, best);
    (void)run_answer(vision::cmd::kElementReference);
    put32(0, 10);
    VisionAnswer c = run_answer(291);
    std::snprintf(line, sizeof(line),
                  "RT kernel: vision found %d part(s); the largest has area %d, centre row %.1f column %.1f\n", parts,
                  best_area, f64_at(c, 8), f64_at(c, 16));
    k.print(line);
    put32(0, 10), put32(4, 11), put32(8, 160), put32(12, 120), put32(16, 255);
    run(96, "picture of the largest part");
    put32(0, 11), put32(4, 0), put_text(8, "demo_largest.png");
    run(71, "write demo_largest.png");
  } else {
    k.print("RT kernel: vision found no part\n");
  }
}

// The port service seen from the kernel: a TCP echo server and a UDP
// listener (ports from the arguments tcp_port and udp_port, default 7070
// and 7071). Connections are registered with command 10 and echoed with
// command 2; a datagram is printed and answered with command 3 ("Get "
// datagrams the host echoes by itself).
class DemoPorts {
 public:
  explicit DemoPorts(Kernel& k) : k_(k), rings_(k) {}

  void start() {
    namespace calls = hostcall::call;
    char line[200];
    Completion c = rings_.ok() ? rings_.start(0, 3000) : Completion{};
    if (!c.done || c.status != 0) {
      std::snprintf(line, sizeof(line), "RT kernel: port service refused, status %d\n", c.done ? c.status : -1);
      k_.print(line);
      return;
    }
    auto port_arg = [&](const char* name, const char* def) {
      return static_cast<std::uint16_t>(std::atoi(k_.arg(name, def).c_str()));
    };
    tcp_port_ = port_arg("tcp_port", "7070");
    udp_port_ = port_arg("udp_port", "7071");
    tcp_ = socket(kTcpChannel, false, tcp_port_);
    if (tcp_ != kNone) {
      HostCall listen;
      listen.number = calls::kListen;
      listen.v[0] = tcp_;
      k_.call(0, listen, 3000);
    }
    udp_ = socket(kUdpChannel, true, udp_port_);
    std::snprintf(line, sizeof(line), "RT kernel: TCP echo server on port %u%s, UDP listener on port %u%s\n",
                  tcp_port_, tcp_ == kNone ? " (not bound)" : "", udp_port_, udp_ == kNone ? " (not bound)" : "");
    k_.print(line);
    started_ = true;
  }

  // Serves port events for about ms milliseconds.
  void serve(int ms) {
    if (!started_) return k_.sleep_ms(ms);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!k_.stopping() && std::chrono::steady_clock::now() < end) {
      auto e = rings_.take(20);
      if (e) handle(*e);
    }
  }

 private:
  static constexpr std::int32_t kTcpChannel = 1;
  static constexpr std::int32_t kUdpChannel = 2;
  static constexpr std::int32_t kFirstConnection = 10;
  static constexpr std::uint64_t kNone = ~0ull;

  std::uint64_t socket(std::int32_t channel, bool udp, std::uint16_t port) {
    namespace calls = hostcall::call;
    HostCall create;
    create.number = calls::kCreateSocket;
    create.v[0] = static_cast<std::uint32_t>(channel);
    create.v[1] = udp ? 1 : 0;
    Completion c = k_.call(0, create, 3000);
    if (!c.done || c.r[0] == kNone) return kNone;
    HostCall bind;
    bind.number = calls::kBind;
    bind.v[0] = c.r[0];
    bind.v[2] = port;
    Completion b = k_.call(0, bind, 3000);
    if (!b.done || b.r[0] != 0) {
      HostCall close;
      close.number = calls::kCloseSocket;
      close.v[0] = c.r[0];
      k_.call(0, close, 3000);
      return kNone;
    }
    return c.r[0];
  }

  void handle(const PortEvent& e) {
    namespace ev = netio::event;
    namespace cmd = netio::command;
    char line[2300];
    char peer[INET_ADDRSTRLEN] = "?";
    in_addr a{e.address};
    ::inet_ntop(AF_INET, &a, peer, sizeof(peer));
    switch (e.type) {
      case ev::kAccepted:
        rings_.command(PortCommand(cmd::kRegisterAccepted, e.handle).on(next_connection_++));
        std::snprintf(line, sizeof(line), "RT kernel: TCP connection from %s:%u\n", peer, e.port);
        k_.print(line);
        break;
      case ev::kStreamData:
        rings_.command(PortCommand(cmd::kSend, e.handle).with(e.text()));
        break;
      case ev::kClosed:
        rings_.command(PortCommand(cmd::kCloseSocket, e.handle));
        std::snprintf(line, sizeof(line), "RT kernel: TCP connection on channel %d closed\n", e.channel);
        k_.print(line);
        break;
      case ev::kDatagram: {
        std::snprintf(line, sizeof(line), "RT kernel: UDP from %s:%u: %.*s\n", peer, e.port,
                      static_cast<int>(std::min<std::size_t>(e.data.size(), 200)), e.data.data());
        k_.print(line);
        char reply[64];
        int n = std::snprintf(reply, sizeof(reply), "received %d bytes\n", e.length);
        rings_.command(PortCommand(cmd::kSendDatagram, e.handle).to(e.address, e.port).with({reply, std::size_t(n)}));
        break;
      }
      case ev::kDeviceChange:
        k_.print("RT kernel: removable drives changed\n");
        break;
      default:
        break;
    }
  }

  Kernel& k_;
  PortRings rings_;
  bool started_ = false;
  std::uint64_t tcp_ = kNone, udp_ = kNone;
  std::uint16_t tcp_port_ = 0, udp_port_ = 0;
  std::int32_t next_connection_ = kFirstConnection;
};

// The demonstration program of the main job: console and log text, the RT
// log thread (host call 50), a retained counter saved through a VR save
// request, a no-operation host call, files, vision, the TCP echo server and
// UDP listener, a heartbeat; with the argument
// fatal_rip=ADDR it stops on a fatal error at that address after
// fatal_after_ms (default 3000).
void demo(Kernel& k) {
  char line[200];
  k.print("RT kernel: simulated kernel running on the RT processor\n");
  HostCall start_log;
  start_log.number = hostcall::call::kStartRtLog;
  Completion c = k.call(0, start_log, 3000);
  std::snprintf(line, sizeof(line), "RT kernel: RT log thread requested, status %d\n", c.done ? c.status : -1);
  k.print(line);
  k.log("demonstration program started\r\n");

  // A retained variable: the run counter lives in the VR area.
  std::uint8_t* vr = k.host_shared() + 0x14000;
  std::uint64_t runs;
  std::memcpy(&runs, vr, sizeof(runs));
  ++runs;
  std::memcpy(vr, &runs, sizeof(runs));
  k.request_vr_save();
  std::snprintf(line, sizeof(line), "RT kernel: run number %llu (retained across runs)\n",
                static_cast<unsigned long long>(runs));
  k.print(line);

  HostCall noop;
  noop.number = hostcall::call::kNoOperation25;
  c = k.call(1, noop, 2000);
  std::snprintf(line, sizeof(line), "RT kernel: no-operation host call answered, status %d\n", c.done ? c.status : -1);
  k.print(line);
  demo_files(k);
  demo_vision(k);
  DemoPorts ports(k);
  ports.start();

  std::uint64_t fatal_rip = std::strtoull(k.arg("fatal_rip", "0").c_str(), nullptr, 0);
  int fatal_after = std::atoi(k.arg("fatal_after_ms", "3000").c_str());
  if (fatal_rip) {
    k.sleep_ms(fatal_after);
    if (k.stopping()) return;
    k.print("RT kernel: stopping on a fatal error\n");
    std::uint64_t regs[19] = {};
    for (std::size_t i = 0; i < 19; ++i) regs[i] = 0x1000 + i;
    regs[14] = fatal_rip;            // rip
    regs[15] = 0x10;                 // cs
    regs[16] = 0x246;                // eflags
    regs[17] = 0xC40100000ull;       // rsp
    regs[18] = 0x18;                 // ss
    k.fatal(13, regs, {fatal_rip + 0x20, 0xC40100040ull, 0, 0});
    k.die();
    return;
  }
  for (unsigned tick = 1; !k.stopping(); ++tick) {
    ports.serve(2000);
    if (k.stopping()) break;
    std::snprintf(line, sizeof(line), "RT kernel: heartbeat %u\n", tick);
    k.print(line);
    std::snprintf(line, sizeof(line), "heartbeat %u\r\n", tick);
    k.log(line);
  }
}

// A kernel that only idles (tests drive the kernel side themselves).
void idle(Kernel& k) {
  while (!k.stopping()) k.sleep_ms(20);
}

// Wake-up probe for the latency benchmarks. Protocol in the host-shared
// memory at kProbeOffset: u64 request (client increments), u64 t0 (the
// kernel's CLOCK_MONOTONIC in ns right before it signals kProbeWaitId),
// u64 ack (the request number the kernel signalled for). The client sends
// IOCTL_RT_NOTIFY after each request.
void wake_probe(Kernel& k) {
  auto* p = reinterpret_cast<std::uint64_t*>(k.host_shared() + kProbeOffset);
  std::uint64_t done = 0;
  std::uint64_t seen = k.notify_count();
  while (!k.stopping()) {
    std::uint64_t req = shm::load_acquire(&p[0]);
    if (req == done) {
      seen = k.wait_notify(seen, 100000);  // the client notifies after each request
      continue;
    }
    // Let the client settle into its wait.
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < until) {}
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    shm::store_relaxed(&p[1], static_cast<std::uint64_t>(ts.tv_sec * 1000000000ll + ts.tv_nsec));
    shm::publish(&p[2], req);  // pairs with the client's acquire load after its wake-up
    k.signal_ring(kProbeWaitId);
    done = req;
  }
}

}  // namespace

void register_builtin_programs() {
  register_program("wake-probe", wake_probe);
  register_program("demo", demo);
  register_program("idle", idle);
}

}  // namespace rtsim
