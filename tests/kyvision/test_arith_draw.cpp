// Arithmetic, drawing, Hough features, matrix rows, object comparison and
// NCC model files: each operation against the same OpenCV call or an
// independent computation on the same data, and the codes of bad input.
#include <zlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "helpers.hpp"

using namespace kytest;
namespace fs = std::filesystem;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

cv::Mat randomMat(int rows, int cols, int type, uint64_t seed) {
    cv::Mat m(rows, cols, type);
    const double hi = CV_MAT_DEPTH(type) == CV_8U ? 256 : CV_MAT_DEPTH(type) == CV_16U ? 65536 : 1000;
    cv::RNG(seed).fill(m, cv::RNG::UNIFORM, 0, hi);
    return m;
}

void setMatrix(KyHandle h, const cv::Mat& m) {
    cv::Mat d;
    m.convertTo(d, CV_64F);
    ASSERT_EQ(ky_mat_genData(h, d.rows, d.cols, d.ptr<double>()), 0);
}
cv::Mat getMatrix(KyHandle h) {
    const int r = ky_mat_rows(h), c = ky_mat_cols(h);
    cv::Mat m(r, c, CV_64F);
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) EXPECT_EQ(ky_mat_getValue(h, i, j, &m.at<double>(i, j)), 0);
    return m;
}

double maxAbsDiff(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.channels() != b.channels()) return kInf;
    cv::Mat x, y;
    a.convertTo(x, CV_64F);
    b.convertTo(y, CV_64F);
    return cv::norm(x.reshape(1), y.reshape(1), cv::NORM_INF);
}

const int kImageTypes[] = {CV_8UC1, CV_8UC3, CV_16UC1, CV_16UC4, CV_32FC1, CV_32FC3};

}  // namespace

// ------------------------------------------------------------ arithmetic
TEST(Arith, ImageResultsMatchOpenCv) {
    for (int type : kImageTypes) {
        SCOPED_TRACE(cv::typeToString(type));
        const cv::Mat a = randomMat(17, 23, type, 1), b = randomMat(17, 23, type, 2);
        Obj ia(KY_TYPE_IMAGE), ib(KY_TYPE_IMAGE), out(KY_TYPE_IMAGE);
        setImage(ia, a);
        setImage(ib, b);
        for (int mode = 0; mode <= 5; ++mode) {
            KY_OK_(ky_arith_compare(ia, ib, out, mode));
            cv::Mat want;
            cv::compare(a, b, want, mode);
            EXPECT_EQ(maxAbsDiff(getImage(out), want), 0) << "mode " << mode;
        }
        // equal images compare equal everywhere
        KY_OK_(ky_arith_compare(ia, ia, out, 0));
        EXPECT_EQ(cv::countNonZero(getImage(out).reshape(1) != 255), 0);
    }
}

TEST(Arith, ValuesMatchIndependentSums) {
    for (int type : kImageTypes) {
        SCOPED_TRACE(cv::typeToString(type));
        const cv::Mat a = randomMat(13, 9, type, 3);
        Obj img(KY_TYPE_IMAGE);
        setImage(img, a);
        const int ch = a.channels();
        // per-channel sums, means and deviations computed here
        double s[4] = {}, q[4] = {};
        cv::Mat d;
        a.convertTo(d, CV_64F);
        double l1 = 0, l2 = 0, linf = 0;
        for (int y = 0; y < d.rows; ++y)
            for (int x = 0; x < d.cols * ch; ++x) {
                const double v = d.ptr<double>(y)[x];
                s[x % ch] += v;
                q[x % ch] += v * v;
                l1 += std::abs(v);
                l2 += v * v;
                linf = std::max(linf, std::abs(v));
            }
        const double n = a.total();
        double sums[4], means[4], m2[4], devs[4];
        KY_OK_(ky_arith_sum(img, sums));
        KY_OK_(ky_arith_mean(img, means));
        KY_OK_(ky_arith_meanSdev(img, m2, devs));
        for (int k = 0; k < 4; ++k) {
            const double mu = k < ch ? s[k] / n : 0, sd = k < ch ? std::sqrt(q[k] / n - mu * mu) : 0;
            EXPECT_NEAR(sums[k], k < ch ? s[k] : 0, 1e-6 * std::abs(s[k]) + 1e-9);
            EXPECT_NEAR(means[k], mu, 1e-9 * std::abs(mu) + 1e-9);
            EXPECT_NEAR(m2[k], mu, 1e-9 * std::abs(mu) + 1e-9);
            EXPECT_NEAR(devs[k], sd, 1e-6 * sd + 1e-9);
        }
        const double want[3] = {linf, l1, std::sqrt(l2)};
        for (int t = 0; t < 3; ++t) {
            double norm = -1;
            KY_OK_(ky_arith_norm(img, t, &norm));
            EXPECT_NEAR(norm, want[t], 1e-9 * want[t]) << "norm " << t;
        }
    }
}

TEST(Arith, MinMaxHistogramAndRegionStatistics) {
    cv::Mat a = randomMat(20, 30, CV_16UC1, 4);
    a.at<uint16_t>(7, 11) = 0;
    a.at<uint16_t>(15, 3) = 65535;
    a.at<uint16_t>(16, 3) = 65535;  // the first in row order counts
    Obj img(KY_TYPE_IMAGE);
    setImage(img, a);
    double mn, mx;
    int32_t minX, minY, maxX, maxY;
    KY_OK_(ky_arith_minMaxLoc(img, &mn, &mx, &minX, &minY, &maxX, &maxY));
    EXPECT_EQ(std::make_tuple(mn, mx, minX, minY, maxX, maxY), std::make_tuple(0.0, 65535.0, 11, 7, 3, 15));

    // histogram: counts computed here, values outside [low, high) left out
    Obj hist(KY_TYPE_MATRIX);
    const int bins = 7;
    const double low = 1000, high = 60000;
    KY_OK_(ky_arith_hist(img, hist, bins, low, high));
    std::vector<double> want(bins, 0.0);
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x) {
            const double v = a.at<uint16_t>(y, x);
            if (v >= low && v < high) want[static_cast<size_t>((v - low) * bins / (high - low))] += 1;
        }
    const cv::Mat h = getMatrix(hist);
    ASSERT_EQ(h.size(), cv::Size(bins, 1));
    for (int k = 0; k < bins; ++k) EXPECT_EQ(h.at<double>(0, k), want[static_cast<size_t>(k)]) << "bin " << k;

    // statistics in a circle, the part outside the image left out
    const cv::Mat c = randomMat(40, 50, CV_8UC3, 5);
    Obj colour(KY_TYPE_IMAGE), re(KY_TYPE_REGION);
    setImage(colour, c);
    KY_OK_(ky_re_genCircle(re, 5, 45, 12));
    cv::Mat mask = cv::Mat::zeros(c.size(), CV_8U);
    for (int y = 0; y < c.rows; ++y)
        for (int x = 0; x < c.cols; ++x) {
            int32_t inside = 0;
            ASSERT_EQ(ky_re_testPoint(re, y, x, &inside), 0);
            mask.at<uint8_t>(y, x) = inside ? 255 : 0;
        }
    cv::Scalar mu, sd;
    cv::meanStdDev(c, mu, sd, mask);
    double means[4], devs[4];
    KY_OK_(ky_arith_meanSdevRe(colour, re, means, devs));
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(means[k], mu[k], 1e-9);
        EXPECT_NEAR(devs[k], sd[k], 1e-9);
    }
    EXPECT_EQ(means[3], 0.0);
    Obj far(KY_TYPE_REGION);
    KY_OK_(ky_re_genCircle(far, 500, 500, 3));
    EXPECT_EQ(ky_arith_meanSdevRe(colour, far, means, devs), KY_ERR_EMPTY_OBJECT);
}

TEST(Arith, MatrixAlgebraAgainstIndependentChecks) {
    // symmetric positive definite: every method inverts it
    const cv::Mat a = (cv::Mat_<double>(3, 3) << 4, 1, 2, 1, 5, 3, 2, 3, 6);
    Obj ma(KY_TYPE_MATRIX), inv(KY_TYPE_MATRIX);
    setMatrix(ma, a);
    for (int method : {0, 1, 2}) {
        KY_OK_(ky_arith_invert(ma, inv, method));
        EXPECT_LT(maxAbsDiff(a * getMatrix(inv), cv::Mat::eye(3, 3, CV_64F)), 1e-12) << "method " << method;
    }
    KY_OK_(ky_arith_invert1(ma, inv));
    EXPECT_LT(maxAbsDiff(a * getMatrix(inv), cv::Mat::eye(3, 3, CV_64F)), 1e-12);
    // singular: refused except by the pseudo-inverse
    Obj sing(KY_TYPE_MATRIX);
    setMatrix(sing, (cv::Mat_<double>(2, 2) << 1, 2, 2, 4));
    EXPECT_EQ(ky_arith_invert(sing, inv, 0), KY_ERR_SINGULAR);
    EXPECT_EQ(ky_arith_invert1(sing, inv), KY_ERR_SINGULAR);
    KY_OK_(ky_arith_invert(sing, inv, 1));
    const cv::Mat s = (cv::Mat_<double>(2, 2) << 1, 2, 2, 4);
    EXPECT_LT(maxAbsDiff(s * getMatrix(inv) * s, s), 1e-12);  // A A+ A = A

    // solve: A x = b for a known x; least squares of a line through points
    Obj mb(KY_TYPE_MATRIX), x(KY_TYPE_MATRIX);
    const cv::Mat want = (cv::Mat_<double>(3, 1) << 1, -2, 0.5);
    setMatrix(mb, a * want);
    for (int method : {0, 1, 2, 3}) {
        KY_OK_(ky_arith_solve(ma, mb, x, method));
        EXPECT_LT(maxAbsDiff(getMatrix(x), want), 1e-12) << "method " << method;
    }
    Obj pts(KY_TYPE_MATRIX), ys(KY_TYPE_MATRIX);
    setMatrix(pts, (cv::Mat_<double>(4, 2) << 0, 1, 1, 1, 2, 1, 3, 1));
    setMatrix(ys, (cv::Mat_<double>(4, 1) << 1, 3, 5, 7));  // y = 2 t + 1
    KY_OK_(ky_arith_solve(pts, ys, x, 3));
    EXPECT_LT(maxAbsDiff(getMatrix(x), (cv::Mat_<double>(2, 1) << 2, 1)), 1e-12);
    EXPECT_EQ(ky_arith_solve(pts, ys, x, 0), KY_ERR_TYPE_MISMATCH);

    // row and column statistics: sum, mean, maximum, minimum
    const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 5, -2, 4, 0, 9);
    Obj mm(KY_TYPE_MATRIX), st(KY_TYPE_MATRIX);
    setMatrix(mm, m);
    const cv::Mat rows[4] = {(cv::Mat_<double>(2, 1) << 4, 13), (cv::Mat_<double>(2, 1) << 4.0 / 3, 13.0 / 3),
                             (cv::Mat_<double>(2, 1) << 5, 9), (cv::Mat_<double>(2, 1) << -2, 0)};
    const cv::Mat cols[4] = {(cv::Mat_<double>(1, 3) << 5, 5, 7), (cv::Mat_<double>(1, 3) << 2.5, 2.5, 3.5),
                             (cv::Mat_<double>(1, 3) << 4, 5, 9), (cv::Mat_<double>(1, 3) << 1, 0, -2)};
    for (int kind = 0; kind < 4; ++kind) {
        KY_OK_(ky_arith_statRow(mm, st, kind));
        EXPECT_LT(maxAbsDiff(getMatrix(st), rows[kind]), 1e-12) << "kind " << kind;
        KY_OK_(ky_arith_statCol(mm, st, kind));
        EXPECT_LT(maxAbsDiff(getMatrix(st), cols[kind]), 1e-12) << "kind " << kind;
    }
}

TEST(Arith, FillsInPlace) {
    // a range saturated to the value type, channels interleaved
    Obj img(KY_TYPE_IMAGE);
    KY_OK_(ky_img_genConst(img, 4, 3, 2, KY_U8, 0));
    KY_OK_(ky_arith_fillRange(img, 10, 11.5));
    const cv::Mat r = getImage(img).reshape(1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(r.at<uint8_t>(y, x), cv::saturate_cast<uint8_t>(10 + (y * 8 + x) * 11.5)) << y << "," << x;
    Obj mat(KY_TYPE_MATRIX);
    KY_OK_(ky_mat_genConst(mat, 2, 2, 0));
    KY_OK_(ky_arith_fillRange(mat, -1, 0.25));
    EXPECT_EQ(maxAbsDiff(getMatrix(mat), (cv::Mat_<double>(2, 2) << -1, -0.75, -0.5, -0.25)), 0);

    // random values: in range, mean and spread of the distribution
    Obj f(KY_TYPE_IMAGE);
    KY_OK_(ky_img_genConst(f, 200, 200, 1, KY_F32, 0));
    KY_OK_(ky_arith_randomFillU(f, -3, 5));
    double mn, mx, means[4], devs[4];
    int32_t a, b, c, d;
    KY_OK_(ky_arith_minMaxLoc(f, &mn, &mx, &a, &b, &c, &d));
    EXPECT_GE(mn, -3);
    EXPECT_LT(mx, 5);
    KY_OK_(ky_arith_meanSdev(f, means, devs));
    EXPECT_NEAR(means[0], 1, 0.05);
    EXPECT_NEAR(devs[0], 8 / std::sqrt(12.0), 0.05);
    KY_OK_(ky_arith_randomFillN(f, 100, 7));
    KY_OK_(ky_arith_meanSdev(f, means, devs));
    EXPECT_NEAR(means[0], 100, 0.1);
    EXPECT_NEAR(devs[0], 7, 0.1);
}

TEST(Arith, InvalidInputCodes) {
    Obj a(KY_TYPE_IMAGE), b(KY_TYPE_IMAGE), other(KY_TYPE_IMAGE), empty(KY_TYPE_IMAGE), out(KY_TYPE_IMAGE),
        mat(KY_TYPE_MATRIX), wide(KY_TYPE_MATRIX), re(KY_TYPE_REGION), emptyRe(KY_TYPE_REGION), res(KY_TYPE_MATRIX);
    KY_OK_(ky_img_genConst(a, 8, 8, 1, KY_U8, 1));
    KY_OK_(ky_img_genConst(b, 8, 8, 1, KY_U8, 2));
    KY_OK_(ky_img_genConst(other, 8, 9, 1, KY_U8, 2));
    KY_OK_(ky_mat_genConst(mat, 3, 3, 1));
    KY_OK_(ky_mat_genConst(wide, 2, 3, 1));
    KY_OK_(ky_re_genCircle(re, 4, 4, 2));
    Obj colour(KY_TYPE_IMAGE);
    KY_OK_(ky_img_genConst(colour, 8, 8, 3, KY_U8, 1));
    double v[4], w[4], d;
    int32_t i1, i2, i3, i4;
    struct Case {
        const char* what;
        std::function<int32_t()> call;
        int32_t code;
    };
    const Case cases[] = {
        {"compare size mismatch", [&] { return ky_arith_compare(a, other, out, 0); }, KY_ERR_TYPE_MISMATCH},
        {"compare empty", [&] { return ky_arith_compare(a, empty, out, 0); }, KY_ERR_EMPTY_OBJECT},
        {"compare mode", [&] { return ky_arith_compare(a, b, out, 6); }, KY_ERR_BAD_ARGUMENT},
        {"compare into a region", [&] { return ky_arith_compare(a, b, re, 0); }, KY_ERR_WRONG_TYPE},
        {"norm type", [&] { return ky_arith_norm(a, 3, &d); }, KY_ERR_BAD_ARGUMENT},
        {"norm of a region", [&] { return ky_arith_norm(re, 0, &d); }, KY_ERR_WRONG_TYPE},
        {"norm null", [&] { return ky_arith_norm(a, 0, nullptr); }, KY_ERR_NULL_POINTER},
        {"invert method", [&] { return ky_arith_invert(mat, res, 4); }, KY_ERR_BAD_ARGUMENT},
        {"invert QR", [&] { return ky_arith_invert(mat, res, 3); }, KY_ERR_BAD_ARGUMENT},
        {"invert not square", [&] { return ky_arith_invert(wide, res, 0); }, KY_ERR_TYPE_MISMATCH},
        {"invert an image", [&] { return ky_arith_invert(a, res, 0); }, KY_ERR_WRONG_TYPE},
        {"solve rows differ", [&] { return ky_arith_solve(mat, wide, res, 1); }, KY_ERR_TYPE_MISMATCH},
        {"sum of nothing", [&] { return ky_arith_sum(empty, v); }, KY_ERR_EMPTY_OBJECT},
        {"statRow kind", [&] { return ky_arith_statRow(mat, res, 4); }, KY_ERR_BAD_ARGUMENT},
        {"statCol kind", [&] { return ky_arith_statCol(mat, res, -1); }, KY_ERR_BAD_ARGUMENT},
        {"minMaxLoc colour", [&] { return ky_arith_minMaxLoc(colour, &d, &d, &i1, &i2, &i3, &i4); }, KY_ERR_WRONG_TYPE},
        {"hist bins 0", [&] { return ky_arith_hist(a, res, 0, 0, 256); }, KY_ERR_BAD_ARGUMENT},
        {"hist bins huge", [&] { return ky_arith_hist(a, res, INT32_MAX, 0, 256); }, KY_ERR_BAD_ARGUMENT},
        {"hist low = high", [&] { return ky_arith_hist(a, res, 4, 5, 5); }, KY_ERR_BAD_ARGUMENT},
        {"hist NaN", [&] { return ky_arith_hist(a, res, 4, kNaN, 5); }, KY_ERR_BAD_ARGUMENT},
        {"hist infinite", [&] { return ky_arith_hist(a, res, 4, 0, kInf); }, KY_ERR_BAD_ARGUMENT},
        {"hist colour", [&] { return ky_arith_hist(colour, res, 4, 0, 256); }, KY_ERR_WRONG_TYPE},
        {"fillRange NaN", [&] { return ky_arith_fillRange(a, 0, kNaN); }, KY_ERR_BAD_ARGUMENT},
        {"fillRange empty", [&] { return ky_arith_fillRange(empty, 0, 1); }, KY_ERR_EMPTY_OBJECT},
        {"randomFillU low > high", [&] { return ky_arith_randomFillU(a, 5, 1); }, KY_ERR_BAD_ARGUMENT},
        {"randomFillU infinite", [&] { return ky_arith_randomFillU(a, 0, kInf); }, KY_ERR_BAD_ARGUMENT},
        {"randomFillN negative", [&] { return ky_arith_randomFillN(a, 0, -1); }, KY_ERR_BAD_ARGUMENT},
        {"meanSdevRe empty region", [&] { return ky_arith_meanSdevRe(a, emptyRe, v, w); }, KY_ERR_EMPTY_OBJECT},
        {"meanSdevRe matrix", [&] { return ky_arith_meanSdevRe(mat, re, v, w); }, KY_ERR_WRONG_TYPE},
        {"released handle", [&] { return ky_arith_mean(KyHandle{0xdead}, v); }, KY_ERR_INVALID_HANDLE},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.code) << c.what;
}

// ---------------------------------------------------------------- drawing
namespace {

cv::Point fx(double row, double col) { return cv::Point(cvRound(col * 16), cvRound(row * 16)); }

uint32_t crc(const std::vector<uint8_t>& b, size_t from, size_t n) {
    return static_cast<uint32_t>(::crc32(0L, b.data() + from, static_cast<uInt>(n)));
}
// A contour object through an object file held in memory.
KyHandle makeContour(const std::vector<cv::Point2d>& rowCol, bool closed) {
    std::vector<uint8_t> payload;
    auto put = [&](auto v) {
        uint8_t b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        payload.insert(payload.end(), b, b + sizeof v);
    };
    put(uint32_t{closed ? 1u : 0u});
    put(uint64_t{rowCol.size()});
    for (auto& p : rowCol) {
        put(p.y);  // column
        put(p.x);  // row
    }
    std::vector<uint8_t> f = {'K', 'Y', 'O', 'B', 'J', 0, '\r', '\n', 1, 0, KY_TYPE_CONTOUR, 0, 0, 0, 0, 0};
    const uint64_t n = payload.size();
    for (int k = 0; k < 8; ++k) f.push_back(static_cast<uint8_t>(n >> (8 * k)));
    const uint32_t pc = crc(payload, 0, payload.size());
    for (int k = 0; k < 4; ++k) f.push_back(static_cast<uint8_t>(pc >> (8 * k)));
    const uint32_t hc = crc(f, 0, 28);
    for (int k = 0; k < 4; ++k) f.push_back(static_cast<uint8_t>(hc >> (8 * k)));
    f.insert(f.end(), payload.begin(), payload.end());
    KyHandle h = 0;
    EXPECT_EQ(ky_file_readObjectMem(f.data(), f.size(), &h), 0);
    return h;
}

struct Released {
    KyHandle h;
    ~Released() { ky_obj_release(&h); }
};

}  // namespace

// Every shape against OpenCV's own call with the same fixed-point
// positions (1/16 pixel), on grey and colour images, plain and smoothed.
TEST(Draw, ShapesMatchOpenCv) {
    struct Shape {
        const char* name;
        std::function<int32_t(KyHandle, uint32_t)> ours;
        std::function<void(cv::Mat&, cv::Scalar, int)> theirs;
    };
    Obj pts(KY_TYPE_MATRIX);
    setMatrix(pts, (cv::Mat_<double>(4, 2) << 5.25, 6.5, 40.75, 10, 30, 55.5, 8, 44));
    const std::vector<cv::Point> poly = {fx(5.25, 6.5), fx(40.75, 10), fx(30, 55.5), fx(8, 44)};
    const Shape shapes[] = {
        {"line", [](KyHandle i, uint32_t c) { return ky_dra_line(i, 3.5, 4.25, 50.75, 60.5, c, 2); },
         [](cv::Mat& m, cv::Scalar s, int lt) { cv::line(m, fx(3.5, 4.25), fx(50.75, 60.5), s, 2, lt, 4); }},
        {"rect", [](KyHandle i, uint32_t c) { return ky_dra_rect(i, 10.5, 12.25, 40, 50.5, c, 3); },
         [](cv::Mat& m, cv::Scalar s, int lt) { cv::rectangle(m, fx(10.5, 12.25), fx(40, 50.5), s, 3, lt, 4); }},
        {"filled rect", [](KyHandle i, uint32_t c) { return ky_dra_rect(i, 10.5, 12.25, 40, 50.5, c, -1); },
         [](cv::Mat& m, cv::Scalar s, int lt) { cv::rectangle(m, fx(10.5, 12.25), fx(40, 50.5), s, -1, lt, 4); }},
        {"circle", [](KyHandle i, uint32_t c) { return ky_dra_circle(i, 30.5, 31.25, 17.5, c, 1); },
         [](cv::Mat& m, cv::Scalar s, int lt) { cv::circle(m, fx(30.5, 31.25), 280, s, 1, lt, 4); }},
        {"filled circle", [](KyHandle i, uint32_t c) { return ky_dra_circle(i, 30.5, 31.25, 17.5, c, -1); },
         [](cv::Mat& m, cv::Scalar s, int lt) { cv::circle(m, fx(30.5, 31.25), 280, s, -1, lt, 4); }},
        {"ellipse", [](KyHandle i, uint32_t c) { return ky_dra_ellipse(i, 32, 30, CV_PI / 6, 25, 10, c, 2); },
         [](cv::Mat& m, cv::Scalar s, int lt) {
             cv::ellipse(m, fx(32, 30), cv::Size(400, 160), -30, -360, 0, s, 2, lt, 4);
         }},
        {"arc", [](KyHandle i, uint32_t c) { return ky_dra_ellipseArc(i, 32, 30, 0, 25, 10, 0, CV_PI / 2, c, 1); },
         [](cv::Mat& m, cv::Scalar s, int lt) {
             cv::ellipse(m, fx(32, 30), cv::Size(400, 160), 0, -90, 0, s, 1, lt, 4);
         }},
        {"polygon", [&](KyHandle i, uint32_t c) { return ky_dra_polygon(i, pts, c, 1); },
         [&](cv::Mat& m, cv::Scalar s, int lt) { cv::polylines(m, poly, true, s, 1, lt, 4); }},
        {"filled polygon", [&](KyHandle i, uint32_t c) { return ky_dra_polygon(i, pts, c, -1); },
         [&](cv::Mat& m, cv::Scalar s, int lt) { cv::fillPoly(m, std::vector<std::vector<cv::Point>>{poly}, s, lt, 4); }},
    };
    for (int aa : {0, 1}) {
        KY_OK_(ky_sys_setParamInt("DrawAntiAlias", aa));
        for (int type : {CV_8UC1, CV_8UC3, CV_16UC1}) {
            for (const Shape& s : shapes) {
                SCOPED_TRACE(std::string(s.name) + " " + cv::typeToString(type) + (aa ? " smoothed" : ""));
                const cv::Mat base = randomMat(64, 70, type, 9);
                Obj img(KY_TYPE_IMAGE);
                setImage(img, base);
                KY_OK_(s.ours(img, 0x00C08040u));
                cv::Mat want = base.clone();
                const double k = type == CV_16UC1 ? 257 : 1;
                // OpenCV draws anti-aliased lines into 8-bit images only
                const int lt = aa && CV_MAT_DEPTH(type) == CV_8U ? cv::LINE_AA : cv::LINE_8;
                s.theirs(want, cv::Scalar(0x40 * k, 0x80 * k, 0xC0 * k), lt);
                const cv::Mat got = getImage(img);
                EXPECT_EQ(maxAbsDiff(got, want), 0);
                EXPECT_GT(maxAbsDiff(got, base), 0);  // something was drawn
            }
        }
    }
    KY_OK_(ky_sys_setParamInt("DrawAntiAlias", 0));
}

TEST(Draw, PositionsColoursAndArcs) {
    // the colour bytes by channel; 16-bit images scaled, float as bytes
    for (auto [type, want] : {std::pair{KY_U8, cv::Scalar(0x40, 0x80, 0xFF)},
                              {KY_U16, cv::Scalar(0x40 * 257, 0x80 * 257, 0xFF * 257)},
                              {KY_F32, cv::Scalar(0x40, 0x80, 0xFF)}}) {
        Obj img(KY_TYPE_IMAGE);
        KY_OK_(ky_img_genConst(img, 10, 10, 3, type, 0));
        KY_OK_(ky_dra_line(img, 5, 0, 5, 9, 0x00FF8040u, 1));
        const cv::Mat m = getImage(img);
        cv::Mat px;
        m(cv::Rect(3, 5, 1, 1)).convertTo(px, CV_64F);
        EXPECT_EQ(cv::Scalar(px.at<cv::Vec3d>(0, 0)[0], px.at<cv::Vec3d>(0, 0)[1], px.at<cv::Vec3d>(0, 0)[2]), want);
    }
    // a sub-pixel shift moves a smoothed line's weight between rows
    KY_OK_(ky_sys_setParamInt("DrawAntiAlias", 1));
    Obj a(KY_TYPE_IMAGE), b(KY_TYPE_IMAGE);
    KY_OK_(ky_img_genConst(a, 20, 20, 1, KY_U8, 0));
    KY_OK_(ky_img_genConst(b, 20, 20, 1, KY_U8, 0));
    KY_OK_(ky_dra_line(a, 10, 2, 10, 17, 255, 1));
    KY_OK_(ky_dra_line(b, 10.5, 2, 10.5, 17, 255, 1));
    KY_OK_(ky_sys_setParamInt("DrawAntiAlias", 0));
    const cv::Mat ma = getImage(a), mb = getImage(b);
    EXPECT_GT(ma.at<uint8_t>(10, 9), ma.at<uint8_t>(11, 9));
    EXPECT_NEAR(mb.at<uint8_t>(10, 9), mb.at<uint8_t>(11, 9), 40);
    EXPECT_GT(mb.at<uint8_t>(11, 9), ma.at<uint8_t>(11, 9));

    // an arc through three points of a circle: its pixels lie on the
    // circle, it passes the middle point and leaves out the far side
    Obj c(KY_TYPE_IMAGE);
    KY_OK_(ky_img_genConst(c, 100, 100, 1, KY_U8, 0));
    const double r = 30, pr = 50, pc = 50;
    auto at = [&](double t) { return std::pair{pr - r * std::sin(t), pc + r * std::cos(t)}; };
    auto [r1, c1] = at(0.2);
    auto [r2, c2] = at(1.5);
    auto [r3, c3] = at(2.8);
    KY_OK_(ky_dra_ellipseArcByPts(c, r1, c1, r2, c2, r3, c3, 255, 1));
    const cv::Mat mc = getImage(c);
    int on = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            if (mc.at<uint8_t>(y, x)) {
                ++on;
                EXPECT_NEAR(std::hypot(y - pr, x - pc), r, 1.0) << y << "," << x;
                EXPECT_LT(y, pr + 1) << "the lower half is not on the arc";
            }
    EXPECT_GT(on, 60);  // 2.6 rad of radius 30
    EXPECT_GT(cv::countNonZero(mc(cv::Rect(cvRound(c2) - 1, cvRound(r2) - 1, 3, 3))), 0);
    EXPECT_EQ(ky_dra_ellipseArcByPts(c, 1, 1, 2, 2, 3, 3, 255, 1), KY_ERR_BAD_ARGUMENT);

    // markers: the cross covers its two arms and nothing else
    Obj m(KY_TYPE_IMAGE);
    KY_OK_(ky_img_genConst(m, 40, 40, 1, KY_U8, 0));
    KY_OK_(ky_dra_marker(m, 20, 20, 0, 10, 255));
    cv::Mat want = cv::Mat::zeros(40, 40, CV_8U);
    want(cv::Rect(15, 20, 11, 1)).setTo(255);
    want(cv::Rect(20, 15, 1, 11)).setTo(255);
    EXPECT_EQ(diffCount(getImage(m), want), 0);
    for (int shape = 1; shape <= 6; ++shape) {
        KY_OK_(ky_img_genConst(m, 40, 40, 1, KY_U8, 0));
        KY_OK_(ky_dra_marker(m, 20, 20, shape, 10, 255));
        const cv::Mat got = getImage(m);
        EXPECT_GT(cv::countNonZero(got), 8) << "shape " << shape;
        EXPECT_EQ(cv::countNonZero(got(cv::Rect(0, 0, 14, 40))), 0) << "shape " << shape;
    }
}

TEST(Draw, RegionsContoursMasksAndPoints) {
    Obj img(KY_TYPE_IMAGE), re(KY_TYPE_REGION), list(KY_TYPE_LIST);
    KY_OK_(ky_img_genConst(img, 50, 60, 1, KY_U8, 0));
    KY_OK_(ky_re_genCircle(re, 30, 45, 12));  // cut by the right border
    const cv::Mat fullMask = mask(re, 50, 60);
    KY_OK_(ky_dra_region(img, re, 200, 1));
    EXPECT_EQ(diffCount(getImage(img), fullMask * (200.0 / 255)), 0);
    // outline: region pixels with a 4-neighbour outside, not along the
    // image border
    KY_OK_(ky_img_genConst(img, 50, 60, 1, KY_U8, 0));
    KY_OK_(ky_dra_region(img, re, 255, 0));
    cv::Mat inner;
    cv::erode(fullMask, inner, cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3)), cv::Point(-1, -1), 1,
              cv::BORDER_REPLICATE);
    EXPECT_EQ(diffCount(getImage(img), fullMask - inner), 0);
    // a list draws each of its regions
    Obj second(KY_TYPE_REGION);
    KY_OK_(ky_re_genRectangle(second, 2, 2, 8, 9));
    KY_OK_(ky_list_append(list, re));
    KY_OK_(ky_list_append(list, second));
    KY_OK_(ky_img_genConst(img, 50, 60, 1, KY_U8, 0));
    KY_OK_(ky_dra_regionList(img, list, 255, 1));
    EXPECT_EQ(diffCount(getImage(img), fullMask | mask(second, 50, 60)), 0);

    // mask: half of the colour over half of the pixel, inside only
    KY_OK_(ky_img_genConst(img, 50, 60, 3, KY_U8, 100));
    KY_OK_(ky_dra_mask(img, re, 0x00C8C8C8u, 0.5));
    const cv::Mat blended = getImage(img);
    EXPECT_EQ(blended.at<cv::Vec3b>(30, 45), cv::Vec3b(150, 150, 150));
    EXPECT_EQ(blended.at<cv::Vec3b>(5, 5), cv::Vec3b(100, 100, 100));

    // contours: open polyline, closed and filled, and a list of both
    Released open{makeContour({{5, 5}, {5, 40}, {30, 40}}, false)};
    Released closed{makeContour({{10, 10}, {10, 30}, {40, 30}, {40, 10}}, true)};
    ASSERT_NE(open.h, 0u);
    ASSERT_NE(closed.h, 0u);
    KY_OK_(ky_img_genConst(img, 50, 60, 1, KY_U8, 0));
    KY_OK_(ky_dra_contour(img, open.h, 255, 1));
    cv::Mat want = cv::Mat::zeros(60, 50, CV_8U);
    cv::polylines(want, std::vector<cv::Point>{fx(5, 5), fx(5, 40), fx(30, 40)}, false, 255, 1, cv::LINE_8, 4);
    EXPECT_EQ(diffCount(getImage(img), want), 0);
    KY_OK_(ky_img_genConst(img, 50, 60, 1, KY_U8, 0));
    KY_OK_(ky_dra_contour(img, closed.h, 255, -1));
    EXPECT_EQ(cv::countNonZero(getImage(img)), 31 * 21);
    Obj contours(KY_TYPE_LIST);
    KY_OK_(ky_list_append(contours, open.h));
    KY_OK_(ky_list_append(contours, closed.h));
    KY_OK_(ky_img_genConst(img, 50, 60, 1, KY_U8, 0));
    KY_OK_(ky_dra_contourList(img, contours, 255, 1));
    cv::polylines(want, std::vector<cv::Point>{fx(10, 10), fx(10, 30), fx(40, 30), fx(40, 10)}, true, 255, 1,
                  cv::LINE_8, 4);
    EXPECT_EQ(diffCount(getImage(img), want), 0);
    EXPECT_EQ(ky_dra_contourList(img, list, 255, 1), KY_ERR_WRONG_TYPE);  // regions in it

    // points: single pixels nearest to each point, or discs
    Obj pts(KY_TYPE_MATRIX);
    setMatrix(pts, (cv::Mat_<double>(3, 2) << 3.4, 4.6, 20, 20, 59.4, 49.4));
    KY_OK_(ky_img_genConst(img, 50, 60, 1, KY_U8, 0));
    KY_OK_(ky_dra_points(img, pts, 255, 1));
    const cv::Mat p = getImage(img);
    EXPECT_EQ(cv::countNonZero(p), 3);
    EXPECT_EQ(p.at<uint8_t>(3, 5) + p.at<uint8_t>(20, 20) + p.at<uint8_t>(59, 49), 3 * 255);
    KY_OK_(ky_dra_points(img, pts, 255, 7));
    EXPECT_NEAR(cv::countNonZero(getImage(img)(cv::Rect(10, 10, 20, 20))), CV_PI * 3.5 * 3.5, 12);

    // a vector field: one line per step from the pixel to its displaced
    // position
    Obj field(KY_TYPE_IMAGE);
    cv::Mat f(20, 20, CV_32FC2, cv::Scalar(4, 0));
    setImage(field, f);
    KY_OK_(ky_img_genConst(img, 20, 20, 1, KY_U8, 0));
    KY_OK_(ky_dra_mapVectorField(img, field, 255, 10));
    want = cv::Mat::zeros(20, 20, CV_8U);
    for (int r : {5, 15})
        for (int c : {5, 15}) cv::line(want, cv::Point(c, r), cv::Point(std::min(c + 4, 19), r), 255);
    EXPECT_EQ(diffCount(getImage(img), want), 0);
}

TEST(Draw, TextWithAFontFromTheSystem) {
    int32_t w1, h1, b1, w2, h2, b2;
    KY_OK_(ky_dra_textSize(20, "Ky", &w1, &h1, &b1));
    KY_OK_(ky_dra_textSize(20, "Ky Ky Ky", &w2, &h2, &b2));
    EXPECT_GT(w1, 10);
    EXPECT_GT(w2, 3 * w1);
    EXPECT_EQ(h1, h2);
    EXPECT_GE(h1, 15);  // ascent of a 20-pixel font
    EXPECT_GE(b1, 3);   // the descender of the y
    int32_t w3, h3, b3;
    KY_OK_(ky_dra_textSize(40, "Ky", &w3, &h3, &b3));
    EXPECT_NEAR(w3, 2 * w1, 2);

    // the drawn pixels lie inside the measured box, and cover it
    for (int aa : {0, 1}) {
        KY_OK_(ky_sys_setParamInt("DrawAntiAlias", aa));
        Obj img(KY_TYPE_IMAGE);
        KY_OK_(ky_img_genConst(img, 120, 60, 3, KY_U8, 0));
        KY_OK_(ky_dra_text(img, 10, 20, 20, 0x0000FF00u, "Ky Ky Ky"));
        const cv::Mat m = getImage(img);
        std::vector<cv::Mat> ch;
        cv::split(m, ch);
        EXPECT_EQ(cv::countNonZero(ch[0]) + cv::countNonZero(ch[2]), 0);
        const cv::Rect drawn = cv::boundingRect(ch[1]);
        const cv::Rect box(20, 10, w2, h2 + b2);
        EXPECT_EQ(drawn & box, drawn) << drawn << " in " << box;
        EXPECT_GT(drawn.width, box.width * 3 / 4);
        EXPECT_GT(drawn.height, h2 * 3 / 4);
        double mx;
        cv::minMaxLoc(ch[1], nullptr, &mx);
        EXPECT_EQ(mx, 255);
        // smoothed text has edge values between, plain text none
        const int between = cv::countNonZero((ch[1] > 0) & (ch[1] < 255));
        if (aa)
            EXPECT_GT(between, 10);
        else
            EXPECT_EQ(between, 0);
    }
    KY_OK_(ky_sys_setParamInt("DrawAntiAlias", 0));

    // no font: a clear code; a font named by the parameter is used
    Obj img(KY_TYPE_IMAGE);
    KY_OK_(ky_img_genConst(img, 60, 20, 1, KY_U8, 0));
    KY_OK_(ky_sys_setParamString("DrawFont", "/nonexistent/font.ttf"));
    EXPECT_EQ(ky_dra_textSize(20, "Ky", &w1, &h1, &b1), KY_ERR_NO_FONT);
    EXPECT_EQ(ky_dra_text(img, 0, 0, 20, 255, "Ky"), KY_ERR_NO_FONT);
    EXPECT_EQ(std::string(ky_err_text(KY_ERR_NO_FONT)), "no font installed for drawing text");
    KY_OK_(ky_sys_setParamString("DrawFont", ""));
    KY_OK_(ky_dra_text(img, 0, 0, 20, 255, "Ky"));
    // malformed UTF-8 draws the replacement glyph, not a crash
    KY_OK_(ky_dra_text(img, 0, 0, 12, 255, "a\xff\xc3"));
}

TEST(Draw, InvalidInputCodes) {
    Obj img(KY_TYPE_IMAGE), empty(KY_TYPE_IMAGE), re(KY_TYPE_REGION), narrow(KY_TYPE_MATRIX), grey(KY_TYPE_IMAGE);
    KY_OK_(ky_img_genConst(img, 20, 20, 1, KY_U8, 0));
    KY_OK_(ky_img_genConst(grey, 20, 20, 1, KY_F32, 0));
    KY_OK_(ky_mat_genConst(narrow, 3, 1, 0));
    KY_OK_(ky_re_genCircle(re, 5, 5, 3));
    int32_t w, h, b;
    std::string longText(5000, 'a');
    struct Case {
        const char* what;
        std::function<int32_t()> call;
        int32_t code;
    };
    const Case cases[] = {
        {"empty image", [&] { return ky_dra_line(empty, 0, 0, 5, 5, 255, 1); }, KY_ERR_EMPTY_OBJECT},
        {"region as image", [&] { return ky_dra_circle(re, 5, 5, 2, 255, 1); }, KY_ERR_WRONG_TYPE},
        {"NaN position", [&] { return ky_dra_line(img, kNaN, 0, 5, 5, 255, 1); }, KY_ERR_BAD_ARGUMENT},
        {"infinite position", [&] { return ky_dra_rect(img, 0, 0, kInf, 5, 255, 1); }, KY_ERR_BAD_ARGUMENT},
        {"huge position", [&] { return ky_dra_circle(img, 1e9, 0, 2, 255, 1); }, KY_ERR_BAD_ARGUMENT},
        {"negative radius", [&] { return ky_dra_circle(img, 5, 5, -2, 255, 1); }, KY_ERR_BAD_ARGUMENT},
        {"NaN angle", [&] { return ky_dra_ellipse(img, 5, 5, kNaN, 3, 2, 255, 1); }, KY_ERR_BAD_ARGUMENT},
        {"NaN arc end", [&] { return ky_dra_ellipseArc(img, 5, 5, 0, 3, 2, 0, kNaN, 255, 1); }, KY_ERR_BAD_ARGUMENT},
        {"rect2 negative length", [&] { return ky_dra_rect2(img, 5, 5, 0, -1, 2, 255, 1); }, KY_ERR_BAD_ARGUMENT},
        {"thickness 256", [&] { return ky_dra_line(img, 0, 0, 5, 5, 255, 256); }, KY_ERR_BAD_ARGUMENT},
        {"filled line", [&] { return ky_dra_line(img, 0, 0, 5, 5, 255, -1); }, KY_ERR_BAD_ARGUMENT},
        {"filled arrow", [&] { return ky_dra_arrow(img, 0, 0, 5, 5, 255, -1); }, KY_ERR_BAD_ARGUMENT},
        {"marker shape", [&] { return ky_dra_marker(img, 5, 5, 7, 5, 255); }, KY_ERR_BAD_ARGUMENT},
        {"marker size", [&] { return ky_dra_marker(img, 5, 5, 0, 0, 255); }, KY_ERR_BAD_ARGUMENT},
        {"points size", [&] { return ky_dra_points(img, narrow, 255, 0); }, KY_ERR_BAD_ARGUMENT},
        {"points one column", [&] { return ky_dra_points(img, narrow, 255, 1); }, KY_ERR_TYPE_MISMATCH},
        {"polygon of a region", [&] { return ky_dra_polygon(img, re, 255, 1); }, KY_ERR_WRONG_TYPE},
        {"mask alpha", [&] { return ky_dra_mask(img, re, 255, 1.5); }, KY_ERR_BAD_ARGUMENT},
        {"mask NaN alpha", [&] { return ky_dra_mask(img, re, 255, kNaN); }, KY_ERR_BAD_ARGUMENT},
        {"region of an image", [&] { return ky_dra_region(img, img, 255, 1); }, KY_ERR_WRONG_TYPE},
        {"region list of a region", [&] { return ky_dra_regionList(img, re, 255, 1); }, KY_ERR_WRONG_TYPE},
        {"field of one channel", [&] { return ky_dra_mapVectorField(img, grey, 255, 4); }, KY_ERR_WRONG_TYPE},
        {"field step", [&] { return ky_dra_mapVectorField(img, grey, 255, 0); }, KY_ERR_WRONG_TYPE},
        {"font size 3", [&] { return ky_dra_textSize(3, "a", &w, &h, &b); }, KY_ERR_BAD_ARGUMENT},
        {"font size huge", [&] { return ky_dra_text(img, 0, 0, 100000, 255, "a"); }, KY_ERR_BAD_ARGUMENT},
        {"text too long", [&] { return ky_dra_textSize(12, longText.c_str(), &w, &h, &b); }, KY_ERR_BAD_ARGUMENT},
        {"text null", [&] { return ky_dra_text(img, 0, 0, 12, 255, nullptr); }, KY_ERR_NULL_POINTER},
        {"size null", [&] { return ky_dra_textSize(12, "a", nullptr, &h, &b); }, KY_ERR_NULL_POINTER},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.code) << c.what;
}
