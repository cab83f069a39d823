// Entry points of the image-processing family: geometric transformations
// (warps of rectangles and rings, rotation, zoom, resize, remapping, affine
// and polar transformations). Pixel (row, col) has its centre at (row, col);
// angles are radians, counter-clockwise as seen on the screen (rows down).
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "kyvision/core/core.hpp"
#include "kyvision/core/image_ops.hpp"
#include "kyvision/core/op_helpers.hpp"
#include "kyvision/ip/ip_ops.hpp"

using namespace ky;
using namespace ky::ip;

namespace ky::ip {

int interpolation(int32_t code, bool area) {
    switch (code) {
    case 0: return cv::INTER_NEAREST;
    case 1: return cv::INTER_LINEAR;
    case 2: return cv::INTER_CUBIC;
    case 3: check(area, KY_ERR_BAD_ARGUMENT); return cv::INTER_AREA;
    default: fail(KY_ERR_BAD_ARGUMENT);
    }
}

cv::Size outputSize(double width, double height, int channels, int depth) {
    finite({width, height});
    check(width >= 1 && height >= 1, KY_ERR_BAD_ARGUMENT);
    check(width <= kMaxSide && height <= kMaxSide, KY_ERR_TOO_LARGE);
    auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    checkImageSize(w, h, channels, depth);
    return {w, h};
}

void workspace(const cv::Mat& m, int bytesPerValue) {
    check(static_cast<int64_t>(m.total()) * m.channels() * bytesPerValue <= kMaxImageBytes, KY_ERR_TOO_LARGE);
}

cv::Mat affineOf(KyHandle hom) {
    auto m = getThrough<MatrixObj>(hom);
    check(!m->mat.empty(), KY_ERR_EMPTY_OBJECT);
    check((m->mat.rows == 2 || m->mat.rows == 3) && m->mat.cols == 3, KY_ERR_BAD_ARGUMENT);
    const cv::Mat& h = m->mat;
    for (int i = 0; i < 6; ++i) finite({h.at<double>(i / 3, i % 3)});
    // row' = a r + b c + t, col' = d r + e c + u  ->  x' = e x + d y + u,
    // y' = b x + a y + t
    cv::Mat a = (cv::Mat_<double>(2, 3) << h.at<double>(1, 1), h.at<double>(1, 0), h.at<double>(1, 2),
                 h.at<double>(0, 1), h.at<double>(0, 0), h.at<double>(0, 2));
    return a;
}

cv::Mat toImageType(const cv::Mat& m, int depth) {
    if (m.depth() == depth) return m;
    cv::Mat out;
    m.convertTo(out, depth);
    return out;
}

}  // namespace ky::ip

namespace {
// Affine warp of m with a forward matrix (input -> output, x = col) into d.
void warp(const cv::Mat& m, cv::Mat& d, const cv::Mat& forward, cv::Size size, int interp) {
    double det = forward.at<double>(0, 0) * forward.at<double>(1, 1) - forward.at<double>(0, 1) * forward.at<double>(1, 0);
    check(std::abs(det) > 1e-12, KY_ERR_SINGULAR);
    cv::warpAffine(m, d, forward, size, interp, cv::BORDER_CONSTANT, cv::Scalar::all(0));
}
}  // namespace

extern "C" KY_API int32_t ky_ip_warpRect2(KyHandle in, KyHandle out, double row, double col, double phi, double len1,
                                          double len2, int32_t interp) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        finite({row, col, phi, len1, len2});
        int mode = interpolation(interp);
        cv::Size size = outputSize(std::round(2 * len1), std::round(2 * len2), m.channels(), m.depth());
        // Output (x', y') samples the input at the centre plus x' along the
        // first half axis (-sin, cos) in (row, col) and y' along (cos, sin).
        double cx = (size.width - 1) / 2.0, cy = (size.height - 1) / 2.0;
        double s = std::sin(phi), c = std::cos(phi);
        cv::Mat inv = (cv::Mat_<double>(2, 3) << c, s, col - c * cx - s * cy, -s, c, row + s * cx - c * cy);
        cv::Mat d;
        cv::warpAffine(m, d, inv, size, mode | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        return d;
    });
}

extern "C" KY_API int32_t ky_ip_warpRing(KyHandle in, KyHandle out, double row, double col, double radius1,
                                         double radius2, double startPhi, double endPhi) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        finite({row, col, radius1, radius2, startPhi, endPhi});
        check(radius1 >= 0 && radius2 > radius1 && endPhi != startPhi, KY_ERR_BAD_ARGUMENT);
        check(std::abs(endPhi - startPhi) <= 2 * CV_PI + 1e-9, KY_ERR_BAD_ARGUMENT);
        // One column per pixel of arc on the outer radius, one row per
        // pixel of radius.
        cv::Size size = outputSize(std::max(1.0, std::round(radius2 * std::abs(endPhi - startPhi))),
                                   std::round(radius2 - radius1) + 1, m.channels(), m.depth());
        outputSize(size.width, size.height, 2, CV_32F);  // the two sampling maps
        cv::Mat mx, my, d;
        ringMaps(row, col, radius1, radius2, startPhi, endPhi, size, mx, my);
        cv::remap(m, d, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        return d;
    });
}

extern "C" KY_API int32_t ky_ip_polar(KyHandle in, KyHandle out, double row, double col, double radius1,
                                      double radius2, int32_t width, int32_t height) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        finite({row, col, radius1, radius2});
        check(radius1 >= 0 && radius2 > radius1, KY_ERR_BAD_ARGUMENT);
        cv::Size size = outputSize(width, height, m.channels(), m.depth());
        outputSize(size.width, size.height, 2, CV_32F);  // the two sampling maps
        cv::Mat mx, my, d;
        // the whole turn, the last column one step short of the first
        ringMaps(row, col, radius1, radius2, 0.0, 2 * CV_PI * (size.width - 1) / size.width, size, mx, my);
        cv::remap(m, d, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        return d;
    });
}

extern "C" KY_API int32_t ky_ip_polarInv(KyHandle in, KyHandle out, double row, double col, double radius1,
                                         double radius2, int32_t width, int32_t height) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        finite({row, col, radius1, radius2});
        check(radius1 >= 0 && radius2 > radius1, KY_ERR_BAD_ARGUMENT);
        cv::Size size = outputSize(width, height, m.channels(), m.depth());
        outputSize(size.width, size.height, 2, CV_32F);  // the two sampling maps
        cv::Mat mx, my, d;
        polarInverseMaps(row, col, radius1, radius2, m.size(), size, mx, my);
        cv::remap(m, d, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        return d;
    });
}

extern "C" KY_API int32_t ky_ip_rotate(KyHandle in, KyHandle out, double phi, int32_t interp) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        finite({phi});
        int mode = interpolation(interp);
        double s = std::sin(phi), c = std::cos(phi);
        double w = std::abs(m.cols * c) + std::abs(m.rows * s), h = std::abs(m.cols * s) + std::abs(m.rows * c);
        cv::Size size = outputSize(std::round(w), std::round(h), m.channels(), m.depth());
        // counter-clockwise on the screen about the image centre, which
        // lands on the output's centre
        cv::Mat f = cv::getRotationMatrix2D(cv::Point2f((m.cols - 1) / 2.0f, (m.rows - 1) / 2.0f), phi * 180.0 / CV_PI, 1.0);
        f.at<double>(0, 2) += (size.width - m.cols) / 2.0;
        f.at<double>(1, 2) += (size.height - m.rows) / 2.0;
        cv::Mat d;
        warp(m, d, f, size, mode);
        return d;
    });
}

extern "C" KY_API int32_t ky_ip_zoom(KyHandle in, KyHandle out, double scaleX, double scaleY, int32_t interp) {
    return imageInto(in, out, [&](const cv::Mat& m, cv::Mat& d) {
        finite({scaleX, scaleY});
        check(scaleX > 0 && scaleY > 0, KY_ERR_BAD_ARGUMENT);
        int mode = interpolation(interp, true);
        cv::Size size = outputSize(std::max(1.0, std::round(m.cols * scaleX)), std::max(1.0, std::round(m.rows * scaleY)),
                                   m.channels(), m.depth());
        cv::resize(m, d, size, scaleX, scaleY, mode);
    });
}

extern "C" KY_API int32_t ky_ip_resize(KyHandle in, KyHandle out, int32_t width, int32_t height, int32_t interp) {
    return imageInto(in, out, [&](const cv::Mat& m, cv::Mat& d) {
        int mode = interpolation(interp, true);
        cv::Size size = outputSize(width, height, m.channels(), m.depth());
        cv::resize(m, d, size, 0, 0, mode);
    });
}

// A map holds for each output pixel the input position to sample: type 0
// a 2-channel float image (column, row); type 1 the fixed-point form, a
// 3-channel 16-bit image (integer column and row as two's complement, and
// the sub-pixel index), faster to apply.
extern "C" KY_API int32_t ky_ip_convertMapType(KyHandle in, KyHandle out, int32_t type) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        check(type == 0 || type == 1, KY_ERR_BAD_ARGUMENT);
        cv::Mat xy, frac;
        if (m.depth() == CV_32F && m.channels() == 2) {
            if (type == 0) return m.clone();
            cv::convertMaps(m, cv::Mat(), xy, frac, CV_16SC2, false);
        } else if (m.depth() == CV_16U && m.channels() == 3) {
            if (type == 1) return m.clone();
            std::vector<cv::Mat> ch;
            cv::split(m, ch);
            check(cv::checkRange(ch[2], true, nullptr, 0, 1024), KY_ERR_BAD_ARGUMENT);  // sub-pixel table index
            cv::Mat s16;
            cv::merge(std::vector<cv::Mat>{ch[0], ch[1]}, s16);
            cv::Mat f32;
            cv::convertMaps(cv::Mat(s16.size(), CV_16SC2, s16.data, s16.step), ch[2], f32, cv::noArray(), CV_32FC2);
            return f32;
        } else {
            fail(KY_ERR_WRONG_TYPE);
        }
        std::vector<cv::Mat> ch;
        cv::split(xy, ch);
        cv::Mat packed;
        cv::merge(std::vector<cv::Mat>{cv::Mat(ch[0].size(), CV_16UC1, ch[0].data, ch[0].step),
                                       cv::Mat(ch[1].size(), CV_16UC1, ch[1].data, ch[1].step), frac},
                  packed);
        return packed;
    });
}

extern "C" KY_API int32_t ky_ip_mapImage(KyHandle in, KyHandle map, KyHandle out) {
    return guard([&] {
        auto src = filled<ImageObj>(in);
        auto mp = filled<ImageObj>(map);
        const cv::Mat& m = mp->mat;
        cv::Mat d;
        if (m.depth() == CV_32F && m.channels() == 2) {
            cv::remap(src->mat, d, m, cv::Mat(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        } else if (m.depth() == CV_16U && m.channels() == 3) {
            std::vector<cv::Mat> ch;
            cv::split(m, ch);
            cv::Mat s16;
            cv::merge(std::vector<cv::Mat>{ch[0], ch[1]}, s16);
            cv::Mat xy(s16.size(), CV_16SC2, s16.data, s16.step);
            cv::Mat idx = ch[2];
            check(cv::checkRange(idx, true, nullptr, 0, 1024), KY_ERR_BAD_ARGUMENT);  // sub-pixel table index
            cv::remap(src->mat, d, xy, idx, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        } else {
            fail(KY_ERR_WRONG_TYPE);
        }
        getThrough<ImageObj>(out)->mat = d;
    });
}

namespace {
int32_t affine(KyHandle in, KyHandle hom, KyHandle out, int32_t interp, int32_t width, int32_t height) {
    return guard([&] {
        auto src = filled<ImageObj>(in);
        cv::Mat m = src->mat;
        cv::Mat f = affineOf(hom);
        int mode = interpolation(interp);
        cv::Size size = width == 0 && height == 0 ? m.size() : outputSize(width, height, m.channels(), m.depth());
        auto dst = getThrough<ImageObj>(out);
        cv::Mat d = reusable(*dst, m);
        warp(m, d, f, size, mode);
        dst->mat = d;
    });
}
}  // namespace

extern "C" KY_API int32_t ky_ip_affine(KyHandle in, KyHandle hom, KyHandle out, int32_t interp) {
    return affine(in, hom, out, interp, 0, 0);
}
extern "C" KY_API int32_t ky_ip_affineEx(KyHandle in, KyHandle hom, KyHandle out, int32_t interp, int32_t width,
                                         int32_t height) {
    return affine(in, hom, out, interp, width, height);
}
