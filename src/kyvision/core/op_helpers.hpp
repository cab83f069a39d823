// Helpers shared by the entry points of the operation families: the pixels
// of an image or the values of a matrix, storing a result, one-image and
// two-image operations, kernel size checks.
#pragma once

#include <opencv2/imgproc.hpp>

#include "kyvision/core/core.hpp"

namespace ky {

// The pixels of an image or the values of a matrix.
inline cv::Mat dataOf(KyHandle h) {
    ObjPtr o = lookThrough(h);
    check(o != nullptr, KY_ERR_INVALID_HANDLE);
    if (auto i = std::dynamic_pointer_cast<ImageObj>(o)) return i->mat;
    if (auto m = std::dynamic_pointer_cast<MatrixObj>(o)) return m->mat;
    fail(KY_ERR_WRONG_TYPE);
}
inline cv::Mat filledData(KyHandle h) {
    cv::Mat m = dataOf(h);
    check(!m.empty(), KY_ERR_EMPTY_OBJECT);
    return m;
}
// Stores m into an image or matrix object (a matrix keeps doubles).
inline void storeData(KyHandle h, const cv::Mat& m) {
    ObjPtr o = lookThrough(h);
    check(o != nullptr, KY_ERR_INVALID_HANDLE);
    if (auto i = std::dynamic_pointer_cast<ImageObj>(o)) {
        cv::Mat v = m;
        if (v.depth() != CV_8U && v.depth() != CV_16U && v.depth() != CV_32F) v.convertTo(v, CV_32F);
        i->mat = v;
        return;
    }
    if (auto x = std::dynamic_pointer_cast<MatrixObj>(o)) {
        check(m.channels() == 1, KY_ERR_TYPE_MISMATCH);
        m.convertTo(x->mat, CV_64F);
        return;
    }
    fail(KY_ERR_WRONG_TYPE);
}
inline void sameShape(const cv::Mat& a, const cv::Mat& b) {
    check(a.size() == b.size() && a.type() == b.type(), KY_ERR_TYPE_MISMATCH);
}
template <class F>
int32_t unary(KyHandle in, KyHandle out, F f) {
    return guard([&] { storeData(out, f(filledData(in))); });
}
template <class F>
int32_t binary(KyHandle a, KyHandle b, KyHandle out, F f) {
    return guard([&] {
        cv::Mat x = filledData(a), y = filledData(b);
        sameShape(x, y);
        storeData(out, f(x, y));
    });
}
template <class F>
int32_t imageOp(KyHandle in, KyHandle out, F f) {
    return guard([&] {
        auto src = filled<ImageObj>(in);
        cv::Mat r = f(src->mat);
        getThrough<ImageObj>(out)->mat = r;
    });
}
inline void oddSize(int32_t s) { check(s >= 1 && s % 2 == 1 && s <= 255, KY_ERR_BAD_ARGUMENT); }
inline cv::Mat rectElement(int32_t w, int32_t h) {
    check(w >= 1 && h >= 1 && w <= 511 && h <= 511, KY_ERR_BAD_ARGUMENT);
    return cv::getStructuringElement(cv::MORPH_RECT, cv::Size(w, h));
}

}  // namespace ky
