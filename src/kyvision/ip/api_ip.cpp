// Entry points of the image-processing family (ky_ip_).
#include <opencv2/imgproc.hpp>

#include "kyvision/core/core.hpp"
#include "kyvision/core/image_ops.hpp"
#include "kyvision/core/op_helpers.hpp"
#include "kyvision/ip/ip_ops.hpp"

using namespace ky;

extern "C" KY_API int32_t ky_ip_erode(KyHandle in, KyHandle out, int32_t width, int32_t height) {
    return guard([&] {
        auto src = filled<ImageObj>(in);
        auto dst = getThrough<ImageObj>(out);
        // The output handle is resolved before the filtering and its image replaced only after
        // erodeRect returns, so an exception thrown in there leaves the previous image in place.
        dst->mat = erodeRect(src->mat, width, height);
    });
}

// Each pixel becomes the maximum under the w x h rectangle; replicated borders keep the outside
// from adding values that the image's edge does not have.
extern "C" KY_API int32_t ky_ip_dilate(KyHandle in, KyHandle out, int32_t w, int32_t h) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        cv::Mat d;
        cv::dilate(m, d, rectElement(w, h), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        return d;
    });
}
// Erosion followed by dilation with the same rectangle: bright details too small to hold it
// vanish, while larger shapes keep roughly their size.
extern "C" KY_API int32_t ky_ip_opening(KyHandle in, KyHandle out, int32_t w, int32_t h) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        cv::Mat d;
        cv::morphologyEx(m, d, cv::MORPH_OPEN, rectElement(w, h), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        return d;
    });
}
// The reverse order, dilation then erosion, fills dark gaps too small to hold the rectangle.
extern "C" KY_API int32_t ky_ip_closing(KyHandle in, KyHandle out, int32_t w, int32_t h) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        cv::Mat d;
        cv::morphologyEx(m, d, cv::MORPH_CLOSE, rectElement(w, h), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        return d;
    });
}
extern "C" KY_API int32_t ky_ip_threshold1(KyHandle in, KyHandle out, double low, double high) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        check(m.channels() == 1, KY_ERR_WRONG_TYPE);
        cv::Mat d;
        // Both bounds are inclusive: with low 100 and high 200, the values 100 and 200 give 255,
        // while 99 and 201 give 0. If low exceeds high, the result is all 0.
        cv::inRange(m, cv::Scalar(low), cv::Scalar(high), d);
        return d;
    });
}
extern "C" KY_API int32_t ky_ip_meanBlur(KyHandle in, KyHandle out, int32_t w, int32_t h) {
    return ip::imageInto(in, out, [&](const cv::Mat& m, cv::Mat& d) {
        check(w >= 1 && h >= 1 && w <= 511 && h <= 511, KY_ERR_BAD_ARGUMENT);
        // Even sizes are accepted here; the window is then lopsided, so w = 4 averages columns x -
        // 2 to x + 1.
        cv::blur(m, d, cv::Size(w, h), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    });
}
extern "C" KY_API int32_t ky_ip_gaussBlur(KyHandle in, KyHandle out, int32_t size, double sigma) {
    return ip::imageInto(in, out, [&](const cv::Mat& m, cv::Mat& d) {
        oddSize(size);
        ip::finite({sigma});
        check(sigma >= 0, KY_ERR_BAD_ARGUMENT);
        // A sigma of 0 makes OpenCV derive it from the size, 0.3 * ((size - 1) * 0.5 - 1) + 0.8,
        // which is 1.1 for size 5.
        cv::GaussianBlur(m, d, cv::Size(size, size), sigma, sigma, cv::BORDER_REPLICATE);
    });
}
extern "C" KY_API int32_t ky_ip_medianBlur(KyHandle in, KyHandle out, int32_t size) {
    return ip::imageInto(in, out, [&](const cv::Mat& m, cv::Mat& d) {
        oddSize(size);
        // Sizes above 5 are served for 8-bit images only.
        check(size <= 5 || m.depth() == CV_8U, KY_ERR_NOT_SUPPORTED);
        cv::medianBlur(m, d, size);
    });
}
extern "C" KY_API int32_t ky_ip_mirror(KyHandle in, KyHandle out, int32_t mode) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        // 0: rows (upside down), 1: columns (left-right), 2: both.
        check(mode >= 0 && mode <= 2, KY_ERR_BAD_ARGUMENT);
        cv::Mat d;
        // cv::flip takes any positive code as left-right, so mode 2 must become -1 to flip both
        // ways.
        cv::flip(m, d, mode == 0 ? 0 : mode == 1 ? 1 : -1);
        return d;
    });
}
extern "C" KY_API int32_t ky_ip_reverse(KyHandle in, KyHandle out) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        // Float pixels become 255 - v without clamping, so 300 gives -45. Integer pixels have
        // their bits inverted, which is the type's maximum minus v for unsigned types: 10 gives
        // 245 in 8 bits.
        cv::Mat d;
        if (m.depth() == CV_32F) m.convertTo(d, CV_32F, -1.0, 255.0);
        else cv::bitwise_not(m, d);
        return d;
    });
}
extern "C" KY_API int32_t ky_ip_rgbToGray(KyHandle in, KyHandle out) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        check(m.channels() == 3 || m.channels() == 4, KY_ERR_WRONG_TYPE);
        cv::Mat d;
        // Channel 0 is taken as red and weighs 0.299, so pure 8-bit red gives 76; a fourth channel
        // is ignored.
        cv::cvtColor(m, d, m.channels() == 3 ? cv::COLOR_RGB2GRAY : cv::COLOR_RGBA2GRAY);
        return d;
    });
}
extern "C" KY_API int32_t ky_ip_grayToRgb(KyHandle in, KyHandle out) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        check(m.channels() == 1, KY_ERR_WRONG_TYPE);
        cv::Mat d;
        // The grey value is copied into all three channels and the depth is kept.
        cv::cvtColor(m, d, cv::COLOR_GRAY2RGB);
        return d;
    });
}
