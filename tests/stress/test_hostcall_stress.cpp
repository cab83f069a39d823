// A million host calls from the kernel side over queues 0..2, served by the
// three dispatcher threads: every completion written with the right status,
// no entry skipped, none served twice.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <thread>
#include <vector>

#include "platform/errors.hpp"
#include "support/host_fixture.hpp"

namespace {

// Call ids index this vector, which is a local of the running test. The pointer is set before the
// kernel runs and cleared only after stop_kernel.
std::vector<std::atomic<std::uint32_t>>* g_counts = nullptr;

std::int32_t count_call(testsupport::DriverHost&, hostcall::Call& c) {
  (*g_counts)[c.v(0)].fetch_add(1, std::memory_order_relaxed);
  // One more than the id, so even id 0 must produce a nonzero result.
  c.set_r0(static_cast<std::int64_t>(c.v(0) + 1));
  return static_cast<std::int32_t>(c.v(1));
}

// A number no service uses.
constexpr std::uint32_t kTestCountCall = 11;
// A number nothing registers: answered 3206 by the dispatcher.
constexpr std::uint32_t kUnassignedCall = 26;

using HostCallStress = testsupport::DriverHost;

TEST_F(HostCallStress, MillionCallsOverThreeQueues) {
  const char* env = std::getenv("STRESS_CALLS");
  const std::size_t total = env ? std::strtoul(env, nullptr, 10) : 1000000;
  std::vector<std::atomic<std::uint32_t>> counts(total);
  g_counts = &counts;
  table().set<count_call>(kTestCountCall, "test: count", static_cast<testsupport::DriverHost&>(*this));
  rtsim::DeviceOptions d;
  start_driver(1, d);
  run_kernel();

  std::atomic<std::size_t> bad_status{0}, not_done{0}, wrong_r0{0}, lost{0};
  // Runs on one thread per queue. Tickets are retired oldest first, and the tallies are atomic
  // because the three threads share them.
  auto poster = [&](unsigned q) {
    std::deque<std::pair<std::size_t, rtsim::Ticket>> inflight;
    auto retire = [&] {
      auto [id, t] = inflight.front();
      inflight.pop_front();
      rtsim::Completion c = kernel().wait(t, 30000);
      if (!c.freed) { ++lost; return; }
      if (!c.done) ++not_done;
      bool unknown = id % 4 == 3;
      // Id 12 is a counted call and must return 12 % 7 = 5; id 7 has 7 % 4 = 3, so it went to the
      // unassigned number and must be refused.
      std::int32_t want = unknown ? err::kBadArgument : static_cast<std::int32_t>(id % 7);
      if (c.status != want) ++bad_status;
      if (!unknown && c.r[0] != id + 1) ++wrong_r0;
    };
    // A stride of 3 gives each queue its own ids (queue 1 posts 1, 4, 7...), so together they
    // cover every id once.
    for (std::size_t id = q; id < total; id += 3) {
      // Waits for the oldest call once a queue's worth is outstanding, which bounds the calls in
      // flight.
      if (inflight.size() == hc::kEntriesPerQueue) retire();
      rtsim::HostCall call;
      call.number = id % 4 == 3 ? kUnassignedCall : kTestCountCall;
      call.v[0] = id;
      call.v[1] = id % 7;
      auto t = kernel().post(q, call, 30000);
      if (!t) { ++lost; return; }
      inflight.emplace_back(id, *t);
    }
    while (!inflight.empty()) retire();
  };
  std::thread a(poster, 0), b(poster, 1), c(poster, 2);
  a.join();
  b.join();
  c.join();

  EXPECT_EQ(lost.load(), 0u);
  EXPECT_EQ(not_done.load(), 0u);
  EXPECT_EQ(bad_status.load(), 0u);
  EXPECT_EQ(wrong_r0.load(), 0u);
  std::size_t skipped = 0, twice = 0, expected_calls = 0;
  for (std::size_t id = 0; id < total; ++id) {
    std::uint32_t n = counts[id].load();
    bool unknown = id % 4 == 3;
    if (!unknown) ++expected_calls;
    if (!unknown && n == 0) ++skipped;
    // An unassigned id that reached the handler even once also counts here.
    if (n > 1 || (unknown && n != 0)) ++twice;
  }
  EXPECT_EQ(skipped, 0u);
  EXPECT_EQ(twice, 0u);
  // With a total of 10, ids 3 and 7 are unassigned, so the slot must show 8 calls.
  EXPECT_EQ(table().slot(kTestCountCall).calls.load(), expected_calls);
  stop_kernel();
  g_counts = nullptr;
}

}  // namespace
