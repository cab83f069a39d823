// Stack blur: a blur with triangular weights.
//
// Method: M. Klingemann's stack blur (2004, "Stack Blur", published with
// its source at quasimondo.com) weighs the neighbour at distance d of a
// blur of radius r with (r + 1 - |d|), normalised by (r + 1)^2; the weights
// are the same in rows and columns, so the blur is separable. The original
// keeps a running "stack" of sums for speed; the triangle of width 2r + 1
// is the convolution of two boxes of width r + 1, and we apply it as one
// separable kernel of the imaging library in float, rounding once at the
// end. Borders are replicated.
#include "kyvision/ip/ip_ops.hpp"

#include <opencv2/imgproc.hpp>

namespace ky::ip {

cv::Mat stackBlur(const cv::Mat& src, int32_t radius) {
    if (radius == 0) return src.clone();
    const int n = 2 * radius + 1;
    cv::Mat k(n, 1, CV_32F);
    const float norm = 1.0f / static_cast<float>((radius + 1) * (radius + 1));
    for (int i = 0; i < n; ++i) k.at<float>(i) = static_cast<float>(radius + 1 - std::abs(i - radius)) * norm;
    cv::Mat d;
    cv::sepFilter2D(src, d, -1, k, k, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
    return d;
}

}  // namespace ky::ip
