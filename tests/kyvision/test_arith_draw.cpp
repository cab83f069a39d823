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
