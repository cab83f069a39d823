// Image-processing family: argument checks shared by its entry points and
// the algorithms of our own behind them (each in its own file).
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include <opencv2/core.hpp>

#include "kyvision/core/core.hpp"

namespace ky::ip {

// Largest kernel side (sizes, radii, lengths of a filter kernel).
constexpr int32_t kMaxKernel = 255;

// Every value finite (no NaN, no infinity), else KY_ERR_BAD_ARGUMENT.
inline void finite(std::initializer_list<double> values) {
    for (double v : values) check(std::isfinite(v), KY_ERR_BAD_ARGUMENT);
}
// An odd kernel side 1..kMaxKernel.
inline void oddKernel(int32_t s) { check(s >= 1 && s % 2 == 1 && s <= kMaxKernel, KY_ERR_BAD_ARGUMENT); }
// The pixel type is one of the listed OpenCV depths (KY_ERR_WRONG_TYPE).
inline void depthIn(const cv::Mat& m, std::initializer_list<int> depths) {
    for (int d : depths)
        if (m.depth() == d) return;
    fail(KY_ERR_WRONG_TYPE);
}
inline void channelsIn(const cv::Mat& m, std::initializer_list<int> channels) {
    for (int c : channels)
        if (m.channels() == c) return;
    fail(KY_ERR_WRONG_TYPE);
}
// Interpolation code of the family: 0 nearest, 1 bilinear, 2 bicubic,
// 3 area (only where `area` is allowed).
int interpolation(int32_t code, bool area = false);
// An output of width x height (given as reals before rounding) with the
// channels and depth: refused before anything is allocated when it is not
// positive, not finite or larger than the library's image limits.
cv::Size outputSize(double width, double height, int channels, int depth);
// Working memory of bytesPerValue for each value of m (each pixel's
// channels) within the library's image limit, else KY_ERR_TOO_LARGE.
void workspace(const cv::Mat& m, int bytesPerValue);
// The values of a 2x3 or 3x3 matrix object mapping (row, col, 1) to
// (row', col') as an OpenCV 2x3 matrix mapping (x = col, y = row).
cv::Mat affineOf(KyHandle hom);
// The 8-bit, 16-bit or float image type closest to a computed result.
cv::Mat toImageType(const cv::Mat& m, int depth);

// A one-image operation f(src, dst) writing its result into dst. dst is
// the output image's own pixel buffer when nothing else holds it and it is
// not the input's (the imaging library then reuses it when the result has
// its size and type, sparing an allocation per call), else empty. f checks
// its arguments before it writes, so a refused call leaves the output as
// it was.
inline cv::Mat reusable(const ImageObj& dst, const cv::Mat& src) {
    if (dst.mat.u != nullptr && dst.mat.u->refcount == 1 && dst.mat.u != src.u) return dst.mat;
    return cv::Mat();
}
template <class F>
int32_t imageInto(KyHandle in, KyHandle out, F f) {
    return guard([&] {
        auto src = filled<ImageObj>(in);
        auto dst = getThrough<ImageObj>(out);
        cv::Mat s = src->mat;  // keeps the input's pixels while writing
        cv::Mat d = reusable(*dst, s);
        f(static_cast<const cv::Mat&>(s), d);
        dst->mat = d;
    });
}

// ---------------------------------------------------------- own algorithms
// Sampling maps of a ring sector around (row, col) (ring_unwarp.cpp).
void ringMaps(double row, double col, double radius1, double radius2, double startPhi, double endPhi,
              cv::Size size, cv::Mat& mapX, cv::Mat& mapY);
// Maps that put a polar image (angle along x, radius along y) back onto
// a width x height Cartesian image (ring_unwarp.cpp).
void polarInverseMaps(double row, double col, double radius1, double radius2, cv::Size polarSize,
                      cv::Size size, cv::Mat& mapX, cv::Mat& mapY);
// Triangle-weighted blur of the given radius (stack_blur.cpp).
cv::Mat stackBlur(const cv::Mat& src, int32_t radius);
// Flat-field correction of an image by a reference image (shading.cpp).
cv::Mat shadeCorrect(const cv::Mat& src, const cv::Mat& reference);
// Large-scale brightness variation removed (shading.cpp).
cv::Mat lightCompensate(const cv::Mat& src, int32_t size);
// Focus measure of a 1-channel image (focus_measures.cpp).
double clarity(const cv::Mat& src, int32_t method);
// Centre-surround response to dots of a diameter (dots.cpp).
cv::Mat dotsImage(const cv::Mat& src, int32_t diameter, int32_t type);
// Holes of a binary image filled (fill_up.cpp).
cv::Mat pureFillUp(const cv::Mat& src, int32_t value);
// Similarity of two images of one size and type (similarity.cpp).
double similarity(const cv::Mat& a, const cv::Mat& b, int32_t method);

}  // namespace ky::ip
