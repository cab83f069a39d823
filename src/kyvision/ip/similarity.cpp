// Similarity of two images.
//
// Methods:
//   0 the normalised cross-correlation (Pearson's coefficient) of the grey
//     values, -1 .. 1 (1 for a + b I);
//   1 the mean structural similarity index of Z. Wang, A. C. Bovik,
//     H. R. Sheikh and E. P. Simoncelli, "Image quality assessment: from
//     error visibility to structural similarity", IEEE Trans. Image
//     Processing 13(4), 2004, 600-612: local means, variances and the
//     covariance under an 11x11 Gaussian window of sigma 1.5,
//     SSIM = (2 mx my + C1)(2 sxy + C2) / ((mx^2 + my^2 + C1)(sx^2 + sy^2 + C2))
//     with C1 = (0.01 L)^2, C2 = (0.03 L)^2, L the type's largest value
//     (255 for 8-bit and float, 65535 for 16-bit), averaged over the
//     image (replicated borders) and over the channels;
//   2 the peak signal-to-noise ratio 10 log10(L^2 / MSE) in decibels
//     (infinite images equal: 1e9 is returned).
#include "kyvision/ip/ip_ops.hpp"

#include <opencv2/imgproc.hpp>

namespace ky::ip {

namespace {
double fullScale(const cv::Mat& m) { return m.depth() == CV_16U ? 65535.0 : 255.0; }

double ncc(const cv::Mat& x, const cv::Mat& y) {
    cv::Scalar mx = cv::mean(x), my = cv::mean(y);
    double sxy = 0, sxx = 0, syy = 0;
    cv::Mat a = x.reshape(1), b = y.reshape(1);
    // the channels as one set of values
    double ma = 0, mb = 0;
    for (int c = 0; c < x.channels(); ++c) {
        ma += mx[c];
        mb += my[c];
    }
    ma /= x.channels();
    mb /= x.channels();
    for (int r = 0; r < a.rows; ++r) {
        const double* p = a.ptr<double>(r);
        const double* q = b.ptr<double>(r);
        for (int c = 0; c < a.cols; ++c) {
            double u = p[c] - ma, v = q[c] - mb;
            sxy += u * v;
            sxx += u * u;
            syy += v * v;
        }
    }
    if (sxx == 0 || syy == 0) return sxx == syy ? 1.0 : 0.0;
    return sxy / std::sqrt(sxx * syy);
}

double ssim(const cv::Mat& x, const cv::Mat& y, double full) {
    const double c1 = (0.01 * full) * (0.01 * full), c2 = (0.03 * full) * (0.03 * full);
    auto g = [](const cv::Mat& m) {
        cv::Mat o;
        cv::GaussianBlur(m, o, cv::Size(11, 11), 1.5, 1.5, cv::BORDER_REPLICATE);
        return o;
    };
    cv::Mat mx = g(x), my = g(y);
    cv::Mat sxx = g(x.mul(x)) - mx.mul(mx), syy = g(y.mul(y)) - my.mul(my), sxy = g(x.mul(y)) - mx.mul(my);
    cv::Mat num = (2 * mx.mul(my) + c1).mul(2 * sxy + c2);
    cv::Mat den = (mx.mul(mx) + my.mul(my) + c1).mul(sxx + syy + c2);
    cv::Mat s;
    cv::divide(num, den, s);
    cv::Scalar m = cv::mean(s);
    double sum = 0;
    for (int c = 0; c < x.channels(); ++c) sum += m[c];
    return sum / x.channels();
}
}  // namespace

double similarity(const cv::Mat& a, const cv::Mat& b, int32_t method) {
    check(method >= 0 && method <= 2, KY_ERR_BAD_ARGUMENT);
    workspace(a, 8 * 10);  // both images and the local statistics in double
    cv::Mat x, y;
    a.convertTo(x, CV_64F);
    b.convertTo(y, CV_64F);
    const double full = fullScale(a);
    switch (method) {
    case 0: return ncc(x, y);
    case 1: return ssim(x, y, full);
    default: {
        double mse = cv::norm(x, y, cv::NORM_L2SQR) / static_cast<double>(a.total() * a.channels());
        return mse == 0 ? 1e9 : 10.0 * std::log10(full * full / mse);
    }
    }
}

}  // namespace ky::ip
