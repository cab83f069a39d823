// The vision command table through the development driver: every command
// answered, and the command shapes beyond the plain one (display
// conversion, kernel-side buffers, objects the library hands back, outputs
// whose type follows an input, the list rule).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "rtlink/shared_block.hpp"
#include "support/vision_host.hpp"
#include "vision/command.hpp"
#include "vision/wrap.hpp"

namespace {

using testsupport::Record;
using namespace vision;

class VisionCommands : public testsupport::VisionHost {
 protected:
  void SetUp() override {
    VisionHost::SetUp();
    ASSERT_EQ(create_workers(0, 1), 0);
  }
  void image(std::int32_t r, std::int32_t w, std::int32_t h, double v = 100, std::int32_t ch = 1) {
    auto a = command(cmd::kImageGenConst, Record().at(0, r).at(4, w).at(8, h).at(12, ch).at(16, KY_U8).at(24, v));
    ASSERT_EQ(a.result, 0) << text_of(a);
  }
  void matrix(std::int32_t r, std::int32_t rows, std::int32_t cols, double v) {
    auto a = command(cmd::kMatGenConst, Record().at(0, r).at(4, rows).at(8, cols).at(16, v));
    ASSERT_EQ(a.result, 0) << text_of(a);
  }
  std::int32_t type_of(std::int32_t r) { return i32_of(command(cmd::kObjectType, Record().at(0, r))); }
  std::int32_t count_of(std::int32_t r) { return i32_of(command(cmd::kListCount, Record().at(0, r))); }
  static double f64_of(const rtsim::VisionAnswer& a, std::size_t off) {
    double v = 0;
    if (a.data.size() >= off + 8) std::memcpy(&v, a.data.data() + off, 8);
    return v;
  }
  // Written as the host writes it before a start, through the driver's
  // mapping of the block (the workers read it through the host's; the
  // request's publication orders the two).
  sb::ConfigBlock& config() {
    return *reinterpret_cast<sb::ConfigBlock*>(sb::View(drv->device(0).shared_block()->view).bytes(sb::kConfigBlock));
  }
};

// Every command of the table, with a well-formed request (empty rows,
// zero numbers, empty texts, a length of 64): never 8402/8403, and a
// success answers the response length of its class, a failure its text.
TEST_F(VisionCommands, EveryCommandAnsweredWithTheLengthOfItsClass) {
  int ok = 0, failed = 0;
  std::set<std::int32_t> seen;
  for (const Line& line : command_lines()) {
    SCOPED_TRACE("command " + std::to_string(line.number) + " " + line.sig);
    wrap::Layout L = wrap::parse(line.sig);
    ASSERT_EQ(L.error, nullptr);
    Record r;
    std::int32_t next_row = 300;
    std::int32_t limit = 64;
    for (std::size_t i = 0; i < L.count; ++i) {
      const wrap::Tok& t = L.tok[i];
      if (wrap::is_row(t.kind)) r.at(t.off, next_row++);
      if (t.kind == wrap::K::Limit) r.at(t.off, limit);
    }
    auto a = command(line.number, r);
    seen.insert(line.number);
    ASSERT_NE(a.result, code::kUnassigned);
    ASSERT_NE(a.result, code::kCommandOutOfRange);
    if (a.result != 0) {
      ++failed;
      EXPECT_EQ(static_cast<std::size_t>(a.length), std::strlen(text_of(a).c_str()));
      continue;
    }
    ++ok;
    auto n = static_cast<std::size_t>(a.length);
    if (L.counted) {
      EXPECT_EQ(n, 4u + static_cast<std::size_t>(i32_of(a)));
    } else if (L.text_result) {
      EXPECT_GE(n, L.response + (L.nul ? 1 : 0));
      EXPECT_LE(n, L.response + static_cast<std::size_t>(limit));
    } else if (L.array_result) {
      EXPECT_EQ(n, L.response + 8 + 8 * static_cast<std::size_t>(i32_of(a, L.response)));
    } else {
      EXPECT_EQ(n, L.response);
    }
  }
  EXPECT_EQ(seen.size(), 559u);
  // Some succeed even on empty rows (parameters, counts, creators).
  EXPECT_GT(ok, 20);
  EXPECT_GT(failed, 100);
  (void)command(cmd::kReset);
}

TEST_F(VisionCommands, DisplayConversionDefaultsLimitsAndSwapsColours) {
  image(1, 100, 50);
  constexpr std::uint64_t kLatch = 0x5000;
  // 0 x 0: 640 x 480, written back into the request's record.
  auto a = command(6, Record().at(0, 1).at(8, 7).at(24, std::uint32_t{0x00112233}).at(48, kLatch));
  ASSERT_EQ(a.result, 0) << text_of(a);
  ASSERT_EQ(a.length, 32);
  EXPECT_EQ(i32_of(a, 0), 1) << "the library counted the first conversion";
  EXPECT_EQ(i32_of(a, 8), 640);
  EXPECT_EQ(i32_of(a, 12), 480);
  EXPECT_EQ(i32_of(a, 16), 100);
  EXPECT_EQ(i32_of(a, 20), 50);
  std::int32_t w = 0, h = 0;
  std::memcpy(&w, kernel().slot(0)->request.args + 16, 4);
  std::memcpy(&h, kernel().slot(0)->request.args + 20, 4);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  // The colour reaches the library with red and blue exchanged: the bars
  // around the image are blue 0x11, green 0x22, red 0x33.
  // The frame is read as a copy taken under the latch's lock.
  std::int32_t lw = 0, lh = 0, frame = 0;
  std::vector<std::uint8_t> px(640 * 480 * 4);
  ASSERT_EQ(ky_hmi_latchCopy(kLatch, px.data(), static_cast<std::int64_t>(px.size()), &lw, &lh, &frame), 0);
  ASSERT_EQ(lw, 640);
  ASSERT_EQ(lh, 480);
  EXPECT_EQ(frame, 1);
  EXPECT_EQ(px[0], 0x11);
  EXPECT_EQ(px[1], 0x22);
  EXPECT_EQ(px[2], 0x33);

  // A latch of 320 x 240 x 4 bytes: 640 x 480 becomes 320 x 240.
  config().kylat_size = 320 * 240 * 4;
  a = command(6, Record().at(0, 1).at(16, 640).at(20, 480).at(48, kLatch));
  ASSERT_EQ(a.result, 0) << text_of(a);
  EXPECT_EQ(i32_of(a, 8), 320);
  EXPECT_EQ(i32_of(a, 12), 240);
  // 1000 x 10 into 320*240 pixels: f = 7.68 >= 1, unchanged.
  a = command(6, Record().at(0, 1).at(16, 1000).at(20, 10).at(48, kLatch));
  EXPECT_EQ(i32_of(a, 8), 1000);
  config().kylat_size = 0;

  // 7: a part of the image into a display.
  auto draw = [&](std::int32_t row, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    return command(7, Record()
                          .at(0, row).at(4, 200).at(8, 100)                        // display
                          .at(12, 0).at(16, 0).at(20, 199).at(24, 99)              // window
                          .at(28, x1).at(32, y1).at(36, x2).at(40, y2)             // source
                          .at(48, kLatch + 1));
  };
  a = draw(1, 10, 10, 60, 40);
  ASSERT_EQ(a.result, 0) << text_of(a);
  EXPECT_EQ(a.length, 8);
  EXPECT_EQ(i32_of(a, 0), 100);
  EXPECT_EQ(i32_of(a, 4), 50);
  EXPECT_EQ(draw(1, 250, 10, 300, 40).result, code::kEmptyClip) << "outside the display";
  matrix(2, 2, 2, 1.0);
  EXPECT_EQ(draw(2, 0, 0, 10, 10).result, code::kNotImage);
  EXPECT_EQ(draw(3, 0, 0, 10, 10).result, code::kNotImage) << "empty row";
  (void)ky_hmi_releaseLatches();
}

TEST_F(VisionCommands, PackagesMoveKernelBuffersThroughFiles) {
  const std::string path = tmp.file("data.kpk");
  const char payload[] = "kernel-side package data";
  const auto n = static_cast<std::int32_t>(sizeof payload);
  std::uint64_t src = kernel().put_bytes(payload, sizeof payload);
  std::uint64_t count = kernel().alloc(4);
  auto a = command(48, Record().at(0, n).at(8, src).at(16, count).text(24, path.c_str()));
  ASSERT_EQ(a.result, 0) << text_of(a);
  std::int32_t written = 0;
  std::memcpy(&written, kernel().ptr(count), 4);
  EXPECT_EQ(written, n);

  a = command(50, Record().at(0, 64).text(4, path.c_str()));
  ASSERT_EQ(a.result, 0) << text_of(a);
  EXPECT_NE(text_of(a).find("bytes"), std::string::npos);

  std::uint64_t dst = kernel().alloc(64);
  a = command(49, Record().at(0, 64).at(8, dst).at(16, count).text(24, path.c_str()));
  ASSERT_EQ(a.result, 0) << text_of(a);
  EXPECT_EQ(std::memcmp(kernel().ptr(dst), payload, sizeof payload), 0);
  std::memcpy(&written, kernel().ptr(count), 4);
  EXPECT_EQ(written, n);

  // Too small a buffer, an address outside the kernel's memory, a damaged
  // file: refused, nothing written.
  EXPECT_EQ(command(49, Record().at(0, 4).at(8, dst).at(16, count).text(24, path.c_str())).result,
            KY_ERR_BUFFER_SMALL);
  EXPECT_EQ(command(48, Record().at(0, n).at(8, std::uint64_t{0}).at(16, count).text(24, path.c_str())).result,
            KY_ERR_NULL_POINTER);
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(14);
    f.put('X');
  }
  EXPECT_EQ(command(49, Record().at(0, 64).at(8, dst).at(16, count).text(24, path.c_str())).result,
            KY_ERR_FILE_CHECKSUM);
}

TEST_F(VisionCommands, ObjectsHandedBackAreCopiedIntoTheirRows) {
  image(1, 40, 30, 10);
  // NCC model from a 12 x 8 part of the image.
  ASSERT_EQ(command(85, Record().at(0, 1).at(4, 2).at(8, 5).at(12, 5).at(16, 12).at(20, 8)).result, 0);
  auto a = command(1936, Record().at(0, 2).at(4, 3).at(8, 0).at(16, 0.0).at(24, 0.0));
  ASSERT_EQ(a.result, 0) << text_of(a);
  EXPECT_EQ(type_of(3), KY_TYPE_NCC_MODEL);
  // The template comes back as a copy in row 4, the domain in row 5.
  a = command(1938, Record().at(0, 3).at(4, 4));
  ASSERT_EQ(a.result, 0) << text_of(a);
  auto info = command(75, Record().at(0, 4));
  EXPECT_EQ(i32_of(info, 0), 12);
  EXPECT_EQ(i32_of(info, 4), 8);
  ASSERT_EQ(command(1939, Record().at(0, 3).at(4, 5)).result, 0);
  EXPECT_EQ(i32_of(command(290, Record().at(0, 5))), 12 * 8);
  // The copy is the row's own: clearing it leaves the model's template.
  ASSERT_EQ(command(60, Record().at(0, 4)).result, 0);
  ASSERT_EQ(command(1938, Record().at(0, 3).at(4, 6)).result, 0);
  EXPECT_EQ(i32_of(command(75, Record().at(0, 6)), 0), 12);

  // An empty model row: 8601; a model without a template: 8621.
  EXPECT_EQ(command(1938, Record().at(0, 20).at(4, 4)).result, code::kNoObject);
  // (a model file the library cannot read yet leaves an empty model behind)
  a = command(1901, Record().at(0, 22).text(4, "none.ncm"));
  EXPECT_NE(a.result, 0);
  ASSERT_EQ(type_of(22), KY_TYPE_NCC_MODEL);
  EXPECT_EQ(command(1938, Record().at(0, 22).at(4, 4)).result, code::kNotImage);
  (void)command(cmd::kReset);
}

TEST_F(VisionCommands, ArithmeticOutputTakesTheFirstInputsType) {
  image(1, 8, 8, 50);
  matrix(2, 3, 3, -2.0);
  ASSERT_EQ(command(541, Record().at(0, 1).at(4, 10)).result, 0);  // abs
  EXPECT_EQ(type_of(10), KY_TYPE_IMAGE);
  ASSERT_EQ(command(541, Record().at(0, 2).at(4, 10)).result, 0);
  EXPECT_EQ(type_of(10), KY_TYPE_MATRIX);
  auto v = command(160, Record().at(0, 10).at(4, 1).at(8, 1));
  EXPECT_EQ(f64_of(v, 0), 2.0);
  // Mixed kinds do not combine.
  EXPECT_NE(command(542, Record().at(0, 1).at(4, 2).at(8, 11)).result, 0);
  (void)command(cmd::kReset);
}

TEST_F(VisionCommands, ListRuleFollowsTheInput) {
  // Two separate squares: one region, then a list of two.
  image(1, 40, 20, 0);
  ASSERT_EQ(command(251, Record().at(0, 2).at(8, 2.0).at(16, 2.0).at(24, 8.0).at(32, 8.0)).result, 0);
  ASSERT_EQ(command(251, Record().at(0, 3).at(8, 2.0).at(16, 20.0).at(24, 8.0).at(32, 28.0)).result, 0);
  ASSERT_EQ(command(270, Record().at(0, 2).at(4, 3).at(8, 4)).result, 0);  // union: one region
  ASSERT_EQ(command(267, Record().at(0, 4).at(4, 5).at(8, 8)).result, 0);  // connection: a list
  ASSERT_EQ(type_of(5), KY_TYPE_LIST);
  ASSERT_EQ(count_of(5), 2);

  // 349 on a region builds a region, on a list a list of the same length.
  ASSERT_EQ(command(349, Record().at(0, 2).at(4, 6).at(8, 3).at(12, 3)).result, 0);
  EXPECT_EQ(type_of(6), KY_TYPE_REGION);
  ASSERT_EQ(command(349, Record().at(0, 5).at(4, 7).at(8, 3).at(12, 3)).result, 0);
  EXPECT_EQ(type_of(7), KY_TYPE_LIST);
  EXPECT_EQ(count_of(7), 2);
  // On a pointer list it works on the plain list behind it.
  ASSERT_EQ(command(cmd::kListInsert, Record().at(0, 2).at(4, 8).at(8, 0)).result, 0);
  ASSERT_EQ(command(cmd::kListInsert, Record().at(0, 3).at(4, 8).at(8, 1)).result, 0);
  ASSERT_EQ(count_of(8), 2);
  ASSERT_EQ(command(349, Record().at(0, 8).at(4, 9).at(8, 3).at(12, 3)).result, 0);
  EXPECT_EQ(type_of(9), KY_TYPE_LIST);
  EXPECT_EQ(count_of(9), 2);
  // The output row held a list: on success it receives the region.
  ASSERT_EQ(command(349, Record().at(0, 2).at(4, 9).at(8, 3).at(12, 3)).result, 0);
  EXPECT_EQ(type_of(9), KY_TYPE_REGION);
  (void)command(cmd::kReset);
}

// Every inline array of the table ends at the record: the largest count
// whose elements fit is served, one more answers 8424 before anything is
// read. The element width comes from the signature (D2: points of two
// doubles), the count from its `#` or from the two dimensions before it.
TEST_F(VisionCommands, InlineArraysEndAtTheRecord) {
  int arrays = 0;
  for (const Line& line : command_lines()) {
    wrap::Layout L = wrap::parse(line.sig);
    for (std::size_t i = 1; i < L.count; ++i) {
      const wrap::Tok& t = L.tok[i];
      if (!wrap::is_array(t.kind)) continue;
      SCOPED_TRACE("command " + std::to_string(line.number) + " " + line.sig);
      ++arrays;
      const std::int64_t fit = t.size / wrap::element_bytes(t);
      const bool dims = L.tok[i - 1].kind == wrap::K::I32;  // rows and columns before the values
      ASSERT_TRUE(dims || L.tok[i - 1].kind == wrap::K::Count);
      for (std::int64_t n : {fit, fit + 1}) {
        Record r;
        std::int32_t next_row = 400;
        for (std::size_t k = 0; k < L.count; ++k)
          if (wrap::is_row(L.tok[k].kind)) r.at(L.tok[k].off, next_row++);
        if (dims) r.at(L.tok[i - 2].off, std::int32_t{1}).at(L.tok[i - 1].off, static_cast<std::int32_t>(n));
        else r.at(L.tok[i - 1].off, static_cast<std::int32_t>(n));
        auto a = command(line.number, r);
        if (n > fit) EXPECT_EQ(a.result, code::kBadRecord) << "count " << n;
        else EXPECT_NE(a.result, code::kBadRecord) << "count " << n << ": " << text_of(a);
      }
      if (dims) {  // dimensions whose product (in bytes) overflows
        Record r;
        r.at(L.tok[i - 2].off, INT32_MAX).at(L.tok[i - 1].off, INT32_MAX);
        EXPECT_EQ(command(line.number, r).result, code::kBadRecord);
      }
    }
  }
  EXPECT_GE(arrays, 6);  // 163, 165, 169, 172, 256, 1961
  (void)command(cmd::kReset);
}

// A polygon of the most corners that fit: (row, column) pairs to the last
// byte of the record, read whole.
TEST_F(VisionCommands, PolygonReadsPointsToTheRecordsEnd) {
  constexpr std::int32_t kFit = static_cast<std::int32_t>((mbx::kDataSize - 8) / sizeof(KyPointRC));
  Record r;
  r.at(0, std::int32_t{1}).at(4, kFit);
  // A square traced with kFit corners: the last ones close it.
  for (std::int32_t k = 0; k < kFit; ++k) {
    double side = k * 4.0 / kFit;
    double row = 10, col = 10;
    if (side < 1) col = 10 + 40 * side;
    else if (side < 2) { col = 50; row = 10 + 40 * (side - 1); }
    else if (side < 3) { row = 50; col = 50 - 40 * (side - 2); }
    else row = 50 - 40 * (side - 3);
    r.at(8 + 16 * static_cast<std::size_t>(k), row).at(16 + 16 * static_cast<std::size_t>(k), col);
  }
  auto a = command(256, r);
  ASSERT_EQ(a.result, 0) << text_of(a);
  auto area = command(290, Record().at(0, 1));
  ASSERT_EQ(area.result, 0);
  EXPECT_NEAR(i32_of(area), 41 * 41, 41 * 2);
  r.at(4, kFit + 1);
  EXPECT_EQ(command(256, r).result, code::kBadRecord);
  (void)command(cmd::kReset);
}

}  // namespace
