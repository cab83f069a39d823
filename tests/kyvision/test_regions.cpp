// Region operations checked against the same operation on a binary mask
// with OpenCV, over a table of generated shapes and random images.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <tuple>

#include <opencv2/imgproc.hpp>

#include "helpers.hpp"

using namespace kytest;

namespace {

// A closing of radius 15 grows a shape by 15 pixels and then looks 15 further, so 30 pixels around
// it matter and 34 leaves a little over. The margin also guarantees that pixel (0, 0) is
// background, which the holes test relies on.
constexpr int kPad = 34;  // zeros around every shape: room for radius 15 closings

struct Shape {
    const char* name;
    std::function<cv::Mat()> make;  // 8-bit mask, 0 / 255
};

// Widens the mask by kPad on all four sides, so a core of 40 rows by 50 columns becomes 108 by
// 118. Tests must take their frame from the padded mask's cols and rows, not from the core's.
cv::Mat padded(const cv::Mat& core) {
    cv::Mat out;
    cv::copyMakeBorder(core, out, kPad, kPad, kPad, kPad, cv::BORDER_CONSTANT, cv::Scalar(0));
    return out;
}

// Fills a coarse grid with uniform noise, enlarges it smoothly and cuts it at 128, which leaves
// blobs roughly cell pixels across. With w 160, h 120 and cell 12 the grid has 10 rows and 13
// columns; the lower bound of 2 keeps a grid to interpolate when cell is large. The same seed
// gives the same mask again.
cv::Mat randomField(int w, int h, int cell, uint64_t seed) {
    cv::RNG rng(seed);
    cv::Mat coarse(std::max(2, h / cell), std::max(2, w / cell), CV_32F), fine, m;
    rng.fill(coarse, cv::RNG::UNIFORM, 0, 255);
    cv::resize(coarse, fine, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
    cv::threshold(fine, m, 128, 255, cv::THRESH_BINARY);
    // The threshold keeps the float type of its input, while the shapes are promised as 8-bit
    // masks, hence the conversion.
    m.convertTo(m, CV_8U);
    return m;
}

// The table is a local static because the suite is instantiated during static initialisation, and
// a namespace-scope table in another file would have no sure order. Tests refer to a shape by its
// index here. GoogleTest builds test names from the name field, so names must be unique and hold
// only letters, digits and underscores.
const std::vector<Shape>& shapes() {
    static const std::vector<Shape> s = {
        {"empty", [] { return padded(cv::Mat::zeros(40, 50, CV_8U)); }},
        {"single_pixel",
         [] {
             cv::Mat m = cv::Mat::zeros(20, 20, CV_8U);
             m.at<uint8_t>(7, 11) = 255;
             return padded(m);
         }},
        {"disc",
         [] {
             cv::Mat m = cv::Mat::zeros(80, 90, CV_8U);
             cv::circle(m, {45, 40}, 30, 255, cv::FILLED);
             return padded(m);
         }},
        {"ring_with_dot",
         [] {
             cv::Mat m = cv::Mat::zeros(80, 80, CV_8U);
             // The three circles are drawn over one another and their order matters: the second
             // cuts the hole and the third puts an island in it. The result is two components and
             // one hole, and filling the hole must leave a solid disc.
             cv::circle(m, {40, 40}, 35, 255, cv::FILLED);
             cv::circle(m, {40, 40}, 20, 0, cv::FILLED);
             cv::circle(m, {40, 40}, 3, 255, cv::FILLED);
             return padded(m);
         }},
        {"rotated_ellipse",
         [] {
             cv::Mat m = cv::Mat::zeros(100, 120, CV_8U);
             cv::ellipse(m, {60, 50}, {50, 18}, 30, 0, 360, 255, cv::FILLED);
             return padded(m);
         }},
        {"rectangles_touching_diagonally",
         [] {
             cv::Mat m = cv::Mat::zeros(60, 70, CV_8U);
             // This rectangle ends at column 24, row 14, and the next starts at column 25, row 15,
             // so they meet only at a corner. With the separate bar that makes three components
             // for 4 neighbours and two for 8.
             cv::rectangle(m, cv::Rect(5, 5, 20, 10), 255, cv::FILLED);
             cv::rectangle(m, cv::Rect(25, 15, 12, 30), 255, cv::FILLED);  // corner to corner
             cv::rectangle(m, cv::Rect(50, 2, 3, 50), 255, cv::FILLED);
             return padded(m);
         }},
        {"star_polygon",
         [] {
             cv::Mat m = cv::Mat::zeros(100, 100, CV_8U);
             std::vector<cv::Point> p;
             for (int i = 0; i < 10; ++i) {
                 // Odd corners lie at radius 18 and even ones at 45, one every 36 degrees, which
                 // draws a five-pointed star with deep concave notches.
                 double r = i % 2 ? 18 : 45, a = i * CV_PI / 5;
                 p.emplace_back(50 + static_cast<int>(r * std::cos(a)), 50 + static_cast<int>(r * std::sin(a)));
             }
             cv::fillPoly(m, std::vector<std::vector<cv::Point>>{p}, 255);
             return padded(m);
         }},
        {"thin_lines",
         [] {
             cv::Mat m = cv::Mat::zeros(60, 60, CV_8U);
             cv::line(m, {2, 2}, {57, 40}, 255, 1, cv::LINE_8);
             cv::line(m, {5, 55}, {55, 5}, 255, 1, cv::LINE_8);
             cv::line(m, {30, 0}, {30, 59}, 255, 1, cv::LINE_4);
             return padded(m);
         }},
        {"checkerboard",
         [] {
             cv::Mat m = cv::Mat::zeros(24, 24, CV_8U);
             // Cells are 3 pixels wide, so 32 of the 64 are set. They touch only at corners: 32
             // components for 4 neighbours, one for 8. The 18 unset cells away from the rim are
             // each closed off for a 4-connected background and count as holes.
             for (int y = 0; y < 24; ++y)
                 for (int x = 0; x < 24; ++x)
                     if ((x / 3 + y / 3) % 2) m.at<uint8_t>(y, x) = 255;
             return padded(m);
         }},
        {"diagonal_pixels",
         [] {
             cv::Mat m = cv::Mat::zeros(30, 30, CV_8U);
             // Sets every second pixel of both diagonals, 30 in all. They are isolated except at i
             // = 14, where (14, 14) and (15, 14) are vertical neighbours, so there are 29
             // components with either neighbourhood.
             for (int i = 0; i < 30; i += 2) m.at<uint8_t>(i, i) = 255, m.at<uint8_t>(29 - i, i) = 255;
             return padded(m);
         }},
        {"random_noise",
         [] {
             cv::Mat r(90, 110, CV_8U), m;
             cv::RNG(7).fill(r, cv::RNG::UNIFORM, 0, 256);
             // Values 171 to 255 pass, about a third of the pixels, which gives many short runs
             // and tiny components.
             cv::threshold(r, m, 170, 255, cv::THRESH_BINARY);
             return padded(m);
         }},
        {"random_blobs", [] { return padded(randomField(160, 120, 12, 99)); }},
        {"random_blobs_fine", [] { return padded(randomField(150, 130, 5, 123)); }},
        {"wide_sparse",
         [] {
             // Very long rows holding almost nothing: a lone pixel near the left edge and a run of
             // two pixels some 2900 columns away.
             cv::Mat m = cv::Mat::zeros(6, 3000, CV_8U);
             m.at<uint8_t>(2, 1) = 255;
             m.at<uint8_t>(3, 2900) = 255;
             m.at<uint8_t>(3, 2901) = 255;
             return padded(m);
         }},
    };
    return s;
}

// The parameter is an index into shapes(). Each test gets a fresh fixture in which m is the
// reference mask and re the region built from it, so a test may change either without touching the
// next one.
class RegionVsMask : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        m = shapes()[GetParam()].make();
        setRegion(re, m);
    }
    cv::Mat m;
    Obj re{KY_TYPE_REGION};
};

std::string shapeName(const ::testing::TestParamInfo<size_t>& info) { return shapes()[info.param].name; }

// Builds the reference disc: the side comes from the whole part of r, but membership is tested
// against r itself. For r = 2.5 the kernel is 5x5 and the limit 6.25, so (2, 1) with 5 is in and
// (2, 2) with 8 is out, leaving 21 pixels.
cv::Mat diskKernel(double r) {
    int R = static_cast<int>(std::floor(r));
    cv::Mat k = cv::Mat::zeros(2 * R + 1, 2 * R + 1, CV_8U);
    for (int y = -R; y <= R; ++y)
        for (int x = -R; x <= R; ++x)
            if (x * x + y * y <= r * r) k.at<uint8_t>(y + R, x + R) = 1;
    return k;
}

// The explicit zero border makes pixels beyond the mask count as background. OpenCV's default
// border value would let an erosion treat them as set, and shapes near the edge would then
// survive.
cv::Mat cvMorph(const cv::Mat& m, int op, const cv::Mat& k) {
    cv::Mat out;
    cv::morphologyEx(m, out, op, k, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    return out;
}

}  // namespace

// The range is taken from the table's size, so a shape added to shapes() runs through every TEST_P
// of this fixture without further changes.
INSTANTIATE_TEST_SUITE_P(Shapes, RegionVsMask, ::testing::Range<size_t>(0, shapes().size()), shapeName);

TEST_P(RegionVsMask, MaskRoundTripAndAreaCentreMatchMoments) {
    EXPECT_EQ(diffCount(mask(re, m.cols, m.rows), m), 0);
    // The flag true counts each set pixel as 1. Without it the value 255 would be the weight and
    // m00 would be 255 times the area.
    cv::Moments cm = cv::moments(m, true);
    double a, r, c;
    // This call comes before the check for an empty shape on purpose: an empty region must succeed
    // here with area 0, unlike the moment functions, which report an empty object.
    KY_OK_(ky_re_areaCenter(re, &a, &r, &c));
    EXPECT_EQ(a, cm.m00);
    int32_t ia;
    KY_OK_(ky_re_area(re, &ia));
    EXPECT_EQ(ia, static_cast<int32_t>(cm.m00));
    if (cm.m00 > 0) {
        // OpenCV's first index belongs to x and the second to y, so the row is m01 / m00 and the
        // column m10 / m00.
        EXPECT_NEAR(r, cm.m01 / cm.m00, 1e-9);
        EXPECT_NEAR(c, cm.m10 / cm.m00, 1e-9);
    }
}

TEST_P(RegionVsMask, MomentsMatchOpenCv) {
    cv::Moments cm = cv::moments(m, true);
    double m2[6], m3[4], mc[4];
    if (cm.m00 == 0) {
        EXPECT_EQ(ky_re_moment2RelInvar(re, m2), KY_ERR_EMPTY_OBJECT);
        EXPECT_EQ(ky_re_momentCentral(re, mc), KY_ERR_EMPTY_OBJECT);
        return;
    }
    KY_OK_(ky_re_moment2RelInvar(re, m2));
    KY_OK_(ky_re_moment3Invar(re, m3));
    KY_OK_(ky_re_momentCentral(re, mc));
    // All three second moments share one scale, taken from the larger diagonal term, because nu11
    // can be close to zero for symmetric shapes and would make a tolerance relative to itself
    // meaningless. The floor of 1e-12 covers a single pixel, whose moments are all zero.
    double scale2 = std::max({std::fabs(cm.nu20), std::fabs(cm.nu02), 1e-12});
    EXPECT_NEAR(m2[0], cm.nu20, 1e-9 * scale2 + 1e-12);
    EXPECT_NEAR(m2[1], cm.nu11, 1e-9 * scale2 + 1e-12);
    EXPECT_NEAR(m2[2], cm.nu02, 1e-9 * scale2 + 1e-12);
    double hu[7];
    cv::HuMoments(cm, hu);
    // The second-order call returns nu20, nu11, nu02 and then the first two Hu invariants. The
    // third-order call continues with hu[2] to hu[5], so its element i is compared with hu[2 + i];
    // the message prints i + 3 because Hu invariants are numbered from 1.
    EXPECT_NEAR(m2[3], hu[0], 1e-9 * std::fabs(hu[0]) + 1e-12);
    EXPECT_NEAR(m2[4], hu[1], 1e-7 * std::fabs(hu[1]) + 1e-12);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(m3[i], hu[2 + i], 1e-6 * std::fabs(hu[2 + i]) + 1e-10) << "hu" << i + 3;
    const double third[4] = {cm.mu30, cm.mu21, cm.mu12, cm.mu03};
    // A third central moment grows like area times length cubed, and length like the root of the
    // area, which gives the power 2.5. The tolerance therefore follows the size of the shape.
    double scale3 = std::pow(cm.m00, 2.5);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(mc[i], third[i], 1e-7 * scale3 + 1e-6) << "mu3 " << i;
}

TEST_P(RegionVsMask, ConnectionMatchesConnectedComponents) {
    for (int nb : {4, 8}) {
        cv::Mat labels, stats, cents;
        // OpenCV counts the background as label 0, so one is taken off to get the number of parts.
        int n = cv::connectedComponentsWithStats(m, labels, stats, cents, nb, CV_32S) - 1;
        Obj list(KY_TYPE_LIST);
        KY_OK_(ky_re_connection(re, list, nb));
        // This has to be an ASSERT, because the loop below uses n to index both our list and
        // OpenCV's statistics.
        ASSERT_EQ(ky_list_count_o(list), n) << "neighbourhood " << nb;
        int32_t count = -1;
        KY_OK_(ky_re_connectCount(re, nb, &count));
        EXPECT_EQ(count, n);
        using Key = std::tuple<int, int, int, int, int>;  // top, left, bottom, right, area
        // The two libraries need not number the components alike. Each part is reduced to its box
        // and area, and both collections are sorted before they are compared, so only the set of
        // parts matters.
        std::vector<Key> ours, ref;
        for (int i = 0; i < n; ++i) {
            KyHandle part = ky_list_get(list, i);
            int32_t r1, c1, r2, c2, a;
            KY_OK_(ky_re_smallestRect(part, &r1, &c1, &r2, &c2));
            KY_OK_(ky_re_area(part, &a));
            ours.emplace_back(r1, c1, r2, c2, a);
            // Row 0 of the statistics describes the background, so part i is read from row i + 1.
            // Boxes of regions name their last row and column, hence the minus one: top 5 and
            // height 10 end at row 14.
            const int* s = stats.ptr<int>(i + 1);
            ref.emplace_back(s[cv::CC_STAT_TOP], s[cv::CC_STAT_LEFT], s[cv::CC_STAT_TOP] + s[cv::CC_STAT_HEIGHT] - 1,
                             s[cv::CC_STAT_LEFT] + s[cv::CC_STAT_WIDTH] - 1, s[cv::CC_STAT_AREA]);
        }
        std::sort(ours.begin(), ours.end());
        std::sort(ref.begin(), ref.end());
        EXPECT_EQ(ours, ref) << "neighbourhood " << nb;
    }
}

TEST_P(RegionVsMask, MorphologyMatchesOpenCv) {
    // Pairs an OpenCV kernel with the library calls that should act like it. The op number is also
    // the index into cvOps, so the cases of both switches and that array must stay in the same
    // order: dilate, erode, open, close.
    struct Se {
        const char* name;
        cv::Mat kernel;
        std::function<int32_t(KyHandle, KyHandle, int)> run;  // op 0..3
    };
    auto rect = [](int w, int h) {
        // The library takes width before height while cv::Mat takes rows first, so the arguments
        // are swapped for the kernel. Elements such as 7x1 and 1x5 would reveal a mix-up. The
        // sizes are captured by value because the function outlives this lambda's arguments.
        return Se{"rect", cv::Mat::ones(h, w, CV_8U), [w, h](KyHandle in, KyHandle out, int op) {
                      switch (op) {
                      case 0: return ky_re_dilate(in, out, w, h);
                      case 1: return ky_re_erode(in, out, w, h);
                      case 2: return ky_re_opening(in, out, w, h);
                      default: return ky_re_closing(in, out, w, h);
                      }
                  }};
    };
    auto disc = [](double r) {
        return Se{"circle", diskKernel(r), [r](KyHandle in, KyHandle out, int op) {
                      switch (op) {
                      case 0: return ky_re_dilateCircle(in, out, r);
                      case 1: return ky_re_erodeCircle(in, out, r);
                      case 2: return ky_re_openingCircle(in, out, r);
                      default: return ky_re_closingCircle(in, out, r);
                      }
                  }};
    };
    // All rectangles here have odd sides and are thus symmetric about their centre; even sides are
    // tested separately. The disc of radius 1 is a plus of five pixels, and the one of radius 15
    // is the largest that kPad has room for.
    std::vector<Se> ses = {rect(3, 3), rect(7, 1), rect(1, 5), rect(9, 5), disc(1), disc(2.5), disc(6), disc(15)};
    const int cvOps[4] = {cv::MORPH_DILATE, cv::MORPH_ERODE, cv::MORPH_OPEN, cv::MORPH_CLOSE};
    for (auto& se : ses)
        for (int op = 0; op < 4; ++op) {
            Obj out(KY_TYPE_REGION);
            KY_OK_(se.run(re, out, op));
            cv::Mat expect = cvMorph(m, cvOps[op], se.kernel);
            EXPECT_EQ(diffCount(mask(out, m.cols, m.rows), expect), 0)
                << se.name << " " << se.kernel.cols << "x" << se.kernel.rows << " op " << op;
        }
}

TEST(RegionMorphology, LargeCirclesAndEvenRectangles) {
    // radius 70 takes several widening steps per row; even rectangles are
    // not symmetric about their centre and take the fill path
    cv::Mat core = randomField(200, 160, 20, 77), m;
    // A wider margin than kPad is needed: growing by 70 must stay within the compared frame, here
    // 500 columns by 460 rows, or the masks would be cut at its edge.
    cv::copyMakeBorder(core, m, 150, 150, 150, 150, cv::BORDER_CONSTANT, cv::Scalar(0));
    Obj re(KY_TYPE_REGION), out(KY_TYPE_REGION);
    setRegion(re, m);
    KY_OK_(ky_re_dilateCircle(re, out, 70));
    EXPECT_EQ(diffCount(mask(out, m.cols, m.rows), cvMorph(m, cv::MORPH_DILATE, diskKernel(70))), 0);
    // The half counts. Both radii give a kernel 141 pixels wide, but the offset (70, 8) has a
    // squared length of 4964, which is above 70 squared (4900) and below 70.5 squared (4970.25).
    KY_OK_(ky_re_erodeCircle(re, out, 70.5));
    EXPECT_EQ(diffCount(mask(out, m.cols, m.rows), cvMorph(m, cv::MORPH_ERODE, diskKernel(70.5))), 0);
    KY_OK_(ky_re_erodeCircle(re, out, 12));
    EXPECT_EQ(diffCount(mask(out, m.cols, m.rows), cvMorph(m, cv::MORPH_ERODE, diskKernel(12))), 0);
    // With an even side OpenCV's anchor is at half the size. For width 4 that is column 2, a pixel
    // looks at offsets -2 to 1, and so one set pixel grows by one column to the left and two to
    // the right. The library must choose the same side.
    for (auto [w, h] : {std::pair{4, 6}, {2, 1}, {1, 8}, {10, 10}}) {
        KY_OK_(ky_re_dilate(re, out, w, h));
        EXPECT_EQ(diffCount(mask(out, m.cols, m.rows), cvMorph(m, cv::MORPH_DILATE, cv::Mat::ones(h, w, CV_8U))), 0)
            << w << "x" << h;
    }
}

TEST_P(RegionVsMask, GeneralStructuringElementMatchesOpenCv) {
    // an asymmetric element: offsets (row, col) of an L and a stray point
    std::vector<cv::Point> offs = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {0, 2}, {-3, -2}};  // (x = col, y = row)
    std::vector<int32_t> runs;
    // Every offset becomes a run of one pixel, given as row, first column, last column. The runs
    // are deliberately left as they come: neighbouring ones are not merged and the one with row -2
    // stands last, so the generator has to cope with unsorted and negative input.
    for (auto& p : offs) runs.insert(runs.end(), {p.y, p.x, p.x});
    Obj se(KY_TYPE_REGION);
    KY_OK_(ky_re_genRuns(se, static_cast<int32_t>(offs.size()), runs.data()));
    // OpenCV's dilate takes max over src(x + k - anchor): our element reflected
    cv::Mat k = cv::Mat::zeros(7, 7, CV_8U), kr = k.clone();
    for (auto& p : offs) {
        k.at<uint8_t>(3 + p.y, 3 + p.x) = 1;
        kr.at<uint8_t>(3 - p.y, 3 - p.x) = 1;
    }
    Obj d(KY_TYPE_REGION), e(KY_TYPE_REGION);
    // The last argument chooses the operation, 0 for dilation and 1 for erosion. Only the dilation
    // is compared with the reflected kernel kr; the erosion uses k as it is. A symmetric element
    // could not tell the two apart.
    KY_OK_(ky_re_morph(re, d, se, 0));
    KY_OK_(ky_re_morph(re, e, se, 1));
    cv::Mat cd, ce;
    cv::dilate(m, cd, kr, cv::Point(3, 3), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::erode(m, ce, k, cv::Point(3, 3), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    EXPECT_EQ(diffCount(mask(d, m.cols, m.rows), cd), 0);
    EXPECT_EQ(diffCount(mask(e, m.cols, m.rows), ce), 0);
}

TEST_P(RegionVsMask, BoundaryHolesFillUpComplementMatchMasks) {
    // inner boundary: pixels with a 4-neighbour outside
    cv::Mat er, inner;
    cv::erode(m, er, cv::getStructuringElement(cv::MORPH_CROSS, {3, 3}), {-1, -1}, 1, cv::BORDER_CONSTANT, 0);
    // The cross-shaped erosion removes a pixel as soon as one of its 4 neighbours is unset, so
    // what the mask loses is exactly its inner rim.
    inner = m & ~er;
    Obj b(KY_TYPE_REGION);
    KY_OK_(ky_re_boundary(re, b, 0));
    EXPECT_EQ(diffCount(mask(b, m.cols, m.rows), inner), 0);
    cv::Mat dil;
    // The outer boundary uses the full 3x3 square, so background pixels touching the shape only at
    // a corner belong to it, whereas the inner boundary looks at 4 neighbours.
    cv::dilate(m, dil, cv::Mat::ones(3, 3, CV_8U));
    KY_OK_(ky_re_boundary(re, b, 1));
    EXPECT_EQ(diffCount(mask(b, m.cols, m.rows), dil & ~m), 0);

    // holes: 4-connected background components not reaching the border
    cv::Mat bg = ~m, labels;
    int n = cv::connectedComponents(bg, labels, 4, CV_32S);
    // The label at (0, 0) is the outside, thanks to the padding. The shape's own pixels carry
    // label 0 and differ from it too, so the AND with the background is needed to keep them out of
    // the holes.
    cv::Mat holes = (labels != labels.at<int>(0, 0)) & bg;
    // Two labels are not holes: 0 for the shape itself and one for the outside. For the
    // checkerboard n is 20, which leaves 18 holes.
    int holeCount = m.empty() ? 0 : std::max(0, n - 2);
    int32_t hc = -1, ha = -1;
    KY_OK_(ky_re_holesCount(re, &hc));
    KY_OK_(ky_re_holesArea(re, &ha));
    EXPECT_EQ(hc, cv::countNonZero(m) ? holeCount : 0);
    EXPECT_EQ(ha, cv::countNonZero(holes));
    Obj f(KY_TYPE_REGION);
    KY_OK_(ky_re_fillUp(re, f));
    EXPECT_EQ(diffCount(mask(f, m.cols, m.rows), m | holes), 0);

    // A complement needs a finite frame, which comes from this library-wide setting. The result
    // code is kept and checked only after the size is back at 0, 0, so that a failed check cannot
    // leave the clipping on for later tests.
    KY_OK_(ky_re_setClipSize(m.cols, m.rows));
    Obj c(KY_TYPE_REGION);
    int32_t rc = ky_re_complement(re, c);
    KY_OK_(ky_re_setClipSize(0, 0));
    KY_OK_(rc);
    EXPECT_EQ(diffCount(mask(c, m.cols, m.rows), ~m), 0);
}

TEST_P(RegionVsMask, SmallestRectanglesAndCirclesMatchOpenCv) {
    std::vector<cv::Point> pts;
    cv::findNonZero(m, pts);
    double row, col, phi, l1, l2, radius;
    if (pts.empty()) {
        EXPECT_EQ(ky_re_smallestRect2(re, &row, &col, &phi, &l1, &l2), KY_ERR_EMPTY_OBJECT);
        EXPECT_EQ(ky_re_smallestCircle(re, &row, &col, &radius), KY_ERR_EMPTY_OBJECT);
        return;
    }
    cv::Rect bb = cv::boundingRect(pts);
    int32_t r1, c1, r2, c2;
    KY_OK_(ky_re_smallestRect(re, &r1, &c1, &r2, &c2));
    // The library's corners are inclusive, whereas cv::Rect stores a size, so the last row and
    // column are one less than start plus extent.
    EXPECT_EQ(std::make_tuple(r1, c1, r2, c2), std::make_tuple(bb.y, bb.x, bb.y + bb.height - 1, bb.x + bb.width - 1));

    cv::RotatedRect rr = cv::minAreaRect(pts);
    KY_OK_(ky_re_smallestRect2(re, &row, &col, &phi, &l1, &l2));
    // l1 and l2 are half lengths, so the area is 2 * l1 times 2 * l2. For a single pixel or a
    // straight line it is zero, and then only the absolute part of the tolerance counts.
    EXPECT_NEAR(4 * l1 * l2, static_cast<double>(rr.size.area()), 1e-3 * rr.size.area() + 1e-3);
    // OpenCV may report the longer side as width or as height. Ours is expected to be the first
    // half length, so it is compared with the larger of the two.
    EXPECT_NEAR(2 * l1, std::max(rr.size.width, rr.size.height), 0.02 * std::max(rr.size.width, rr.size.height) + 0.01);
    // the rectangle holds every pixel centre (symmetric shapes have several
    // smallest rectangles, so its position is checked this way)
    const double ux = std::cos(phi), uy = -std::sin(phi);
    for (auto& p : pts) {
        // The offset from the centre is projected onto the two axes of the rectangle. Angles run
        // counter-clockwise while rows grow downwards, which is why the y part of the first axis
        // carries a minus sign.
        double dx = p.x - col, dy = p.y - row;
        ASSERT_LE(std::fabs(dx * ux + dy * uy), l1 + 1e-6);
        ASSERT_LE(std::fabs(-dx * uy + dy * ux), l2 + 1e-6);
    }

    cv::Point2f cc;
    float cr;
    cv::minEnclosingCircle(pts, cc, cr);
    KY_OK_(ky_re_smallestCircle(re, &row, &col, &radius));
    EXPECT_NEAR(radius, cr, 1e-3 * cr + 1e-3);
    EXPECT_NEAR(row, cc.y, 1e-2 * cr + 1e-3);
    EXPECT_NEAR(col, cc.x, 1e-2 * cr + 1e-3);
    // every pixel lies in the circle
    for (auto& p : pts) ASSERT_LE(std::hypot(p.x - col, p.y - row), radius + 1e-6);
}

TEST_P(RegionVsMask, ShapeTransformsLabelsPointsAndDistances) {
    std::vector<cv::Point> pts;
    cv::findNonZero(m, pts);
    Obj out(KY_TYPE_REGION);
    // convex hull: the pixels whose centres lie in or on OpenCV's hull of
    // the region's pixel centres
    KY_OK_(ky_re_shapeTrans(re, out, 0));
    if (pts.empty()) {
        EXPECT_EQ(ky_obj_isEmpty(out), 1);
        return;
    }
    std::vector<cv::Point> hull;
    cv::convexHull(pts, hull);
    std::vector<cv::Point2f> hullF(hull.begin(), hull.end());
    cv::Rect box = cv::boundingRect(pts);
    cv::Mat hm = cv::Mat::zeros(m.size(), CV_8U);
    for (int y = box.y; y < box.br().y; ++y) {
        for (int x = box.x; x < box.br().x; ++x) {
            cv::Point2f c(static_cast<float>(x), static_cast<float>(y));
            // The signed distance is positive inside the hull, and the small negative limit lets
            // in centres lying on an edge despite rounding. A single pixel or a straight line has
            // a hull of fewer than three points; hm stays empty then, and only containment is
            // checked below.
            if (hull.size() >= 3 && cv::pointPolygonTest(hullF, c, true) >= -1e-4) hm.at<uint8_t>(y, x) = 255;
        }
    }
    cv::Mat ours = mask(out, m.cols, m.rows);
    EXPECT_EQ(cv::countNonZero(m & ~ours), 0);  // holds the region
    if (hull.size() >= 3) {
        EXPECT_EQ(diffCount(ours, hm), 0);
    }
    KY_OK_(ky_re_shapeTrans(re, out, 3));
    cv::Rect bb = cv::boundingRect(pts);
    int32_t a;
    KY_OK_(ky_re_area(out, &a));
    // Mode 3 yields the filled upright bounding box, so its pixel count must equal width times
    // height.
    EXPECT_EQ(a, bb.area());
    KY_OK_(ky_re_shapeTrans(re, out, 1));
    EXPECT_EQ(cv::countNonZero(m & ~mask(out, m.cols, m.rows)), 0);  // the enclosing circle holds it
    EXPECT_EQ(ky_re_shapeTrans(re, out, 9), KY_ERR_BAD_ARGUMENT);

    // labels of the connected parts against connectedComponents
    Obj list(KY_TYPE_LIST), lab(KY_TYPE_IMAGE);
    KY_OK_(ky_re_connection(re, list, 8));
    KY_OK_(ky_re_toImageList(list, lab, m.cols, m.rows));
    cv::Mat labels;
    int n = cv::connectedComponents(m, labels, 8, CV_32S);
    cv::Mat ourLabels;
    getImage(lab).convertTo(ourLabels, CV_32S);
    EXPECT_EQ(diffCount(ourLabels > 0, m), 0);
    // the same partition: each of our labels maps onto one of OpenCV's
    std::map<int, int> map;
    bool same = true;
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
            int o = ourLabels.at<int>(y, x), c = labels.at<int>(y, x);
            if (!o) continue;
            auto [it, fresh] = map.emplace(o, c);
            same &= it->second == c;
        }
    EXPECT_TRUE(same);
    EXPECT_EQ(static_cast<int>(map.size()), n - 1);

    // pixel list and runs
    Obj pm(KY_TYPE_MATRIX);
    KY_OK_(ky_re_getRegionPoints(re, pm));
    // Checked with ASSERT because the first element is read next. The matrix has one row per
    // pixel, with the row coordinate in column 0 and the column coordinate in column 1.
    ASSERT_EQ(ky_mat_rows(pm), static_cast<int32_t>(pts.size()));
    double r0, c0;
    KY_OK_(ky_mat_getValue(pm, 0, 0, &r0));
    KY_OK_(ky_mat_getValue(pm, 0, 1, &c0));
    // cv::findNonZero scans row by row, so the first listed point must be the leftmost pixel of
    // the topmost row.
    EXPECT_EQ(cv::Point(static_cast<int>(c0), static_cast<int>(r0)), pts[0]);
    int32_t runs = 0, row, cb, ce, total = 0;
    KY_OK_(ky_re_runsNum(re, &runs));
    for (int32_t i = 0; i < runs; ++i) {
        KY_OK_(ky_re_runs(re, i, &row, &cb, &ce));
        // Both ends of a run are inclusive, hence the plus one. A sum equal to the pixel count
        // rules out runs that overlap one another inside the shape.
        total += ce - cb + 1;
    }
    EXPECT_EQ(total, static_cast<int32_t>(pts.size()));

    // distance to the nearest pixel outside, in three metrics
    Obj dist(KY_TYPE_IMAGE);
    const int types[3] = {cv::DIST_L1, cv::DIST_C, cv::DIST_L2};
    for (int metric = 0; metric < 3; ++metric) {
        KY_OK_(ky_re_distanceTransform2(re, dist, metric, m.cols, m.rows));
        cv::Mat ref;
        // A 3x3 mask gives exact city-block and chessboard distances but only approximates the
        // Euclidean one, so the third metric needs the precise algorithm to agree within 1e-4.
        cv::distanceTransform(m, ref, types[metric], metric == 2 ? cv::DIST_MASK_PRECISE : 3);
        EXPECT_LT(cv::norm(getImage(dist), ref, cv::NORM_INF), 1e-4) << metric;
    }
}

TEST_P(RegionVsMask, InnerCircleLiesInsideAndMatchesDistanceTransform) {
    if (!cv::countNonZero(m)) return;
    double row, col, radius;
    KY_OK_(ky_re_innerCircle(re, &row, &col, &radius));
    cv::Mat dist;
    cv::distanceTransform(m, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    double mx;
    cv::minMaxLoc(dist, nullptr, &mx);
    // A shape may have several equally good centres, so the position is not compared. It is enough
    // that the distance at the returned centre reaches the overall maximum.
    EXPECT_NEAR(dist.at<float>(static_cast<int>(row), static_cast<int>(col)), mx, 1e-4);
    Obj disc(KY_TYPE_REGION), outside(KY_TYPE_REGION);
    KY_OK_(ky_re_genCircle(disc, row, col, radius));
    // The drawn disc minus the region must be empty. The distance map measures to the nearest
    // unset pixel, and a disc includes pixels exactly at its radius, so a radius equal to that
    // distance would already take in an outside pixel. For a single pixel the distance is 1, yet a
    // disc of radius 1 covers five pixels.
    KY_OK_(ky_re_difference2(disc, re, outside));
    int32_t a = -1;
    KY_OK_(ky_re_area(outside, &a));
    EXPECT_EQ(a, 0);
}

TEST(RegionThreshold, MatchesInRangeOnRandomImages) {
    cv::RNG rng(5);
    struct Case {
        int depth;
        double lo, hi;
    } cases[] = {{CV_8U, 100, 180}, {CV_8U, 0, 0}, {CV_8U, 255, 255}, {CV_8U, 0, 255}, {CV_8U, 10.5, 20.5},
                 {CV_16U, 1000, 40000}, {CV_32F, -0.25, 0.5}};
    for (auto& c : cases)
        for (cv::Size sz : {cv::Size(1, 1), cv::Size(17, 3), cv::Size(64, 5), cv::Size(131, 77)}) {
            cv::Mat img(sz, c.depth);
            if (c.depth == CV_32F)
                rng.fill(img, cv::RNG::UNIFORM, -1, 1);
            else
                rng.fill(img, cv::RNG::UNIFORM, 0, c.depth == CV_8U ? 256 : 65536);
            // runs of equal values so that long runs cross the vector blocks
            if (sz.width > 64) img(cv::Rect(3, 0, 70, sz.height)).setTo(150);
            cv::Mat expect;
            // The comparison is made in double, so fractional limits are not rounded to the pixel
            // type before the reference is formed.
            cv::Mat lo(sz, CV_64F, cv::Scalar(c.lo)), hi(sz, CV_64F, cv::Scalar(c.hi)), img64;
            img.convertTo(img64, CV_64F);
            expect = (img64 >= lo) & (img64 <= hi);
            Obj kimg(KY_TYPE_IMAGE), re(KY_TYPE_REGION);
            setImage(kimg, img);
            KY_OK_(ky_re_threshold(kimg, re, c.lo, c.hi));
            EXPECT_EQ(diffCount(mask(re, sz.width, sz.height), expect), 0)
                << "depth " << c.depth << " range " << c.lo << ".." << c.hi << " size " << sz;
        }
}

TEST(RegionThreshold, AutoThresholdMatchesOtsu) {
    cv::Mat img(64, 80, CV_8U);
    cv::RNG rng(11);
    // The left half is dark, around 60, and the right half bright, around 190. The two well
    // separated groups give the histogram the two peaks that Otsu's method looks for.
    rng.fill(img(cv::Rect(0, 0, 40, 64)), cv::RNG::NORMAL, 60, 12);
    rng.fill(img(cv::Rect(40, 0, 40, 64)), cv::RNG::NORMAL, 190, 20);
    cv::Mat ref;
    // With the Otsu flag the threshold of 0 passed in is ignored and the computed one is returned.
    // The reference holds the pixels above it, so the argument 1 in our call must select the
    // bright side.
    double t = cv::threshold(img, ref, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    Obj kimg(KY_TYPE_IMAGE), re(KY_TYPE_REGION);
    setImage(kimg, img);
    int32_t ours = -1;
    KY_OK_(ky_re_autoThreshold(kimg, re, 1, &ours));
    EXPECT_EQ(ours, static_cast<int>(t));
    EXPECT_EQ(diffCount(mask(re, img.cols, img.rows), ref), 0);
}

TEST(RegionSets, UnionIntersectionDifferenceMatchBitwise) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        cv::Mat a = padded(randomField(90, 70, 6, seed)), b = padded(randomField(90, 70, 9, seed + 10));
        Obj ra(KY_TYPE_REGION), rb(KY_TYPE_REGION), out(KY_TYPE_REGION);
        setRegion(ra, a);
        setRegion(rb, b);
        KY_OK_(ky_re_union2(ra, rb, out));
        EXPECT_EQ(diffCount(mask(out, a.cols, a.rows), a | b), 0);
        KY_OK_(ky_re_intersection2(ra, rb, out));
        EXPECT_EQ(diffCount(mask(out, a.cols, a.rows), a & b), 0);
        KY_OK_(ky_re_difference2(ra, rb, out));
        EXPECT_EQ(diffCount(mask(out, a.cols, a.rows), a & ~b), 0);
        // output naming an input
        KY_OK_(ky_re_difference2(ra, rb, ra));
        // The expected mask is computed from a, since ra has been overwritten by now. For that
        // reason the in-place call must stay the last one in the loop.
        EXPECT_EQ(diffCount(mask(ra, a.cols, a.rows), a & ~b), 0);
    }
}

TEST(RegionSets, ListFormsWorkPerElementAndUnionRegionsMerges) {
    cv::Mat a = padded(randomField(80, 60, 8, 4)), b = padded(randomField(80, 60, 8, 5));
    Obj ra(KY_TYPE_REGION), rb(KY_TYPE_REGION), parts(KY_TYPE_LIST), out(KY_TYPE_LIST), u(KY_TYPE_REGION);
    setRegion(ra, a);
    setRegion(rb, b);
    KY_OK_(ky_re_connection(ra, parts, 8));
    KY_OK_(ky_re_intersectionList2(parts, rb, out));
    // A part that misses rb altogether must stay in the list as an empty region, so that result i
    // still belongs to part i.
    ASSERT_EQ(ky_list_count_o(out), ky_list_count_o(parts));
    KY_OK_(ky_re_unionRegions(out, u));
    EXPECT_EQ(diffCount(mask(u, a.cols, a.rows), a & b), 0);
    KY_OK_(ky_re_dilateCircleList(parts, out, 2));
    KY_OK_(ky_re_unionRegions(out, u));
    cv::Mat d;
    cv::dilate(a, d, diskKernel(2));
    // Dilation distributes over union, so growing the parts one by one and merging them must equal
    // growing the whole mask, even where grown parts overlap.
    EXPECT_EQ(diffCount(mask(u, a.cols, a.rows), d), 0);
    // the list form refuses a single region and the single form a list
    EXPECT_EQ(ky_re_dilateCircleList(ra, out, 2), KY_ERR_WRONG_TYPE);
    EXPECT_EQ(ky_re_dilateCircle(parts, u, 2), KY_ERR_WRONG_TYPE);
}

TEST(RegionGenerators, ShapesHaveTheirGeometry) {
    Obj re(KY_TYPE_REGION);
    int32_t a, r1, c1, r2, c2;
    KY_OK_(ky_re_genRectangle(re, 10, 20, 19, 49));
    KY_OK_(ky_re_area(re, &a));
    // Corners are inclusive: rows 10 to 19 and columns 20 to 49 make 10 times 30 pixels.
    EXPECT_EQ(a, 300);
    KY_OK_(ky_re_genCircle(re, 50, 60, 20));
    KY_OK_(ky_re_area(re, &a));
    EXPECT_NEAR(a, CV_PI * 400, 40);
    KY_OK_(ky_re_smallestRect(re, &r1, &c1, &r2, &c2));
    EXPECT_EQ(std::make_tuple(r1, c1, r2, c2), std::make_tuple(30, 40, 70, 80));
    KY_OK_(ky_re_genAnnular(re, 50, 50, 10, 20));
    int32_t holes;
    KY_OK_(ky_re_holesCount(re, &holes));
    EXPECT_EQ(holes, 1);
    KY_OK_(ky_re_genRectangle2(re, 100, 100, CV_PI / 6, 40, 10));
    KY_OK_(ky_re_area(re, &a));
    EXPECT_NEAR(a, 81 * 21, 60);  // pixel centres on the outline count
    double row, col, phi, l1, l2;
    KY_OK_(ky_re_smallestRect2(re, &row, &col, &phi, &l1, &l2));
    EXPECT_NEAR(phi, CV_PI / 6, 0.03);
    EXPECT_NEAR(l1, 40, 1.0);
    EXPECT_NEAR(l2, 10, 1.0);
    double ra, rb, ephi;
    KY_OK_(ky_re_ellipticAxis(re, &ra, &rb, &ephi));
    EXPECT_NEAR(ephi, CV_PI / 6, 0.02);
    // a triangle against OpenCV's polygon fill (which also includes its edges)
    const KyPointRC tri[3] = {{10, 10}, {60, 30}, {20, 70}};
    KY_OK_(ky_re_genPolygon(re, 3, tri));
    cv::Mat ref = cv::Mat::zeros(80, 80, CV_8U);
    // KyPointRC holds row before column and cv::Point x before y, so each corner is written the
    // other way round: row 60, column 30 becomes {30, 60}.
    cv::fillPoly(ref, std::vector<std::vector<cv::Point>>{{{10, 10}, {30, 60}, {70, 20}}}, 255);
    EXPECT_LE(diffCount(mask(re, 80, 80), ref), 40);  // rasterisation of the edges only
    KY_OK_(ky_re_genSector(re, 50, 50, 20, 0, CV_PI / 2));
    int32_t in = -1;
    // The sector runs counter-clockwise from the direction of growing columns. Row 40, column 60
    // is about 14.1 from the centre, within the radius of 20, and the mirrored point at row 60 has
    // the same distance, so only the angle can exclude it.
    KY_OK_(ky_re_testPoint(re, 40, 60, &in));  // up and right of the centre
    EXPECT_EQ(in, 1);
    KY_OK_(ky_re_testPoint(re, 60, 60, &in));
    EXPECT_EQ(in, 0);
    // A sector is decided pixel by pixel: a huge one is refused, not built
    // for minutes into gigabytes.
    EXPECT_EQ(ky_re_genSector(re, 0, 0, 1e6, 0, 1), KY_ERR_TOO_LARGE);
    KY_OK_(ky_re_genLine(re, 0, 0, 10, 20));
    KY_OK_(ky_re_area(re, &a));
    // The line takes one pixel per step of its longer extent: columns 0 to 20 give 21.
    EXPECT_EQ(a, 21);
    KY_OK_(ky_re_genImageFull(re, 64, 48));
    KY_OK_(ky_re_area(re, &a));
    EXPECT_EQ(a, 64 * 48);
}

TEST(RegionFeatures, ShapeMeasuresOfKnownShapes) {
    Obj rect(KY_TYPE_REGION), disc(KY_TYPE_REGION), ring(KY_TYPE_REGION), bar(KY_TYPE_REGION);
    KY_OK_(ky_re_genRectangle(rect, 10, 10, 29, 59));  // 20 x 50
    KY_OK_(ky_re_genCircle(disc, 100, 100, 30));
    KY_OK_(ky_re_genAnnular(ring, 100, 100, 15, 30));
    double v;
    KY_OK_(ky_re_contlength(rect, &v));
    // The contour runs through pixel centres, so 20 rows and 50 columns count 19 and 49 steps a
    // side, 136 in all.
    EXPECT_DOUBLE_EQ(v, 2 * 19 + 2 * 49);
    KY_OK_(ky_re_rectangularity(rect, &v));
    EXPECT_DOUBLE_EQ(v, 1.0);
    KY_OK_(ky_re_convexity(rect, &v));
    EXPECT_DOUBLE_EQ(v, 1.0);
    KY_OK_(ky_re_circularity(disc, &v));
    EXPECT_GT(v, 0.95);
    KY_OK_(ky_re_circularity(rect, &v));
    EXPECT_LT(v, 0.5);
    KY_OK_(ky_re_compactness(disc, &v));
    EXPECT_NEAR(v, 1.0, 0.15);
    KY_OK_(ky_re_convexity(ring, &v));
    // The convex hull fills the hole, so the ratio is one minus (15 / 30) squared, or 0.75.
    EXPECT_NEAR(v, 0.75, 0.03);
    double an, bu, sf;
    KY_OK_(ky_re_eccentricity(disc, &an, &bu, &sf));
    EXPECT_NEAR(an, 1.0, 0.01);
    KY_OK_(ky_re_eccentricity(rect, &an, &bu, &sf));
    EXPECT_NEAR(an, 2.5, 0.05);
    double ra, rb, phi;
    KY_OK_(ky_re_ellipticAxis(disc, &ra, &rb, &phi));
    EXPECT_NEAR(ra, 30, 0.3);
    EXPECT_NEAR(rb, 30, 0.3);
    // orientation tells the direction a region extends further to
    Obj l(KY_TYPE_REGION), t(KY_TYPE_REGION);
    // This bar covers rows 50 to 54 and the crosspiece rows 40 to 64, both centred on row 52, so
    // the shape is symmetric about that row and its orientation must be horizontal.
    KY_OK_(ky_re_genRectangle(l, 50, 50, 54, 120));
    KY_OK_(ky_re_genRectangle(t, 40, 50, 64, 60));
    KY_OK_(ky_re_union2(l, t, bar));  // a T lying on its side: its bar reaches far to the right
    KY_OK_(ky_re_orientation(bar, &phi));
    EXPECT_NEAR(phi, 0, 0.05);
    KY_OK_(ky_re_move(bar, bar, 0, 0));
    Obj mirrored(KY_TYPE_REGION), hom(KY_TYPE_MATRIX);
    const double flip[6] = {1, 0, 0, 0, -1, 0};
    KY_OK_(ky_mat_genData(hom, 2, 3, flip));
    // The matrix acts on (row, column): the row is kept and the column negated. The shape now
    // extends to the left, and since pi and -pi name the same direction, the check takes the
    // absolute value.
    KY_OK_(ky_re_affine(bar, mirrored, hom));
    KY_OK_(ky_re_orientation(mirrored, &phi));
    EXPECT_NEAR(std::fabs(phi), CV_PI, 0.05);
    KY_OK_(ky_re_feature(rect, "width", &v));
    EXPECT_EQ(v, 50);
    EXPECT_EQ(ky_re_feature(rect, "no_such_feature", &v), KY_ERR_UNKNOWN_FEATURE);
    Obj mat(KY_TYPE_MATRIX);
    // The uneven blanks around the commas are intended, as names must be recognised with spaces on
    // either side. The values follow the order of the names: area in column 0, then the row
    // centre, (10 + 29) / 2 = 19.5.
    KY_OK_(ky_re_features(rect, "area, row ,column,holes_num", mat));
    ASSERT_EQ(ky_mat_cols(mat), 4);
    KY_OK_(ky_mat_getValue(mat, 0, 0, &v));
    EXPECT_EQ(v, 1000);
    KY_OK_(ky_mat_getValue(mat, 0, 1, &v));
    EXPECT_DOUBLE_EQ(v, 19.5);
}

TEST(RegionTransforms, MoveZoomAffineClip) {
    Obj re(KY_TYPE_REGION), out(KY_TYPE_REGION), hom(KY_TYPE_MATRIX);
    KY_OK_(ky_re_genRectangle(re, 10, 20, 14, 29));  // 5 rows x 10 cols
    KY_OK_(ky_re_move(re, out, 3, -4));
    int32_t r1, c1, r2, c2, a;
    KY_OK_(ky_re_smallestRect(out, &r1, &c1, &r2, &c2));
    EXPECT_EQ(std::make_tuple(r1, c1, r2, c2), std::make_tuple(13, 16, 17, 25));
    KY_OK_(ky_re_zoom(re, out, 2, 2));
    KY_OK_(ky_re_area(out, &a));
    EXPECT_EQ(a, 200);
    // quarter turn about the origin: (row, col) -> (-col, row)
    const double rot[6] = {0, -1, 0, 1, 0, 0};
    KY_OK_(ky_mat_genData(hom, 2, 3, rot));
    KY_OK_(ky_re_affine(re, out, hom));
    KY_OK_(ky_re_smallestRect(out, &r1, &c1, &r2, &c2));
    // Columns 20 to 29 turn into rows -29 to -20, and rows 10 to 14 into columns 10 to 14.
    // Negative coordinates are legal in a region.
    EXPECT_EQ(std::make_tuple(r1, c1, r2, c2), std::make_tuple(-29, 10, -20, 14));
    // The second row is twice the first, so the determinant 1 * 4 - 2 * 2 is zero and the
    // transform has no inverse.
    const double flat[6] = {1, 2, 0, 2, 4, 0};
    KY_OK_(ky_mat_genData(hom, 2, 3, flat));
    EXPECT_EQ(ky_re_affine(re, out, hom), KY_ERR_SINGULAR);
    KY_OK_(ky_re_clipRegion(re, out, 0, 0, 11, 24));
    KY_OK_(ky_re_area(out, &a));
    // Of rows 10 to 14 only 10 and 11 remain, and of columns 20 to 29 only 20 to 24.
    EXPECT_EQ(a, 2 * 5);
    // the clipping size applies to every region output while it is set
    KY_OK_(ky_re_setClipSize(25, 12));
    int32_t rc = ky_re_dilate(re, out, 21, 21);
    KY_OK_(ky_re_setClipSize(0, 0));
    KY_OK_(rc);
    KY_OK_(ky_re_smallestRect(out, &r1, &c1, &r2, &c2));
    // The dilation reaches 10 pixels each way, to rows 0 to 24 and columns 10 to 39. A clip 25
    // wide and 12 high cuts that to rows 0 to 11 and columns 10 to 24.
    EXPECT_EQ(std::make_tuple(r1, c1, r2, c2), std::make_tuple(0, 10, 11, 24));
}

TEST(RegionSkeleton, BarsAndCrosses) {
    Obj bar(KY_TYPE_REGION), cross(KY_TYPE_REGION), v(KY_TYPE_REGION), sk(KY_TYPE_REGION), pts(KY_TYPE_REGION);
    KY_OK_(ky_re_genRectangle(bar, 20, 10, 26, 80));
    KY_OK_(ky_re_genRectangle(v, 0, 42, 46, 48));
    KY_OK_(ky_re_union2(bar, v, cross));
    KY_OK_(ky_re_skeleton(bar, sk));
    // one pixel thick: no 2x2 block, inside the bar, connected
    cv::Mat m = mask(sk, 100, 60);
    for (int y = 0; y + 1 < m.rows; ++y)
        for (int x = 0; x + 1 < m.cols; ++x)
            ASSERT_FALSE(m.at<uint8_t>(y, x) && m.at<uint8_t>(y + 1, x) && m.at<uint8_t>(y, x + 1) && m.at<uint8_t>(y + 1, x + 1));
    int32_t n = 0;
    KY_OK_(ky_re_connectCount(sk, 8, &n));
    EXPECT_EQ(n, 1);
    KY_OK_(ky_re_skeleton(cross, sk));
    // Mode 1 picks the end points, one for each of the four arms. Mode 0 below picks the branch
    // points.
    KY_OK_(ky_re_skeletonJunction(sk, pts, 1));
    int32_t ends;
    KY_OK_(ky_re_area(pts, &ends));
    EXPECT_EQ(ends, 4);
    KY_OK_(ky_re_skeletonJunction(sk, pts, 0));
    KY_OK_(ky_re_connectCount(pts, 8, &n));
    // The crossing may be marked by several adjacent pixels, so it is counted as one connected
    // group, not by area. The bars are centred on row 23 and column 45, where that group should
    // lie.
    EXPECT_EQ(n, 1);
    double a, r, c;
    KY_OK_(ky_re_areaCenter(pts, &a, &r, &c));
    EXPECT_NEAR(r, 23, 3);
    EXPECT_NEAR(c, 45, 3);
}

TEST(RegionSelection, SelectSortFilterAndReadingOrder) {
    // three rows of "characters" of different sizes
    Obj all(KY_TYPE_REGION), list(KY_TYPE_LIST), out(KY_TYPE_LIST);
    std::vector<int32_t> runs;
    const int sizes[3][3] = {{3, 5, 4}, {6, 2, 7}, {5, 5, 5}};
    for (int line = 0; line < 3; ++line)
        for (int k = 0; k < 3; ++k) {
            // The middle character sits 2 rows lower, so a line cannot be recognised by equal top
            // rows alone. Lines start 20 rows apart, and lefts of 100, 70 and 40 store each line
            // in the reverse of reading order.
            int top = 10 + line * 20 + (k == 1 ? 2 : 0), left = 100 - k * 30;  // written right to left
            for (int r = 0; r < sizes[line][k]; ++r) runs.insert(runs.end(), {top + r, left, left + sizes[line][k] - 1});
        }
    KY_OK_(ky_re_genRuns(all, static_cast<int32_t>(runs.size() / 3), runs.data()));
    KY_OK_(ky_re_connection(all, list, 8));
    ASSERT_EQ(ky_list_count_o(list), 9);
    KY_OK_(ky_re_sortCharacter(list, out));
    std::vector<int> lefts;
    for (int i = 0; i < 9; ++i) {
        double v;
        KY_OK_(ky_re_feature(ky_list_get(out, i), "column1", &v));
        lefts.push_back(static_cast<int>(v));
    }
    EXPECT_EQ(lefts, (std::vector<int>{40, 70, 100, 40, 70, 100, 40, 70, 100}));
    KY_OK_(ky_re_select(list, out, "area", 20, 40));
    EXPECT_EQ(ky_list_count_o(out), 5);  // 25, 36, 25, 25, 25
    // The final 1 asks for descending order, so the 7x7 square comes first and the 2x2 one last.
    KY_OK_(ky_re_sorted(list, out, "area", 1));
    double first, last;
    KY_OK_(ky_re_feature(ky_list_get(out, 0), "area", &first));
    KY_OK_(ky_re_feature(ky_list_get(out, 8), "area", &last));
    EXPECT_EQ(first, 49);
    EXPECT_EQ(last, 4);
    // The handle is taken before the list is filtered in place. Which square is element 0 is not
    // assumed, so both outcomes are accepted below: still a region if it survived, type 0 if it
    // was dropped.
    KyHandle keep = ky_list_get(list, 0);
    KY_OK_(ky_re_filter(list, "area", 25, 25));
    EXPECT_EQ(ky_list_count_o(list), 4);
    // an element that left the list is gone; the survivors keep their handles
    bool kept = false;
    for (int i = 0; i < 4; ++i) kept |= ky_list_get(list, i) == keep;
    EXPECT_EQ(ky_obj_type(keep), kept ? KY_TYPE_REGION : 0);
}

TEST(RegionBadInput, ErrorsNotCrashes) {
    Obj re(KY_TYPE_REGION), img(KY_TYPE_IMAGE), mat(KY_TYPE_MATRIX), list(KY_TYPE_LIST);
    double d;
    int32_t i;
    EXPECT_EQ(ky_re_dilateCircle(re, re, -1), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_re_dilateCircle(re, re, 1e9), KY_ERR_TOO_LARGE);
    EXPECT_EQ(ky_re_dilate(re, re, 0, 3), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_re_dilate(re, re, 3, -3), KY_ERR_BAD_ARGUMENT);
    // a tall element over a tall region: refused, not minutes of work
    // (found by fuzzing); the same element over one pixel is served
    {
        Obj tall(KY_TYPE_REGION), out(KY_TYPE_REGION);
        KY_OK_(ky_re_genRectangle(tall, 0, 0, 199999, 0));
        // The column has 200,000 rows and the element 1,999, about 400 million row pairs. The
        // limit must depend on the product, as the same element over one pixel has to work.
        EXPECT_EQ(ky_re_dilate(tall, out, 1, 1999), KY_ERR_TOO_LARGE);
        KY_OK_(ky_re_genRectangle(tall, 0, 0, 0, 0));
        KY_OK_(ky_re_dilate(tall, out, 1, 1999));
        KY_OK_(ky_re_area(out, &i));
        EXPECT_EQ(i, 1999);
    }
    EXPECT_EQ(ky_re_genCircle(re, 0, 0, std::nan("")), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_re_genRectangle(re, 0, 0, 1e300, 5), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_re_genImageFull(re, -5, 10), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_re_genImageFull(re, 1 << 30, 1 << 30), KY_ERR_TOO_LARGE);
    EXPECT_EQ(ky_re_toImage(re, img, 1 << 30, 1 << 30, 255), KY_ERR_TOO_LARGE);
    EXPECT_EQ(ky_re_threshold(img, re, 0, 10), KY_ERR_EMPTY_OBJECT);  // image without pixels
    // The image is rebuilt step by step so that each call has one reason to fail: first no pixels,
    // then three channels, then a valid image combined with a handle of the wrong type.
    KY_OK_(ky_img_genConst(img, 8, 8, 3, KY_U8, 0));
    EXPECT_EQ(ky_re_threshold(img, re, 0, 10), KY_ERR_TYPE_MISMATCH);  // three channels
    KY_OK_(ky_img_genConst(img, 8, 8, 1, KY_U8, 0));
    EXPECT_EQ(ky_re_threshold(mat, re, 0, 10), KY_ERR_WRONG_TYPE);
    EXPECT_EQ(ky_re_threshold(img, mat, 0, 10), KY_ERR_WRONG_TYPE);
    EXPECT_EQ(ky_re_areaCenter(0x1234, &d, &d, &d), KY_ERR_INVALID_HANDLE);
    EXPECT_EQ(ky_re_areaCenter(re, nullptr, &d, &d), KY_ERR_NULL_POINTER);
    EXPECT_EQ(ky_re_connection(re, list, 6), KY_ERR_BAD_ARGUMENT);
    // Every earlier call that would have filled re was refused, so it is still empty and even run
    // 0 does not exist.
    EXPECT_EQ(ky_re_runs(re, 0, &i, &i, &i), KY_ERR_OUT_OF_RANGE);
    const int32_t badRun[3] = {0, 5, 2};
    // The run is reversed, starting at column 5 and ending at column 2. With the count -1 the call
    // must be refused whatever the data holds.
    EXPECT_EQ(ky_re_genRuns(re, 1, badRun), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_re_genRuns(re, -1, badRun), KY_ERR_BAD_ARGUMENT);
    Obj empty(KY_TYPE_REGION);
    EXPECT_EQ(ky_re_morph(re, re, empty, 0), KY_ERR_EMPTY_OBJECT);
    EXPECT_EQ(ky_re_ellipticAxis(empty, &d, &d, &d), KY_ERR_EMPTY_OBJECT);
    // empty regions pass through the set and morphology operations
    Obj out(KY_TYPE_REGION);
    KY_OK_(ky_re_dilateCircle(empty, out, 5));
    EXPECT_EQ(ky_obj_isEmpty(out), 1);
    KY_OK_(ky_re_connection(empty, list, 8));
    EXPECT_EQ(ky_list_count_o(list), 0);
}

// Sizes are checked before they are multiplied: two negative ones make a
// positive product (found by fuzzing: INT32_MIN x INT32_MIN overflowed).
TEST(Regions, ImageSizesAreCheckedBeforeTheyAreMultiplied) {
    struct Case {
        int32_t w, h, code;
    };
    // The product of -2 and -3 is a harmless-looking 6, so a test of the product alone would
    // accept it. Signs are expected to be judged first, giving a bad argument, and only positive
    // sizes can be too large. The 3 by 3 entry shows that valid sizes still succeed.
    const Case cases[] = {
        {INT32_MIN, INT32_MIN, KY_ERR_BAD_ARGUMENT}, {-2, -3, KY_ERR_BAD_ARGUMENT}, {0, 5, KY_ERR_BAD_ARGUMENT},
        {1 << 20, 1 << 20, KY_ERR_TOO_LARGE},        {INT32_MAX, INT32_MAX, KY_ERR_TOO_LARGE}, {3, 3, 0},
    };
    Obj re(KY_TYPE_REGION), img(KY_TYPE_IMAGE);
    // The region has just four pixels, so a refusal can come only from the image size.
    KY_OK_(ky_re_genRectangle(re, 0, 0, 1, 1));
    for (const Case& c : cases) {
        EXPECT_EQ(ky_re_distanceTransform2(re, img, 0, c.w, c.h), c.code) << c.w << " x " << c.h;
        EXPECT_EQ(ky_re_toImage(re, img, c.w, c.h, 255), c.code) << c.w << " x " << c.h;
    }
}
