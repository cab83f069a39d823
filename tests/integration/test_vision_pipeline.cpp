// A kernel-side vision pipeline through the mailboxes: an image drawn,
// filtered, thresholded into a region, the region drawn into a second
// image and its pixels read back; matrix rows inserted and deleted by
// their commands.
#include <gtest/gtest.h>

#include <cstring>

#include "support/vision_host.hpp"

namespace {

using testsupport::Record;

class VisionPipeline : public testsupport::VisionHost {
 protected:
  void SetUp() override {
    VisionHost::SetUp();
    ASSERT_EQ(create_workers(0, 1), 0);
  }
  void TearDown() override {
    (void)command(vision::cmd::kReset);
    VisionHost::TearDown();
  }
  void ok(std::int32_t number, const Record& r) {
    auto a = command(number, r);
    ASSERT_EQ(a.result, 0) << "command " << number << ": " << text_of(a);
  }
  double pixel(std::int32_t row, std::int32_t x, std::int32_t y) {
    auto a = command(81, Record().at(0, row).at(4, x).at(8, y).at(12, 0));
    EXPECT_EQ(a.result, 0) << text_of(a);
    double v = -1;
    if (a.data.size() >= 8) std::memcpy(&v, a.data.data(), 8);
    return v;
  }
};

TEST_F(VisionPipeline, DrawFilterThresholdDrawAndReadBack) {
  // row 1: 80 x 60 grey 20 with a filled rectangle of 220, rows 20..39,
  // columns 30..59 (the colour's bytes all 220, so the exchange of red and
  // blue on the way changes nothing)
  ok(95, Record().at(0, 1).at(4, 80).at(8, 60).at(12, 1).at(16, KY_U8).at(24, 20.0));
  ok(763, Record().at(0, 1).at(8, 20.0).at(16, 30.0).at(24, 39.0).at(32, 59.0).at(40, std::uint32_t{0xDCDCDC}).at(44, -1));
  EXPECT_EQ(pixel(1, 30, 20), 220);
  EXPECT_EQ(pixel(1, 29, 20), 20);
  // row 2: mean over 5 x 5; the rectangle's edge blurs over two pixels
  ok(651, Record().at(0, 1).at(4, 2).at(8, 5).at(12, 5));
  EXPECT_EQ(pixel(2, 45, 30), 220);
  EXPECT_EQ(pixel(2, 30, 30), 20 + 200 * 3 / 5);
  // row 3: the values 130 .. 255: the rectangle's edges (3/5 of the step,
  // 140) are in, the pixels beside them (2/5) out, its corners (9/25) cut
  ok(265, Record().at(0, 2).at(4, 3).at(8, 130.0).at(16, 255.0));
  // row 4: a black image with the region's outline drawn in 255
  ok(95, Record().at(0, 4).at(4, 80).at(8, 60).at(12, 1).at(16, KY_U8).at(24, 0.0));
  ok(777, Record().at(0, 4).at(4, 3).at(8, std::uint32_t{0xFFFFFF}).at(12, 0));
  for (auto [x, y, want] : {std::tuple{45, 20, 255.0}, {45, 39, 255.0}, {30, 30, 255.0}, {59, 30, 255.0},
                            {45, 30, 0.0}, {29, 30, 0.0}, {60, 30, 0.0}, {45, 40, 0.0}, {30, 20, 0.0}}) {
    EXPECT_EQ(pixel(4, x, y), want) << x << "," << y;
  }
  // filled: the inside too
  ok(777, Record().at(0, 4).at(4, 3).at(8, std::uint32_t{0x808080}).at(12, 1));
  EXPECT_EQ(pixel(4, 45, 30), 128);
  EXPECT_EQ(pixel(4, 10, 10), 0);
}

TEST_F(VisionPipeline, MatrixRowsByCommand) {
  auto size = [&](std::int32_t r) {
    auto a = command(156, Record().at(0, r));
    return std::pair{i32_of(a, 0), i32_of(a, 4)};
  };
  // 2 x 3 of ones; 6 values insert two rows before row 1
  ok(170, Record().at(0, 5).at(4, 2).at(8, 3).at(16, 1.0));
  Record ins = Record().at(0, 5).at(4, 1).at(16, 6);
  for (int k = 0; k < 6; ++k) ins.at(24 + 8 * k, 10.0 + k);
  ok(1961, ins);
  EXPECT_EQ(size(5), (std::pair{4, 3}));
  double v = 0;
  ASSERT_EQ(ky_mat_getValue(row_at(5).handle, 2, 2, &v), 0);
  EXPECT_EQ(v, 15.0);
  ASSERT_EQ(ky_mat_getValue(row_at(5).handle, 3, 0, &v), 0);
  EXPECT_EQ(v, 1.0);
  // 4 values do not make whole rows of 3
  EXPECT_EQ(command(1961, Record().at(0, 5).at(4, 0).at(16, 4)).result, 8643);
  // 1962: two rows from row 0
  ok(1962, Record().at(0, 5).at(4, 0).at(8, 2));
  EXPECT_EQ(size(5), (std::pair{2, 3}));
  EXPECT_NE(command(1962, Record().at(0, 5).at(4, 1).at(8, 5)).result, 0);
}

}  // namespace
