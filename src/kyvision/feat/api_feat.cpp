// Entry points of the feature family (ky_feat_): straight lines and
// circles found with OpenCV's Hough transforms, returned as matrices.
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "kyvision/core/core.hpp"

using namespace ky;

namespace {
// The Hough transforms take 8-bit images of one channel.
cv::Mat grey8(KyHandle h) {
    auto img = filled<ImageObj>(h);
    check(img->mat.type() == CV_8UC1, KY_ERR_WRONG_TYPE);
    return img->mat;
}
}  // namespace

extern "C" KY_API int32_t ky_feat_houghLine(KyHandle edges, KyHandle lines, double rho, double theta,
                                            int32_t threshold) {
    return guard([&] {
        cv::Mat e = grey8(edges);
        auto out = getThrough<MatrixObj>(lines);
        check(std::isfinite(rho) && std::isfinite(theta), KY_ERR_BAD_ARGUMENT);
        check(rho > 0 && theta > 0 && theta <= CV_PI && threshold >= 1, KY_ERR_BAD_ARGUMENT);
        // The accumulator has (pi / theta) x ((width + height) * 2 / rho)
        // cells: refused before it is allocated when it is too large.
        const double cells = std::ceil(CV_PI / theta) * ((e.cols + e.rows) * 2.0 + 1.0) / rho;
        check(cells <= (1 << 27), KY_ERR_TOO_LARGE);
        std::vector<cv::Vec3f> found;
        cv::HoughLines(e, found, rho, theta, threshold);
        cv::Mat r(static_cast<int>(found.size()), 3, CV_64F);
        for (int i = 0; i < r.rows; ++i)
            for (int j = 0; j < 3; ++j) r.at<double>(i, j) = found[static_cast<size_t>(i)][j];
        out->mat = r;
    });
}

extern "C" KY_API int32_t ky_feat_houghCircle(KyHandle image, KyHandle circles, double minDistance, double param1,
                                              double param2, int32_t minRadius, int32_t maxRadius) {
    return guard([&] {
        cv::Mat g = grey8(image);
        auto out = getThrough<MatrixObj>(circles);
        check(std::isfinite(minDistance) && std::isfinite(param1) && std::isfinite(param2), KY_ERR_BAD_ARGUMENT);
        check(minDistance > 0 && param1 > 0 && param2 > 0, KY_ERR_BAD_ARGUMENT);
        check(minRadius >= 0 && maxRadius >= 0 && (maxRadius == 0 || maxRadius >= minRadius), KY_ERR_BAD_ARGUMENT);
        check(minRadius <= (1 << 20) && maxRadius <= (1 << 20), KY_ERR_BAD_ARGUMENT);
        std::vector<cv::Vec4f> found;  // column, row, radius, votes
        cv::HoughCircles(g, found, cv::HOUGH_GRADIENT, 1.0, minDistance, param1, param2, minRadius, maxRadius);
        cv::Mat r(static_cast<int>(found.size()), 4, CV_64F);
        for (int i = 0; i < r.rows; ++i) {
            const cv::Vec4f& c = found[static_cast<size_t>(i)];
            r.at<double>(i, 0) = c[1];
            r.at<double>(i, 1) = c[0];
            r.at<double>(i, 2) = c[2];
            r.at<double>(i, 3) = c[3];
        }
        out->mat = r;
    });
}
