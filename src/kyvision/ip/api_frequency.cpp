// Entry points of the image-processing family: the discrete Fourier
// transform and filters in the frequency domain. A spectrum is a 2-channel
// float image (real, imaginary) of the image's size with the zero frequency
// at (0, 0); a filter is a 1-channel float image of the same layout, the
// factor for each frequency. Frequencies are in cycles per pixel: column k
// stands for k / width when k <= width / 2, else (k - width) / width (rows
// likewise).
#include <cmath>

#include <opencv2/core.hpp>

#include "kyvision/core/core.hpp"
#include "kyvision/core/image_ops.hpp"
#include "kyvision/core/op_helpers.hpp"
#include "kyvision/ip/ip_ops.hpp"

using namespace ky;
using namespace ky::ip;

namespace {
double frequency(int k, int n) { return (k <= n / 2 ? k : k - n) / static_cast<double>(n); }

// filter(fx, fy) for every frequency of a width x height spectrum
template <class F>
cv::Mat makeFilter(int32_t width, int32_t height, F f) {
    cv::Size s = outputSize(width, height, 1, CV_32F);
    cv::Mat out(s, CV_32F);
    for (int r = 0; r < s.height; ++r) {
        double fy = frequency(r, s.height);
        auto* o = out.ptr<float>(r);
        for (int c = 0; c < s.width; ++c) o[c] = static_cast<float>(f(frequency(c, s.width), fy));
    }
    return out;
}
void storeFilter(KyHandle h, const cv::Mat& m) { getThrough<ImageObj>(h)->mat = m; }

cv::Mat spectrumOf(const cv::Mat& m) {
    channelsIn(m, {1});
    workspace(m, 8);  // the complex spectrum
    cv::Mat f, spec;
    m.convertTo(f, CV_32F);
    cv::dft(f, spec, cv::DFT_COMPLEX_OUTPUT);
    return spec;
}
cv::Mat realOf(const cv::Mat& spec, bool scale) {
    cv::Mat r;
    cv::idft(spec, r, cv::DFT_REAL_OUTPUT | (scale ? cv::DFT_SCALE : 0));
    return r;
}
// Spectrum times a filter (1 channel) or another spectrum (2 channels).
cv::Mat multiply(const cv::Mat& spec, const cv::Mat& other, bool conjugate) {
    cv::Mat out;
    if (other.channels() == 1) {
        cv::Mat both;
        cv::merge(std::vector<cv::Mat>{other, other}, both);
        cv::multiply(spec, both, out);
    } else {
        cv::mulSpectrums(spec, other, out, 0, conjugate);
    }
    return out;
}
int32_t passFilter(KyHandle in, KyHandle out, double frequencyLimit, bool low) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        finite({frequencyLimit});
        check(frequencyLimit >= 0, KY_ERR_BAD_ARGUMENT);
        cv::Mat spec = spectrumOf(m);
        cv::Mat filter = makeFilter(m.cols, m.rows, [&](double fx, double fy) {
            bool inside = std::hypot(fx, fy) <= frequencyLimit;
            return inside == low ? 1.0 : 0.0;
        });
        cv::Mat r = realOf(multiply(spec, filter, false), true);
        return toImageType(r, m.depth());
    });
}
}  // namespace

// flags 1: the spectrum divided by the pixel count.
extern "C" KY_API int32_t ky_ip_dft(KyHandle in, KyHandle out, int32_t flags) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        check(flags == 0 || flags == 1, KY_ERR_BAD_ARGUMENT);
        cv::Mat spec = spectrumOf(m);
        if (flags == 1) spec /= static_cast<double>(m.total());
        return spec;
    });
}

// flags 1: the result divided by the pixel count (the inverse of dft with
// flags 0). The result is a 1-channel float image.
extern "C" KY_API int32_t ky_ip_idft(KyHandle in, KyHandle out, int32_t flags) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        check(flags == 0 || flags == 1, KY_ERR_BAD_ARGUMENT);
        channelsIn(m, {2});
        depthIn(m, {CV_32F});
        return realOf(m, flags == 1);
    });
}

// log(1 + |F|) with the zero frequency moved to the centre, scaled onto
// 0..255 as an 8-bit image.
extern "C" KY_API int32_t ky_ip_showSpecImage(KyHandle in, KyHandle out) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        channelsIn(m, {2});
        depthIn(m, {CV_32F});
        std::vector<cv::Mat> ch;
        cv::split(m, ch);
        cv::Mat mag;
        cv::magnitude(ch[0], ch[1], mag);
        mag += 1.0;
        cv::log(mag, mag);
        // quadrants swapped: (0, 0) to (rows / 2, cols / 2)
        cv::Mat shifted(mag.size(), mag.type());
        int cx = mag.cols / 2, cy = mag.rows / 2;
        for (int r = 0; r < mag.rows; ++r)
            for (int c = 0; c < mag.cols; ++c)
                shifted.at<float>((r + cy) % mag.rows, (c + cx) % mag.cols) = mag.at<float>(r, c);
        cv::Mat d;
        cv::normalize(shifted, d, 0, 255, cv::NORM_MINMAX, CV_8U);
        return d;
    });
}

// Element-wise complex product of two spectra (conjugate != 0: the second
// one conjugated), or a spectrum times a filter.
extern "C" KY_API int32_t ky_ip_mulSpectrum(KyHandle a, KyHandle b, KyHandle out, int32_t conjugate) {
    return guard([&] {
        auto x = filled<ImageObj>(a);
        auto y = filled<ImageObj>(b);
        channelsIn(x->mat, {2});
        channelsIn(y->mat, {1, 2});
        depthIn(x->mat, {CV_32F});
        depthIn(y->mat, {CV_32F});
        check(x->mat.size() == y->mat.size(), KY_ERR_TYPE_MISMATCH);
        cv::Mat p = multiply(x->mat, y->mat, conjugate != 0);
        getThrough<ImageObj>(out)->mat = p;
    });
}

// The transfer function of a spatial Gaussian with standard deviations
// sigmaX (columns) and sigmaY (rows) in pixels:
// exp(-2 pi^2 (sigmaX^2 fx^2 + sigmaY^2 fy^2)).
extern "C" KY_API int32_t ky_ip_genGaussFilter(KyHandle out, int32_t width, int32_t height, double sigmaX,
                                               double sigmaY) {
    return guard([&] {
        finite({sigmaX, sigmaY});
        check(sigmaX >= 0 && sigmaY >= 0, KY_ERR_BAD_ARGUMENT);
        const double k = 2 * CV_PI * CV_PI;
        storeFilter(out, makeFilter(width, height, [&](double fx, double fy) {
                        return std::exp(-k * (sigmaX * sigmaX * fx * fx + sigmaY * sigmaY * fy * fy));
                    }));
    });
}

// 1 for frequencies up to `frequency` cycles per pixel (distance from the
// zero frequency), 0 beyond; the high pass is its complement.
extern "C" KY_API int32_t ky_ip_genLowPassFilter(KyHandle out, int32_t width, int32_t height, double limit) {
    return guard([&] {
        finite({limit});
        check(limit >= 0, KY_ERR_BAD_ARGUMENT);
        storeFilter(out, makeFilter(width, height, [&](double fx, double fy) { return std::hypot(fx, fy) <= limit ? 1.0 : 0.0; }));
    });
}
extern "C" KY_API int32_t ky_ip_genHighPassFilter(KyHandle out, int32_t width, int32_t height, double limit) {
    return guard([&] {
        finite({limit});
        check(limit >= 0, KY_ERR_BAD_ARGUMENT);
        storeFilter(out, makeFilter(width, height, [&](double fx, double fy) { return std::hypot(fx, fy) <= limit ? 0.0 : 1.0; }));
    });
}

extern "C" KY_API int32_t ky_ip_lowPassFilter(KyHandle in, KyHandle out, double limit) {
    return passFilter(in, out, limit, true);
}
extern "C" KY_API int32_t ky_ip_highPassFilter(KyHandle in, KyHandle out, double limit) {
    return passFilter(in, out, limit, false);
}
