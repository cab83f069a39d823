// EtherCAT frame service figures, on a veth pair in a private network
// namespace (needs root; without it the benchmark says why and prints no
// figures):
//   ecat_relay_us_p50 / _p99  a frame from the peer's send to its entry in
//                             queue 4 (the kernel's side polls the entry);
//   ecat_raw_packet_us_p50 / _p99  the same path ending in a raw AF_PACKET
//                             receive on the same veth end, in the same run
//                             (rounds alternate between the two);
//   ecat_relay_vs_raw_p50 / _p99  relay over raw: what the host adds to the
//                             floor of the machine (goal 2 or less);
//   ecat_delivered_20khz      the fraction of frames delivered into queue 4
//                             over repeated 2 s trials at 20 kHz (the
//                             kernel's side takes entries as notifications
//                             come; goal 0.999 or more);
//   ecat_max_rate_hz          the highest frame rate delivered for 10 s
//                             without a drop.
// The peer and the kernel's side run on processor 0 (the kernel polls as it
// would on its own processor); the host's receive thread and the raw
// receiver both run on the other processors, at the same priority, so that
// the two paths meet the same wake-ups.
// ECAT_BENCH_SECONDS sets the length of every rate trial (default: 2 s
// searching, 10 s for the final run); ECAT_BENCH_RATE=HZ runs one trial at
// that rate. Each trial's counters go to standard error, with the longest
// time the receive thread took from a read event to its notification.
#include <linux/if_packet.h>
#include <sys/prctl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/stats.hpp"
#include "driver/driver.hpp"
#include "driver/kernel_api.hpp"
#include "ecat/ecat_service.hpp"
#include "platform/shm_atomic.hpp"
#include "platform/threads.hpp"
#include "rtlink/messages.hpp"
#include "shell/host_context.hpp"
#include "support/ecat_net.hpp"
#include "support/mini_start.hpp"
#include "support/temp_dir.hpp"

namespace {

using testsupport::now_ns;

constexpr int kRounds = 10;  // many short rounds: a stall of the machine meets both paths alike
constexpr int kSamplesPerRound = 200;
constexpr std::size_t kFrameBytes = 64;

struct BenchHost {
  testsupport::TempDir tmp;
  rtsim::Driver drv{options(tmp.path())};
  rtlink::DebugView view;
  shell::HostContext ctx{view};
  testsupport::MiniRun run = testsupport::mini_start(ctx, tmp.path(), true);
  rtsim::Kernel& kernel() { return drv.device(0).kernel(); }

 private:
  static rtsim::Options options(const std::string& dir) {
    rtsim::Options o;
    o.dir = dir;
    o.program = "idle";
    return o;
  }
};

// A frame carrying a sequence number and the send time.
std::vector<std::uint8_t> stamped(const std::array<std::uint8_t, 6>& src, std::uint32_t seq) {
  std::vector<std::uint8_t> f = testsupport::ethercat_frame(src, {testsupport::Datagram{7, 0, seq, std::vector<std::uint8_t>(16), 0}});
  f.resize(kFrameBytes, 0);
  std::uint64_t t = now_ns();
  std::memcpy(f.data() + 26, &t, sizeof t);
  return f;
}
std::uint64_t stamp_of(const std::uint8_t* f) {
  std::uint64_t t;
  std::memcpy(&t, f + 26, sizeof t);
  return t;
}

// The kernel's side of queue 4 (its own mapping).
class KernelQueue4 {
 public:
  explicit KernelQueue4(rtsim::Kernel& k) : k_(k) {}
  // Takes the entry at the read position when posted: fn(entry) then frees it.
  template <class F>
  bool take(F&& fn) {
    hc::Entry& e = k_.queue(hc::kHostPostQueue)->entries[next_];
    if (shm::load_acquire(&e.posted) == 0) return false;  // pairs with the host's publish
    fn(e);
    shm::publish(&e.posted, std::uint32_t{0});
    next_ = (next_ + 1) % hc::kEntriesPerQueue;
    return true;
  }

 private:
  rtsim::Kernel& k_;
  unsigned next_ = 0;
};

// Sends at `hz` for `seconds` (absolute-time pacing, small batches when the
// period is shorter than a sleep can be); frames sent.
std::uint64_t send_at_rate(testsupport::RawPort& peer, const std::array<std::uint8_t, 6>& src, double hz,
                           double seconds) {
  const std::uint64_t start = now_ns();
  const std::uint64_t total = static_cast<std::uint64_t>(hz * seconds);
  const double period_ns = 1e9 / hz;
  std::uint64_t sent = 0;
  while (sent < total) {
    std::uint64_t due = start + static_cast<std::uint64_t>(static_cast<double>(sent) * period_ns);
    std::uint64_t now = now_ns();
    if (now < due) {
      if (due - now > 20000) {
        timespec ts{static_cast<time_t>(due / 1000000000ull), static_cast<long>(due % 1000000000ull)};
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
      }
      continue;
    }
    if (peer.send(stamped(src, static_cast<std::uint32_t>(sent)))) ++sent;
  }
  return sent;
}

}  // namespace

int main() {
  if (!testsupport::enter_private_network(1, 1500)) {
    std::fprintf(stderr, "bench_ecat: skipped: %s\n", testsupport::private_network_missing().c_str());
    return 0;
  }
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  BenchHost h;
  if (!h.run.error.empty()) {
    std::fprintf(stderr, "bench_ecat: start failed at %s\n", h.run.error.c_str());
    return 1;
  }
  const std::string host_if = testsupport::host_end(0), peer_if = testsupport::peer_end(0);
  testsupport::RawPort peer(peer_if);
  auto src = testsupport::interface_mac(peer_if);
  ecat::EcatService& svc = h.ctx.ecat;
  KernelQueue4 q4(h.kernel());

  auto open_adapter = [&] {
    ecat::OpenResult r = svc.open(0, host_if);
    if (r.code != 0) {
      std::fprintf(stderr, "bench_ecat: the adapter does not open (%llx)\n", static_cast<unsigned long long>(r.code));
      std::exit(1);
    }
  };
  auto reopen = [&] {
    svc.close_all(false);
    (void)svc.start(rtlink::Run{h.ctx.link, h.ctx.messages, h.ctx.control.settings, h.ctx.link.shared_block(),
                                h.ctx.link.device(), static_cast<std::uint8_t*>(h.run.host_shared), h.run.region});
  };

  // ---- latency: rounds alternating between the relay and a raw receive ----
  // The peer and the kernel's side stay on processor 0; both receivers run
  // on the other processors (the host's receive thread takes the affinity
  // of the thread that opens the adapter).
  cpu_set_t all, first, others;
  CPU_ZERO(&first);
  CPU_SET(0, &first);
  ::sched_getaffinity(0, sizeof all, &all);
  others = all;
  const bool split = CPU_COUNT(&all) > 1 && CPU_ISSET(0, &all);
  if (split) CPU_CLR(0, &others);
  auto on = [](const cpu_set_t& set) { ::sched_setaffinity(0, sizeof set, &set); };
  std::vector<double> relay, raw;
  for (int round = 0; round < kRounds; ++round) {
    if (split) on(first);
    // Raw AF_PACKET receive on the host's end, at the receive thread's priority.
    {
      testsupport::RawPort r(host_if);
      std::atomic<bool> ready{false};
      std::thread rx([&] {
        ::sched_setaffinity(0, sizeof others, &others);  // like the host's receive thread
        platform::raise_thread_priority();
        ready = true;
        for (int i = 0; i < kSamplesPerRound; ++i) {
          auto f = r.receive(1000);
          if (!f) break;
          raw.push_back(static_cast<double>(now_ns() - stamp_of(f->data())) / 1000.0);
        }
      });
      while (!ready) std::this_thread::yield();
      for (int i = 0; i < kSamplesPerRound; ++i) {
        peer.send(stamped(src, static_cast<std::uint32_t>(i)));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
      rx.join();
    }
    // The relay: the kernel's side polls queue 4.
    reopen();
    if (split) on(others);
    open_adapter();
    if (split) on(first);
    for (int i = 0; i < kSamplesPerRound; ++i) {
      peer.send(stamped(src, static_cast<std::uint32_t>(i)));
      std::uint64_t deadline = now_ns() + 1000000000ull;
      bool got = false;
      while (!got && now_ns() < deadline)
        got = q4.take([&](hc::Entry& e) { relay.push_back(static_cast<double>(now_ns() - stamp_of(e.d)) / 1000.0); });
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    svc.close_all(false);
  }
  on(all);
  const double relay50 = benchutil::percentile(relay, 50), relay99 = benchutil::percentile(relay, 99);
  const double raw50 = benchutil::percentile(raw, 50), raw99 = benchutil::percentile(raw, 99);
  benchutil::figure("ecat_relay_us_p50", relay50);
  benchutil::figure("ecat_relay_us_p99", relay99);
  benchutil::figure("ecat_raw_packet_us_p50", raw50);
  benchutil::figure("ecat_raw_packet_us_p99", raw99);
  benchutil::figure("ecat_relay_vs_raw_p50", raw50 > 0 ? relay50 / raw50 : 0);
  benchutil::figure("ecat_relay_vs_raw_p99", raw99 > 0 ? relay99 / raw99 : 0);

  // ---- the highest rate delivered without a drop ----
  const char* s = std::getenv("ECAT_BENCH_SECONDS");
  const double search_s = s ? std::atof(s) : 2.0, final_s = s ? std::atof(s) : 10.0;
  std::uint64_t last_sent = 0, last_delivered = 0;
  auto trial = [&](double hz, double seconds) {
    reopen();
    if (split) on(others);  // the receive thread on the other processors, as above
    open_adapter();
    on(all);
    auto c = svc.adapter_counters(0);
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> taken{0};
    std::thread kernel_side([&] {
      // The RT kernel has a processor of its own; here it gets processor 0
      // and a real-time priority, so that it is not starved by the peer
      // and never waits behind the receive thread.
      if (split) ::sched_setaffinity(0, sizeof first, &first);
      platform::raise_thread_priority();
      std::uint64_t seen = h.kernel().notify_count();
      while (!done.load(std::memory_order_relaxed)) {
        if (q4.take([](hc::Entry&) {})) {
          taken.fetch_add(1, std::memory_order_relaxed);
          continue;
        }
        seen = h.kernel().wait_notify(seen, 200);
      }
      while (q4.take([](hc::Entry&) {})) taken.fetch_add(1, std::memory_order_relaxed);
    });
    std::uint64_t t0 = now_ns();
    std::uint64_t sent = send_at_rate(peer, src, hz, seconds);
    double elapsed = static_cast<double>(now_ns() - t0) / 1e9;
    for (int i = 0; i < 200 && c->delivered.load() + c->queue_full.load() + c->capture_dropped.load() < sent; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    svc.close_all(false);  // the capture's last drop count
    done = true;
    kernel_side.join();
    bool clean = c->delivered.load() == sent && c->queue_full.load() == 0 && c->capture_dropped.load() == 0;
    double rate = static_cast<double>(sent) / elapsed;
    last_sent = sent;
    last_delivered = c->delivered.load();
    std::fprintf(stderr,
                 "bench_ecat: %.0f Hz asked, %.0f Hz sent, %llu delivered, %llu queue full, %llu capture drops, "
                 "longest batch %llu us\n",
                 hz, rate, static_cast<unsigned long long>(c->delivered.load()),
                 static_cast<unsigned long long>(c->queue_full.load()),
                 static_cast<unsigned long long>(c->capture_dropped.load()),
                 static_cast<unsigned long long>(c->longest_batch_us.load()));
    return clean ? rate : 0.0;
  };
  if (const char* one = std::getenv("ECAT_BENCH_RATE")) {  // one trial at that rate, for a closer look
    benchutil::figure("ecat_max_rate_hz", trial(std::atof(one), final_s));
    return 0;
  }
  // ---- delivery at the kernel's usual cycle rate ----
  {
    constexpr int kTrials = 5;
    std::uint64_t sent = 0, delivered = 0;
    for (int i = 0; i < kTrials; ++i) {
      (void)trial(20000, 2.0);
      sent += last_sent;
      delivered += last_delivered;
    }
    benchutil::figure("ecat_delivered_20khz", sent ? static_cast<double>(delivered) / static_cast<double>(sent) : 0);
  }

  double good = 0, bad = 0;
  for (double hz = 5000; hz <= 640000; hz *= 2) {
    if (trial(hz, search_s) > 0) {
      good = hz;
    } else {
      bad = hz;
      break;
    }
  }
  if (bad > 0 && good > 0)
    for (int i = 0; i < 4; ++i) {
      double mid = (good + bad) / 2;
      (trial(mid, search_s) > 0 ? good : bad) = mid;
    }
  double confirmed = 0;
  for (int i = 0; i < 2 && good >= 1000 && confirmed == 0; ++i, good *= 0.85) confirmed = trial(good, final_s);
  benchutil::figure("ecat_max_rate_hz", confirmed);
  svc.close_all(false);
  return 0;
}
