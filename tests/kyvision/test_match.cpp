// Shape-based and template matching on generated scenes with known poses.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "helpers.hpp"
#include "kyvision/ky_errors.h"
#include "kyvision/kyvision.h"
#include "match_scene.hpp"

using kytest::Obj;
using kytest::setImage;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSize = 100;  // part size in pixels
// The template's size in pixels. Both are even, so its centre falls between pixels, at row (100 -
// 1) / 2 = 49.5 and column (130 - 1) / 2 = 64.5, which the clutter test relies on.
constexpr int kTw = 130, kTh = 100;

// The remainder lies within half a turn either side of 0, so two angles across the ±π seam compare
// as close. For 3.1 and -3.1 the plain difference is 6.2, and this gives 6.2 - 6.283 = -0.083.
double angleDiff(double a, double b) { return std::remainder(a - b, 2 * kPi); }

// An image with the poses painted into it. The poses keep the caller's order, so a test can refer
// to a part by its index.
struct Scene {
    cv::Mat img;
    std::vector<kyscene::Pose> truth;
};

// The order of the steps matters. Clutter goes in first so that the parts cover it, each part is
// hidden right after it is painted, and noise comes last so that it lies over everything. The
// generator starts from the given seed, so a scene is the same on every run. Hiding uses the
// background value.
Scene scene(int w, int h, std::vector<kyscene::Pose> poses, double bg = 60, double fg = 190, double occl = 0,
            double sigma = 0, int clutter = 0, uint32_t seed = 1) {
    Scene s;
    std::mt19937 rng(seed);
    s.img = cv::Mat(h, w, CV_8U, cv::Scalar(bg));
    kyscene::clutter(s.img, rng, clutter);
    for (const auto& p : poses) {
        kyscene::paintPart(s.img, kSize, p, fg);
        kyscene::occlude(s.img, kSize, p, occl, bg);
    }
    kyscene::noise(s.img, rng, sigma);
    s.truth = std::move(poses);
    return s;
}

// Copies a result matrix into a cv::Mat that no longer depends on the handle, so a test can search
// into the same matrix again and still compare with the earlier result. No matches give a Mat of 0
// rows. The check inside is an EXPECT because gtest's ASSERT macros can't be used in a function
// that returns a value.
cv::Mat rows(KyHandle m) {
    int32_t r = ky_mat_rows(m), c = ky_mat_cols(m);
    cv::Mat out(r, c, CV_64F);
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) EXPECT_EQ(ky_mat_getValue(m, i, j, &out.at<double>(i, j)), 0);
    return out;
}

// One model of the part over the full circle, shared by the tests.
class ShapeMatch : public ::testing::Test {
protected:
    // Runs before each test, so a test may change the model's origin or clutter without affecting
    // the next one. The 0 levels leave the pyramid depth to the library (the parameter test then
    // reads back at least 2), and the part's step of 130 grey values is well above the contrast of
    // 30.
    void SetUp() override {
        setImage(templ_, kyscene::templ(kTw, kTh, kSize, 60, 190));
        KY_OK_(ky_match_shapeCreate(templ_, model_, 0, -kPi, 2 * kPi, 30));
    }
    // Matches of the model in an image as rows (row, col, angle, score).
    cv::Mat find(const cv::Mat& img, double minScore, int32_t maxMatches) {
        Obj im(KY_TYPE_IMAGE), mt(KY_TYPE_MATRIX);
        setImage(im, img);
        EXPECT_EQ(ky_match_shapeFind(im, model_, mt, minScore, maxMatches), 0);
        return rows(mt);
    }
    Obj templ_{KY_TYPE_IMAGE};
    Obj model_{KY_TYPE_SHAPE_MODEL};
};

TEST_F(ShapeMatch, FindsThePartAtEveryAngleToAFractionOfAPixel) {
    for (int k = 0; k < 24; ++k) {
        // Steps of 15° plus a growing 0.013 rad, so the angles don't sit on a regular grid. The
        // last one, k = 23, is 2.880 + 0.299 = 3.179, just past π, so the found angle has to be
        // compared through angleDiff.
        double a = -kPi + k * kPi / 12 + 0.013 * k;
        // The position drifts with k as well, x from 160.37 to 162.90 and y from 121.61 to 120.00,
        // so the poses cover many different fractions of a pixel.
        kyscene::Pose p{160.37 + k * 0.11, 121.61 - k * 0.07, a, 1};
        Scene s = scene(320, 240, {p});
        cv::Mat m = find(s.img, 0.7, 1);
        // Stops here when nothing was found, since the reads below need row 0 to exist.
        ASSERT_EQ(m.rows, 1) << "angle " << a;
        ASSERT_EQ(m.cols, 4);
        // Poses are given as x, y but matches as row, column, so column 0 is compared with y and
        // column 1 with x.
        EXPECT_NEAR(m.at<double>(0, 0), p.y, 0.05) << "angle " << a;
        EXPECT_NEAR(m.at<double>(0, 1), p.x, 0.05) << "angle " << a;
        EXPECT_NEAR(angleDiff(m.at<double>(0, 2), a), 0, 0.05 * kPi / 180) << "angle " << a;
        EXPECT_GT(m.at<double>(0, 3), 0.9);
    }
}

TEST_F(ShapeMatch, ToleratesOcclusionContrastPolarityAndNoise) {
    struct Case {
        const char* what;
        double bg, fg, occl, sigma;
        int clutter;
        double minScore, tolPx;
    };
    // Each row changes the scene, not the model, which stays the one built from 60 on 190. Low
    // contrast has a step of 40 instead of 130 and must still score 0.7, and so must the part with
    // dark and bright swapped. The occluded cases ask for only 0.5, because hidden edges cost
    // score.
    const Case cases[] = {
        {"30% occluded", 60, 190, 0.3, 0, 0, 0.5, 0.3},
        {"low contrast", 100, 140, 0, 0, 0, 0.7, 0.2},
        {"inverted polarity", 190, 60, 0, 0, 0, 0.7, 0.1},
        {"noise and clutter", 60, 190, 0.15, 8, 40, 0.5, 0.3},
    };
    for (const Case& c : cases) {
        kyscene::Pose p{171.3, 118.8, 2.1, 1};
        Scene s = scene(340, 250, {p}, c.bg, c.fg, c.occl, c.sigma, c.clutter, 7);
        cv::Mat m = find(s.img, c.minScore, 1);
        ASSERT_EQ(m.rows, 1) << c.what;
        EXPECT_NEAR(m.at<double>(0, 0), p.y, c.tolPx) << c.what;
        EXPECT_NEAR(m.at<double>(0, 1), p.x, c.tolPx) << c.what;
        EXPECT_NEAR(angleDiff(m.at<double>(0, 2), p.angle), 0, 0.5 * kPi / 180) << c.what;
    }
    // Occlusion lowers the score about in proportion.
    kyscene::Pose p{171.3, 118.8, 2.1, 1};
    // The limit of 0.3 is low so that the partly hidden part is still reported and its score can
    // be read.
    double full = find(scene(340, 250, {p}).img, 0.3, 1).at<double>(0, 3);
    double part = find(scene(340, 250, {p}, 60, 190, 0.3).img, 0.3, 1).at<double>(0, 3);
    // With 30% hidden the loss must exceed 0.1. The bound is loose because the hidden share of the
    // edges need not equal the nominal fraction.
    EXPECT_LT(part, full - 0.1);
}

TEST_F(ShapeMatch, FindsSeveralInstancesBestFirstWithoutOverlap) {
    std::vector<kyscene::Pose> truth{{90.2, 90.7, 0.3, 1}, {300.6, 110.1, -2.5, 1}, {200.4, 260.3, 1.4, 1}};
    Scene s = scene(420, 340, truth, 60, 190, 0, 0, 0);
    // The third instance partly hidden: the lowest score.
    kyscene::occlude(s.img, kSize, truth[2], 0.2, 60);
    // The limit of 10 is above the 3 parts present, so a duplicate or false match would show up as
    // an extra row.
    cv::Mat m = find(s.img, 0.5, 10);
    ASSERT_EQ(m.rows, 3);
    for (int i = 1; i < m.rows; ++i) EXPECT_GE(m.at<double>(i - 1, 3), m.at<double>(i, 3));
    EXPECT_NEAR(m.at<double>(2, 0), truth[2].y, 0.5);
    EXPECT_NEAR(m.at<double>(2, 1), truth[2].x, 0.5);
    // Each true pose must be hit exactly once, in position and angle. Together with the count of 3
    // this excludes both a missed part and one reported twice.
    for (const auto& t : truth) {
        int hits = 0;
        for (int i = 0; i < m.rows; ++i)
            if (std::hypot(m.at<double>(i, 0) - t.y, m.at<double>(i, 1) - t.x) < 0.5 &&
                std::abs(angleDiff(m.at<double>(i, 2), t.angle)) < 0.01)
                ++hits;
        EXPECT_EQ(hits, 1);
    }
    // With fewer matches allowed than there are parts, the result is cut to the limit.
    EXPECT_EQ(find(s.img, 0.5, 2).rows, 2);
    // Two parts overlapping by far more than half: one match.
    Scene two = scene(340, 260, {{150, 130, 0.2, 1}, {160, 134, 0.2, 1}});
    EXPECT_EQ(find(two.img, 0.3, 5).rows, 1);
}

// Two pairs of parts whose template boxes (130 x 100) overlap by known
// fractions: a pair at angle 0 side by side, 115 px apart (15/130), and a
// pair turned a quarter one above the other, 105 px apart (25/130); a fifth
// part apart from all.
TEST_F(ShapeMatch, SelectingMatchesByTheirOverlap) {
    const double q = kPi / 2;
    Scene s = scene(380, 470, {{90, 110, 0, 1}, {205, 110, 0, 1}, {100, 380, q, 1}, {100, 275, q, 1},
                               {285, 330, 0.7, 1}});
    Obj im(KY_TYPE_IMAGE), found(KY_TYPE_MATRIX), sel(KY_TYPE_MATRIX);
    setImage(im, s.img);
    KY_OK_(ky_match_shapeFind(im, model_, found, 0.7, 10));
    // A copy of the first result. It must outlive the later searches that write into found,
    // because the two-model check below still takes a position from it.
    const cv::Mat all = rows(found);
    ASSERT_EQ(all.rows, 5);
    // The worse part of a pair: the later of its two rows.
    auto rowOf = [&](const kyscene::Pose& p) {
        for (int i = 0; i < all.rows; ++i)
            if (std::hypot(all.at<double>(i, 0) - p.y, all.at<double>(i, 1) - p.x) < 1) return i;
        return -1;
    };
    std::vector<int> at;
    for (const auto& p : s.truth) at.push_back(rowOf(p));
    for (int i : at) ASSERT_GE(i, 0);
    // The indices follow the order of the poses in the scene: 0 and 1 are the side-by-side pair, 2
    // and 3 the turned pair. Matches come best first, so the larger row number is the lower score.
    const int worseA = std::max(at[0], at[1]), worseB = std::max(at[2], at[3]);
    struct Case {
        double maxOverlap;
        std::vector<int> dropped;
    };
    // The overlaps are 15/130 = 0.115 for the first pair and 25/130 = 0.192 for the second. A
    // limit of 0.1 is below both, so each pair loses its worse part; 0.15 lies between them, so
    // only the second pair does; 0.2 and 1 are above both, so nothing is dropped.
    const Case cases[] = {{0, {worseA, worseB}},  {0.1, {worseA, worseB}}, {0.15, {worseB}},
                          {0.2, {}},              {1, {}}};
    for (const Case& c : cases) {
        KY_OK_(ky_match_selectNoOverlap(found, sel, c.maxOverlap));
        // Builds the expected result from the original rows minus the dropped ones, in their old
        // order. The comparison below is exact, so a selection must neither reorder the rows nor
        // change a value.
        cv::Mat want;
        for (int i = 0; i < all.rows; ++i)
            if (std::find(c.dropped.begin(), c.dropped.end(), i) == c.dropped.end()) want.push_back(all.row(i));
        const cv::Mat got = rows(sel);
        ASSERT_EQ(got.rows, want.rows) << "maxOverlap " << c.maxOverlap;
        EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << "maxOverlap " << c.maxOverlap;
    }
    // A selection, a copy, and the selection written over its own input
    // keep the boxes; changed values lose them.
    Obj copy(KY_TYPE_MATRIX), copy2(KY_TYPE_MATRIX);
    KY_OK_(ky_match_selectNoOverlap(found, sel, 0.15));
    // Input and output are the same matrix. The first call leaves 4 rows, and the second can get
    // down to 3 only if those 4 still carry their boxes.
    KY_OK_(ky_match_selectNoOverlap(sel, sel, 0.1));
    EXPECT_EQ(ky_mat_rows(sel), 3);
    KY_OK_(ky_obj_copy(found, copy));
    KY_OK_(ky_mat_copy(found, copy2));
    KY_OK_(ky_match_selectNoOverlap(copy, copy, 0.1));
    EXPECT_EQ(ky_mat_rows(copy), 3);
    KY_OK_(ky_match_selectNoOverlap(copy2, sel, 0.1));
    EXPECT_EQ(ky_mat_rows(sel), 3);
    // Writing a single element is enough to lose the boxes, and the selection then reports an
    // error instead of working from boxes that may no longer fit the values.
    KY_OK_(ky_mat_setValue(copy2, 0, 0, 1.0));
    EXPECT_EQ(ky_match_selectNoOverlap(copy2, sel, 0.1), KY_ERR_NO_MATCH_BOXES);
    // Matches of two models (a scale and a model index column): a disk,
    // partly hidden so that its match is the worst, found by the second
    // model. The selection follows the scores, not the columns after them.
    cv::Mat diskTempl(64, 64, CV_8U, cv::Scalar(60)), withDisk = s.img.clone();
    cv::circle(diskTempl, {504, 504}, 352, 190, -1, cv::LINE_AA, 4);  // (31.5, 31.5), radius 22
    cv::circle(withDisk, {320 * 16, 90 * 16}, 352, 190, -1, cv::LINE_AA, 4);
    // Covers rows 60 to 74 in the background value. The disk spans rows 68 to 112, so only its top
    // is hidden, enough to lower its score and still leave it above the 0.5 limit.
    cv::rectangle(withDisk, cv::Rect(290, 60, 60, 15), 60, -1);
    Obj disk(KY_TYPE_IMAGE), diskModel(KY_TYPE_SHAPE_MODEL), list(KY_TYPE_LIST), multi(KY_TYPE_MATRIX);
    setImage(disk, diskTempl);
    KY_OK_(ky_match_shapeCreate(disk, diskModel, 0, -kPi, 2 * kPi, 30));
    // The order of appending sets the model index in the result: the part's model is 0 and the
    // disk's is 1.
    KY_OK_(ky_list_append(list, model_));
    KY_OK_(ky_list_append(list, diskModel));
    setImage(im, withDisk);
    KY_OK_(ky_match_contFinds(im, list, found, 0.5, 10));
    const cv::Mat both = rows(found);
    ASSERT_EQ(both.rows, 6);
    // The columns are row, column, angle, scale, score and model index. The score is therefore in
    // column 4 and not last, which a selection reading the last column as the score would get
    // wrong.
    ASSERT_EQ(both.cols, 6);
    EXPECT_EQ(both.at<double>(5, 5), 1) << "the disk's match is the worst";
    // A limit of 1 drops nothing, so the matrix must come back unchanged, extra columns included.
    KY_OK_(ky_match_selectNoOverlap(found, sel, 1));
    EXPECT_EQ(cv::norm(rows(sel), both, cv::NORM_INF), 0);
    KY_OK_(ky_match_selectNoOverlap(found, sel, 0.15));
    const cv::Mat some = rows(sel);
    ASSERT_EQ(some.rows, 5);
    EXPECT_EQ(some.at<double>(4, 5), 1);
    // No remaining row may lie within 1 px of the worse part of the turned pair, so that part is
    // the one that was dropped, and not the disk with its lower score.
    for (int i = 0; i < some.rows; ++i)
        EXPECT_GT(std::hypot(some.at<double>(i, 0) - all.at<double>(worseB, 0),
                             some.at<double>(i, 1) - all.at<double>(worseB, 1)),
                  1);
    // Plain template matches (no angle column): the same boxes.
    setImage(im, s.img);
    // This search does not turn the template, so only the two parts at angle 0 match. Their
    // overlap of 0.115 lies between the two limits tried next, 0.12 and 0.1.
    KY_OK_(ky_match_multiTempl(im, templ_, multi, 0.8, 10));
    ASSERT_EQ(ky_mat_rows(multi), 2) << "the pair at angle 0";
    ASSERT_EQ(ky_mat_cols(multi), 3);
    KY_OK_(ky_match_selectNoOverlap(multi, sel, 0.12));
    EXPECT_EQ(ky_mat_rows(sel), 2);
    KY_OK_(ky_match_selectNoOverlap(multi, sel, 0.1));
    ASSERT_EQ(ky_mat_rows(sel), 1);
    double best = 0, first = 0;
    KY_OK_(ky_mat_getValue(sel, 0, 2, &best));
    KY_OK_(ky_mat_getValue(multi, 0, 2, &first));
    // The survivor must have the score of the first row of the input, so the earlier match of the
    // pair is kept.
    EXPECT_EQ(best, first);
    // Nothing found: an empty selection.
    setImage(im, cv::Mat(300, 300, CV_8U, cv::Scalar(60)));
    // A search without a match still fills the matrix, with 0 rows, and the selection accepts
    // that. A matrix that was never filled is refused in the table below.
    KY_OK_(ky_match_shapeFind(im, model_, found, 0.7, 10));
    KY_OK_(ky_match_selectNoOverlap(found, sel, 0.5));
    EXPECT_EQ(ky_mat_rows(sel), 0);
    // Bad input.
    Obj fresh(KY_TYPE_MATRIX), built(KY_TYPE_MATRIX);
    KY_OK_(ky_mat_genConst(built, 2, 4, 1.0));
    struct Bad {
        const char* what;
        KyHandle in;
        double maxOverlap;
        int32_t expect;
    };
    // The first three rows use copy, which holds valid matches with boxes, so only the limit can
    // cause the error. NaN has a row of its own because comparisons with it are false, so a check
    // for below 0 or above 1 alone would let it through.
    const Bad bad[] = {
        {"negative overlap", copy, -0.1, KY_ERR_BAD_ARGUMENT},
        {"overlap above 1", copy, 1.01, KY_ERR_BAD_ARGUMENT},
        {"overlap not a number", copy, NAN, KY_ERR_BAD_ARGUMENT},
        {"a matrix never filled", fresh, 0.5, KY_ERR_EMPTY_OBJECT},
        {"a matrix built by other operations", built, 0.5, KY_ERR_NO_MATCH_BOXES},
        {"an image", im, 0.5, KY_ERR_WRONG_TYPE},
        {"no handle", 0, 0.5, KY_ERR_INVALID_HANDLE},
    };
    for (const Bad& b : bad) EXPECT_EQ(ky_match_selectNoOverlap(b.in, sel, b.maxOverlap), b.expect) << b.what;
    EXPECT_STREQ(ky_err_text(KY_ERR_NO_MATCH_BOXES), "matrix holds no matches of a find operation");
}

// Models of contours: the template's sub-pixel edges (with their edge
// directions), and the part's outline and hole as drawn contours (without).
// Where a match reports is the model's own choice, so the test takes the
// offset from the first pose and expects every other match to move with
// its part: at p + R(a) v, turned by the part's angle, to 0.05 px and 0.05°.
TEST_F(ShapeMatch, ModelsOfContours) {
    Obj edges(KY_TYPE_LIST), drawn(KY_TYPE_LIST), outline(KY_TYPE_CONTOUR), hole(KY_TYPE_CONTOUR), pts(KY_TYPE_MATRIX);
    KY_OK_(ky_cont_genSubPix(templ_, edges, 5, 15, 5));
    const double x0 = 300.25, y0 = 200.75;  // the drawn part's place
    std::vector<double> rc;
    // The outline is given in units of the part's size as x, y. It is scaled to pixels and stored
    // as row, column pairs, so y goes first.
    for (const cv::Point2d& p : kyscene::outline()) {
        rc.push_back(y0 + p.y * kSize);
        rc.push_back(x0 + p.x * kSize);
    }
    KY_OK_(ky_mat_genData(pts, static_cast<int32_t>(rc.size() / 2), 2, rc.data()));
    KY_OK_(ky_cont_fromMatrix(pts, outline, 1));
    // An ellipse with two equal radii is a circle, so its angle of 0 has no effect.
    const double r = kyscene::kHoleR * kSize;
    KY_OK_(ky_cont_genEllipse(hole, y0 + kyscene::kHoleY * kSize, x0 + kyscene::kHoleX * kSize, 0, r, r));
    KY_OK_(ky_list_append(drawn, outline));
    KY_OK_(ky_list_append(drawn, hole));
    const kyscene::Pose poses[] = {
        {160.3, 121.7, 0.4, 1}, {150.8, 130.2, -2.2, 1}, {170.1, 118.9, 1.3, 1}, {155.5, 125.5, 3.0, 1}};
    struct Case {
        const char* what;
        KyHandle contours;
        int32_t metric;
    };
    // The expected metric differs because only the first set of contours carries edge directions.
    const Case cases[] = {{"sub-pixel edges", edges, 1}, {"drawn contours", drawn, 2}};
    for (const Case& c : cases) {
        Obj m(KY_TYPE_SHAPE_MODEL), back(KY_TYPE_SHAPE_MODEL), im(KY_TYPE_IMAGE), mt(KY_TYPE_MATRIX);
        KY_OK_(ky_match_contCreate(c.contours, m, 0, -kPi, 2 * kPi, 30));
        double a0, ext, step, s0, s1, ss, mc;
        int32_t levels, metric, contrast, points;
        KY_OK_(ky_match_shapeAllParams(m, &a0, &ext, &step, &s0, &s1, &ss, &levels, &metric, &mc, &contrast, &points));
        EXPECT_EQ(metric, c.metric) << c.what;
        EXPECT_GT(points, 100) << c.what;
        KyHandle t = 0;
        int32_t tw = 0, th = 0;
        KY_OK_(ky_match_shapeTempl(m, &t));
        KY_OK_(ky_match_shapeTemplSize(m, &tw, &th));
        EXPECT_EQ(ky_img_width(t), tw);
        EXPECT_GT(tw, kSize) << c.what;
        const std::string path = ::testing::TempDir() + "ky_contour_model.kyo";
        KY_OK_(ky_file_writeShapeModel(m, path.c_str()));
        KY_OK_(ky_file_readShapeModel(back, path.c_str()));
        // The file is gone before the first search, so the model read back must hold all it needs
        // in memory.
        std::remove(path.c_str());
        // Declared inside the loop over the cases, so each model gets its own offset.
        cv::Point2d v;
        for (size_t k = 0; k < std::size(poses); ++k) {
            const kyscene::Pose& p = poses[k];
            setImage(im, scene(320, 250, {p}).img);
            KY_OK_(ky_match_contFind(im, m, mt, 0.7, 1));
            const cv::Mat f = rows(mt);
            ASSERT_EQ(f.rows, 1) << c.what << " pose " << k;
            KY_OK_(ky_match_contFind(im, back, mt, 0.7, 1));
            // The difference must be exactly 0: a model read back has to give the same numbers,
            // not merely close ones.
            EXPECT_EQ(cv::norm(rows(mt), f, cv::NORM_INF), 0) << c.what << ": the model read back";
            const double dx = f.at<double>(0, 1) - p.x, dy = f.at<double>(0, 0) - p.y;
            const double co = std::cos(p.angle), sn = std::sin(p.angle);
            // Turns the offset of the first match back by the part's angle, into the part's own
            // frame. The two checks below turn it forward again by each pose's angle: an offset of
            // (1, 0) at a quarter turn becomes dx = 0, dy = -1, since y points down. For the first
            // pose those checks hold by construction, and the other three poses are the real test.
            if (k == 0) v = {dx * co - dy * sn, dx * sn + dy * co};  // R(a)^-1 (match - p)
            EXPECT_NEAR(dx, v.x * co + v.y * sn, 0.05) << c.what << " pose " << k;
            EXPECT_NEAR(dy, -v.x * sn + v.y * co, 0.05) << c.what << " pose " << k;
            EXPECT_NEAR(angleDiff(f.at<double>(0, 2), p.angle), 0, 0.05 * kPi / 180) << c.what << " pose " << k;
        }
    }
    // Bad contours.
    Obj tiny(KY_TYPE_CONTOUR), far(KY_TYPE_CONTOUR), huge(KY_TYPE_CONTOUR), empty(KY_TYPE_LIST), mixed(KY_TYPE_LIST),
        m(KY_TYPE_SHAPE_MODEL);
    KY_OK_(ky_cont_genRectangle(tiny, 10, 10, 11, 11));
    // Only 50 px across, so it is the coordinates and not the size that must be refused. The next
    // rectangle is the reverse: its coordinates are within bounds but it is too wide.
    KY_OK_(ky_cont_genRectangle(far, 1e8, 1e8, 1e8 + 50, 1e8 + 50));
    KY_OK_(ky_cont_genRectangle(huge, 0, 0, 20000, 20000));
    KY_OK_(ky_list_append(mixed, outline));
    KY_OK_(ky_list_append(mixed, templ_));
    struct Bad {
        const char* what;
        KyHandle contours;
        double extent;
        int32_t expect;
    };
    const Bad bad[] = {
        {"4 pixels of arc", tiny, 1, KY_ERR_EMPTY_OBJECT},
        {"an empty list", empty, 1, KY_ERR_EMPTY_OBJECT},
        {"coordinates beyond 1e7", far, 1, KY_ERR_BAD_ARGUMENT},
        {"20000 pixels across", huge, 1, KY_ERR_TOO_LARGE},
        {"a contour and an image", mixed, 1, KY_ERR_WRONG_TYPE},
        {"an angle range of 0", outline, 0, KY_ERR_BAD_ARGUMENT},
    };
    for (const Bad& b : bad) EXPECT_EQ(ky_match_contCreate(b.contours, m, 0, 0, b.extent, 30), b.expect) << b.what;
    // None of the refused calls may leave a partly built model behind.
    EXPECT_TRUE(ky_obj_isEmpty(m));
}

TEST_F(ShapeMatch, OriginRegionStateDrawingAndClutter) {
    kyscene::Pose p{150.5, 120.25, 0.7, 1};
    Scene s = scene(300, 240, {p});
    Obj im(KY_TYPE_IMAGE), mt(KY_TYPE_MATRIX), state(KY_TYPE_IMAGE), re(KY_TYPE_REGION);
    setImage(im, s.img);
    // The origin moves the reported point with the part's pose.
    KY_OK_(ky_match_shapeSetOrigin(model_, -10, 20));
    double orow, ocol;
    KY_OK_(ky_match_shapeGetOrigin(model_, &orow, &ocol));
    EXPECT_EQ(orow, -10);
    EXPECT_EQ(ocol, 20);
    KY_OK_(ky_match_shapeFindState(im, model_, state, mt, 0.7, 1));
    cv::Mat m = rows(mt);
    ASSERT_EQ(m.rows, 1);
    kyscene::Pose q = p;
    // The same point as x, y in units of the part's size, hence the swapped order and the division
    // by kSize. Placing it with the part's pose gives the image position to expect.
    cv::Point2d o = kyscene::place({20 / kSize, -10 / kSize}, kSize, q);
    EXPECT_NEAR(m.at<double>(0, 0), o.y, 0.15);
    EXPECT_NEAR(m.at<double>(0, 1), o.x, 0.15);
    // The state image marks the found part's edges.
    cv::Mat st = kytest::getImage(state);
    ASSERT_EQ(st.size(), s.img.size());
    EXPECT_GT(cv::countNonZero(st), 100);
    // The corner is far from the part, which is centred near (150, 120), so no mark may appear
    // there.
    EXPECT_EQ(cv::countNonZero(st(cv::Rect(0, 0, 40, 40))), 0);
    // Drawing the match paints along the part's edges.
    Obj canvas(KY_TYPE_IMAGE);
    setImage(canvas, cv::Mat(240, 300, CV_8U, cv::Scalar(0)));
    KY_OK_(ky_dra_shapeMatch(canvas, model_, mt, 255));
    cv::Mat drawn = kytest::getImage(canvas);
    cv::Mat both;
    // An empty kernel means 3 x 3, so the marked edges grow by one pixel. A drawn pixel one off
    // the state image still counts, and 80% of the drawn pixels must fall on the grown edges.
    cv::dilate(st, both, cv::Mat());
    EXPECT_GT(cv::countNonZero(drawn & both), cv::countNonZero(drawn) * 8 / 10);
    // The origin is reset only after the drawing, because the matches in mt were found with the
    // shifted one.
    KY_OK_(ky_match_shapeSetOrigin(model_, 0, 0));
    // A search region away from the part finds nothing.
    KY_OK_(ky_re_genRectangle(re, 0, 0, 50, 50));
    Obj cm(KY_TYPE_MATRIX);
    // A region without a match is not an error: the call succeeds and gives 0 rows.
    KY_OK_(ky_match_contFindRe(im, model_, re, cm, 0.5, 1));
    EXPECT_EQ(rows(cm).rows, 0);
    // Clutter: edges required absent where the scene has one lower the score.
    Obj clutter(KY_TYPE_REGION);
    // The strip is given relative to the part's reference point, from 60 px left to 60 px right.
    // The part is about 100 px wide, so its own outline crosses the strip and counts as clutter.
    KY_OK_(ky_re_genRectangle(clutter, -5, -60, 5, 60));  // across the part's middle
    KY_OK_(ky_match_shapeSetClutter(model_, clutter, 20));
    cv::Mat withClutter = find(s.img, 0.3, 1);
    KY_OK_(ky_match_shapeClutterEnable(model_, 0));
    cv::Mat without = find(s.img, 0.3, 1);
    ASSERT_EQ(withClutter.rows, 1);
    ASSERT_EQ(without.rows, 1);
    EXPECT_LT(withClutter.at<double>(0, 3), without.at<double>(0, 3) - 0.01);
    double contrast, weight, crow, ccol;
    Obj back(KY_TYPE_REGION);
    // The clutter is switched off by now, and its settings must still be readable.
    KY_OK_(ky_match_shapeGetClutter(model_, back, &contrast, &weight, &crow, &ccol));
    EXPECT_EQ(contrast, 20);
    // The reference point is the template's centre counted between pixel centres: row 49.5, column
    // 64.5.
    EXPECT_NEAR(crow, (kTh - 1) / 2.0, 1e-9);
    EXPECT_NEAR(ccol, (kTw - 1) / 2.0, 1e-9);
}

TEST_F(ShapeMatch, ParametersTemplateAndContours) {
    double a0, ext, step, smin, smax, sstep, minC;
    int32_t levels, metric, contrast, points;
    KY_OK_(ky_match_shapeAllParams(model_, &a0, &ext, &step, &smin, &smax, &sstep, &levels, &metric, &minC, &contrast,
                                   &points));
    EXPECT_DOUBLE_EQ(a0, -kPi);
    EXPECT_DOUBLE_EQ(ext, 2 * kPi);
    // The angle step was not passed in, so only its range is checked: above 0 and below 0.05 rad,
    // about 2.9°.
    EXPECT_GT(step, 0);
    EXPECT_LT(step, 0.05);
    // A smallest scale of 1 and a scale step of 0 are what a model without a scale range reports.
    EXPECT_EQ(smin, 1);
    EXPECT_EQ(sstep, 0);
    EXPECT_GE(levels, 2);
    EXPECT_EQ(contrast, 30);
    EXPECT_GT(points, 100);
    int32_t w, h;
    KY_OK_(ky_match_shapeTemplSize(model_, &w, &h));
    EXPECT_EQ(w, kTw);
    EXPECT_EQ(h, kTh);
    KyHandle t = 0;
    KY_OK_(ky_match_shapeTempl(model_, &t));
    EXPECT_EQ(ky_img_width(t), kTw);
    Obj list(KY_TYPE_LIST);
    KY_OK_(ky_match_shapeContours(model_, list, 1));
    EXPECT_GE(ky_list_count_o(list), 2);  // outline and hole at least
    // Levels count from 1, so levels + 1 is the first number out of range.
    EXPECT_EQ(ky_match_shapeContours(model_, list, levels + 1), KY_ERR_OUT_OF_RANGE);
    double dstep, dc;
    int32_t dl, dp;
    KY_OK_(ky_match_shapeDefParams(templ_, &dstep, &dc, &dl, &dp));
    EXPECT_GT(dc, 5);
    EXPECT_GE(dl, 2);
}

TEST_F(ShapeMatch, ModelFileRoundTripAndDamagedFiles) {
    kyscene::Pose p{140.3, 110.8, -1.2, 1};
    Scene s = scene(300, 230, {p});
    cv::Mat before = find(s.img, 0.7, 1);
    const std::string path = ::testing::TempDir() + "ky_shape_model.kyo";
    KY_OK_(ky_file_writeShapeModel(model_, path.c_str()));
    Obj back(KY_TYPE_SHAPE_MODEL);
    KY_OK_(ky_file_readShapeModel(back, path.c_str()));
    Obj im(KY_TYPE_IMAGE), mt(KY_TYPE_MATRIX);
    setImage(im, s.img);
    KY_OK_(ky_match_shapeFind(im, back, mt, 0.7, 1));
    cv::Mat after = rows(mt);
    ASSERT_EQ(after.rows, 1);
    for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(after.at<double>(0, j), before.at<double>(0, j));
    // Damaged copies are refused and leave the model as it was.
    std::ifstream f(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 200u);
    // The stream closes when the lambda returns, so the bytes are in the file before the model is
    // read from it.
    auto writeCopy = [&](const std::vector<char>& b) {
        std::ofstream o(path + ".bad", std::ios::binary | std::ios::trunc);
        o.write(b.data(), static_cast<std::streamsize>(b.size()));
    };
    std::vector<char> shortCopy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
    std::vector<char> flipped = bytes;
    // XOR with a value other than 0 always changes the byte. The file keeps its length, so the
    // damage can't be noticed from the size, unlike in the shortened copy.
    flipped[bytes.size() / 3] ^= 0x5a;
    for (const auto& b : {shortCopy, flipped}) {
        writeCopy(b);
        EXPECT_NE(ky_file_readShapeModel(back, (path + ".bad").c_str()), 0);
        // The search must still work after each refused file, so a failed read may not clear or
        // half overwrite the model already loaded.
        KY_OK_(ky_match_shapeFind(im, back, mt, 0.7, 1));
        EXPECT_EQ(rows(mt).rows, 1);
    }
    // The file's type must be the object's.
    Obj other(KY_TYPE_FAST_MODEL);
    // The file itself is intact here, so only the type of the receiving object can be the reason
    // for the refusal.
    EXPECT_NE(ky_file_readShapeModel(other, path.c_str()), 0);
    std::remove(path.c_str());
    std::remove((path + ".bad").c_str());
}

TEST_F(ShapeMatch, ThreadsSearchingAtOnceFindWhatOneThreadFinds) {
    // Each thread its own model copy and image sizes: the search buffers
    // kept per thread must not mix.
    std::vector<Scene> scenes;
    // The images grow from 300 x 240 to 360 x 270 and the angles run from -2 to 1, so results
    // mixed up between threads would not match.
    for (int i = 0; i < 4; ++i)
        scenes.push_back(scene(300 + 20 * i, 240 + 10 * i, {{150.3 + i, 120.6 + i, -2.0 + i, 1}}));
    std::vector<cv::Mat> alone;
    for (const Scene& s : scenes) alone.push_back(find(s.img, 0.7, 1));
    // Sized before the threads start, so each thread writes only its own element and the vector
    // never reallocates. No lock is needed.
    std::vector<cv::Mat> together(scenes.size());
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while the threads run. All else
    // is captured by reference, so the threads must be joined before the results are read.
    for (size_t i = 0; i < scenes.size(); ++i)
        threads.emplace_back([&, i] {
            Obj m(KY_TYPE_SHAPE_MODEL), im(KY_TYPE_IMAGE), mt(KY_TYPE_MATRIX);
            ky_obj_copy(model_, m);
            setImage(im, scenes[i].img);
            // Three rounds, so that later searches run on buffers an earlier one has already used.
            // The return codes are not checked here; a failed search shows as a wrong row count
            // after the join.
            for (int r = 0; r < 3; ++r) ky_match_shapeFind(im, m, mt, 0.7, 1);
            together[i] = rows(mt);
        });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < scenes.size(); ++i) {
        ASSERT_EQ(together[i].rows, 1);
        for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(together[i].at<double>(0, j), alone[i].at<double>(0, j));
    }
}

TEST(ShapeMatchErrors, BadInputGivesItsCode) {
    Obj t(KY_TYPE_IMAGE), m(KY_TYPE_SHAPE_MODEL), flat(KY_TYPE_IMAGE), re(KY_TYPE_REGION), small(KY_TYPE_IMAGE);
    setImage(t, kyscene::templ(kTw, kTh, kSize, 60, 190));
    setImage(flat, cv::Mat(80, 80, CV_8U, cv::Scalar(100)));
    setImage(small, cv::Mat(60, 60, CV_8U, cv::Scalar(100)));
    struct Case {
        const char* what;
        int32_t levels;
        double a0, ext, minContrast, expect;
    };
    // An extent of 7 is more than a full turn of 6.283. A contrast of 5000 passes the argument
    // check, but no edge reaches it, so the model has no points and the result is an empty object,
    // not a bad argument.
    const Case cases[] = {
        {"angle range 0", 0, 0, 0, 30, KY_ERR_BAD_ARGUMENT},
        {"angle range beyond a turn", 0, 0, 7, 30, KY_ERR_BAD_ARGUMENT},
        {"angle range not a number", 0, 0, NAN, 30, KY_ERR_BAD_ARGUMENT},
        {"negative levels", -1, 0, 1, 30, KY_ERR_BAD_ARGUMENT},
        {"absurd levels", 1000, 0, 1, 30, KY_ERR_BAD_ARGUMENT},
        {"contrast 0", 0, 0, 1, 0, KY_ERR_BAD_ARGUMENT},
        {"contrast beyond the edges", 0, 0, 1, 5000, KY_ERR_EMPTY_OBJECT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ky_match_shapeCreate(t, m, c.levels, c.a0, c.ext, c.minContrast), c.expect) << c.what;
    EXPECT_EQ(ky_match_shapeCreate(flat, m, 0, 0, 1, 10), KY_ERR_EMPTY_OBJECT);
    // This must come before the next line fills the region, since it tests a region that holds
    // nothing.
    EXPECT_EQ(ky_match_shapeCreateRe(t, re, m, 0, 0, 1, 10), KY_ERR_EMPTY_OBJECT);  // empty region
    KY_OK_(ky_re_genRectangle(re, 10, 10, 30, 30));                                  // inside the flat part
    EXPECT_EQ(ky_match_shapeCreateRe(flat, re, m, 0, 0, 1, 10), KY_ERR_EMPTY_OBJECT);
    // Scale ranges.
    const double scales[][2] = {{0, 1}, {1.2, 1.1}, {0.05, 0.1}, {1, 50}, {0.5, 3}, {NAN, 1}};
    for (const auto& s : scales)
        EXPECT_EQ(ky_match_contCreateScale(t, m, 0, 0, 1, s[0], s[1]), KY_ERR_BAD_ARGUMENT) << s[0] << " " << s[1];
    // After all the refused calls the model must still be empty. The first search below depends on
    // that.
    EXPECT_TRUE(ky_obj_isEmpty(m));
    // Searching: an empty model, a wrong type, bad limits, a small image.
    Obj mt(KY_TYPE_MATRIX), ncc(KY_TYPE_NCC_MODEL);
    EXPECT_EQ(ky_match_shapeFind(t, m, mt, 0.5, 1), KY_ERR_EMPTY_OBJECT);
    EXPECT_EQ(ky_match_shapeFind(t, ncc, mt, 0.5, 1), KY_ERR_WRONG_TYPE);
    KY_OK_(ky_match_shapeCreate(t, m, 0, 0, 1, 30));
    // The image of 60 x 60 is smaller than the template of 130 x 100, so the template does not fit
    // at any position.
    EXPECT_EQ(ky_match_shapeFind(small, m, mt, 0.5, 1), KY_ERR_OUT_OF_RANGE);
    EXPECT_EQ(ky_match_shapeFind(t, m, mt, 1.5, 1), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_match_shapeFind(t, m, mt, 0.5, 0), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_match_contFindRe(t, m, 0, mt, 0.5, 1), KY_ERR_INVALID_HANDLE);
    EXPECT_EQ(ky_match_shapeSetOrigin(m, NAN, 0), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_match_patternFind(t, m, mt, 0.5, 1), KY_ERR_WRONG_TYPE);
    const std::string path = ::testing::TempDir() + "ky_missing_model.kyo";
    EXPECT_NE(ky_file_readShapeModel(m, path.c_str()), 0);
}

TEST(ShapeMatchFamilies, ScaledPartListsPatternFastAndLocation) {
    Obj t(KY_TYPE_IMAGE), im(KY_TYPE_IMAGE), mt(KY_TYPE_MATRIX);
    setImage(t, kyscene::templ(kTw, kTh, kSize, 60, 190));
    kyscene::Pose p{170.6, 140.2, 0.9, 1.12};
    Scene s = scene(360, 290, {p});
    setImage(im, s.img);
    // Scale search: (row, col, angle, scale, score).
    Obj cm(KY_TYPE_SHAPE_MODEL);
    // The scene's angle of 0.9 and scale of 1.12 both lie inside the ranges given here, 0 to π/2
    // and 0.9 to 1.2.
    KY_OK_(ky_match_contCreateScale(t, cm, 0, 0, kPi / 2, 0.9, 1.2));
    KY_OK_(ky_match_contFind(im, cm, mt, 0.6, 1));
    cv::Mat r = rows(mt);
    ASSERT_EQ(r.rows, 1);
    ASSERT_EQ(r.cols, 5);
    EXPECT_NEAR(r.at<double>(0, 0), p.y, 0.2);
    EXPECT_NEAR(r.at<double>(0, 1), p.x, 0.2);
    EXPECT_NEAR(r.at<double>(0, 2), p.angle, 0.005);
    EXPECT_NEAR(r.at<double>(0, 3), p.scale, 0.005);
    // A list of two models: the index of the one that fits.
    Obj other(KY_TYPE_IMAGE), om(KY_TYPE_SHAPE_MODEL), list(KY_TYPE_LIST);
    cv::Mat disc(80, 80, CV_8U, cv::Scalar(60));
    cv::circle(disc, {40, 40}, 20, cv::Scalar(190), -1, cv::LINE_AA);
    setImage(other, disc);
    KY_OK_(ky_match_contCreate(other, om, 0, 0, kPi / 2, 30));
    // The model that does not fit goes first, so the expected index is 1 and a result that always
    // reported 0 would fail.
    KY_OK_(ky_list_append(list, om));
    KY_OK_(ky_list_append(list, cm));
    KY_OK_(ky_match_contFinds(im, list, mt, 0.8, 1));
    r = rows(mt);
    ASSERT_EQ(r.rows, 1);
    ASSERT_EQ(r.cols, 6);
    EXPECT_EQ(r.at<double>(0, 5), 1);
    // Pattern, fast and part-location models find the same part.
    kyscene::Pose q{170.6, 140.2, 0.9, 1};
    Scene s2 = scene(360, 290, {q});
    setImage(im, s2.img);
    Obj pm(KY_TYPE_PATTERN_MODEL), fm(KY_TYPE_FAST_MODEL), lp(KY_TYPE_SHAPE_HANDLE), state(KY_TYPE_IMAGE),
        all(KY_TYPE_REGION);
    KY_OK_(ky_match_patternCreate(t, pm, 0, 0, kPi / 2));
    KY_OK_(ky_match_patternFind(im, pm, mt, 0.7, 1));
    ASSERT_EQ(rows(mt).rows, 1);
    EXPECT_NEAR(rows(mt).at<double>(0, 1), q.x, 0.2);
    Obj feats(KY_TYPE_MATRIX);
    KY_OK_(ky_match_patternFeatures(pm, feats));
    EXPECT_EQ(rows(feats).cols, 4);
    KY_OK_(ky_match_fastCreate(t, fm, 0, 0, kPi / 2));
    // Both corners are included, so rows 0 to 289 and columns 0 to 359 cover the whole 360 x 290
    // image.
    KY_OK_(ky_re_genRectangle(all, 0, 0, 289, 359));
    KY_OK_(ky_match_fastFindReState(im, fm, all, state, mt, 0.7, 1));
    ASSERT_EQ(rows(mt).rows, 1);
    EXPECT_NEAR(rows(mt).at<double>(0, 0), q.y, 0.2);
    KY_OK_(ky_lp_shapeCreate(t, lp, 0, 30));
    KY_OK_(ky_lp_shapeFind(im, lp, mt, 0.7, 1));
    r = rows(mt);
    ASSERT_EQ(r.rows, 1);
    // This search reports a scale column although no scale range was given, and it must read 1.
    ASSERT_EQ(r.cols, 5);
    EXPECT_NEAR(r.at<double>(0, 0), q.y, 0.2);
    EXPECT_NEAR(r.at<double>(0, 3), 1.0, 0.01);
}

TEST(TemplateMatch, BestMultiAndSameSizeCorrelation) {
    cv::Mat t = kyscene::templ(kTw, kTh, kSize, 60, 190);
    Obj ti(KY_TYPE_IMAGE), im(KY_TYPE_IMAGE), mt(KY_TYPE_MATRIX);
    setImage(ti, t);
    kyscene::Pose p{150.3, 120.6, 0, 1};
    Scene s = scene(320, 260, {p, {60, 200, 0, 1}});
    setImage(im, s.img);
    double row, col, score;
    KY_OK_(ky_match_bestTempl(im, ti, 0, &row, &col, &score));
    EXPECT_NEAR(row, p.y, 0.25);
    EXPECT_NEAR(col, p.x, 0.25);
    EXPECT_GT(score, 0.95);
    KY_OK_(ky_match_bestTempl(im, ti, 1, &row, &col, &score));
    EXPECT_NEAR(col, p.x, 0.5);
    KY_OK_(ky_match_multiTempl(im, ti, mt, 0.8, 10));
    cv::Mat r = rows(mt);
    ASSERT_EQ(r.rows, 2);
    EXPECT_EQ(r.cols, 3);
    // An image compared with itself must correlate fully. The call needs two images of the same
    // size, and the next check but one gives it two different ones.
    KY_OK_(ky_match_fastTempl(ti, ti, &score));
    EXPECT_NEAR(score, 1.0, 1e-9);
    EXPECT_EQ(ky_match_fastTempl(im, ti, &score), KY_ERR_TYPE_MISMATCH);
    EXPECT_EQ(ky_match_bestTempl(im, ti, 2, &row, &col, &score), KY_ERR_BAD_ARGUMENT);
    // Scene and template are swapped here, so the template of 320 x 260 is larger than the image
    // of 130 x 100.
    EXPECT_EQ(ky_match_bestTempl(ti, im, 0, &row, &col, &score), KY_ERR_OUT_OF_RANGE);
}

}  // namespace
