// Clarity (focus) measures of an image.
//
// Method: four of the operators compared by S. Pertuz, D. Puig and M. A.
// Garcia, "Analysis of focus measure operators for shape-from-focus",
// Pattern Recognition 46(5), 2013, 1415-1432, each the mean over the
// image (a larger value: sharper):
//   0 Tenengrad: gx^2 + gy^2 of the 3x3 Sobel derivatives;
//   1 variance of the Laplacian (3x3 kernel);
//   2 Brenner's measure: (I(r, c + 2) - I(r, c))^2, over the pixels that
//     have a neighbour two columns on;
//   3 grey-level variance.
// Colour images are measured on their grey values (0.299 R + 0.587 G +
// 0.114 B); borders are replicated.
#include "kyvision/ip/ip_ops.hpp"

#include <opencv2/imgproc.hpp>

namespace ky::ip {

double clarity(const cv::Mat& src, int32_t method) {
    check(method >= 0 && method <= 3, KY_ERR_BAD_ARGUMENT);
    workspace(src, 8 * 3);  // the grey values and two derivatives in double
    cv::Mat g = src;
    if (g.channels() == 3) cv::cvtColor(g, g, cv::COLOR_RGB2GRAY);
    else if (g.channels() == 4) cv::cvtColor(g, g, cv::COLOR_RGBA2GRAY);
    else check(g.channels() == 1, KY_ERR_WRONG_TYPE);
    cv::Mat f;
    g.convertTo(f, CV_64F);
    switch (method) {
    case 0: {
        cv::Mat gx, gy;
        cv::Sobel(f, gx, CV_64F, 1, 0, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
        cv::Sobel(f, gy, CV_64F, 0, 1, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
        return cv::mean(gx.mul(gx) + gy.mul(gy))[0];
    }
    case 1: {
        cv::Mat l;
        cv::Laplacian(f, l, CV_64F, 1, 1.0, 0.0, cv::BORDER_REPLICATE);
        cv::Scalar mean, sdev;
        cv::meanStdDev(l, mean, sdev);
        return sdev[0] * sdev[0];
    }
    case 2: {
        if (f.cols < 3) return 0.0;
        cv::Mat d = f.colRange(2, f.cols) - f.colRange(0, f.cols - 2);
        return cv::mean(d.mul(d))[0];
    }
    default: {
        cv::Scalar mean, sdev;
        cv::meanStdDev(f, mean, sdev);
        return sdev[0] * sdev[0];
    }
    }
}

}  // namespace ky::ip
