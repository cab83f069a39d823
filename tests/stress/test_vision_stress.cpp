// Eight vision workers serving commands on rows drawn from a small shared
// set (inputs and outputs overlapping, pointer lists shared between rows):
// every request answered once with its own sequence number, no deadlock,
// and every object released at the end.
//
// VISION_STRESS_COMMANDS sets the commands per worker (default 100000).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "support/vision_host.hpp"

namespace {

using testsupport::Record;
using namespace vision;

long commands_per_worker() {
  const char* e = std::getenv("VISION_STRESS_COMMANDS");
  long n = e ? std::atol(e) : 100000;
  return n > 0 ? n : 100000;
}

class VisionStress : public testsupport::VisionHost {};

TEST_F(VisionStress, EightWorkersOnSharedRows) {
  constexpr unsigned kWorkers = 8;
  constexpr std::int32_t kRows = 6;  // rows 0..5: images and regions
  constexpr std::int32_t kListRows = 2;  // rows 6, 7: pointer lists
  ASSERT_EQ(create_workers(0, kWorkers), 0);
  const long n = commands_per_worker();
  std::atomic<long> answered{0}, wrong{0}, lost{0};
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> kernel_side;
  for (unsigned w = 0; w < kWorkers; ++w) {
    kernel_side.emplace_back([&, w] {
      std::mt19937 rng(1234 + w);
      auto row = [&] { return static_cast<std::int32_t>(rng() % kRows); };
      auto list = [&] { return kRows + static_cast<std::int32_t>(rng() % kListRows); };
      std::uint32_t seq = w << 24;
      for (long i = 0; i < n; ++i) {
        Record r;
        std::int32_t number;
        switch (rng() % 13) {
          case 0: number = cmd::kImageGenConst; r.at(0, row()).at(4, 8).at(8, 8).at(12, 1).at(16, KY_U8).at(24, 50.0); break;
          case 1: number = cmd::kErode; r.at(0, row()).at(4, row()).at(8, 3).at(12, 3); break;
          case 2: number = cmd::kCopyObject; r.at(0, row()).at(4, row()); break;
          case 3: number = cmd::kListInsert; r.at(0, row()).at(4, list()).at(8, -1); break;
          case 4: number = cmd::kElementReference; r.at(0, list()).at(4, row()).at(8, static_cast<std::int32_t>(rng() % 3)); break;
          case 5: number = cmd::kListCount; r.at(0, list()); break;
          case 6: number = cmd::kListDelete; r.at(0, list()).at(4, 0); break;
          case 11: number = cmd::kListExtend; r.at(0, row()).at(4, list()); break;
          case 7: number = cmd::kRegionThreshold; r.at(0, row()).at(4, row()).at(8, 0.0).at(16, 100.0); break;
          case 8: number = cmd::kClearObject; r.at(0, row()); break;
          case 9: number = cmd::kDetach; r.at(0, row()); break;
          case 10: number = cmd::kListSlice; r.at(0, list()).at(4, list()).at(8, 0).at(12, 2); break;
          default: number = cmd::kObjectType; r.at(0, row()); break;
        }
        ++seq;
        if (!kernel().post_vision(w, number, seq, r.bytes.data(), r.bytes.size())) {
          ++lost;
          return;
        }
        rtsim::VisionAnswer a = kernel().wait_vision(w, 20000);
        if (!a.answered) {
          ++lost;
          return;
        }
        if (a.sequence != seq) ++wrong;
        ++answered;
      }
    });
  }
  for (auto& t : kernel_side) t.join();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("vision stress: %ld commands in %.1f s\n", answered.load(), s);
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(answered.load(), n * static_cast<long>(kWorkers));
  // Every row lock was given back: a reset takes all of them.
  EXPECT_EQ(command(cmd::kReset).result, 0);
  vision().join_workers();  // the workers' last writes are seen from here on
  EXPECT_EQ(rows().owned_count(), 0u);
  // TearDown checks that the library's live-object count is back.
}

}  // namespace
