// Entry points of the image-processing family: colour spaces and the
// demosaicing of raw sensor images. Colour images hold red, green, blue in
// that order.
#include <opencv2/imgproc.hpp>

#include "kyvision/core/core.hpp"
#include "kyvision/core/op_helpers.hpp"
#include "kyvision/ip/ip_ops.hpp"

using namespace ky;
using namespace ky::ip;

namespace {
// Colour space codes: 0 HSV, 1 HLS, 2 Lab, 3 YCrCb, 4 XYZ, 5 Luv, 6 YUV.
struct Space {
    int fromRgb, toRgb;
    bool u16;  // also for 16-bit images
};
constexpr Space kSpaces[] = {
    {cv::COLOR_RGB2HSV, cv::COLOR_HSV2RGB, false}, {cv::COLOR_RGB2HLS, cv::COLOR_HLS2RGB, false},
    {cv::COLOR_RGB2Lab, cv::COLOR_Lab2RGB, false}, {cv::COLOR_RGB2YCrCb, cv::COLOR_YCrCb2RGB, true},
    {cv::COLOR_RGB2XYZ, cv::COLOR_XYZ2RGB, true},  {cv::COLOR_RGB2Luv, cv::COLOR_Luv2RGB, false},
    {cv::COLOR_RGB2YUV, cv::COLOR_YUV2RGB, true},
};
const Space& spaceOf(int32_t code) {
    check(code >= 0 && code < static_cast<int32_t>(std::size(kSpaces)), KY_ERR_BAD_ARGUMENT);
    return kSpaces[code];
}
int32_t convert(KyHandle in, KyHandle out, int32_t space, bool toRgb) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        const Space& s = spaceOf(space);
        channelsIn(m, {3});
        if (s.u16) depthIn(m, {CV_8U, CV_16U, CV_32F});
        else depthIn(m, {CV_8U, CV_32F});
        // float images hold 0..255 like 8-bit ones; the conversions of the
        // imaging library expect 0..1 for float RGB
        cv::Mat src = m, d;
        bool scaled = m.depth() == CV_32F;
        if (scaled && !toRgb) src = m * (1.0 / 255.0);
        cv::cvtColor(src, d, toRgb ? s.toRgb : s.fromRgb);
        if (scaled && toRgb) d *= 255.0;
        return d;
    });
}
}  // namespace

extern "C" KY_API int32_t ky_ip_colorToRgb(KyHandle in, KyHandle out, int32_t space) {
    return convert(in, out, space, true);
}
extern "C" KY_API int32_t ky_ip_rgbToColor(KyHandle in, KyHandle out, int32_t space) {
    return convert(in, out, space, false);
}

// Colour order of the top-left 2x2 cell, first row then second row:
// 0 RG/GB, 1 GR/BG, 2 BG/GR, 3 GB/RG.
extern "C" KY_API int32_t ky_ip_bayerToRgb(KyHandle in, KyHandle out, int32_t pattern) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        static constexpr int kCodes[] = {cv::COLOR_BayerBG2RGB, cv::COLOR_BayerGB2RGB, cv::COLOR_BayerRG2RGB,
                                         cv::COLOR_BayerGR2RGB};
        check(pattern >= 0 && pattern <= 3, KY_ERR_BAD_ARGUMENT);
        channelsIn(m, {1});
        depthIn(m, {CV_8U, CV_16U});
        check(m.cols >= 2 && m.rows >= 2, KY_ERR_BAD_ARGUMENT);
        cv::Mat d;
        cv::cvtColor(m, d, kCodes[pattern]);
        return d;
    });
}
