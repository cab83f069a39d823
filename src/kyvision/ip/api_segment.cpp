// Entry points of the image-processing family: morphology with structuring
// element images, labelling and thresholds.
#include <opencv2/imgproc.hpp>

#include "kyvision/core/core.hpp"
#include "kyvision/core/op_helpers.hpp"
#include "kyvision/ip/ip_ops.hpp"

using namespace ky;
using namespace ky::ip;

// shape 0 rectangle, 1 cross, 2 ellipse; an 8-bit image of width x height
// holding 1 inside the element and 0 outside.
extern "C" KY_API int32_t ky_ip_morphSe(KyHandle out, int32_t shape, int32_t width, int32_t height) {
    return guard([&] {
        static constexpr int kShapes[] = {cv::MORPH_RECT, cv::MORPH_CROSS, cv::MORPH_ELLIPSE};
        check(shape >= 0 && shape <= 2, KY_ERR_BAD_ARGUMENT);
        check(width >= 1 && height >= 1 && width <= 2 * kMaxKernel + 1 && height <= 2 * kMaxKernel + 1,
              KY_ERR_BAD_ARGUMENT);
        getThrough<ImageObj>(out)->mat = cv::getStructuringElement(kShapes[shape], cv::Size(width, height));
    });
}

// operation 0 erosion, 1 dilation, 2 opening, 3 closing, 4 gradient
// (dilation - erosion), 5 top hat (image - opening), 6 black hat (closing -
// image); the element's non-zero pixels, anchored at its centre
// ((width - 1) / 2, (height - 1) / 2).
extern "C" KY_API int32_t ky_ip_morph(KyHandle in, KyHandle element, KyHandle out, int32_t operation) {
    return guard([&] {
        static constexpr int kOps[] = {cv::MORPH_ERODE,    cv::MORPH_DILATE, cv::MORPH_OPEN,    cv::MORPH_CLOSE,
                                       cv::MORPH_GRADIENT, cv::MORPH_TOPHAT, cv::MORPH_BLACKHAT};
        auto src = filled<ImageObj>(in);
        auto se = filled<ImageObj>(element);
        check(operation >= 0 && operation <= 6, KY_ERR_BAD_ARGUMENT);
        check(se->mat.channels() == 1, KY_ERR_WRONG_TYPE);
        check(se->mat.cols <= 2 * kMaxKernel + 1 && se->mat.rows <= 2 * kMaxKernel + 1, KY_ERR_BAD_ARGUMENT);
        cv::Mat k = se->mat != 0;
        cv::Mat d;
        cv::morphologyEx(src->mat, d, kOps[operation], k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        getThrough<ImageObj>(out)->mat = d;
    });
}

// Connected components of the non-zero pixels of a 1-channel image
// (neighbourhood 4 or 8): background 0, components 1, 2, ... in the order
// of their first pixel (row by row). 16-bit while the labels fit, else
// float.
extern "C" KY_API int32_t ky_ip_label(KyHandle in, KyHandle out, int32_t neighbourhood) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        check(neighbourhood == 4 || neighbourhood == 8, KY_ERR_BAD_ARGUMENT);
        channelsIn(m, {1});
        cv::Mat labels;
        int n = cv::connectedComponents(m != 0, labels, neighbourhood, CV_32S);
        return toImageType(labels, n <= 65536 ? CV_16U : CV_32F);
    });
}

// type 0: maxValue above threshold, else 0; 1: the inverse; 2: values above
// the threshold cut to it; 3: values not above it set to 0; 4: values above
// it set to 0.
extern "C" KY_API int32_t ky_ip_threshold(KyHandle in, KyHandle out, double threshold, double maxValue,
                                          int32_t type) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        finite({threshold, maxValue});
        check(type >= 0 && type <= 4, KY_ERR_BAD_ARGUMENT);
        cv::Mat d;
        cv::threshold(m, d, threshold, maxValue, type);
        return d;
    });
}

// 255 where the pixel is above the mean of its size x size neighbourhood
// minus offset, else 0; method 0 the plain mean, 1 Gaussian-weighted.
// 8-bit result.
extern "C" KY_API int32_t ky_ip_adpThreshold(KyHandle in, KyHandle out, int32_t size, double offset, int32_t method) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        finite({offset});
        check(size >= 3 && size % 2 == 1 && size <= kMaxKernel && (method == 0 || method == 1), KY_ERR_BAD_ARGUMENT);
        channelsIn(m, {1});
        cv::Mat d;
        if (m.depth() == CV_8U) {
            cv::adaptiveThreshold(m, d, 255, method == 0 ? cv::ADAPTIVE_THRESH_MEAN_C : cv::ADAPTIVE_THRESH_GAUSSIAN_C,
                                  cv::THRESH_BINARY, size, offset);
            return d;
        }
        cv::Mat f, mean;
        m.convertTo(f, CV_32F);
        if (method == 0) cv::boxFilter(f, mean, CV_32F, cv::Size(size, size), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
        else cv::GaussianBlur(f, mean, cv::Size(size, size), 0, 0, cv::BORDER_REPLICATE);
        d = f > mean - offset;
        return d;
    });
}

// method 0: Otsu's threshold, 1: the triangle method; 8-bit 1-channel
// image; binary 255 above the threshold. *threshold: the grey value chosen.
extern "C" KY_API int32_t ky_ip_autoThreshold(KyHandle in, KyHandle out, int32_t method, double* threshold) {
    return guard([&] {
        check(threshold != nullptr, KY_ERR_NULL_POINTER);
        auto src = filled<ImageObj>(in);
        const cv::Mat& m = src->mat;
        check(method == 0 || method == 1, KY_ERR_BAD_ARGUMENT);
        channelsIn(m, {1});
        depthIn(m, {CV_8U});
        cv::Mat d;
        double t = cv::threshold(m, d, 0, 255, cv::THRESH_BINARY | (method == 0 ? cv::THRESH_OTSU : cv::THRESH_TRIANGLE));
        getThrough<ImageObj>(out)->mat = d;
        *threshold = t;
    });
}

extern "C" KY_API int32_t ky_ip_pureFillUp(KyHandle in, KyHandle out, int32_t value) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        channelsIn(m, {1});
        check(value >= 0 && value <= (m.depth() == CV_16U ? 65535 : 255), KY_ERR_BAD_ARGUMENT);
        return pureFillUp(m, value);
    });
}
