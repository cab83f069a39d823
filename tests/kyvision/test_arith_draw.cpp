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
// Besides serving as bad input, this is what maxAbsDiff returns for matrices that cannot be
// compared, so a wrong size fails any check against a finite bound.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The same seed gives the same data on each run. The upper bound is exclusive for integers, so 256
// yields 0 to 255 and 65536 yields 0 to 65535. Float images get values from 0 up to 1000.
cv::Mat randomMat(int rows, int cols, int type, uint64_t seed) {
    cv::Mat m(rows, cols, type);
    // CV_MAT_DEPTH strips the channel count, so CV_8UC3 takes the same range as CV_8UC1.
    const double hi = CV_MAT_DEPTH(type) == CV_8U ? 256 : CV_MAT_DEPTH(type) == CV_16U ? 65536 : 1000;
    cv::RNG(seed).fill(m, cv::RNG::UNIFORM, 0, hi);
    return m;
}

// The conversion makes a fresh double copy without gaps between rows, so one pointer covers rows *
// cols values in row order. A failed ASSERT returns from this helper alone, and the calling test
// goes on.
void setMatrix(KyHandle h, const cv::Mat& m) {
    cv::Mat d;
    m.convertTo(d, CV_64F);
    ASSERT_EQ(ky_mat_genData(h, d.rows, d.cols, d.ptr<double>()), 0);
}
// Reads the matrix value by value through the public getter. It returns a value, so it has to use
// EXPECT: ASSERT needs a void function.
cv::Mat getMatrix(KyHandle h) {
    const int r = ky_mat_rows(h), c = ky_mat_cols(h);
    cv::Mat m(r, c, CV_64F);
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) EXPECT_EQ(ky_mat_getValue(h, i, j, &m.at<double>(i, j)), 0);
    return m;
}

// Largest absolute difference over all values and channels, 0 meaning identical. Depth is not
// compared, so an 8-bit result may be held against a double matrix, but a differing size or
// channel count gives infinity.
double maxAbsDiff(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.channels() != b.channels()) return kInf;
    cv::Mat x, y;
    a.convertTo(x, CV_64F);
    b.convertTo(y, CV_64F);
    // reshape(1) lays the channels out as extra columns, so a difference in any one channel
    // counts.
    return cv::norm(x.reshape(1), y.reshape(1), cv::NORM_INF);
}

// Each depth appears with one channel and with several, so mistakes in the value type and in the
// channel interleaving both show.
const int kImageTypes[] = {CV_8UC1, CV_8UC3, CV_16UC1, CV_16UC4, CV_32FC1, CV_32FC3};

}  // namespace

// ------------------------------------------------------------ arithmetic
TEST(Arith, ImageResultsMatchOpenCv) {
    for (int type : kImageTypes) {
        SCOPED_TRACE(cv::typeToString(type));
        // Different seeds give two unrelated images. In 16-bit and float data they hardly ever
        // share a value, which is why the image is also compared with itself below.
        const cv::Mat a = randomMat(17, 23, type, 1), b = randomMat(17, 23, type, 2);
        Obj ia(KY_TYPE_IMAGE), ib(KY_TYPE_IMAGE), out(KY_TYPE_IMAGE);
        setImage(ia, a);
        setImage(ib, b);
        // The mode number goes unchanged to both libraries, so 0 to 5 have to keep the order of
        // OpenCV's CMP constants: ==, >, >=, <, <=, !=.
        for (int mode = 0; mode <= 5; ++mode) {
            KY_OK_(ky_arith_compare(ia, ib, out, mode));
            cv::Mat want;
            cv::compare(a, b, want, mode);
            // cv::compare writes 255 or 0 for each channel separately, so the result has as many
            // channels as the input.
            EXPECT_EQ(maxAbsDiff(getImage(out), want), 0) << "mode " << mode;
        }
        // equal images compare equal everywhere
        KY_OK_(ky_arith_compare(ia, ia, out, 0));
        // countNonZero takes one channel only, hence the reshape. No value may be anything but
        // 255.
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
                // A row is read as one run of cols * ch values, and x % ch is the channel. With
                // three channels, x = 7 is channel 1 of pixel 2.
                const double v = d.ptr<double>(y)[x];
                s[x % ch] += v;
                q[x % ch] += v * v;
                l1 += std::abs(v);
                l2 += v * v;
                linf = std::max(linf, std::abs(v));
            }
        // total() counts pixels and not values: 13 * 9 = 117 for any number of channels, which is
        // the divisor of a per-channel mean.
        const double n = a.total();
        double sums[4], means[4], m2[4], devs[4];
        KY_OK_(ky_arith_sum(img, sums));
        KY_OK_(ky_arith_mean(img, means));
        KY_OK_(ky_arith_meanSdev(img, m2, devs));
        // The outputs hold four values for any image. The loop goes through all four to check that
        // channels the image lacks come back as 0.
        for (int k = 0; k < 4; ++k) {
            // The deviation is the root of the mean square less the squared mean, dividing by n
            // and not n - 1. The values 2 and 4 give 10 - 9 = 1, so a deviation of 1.
            const double mu = k < ch ? s[k] / n : 0, sd = k < ch ? std::sqrt(q[k] / n - mu * mu) : 0;
            // The relative part of the tolerance allows for rounding in large sums. The absolute
            // part keeps the bound above zero for absent channels, where s[k] is 0.
            EXPECT_NEAR(sums[k], k < ch ? s[k] : 0, 1e-6 * std::abs(s[k]) + 1e-9);
            EXPECT_NEAR(means[k], mu, 1e-9 * std::abs(mu) + 1e-9);
            EXPECT_NEAR(m2[k], mu, 1e-9 * std::abs(mu) + 1e-9);
            EXPECT_NEAR(devs[k], sd, 1e-6 * sd + 1e-9);
        }
        // Indexed by the norm type: 0 is the largest absolute value, 1 the sum of absolute values,
        // 2 the root of the sum of squares. Unlike the sums above, all channels go into one
        // number.
        const double want[3] = {linf, l1, std::sqrt(l2)};
        for (int t = 0; t < 3; ++t) {
            // A norm cannot be negative, so an output left unwritten would show up as -1.
            double norm = -1;
            KY_OK_(ky_arith_norm(img, t, &norm));
            EXPECT_NEAR(norm, want[t], 1e-9 * want[t]) << "norm " << t;
        }
    }
}

TEST(Arith, MinMaxHistogramAndRegionStatistics) {
    cv::Mat a = randomMat(20, 30, CV_16UC1, 4);
    // Planting both ends of the 16-bit range fixes the extremes and their places whatever the
    // random values are.
    a.at<uint16_t>(7, 11) = 0;
    a.at<uint16_t>(15, 3) = 65535;
    a.at<uint16_t>(16, 3) = 65535;  // the first in row order counts
    Obj img(KY_TYPE_IMAGE);
    setImage(img, a);
    double mn, mx;
    int32_t minX, minY, maxX, maxY;
    KY_OK_(ky_arith_minMaxLoc(img, &mn, &mx, &minX, &minY, &maxX, &maxY));
    // Pixels are set above as (row, column), but positions come back as x before y, so row 7,
    // column 11 is expected as 11, 7.
    EXPECT_EQ(std::make_tuple(mn, mx, minX, minY, maxX, maxY), std::make_tuple(0.0, 65535.0, 11, 7, 3, 15));

    // histogram: counts computed here, values outside [low, high) left out
    Obj hist(KY_TYPE_MATRIX);
    const int bins = 7;
    // The range cuts off both ends of the data, so the planted 0 and 65535 must not be counted in
    // the first and last bin.
    const double low = 1000, high = 60000;
    KY_OK_(ky_arith_hist(img, hist, bins, low, high));
    std::vector<double> want(bins, 0.0);
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x) {
            const double v = a.at<uint16_t>(y, x);
            // Each bin is 59000 / 7 wide, about 8428.6. The value 1000 falls in bin 0, and 59999
            // gives 58999 * 7 / 59000 = 6.9999, so bin 6. Excluding 60000 keeps the index below 7.
            if (v >= low && v < high) want[static_cast<size_t>((v - low) * bins / (high - low))] += 1;
        }
    const cv::Mat h = getMatrix(hist);
    // cv::Size is width then height, so this asks for one row of seven columns. It is an ASSERT
    // because the loop below reads those columns.
    ASSERT_EQ(h.size(), cv::Size(bins, 1));
    for (int k = 0; k < bins; ++k) EXPECT_EQ(h.at<double>(0, k), want[static_cast<size_t>(k)]) << "bin " << k;

    // statistics in a circle, the part outside the image left out
    const cv::Mat c = randomMat(40, 50, CV_8UC3, 5);
    Obj colour(KY_TYPE_IMAGE), re(KY_TYPE_REGION);
    setImage(colour, c);
    // Centre at row 5, column 45 with radius 12 in an image of 40 rows and 50 columns: the circle
    // runs past the top and the right border.
    KY_OK_(ky_re_genCircle(re, 5, 45, 12));
    cv::Mat mask = cv::Mat::zeros(c.size(), CV_8U);
    for (int y = 0; y < c.rows; ++y)
        for (int x = 0; x < c.cols; ++x) {
            int32_t inside = 0;
            // The mask comes from asking the region about each pixel, so the reference statistics
            // share no summing code with the call under test.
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
    // Compared exactly: the fourth output of a three-channel image is set to zero, not computed.
    EXPECT_EQ(means[3], 0.0);
    Obj far(KY_TYPE_REGION);
    KY_OK_(ky_re_genCircle(far, 500, 500, 3));
    // The region itself has pixels, but none of them lie in the image, which counts as an empty
    // input rather than as a mean of 0.
    EXPECT_EQ(ky_arith_meanSdevRe(colour, far, means, devs), KY_ERR_EMPTY_OBJECT);
}

TEST(Arith, MatrixAlgebraAgainstIndependentChecks) {
    // symmetric positive definite: every method inverts it
    const cv::Mat a = (cv::Mat_<double>(3, 3) << 4, 1, 2, 1, 5, 3, 2, 3, 6);
    Obj ma(KY_TYPE_MATRIX), inv(KY_TYPE_MATRIX);
    setMatrix(ma, a);
    for (int method : {0, 1, 2}) {
        KY_OK_(ky_arith_invert(ma, inv, method));
        // Multiplying back to the identity tests the inverse by its definition, so one check
        // serves all three methods.
        EXPECT_LT(maxAbsDiff(a * getMatrix(inv), cv::Mat::eye(3, 3, CV_64F)), 1e-12) << "method " << method;
    }
    KY_OK_(ky_arith_invert1(ma, inv));
    EXPECT_LT(maxAbsDiff(a * getMatrix(inv), cv::Mat::eye(3, 3, CV_64F)), 1e-12);
    // singular: refused except by the pseudo-inverse
    Obj sing(KY_TYPE_MATRIX);
    // The second row is twice the first, and the determinant 1 * 4 - 2 * 2 is exactly 0, so
    // detection does not hang on a rounding threshold.
    setMatrix(sing, (cv::Mat_<double>(2, 2) << 1, 2, 2, 4));
    EXPECT_EQ(ky_arith_invert(sing, inv, 0), KY_ERR_SINGULAR);
    EXPECT_EQ(ky_arith_invert1(sing, inv), KY_ERR_SINGULAR);
    // Method 1 accepts the matrix that method 0 has just refused. No product with it can give the
    // identity, so the result is checked by another property.
    KY_OK_(ky_arith_invert(sing, inv, 1));
    const cv::Mat s = (cv::Mat_<double>(2, 2) << 1, 2, 2, 4);
    EXPECT_LT(maxAbsDiff(s * getMatrix(inv) * s, s), 1e-12);  // A A+ A = A

    // solve: A x = b for a known x; least squares of a line through points
    Obj mb(KY_TYPE_MATRIX), x(KY_TYPE_MATRIX);
    const cv::Mat want = (cv::Mat_<double>(3, 1) << 1, -2, 0.5);
    // The right side is built from the wanted solution and comes to (3, -7.5, -1), so solving has
    // to lead back to (1, -2, 0.5).
    setMatrix(mb, a * want);
    for (int method : {0, 1, 2, 3}) {
        KY_OK_(ky_arith_solve(ma, mb, x, method));
        EXPECT_LT(maxAbsDiff(getMatrix(x), want), 1e-12) << "method " << method;
    }
    Obj pts(KY_TYPE_MATRIX), ys(KY_TYPE_MATRIX);
    // Each row is (t, 1), so the two unknowns are the slope and the offset of the line. The points
    // lie exactly on it, and least squares must return (2, 1) without a residual.
    setMatrix(pts, (cv::Mat_<double>(4, 2) << 0, 1, 1, 1, 2, 1, 3, 1));
    setMatrix(ys, (cv::Mat_<double>(4, 1) << 1, 3, 5, 7));  // y = 2 t + 1
    KY_OK_(ky_arith_solve(pts, ys, x, 3));
    EXPECT_LT(maxAbsDiff(getMatrix(x), (cv::Mat_<double>(2, 1) << 2, 1)), 1e-12);
    // Four equations for two unknowns: method 0 needs a square matrix and refuses what method 3
    // has just solved.
    EXPECT_EQ(ky_arith_solve(pts, ys, x, 0), KY_ERR_TYPE_MISMATCH);

    // row and column statistics: sum, mean, maximum, minimum
    const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 5, -2, 4, 0, 9);
    Obj mm(KY_TYPE_MATRIX), st(KY_TYPE_MATRIX);
    setMatrix(mm, m);
    // Statistics per row come back as a column with one value for each row, those per column as a
    // single row. The array index is the kind.
    const cv::Mat rows[4] = {(cv::Mat_<double>(2, 1) << 4, 13), (cv::Mat_<double>(2, 1) << 4.0 / 3, 13.0 / 3),
                             (cv::Mat_<double>(2, 1) << 5, 9), (cv::Mat_<double>(2, 1) << -2, 0)};
    const cv::Mat cols[4] = {(cv::Mat_<double>(1, 3) << 5, 5, 7), (cv::Mat_<double>(1, 3) << 2.5, 2.5, 3.5),
                             (cv::Mat_<double>(1, 3) << 4, 5, 9), (cv::Mat_<double>(1, 3) << 1, 0, -2)};
    for (int kind = 0; kind < 4; ++kind) {
        KY_OK_(ky_arith_statRow(mm, st, kind));
        // A transposed result would fail too, since maxAbsDiff gives infinity when the sizes
        // differ.
        EXPECT_LT(maxAbsDiff(getMatrix(st), rows[kind]), 1e-12) << "kind " << kind;
        KY_OK_(ky_arith_statCol(mm, st, kind));
        EXPECT_LT(maxAbsDiff(getMatrix(st), cols[kind]), 1e-12) << "kind " << kind;
    }
}

TEST(Arith, FillsInPlace) {
    // a range saturated to the value type, channels interleaved
    Obj img(KY_TYPE_IMAGE);
    // Width 4, height 3 and two channels give 8 values in a row and 24 in all.
    KY_OK_(ky_img_genConst(img, 4, 3, 2, KY_U8, 0));
    KY_OK_(ky_arith_fillRange(img, 10, 11.5));
    const cv::Mat r = getImage(img).reshape(1);
    // The value index runs on through channels, columns and rows. Index 3 gives 44.5, which
    // saturate_cast rounds to the even 44, and the last index, 23, gives 274.5, which saturates to
    // 255.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(r.at<uint8_t>(y, x), cv::saturate_cast<uint8_t>(10 + (y * 8 + x) * 11.5)) << y << "," << x;
    Obj mat(KY_TYPE_MATRIX);
    KY_OK_(ky_mat_genConst(mat, 2, 2, 0));
    KY_OK_(ky_arith_fillRange(mat, -1, 0.25));
    // Quarter steps are exact in binary, so the fill can be compared without a tolerance.
    EXPECT_EQ(maxAbsDiff(getMatrix(mat), (cv::Mat_<double>(2, 2) << -1, -0.75, -0.5, -0.25)), 0);

    // random values: in range, mean and spread of the distribution
    Obj f(KY_TYPE_IMAGE);
    // 40000 samples bring the standard error of the uniform mean to about 2.31 / 200 = 0.012, well
    // inside the 0.05 allowed below.
    KY_OK_(ky_img_genConst(f, 200, 200, 1, KY_F32, 0));
    KY_OK_(ky_arith_randomFillU(f, -3, 5));
    double mn, mx, means[4], devs[4];
    int32_t a, b, c, d;
    KY_OK_(ky_arith_minMaxLoc(f, &mn, &mx, &a, &b, &c, &d));
    EXPECT_GE(mn, -3);
    // The upper end is excluded, the lower end is allowed.
    EXPECT_LT(mx, 5);
    KY_OK_(ky_arith_meanSdev(f, means, devs));
    EXPECT_NEAR(means[0], 1, 0.05);
    // A uniform distribution of width 8 has the deviation 8 / sqrt(12), about 2.31.
    EXPECT_NEAR(devs[0], 8 / std::sqrt(12.0), 0.05);
    KY_OK_(ky_arith_randomFillN(f, 100, 7));
    KY_OK_(ky_arith_meanSdev(f, means, devs));
    // With a deviation of 7 the mean of 40000 samples has a standard error of 0.035, so 0.1 is
    // nearly three times that. A smaller image would need wider tolerances here.
    EXPECT_NEAR(means[0], 100, 0.1);
    EXPECT_NEAR(devs[0], 7, 0.1);
}

TEST(Arith, InvalidInputCodes) {
    // The objects named empty and emptyRe are created but given no content, which makes them valid
    // handles to empty objects.
    Obj a(KY_TYPE_IMAGE), b(KY_TYPE_IMAGE), other(KY_TYPE_IMAGE), empty(KY_TYPE_IMAGE), out(KY_TYPE_IMAGE),
        mat(KY_TYPE_MATRIX), wide(KY_TYPE_MATRIX), re(KY_TYPE_REGION), emptyRe(KY_TYPE_REGION), res(KY_TYPE_MATRIX);
    KY_OK_(ky_img_genConst(a, 8, 8, 1, KY_U8, 1));
    KY_OK_(ky_img_genConst(b, 8, 8, 1, KY_U8, 2));
    // One row higher than a and b, and the same in all else, so the size is the sole reason for
    // refusal.
    KY_OK_(ky_img_genConst(other, 8, 9, 1, KY_U8, 2));
    KY_OK_(ky_mat_genConst(mat, 3, 3, 1));
    KY_OK_(ky_mat_genConst(wide, 2, 3, 1));
    KY_OK_(ky_re_genCircle(re, 4, 4, 2));
    Obj colour(KY_TYPE_IMAGE);
    KY_OK_(ky_img_genConst(colour, 8, 8, 3, KY_U8, 1));
    double v[4], w[4], d;
    int32_t i1, i2, i3, i4;
    // The call is stored and made in the loop at the end, so each row pairs its input with the one
    // code it must return. The lambdas capture by reference and must not outlive the objects
    // above.
    struct Case {
        const char* what;
        std::function<int32_t()> call;
        int32_t code;
    };
    // Number arguments are tested just past their valid range: mode 6 after 0 to 5, norm 3 after 0
    // to 2, kind 4 after 0 to 3. Method 3 is valid for solve but not for invert.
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
    // EXPECT lets the remaining rows run after a failure, and the streamed name tells which row
    // failed.
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.code) << c.what;
}

// ---------------------------------------------------------------- drawing
namespace {

// Turns a row and column into OpenCV's x, y order in sixteenths of a pixel, to be drawn with a
// shift of 4. fx(3.5, 4.25) is the point (68, 56).
cv::Point fx(double row, double col) { return cv::Point(cvRound(col * 16), cvRound(row * 16)); }

// CRC-32 of n bytes beginning at from. The caller has to keep from + n within the vector.
uint32_t crc(const std::vector<uint8_t>& b, size_t from, size_t n) {
    return static_cast<uint32_t>(::crc32(0L, b.data() + from, static_cast<uInt>(n)));
}
// A contour object through an object file held in memory.
KyHandle makeContour(const std::vector<cv::Point2d>& rowCol, bool closed) {
    // The payload is a 4-byte closed flag, an 8-byte point count and then two doubles per point.
    // Three points make 4 + 8 + 48 = 60 bytes.
    std::vector<uint8_t> payload;
    // The argument's type decides how many bytes are written, so callers spell out uint32_t and
    // uint64_t. The bytes go in the memory order of the machine.
    auto put = [&](auto v) {
        uint8_t b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        payload.insert(payload.end(), b, b + sizeof v);
    };
    put(uint32_t{closed ? 1u : 0u});
    put(uint64_t{rowCol.size()});
    for (auto& p : rowCol) {
        // Points are passed in as (row, column), so x holds the row here. The file stores the
        // column first.
        put(p.y);  // column
        put(p.x);  // row
    }
    // The first 16 bytes of a 32-byte header: an 8-byte signature and 8 bytes that include the
    // object type. The payload length follows at offset 16, the payload checksum at 24 and the
    // header checksum at 28.
    std::vector<uint8_t> f = {'K', 'Y', 'O', 'B', 'J', 0, '\r', '\n', 1, 0, KY_TYPE_CONTOUR, 0, 0, 0, 0, 0};
    const uint64_t n = payload.size();
    // Written by shifts, low byte first, so these numbers look the same on any machine.
    for (int k = 0; k < 8; ++k) f.push_back(static_cast<uint8_t>(n >> (8 * k)));
    const uint32_t pc = crc(payload, 0, payload.size());
    for (int k = 0; k < 4; ++k) f.push_back(static_cast<uint8_t>(pc >> (8 * k)));
    // Covers the 28 bytes before it, including the payload checksum, so it has to be computed
    // after that one has been appended.
    const uint32_t hc = crc(f, 0, 28);
    for (int k = 0; k < 4; ++k) f.push_back(static_cast<uint8_t>(hc >> (8 * k)));
    f.insert(f.end(), payload.begin(), payload.end());
    KyHandle h = 0;
    // On failure the handle stays 0 unless the call sets it, so callers test for 0 before using
    // it.
    EXPECT_EQ(ky_file_readObjectMem(f.data(), f.size(), &h), 0);
    return h;
}

// Owns a handle that did not come from Obj and releases it at the end of the scope, also when an
// ASSERT leaves the test early. A copy would release the same handle a second time.
struct Released {
    KyHandle h;
    ~Released() { ky_obj_release(&h); }
};

}  // namespace

// Every shape against OpenCV's own call with the same fixed-point
// positions (1/16 pixel), on grey and colour images, plain and smoothed.
TEST(Draw, ShapesMatchOpenCv) {
    // One shape drawn in two ways: ours gets the packed colour, theirs the colour as a scalar and
    // the OpenCV line type to use.
    struct Shape {
        const char* name;
        std::function<int32_t(KyHandle, uint32_t)> ours;
        std::function<void(cv::Mat&, cv::Scalar, int)> theirs;
    };
    Obj pts(KY_TYPE_MATRIX);
    setMatrix(pts, (cv::Mat_<double>(4, 2) << 5.25, 6.5, 40.75, 10, 30, 55.5, 8, 44));
    // The same corners as in the matrix above. All are multiples of 1/16, so the conversion to
    // fixed point rounds nothing away.
    const std::vector<cv::Point> poly = {fx(5.25, 6.5), fx(40.75, 10), fx(30, 55.5), fx(8, 44)};
    // Lengths are in sixteenths as well on the OpenCV side: radius 17.5 becomes 280. A thickness
    // of -1 fills the shape in both libraries.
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
             // Our angle is in radians and counter-clockwise, while OpenCV's is in degrees and
             // clockwise on the screen, so pi / 6 becomes -30. The half axes 25 and 10 become 400
             // and 160.
             cv::ellipse(m, fx(32, 30), cv::Size(400, 160), -30, -360, 0, s, 2, lt, 4);
         }},
        {"arc", [](KyHandle i, uint32_t c) { return ky_dra_ellipseArc(i, 32, 30, 0, 25, 10, 0, CV_PI / 2, c, 1); },
         [](cv::Mat& m, cv::Scalar s, int lt) {
             // The change of direction also swaps the ends of the arc: 0 to pi / 2 becomes -90 to
             // 0, the upper right quarter.
             cv::ellipse(m, fx(32, 30), cv::Size(400, 160), 0, -90, 0, s, 1, lt, 4);
         }},
        {"polygon", [&](KyHandle i, uint32_t c) { return ky_dra_polygon(i, pts, c, 1); },
         [&](cv::Mat& m, cv::Scalar s, int lt) { cv::polylines(m, poly, true, s, 1, lt, 4); }},
        {"filled polygon", [&](KyHandle i, uint32_t c) { return ky_dra_polygon(i, pts, c, -1); },
         [&](cv::Mat& m, cv::Scalar s, int lt) { cv::fillPoly(m, std::vector<std::vector<cv::Point>>{poly}, s, lt, 4); }},
    };
    for (int aa : {0, 1}) {
        // This setting outlives the images and the test, so it is put back to 0 after the loops.
        // Otherwise later drawing tests would get smoothed lines.
        KY_OK_(ky_sys_setParamInt("DrawAntiAlias", aa));
        for (int type : {CV_8UC1, CV_8UC3, CV_16UC1}) {
            for (const Shape& s : shapes) {
                SCOPED_TRACE(std::string(s.name) + " " + cv::typeToString(type) + (aa ? " smoothed" : ""));
                // On a random background a pixel written outside the shape shows up as a
                // difference. The seed is fixed, so each shape starts from the same image for its
                // type.
                const cv::Mat base = randomMat(64, 70, type, 9);
                Obj img(KY_TYPE_IMAGE);
                setImage(img, base);
                KY_OK_(s.ours(img, 0x00C08040u));
                cv::Mat want = base.clone();
                // 257 spreads a byte over 16 bits: 255 becomes 65535, and 0x40 = 64 becomes 16448.
                const double k = type == CV_16UC1 ? 257 : 1;
                // OpenCV draws anti-aliased lines into 8-bit images only
                const int lt = aa && CV_MAT_DEPTH(type) == CV_8U ? cv::LINE_AA : cv::LINE_8;
                // The lowest byte of the packed colour belongs to channel 0. On a one-channel
                // image that byte alone is drawn.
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
        // Row 5 from column 0 to column 9, so the pixel read below at column 3 lies on the line.
        KY_OK_(ky_dra_line(img, 5, 0, 5, 9, 0x00FF8040u, 1));
        const cv::Mat m = getImage(img);
        cv::Mat px;
        // Converting the single pixel to double lets one read serve all three value types.
        m(cv::Rect(3, 5, 1, 1)).convertTo(px, CV_64F);
        EXPECT_EQ(cv::Scalar(px.at<cv::Vec3d>(0, 0)[0], px.at<cv::Vec3d>(0, 0)[1], px.at<cv::Vec3d>(0, 0)[2]), want);
    }
    // a sub-pixel shift moves a smoothed line's weight between rows
    KY_OK_(ky_sys_setParamInt("DrawAntiAlias", 1));
    Obj a(KY_TYPE_IMAGE), b(KY_TYPE_IMAGE);
    KY_OK_(ky_img_genConst(a, 20, 20, 1, KY_U8, 0));
    KY_OK_(ky_img_genConst(b, 20, 20, 1, KY_U8, 0));
    // Lies on the middle of row 10, so row 10 takes most of the weight. The line in b, at 10.5,
    // lies halfway between rows 10 and 11 and has to share its weight about equally.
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
    // Angles run counter-clockwise from the right, and rows grow downwards, hence the minus.
    // at(0.2) is about row 44.0, column 79.4.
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
                // Between 0.2 and 2.8 the sine is positive, so each point of the arc lies above
                // the centre row. Pixels below it would mean that the other part of the circle was
                // drawn.
                EXPECT_LT(y, pr + 1) << "the lower half is not on the arc";
            }
    // The arc is 2.6 * 30 = 78 long, but a diagonal step covers 1.41 with one pixel, so fewer than
    // 78 pixels are expected.
    EXPECT_GT(on, 60);  // 2.6 rad of radius 30
    // A window of 3 by 3 allows the drawn line to miss the rounded middle point by one pixel.
    EXPECT_GT(cv::countNonZero(mc(cv::Rect(cvRound(c2) - 1, cvRound(r2) - 1, 3, 3))), 0);
    // The three points lie on a straight line, so no circle passes through them.
    EXPECT_EQ(ky_dra_ellipseArcByPts(c, 1, 1, 2, 2, 3, 3, 255, 1), KY_ERR_BAD_ARGUMENT);

    // markers: the cross covers its two arms and nothing else
    Obj m(KY_TYPE_IMAGE);
    KY_OK_(ky_img_genConst(m, 40, 40, 1, KY_U8, 0));
    KY_OK_(ky_dra_marker(m, 20, 20, 0, 10, 255));
    cv::Mat want = cv::Mat::zeros(40, 40, CV_8U);
    // Size 10 reaches 5 pixels to each side of the centre, so an arm covers columns 15 to 25,
    // which is 11 pixels.
    want(cv::Rect(15, 20, 11, 1)).setTo(255);
    want(cv::Rect(20, 15, 1, 11)).setTo(255);
    EXPECT_EQ(diffCount(getImage(m), want), 0);
    for (int shape = 1; shape <= 6; ++shape) {
        // Filling the image anew removes the previous marker, so the count below belongs to this
        // shape alone.
        KY_OK_(ky_img_genConst(m, 40, 40, 1, KY_U8, 0));
        KY_OK_(ky_dra_marker(m, 20, 20, shape, 10, 255));
        const cv::Mat got = getImage(m);
        EXPECT_GT(cv::countNonZero(got), 8) << "shape " << shape;
        // The marker starts at about column 15, so columns 0 to 13 have to stay black for each
        // shape.
        EXPECT_EQ(cv::countNonZero(got(cv::Rect(0, 0, 14, 40))), 0) << "shape " << shape;
    }
}

TEST(Draw, RegionsContoursMasksAndPoints) {
    Obj img(KY_TYPE_IMAGE), re(KY_TYPE_REGION), list(KY_TYPE_LIST);
    KY_OK_(ky_img_genConst(img, 50, 60, 1, KY_U8, 0));
    KY_OK_(ky_re_genCircle(re, 30, 45, 12));  // cut by the right border
    const cv::Mat fullMask = mask(re, 50, 60);
    KY_OK_(ky_dra_region(img, re, 200, 1));
    // The mask holds 255 inside the region, and the factor turns that into the drawn value 200.
    EXPECT_EQ(diffCount(getImage(img), fullMask * (200.0 / 255)), 0);
    // outline: region pixels with a 4-neighbour outside, not along the
    // image border
    KY_OK_(ky_img_genConst(img, 50, 60, 1, KY_U8, 0));
    KY_OK_(ky_dra_region(img, re, 255, 0));
    cv::Mat inner;
    // Erosion with a cross keeps a pixel whose four neighbours are all inside, so subtracting the
    // result leaves the outline. Replicating the border makes the area beyond the image look like
    // the edge pixel, so the cut side gets no outline.
    cv::erode(fullMask, inner, cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3)), cv::Point(-1, -1), 1,
              cv::BORDER_REPLICATE);
    EXPECT_EQ(diffCount(getImage(img), fullMask - inner), 0);
    // a list draws each of its regions
    Obj second(KY_TYPE_REGION);
    // The rectangle lies apart from the circle, so a list call that draws just one of its regions
    // would leave a clear difference.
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
    // 0xC8 is 200, and half of it with half of the background 100 gives 150. The pixel outside the
    // region keeps its 100.
    EXPECT_EQ(blended.at<cv::Vec3b>(30, 45), cv::Vec3b(150, 150, 150));
    EXPECT_EQ(blended.at<cv::Vec3b>(5, 5), cv::Vec3b(100, 100, 100));

    // contours: open polyline, closed and filled, and a list of both
    Released open{makeContour({{5, 5}, {5, 40}, {30, 40}}, false)};
    Released closed{makeContour({{10, 10}, {10, 30}, {40, 30}, {40, 10}}, true)};
    // makeContour reports a failure but cannot stop the test, so drawing with a 0 handle is
    // prevented here.
    ASSERT_NE(open.h, 0u);
    ASSERT_NE(closed.h, 0u);
    KY_OK_(ky_img_genConst(img, 50, 60, 1, KY_U8, 0));
    KY_OK_(ky_dra_contour(img, open.h, 255, 1));
    cv::Mat want = cv::Mat::zeros(60, 50, CV_8U);
    cv::polylines(want, std::vector<cv::Point>{fx(5, 5), fx(5, 40), fx(30, 40)}, false, 255, 1, cv::LINE_8, 4);
    EXPECT_EQ(diffCount(getImage(img), want), 0);
    KY_OK_(ky_img_genConst(img, 50, 60, 1, KY_U8, 0));
    KY_OK_(ky_dra_contour(img, closed.h, 255, -1));
    // Rows 10 to 40 and columns 10 to 30, with both ends included: 31 * 21 = 651 pixels.
    EXPECT_EQ(cv::countNonZero(getImage(img)), 31 * 21);
    Obj contours(KY_TYPE_LIST);
    KY_OK_(ky_list_append(contours, open.h));
    KY_OK_(ky_list_append(contours, closed.h));
    KY_OK_(ky_img_genConst(img, 50, 60, 1, KY_U8, 0));
    KY_OK_(ky_dra_contourList(img, contours, 255, 1));
    // The image still holds the open contour from above, so adding the closed one gives the
    // expected picture of the whole list.
    cv::polylines(want, std::vector<cv::Point>{fx(10, 10), fx(10, 30), fx(40, 30), fx(40, 10)}, true, 255, 1,
                  cv::LINE_8, 4);
    EXPECT_EQ(diffCount(getImage(img), want), 0);
    EXPECT_EQ(ky_dra_contourList(img, list, 255, 1), KY_ERR_WRONG_TYPE);  // regions in it

    // points: single pixels nearest to each point, or discs
    Obj pts(KY_TYPE_MATRIX);
    // Rounding sends (3.4, 4.6) to row 3, column 5. The last point goes to row 59, column 49, the
    // last pixel of the image.
    setMatrix(pts, (cv::Mat_<double>(3, 2) << 3.4, 4.6, 20, 20, 59.4, 49.4));
    KY_OK_(ky_img_genConst(img, 50, 60, 1, KY_U8, 0));
    KY_OK_(ky_dra_points(img, pts, 255, 1));
    const cv::Mat p = getImage(img);
    EXPECT_EQ(cv::countNonZero(p), 3);
    EXPECT_EQ(p.at<uint8_t>(3, 5) + p.at<uint8_t>(20, 20) + p.at<uint8_t>(59, 49), 3 * 255);
    KY_OK_(ky_dra_points(img, pts, 255, 7));
    // The discs go on top of the single pixels. The window holds the middle disc alone, and a size
    // of 7 is its diameter, so about 38.5 pixels are expected.
    EXPECT_NEAR(cv::countNonZero(getImage(img)(cv::Rect(10, 10, 20, 20))), CV_PI * 3.5 * 3.5, 12);

    // a vector field: one line per step from the pixel to its displaced
    // position
    Obj field(KY_TYPE_IMAGE);
    // Channel 0 is the shift along the columns and channel 1 along the rows, so each vector points
    // 4 pixels to the right.
    cv::Mat f(20, 20, CV_32FC2, cv::Scalar(4, 0));
    setImage(field, f);
    KY_OK_(ky_img_genConst(img, 20, 20, 1, KY_U8, 0));
    KY_OK_(ky_dra_mapVectorField(img, field, 255, 10));
    want = cv::Mat::zeros(20, 20, CV_8U);
    // With a step of 10 the lines start in the middle of each 10 by 10 cell, at 5 and 15. The
    // longest reach, 15 + 4, ends at column 19, the last one.
    for (int r : {5, 15})
        for (int c : {5, 15}) cv::line(want, cv::Point(c, r), cv::Point(std::min(c + 4, 19), r), 255);
    EXPECT_EQ(diffCount(getImage(img), want), 0);
}

TEST(Draw, TextWithAFontFromTheSystem) {
    int32_t w1, h1, b1, w2, h2, b2;
    KY_OK_(ky_dra_textSize(20, "Ky", &w1, &h1, &b1));
    KY_OK_(ky_dra_textSize(20, "Ky Ky Ky", &w2, &h2, &b2));
    EXPECT_GT(w1, 10);
    // Three copies of the text and two spaces between them, so the width has to exceed three times
    // the first.
    EXPECT_GT(w2, 3 * w1);
    EXPECT_EQ(h1, h2);
    EXPECT_GE(h1, 15);  // ascent of a 20-pixel font
    EXPECT_GE(b1, 3);   // the descender of the y
    int32_t w3, h3, b3;
    KY_OK_(ky_dra_textSize(40, "Ky", &w3, &h3, &b3));
    // Twice the size gives about twice the width. The 2 pixels allow for rounding the letter
    // widths at both sizes.
    EXPECT_NEAR(w3, 2 * w1, 2);

    // the drawn pixels lie inside the measured box, and cover it
    for (int aa : {0, 1}) {
        KY_OK_(ky_sys_setParamInt("DrawAntiAlias", aa));
        Obj img(KY_TYPE_IMAGE);
        KY_OK_(ky_img_genConst(img, 120, 60, 3, KY_U8, 0));
        // Row 10, column 20 is the upper left corner of the text. The colour has a value in
        // channel 1 alone, so the other two channels must stay black.
        KY_OK_(ky_dra_text(img, 10, 20, 20, 0x0000FF00u, "Ky Ky Ky"));
        const cv::Mat m = getImage(img);
        std::vector<cv::Mat> ch;
        cv::split(m, ch);
        EXPECT_EQ(cv::countNonZero(ch[0]) + cv::countNonZero(ch[2]), 0);
        const cv::Rect drawn = cv::boundingRect(ch[1]);
        // The measured height reaches down to the baseline, so the part below it has to be added
        // to get the whole box.
        const cv::Rect box(20, 10, w2, h2 + b2);
        // The intersection equals the drawn area only when that area lies inside the box. An empty
        // drawing would pass too, so the next two checks ask for a minimum extent.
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
    // Measuring needs the font just as drawing does, so both calls report the same code.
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
    // A vector field needs two channels, so this float image with one is refused as a field.
    KY_OK_(ky_img_genConst(grey, 20, 20, 1, KY_F32, 0));
    // One column is too few for points, which need a row and a column each.
    KY_OK_(ky_mat_genConst(narrow, 3, 1, 0));
    KY_OK_(ky_re_genCircle(re, 5, 5, 3));
    int32_t w, h, b;
    std::string longText(5000, 'a');
    struct Case {
        const char* what;
        std::function<int32_t()> call;
        int32_t code;
    };
    // Two rows break two rules at once and so fix the order of the checks: a point size of 0 is
    // reported before the missing column, and a one-channel field before the step of 0. A
    // thickness of -1 is refused for lines and arrows, which have no inside to fill.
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

// ----------------------------------------------------------------- Hough
TEST(Hough, LinesAndCirclesOfDrawnShapes) {
    // a line with a known normal: column cos(t) + row sin(t) = d
    cv::Mat edges = cv::Mat::zeros(100, 120, CV_8U);
    cv::line(edges, cv::Point(0, 30), cv::Point(119, 30), 255);    // row 30: t = pi / 2, d = 30
    cv::line(edges, cv::Point(80, 0), cv::Point(80, 99), 255);     // column 80: t = 0, d = 80
    Obj img(KY_TYPE_IMAGE), lines(KY_TYPE_MATRIX);
    setImage(img, edges);
    // The lines have 120 and 100 pixels, so both collect more than the 60 votes asked for.
    KY_OK_(ky_feat_houghLine(img, lines, 1, CV_PI / 180, 60));
    cv::Mat l = getMatrix(lines);
    ASSERT_EQ(l.cols, 3);
    std::vector<cv::Vec3f> want;
    cv::HoughLines(edges, want, 1, CV_PI / 180, 60);
    // The count is asserted first because the loop below indexes both results by the same row.
    ASSERT_EQ(l.rows, static_cast<int>(want.size()));
    for (int i = 0; i < l.rows; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(l.at<double>(i, j), want[static_cast<size_t>(i)][j]);
    // Agreeing with OpenCV alone would not show that the drawn lines were found, so they are also
    // looked up by distance and angle.
    bool horizontal = false, vertical = false;
    for (int i = 0; i < l.rows; ++i) {
        const double d = l.at<double>(i, 0), t = l.at<double>(i, 1);
        // The angle tolerance of 0.02 is slightly more than one step of pi / 180, about 0.0175,
        // and so accepts the neighbouring angle.
        horizontal |= std::abs(d - 30) < 1 && std::abs(t - CV_PI / 2) < 0.02;
        vertical |= std::abs(d - 80) < 1 && std::abs(t) < 0.02;
    }
    EXPECT_TRUE(horizontal && vertical) << l;

    // circles: row, column, radius
    cv::Mat g(120, 160, CV_8U, cv::Scalar(20));
    // cv::Point is column before row, so the centre is at row 55, column 90, and the result is
    // expected in the order 55, 90, 25.
    cv::circle(g, cv::Point(90, 55), 25, 230, -1);
    cv::GaussianBlur(g, g, cv::Size(5, 5), 1.5);
    Obj grey(KY_TYPE_IMAGE), circles(KY_TYPE_MATRIX);
    setImage(grey, g);
    // The radius limits 10 and 40 enclose the drawn radius of 25, and the minimum distance of 20
    // keeps near copies of the same circle out.
    KY_OK_(ky_feat_houghCircle(grey, circles, 20, 100, 20, 10, 40));
    const cv::Mat c = getMatrix(circles);
    ASSERT_GE(c.rows, 1);
    ASSERT_EQ(c.cols, 4);
    EXPECT_NEAR(c.at<double>(0, 0), 55, 2);
    EXPECT_NEAR(c.at<double>(0, 1), 90, 2);
    EXPECT_NEAR(c.at<double>(0, 2), 25, 2);
    EXPECT_GT(c.at<double>(0, 3), 0);

    Obj wide(KY_TYPE_IMAGE), empty(KY_TYPE_IMAGE);
    KY_OK_(ky_img_genConst(wide, 10, 10, 1, KY_U16, 0));
    // Here the table holds finished results: the calls run in the order of the rows while the
    // array is being built, and the loop merely compares codes.
    struct Case {
        const char* what;
        int32_t got, code;
    };
    // The accumulator row asks for steps of 1e-6 pixel and 1e-9 radian. That is about 3e9 angles
    // times some 4e8 distances, which has to be refused before any memory is requested.
    const Case cases[] = {
        {"16-bit edges", ky_feat_houghLine(wide, lines, 1, 0.1, 5), KY_ERR_WRONG_TYPE},
        {"empty edges", ky_feat_houghLine(empty, lines, 1, 0.1, 5), KY_ERR_EMPTY_OBJECT},
        {"rho 0", ky_feat_houghLine(img, lines, 0, 0.1, 5), KY_ERR_BAD_ARGUMENT},
        {"theta NaN", ky_feat_houghLine(img, lines, 1, kNaN, 5), KY_ERR_BAD_ARGUMENT},
        {"theta > pi", ky_feat_houghLine(img, lines, 1, 4, 5), KY_ERR_BAD_ARGUMENT},
        {"threshold 0", ky_feat_houghLine(img, lines, 1, 0.1, 0), KY_ERR_BAD_ARGUMENT},
        {"accumulator too large", ky_feat_houghLine(img, lines, 1e-6, 1e-9, 5), KY_ERR_TOO_LARGE},
        {"into an image", ky_feat_houghLine(img, img, 1, 0.1, 5), KY_ERR_WRONG_TYPE},
        {"circle distance 0", ky_feat_houghCircle(grey, circles, 0, 100, 20, 0, 0), KY_ERR_BAD_ARGUMENT},
        {"circle param infinite", ky_feat_houghCircle(grey, circles, 5, kInf, 20, 0, 0), KY_ERR_BAD_ARGUMENT},
        {"circle radii reversed", ky_feat_houghCircle(grey, circles, 5, 100, 20, 30, 10), KY_ERR_BAD_ARGUMENT},
        {"circle radius negative", ky_feat_houghCircle(grey, circles, 5, 100, 20, -1, 10), KY_ERR_BAD_ARGUMENT},
        {"circle in 16-bit", ky_feat_houghCircle(wide, circles, 5, 100, 20, 0, 0), KY_ERR_WRONG_TYPE},
    };
    for (const Case& k : cases) EXPECT_EQ(k.got, k.code) << k.what;
}

// ------------------------------------------------------------ matrix rows
TEST(MatrixRows, InsertAndDelete) {
    const cv::Mat base = (cv::Mat_<double>(2, 3) << 1, 2, 3, 4, 5, 6);
    // Enough for two rows of three columns. Inserting one row uses just the first three values.
    const double add[] = {7, 8, 9, 10, 11, 12};
    struct Insert {
        int32_t position, rows;
        cv::Mat want;
    };
    // The position is the index the first new row will have. Both 2, the row count, and -1 append
    // at the end, and inserting 0 rows leaves the matrix as it is.
    const Insert inserts[] = {
        {0, 1, (cv::Mat_<double>(3, 3) << 7, 8, 9, 1, 2, 3, 4, 5, 6)},
        {1, 2, (cv::Mat_<double>(4, 3) << 1, 2, 3, 7, 8, 9, 10, 11, 12, 4, 5, 6)},
        {2, 1, (cv::Mat_<double>(3, 3) << 1, 2, 3, 4, 5, 6, 7, 8, 9)},
        {-1, 2, (cv::Mat_<double>(4, 3) << 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)},
        {1, 0, base},
    };
    for (const Insert& c : inserts) {
        Obj m(KY_TYPE_MATRIX);
        setMatrix(m, base);
        KY_OK_(ky_frm_insertMatrixRows(m, c.position, 0, 0, c.rows, add));
        EXPECT_EQ(maxAbsDiff(getMatrix(m), c.want), 0) << "at " << c.position << " rows " << c.rows;
    }
    struct Delete {
        int32_t first, count;
        cv::Mat want;
    };
    // Starting at 2, one past the last row, is accepted because the count is 0.
    const Delete deletes[] = {
        {0, 1, (cv::Mat_<double>(1, 3) << 4, 5, 6)},
        {1, 1, (cv::Mat_<double>(1, 3) << 1, 2, 3)},
        {2, 0, base},
    };
    for (const Delete& c : deletes) {
        Obj m(KY_TYPE_MATRIX);
        setMatrix(m, base);
        KY_OK_(ky_frm_deleteMatrixRows(m, c.first, c.count));
        EXPECT_EQ(maxAbsDiff(getMatrix(m), c.want), 0) << "from " << c.first << " count " << c.count;
    }
    Obj m(KY_TYPE_MATRIX), empty(KY_TYPE_MATRIX), img(KY_TYPE_IMAGE);
    setMatrix(m, base);
    KY_OK_(ky_frm_deleteMatrixRows(m, 0, 2));
    EXPECT_EQ(ky_mat_rows(m), 0);
    // The call above removed all rows, so the matrix is filled again: the range checks below count
    // on two rows.
    setMatrix(m, base);
    KY_OK_(ky_img_genConst(img, 3, 3, 1, KY_U8, 0));
    struct Case {
        const char* what;
        int32_t got, code;
    };
    // Position 3 is the first one past appending, and deleting 2 rows from row 1 would need a
    // third. For INT32_MAX, first + count exceeds 32 bits and must still be refused. The same
    // number of rows to insert must be refused before reading, as add holds six values.
    const Case cases[] = {
        {"position past the end", ky_frm_insertMatrixRows(m, 3, 0, 0, 1, add), KY_ERR_OUT_OF_RANGE},
        {"position -2", ky_frm_insertMatrixRows(m, -2, 0, 0, 1, add), KY_ERR_OUT_OF_RANGE},
        {"negative rows", ky_frm_insertMatrixRows(m, 0, 0, 0, -1, add), KY_ERR_BAD_ARGUMENT},
        {"no values", ky_frm_insertMatrixRows(m, 0, 0, 0, 1, nullptr), KY_ERR_NULL_POINTER},
        {"rows overflowing", ky_frm_insertMatrixRows(m, 0, 0, 0, INT32_MAX, add), KY_ERR_TOO_LARGE},
        {"matrix without columns", ky_frm_insertMatrixRows(empty, 0, 0, 0, 1, add), KY_ERR_EMPTY_OBJECT},
        {"insert into an image", ky_frm_insertMatrixRows(img, 0, 0, 0, 1, add), KY_ERR_WRONG_TYPE},
        {"delete past the end", ky_frm_deleteMatrixRows(m, 1, 2), KY_ERR_OUT_OF_RANGE},
        {"delete negative first", ky_frm_deleteMatrixRows(m, -1, 1), KY_ERR_OUT_OF_RANGE},
        {"delete negative count", ky_frm_deleteMatrixRows(m, 0, -1), KY_ERR_BAD_ARGUMENT},
        {"delete huge count", ky_frm_deleteMatrixRows(m, 1, INT32_MAX), KY_ERR_OUT_OF_RANGE},
    };
    for (const Case& k : cases) EXPECT_EQ(k.got, k.code) << k.what;
    EXPECT_EQ(maxAbsDiff(getMatrix(m), base), 0);  // refused calls change nothing
}

// ------------------------------------------------------ object comparison
TEST(ObjectComparison, ByTypeAndContent) {
    const cv::Mat a = randomMat(12, 10, CV_8UC3, 11);
    cv::Mat b = a.clone();
    // The table below expects differences of exactly 3 and 1, so neither of the two changed values
    // may saturate. With another seed, a value above 252 here or of 0 in the next line would break
    // that.
    b.at<cv::Vec3b>(4, 5)[1] = cv::saturate_cast<uint8_t>(b.at<cv::Vec3b>(4, 5)[1] + 3);
    b.at<cv::Vec3b>(7, 2)[0] = cv::saturate_cast<uint8_t>(b.at<cv::Vec3b>(7, 2)[0] - 1);
    Obj ia(KY_TYPE_IMAGE), ib(KY_TYPE_IMAGE), ic(KY_TYPE_IMAGE), small(KY_TYPE_IMAGE), ma(KY_TYPE_MATRIX),
        mb(KY_TYPE_MATRIX), ra(KY_TYPE_REGION), rb(KY_TYPE_REGION), la(KY_TYPE_LIST), lb(KY_TYPE_LIST),
        mutex(KY_TYPE_MUTEX);
    setImage(ia, a);
    setImage(ib, b);
    setImage(ic, a);
    KY_OK_(ky_img_genConst(small, 5, 5, 3, KY_U8, 0));
    setMatrix(ma, (cv::Mat_<double>(1, 3) << 1, 2, 3));
    setMatrix(mb, (cv::Mat_<double>(1, 3) << 1, 2.5, 3));
    KY_OK_(ky_re_genRectangle(ra, 0, 0, 4, 4));
    KY_OK_(ky_re_genRectangle(rb, 0, 0, 4, 5));  // 5 more pixels
    KY_OK_(ky_list_append(la, ia));
    KY_OK_(ky_list_append(la, ra));
    // Both lists share the same region, so the images are the one place where they differ.
    KY_OK_(ky_list_append(lb, ib));
    KY_OK_(ky_list_append(lb, ra));
    Released ca{makeContour({{1, 1}, {2, 5}}, false)}, cb{makeContour({{1, 1}, {2, 5.5}}, false)};
    // The number of differences is -1 when the objects cannot be compared value by value, as with
    // another size or type.
    struct Case {
        const char* what;
        KyHandle x, y;
        double tolerance;
        int32_t equal, differences;
        double maxDifference;
    };
    // A difference equal to the tolerance still passes: at 1 the change by 1 is accepted and the
    // one by 3 counts, and at 3 the images are equal. The largest difference is reported even when
    // it lies within the tolerance.
    const Case cases[] = {
        {"same image", ia, ic, 0, 1, 0, 0},
        {"two values differ", ia, ib, 0, 0, 2, 3},
        {"one beyond the tolerance", ia, ib, 1, 0, 1, 3},
        {"within the tolerance", ia, ib, 3, 1, 0, 3},
        {"other size", ia, small, 0, 0, -1, 0},
        {"other type", ia, ma, 0, 0, -1, 0},
        {"matrices", ma, mb, 0.1, 0, 1, 0.5},
        {"regions", ra, rb, 0, 0, 5, 1},
        {"same region", ra, ra, 0, 1, 0, 0},
        {"lists", la, lb, 0, 0, 2, 3},
        {"contours", ca.h, cb.h, 0.25, 0, 1, 0.5},
        {"contours within", ca.h, cb.h, 0.5, 1, 0, 0.5},
    };
    for (const Case& c : cases) {
        // The table expects -9 nowhere, so an output that was not written fails the comparison.
        int32_t equal = -9, differences = -9;
        double mx = -9;
        KY_OK_(ky_test_objComp(c.x, c.y, c.tolerance, &equal, &differences, &mx));
        EXPECT_EQ(std::make_tuple(equal, differences), std::make_tuple(c.equal, c.differences)) << c.what;
        EXPECT_NEAR(mx, c.maxDifference, 1e-12) << c.what;
    }
    int32_t e, d;
    double mx;
    EXPECT_EQ(ky_test_objComp(ia, ib, kNaN, &e, &d, &mx), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_test_objComp(ia, ib, -1, &e, &d, &mx), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_test_objComp(ia, 0, 0, &e, &d, &mx), KY_ERR_INVALID_HANDLE);
    EXPECT_EQ(ky_test_objComp(ia, ib, 0, nullptr, &d, &mx), KY_ERR_NULL_POINTER);
    // A mutex holds nothing to compare, so even comparing it with itself is refused.
    EXPECT_EQ(ky_test_objComp(mutex, mutex, 0, &e, &d, &mx), KY_ERR_NOT_SUPPORTED);
}

// --------------------------------------------------------- NCC model files
TEST(NccModelFile, RoundTripFindsTheSameMatches) {
    // The process number keeps test runs at the same time from using each other's files.
    const fs::path dir = fs::temp_directory_path() / ("kyvision_ncc_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    cv::Mat scene = randomMat(120, 160, CV_8UC1, 21);
    // Blurring ties neighbouring pixels together, so the match score falls off gradually around
    // the right place instead of at the next pixel.
    cv::GaussianBlur(scene, scene, cv::Size(5, 5), 2);
    Obj image(KY_TYPE_IMAGE), templ(KY_TYPE_IMAGE), re(KY_TYPE_REGION), model(KY_TYPE_NCC_MODEL),
        back(KY_TYPE_NCC_MODEL), found(KY_TYPE_MATRIX), again(KY_TYPE_MATRIX);
    setImage(image, scene);
    // 24 columns and 20 rows, cut from the scene without a change, so a perfect match exists at a
    // known angle of 0.
    setImage(templ, scene(cv::Rect(40, 30, 24, 20)).clone());
    KY_OK_(ky_re_genCircle(re, 10, 12, 8));
    // The angles start at -0.3 and extend over 0.6, so the range up to 0.3 includes the unrotated
    // template.
    KY_OK_(ky_match_nccCreateRe(templ, re, model, 2, -0.3, 0.6));
    KY_OK_(ky_match_nccFind(image, model, found, 0.5, 3));
    const std::string path = (dir / "model.kyo").string();
    KY_OK_(ky_file_writeNCCModel(model, path.c_str()));
    KY_OK_(ky_file_readNCCModel(back, path.c_str()));
    KY_OK_(ky_match_nccFind(image, back, again, 0.5, 3));
    const cv::Mat m1 = getMatrix(found), m2 = getMatrix(again);
    ASSERT_GE(m1.rows, 1);
    // Column 3 is the score. The template is a piece of the scene, so the best match has to
    // correlate fully.
    EXPECT_NEAR(m1.at<double>(0, 3), 1.0, 1e-6);
    // No tolerance: the loaded model has to give the same bits as the one in memory, so the file
    // may not round any value.
    EXPECT_EQ(maxAbsDiff(m1, m2), 0);
    int32_t equal = 0, differences = -1;
    double mx = -1;
    KY_OK_(ky_test_objComp(model, back, 0, &equal, &differences, &mx));
    EXPECT_EQ(equal, 1);
    double a0, ext, step;
    int32_t levels, points, p0;
    KY_OK_(ky_match_nccParams(back, &a0, &ext, &step, &levels, &points));
    KY_OK_(ky_match_nccParams(model, &a0, &ext, &step, &levels, &p0));
    EXPECT_EQ(std::make_tuple(a0, ext, levels, points), std::make_tuple(-0.3, 0.6, 2, p0));

    // damaged files are refused and leave the model as it was
    std::vector<uint8_t> bytes;
    {
        std::ifstream f(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(f), {});
    }
    // The temporary stream is closed at the end of its statement, so the file is complete when the
    // path is returned. Each call overwrites the same file.
    auto writeBytes = [&](const std::vector<uint8_t>& b) {
        const std::string p = (dir / "damaged.kyo").string();
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return p;
    };
    std::vector<uint8_t> flipped = bytes;
    // XOR with a nonzero value is certain to change the byte. The middle of the file lies in the
    // payload, far behind the header, so the checksum is what must catch it.
    flipped[bytes.size() / 2] ^= 0x5A;
    // The header is intact but promises 7 bytes more than the file holds, so this is a read error
    // and not a checksum error.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() - 7));
    // Shorter than the header itself, so the file cannot be recognised as an object file at all.
    std::vector<uint8_t> header(bytes.begin(), bytes.begin() + 20);
    EXPECT_EQ(ky_file_readNCCModel(back, writeBytes(flipped).c_str()), KY_ERR_FILE_CHECKSUM);
    EXPECT_EQ(ky_file_readNCCModel(back, writeBytes(cut).c_str()), KY_ERR_FILE_READ);
    EXPECT_EQ(ky_file_readNCCModel(back, writeBytes(header).c_str()), KY_ERR_FILE_FORMAT);
    // Comparing after the three refused reads shows that a failed read did not replace part of the
    // model.
    KY_OK_(ky_test_objComp(model, back, 0, &equal, &differences, &mx));
    EXPECT_EQ(equal, 1);

    // other objects and empty models
    Obj empty(KY_TYPE_NCC_MODEL);
    EXPECT_EQ(ky_file_writeNCCModel(empty, (dir / "empty.kyo").string().c_str()), KY_ERR_EMPTY_OBJECT);
    EXPECT_EQ(ky_file_writeNCCModel(image, (dir / "image.kyo").string().c_str()), KY_ERR_WRONG_TYPE);
    EXPECT_EQ(ky_file_readNCCModel(image, path.c_str()), KY_ERR_WRONG_TYPE);
    KY_OK_(ky_file_writeImage(image, 0, (dir / "image.kyo").string().c_str()));
    // This file is intact but holds an image, so the refusal comes from the stored object type and
    // not from damage.
    EXPECT_EQ(ky_file_readNCCModel(back, (dir / "image.kyo").string().c_str()), KY_ERR_WRONG_TYPE);
    EXPECT_EQ(ky_file_readNCCModel(back, (dir / "missing.kyo").string().c_str()), KY_ERR_FILE_OPEN);
    fs::remove_all(dir);
}
