// Entry points of the image-processing family: smoothing, derivatives,
// grey-value transformations and enhancement. Borders are replicated
// unless a comment says otherwise.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "kyvision/core/core.hpp"
#include "kyvision/core/op_helpers.hpp"
#include "kyvision/ip/ip_ops.hpp"

using namespace ky;
using namespace ky::ip;

namespace {
// Largest grey value of the type: 65535 for 16-bit, 255 otherwise (float
// images hold 0..255).
double fullScale(const cv::Mat& m) { return m.depth() == CV_16U ? 65535.0 : 255.0; }
// 1, 3, 5 or 7 (1: the smallest kernel of the derivative).
void derivativeSize(int32_t size) { check(size >= 1 && size <= 7 && size % 2 == 1, KY_ERR_BAD_ARGUMENT); }
}  // namespace

extern "C" KY_API int32_t ky_ip_stackBlur(KyHandle in, KyHandle out, int32_t radius) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        check(radius >= 0 && radius <= kMaxKernel, KY_ERR_BAD_ARGUMENT);
        return stackBlur(m, radius);
    });
}

extern "C" KY_API int32_t ky_ip_bilateralFilter(KyHandle in, KyHandle out, int32_t size, double sigmaColour,
                                                double sigmaSpace) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        // NaN and infinity are refused ahead of the range checks below.
        finite({sigmaColour, sigmaSpace});
        // the cost grows with size^2 per pixel: kept to neighbourhoods
        // where the filter is still of use
        check(size >= 1 && size % 2 == 1 && size <= 31, KY_ERR_BAD_ARGUMENT);
        // OpenCV would silently replace a sigma of zero or less by 1, so such values are refused
        // instead.
        check(sigmaColour > 0 && sigmaSpace > 0, KY_ERR_BAD_ARGUMENT);
        channelsIn(m, {1, 3});
        // These are the depths that cv::bilateralFilter supports; 16-bit images have to be
        // converted by the caller.
        depthIn(m, {CV_8U, CV_32F});
        // The filter cannot work in place, so it needs a destination separate from m.
        cv::Mat d;
        cv::bilateralFilter(m, d, size, sigmaColour, sigmaSpace, cv::BORDER_REPLICATE);
        return d;
    });
}

extern "C" KY_API int32_t ky_ip_sobel(KyHandle in, KyHandle out, int32_t dx, int32_t dy, int32_t size) {
    return imageInto(in, out, [&](const cv::Mat& m, cv::Mat& d) {
        derivativeSize(size);
        // orders 0..2, at least one; the 1-pixel kernel for one direction
        check(dx >= 0 && dy >= 0 && dx + dy >= 1 && dx <= 2 && dy <= 2 && (size > 1 || dx == 0 || dy == 0),
              KY_ERR_BAD_ARGUMENT);
        // The float result keeps the sign of the slope, which an unsigned type would cut to 0.
        // With size 1 OpenCV uses a 3x1 or 1x3 kernel without smoothing across the derivative.
        cv::Sobel(m, d, CV_32F, dx, dy, size, 1.0, 0.0, cv::BORDER_REPLICATE);
    });
}

extern "C" KY_API int32_t ky_ip_scharr(KyHandle in, KyHandle out, int32_t dx, int32_t dy) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        // The Scharr kernel exists only as a first derivative in one direction, so exactly one of
        // the two orders is 1.
        check((dx == 1 && dy == 0) || (dx == 0 && dy == 1), KY_ERR_BAD_ARGUMENT);
        cv::Mat d;
        cv::Scharr(m, d, CV_32F, dx, dy, 1.0, 0.0, cv::BORDER_REPLICATE);
        return d;
    });
}

extern "C" KY_API int32_t ky_ip_laplace(KyHandle in, KyHandle out, int32_t size) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        derivativeSize(size);
        cv::Mat d;
        // Size 1 selects the plain 3x3 kernel with -4 in the centre and 1 at its four direct
        // neighbours. The output is signed: a bright dot on a dark ground gives a negative value
        // at its centre.
        cv::Laplacian(m, d, CV_32F, size, 1.0, 0.0, cv::BORDER_REPLICATE);
        return d;
    });
}

extern "C" KY_API int32_t ky_ip_canny(KyHandle in, KyHandle out, double low, double high, int32_t size) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        finite({low, high});
        // Size 1, allowed for the other derivatives, is excluded here because Canny takes
        // apertures from 3 to 7 only.
        check(low >= 0 && high >= low && (size == 3 || size == 5 || size == 7), KY_ERR_BAD_ARGUMENT);
        channelsIn(m, {1, 3});
        depthIn(m, {CV_8U});
        cv::Mat d;
        // The last argument selects the true gradient length, so low and high are compared with
        // sqrt(gx^2 + gy^2): gx = 30 and gy = 40 count as 50, not as 70.
        cv::Canny(m, d, low, high, size, true);
        return d;
    });
}

// mode 0: magnitude sqrt(gx^2 + gy^2), 1: |gx| + |gy|, 2: direction in
// radians (-pi, pi], counter-clockwise from the column axis as seen on the
// screen; gx, gy of the 3x3 Sobel kernel.
extern "C" KY_API int32_t ky_ip_gradient(KyHandle in, KyHandle out, int32_t mode) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        check(mode >= 0 && mode <= 2, KY_ERR_BAD_ARGUMENT);
        channelsIn(m, {1});
        cv::Mat gx, gy, d;
        // Both derivatives are kept as signed floats, since the direction in mode 2 depends on
        // their signs.
        cv::Sobel(m, gx, CV_32F, 1, 0, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
        cv::Sobel(m, gy, CV_32F, 0, 1, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
        if (mode == 0) {
            cv::magnitude(gx, gy, d);
        } else if (mode == 1) {
            d = cv::abs(gx) + cv::abs(gy);
        } else {
            d.create(m.size(), CV_32F);
            for (int r = 0; r < m.rows; ++r) {
                const float* x = gx.ptr<float>(r);
                const float* y = gy.ptr<float>(r);
                float* o = d.ptr<float>(r);
                // Rows grow downwards, so gy is negated to make angles turn counter-clockwise on
                // the screen. Where the image gets brighter towards the bottom, gx = 0 and gy = 4
                // give atan2(-4, 0) = -pi/2.
                for (int c = 0; c < m.cols; ++c) o[c] = std::atan2(-y[c], x[c]);
            }
        }
        return d;
    });
}

extern "C" KY_API int32_t ky_ip_equalizeHist(KyHandle in, KyHandle out) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        channelsIn(m, {1});
        depthIn(m, {CV_8U});
        cv::Mat d;
        cv::equalizeHist(m, d);
        return d;
    });
}

// out = full * (in / full)^gamma, full 255 (8-bit, float) or 65535.
extern "C" KY_API int32_t ky_ip_gammaTrans(KyHandle in, KyHandle out, double gamma) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        finite({gamma});
        check(gamma > 0 && gamma <= 100, KY_ERR_BAD_ARGUMENT);
        double full = fullScale(m);
        cv::Mat d;
        // An 8-bit image has only 256 possible values, so the power is computed once for each and
        // looked up; the one-channel table serves every channel of the image.
        if (m.depth() == CV_8U) {
            cv::Mat lut(1, 256, CV_8U);
            // With gamma 2 the value 128 becomes 255 * (128 / 255)^2 = 64.25, stored as 64.
            for (int i = 0; i < 256; ++i) lut.at<uint8_t>(i) = cv::saturate_cast<uint8_t>(full * std::pow(i / full, gamma));
            cv::LUT(m, lut, d);
            return d;
        }
        cv::Mat f;
        m.convertTo(f, CV_32F, 1.0 / full);
        // Negative float values are raised to 0 first, because cv::pow works on the absolute value
        // for fractional exponents and would turn them into positive results.
        f = cv::max(f, 0.0);
        cv::pow(f, gamma, f);
        // The factor full undoes the division above. Float values above 255 stay above it, as
        // nothing limits them here.
        f.convertTo(d, m.depth(), full);
        return d;
    });
}

extern "C" KY_API int32_t ky_ip_lightCompensate(KyHandle in, KyHandle out, int32_t size) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        check(size >= 3 && size <= 1023, KY_ERR_BAD_ARGUMENT);
        return lightCompensate(m, size);
    });
}

extern "C" KY_API int32_t ky_ip_shadeCorrect(KyHandle in, KyHandle reference, KyHandle out) {
    return guard([&] {
        auto src = filled<ImageObj>(in);
        auto ref = filled<ImageObj>(reference);
        check(src->mat.size() == ref->mat.size(), KY_ERR_TYPE_MISMATCH);
        // A one-channel reference goes with a source of any channel count; otherwise the counts
        // must agree. Depths are not compared at this point.
        check(ref->mat.channels() == 1 || ref->mat.channels() == src->mat.channels(), KY_ERR_TYPE_MISMATCH);
        // The result is finished before the output handle is looked up.
        cv::Mat d = shadeCorrect(src->mat, ref->mat);
        getThrough<ImageObj>(out)->mat = d;
    });
}

// [low, high] stretched linearly onto the full scale, saturated.
extern "C" KY_API int32_t ky_ip_grayStretch(KyHandle in, KyHandle out, double low, double high) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        finite({low, high});
        // This also keeps the divisor high - low below from being zero.
        check(high > low, KY_ERR_BAD_ARGUMENT);
        double full = fullScale(m);
        double a = full / (high - low);
        cv::Mat d;
        // a * (in - low) is written as a * in - low * a, the scale and offset that convertTo
        // takes. With low 50 and high 150 on 8 bits, a is 2.55: 90 becomes 102, and 40 becomes
        // -25.5, saturated to 0.
        m.convertTo(d, m.depth(), a, -low * a);
        // Conversion to float does not saturate, so the limits 0 and 255 are applied by hand.
        if (m.depth() == CV_32F) d = cv::min(cv::max(d, 0.0), full);
        return d;
    });
}

// type 0: values scaled onto [min, max]; 1, 2, 3: scaled so that the L1,
// L2 or largest-value norm is max (min unused). The type of the image is
// kept (saturated).
extern "C" KY_API int32_t ky_ip_normalize(KyHandle in, KyHandle out, double min, double max, int32_t type) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        static constexpr int kNorms[] = {cv::NORM_MINMAX, cv::NORM_L1, cv::NORM_L2, cv::NORM_INF};
        finite({min, max});
        check(type >= 0 && type <= 3, KY_ERR_BAD_ARGUMENT);
        // The order of the bounds matters only for type 0, since the norm types ignore min.
        check(type != 0 || max >= min, KY_ERR_BAD_ARGUMENT);
        cv::Mat d;
        // cv::normalize reads its two numbers as lower and upper bound for NORM_MINMAX, but takes
        // the first as the target norm otherwise. That is why max moves to the first place for
        // types 1 to 3.
        cv::normalize(m, d, type == 0 ? min : max, type == 0 ? max : 0.0, kNorms[type]);
        return d;
    });
}

// out = in + factor * (in - mean of width x height), saturated.
extern "C" KY_API int32_t ky_ip_emphasize(KyHandle in, KyHandle out, int32_t width, int32_t height, double factor) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        finite({factor});
        check(width >= 1 && height >= 1 && width <= kMaxKernel && height <= kMaxKernel, KY_ERR_BAD_ARGUMENT);
        cv::Mat mean, d;
        cv::blur(m, mean, cv::Size(width, height), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        // The formula is rearranged to (1 + factor) * in - factor * mean, so saturation happens
        // once, at the end. With in = 100, mean = 90 and factor = 2 this gives 300 - 180 = 120. A
        // factor of 0 leaves the image as it is, and -1 yields the mean.
        cv::addWeighted(m, 1.0 + factor, mean, -factor, 0.0, d, m.depth());
        return d;
    });
}

extern "C" KY_API int32_t ky_ip_dotsImage(KyHandle in, KyHandle out, int32_t diameter, int32_t type) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        check(diameter >= 1 && diameter <= 63 && type >= 0 && type <= 2, KY_ERR_BAD_ARGUMENT);
        channelsIn(m, {1});
        return dotsImage(m, diameter, type);
    });
}

// The image smeared along a line of `length` pixels at angle phi (radians,
// counter-clockwise on the screen), centred on each pixel.
extern "C" KY_API int32_t ky_ip_motionBlur(KyHandle in, KyHandle out, int32_t length, double phi) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        finite({phi});
        check(length >= 1 && length <= kMaxKernel, KY_ERR_BAD_ARGUMENT);
        // An even length gets a kernel one larger, so that there is a centre pixel; half still
        // follows the requested length.
        int k = length % 2 == 1 ? length : length + 1;
        cv::Mat kernel = cv::Mat::zeros(k, k, CV_32F);
        double c = (k - 1) / 2.0, half = (length - 1) / 2.0;
        // Four steps per pixel of length keep neighbouring samples less than a quarter pixel
        // apart, so the rounded line has no gaps.
        int steps = 4 * length;
        for (int i = 0; i <= steps; ++i) {
            double t = steps ? -half + (2 * half) * i / steps : 0.0;
            int x = static_cast<int>(std::lround(c + t * std::cos(phi)));
            // The sine is subtracted because rows grow downwards. As |t| never exceeds half, both
            // indices stay inside the kernel.
            int y = static_cast<int>(std::lround(c - t * std::sin(phi)));
            // The cell is set, not added to, so a cell hit by several samples counts once. Length
            // 3 at phi 0 marks columns 0 to 2 of the middle row, each weighing 1/3 after the
            // division below.
            kernel.at<float>(y, x) = 1.0f;
        }
        // Weights that sum to 1 keep the brightness of even areas.
        kernel /= cv::sum(kernel)[0];
        cv::Mat d;
        cv::filter2D(m, d, -1, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
        return d;
    });
}

// kind 0: Gaussian noise of standard deviation `amount`, 1: uniform noise in
// [-amount, amount], 2: salt and pepper on the share `amount` (0..1) of the
// pixels. The result is saturated to the image's type.
extern "C" KY_API int32_t ky_ip_addNoise(KyHandle in, KyHandle out, int32_t kind, double amount) {
    return imageOp(in, out, [&](const cv::Mat& m) {
        finite({amount});
        check(kind >= 0 && kind <= 2 && amount >= 0, KY_ERR_BAD_ARGUMENT);
        check(kind != 2 || amount <= 1, KY_ERR_BAD_ARGUMENT);
        // OpenCV keeps this generator per thread and its state moves on with each call, so
        // repeated calls give different noise unless the seed is set again on that thread.
        cv::RNG& rng = cv::theRNG();
        cv::Mat d;
        if (kind == 2) {
            d = m.clone();
            // One random number per pixel, not per channel, makes all channels of a pixel turn
            // white or black together.
            cv::Mat u(m.size(), CV_32F);
            rng.fill(u, cv::RNG::UNIFORM, 0.0, 1.0);
            // Half of the share goes to each kind: with amount 0.1, numbers below 0.05 become
            // salt, those from 0.05 up to 0.1 pepper, and the rest keep their pixel.
            cv::Mat salt = u < amount / 2, pepper = (u >= amount / 2) & (u < amount);
            d.setTo(cv::Scalar::all(fullScale(m)), salt);
            d.setTo(cv::Scalar::all(0), pepper);
            return d;
        }
        // Here each channel gets its own noise, held as float so that it can be negative.
        cv::Mat noise(m.size(), CV_MAKETYPE(CV_32F, m.channels()));
        if (kind == 0) rng.fill(noise, cv::RNG::NORMAL, 0.0, amount);
        else rng.fill(noise, cv::RNG::UNIFORM, -amount, amount);
        cv::Mat f;
        m.convertTo(f, CV_32F);
        f += noise;
        // Saturation comes after the sum: on 8 bits, 250 plus 20 is stored as 255. Float images
        // keep values outside 0..255.
        f.convertTo(d, m.depth());
        return d;
    });
}

extern "C" KY_API int32_t ky_ip_clarity(KyHandle in, int32_t method, double* value) {
    return guard([&] {
        check(value != nullptr, KY_ERR_NULL_POINTER);
        auto src = filled<ImageObj>(in);
        *value = clarity(src->mat, method);
    });
}

extern "C" KY_API int32_t ky_ip_similarity(KyHandle a, KyHandle b, int32_t method, double* value) {
    return guard([&] {
        check(value != nullptr, KY_ERR_NULL_POINTER);
        auto x = filled<ImageObj>(a);
        auto y = filled<ImageObj>(b);
        // The type covers both depth and channel count, so images that differ in either are
        // refused.
        check(x->mat.size() == y->mat.size() && x->mat.type() == y->mat.type(), KY_ERR_TYPE_MISMATCH);
        *value = similarity(x->mat, y->mat, method);
    });
}
