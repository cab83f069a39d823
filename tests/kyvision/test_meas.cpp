// Measuring on generated images whose edges lie at known sub-pixel
// positions (every pixel's value is the share of it inside the shape,
// from 16 x 16 samples): edges and pairs along one region, and lines,
// circles and ellipses fitted by measurers.
#include <cmath>
#include <functional>

#include "helpers.hpp"

using namespace kytest;

namespace {

// 40 outside, 200 inside; inside(row, col) over continuous coordinates
// (pixel centres at integers).
cv::Mat render(int w, int h, const std::function<bool(double, double)>& inside) {
    constexpr int ss = 16;
    cv::Mat m(h, w, CV_8U);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            int n = 0;
            for (int i = 0; i < ss; ++i)
                for (int j = 0; j < ss; ++j) n += inside(r - 0.5 + (i + 0.5) / ss, c - 0.5 + (j + 0.5) / ss);
            m.at<uint8_t>(r, c) = static_cast<uint8_t>(std::lround(40 + 160.0 * n / (ss * ss)));
        }
    return m;
}

cv::Mat rowsOf(KyHandle m) {
    cv::Mat out(ky_mat_rows(m), ky_mat_cols(m), CV_64F);
    for (int i = 0; i < out.rows; ++i)
        for (int j = 0; j < out.cols; ++j) ky_mat_getValue(m, i, j, &out.at<double>(i, j));
    return out;
}

TEST(Measure, EdgesAlongOneRegionAtSubPixelPositions) {
    for (double xe : {40.0, 40.3, 40.5, 40.75, 41.1}) {
        SCOPED_TRACE(xe);
        Obj img(KY_TYPE_IMAGE), meas(KY_TYPE_MEASURE), e(KY_TYPE_MATRIX);
        setImage(img, render(120, 60, [&](double, double c) { return c > xe; }));
        KY_OK_(ky_meas_genRect2(meas, 30, 60, 0, 50, 10, 1));
        KY_OK_(ky_meas_pos(img, meas, e, 1.0, 10, 0));
        cv::Mat v = rowsOf(e);
        ASSERT_EQ(v.rows, 1);
        EXPECT_NEAR(v.at<double>(0, 0), 30, 1e-9);
        EXPECT_NEAR(v.at<double>(0, 1), xe, 0.03);
        EXPECT_GT(v.at<double>(0, 2), 0);  // dark to light
        KY_OK_(ky_meas_pos(img, meas, e, 1.0, 10, 2));
        EXPECT_EQ(ky_mat_rows(e), 0);  // no light-to-dark edge
        // the same region run the other way: light to dark, same place
        KY_OK_(ky_meas_genRect2(meas, 30, 60, CV_PI, 50, 10, 1));
        KY_OK_(ky_meas_pos(img, meas, e, 1.0, 10, 2));
        v = rowsOf(e);
        ASSERT_EQ(v.rows, 1);
        EXPECT_NEAR(v.at<double>(0, 1), xe, 0.03);
        EXPECT_LT(v.at<double>(0, 2), 0);
    }
}

TEST(Measure, PairsPeaksAndSizes) {
    // a bright bar over columns 40.3 .. 70.6
    Obj img(KY_TYPE_IMAGE), meas(KY_TYPE_MEASURE), pairs(KY_TYPE_MATRIX), prof(KY_TYPE_MATRIX);
    setImage(img, render(120, 60, [](double, double c) { return c > 40.3 && c < 70.6; }));
    KY_OK_(ky_meas_genRect(meas, 20, 10, 40, 110, 1));  // wider than high: along the columns
    KY_OK_(ky_meas_projection(img, meas, prof));
    EXPECT_EQ(ky_mat_cols(prof), 101);
    EXPECT_EQ(ky_mat_rows(prof), 1);
    struct Case {
        int32_t transition;
        int pairs;
    };
    for (Case c : {Case{0, 1}, Case{1, 1}, Case{2, 0}}) {
        KY_OK_(ky_meas_pairs(img, meas, pairs, 1.0, 10, c.transition));
        ASSERT_EQ(ky_mat_rows(pairs), c.pairs) << c.transition;
        if (!c.pairs) continue;
        cv::Mat v = rowsOf(pairs);
        EXPECT_NEAR(v.at<double>(0, 1), 40.3, 0.03);
        EXPECT_NEAR(v.at<double>(0, 3), 70.6, 0.03);
        EXPECT_NEAR(v.at<double>(0, 4), 30.3, 0.05);
    }
    double r1, c1, r2, c2, width, dist, amp;
    KY_OK_(ky_meas_setAdvParam(meas, 1.0, 10, 0, 0));
    KY_OK_(ky_meas_size(img, meas, &r1, &c1, &r2, &c2, &width, &dist));
    EXPECT_NEAR(c1, 40.3, 0.03);
    EXPECT_NEAR(c2, 70.6, 0.03);
    EXPECT_NEAR(dist, 40.3 - 10, 0.03);
    KY_OK_(ky_meas_peak(img, meas, &r1, &c1, &amp, &dist));
    EXPECT_TRUE(std::abs(c1 - 40.3) < 0.03 || std::abs(c1 - 70.6) < 0.03) << c1;
    // nothing reaches a threshold above the step
    KY_OK_(ky_meas_setAdvParam(meas, 1.0, 200, 0, 0));
    EXPECT_EQ(ky_meas_peak(img, meas, &r1, &c1, &amp, &dist), KY_ERR_EMPTY_OBJECT);
}

TEST(Measure, EdgeAlongAnArc) {
    // bright right of column 60.5; an arc of radius 30 round (60, 60) from
    // the left, clockwise over the top, meets it where cos a = 0.5 / 30
    Obj img(KY_TYPE_IMAGE), meas(KY_TYPE_MEASURE), e(KY_TYPE_MATRIX);
    setImage(img, render(120, 120, [](double, double c) { return c > 60.5; }));
    KY_OK_(ky_meas_genArc(meas, 60, 60, 30, CV_PI, -CV_PI, 2, 1));
    KY_OK_(ky_meas_pos(img, meas, e, 1.0, 10, 1));
    cv::Mat v = rowsOf(e);
    ASSERT_EQ(v.rows, 1);
    EXPECT_NEAR(v.at<double>(0, 1), 60.5, 0.05);
    EXPECT_NEAR(v.at<double>(0, 0), 60 - 30 * std::sin(std::acos(0.5 / 30)), 0.05);
    EXPECT_EQ(ky_meas_genArc(meas, 60, 60, 30, 0, 0, 2, 1), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_meas_genArc(meas, 60, 60, 3, 0, 1, 4, 1), KY_ERR_BAD_ARGUMENT);
}

TEST(Measure, MeasurersFitLinesCirclesAndEllipses) {
    // a slanted edge: bright where column > 50 + 0.2 row; one region
    // disturbed by a bright blob that Tukey's weights leave out
    Obj img(KY_TYPE_IMAGE), meas(KY_TYPE_MEASURE), pts(KY_TYPE_MATRIX);
    setImage(img, render(160, 130, [](double r, double c) {
                 return c > 50 + 0.2 * r || (r > 58 && r < 64 && c > 52 && c < 58);
             }));
    KY_OK_(ky_meas_createLine2(meas.get(), 10, 52, 120, 74, 30, 4, 12));
    KY_OK_(ky_meas_setAdvParam(meas, 1.0, 20, 1, 1));  // the first dark-to-light edge
    KY_OK_(ky_meas_setFitParam(meas, 2, 1.0, 3, 0.8));
    EXPECT_EQ(ky_meas_mrType(meas), 1);
    double res[8];
    KY_OK_(ky_meas_line2(img, meas, pts, res));
    for (int end = 0; end < 2; ++end) EXPECT_NEAR(res[2 * end + 1], 50 + 0.2 * res[2 * end], 0.05) << end;
    EXPECT_DOUBLE_EQ(res[7], 1.0);  // every region found an edge
    EXPECT_EQ(ky_mat_rows(pts), 11);  // the disturbed region's point was clipped
    Obj outlines(KY_TYPE_LIST);
    KY_OK_(ky_meas_getContours(meas, outlines));
    EXPECT_EQ(ky_list_count_o(outlines), 12);

    // a disc of radius 35.3 round (64.2, 80.7)
    setImage(img, render(160, 130, [](double r, double c) { return std::hypot(r - 64.2, c - 80.7) < 35.3; }));
    KY_OK_(ky_meas_createCircle(meas, 64, 81, 33, 20, 3));
    EXPECT_EQ(ky_meas_mrType(meas), 2);
    KY_OK_(ky_meas_setAdvParam(meas, 1.0, 20, 2, 3));  // outwards: light to dark
    double r, c, radius;
    KY_OK_(ky_meas_circle(img, meas, pts, &r, &c, &radius));
    EXPECT_NEAR(r, 64.2, 0.03);
    EXPECT_NEAR(c, 80.7, 0.03);
    EXPECT_NEAR(radius, 35.3, 0.03);
    Obj tr(KY_TYPE_MATRIX);
    KY_OK_(ky_meas_circleTrend(img, meas, tr));
    cv::Mat t = rowsOf(tr);
    for (int k = 0; k < t.cols; ++k) EXPECT_NEAR(t.at<double>(0, k), 2.3, 0.8) << k;

    // an ellipse: half axes 40 and 22 at phi 0.4 round (65, 80)
    const double phi = 0.4;
    setImage(img, render(160, 130, [&](double rr, double cc) {
                 const double dr = rr - 65, dc = cc - 80;
                 const double u = dc * std::cos(phi) - dr * std::sin(phi), v = dc * std::sin(phi) + dr * std::cos(phi);
                 return u * u / (40.0 * 40) + v * v / (22.0 * 22) < 1;
             }));
    KY_OK_(ky_meas_createEllipse(meas, 65, 80, phi, 38, 20, 16, 3));
    KY_OK_(ky_meas_setAdvParam(meas, 1.0, 20, 2, 3));
    double p, r1, r2;
    KY_OK_(ky_meas_ellipse(img, meas, pts, &r, &c, &p, &r1, &r2));
    EXPECT_NEAR(r, 65, 0.05);
    EXPECT_NEAR(c, 80, 0.05);
    EXPECT_NEAR(p, phi, 0.005);
    EXPECT_NEAR(r1, 40, 0.05);
    EXPECT_NEAR(r2, 22, 0.05);

    // a flat image: too few regions find an edge
    setImage(img, cv::Mat(130, 160, CV_8U, cv::Scalar(90)));
    EXPECT_EQ(ky_meas_circle(img, meas.get(), pts, &r, &c, &radius), KY_ERR_WRONG_TYPE);  // an ellipse measurer
    KY_OK_(ky_meas_createCircle(meas, 64, 81, 33, 20, 3));
    EXPECT_EQ(ky_meas_circle(img, meas, pts, &r, &c, &radius), KY_ERR_EMPTY_OBJECT);
}

TEST(Measure, ParametersAndMoving) {
    Obj meas(KY_TYPE_MEASURE), moved(KY_TYPE_MEASURE), hom(KY_TYPE_MATRIX);
    double v = 0;
    EXPECT_EQ(ky_meas_getRoiParam(meas, &v), KY_ERR_EMPTY_OBJECT);
    KY_OK_(ky_meas_createCircle2(meas, 50, 60, 20, 10, 4, 16));
    struct Set {
        const char* name;
        double value;
        int32_t code;
    };
    const Set sets[] = {
        {"sigma", 2.5, 0},      {"threshold", 12, 0},        {"transition", 2, 0}, {"select", 3, 0},
        {"min_score", 0.6, 0},  {"sigma", -1, KY_ERR_BAD_ARGUMENT}, {"select", 4, KY_ERR_BAD_ARGUMENT},
        {"length", 3, KY_ERR_NOT_SUPPORTED}, {"no_such", 1, KY_ERR_UNKNOWN_PARAM},
    };
    for (const Set& s : sets) {
        EXPECT_EQ(ky_meas_setParam(meas, s.name, s.value), s.code) << s.name;
        if (s.code == 0) {
            KY_OK_(ky_meas_getParam(meas, s.name, &v));
            EXPECT_EQ(v, s.value) << s.name;
        }
    }
    KY_OK_(ky_meas_getParam(meas, "regions", &v));
    EXPECT_EQ(v, 16);
    double sigma, threshold;
    int32_t transition, select;
    KY_OK_(ky_meas_getAdvParam(meas, &sigma, &threshold, &transition, &select));
    EXPECT_EQ(sigma, 2.5);
    EXPECT_EQ(select, 3);
    double roi[8];
    KY_OK_(ky_meas_getRoiParam(meas, roi));
    EXPECT_EQ(roi[2], 20);
    EXPECT_EQ(roi[5], 16);
    // moved by a shift: every region with it
    const double shift[9] = {1, 0, 5, 0, 1, -7, 0, 0, 1};
    KY_OK_(ky_mat_genData(hom, 3, 3, shift));
    KY_OK_(ky_meas_correct(meas, hom, moved));
    double values[3];
    int32_t n = 0;
    KY_OK_(ky_meas_shapeParam(moved, 3, &n, values));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(values[0], 55);
    EXPECT_EQ(values[1], 53);
    EXPECT_EQ(ky_meas_mrType(moved), 2);
    Obj one(KY_TYPE_MEASURE);
    KY_OK_(ky_meas_genRect2(one, 10, 10, 0, 5, 2, 1));
    EXPECT_EQ(ky_meas_mrType(one), 0);  // one region is not a measurer
    EXPECT_EQ(ky_meas_setFitParam(meas, 3, 1, 1, 0.5), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_meas_createLine(meas, 5, 5, 5, 5, 10, 2), KY_ERR_BAD_ARGUMENT);
}

}  // namespace

namespace {

// Found by fuzzing: a measurer so large that its number of regions is not
// a number; and regions far outside the image.
TEST(Measure, HugeAndFarAwayShapes) {
    Obj meas(KY_TYPE_MEASURE), img(KY_TYPE_IMAGE), e(KY_TYPE_MATRIX);
    EXPECT_EQ(ky_meas_createEllipse(meas, 0, 0, 0, 1e308, 1e308, 10, 2), KY_ERR_TOO_LARGE);
    EXPECT_EQ(ky_meas_createCircle(meas, 0, 0, 1e300, 10, 2), KY_ERR_TOO_LARGE);
    EXPECT_EQ(ky_meas_createLine(meas, 0, 0, 1e300, 1e300, 10, 2), KY_ERR_TOO_LARGE);
    EXPECT_EQ(ky_meas_createCircle(meas, 0, std::nan(""), 5, 10, 2), KY_ERR_BAD_ARGUMENT);
    KY_OK_(ky_img_genConst(img, 20, 20, 1, KY_U8, 7));
    // wholly outside: refused; partly outside: the border pixels' values
    Obj prof(KY_TYPE_MATRIX);
    KY_OK_(ky_meas_genRect2(meas, 1e12, -1e15, 0.3, 10, 2, 1));
    EXPECT_EQ(ky_meas_pos(img, meas, e, 1, 5, 0), KY_ERR_OUT_OF_RANGE);
    EXPECT_EQ(ky_meas_projection(img, meas, prof), KY_ERR_OUT_OF_RANGE);
    KY_OK_(ky_meas_genArc(meas, 200, 200, 30, 0, 1, 2, 1));
    EXPECT_EQ(ky_meas_projection(img, meas, prof), KY_ERR_OUT_OF_RANGE);
    KY_OK_(ky_meas_genRect2(meas, 10, 25, 0, 10, 2, 1));  // columns 15 .. 35
    KY_OK_(ky_meas_projection(img, meas, prof));
    double v = 0;
    KY_OK_(ky_mat_getValue(prof, 0, 20, &v));
    EXPECT_EQ(v, 7);
    // a measurer partly off the image: its regions there find nothing
    setImage(img, render(60, 60, [](double r, double c) { return std::hypot(r - 30, c - 55) < 20; }));
    KY_OK_(ky_meas_createCircle2(meas, 30, 55, 20, 10, 2, 16));
    KY_OK_(ky_meas_setFitParam(meas, 0, 3, 3, 0.3));
    Obj pts(KY_TYPE_MATRIX);
    double res[6];
    KY_OK_(ky_meas_circle2(img, meas, pts, res));
    EXPECT_LT(res[5], 1.0);  // the share of regions with an edge
    EXPECT_GT(res[5], 0.3);
}

}  // namespace

namespace {

TEST(Measure, RectangleAndContourMeasurers) {
    // a bright rotated rectangle: centre (64.3, 80.6), phi 0.3, half lengths 40 and 22
    const double phi = 0.3;
    auto inside = [&](double r, double c) {
        const double dr = r - 64.3, dc = c - 80.6;
        const double u = dc * std::cos(phi) - dr * std::sin(phi), v = -dc * std::sin(phi) - dr * std::cos(phi);
        return std::abs(u) < 40 && std::abs(v) < 22;
    };
    Obj img(KY_TYPE_IMAGE), meas(KY_TYPE_MEASURE), pts(KY_TYPE_MATRIX);
    setImage(img, render(170, 130, inside));
    KY_OK_(ky_meas_createRect2(meas, 64, 81, 0.28, 39, 21, 14, 3));
    EXPECT_EQ(ky_meas_mrType(meas), 3);
    KY_OK_(ky_meas_setAdvParam(meas, 1.0, 20, 2, 3));
    KY_OK_(ky_meas_setFitParam(meas, 2, 1.0, 3, 0.8));
    double r, c, p, l1, l2;
    KY_OK_(ky_meas_rect2(img, meas, pts, &r, &c, &p, &l1, &l2));
    EXPECT_NEAR(r, 64.3, 0.05);
    EXPECT_NEAR(c, 80.6, 0.05);
    EXPECT_NEAR(p, phi, 0.003);
    EXPECT_NEAR(l1, 40, 0.05);
    EXPECT_NEAR(l2, 22, 0.05);
    EXPECT_EQ(ky_meas_createRect2P(meas, 64, 81, 0.28, 39, 21, 14, 3, 3), KY_ERR_BAD_ARGUMENT);  // one per side at least

    // a contour measurer along a circle's path finds the disc's rim
    setImage(img, render(170, 130, [](double rr, double cc) { return std::hypot(rr - 64, cc - 85) < 30.4; }));
    Obj path(KY_TYPE_CONTOUR), back(KY_TYPE_CONTOUR), tr(KY_TYPE_MATRIX);
    KY_OK_(ky_cont_genArc(path, 64, 85, 30, 0, 2 * CV_PI));
    KY_OK_(ky_meas_createContour(meas, path, 12, 3));
    EXPECT_EQ(ky_meas_mrType(meas), 5);
    KY_OK_(ky_meas_contPath(meas, back));
    int32_t n1 = 0, n2 = 0;
    KY_OK_(ky_cont_count(path, &n1));
    KY_OK_(ky_cont_count(back, &n2));
    EXPECT_EQ(n1, n2);
    KY_OK_(ky_meas_setAdvParam(meas, 1.0, 20, 0, 3));
    KY_OK_(ky_meas_cont2Trend(img, meas, tr));
    ASSERT_GT(ky_mat_rows(tr), 10);
    for (int i = 0; i < ky_mat_rows(tr); ++i) {
        double rr, cc, d;
        KY_OK_(ky_mat_getValue(tr, i, 0, &rr));
        KY_OK_(ky_mat_getValue(tr, i, 1, &cc));
        KY_OK_(ky_mat_getValue(tr, i, 2, &d));
        // one profile at an oblique angle, sampled bilinearly: within 0.08
        // (a fit over many of them averages this out, as the circles show)
        EXPECT_NEAR(std::hypot(rr - 64, cc - 85), 30.4, 0.08) << i;
        EXPECT_NEAR(std::abs(d), 0.4, 0.08) << i;
    }
    Obj one(KY_TYPE_CONTOUR);
    const double single[2] = {3, 3};
    KY_OK_(ky_mat_genData(pts, 1, 2, single));
    KY_OK_(ky_cont_fromMatrix(pts, one, 0));
    EXPECT_EQ(ky_meas_createContour(meas, one, 12, 3), KY_ERR_BAD_ARGUMENT);
}

}  // namespace
