// Host-call ring figures with the real dispatcher threads, the kernel side
// played by this process against the development driver (in this process,
// on its own threads), and in the same run the driver's wake-up floor:
//   hostcall_rtt_us_p50/p99   no-operation host call 25, post -> done flag
//   hostcall_per_s_1q/3q      pipelined throughput on one queue / three queues
//   hostcall_rtt_vs_floor     median round trip / median eventfd wake-up
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/probe_host.hpp"
#include "common/stats.hpp"
#include "common/wake_floor.hpp"
#include "driver/kernel_api.hpp"
#include "hostcall/table.hpp"
#include "platform/memory_settings.hpp"
#include "platform/shm_atomic.hpp"
#include "support/mini_start.hpp"
#include "support/temp_dir.hpp"

namespace {

double throughput(rtsim::Kernel& k, unsigned queues, std::size_t per_queue) {
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> th;
  for (unsigned q = 0; q < queues; ++q) {
    th.emplace_back([&, q] {
      std::vector<rtsim::Ticket> ring;
      rtsim::HostCall call;
      call.number = hostcall::call::kNoOperation25;
      call.with_record = false;
      for (std::size_t i = 0; i < per_queue; ++i) {
        auto t = k.post(q, call, 10000);  // waits for a free entry: 32 in flight at most
        if (!t) return;
        ring.push_back(*t);
      }
      for (auto& t : ring) k.wait(t, 10000);
    });
  }
  for (auto& t : th) t.join();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return static_cast<double>(queues * per_queue) / s;
}

}  // namespace

int main() {
  // As the host sets them at its start (RTHOST_MALLOC_TUNING=0 to compare).
  std::fprintf(stderr, "bench_hostcall: %s\n", platform::apply_memory_settings().describe().c_str());
  benchutil::ProbeHost host;
  if (!host.ok("bench_hostcall")) return 1;
  shell::HostContext& ctx = host.ctx;
  testsupport::MiniRun& run = host.run;
  auto dev = ctx.link.device();
  dev->simple(rtproto::IOCTL_RT_SERVICES_READY);  // starts the wake probe
  rtsim::Kernel& k = host.kernel();

  auto floor = benchutil::measure_wake_floor(*dev, static_cast<std::uint8_t*>(run.host_shared), 2000);

  // Round trips: one call at a time, with a pause so that the dispatcher is
  // parked in its wait as in the floor measurement.
  std::vector<double> rtt;
  rtsim::HostCall call;
  call.number = hostcall::call::kNoOperation25;
  for (int i = 0; i < 5200; ++i) {
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < until) {}
    std::uint64_t t0 = benchutil::now_ns();
    auto t = k.post(0, call, 5000);
    if (!t) break;
    auto* rec = k.record(*t);
    while (shm::load_acquire(&rec->done) == 0) {}
    std::uint64_t t1 = benchutil::now_ns();
    k.wait(*t, 5000);
    if (i >= 200) rtt.push_back(static_cast<double>(t1 - t0) / 1000.0);
  }
  double per_s_1q = throughput(k, 1, 100000);
  double per_s_3q = throughput(k, 3, 60000);

  ctx.link.rt_running.store(false);
  for (int i = 0; i < 400 && ctx.link.active_service_threads.load() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  dev->simple(rtproto::IOCTL_RT_STOP_KERNEL);

  double floor_p50 = benchutil::percentile(floor, 50);
  double rtt_p50 = benchutil::percentile(rtt, 50);
  benchutil::figure("driver_wake_us_p50", floor_p50);
  benchutil::figure("driver_wake_us_p99", benchutil::percentile(floor, 99));
  benchutil::figure("hostcall_rtt_us_p50", rtt_p50);
  benchutil::figure("hostcall_rtt_us_p99", benchutil::percentile(rtt, 99));
  benchutil::figure("hostcall_per_s_1q", per_s_1q);
  benchutil::figure("hostcall_per_s_3q", per_s_3q);
  benchutil::figure("hostcall_rtt_vs_floor", floor_p50 > 0 ? rtt_p50 / floor_p50 : 0);
  return 0;
}
