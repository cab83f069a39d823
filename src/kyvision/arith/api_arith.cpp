// Entry points of the arithmetic family (ky_arith_): images and matrices
// element by element, matrix algebra.
#include <opencv2/core.hpp>

#include "kyvision/core/core.hpp"
#include "kyvision/core/op_helpers.hpp"

using namespace ky;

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
extern "C" KY_API int32_t ky_arith_mul(KyHandle a, KyHandle b, KyHandle r, double factor) {
    return binary(a, b, r, [&](const cv::Mat& x, const cv::Mat& y) {
        cv::Mat d;
        cv::multiply(x, y, d, factor);
        return d;
    });
}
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
        cv::Mat t = src->mat.t();
        getThrough<MatrixObj>(r)->mat = t;
    });
}
extern "C" KY_API int32_t ky_arith_matrixMult(KyHandle a, KyHandle b, KyHandle r) {
    return guard([&] {
        auto x = filled<MatrixObj>(a);
        auto y = filled<MatrixObj>(b);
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
extern "C" KY_API int32_t ky_arith_nonZeroCount(KyHandle s, int32_t* count) {
    return guard([&] {
        check(count != nullptr, KY_ERR_NULL_POINTER);
        cv::Mat m = filledData(s);
        *count = cv::countNonZero(m.reshape(1));
    });
}

