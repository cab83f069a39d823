// The dots image: a response to round dots of a given diameter.
//
// Method: a centre-surround filter, the difference of the mean over a disc
// of the dot's diameter and the mean over the ring around it (out to twice
// the diameter), in the manner of the receptive fields of D. Marr and
// E. Hildreth, "Theory of edge detection", Proc. R. Soc. Lond. B 207, 1980,
// 187-217. Both means are one convolution kernel: +1/|disc| inside the disc
// and -1/|ring| in the ring, summing to 0, so an even surface gives 0.
// type 0 answers to dark dots (surround - centre), 1 to light dots
// (centre - surround), 2 to both (the absolute difference). The result has
// the image's type, saturated at 0 and the type's largest value.
#include "kyvision/ip/ip_ops.hpp"

#include <opencv2/imgproc.hpp>

namespace ky::ip {

cv::Mat dotsImage(const cv::Mat& src, int32_t diameter, int32_t type) {
    const double rIn = diameter / 2.0, rOut = static_cast<double>(diameter);
    const int half = diameter;
    const int n = 2 * half + 1;
    cv::Mat k(n, n, CV_32F, cv::Scalar(0));
    int inner = 0, ring = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            double d = std::hypot(x - half, y - half);
            if (d <= rIn) ++inner;
            else if (d <= rOut) ++ring;
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            double d = std::hypot(x - half, y - half);
            if (d <= rIn) k.at<float>(y, x) = 1.0f / static_cast<float>(inner);
            else if (d <= rOut) k.at<float>(y, x) = -1.0f / static_cast<float>(ring);
        }
    cv::Mat f, resp;
    src.convertTo(f, CV_32F);
    cv::filter2D(f, resp, CV_32F, k, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
    if (type == 0) resp = -resp;
    else if (type == 2) resp = cv::abs(resp);
    resp = cv::max(resp, 0.0);
    return toImageType(resp, src.depth());
}

}  // namespace ky::ip
