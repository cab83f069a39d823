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
#include "vision/inspector.hpp"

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

// The inspector refreshing the list, drawing rows and copying a shared
// pointer list while eight workers compute on their own rows and share a
// pointer list: every command answered with its own result, no deadlock,
// and the inspector got through (busy rows are a fine answer).
// VISION_INSPECT_ROUNDS sets the rounds per worker (default 600).
TEST_F(VisionStress, InspectorWhileEightWorkersHammer) {
  constexpr unsigned kWorkers = 8;
  constexpr std::int32_t kShared = 6;
  const char* e = std::getenv("VISION_INSPECT_ROUNDS");
  const long rounds = e && std::atol(e) > 0 ? std::atol(e) : 600;
  ASSERT_EQ(create_workers(0, kWorkers), 0);
  std::atomic<long> wrong{0}, lost{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> kernel_side;
  for (unsigned w = 0; w < kWorkers; ++w) {
    kernel_side.emplace_back([&, w] {
      const std::int32_t img = 100 + 10 * static_cast<std::int32_t>(w), re = img + 1;
      std::uint32_t seq = (w + 1) << 24;
      auto run = [&](std::int32_t number, const Record& r, std::int32_t* value = nullptr) {
        if (!kernel().post_vision(w, number, ++seq, r.bytes.data(), r.bytes.size())) return ++lost, false;
        rtsim::VisionAnswer a = kernel().wait_vision(w, 20000);
        if (!a.answered || a.sequence != seq) return ++lost, false;
        if (value && a.data.size() >= 4) std::memcpy(value, a.data.data(), 4);
        return a.result == 0;
      };
      for (long i = 0; i < rounds && lost == 0; ++i) {
        const double v = 20 + static_cast<double>(i % 200);
        const std::uint32_t bright = static_cast<std::uint32_t>(v + 30) * 0x010101u;
        bool ok = run(cmd::kImageGenConst, Record().at(0, img).at(4, 40).at(8, 30).at(12, 1).at(16, KY_U8).at(24, v));
        ok = ok && run(cmd::kDrawRect, Record().at(0, img).at(8, 5.0).at(16, 10.0).at(24, 14.0).at(32, 29.0)
                                           .at(40, bright).at(44, -1));
        ok = ok && run(cmd::kRegionThreshold, Record().at(0, img).at(4, re).at(8, v + 15).at(16, 255.0));
        std::int32_t area = -1;
        ok = ok && run(cmd::kRegionArea, Record().at(0, re), &area);
        if (!ok || area != 10 * 20) ++wrong;
        if (i % 8 == 0) (void)run(cmd::kListInsert, Record().at(0, re).at(4, kShared).at(8, -1));
        if (i % 16 == 8) (void)run(cmd::kListDelete, Record().at(0, kShared).at(4, 0));
      }
    });
  }
  long inspections = 0, pictures = 0;
  std::thread inspector_side([&] {
    Inspector ins(vision());
    for (unsigned k = 0; !done.load(); k = (k + 1) % kWorkers) {
      std::vector<RowEntry> rows;
      std::string why;
      if (ins.rows(rows, why) == Outcome::ok) ++inspections;
      Picture p;
      const RowRef overlays[] = {{101 + 10 * static_cast<std::int32_t>(k)}, {kShared}};
      if (ins.picture({100 + 10 * static_cast<std::int32_t>(k)}, overlays, 0, p, why) == Outcome::ok) ++pictures;
      Owned copy;
      (void)ins.copy({kShared}, copy, why);
    }
  });
  for (auto& t : kernel_side) t.join();
  done = true;
  inspector_side.join();
  std::printf("inspector: %ld lists and %ld pictures while the workers ran\n", inspections, pictures);
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(inspections, 0);
  EXPECT_GT(pictures, 0);
  EXPECT_EQ(command(cmd::kReset).result, 0);
  vision().join_workers();
  EXPECT_EQ(rows().owned_count(), 0u);
}

}  // namespace
