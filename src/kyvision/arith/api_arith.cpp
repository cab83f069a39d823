// Entry points of the arithmetic family (ky_arith_): images and matrices
// element by element, matrix algebra.
#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "kyvision/core/core.hpp"
#include "kyvision/core/op_helpers.hpp"

using namespace ky;

// Applies OpenCV operations to the images and matrices behind handles: element arithmetic, matrix
// algebra, statistics, histograms and fills. A typical call resolves its handles, checks shapes,
// types and parameters, computes into a local cv::Mat and then assigns that to the output object,
// so a failed check leaves the earlier output in place. Scalar results go through caller pointers,
// which are tested for null before any handle is read. The fills differ: they overwrite the
// target's own pixels and have no separate output.
extern "C" KY_API int32_t ky_arith_abs(KyHandle s, KyHandle r) {
    return unary(s, r, [](const cv::Mat& m) { return cv::Mat(cv::abs(m)); });
}
extern "C" KY_API int32_t ky_arith_absDiff(KyHandle a, KyHandle b, KyHandle r) {
    return binary(a, b, r, [](const cv::Mat& x, const cv::Mat& y) {
        cv::Mat d;
        cv::absdiff(x, y, d);
        return d;
    });
}
// Keeps the element type of the source, so results saturate: with factor 1.5 and offset 10, an
// 8-bit 100 becomes 160, while 200 would give 310 and is stored as 255.
extern "C" KY_API int32_t ky_arith_scale(KyHandle s, KyHandle r, double factor, double offset) {
    return unary(s, r, [&](const cv::Mat& m) {
        cv::Mat d;
        m.convertTo(d, m.type(), factor, offset);
        return d;
    });
}
extern "C" KY_API int32_t ky_arith_addWeighted(KyHandle a, KyHandle b, KyHandle r, double w1, double w2,
                                                double offset) {
    return binary(a, b, r, [&](const cv::Mat& x, const cv::Mat& y) {
        cv::Mat d;
        cv::addWeighted(x, w1, y, w2, offset, d);
        return d;
    });
}
// The factor is applied before the result is saturated: 8-bit 100 times 50 with factor 0.01 gives
// 50, although the plain product would not fit.
extern "C" KY_API int32_t ky_arith_mul(KyHandle a, KyHandle b, KyHandle r, double factor) {
    return binary(a, b, r, [&](const cv::Mat& x, const cv::Mat& y) {
        cv::Mat d;
        cv::multiply(x, y, d, factor);
        return d;
    });
}
// Computes factor * a / b. In integer images OpenCV writes 0 where the divisor is 0, so such
// elements raise no error.
extern "C" KY_API int32_t ky_arith_div(KyHandle a, KyHandle b, KyHandle r, double factor) {
    return binary(a, b, r, [&](const cv::Mat& x, const cv::Mat& y) {
        cv::Mat d;
        cv::divide(x, y, d, factor);
        return d;
    });
}
extern "C" KY_API int32_t ky_arith_max(KyHandle a, KyHandle b, KyHandle r) {
    return binary(a, b, r, [](const cv::Mat& x, const cv::Mat& y) { return cv::Mat(cv::max(x, y)); });
}
extern "C" KY_API int32_t ky_arith_min(KyHandle a, KyHandle b, KyHandle r) {
    return binary(a, b, r, [](const cv::Mat& x, const cv::Mat& y) { return cv::Mat(cv::min(x, y)); });
}
namespace {
// Shared body of and, or and xor. Float images are refused because combining the bits of
// floating-point numbers gives no useful values. The result is built in a new matrix, so r may be
// the same handle as a or b.
template <class F>
int32_t bitwise(KyHandle a, KyHandle b, KyHandle r, F f) {
    return guard([&] {
        auto x = filled<ImageObj>(a);
        auto y = filled<ImageObj>(b);
        sameShape(x->mat, y->mat);
        check(x->mat.depth() != CV_32F, KY_ERR_WRONG_TYPE);
        cv::Mat d;
        f(x->mat, y->mat, d);
        getThrough<ImageObj>(r)->mat = d;
    });
}
}  // namespace
extern "C" KY_API int32_t ky_arith_and(KyHandle a, KyHandle b, KyHandle r) {
    return bitwise(a, b, r, [](const cv::Mat& x, const cv::Mat& y, cv::Mat& d) { cv::bitwise_and(x, y, d); });
}
extern "C" KY_API int32_t ky_arith_or(KyHandle a, KyHandle b, KyHandle r) {
    return bitwise(a, b, r, [](const cv::Mat& x, const cv::Mat& y, cv::Mat& d) { cv::bitwise_or(x, y, d); });
}
extern "C" KY_API int32_t ky_arith_xor(KyHandle a, KyHandle b, KyHandle r) {
    return bitwise(a, b, r, [](const cv::Mat& x, const cv::Mat& y, cv::Mat& d) { cv::bitwise_xor(x, y, d); });
}
extern "C" KY_API int32_t ky_arith_not(KyHandle a, KyHandle r) {
    return imageOp(a, r, [](const cv::Mat& m) {
        check(m.depth() != CV_32F, KY_ERR_WRONG_TYPE);
        cv::Mat d;
        cv::bitwise_not(m, d);
        return d;
    });
}
extern "C" KY_API int32_t ky_arith_transpose(KyHandle m, KyHandle r) {
    return guard([&] {
        auto src = filled<MatrixObj>(m);
        // The transpose is complete in its own buffer before the output is assigned, so m and r
        // may be the same object. A 2x3 matrix becomes 3x2.
        cv::Mat t = src->mat.t();
        getThrough<MatrixObj>(r)->mat = t;
    });
}
extern "C" KY_API int32_t ky_arith_matrixMult(KyHandle a, KyHandle b, KyHandle r) {
    return guard([&] {
        auto x = filled<MatrixObj>(a);
        auto y = filled<MatrixObj>(b);
        // The inner sizes must agree: 2x3 times 3x4 gives 2x4.
        check(x->mat.cols == y->mat.rows, KY_ERR_TYPE_MISMATCH);
        cv::Mat p = x->mat * y->mat;
        getThrough<MatrixObj>(r)->mat = p;
    });
}
extern "C" KY_API int32_t ky_arith_determinant(KyHandle m, double* det) {
    return guard([&] {
        check(det != nullptr, KY_ERR_NULL_POINTER);
        auto x = filled<MatrixObj>(m);
        check(x->mat.rows == x->mat.cols, KY_ERR_TYPE_MISMATCH);
        *det = cv::determinant(x->mat);
    });
}
// Counts elements, not pixels: the channels are flattened into one first, so a pixel (0, 5, 7)
// adds 2.
extern "C" KY_API int32_t ky_arith_nonZeroCount(KyHandle s, int32_t* count) {
    return guard([&] {
        check(count != nullptr, KY_ERR_NULL_POINTER);
        cv::Mat m = filledData(s);
        *count = cv::countNonZero(m.reshape(1));
    });
}


// ------------------------------------------------------ comparison, norms
namespace {
// Every parameter must be a finite number.
template <class... D>
void finite(D... v) {
    // Callers need this besides their range tests, since an infinite bound would still pass low <
    // high.
    check((std::isfinite(v) && ...), KY_ERR_BAD_ARGUMENT);
}
// The pixels of an image or the values of a matrix, with at most 4
// channels (the per-channel outputs hold 4 values).
cv::Mat valuesOf(KyHandle h) {
    cv::Mat m = filledData(h);
    check(m.channels() <= 4, KY_ERR_WRONG_TYPE);
    return m;
}
// The bounding box of a region within an image; empty regions and regions
// outside the image fail with KY_ERR_EMPTY_OBJECT.
cv::Rect regionBox(const Region& re, const cv::Mat& img) {
    int32_t r1, c1, r2, c2;
    check(re.bbox(r1, c1, r2, c2), KY_ERR_EMPTY_OBJECT);
    // Clamps the box, whose ends are inclusive, to the image: columns -5 to 20 in an image 16 wide
    // become 0 to 15.
    const int64_t x0 = std::max<int64_t>(c1, 0), y0 = std::max<int64_t>(r1, 0);
    const int64_t x1 = std::min<int64_t>(c2, img.cols - 1), y1 = std::min<int64_t>(r2, img.rows - 1);
    // Without overlap the clamped ends cross: columns 20 to 30 in an image 16 wide give x0 = 20
    // and x1 = 15.
    check(x0 <= x1 && y0 <= y1, KY_ERR_EMPTY_OBJECT);
    return cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0 + 1), static_cast<int>(y1 - y0 + 1));
}
// Writes four values whatever the channel count, so out must have room for four; entries beyond
// the channels are set to 0.
void put4(const cv::Scalar& s, int channels, double* out) {
    for (int k = 0; k < 4; ++k) out[k] = k < channels ? s[k] : 0.0;
}
// Decomposition of the invert and solve methods: 0 LU (Gaussian
// elimination), 1 singular value decomposition, 2 Cholesky (symmetric
// positive definite), 3 QR (solve only, least squares).
int decomposition(int32_t method, bool solve) {
    switch (method) {
    case 0: return cv::DECOMP_LU;
    case 1: return cv::DECOMP_SVD;
    case 2: return cv::DECOMP_CHOLESKY;
    case 3:
        // For an inversion, method 3 falls through to the same failure as an unknown number.
        if (solve) return cv::DECOMP_QR;
        break;
    default: break;
    }
    fail(KY_ERR_BAD_ARGUMENT);
}
int32_t invertWith(KyHandle m, KyHandle r, int32_t method) {
    return guard([&] {
        auto x = filled<MatrixObj>(m);
        auto out = getThrough<MatrixObj>(r);
        int d = decomposition(method, false);
        // Only the singular value decomposition accepts a non-square matrix; it yields the
        // pseudo-inverse, so 2x3 gives 3x2.
        check(d == cv::DECOMP_SVD || x->mat.rows == x->mat.cols, KY_ERR_TYPE_MISMATCH);
        cv::Mat inv;
        double ok = cv::invert(x->mat, inv, d);
        // cv::invert returns 0 for a singular matrix with LU and Cholesky. With SVD it returns the
        // inverse condition number, where 0 is no failure because the pseudo-inverse still exists.
        check(d == cv::DECOMP_SVD || ok != 0, KY_ERR_SINGULAR);
        // A nearly singular matrix can pass the test above and still overflow; infinities and NaN
        // are caught here before they reach the output.
        check(cv::checkRange(inv), KY_ERR_SINGULAR);
        out->mat = inv;
    });
}
// The reduction kinds of statRow and statCol: 0 sum, 1 mean, 2 maximum,
// 3 minimum.
int32_t reduceMatrix(KyHandle m, KyHandle r, int32_t kind, int dim) {
    return guard([&] {
        auto x = filled<MatrixObj>(m);
        auto out = getThrough<MatrixObj>(r);
        static constexpr int kKinds[] = {cv::REDUCE_SUM, cv::REDUCE_AVG, cv::REDUCE_MAX, cv::REDUCE_MIN};
        // Must come before the lookup, because kind indexes kKinds directly.
        check(kind >= 0 && kind < 4, KY_ERR_BAD_ARGUMENT);
        cv::Mat s;
        cv::reduce(x->mat, s, dim, kKinds[kind], CV_64F);
        out->mat = s;
    });
}
}  // namespace

// Modes 0 to 5 are equal, greater, greater or equal, less, less or equal, not equal. The mask
// holds 255 where the relation of a to b holds and 0 elsewhere, for each channel separately.
extern "C" KY_API int32_t ky_arith_compare(KyHandle a, KyHandle b, KyHandle mask, int32_t mode) {
    return guard([&] {
        cv::Mat x = filledData(a), y = filledData(b);
        sameShape(x, y);
        auto out = getThrough<ImageObj>(mask);
        check(mode >= 0 && mode <= 5, KY_ERR_BAD_ARGUMENT);
        cv::Mat d;
        cv::compare(x, y, d, mode);  // the modes are OpenCV's CmpTypes in order
        out->mat = d;
    });
}
// Gives one number over all channels together: a single pixel (3, 4) has norm 4 for type 0
// (maximum), 7 for type 1 (sum) and 5 for type 2 (Euclidean).
extern "C" KY_API int32_t ky_arith_norm(KyHandle s, int32_t type, double* norm) {
    return guard([&] {
        check(norm != nullptr, KY_ERR_NULL_POINTER);
        cv::Mat m = valuesOf(s);
        static constexpr int kTypes[] = {cv::NORM_INF, cv::NORM_L1, cv::NORM_L2};
        check(type >= 0 && type < 3, KY_ERR_BAD_ARGUMENT);
        *norm = cv::norm(m, kTypes[type]);
    });
}
extern "C" KY_API int32_t ky_arith_invert(KyHandle m, KyHandle r, int32_t method) { return invertWith(m, r, method); }
extern "C" KY_API int32_t ky_arith_invert1(KyHandle m, KyHandle r) { return invertWith(m, r, 0); }
// Finds x with a * x = b, one solution column for each column of b.
extern "C" KY_API int32_t ky_arith_solve(KyHandle a, KyHandle b, KyHandle x, int32_t method) {
    return guard([&] {
        auto ma = filled<MatrixObj>(a);
        auto mb = filled<MatrixObj>(b);
        auto out = getThrough<MatrixObj>(x);
        int d = decomposition(method, true);
        check(ma->mat.rows == mb->mat.rows, KY_ERR_TYPE_MISMATCH);
        // LU and Cholesky need a square system. SVD and QR also take more equations than unknowns
        // and return the least-squares fit: a 5x2 with b 5x1 gives x as 2x1.
        check(d == cv::DECOMP_SVD || d == cv::DECOMP_QR || ma->mat.rows == ma->mat.cols, KY_ERR_TYPE_MISMATCH);
        cv::Mat sol;
        check(cv::solve(ma->mat, mb->mat, sol, d), KY_ERR_SINGULAR);
        check(cv::checkRange(sol), KY_ERR_SINGULAR);
        out->mat = sol;
    });
}
// Dimension 1 collapses the columns, giving one value per row: a 3x4 matrix yields 3x1. statCol
// passes 0 and yields 1x4.
extern "C" KY_API int32_t ky_arith_statRow(KyHandle m, KyHandle r, int32_t kind) { return reduceMatrix(m, r, kind, 1); }
extern "C" KY_API int32_t ky_arith_statCol(KyHandle m, KyHandle r, int32_t kind) { return reduceMatrix(m, r, kind, 0); }

// ------------------------------------------------------------- statistics
extern "C" KY_API int32_t ky_arith_sum(KyHandle s, double* sums) {
    return guard([&] {
        check(sums != nullptr, KY_ERR_NULL_POINTER);
        cv::Mat m = valuesOf(s);
        put4(cv::sum(m), m.channels(), sums);
    });
}
extern "C" KY_API int32_t ky_arith_mean(KyHandle s, double* means) {
    return guard([&] {
        check(means != nullptr, KY_ERR_NULL_POINTER);
        cv::Mat m = valuesOf(s);
        put4(cv::mean(m), m.channels(), means);
    });
}
// The deviation divides by the number of values, not by one less: 2 and 4 give mean 3 and
// deviation 1.
extern "C" KY_API int32_t ky_arith_meanSdev(KyHandle s, double* means, double* devs) {
    return guard([&] {
        check(means && devs, KY_ERR_NULL_POINTER);
        cv::Mat m = valuesOf(s);
        cv::Scalar mu, sd;
        cv::meanStdDev(m, mu, sd);
        put4(mu, m.channels(), means);
        put4(sd, m.channels(), devs);
    });
}
extern "C" KY_API int32_t ky_arith_meanSdevRe(KyHandle image, KyHandle region, double* means, double* devs) {
    return guard([&] {
        check(means && devs, KY_ERR_NULL_POINTER);
        auto img = filled<ImageObj>(image);
        auto re = filled<RegionObj>(region);
        // Only the part of the image under the region's bounding box.
        cv::Rect box = regionBox(re->re, img->mat);
        cv::Mat mask;
        // The mask has the size of the box and starts at its top left corner, so its pixel (0, 0)
        // lines up with that of img->mat(box) below.
        toMask(re->re, mask, box.height, box.width, box.y, box.x);
        // Boxes can overlap while no region pixel lies inside the image, as with an L-shaped
        // region; the mean over an empty mask would come out as a plausible 0.
        check(cv::countNonZero(mask) > 0, KY_ERR_EMPTY_OBJECT);
        cv::Scalar mu, sd;
        cv::meanStdDev(img->mat(box), mu, sd, mask);
        put4(mu, img->mat.channels(), means);
        put4(sd, img->mat.channels(), devs);
    });
}
extern "C" KY_API int32_t ky_arith_minMaxLoc(KyHandle s, double* mn, double* mx, int32_t* minX, int32_t* minY,
                                             int32_t* maxX, int32_t* maxY) {
    return guard([&] {
        check(mn && mx && minX && minY && maxX && maxY, KY_ERR_NULL_POINTER);
        cv::Mat m = filledData(s);
        // OpenCV reports positions for single-channel data only. In the results x is the column
        // and y the row.
        check(m.channels() == 1, KY_ERR_WRONG_TYPE);
        cv::Point a, b;
        cv::minMaxLoc(m, mn, mx, &a, &b);
        *minX = a.x;
        *minY = a.y;
        *maxX = b.x;
        *maxY = b.y;
    });
}
extern "C" KY_API int32_t ky_arith_hist(KyHandle image, KyHandle histogram, int32_t bins, double low, double high) {
    return guard([&] {
        auto img = filled<ImageObj>(image);
        auto out = getThrough<MatrixObj>(histogram);
        check(img->mat.channels() == 1, KY_ERR_WRONG_TYPE);
        finite(low, high);
        // The upper limit of 1048576 bins bounds the memory a call can request.
        check(bins >= 1 && bins <= (1 << 20) && low < high, KY_ERR_BAD_ARGUMENT);
        cv::Mat src = img->mat;
        const int channels[] = {0};
        const int sizes[] = {bins};
        const float range[] = {static_cast<float>(low), static_cast<float>(high)};
        const float* ranges[] = {range};
        // Tested again because narrowing to float can merge the bounds: 16777216 and 16777217
        // become the same float.
        check(range[0] < range[1], KY_ERR_BAD_ARGUMENT);
        cv::Mat h;
        // Bins are equally wide, the upper bound is excluded and values outside the range are not
        // counted. With 4 bins from 0 to 256 each spans 64, so 200 falls in bin 3.
        cv::calcHist(&src, 1, channels, cv::Mat(), h, 1, sizes, ranges, true, false);
        // calcHist returns a float column; it is stored as a single row of doubles, one column per
        // bin.
        h.reshape(1, 1).convertTo(out->mat, CV_64F);
    });
}

// ---------------------------------------------------------------- filling
namespace {
// The object of a handle as an image or matrix to fill in place.
template <class F>
int32_t fillInPlace(KyHandle h, F f) {
    return guard([&] {
        cv::Mat m = filledData(h);  // shares the object's pixels
        f(m);
    });
}
}  // namespace
// Numbers the elements row by row, channels included: start 10 and step 2 fill two rows of three
// with 10, 12, 14 and 16, 18, 20.
extern "C" KY_API int32_t ky_arith_fillRange(KyHandle target, double start, double step) {
    return fillInPlace(target, [&](cv::Mat& m) {
        finite(start, step);
        const int n = m.cols * m.channels();
        cv::Mat row(1, n, CV_64F);
        double k = 0;
        for (int y = 0; y < m.rows; ++y) {
            // k is the number of elements in the rows above. Multiplying by the position instead
            // of adding step repeatedly keeps rounding errors from building up.
            for (int x = 0; x < n; ++x) row.at<double>(0, x) = start + (k + x) * step;
            k += n;
            // The reshaped row matches m.row(y) in size and type, so convertTo writes into the
            // target's pixels instead of allocating. Values beyond the element type saturate, so
            // an 8-bit ramp stays at 255.
            row.reshape(m.channels(), 1).convertTo(m.row(y), m.type());
        }
    });
}
extern "C" KY_API int32_t ky_arith_randomFillU(KyHandle target, double low, double high) {
    return fillInPlace(target, [&](cv::Mat& m) {
        finite(low, high);
        check(low < high, KY_ERR_BAD_ARGUMENT);
        // The upper bound is excluded, so covering every 8-bit value takes low 0 and high 256.
        // Numbers come from OpenCV's default generator, whose state carries over between calls.
        cv::randu(m, cv::Scalar::all(low), cv::Scalar::all(high));
    });
}
extern "C" KY_API int32_t ky_arith_randomFillN(KyHandle target, double mean, double sdev) {
    return fillInPlace(target, [&](cv::Mat& m) {
        finite(mean, sdev);
        // A deviation of 0 is allowed and fills the target with the mean, converted to its element
        // type.
        check(sdev >= 0, KY_ERR_BAD_ARGUMENT);
        cv::randn(m, cv::Scalar::all(mean), cv::Scalar::all(sdev));
    });
}
