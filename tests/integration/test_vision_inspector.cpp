// The vision inspector against rows a kernel program filled through the
// mailboxes: an image, a threshold region, its contours, match results, an
// element reference, pointer lists. Summaries, pictures whose pixels are
// the row's, overlays where the region is, busy rows, bad input; and the
// same through rthostctl against the host as a separate process.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "hostcall/numbers.hpp"
#include "support/host_process.hpp"
#include "support/vision_host.hpp"
#include "vision/inspector.hpp"

namespace {

using testsupport::Record;
using namespace vision;

// The rows every test starts from (image 80 x 60 of grey 20 with a
// rectangle of 220 over rows 20..39, columns 30..59):
constexpr std::int32_t kImageRow = 1;
// The threshold keeps 20 rows of 30 columns, which is the area of 600 that the summaries are
// checked against.
constexpr std::int32_t kRegionRow = 3;     // the rectangle, thresholded
constexpr std::int32_t kContoursRow = 5;   // its outer boundary: one contour
// A 1 x 4 matrix serves as the match; its first two cells are the row and column where the overlay
// test looks for the cross.
constexpr std::int32_t kMatchesRow = 7;    // one match (row 5, column 5, angle 0.5, score 0.9)
// Filled from a pointer list, this row carries no link back to row 5, so it is listed with
// list_row -1, unlike the reference into a plain list built in ElementReferencesIntoPlainLists.
constexpr std::int32_t kReferenceRow = 8;  // shares element 0 of the contours (a pointer)
constexpr int kRectPoints = 2 * (20 + 30) - 4;

// The kernel side of the fill, for either fixture: post(number, record).
template <class Post>
void fill_rows(Post post) {
  // The order is fixed: the drawing needs the image, the threshold needs the drawn rectangle, the
  // contours need the region, and the reference needs the contours. Each command reads rows that
  // earlier ones filled.
  post(cmd::kImageGenConst, Record().at(0, kImageRow).at(4, 80).at(8, 60).at(12, 1).at(16, KY_U8).at(24, 20.0));
  // The colour has 0xDC = 220 in every channel, so channel order cannot affect the grey result.
  // The corners are inclusive: rows 20..39 and columns 30..59.
  post(cmd::kDrawRect, Record().at(0, kImageRow).at(8, 20.0).at(16, 30.0).at(24, 39.0).at(32, 59.0)
                           .at(40, std::uint32_t{0xDCDCDC}).at(44, -1));
  // The lower bound of 130 lies between the background's 20 and the rectangle's 220, so exactly
  // the 20 x 30 rectangle is selected.
  post(cmd::kRegionThreshold, Record().at(0, kImageRow).at(4, kRegionRow).at(8, 130.0).at(16, 255.0));
  post(cmd::kContourGen, Record().at(0, kRegionRow).at(4, kContoursRow).at(8, 0));
  // The constant fill puts 5.0 into all four cells, so the row and column of the match are both 5.
  post(cmd::kMatGenConst, Record().at(0, kMatchesRow).at(4, 1).at(8, 4).at(16, 5.0));
  post(cmd::kElementReference, Record().at(0, kContoursRow).at(4, kReferenceRow).at(8, 0));
}

// Channels are kept as int so that blending arithmetic and printing treat them as numbers, not as
// characters.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
// GoogleTest finds this operator through the argument's type and prints failed pixel comparisons
// as "(r,g,b)" instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Rgb& c) { return o << "(" << c.r << "," << c.g << "," << c.b << ")"; }
// Unpacks 0xRRGGBB, with red in the high byte: 0x112233 gives (17,34,51). overlay_colour returns
// this layout, so tests compare it directly with pixels.
Rgb of(std::uint32_t c) { return {static_cast<int>(c >> 16 & 0xFF), static_cast<int>(c >> 8 & 0xFF), static_cast<int>(c & 0xFF)}; }
// Pixels are three interleaved bytes with no padding between rows: row 2, column 1 of a 4-wide
// picture starts at byte (2 * 4 + 1) * 3 = 27. The order is row, then column, the reverse of
// Picture::values_at, and nothing checks the bounds.
Rgb at(const Picture& p, int row, int col) {
  const std::uint8_t* q = p.rgb.data() + (static_cast<std::size_t>(row) * p.width + col) * 3;
  return {q[0], q[1], q[2]};
}
// The region's fill: (1 - 0.35) pixel + 0.35 colour, per channel.
bool blended(Rgb got, int grey, Rgb colour) {
  // The tolerance of one grey level admits either rounding direction. Grey 220 under a colour
  // channel of 255 gives 143 + 89.25 = 232.25, so both 232 and 233 pass.
  auto one = [](int g, int c, int v) { return std::abs(v - (0.65 * g + 0.35 * c)) <= 1.0; };
  return one(grey, colour.r, got.r) && one(grey, colour.g, got.g) && one(grey, colour.b, got.b);
}

// Returns null when the row is not listed, which is how tests check that an empty row is left out.
// The pointer goes into the caller's vector, so it must not be used after that vector is filled
// again.
const RowEntry* find(const std::vector<RowEntry>& rows, std::int32_t r) {
  for (const RowEntry& e : rows)
    if (e.row == r) return &e;
  return nullptr;
}
// Answers -1 for a name the summary does not have, so a missing figure fails any comparison with a
// count or length.
double figure(const Summary& s, const char* name) {
  for (const auto& [n, v] : s.figures)
    if (n == name) return v;
  return -1;
}

// Rows are filled by commands through the worker, but the inspector is called directly in the
// test's process. Both work on the same vision service, so a test can change a row by command, or
// under its mutex, and inspect it at once.
class VisionInspector : public testsupport::VisionHost {
 protected:
  void SetUp() override {
    VisionHost::SetUp();
    ASSERT_EQ(create_workers(0, 1), 0);
    // The ASSERT returns from the lambda only, so the remaining commands are still posted after a
    // failure. GoogleTest then skips the test body because SetUp recorded a fatal failure.
    fill_rows([&](std::int32_t number, const Record& r) {
      auto a = command(number, r);
      ASSERT_EQ(a.result, 0) << "command " << number << ": " << text_of(a);
    });
  }
  void TearDown() override {
    // A test may already have stopped the library and its workers, as BadInputGetsAClearAnswer
    // does; the reset is sent only while the library is initialised.
    if (vision().initialised()) (void)command(cmd::kReset);
    VisionHost::TearDown();
  }
  // (made when used: the vision service exists from SetUp on)
  Inspector inspector() { return Inspector(vision()); }
};

TEST_F(VisionInspector, RowsAreListedWithTheirSummaries) {
  std::vector<RowEntry> rows;
  std::string why;
  ASSERT_EQ(inspector().rows(rows, why), Outcome::ok) << why;
  // Rows 1, 3, 5, 7 and 8; empty rows are not listed.
  ASSERT_EQ(rows.size(), 5u);
  const RowEntry* img = find(rows, kImageRow);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->object.kind, "image");
  EXPECT_EQ(img->object.text, "80 x 60 x 1 u8");
  const RowEntry* re = find(rows, kRegionRow);
  ASSERT_TRUE(re);
  EXPECT_EQ(re->object.text, "area 600, rows 20..39, columns 30..59");
  const RowEntry* list = find(rows, kContoursRow);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->object.kind, "pointer list");  // lists the commands make are pointer lists
  EXPECT_EQ(list->object.count, 1);
  ASSERT_EQ(list->object.elements.size(), 1u);
  EXPECT_EQ(figure(list->object.elements[0], "points"), kRectPoints);
  // The contour runs through pixel centres, so its sides span 19 and 29 steps instead of 20 and
  // 30. The closed length is 96, equal to the number of boundary points.
  EXPECT_DOUBLE_EQ(figure(list->object.elements[0], "length"), 2 * (19 + 29));
  const RowEntry* ref = find(rows, kReferenceRow);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->list_row, -1);
  EXPECT_EQ(ref->object.kind, "contour");
  EXPECT_EQ(find(rows, kMatchesRow)->object.text, "1 x 4");
  const std::string json = rows_json(rows);
  EXPECT_NE(json.find("{\"row\":3,\"busy\":false,\"type\":\"region\",\"summary\":\"area 600, rows 20..39, columns "
                      "30..59\",\"area\":600,\"row1\":20,\"col1\":30,\"row2\":39,\"col2\":59}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"row\":8,\"busy\":false,\"type\":\"contour\",\"summary\":\"96 points, length 96.0\""),
            std::string::npos)
      << json;
}

// Builds the rows by hand with set_row, because the fixture's own reference comes from a pointer
// list and so does not exercise the list_row and element fields.
TEST_F(VisionInspector, ElementReferencesIntoPlainLists) {
  // Row 20 holds a plain list of one region; row 21 refers to its element
  // 0 (the list row owns it).
  KyHandle list = ky_obj_create(KY_TYPE_LIST);
  ASSERT_EQ(ky_list_append(list, row_at(kRegionRow).handle), 0);
  set_row(20, Row{list, kOwned, kNoElement});
  // The second and third fields name the list's row and the element index, in place of the kOwned
  // and kNoElement that row 20 carries. The inspector uses them to see that the list has changed.
  set_row(21, Row{ky_list_get(list, 0), 20, 0});
  std::vector<RowEntry> listed;
  std::string why;
  ASSERT_EQ(inspector().rows(listed, why), Outcome::ok) << why;
  const RowEntry* ref = find(listed, 21);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->list_row, 20);
  EXPECT_EQ(ref->element, 0);
  EXPECT_EQ(ref->object.text, "area 600, rows 20..39, columns 30..59");
  EXPECT_NE(rows_json(listed).find("{\"row\":21,\"busy\":false,\"list_row\":20,\"element\":0,\"type\":\"region\""),
            std::string::npos);
  Picture p;
  const RowRef overlays[] = {{21}};
  ASSERT_EQ(inspector().picture({kImageRow}, overlays, 0, p, why), Outcome::ok) << why;
  EXPECT_EQ(at(p, 20, 45), of(overlay_colour(0)));
  // The list emptied between the list and the view: the reference is
  // stale; the inspector says so and leaves the row as it is.
  ASSERT_EQ(command(cmd::kClearObject, Record().at(0, 20)).result, 0);
  Owned copy;
  EXPECT_EQ(inspector().copy({21}, copy, why), Outcome::empty);
  EXPECT_EQ(why, "row 21 is empty");
  // The stale handle is still in the row: copying reports it as empty without writing to the row.
  EXPECT_NE(row_at(21).handle, 0u);
  ASSERT_EQ(inspector().rows(listed, why), Outcome::ok);
  EXPECT_FALSE(find(listed, 21));
}

TEST_F(VisionInspector, PictureOfAnImageRowHoldsItsPixels) {
  // a colour image too: channel 0 is red
  ASSERT_EQ(command(cmd::kImageGenConst, Record().at(0, 2).at(4, 4).at(8, 3).at(12, 3).at(16, KY_U8).at(24, 0.0)).result, 0);
  {
    // The row's mutex is taken before its handle is read and held until the last pixel is written,
    // so no worker can replace the image in between.
    KyHandle m = rows().row_mutex(2);
    ASSERT_EQ(ky_sys_lockMutex(m), 0);
    KyHandle h = rows().row(2).handle;
    (void)ky_img_setValue(h, 1, 2, 0, 200);
    (void)ky_img_setValue(h, 1, 2, 1, 100);
    (void)ky_img_setValue(h, 1, 2, 2, 50);
    (void)ky_sys_unlockMutex(m);
  }
  Picture p;
  std::string why;
  ASSERT_EQ(inspector().picture({kImageRow}, {}, 0, p, why), Outcome::ok) << why;
  ASSERT_EQ(p.width, 80);
  ASSERT_EQ(p.height, 60);
  // A step of 1 means that the picture was not reduced: one picture pixel for each image pixel.
  EXPECT_EQ(p.step, 1);
  // Mismatches are counted so that a broken picture gives one failure instead of up to 4800.
  int wrong = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) {
      int v = (y >= 20 && y <= 39 && x >= 30 && x <= 59) ? 220 : 20;
      wrong += !(at(p, y, x) == Rgb{v, v, v});
    }
  EXPECT_EQ(wrong, 0);
  // The arguments are column, then row: (45, 30) lies in the rectangle, while the swapped pair
  // would hit background at row 45.
  EXPECT_EQ(p.values_at(45, 30), std::vector<double>{220});
  // Column 80 is one past the last, 79; the answer is an empty vector, not a zero value.
  EXPECT_TRUE(p.values_at(80, 0).empty());
  // the PNG holds the same pixels
  std::string png = encode_png(p);
  // The inner Mat only wraps the string's bytes as one row, so png must outlive the decoding; the
  // decoded image has its own memory.
  cv::Mat back = cv::imdecode(cv::Mat(1, static_cast<int>(png.size()), CV_8U, png.data()), cv::IMREAD_COLOR);
  ASSERT_EQ(back.cols, 80);
  EXPECT_EQ(back.at<cv::Vec3b>(30, 45), cv::Vec3b(220, 220, 220));
  EXPECT_EQ(back.at<cv::Vec3b>(0, 0), cv::Vec3b(20, 20, 20));

  ASSERT_EQ(inspector().picture({2}, {}, 0, p, why), Outcome::ok) << why;
  EXPECT_EQ(at(p, 2, 1), (Rgb{200, 100, 50}));
  png = encode_png(p);
  back = cv::imdecode(cv::Mat(1, static_cast<int>(png.size()), CV_8U, png.data()), cv::IMREAD_COLOR);
  EXPECT_EQ(back.at<cv::Vec3b>(2, 1), cv::Vec3b(50, 100, 200));  // PNG files are read as blue, green, red
  EXPECT_EQ(p.values_at(1, 2), (std::vector<double>{200, 100, 50}));
}

TEST_F(VisionInspector, OverlaysLandWhereTheRegionIs) {
  // An overlay's colour follows its position in this array, not its row number or type: the region
  // gets colour 0 and the match colour 1.
  const RowRef overlays[] = {{kRegionRow}, {kMatchesRow}};
  Picture p;
  std::string why;
  ASSERT_EQ(inspector().picture({kImageRow}, overlays, 0, p, why), Outcome::ok) << why;
  EXPECT_TRUE(p.notes.empty());
  const Rgb region = of(overlay_colour(0)), match = of(overlay_colour(1));
  // the outline in the region's colour, the inside blended, the outside as it was
  for (auto [row, col] : {std::pair{20, 45}, {39, 45}, {30, 30}, {30, 59}}) EXPECT_EQ(at(p, row, col), region) << row << "," << col;
  // The second and third points lie one pixel inside opposite corners, so they also catch an
  // outline drawn thicker than one pixel.
  for (auto [row, col] : {std::pair{30, 45}, {21, 31}, {38, 58}}) EXPECT_TRUE(blended(at(p, row, col), 220, region)) << at(p, row, col);
  // The first four points lie one pixel beyond each side of the rectangle, which catches an
  // overlay shifted by one or a fill that spills over.
  for (auto [row, col] : {std::pair{19, 45}, {40, 45}, {30, 29}, {30, 60}, {50, 70}}) EXPECT_EQ(at(p, row, col), (Rgb{20, 20, 20}));
  // the match's cross at (5, 5)
  EXPECT_EQ(at(p, 5, 5), match);
  EXPECT_EQ(at(p, 5, 1), match);
  // contours (the list, and the element the reference row names) on the boundary
  const RowRef contours[] = {{kContoursRow}};
  ASSERT_EQ(inspector().picture({kImageRow}, contours, 0, p, why), Outcome::ok) << why;
  EXPECT_EQ(at(p, 20, 45), region);
  // A contour is drawn as a line without fill, so the inside keeps its plain 220. It also shows
  // that the region blended into p by the previous call is gone.
  EXPECT_EQ(at(p, 30, 45), (Rgb{220, 220, 220}));
  // Both overlays name the same contour, once by list row and element, once through the reference
  // row. They cover the same pixels, so the later colour must win.
  const RowRef element[] = {{kContoursRow, 0}, {kReferenceRow}};
  ASSERT_EQ(inspector().picture({kImageRow}, element, 0, p, why), Outcome::ok) << why;
  EXPECT_EQ(at(p, 39, 59), of(overlay_colour(1)));  // the second overlay is drawn last
}

// The worker thread holds the row's mutex while the main thread inspects. Copying answers busy,
// listing keeps the row with its busy flag, and a picture leaves it out with a note; once the
// mutex is released, the same copy succeeds.
TEST_F(VisionInspector, BusyRowIsReportedNotWaitedFor) {
  // A worker's hold on the region's row (another thread: row mutexes are
  // re-entrant for their holder).
  std::mutex mu;
  std::condition_variable cv;
  bool held = false, release = false;
  std::thread worker([&] {
    KyHandle m = rows().row_mutex(kRegionRow);
    (void)ky_sys_lockMutex(m);
    {
      // Waiting on cv gives up mu but keeps the row's mutex, so the main thread can go on while
      // the row stays busy.
      std::unique_lock lk(mu);
      held = true;
      cv.notify_all();
      cv.wait(lk, [&] { return release; });
    }
    (void)ky_sys_unlockMutex(m);
  });
  {
    // Without this wait the first copy could run before the worker has locked the row and find it
    // free.
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return held; });
  }
  Owned copy;
  std::string why;
  EXPECT_EQ(inspector().copy({kRegionRow}, copy, why), Outcome::busy);
  EXPECT_EQ(why, "row 3 is busy");
  std::vector<RowEntry> listed;
  ASSERT_EQ(inspector().rows(listed, why), Outcome::ok);
  ASSERT_TRUE(find(listed, kRegionRow));
  EXPECT_TRUE(find(listed, kRegionRow)->busy);
  EXPECT_FALSE(find(listed, kImageRow)->busy);
  Picture p;
  const RowRef overlays[] = {{kRegionRow}};
  ASSERT_EQ(inspector().picture({kImageRow}, overlays, 0, p, why), Outcome::ok) << why;
  EXPECT_EQ(p.notes, std::vector<std::string>{"row 3 is busy"});
  {
    // The flag changes under mu, so the worker cannot check it, miss the change and then sleep
    // through the notification.
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  // Joining guarantees that the row's mutex has been unlocked before the last copy expects to get
  // it.
  worker.join();
  EXPECT_EQ(inspector().copy({kRegionRow}, copy, why), Outcome::ok) << why;
}

TEST_F(VisionInspector, BadInputGetsAClearAnswer) {
  struct Case {
    RowRef image;
    std::vector<RowRef> overlays;
    Outcome outcome;
    const char* message;
  };
  // The limits are tested just beyond their edges: row 16448 follows the last valid row, 16447,
  // and nine overlays are one more than the eight allowed. Messages are compared in full, so
  // rewording one in the inspector breaks its case.
  const Case cases[] = {
      {{-1}, {}, Outcome::out_of_range, "row -1 is out of range (0..16447)"},
      {{16448}, {}, Outcome::out_of_range, "row 16448 is out of range (0..16447)"},
      {{100}, {}, Outcome::empty, "row 100 is empty"},
      {{kRegionRow}, {}, Outcome::not_an_image, "row 3 holds a region, not an image to draw over"},
      {{kContoursRow, 0}, {}, Outcome::not_an_image, "row 5 element 0 holds a contour, not an image to draw over"},
      {{kRegionRow, 0}, {}, Outcome::empty, "row 3 holds no list"},
      {{kContoursRow, 1}, {}, Outcome::empty, "row 5 element 1 does not exist"},
      {{kImageRow}, std::vector<RowRef>(9, RowRef{kRegionRow}), Outcome::refused, "at most 8 rows are drawn over an image"},
  };
  for (const Case& c : cases) {
    Picture p;
    std::string why;
    EXPECT_EQ(inspector().picture(c.image, c.overlays, 0, p, why), c.outcome) << why;
    EXPECT_EQ(why, c.message);
  }
  // overlays that cannot be drawn are named, the rest drawn
  Picture p;
  std::string why;
  // The same faults that fail the call for the image row only add a note here. Notes keep the
  // order of the overlays.
  const RowRef odd[] = {{200}, {kImageRow}, {16448}};
  ASSERT_EQ(inspector().picture({kImageRow}, odd, 0, p, why), Outcome::ok) << why;
  EXPECT_EQ(p.notes, (std::vector<std::string>{"row 200 is empty", "row 1: image is not drawn",
                                               "row 16448 is out of range (0..16447)"}));
  // Rows emptied between the list and the view.
  ASSERT_EQ(command(cmd::kReset).result, 0);
  Owned copy;
  EXPECT_EQ(inspector().copy({kRegionRow}, copy, why), Outcome::empty);
  EXPECT_EQ(why, "row 3 is empty");
  std::vector<RowEntry> listed;
  ASSERT_EQ(inspector().rows(listed, why), Outcome::ok);
  EXPECT_TRUE(listed.empty());
  EXPECT_EQ(answer(vision(), "rows text"), "no row holds an object\n");
  // no library: refused
  stop_kernel();  // the workers leave
  // Stopping the library here is also why TearDown checks initialised() before it sends a reset.
  vision().stop();
  EXPECT_EQ(inspector().rows(listed, why), Outcome::stopped);
  EXPECT_EQ(why, "the vision library is not running");
  EXPECT_EQ(answer(vision(), "rows json"), "error the vision library is not running\n");
}

TEST_F(VisionInspector, PointerListsAndListsOfLists) {
  // rows 10 and 11: pointer lists sharing the region; 11 also holds 10
  for (int k = 0; k < 2; ++k)
    ASSERT_EQ(command(cmd::kListInsert, Record().at(0, kRegionRow).at(4, 10).at(8, -1)).result, 0);
  ASSERT_EQ(command(cmd::kListInsert, Record().at(0, kRegionRow).at(4, 11).at(8, -1)).result, 0);
  // An index of -1 appends: the region inserted first stays element 0 and list 10 becomes element
  // 1.
  ASSERT_EQ(command(cmd::kListInsert, Record().at(0, 10).at(4, 11).at(8, -1)).result, 0);
  EXPECT_EQ(command(cmd::kListInsert, Record().at(0, 10).at(4, 10).at(8, -1)).result, code::kSameRows);
  (void)command(cmd::kListInsert, Record().at(0, 11).at(4, 10).at(8, -1));  // a cycle: refused by the library
  std::vector<RowEntry> listed;
  std::string why;
  ASSERT_EQ(inspector().rows(listed, why), Outcome::ok);
  const RowEntry* ten = find(listed, 10);
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->object.kind, "pointer list");
  // Still two elements, so the attempt to insert row 11 into row 10 has added nothing.
  EXPECT_EQ(ten->object.text, "2 elements: 2 regions");
  const RowEntry* eleven = find(listed, 11);
  ASSERT_TRUE(eleven);
  ASSERT_EQ(eleven->object.elements.size(), 2u);
  EXPECT_EQ(eleven->object.elements[1].count, 2);
  // drawn: each element of the copy
  Picture p;
  const RowRef overlays[] = {{11}};
  ASSERT_EQ(inspector().picture({kImageRow}, overlays, 0, p, why), Outcome::ok) << why;
  EXPECT_EQ(at(p, 20, 45), of(overlay_colour(0)));
  // No note means that the nested list was drawn through its elements too, not skipped as
  // something undrawable.
  EXPECT_TRUE(p.notes.empty());
  const std::string text = rows_text(listed);
  EXPECT_NE(text.find("    11  pointer list 2 elements: 1 region, 1 pointer list\n"), std::string::npos) << text;
}

TEST_F(VisionInspector, HugeImagesAreCopiedAndShownScaled) {
  // 9000 x 8000: more than the inspector copies whole
  ASSERT_EQ(command(cmd::kImageGenConst, Record().at(0, 12).at(4, 9000).at(8, 8000).at(12, 1).at(16, KY_U16).at(24, 300.0)).result, 0);
  Picture p;
  std::string why;
  const RowRef overlays[] = {{kRegionRow}};
  // The limit is 1048576 pixels. The source has 72 million, so reducing it by 8 still gives 1125 x
  // 1000 = 1125000, too many; 9 is the smallest step that fits, at about 1000 x 889.
  ASSERT_EQ(inspector().picture({12}, overlays, std::int64_t{1} << 20, p, why), Outcome::ok) << why;
  EXPECT_LE(std::int64_t{p.width} * p.height, std::int64_t{1} << 20);
  EXPECT_GE(p.step, 9);
  EXPECT_EQ(p.source_width, 9000);
  EXPECT_EQ(p.source_height, 8000);
  // Coordinates are those of the source even when the picture is reduced, and the value is the
  // 16-bit original, which no 8-bit picture pixel could hold.
  EXPECT_EQ(p.values_at(8999, 7999), std::vector<double>{300});
  ASSERT_EQ(p.notes.size(), 1u);
  // rfind with position 0 tests only for a prefix, so the rest of the note is free to change.
  EXPECT_EQ(p.notes[0].rfind("overlays are not drawn", 0), 0u) << p.notes[0];
  // a constant 16-bit image shows as one grey
  EXPECT_EQ(at(p, 0, 0), at(p, p.height - 1, p.width - 1));
}

// ---------------------------------------------------------------- rthostctl

class InspectorProcess : public testsupport::HostProcess {};

// The test plays the kernel side itself: it creates the workers by a host call and posts the same
// fill through the mailbox. It then checks the tool's output, exit status and PNG files, which are
// all it can see of the separate process.
TEST_F(InspectorProcess, RowsAndPicturesThroughRthostctl) {
  write_config("");
  start_driver();
  spawn();
  ASSERT_EQ(shell::control_request(shell::kMsgOutsideControl, 1, 0), 0);
  rtsim::HostCall workers;
  workers.number = hostcall::call::kCreateVisionWorkers;
  workers.v[0] = 0;
  workers.v[1] = 1;
  ASSERT_TRUE(kernel().call(0, workers).done);
  std::uint32_t seq = 100;
  // Each answer is awaited before the next request is posted, since later commands read the rows
  // of earlier ones; every request gets a sequence number of its own.
  fill_rows([&](std::int32_t number, const Record& r) {
    ASSERT_TRUE(kernel().post_vision(0, number, ++seq, r.bytes.data(), r.bytes.size()));
    rtsim::VisionAnswer a = kernel().wait_vision(0, 10000);
    ASSERT_TRUE(a.answered);
    ASSERT_EQ(a.result, 0) << "command " << number;
  });

  auto [json, st] = testsupport::rthostctl({"rows", "--json"});
  ASSERT_EQ(st, 0) << json;
  EXPECT_NE(json.find("{\"row\":1,\"busy\":false,\"type\":\"image\",\"summary\":\"80 x 60 x 1 u8\",\"width\":80,"
                      "\"height\":60,\"channels\":1,\"value_type\":\"u8\"}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"row\":3,\"busy\":false,\"type\":\"region\",\"summary\":\"area 600,"), std::string::npos);
  EXPECT_NE(json.find("\"row\":5,\"busy\":false,\"type\":\"pointer list\",\"summary\":\"1 element: 1 contour\",\"count\":1,"
                      "\"elements\":[{\"type\":\"contour\",\"summary\":\"96 points, length 96.0\",\"points\":96"),
            std::string::npos)
      << json;
  auto [text, st_text] = testsupport::rthostctl({"rows"});
  EXPECT_EQ(st_text, 0);
  EXPECT_NE(text.find("     3  region       area 600, rows 20..39, columns 30..59\n"), std::string::npos) << text;

  const std::string file = home + "/row1.png";
  auto [said, st_png] = testsupport::rthostctl({"row", "1", "--png", file});
  ASSERT_EQ(st_png, 0) << said;
  EXPECT_EQ(said, file + ": 80 x 60\n");
  // Reading unchanged checks the file as stored: it must already have three 8-bit channels, even
  // for a grey image, for the Vec3b access below to fit.
  cv::Mat png = cv::imread(file, cv::IMREAD_UNCHANGED);
  ASSERT_EQ(png.cols, 80);
  ASSERT_EQ(png.rows, 60);
  EXPECT_EQ(png.at<cv::Vec3b>(30, 45), cv::Vec3b(220, 220, 220));
  EXPECT_EQ(png.at<cv::Vec3b>(10, 10), cv::Vec3b(20, 20, 20));

  // the region over the image: its outline in the first overlay colour
  const std::string over = home + "/over.png";
  // The first value after --over is the image row to draw on. Row 3 then becomes overlay 0, and
  // 5:0, meaning element 0 of row 5, becomes overlay 1.
  ASSERT_EQ(testsupport::rthostctl({"row", "3", "--png", over, "--over", "1", "5:0"}).second, 0);
  png = cv::imread(over, cv::IMREAD_COLOR);
  const Rgb second = of(overlay_colour(1));
  EXPECT_EQ(png.at<cv::Vec3b>(20, 45), cv::Vec3b(second.b, second.g, second.r));  // the contour, drawn last
  const Rgb first = of(overlay_colour(0));
  cv::Vec3b inside = png.at<cv::Vec3b>(30, 45);
  // OpenCV hands back blue, green, red, so the channels are reversed to build the Rgb.
  EXPECT_TRUE(blended({inside[2], inside[1], inside[0]}, 220, first));

  struct Bad {
    std::vector<std::string> args;
    int status;
  };
  // Status 2 means that the command line itself is malformed; status 1 means that a well-formed
  // request could not be carried out, including a file that cannot be written.
  const Bad bad[] = {
      {{"row", "99999", "--png", over}, 1},        // out of range
      {{"row", "3", "--png", over}, 1},            // not an image
      {{"row", "42", "--png", over}, 1},           // empty
      {{"row", "x", "--png", over}, 2},            // usage
      {{"row", "1", "--png"}, 2},                  // usage
      {{"row", "1", "--png", over, "--over"}, 2},  // usage
      {{"rows", "--bogus"}, 2},
      {{"row", "1", "--png", "/nonexistent-dir/f.png"}, 1},
  };
  for (const Bad& b : bad) EXPECT_EQ(testsupport::rthostctl(b.args).second, b.status) << b.args[1];
  ::kill(pid, SIGTERM);
  // The host has to be gone before the last call, which expects status 1 because nothing answers.
  reap();
  EXPECT_EQ(testsupport::rthostctl({"rows"}).second, 1);  // no host
}

}  // namespace
