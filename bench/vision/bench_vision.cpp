// Vision mailbox figures with the real vision workers, the kernel side
// played by this process against the development driver (in this process),
// and in the same run the driver's wake-up floor:
//   vision_rtt_us_p50/p99      command 2040 (no operation), post -> answer
//   vision_rtt_vs_floor        median round trip / median eventfd wake-up
//   vision_erode_ms_direct     ky_ip_erode of 2448 x 2048, called directly
//   vision_erode_ms_mailbox    the same erosion as command 701
//   vision_erode_overhead_pct  median of (mailbox - direct) over alternating pairs, over
//                              the median direct time, * 100 (VISION_BENCH_PAIRS pairs, default 301)
//   vision_ops_named           distinct library operations the command table names
//   vision_ops_real            how many of them the library computes
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <thread>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/probe_host.hpp"
#include "common/stats.hpp"
#include "common/wake_floor.hpp"
#include "driver/kernel_api.hpp"
#include "kyvision/kyvision.h"
#include "platform/shm_atomic.hpp"
#include "support/mini_start.hpp"
#include "support/temp_dir.hpp"
#include "vision/codes.hpp"
#include "vision/command.hpp"

namespace {

constexpr int kWidth = 2448, kHeight = 2048;

std::vector<std::uint8_t> record(std::initializer_list<std::int32_t> v) {
  std::vector<std::uint8_t> r(mbx::kDataSize, 0);
  std::size_t off = 0;
  for (std::int32_t x : v) {
    std::memcpy(r.data() + off, &x, 4);
    off += 4;
  }
  return r;
}

}  // namespace

int main() {
  benchutil::ProbeHost host;
  if (!host.ok("bench_vision")) return 1;
  shell::HostContext& ctx = host.ctx;
  testsupport::MiniRun& run = host.run;
  if (!ctx.vision.prepare().ok()) {
    std::fprintf(stderr, "bench_vision: vision start failed\n");
    return 1;
  }
  auto dev = ctx.link.device();
  ctx.vision.attach(run.host_shared, dev);
  dev->simple(rtproto::IOCTL_RT_SERVICES_READY);  // starts the wake probe
  rtsim::Kernel& k = host.kernel();
  if (ctx.vision.create_workers(0, 1) != 0) return 1;

  // The floor pauses like the round trips below, so both meet the same
  // processor state.
  constexpr int kPauseUs = 200;
  auto floor = benchutil::measure_wake_floor(*dev, static_cast<std::uint8_t*>(run.host_shared), 2000, kPauseUs);

  std::uint32_t seq = 0;
  auto command = [&](std::int32_t number, const std::vector<std::uint8_t>& r) {
    k.post_vision(0, number, ++seq, r.data(), r.size());
    return k.wait_vision(0, 10000);
  };
  // Round trips, one at a time, with a pause so that the worker is parked
  // in its wait as in the floor measurement.
  std::vector<double> rtt;
  mbx::Slot* s = k.slot(0);
  auto empty = record({});
  for (int i = 0; i < 5200; ++i) {
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kPauseUs);
    while (std::chrono::steady_clock::now() < until) {}
    std::uint64_t t0 = benchutil::now_ns();
    k.post_vision(0, vision::cmd::kNoOperation, ++seq, empty.data(), 0);
    // The kernel side gives its processor away while it waits: on a machine
    // with few processors the worker may need the same one.
    while (shm::load_acquire(&s->response.state) != mbx::kStateReady) sched_yield();
    std::uint64_t t1 = benchutil::now_ns();
    k.wait_vision(0, 1000);
    if (i >= 200) rtt.push_back(static_cast<double>(t1 - t0) / 1000.0);
  }

  // Erosion of a 5 MP noise image: the mailbox against the direct call,
  // in many alternating pairs (which goes first alternates too, so neither
  // side always finds the caches warm); the overhead is the median of the
  // pairs' differences over the median direct time.
  auto gen = record({1, kWidth, kHeight, 1, KY_U8, 0, 0, 0});
  double v = 128;
  std::memcpy(gen.data() + 24, &v, 8);
  command(vision::cmd::kImageGenConst, gen);
  auto fill = record({1, 0});
  double lo = 0, hi = 255;
  std::memcpy(fill.data() + 8, &lo, 8);
  std::memcpy(fill.data() + 16, &hi, 8);
  if (command(599, fill).result != 0) return 1;
  KyHandle in = ky_obj_create(KY_TYPE_IMAGE), out = ky_obj_create(KY_TYPE_IMAGE);
  ky_img_genConst(in, kWidth, kHeight, 1, KY_U8, 128);
  ky_arith_randomFillU(in, 0, 255);
  auto erode = record({1, 2, 5, 5});
  std::vector<double> direct, mailbox, diff;
  const char* pairs_env = std::getenv("VISION_BENCH_PAIRS");
  const int pairs = pairs_env ? std::max(1, std::atoi(pairs_env)) : 301;
  for (int i = 0; i < pairs + 10; ++i) {
    double d = 0, m = 0;
    for (int side = 0; side < 2; ++side) {
      bool mail = (side == 0) == (i % 2 == 0);
      std::uint64_t t0 = benchutil::now_ns();
      if (mail) {
        if (command(vision::cmd::kErode, erode).result != 0) return 1;
      } else {
        ky_ip_erode(in, out, 5, 5);
      }
      double ms = static_cast<double>(benchutil::now_ns() - t0) / 1e6;
      (mail ? m : d) = ms;
    }
    if (i >= 10) {
      direct.push_back(d);
      mailbox.push_back(m);
      diff.push_back(m - d);
    }
  }
  ky_obj_release(&in);
  ky_obj_release(&out);

  ctx.link.rt_running.store(false);
  ctx.link.wake_service_threads();
  for (int i = 0; i < 400 && ctx.link.active_service_threads.load() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  dev->simple(rtproto::IOCTL_RT_STOP_KERNEL);
  ctx.vision.stop();

  double floor_p50 = benchutil::percentile(floor, 50);
  double rtt_p50 = benchutil::percentile(rtt, 50);
  double d50 = benchutil::percentile(direct, 50), m50 = benchutil::percentile(mailbox, 50);
  benchutil::figure("driver_wake_us_p50", floor_p50);
  benchutil::figure("vision_rtt_us_p50", rtt_p50);
  benchutil::figure("vision_rtt_us_p99", benchutil::percentile(rtt, 99));
  benchutil::figure("vision_rtt_vs_floor", floor_p50 > 0 ? rtt_p50 / floor_p50 : 0);
  benchutil::figure("vision_erode_ms_direct", d50);
  benchutil::figure("vision_erode_ms_mailbox", m50);
  benchutil::figure("vision_erode_overhead_pct", d50 > 0 ? benchutil::percentile(diff, 50) / d50 * 100.0 : 0);
  std::set<std::string> named;
  for (const vision::Line& l : vision::command_lines()) {
    std::istringstream ops(l.ops);
    for (std::string op; ops >> op;) named.insert(op);
  }
  std::size_t real = 0;
  for (const std::string& op : named) real += ky_sys_operationAvailable(op.c_str()) ? 1 : 0;
  benchutil::figure("vision_ops_named", static_cast<double>(named.size()));
  benchutil::figure("vision_ops_real", static_cast<double>(real));
  return 0;
}
