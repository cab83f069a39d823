// Features of a character sample.
//
// Method: the sample's grey values are split into print and background by
// Otsu's threshold; the class holding most of the sample's border is the
// background, so dark and light print give the same features. The grey
// values become ink values, 0 on the background's mean and 1 on the
// print's mean (clipped), which removes contrast and brightness. The print
// (its components without specks below 3 % of the largest, and without
// those touching the sample's border while others do not: a cut-out
// character has a margin, so they are neighbours' rims) gives the
// character's box; the ink values of the box are scaled, keeping the
// aspect ratio, into width x height and centred there (as the digit images
// of LeCun et al., "Gradient-based learning applied to document
// recognition", Proc. IEEE 86(11), 1998). Features, each block scaled to
// unit length so that no block outweighs the others:
//  - the width x height ink values;
//  - the logarithm of the box's aspect ratio (weight kAspectWeight): the scaling
//    keeps it, but it tells O from 0 even where the strokes agree;
//  - with gradients, histograms of oriented gradients (N. Dalal and B.
//    Triggs, "Histograms of oriented gradients for human detection", CVPR
//    2005): Sobel gradients of the scaled image, their orientation over the
//    full turn in 8 bins and the image in 4 x 4 cells, each gradient's
//    magnitude shared linearly between the two nearest bins and bilinearly
//    between the four nearest cells; the histogram is normalised, clipped
//    at 0.3 and normalised again (as in SIFT).
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "kyvision/ocr/ocr.hpp"

namespace ky::ocr {

namespace {

void normalise(float* v, int n) {
    double s = 0;
    for (int i = 0; i < n; ++i) s += static_cast<double>(v[i]) * v[i];
    if (s <= 0) return;
    const float k = static_cast<float>(1.0 / std::sqrt(s));
    for (int i = 0; i < n; ++i) v[i] *= k;
}

}  // namespace

void features(const cv::Mat& sample, const FeatureSettings& f, float* out) {
    const int count = f.count();
    std::fill(out, out + count, 0.0f);
    const cv::Mat& g = sample;
    if (g.empty()) return;
    // Otsu over the sample.
    int hist[256] = {};
    for (int y = 0; y < g.rows; ++y) {
        const uint8_t* p = g.ptr<uint8_t>(y);
        for (int x = 0; x < g.cols; ++x) ++hist[p[x]];
    }
    const double total = static_cast<double>(g.total());
    double sum = 0;
    for (int i = 0; i < 256; ++i) sum += i * static_cast<double>(hist[i]);
    double w0 = 0, s0 = 0, best = -1, m0 = 0, m1 = 0;
    int t = -1;
    for (int i = 0; i < 255; ++i) {
        w0 += hist[i];
        s0 += i * static_cast<double>(hist[i]);
        const double w1 = total - w0;
        if (w0 <= 0 || w1 <= 0) continue;
        const double a = s0 / w0, b = (sum - s0) / w1;
        const double between = w0 * w1 * (a - b) * (a - b);
        if (between > best) {
            best = between;
            t = i;
            m0 = a;
            m1 = b;
        }
    }
    if (t < 0 || m1 - m0 < 4) return;  // no print
    int64_t dark = 0, light = 0;
    for (int x = 0; x < g.cols; ++x) {
        (g.at<uint8_t>(0, x) <= t ? dark : light)++;
        (g.at<uint8_t>(g.rows - 1, x) <= t ? dark : light)++;
    }
    for (int y = 1; y + 1 < g.rows; ++y) {
        (g.at<uint8_t>(y, 0) <= t ? dark : light)++;
        (g.at<uint8_t>(y, g.cols - 1) <= t ? dark : light)++;
    }
    const bool darkPrint = light >= dark;
    const double bg = darkPrint ? m1 : m0, fg = darkPrint ? m0 : m1;
    cv::Mat inkv;
    g.convertTo(inkv, CV_32F, 1.0 / (fg - bg), -bg / (fg - bg));
    cv::min(cv::max(inkv, 0.0), 1.0, inkv);
    cv::Mat bin = darkPrint ? (g <= t) : (g > t);

    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(bin, labels, stats, centroids, 8, CV_32S);
    int largest = 0;
    for (int i = 1; i < n; ++i) largest = std::max(largest, stats.at<int>(i, cv::CC_STAT_AREA));
    if (largest == 0) return;
    // Print touching the sample's border belongs to neighbours (a cut-out
    // character has a margin of ground), unless there is nothing else.
    auto atBorder = [&](int i) {
        const int l = stats.at<int>(i, cv::CC_STAT_LEFT), tp = stats.at<int>(i, cv::CC_STAT_TOP);
        return l == 0 || tp == 0 || l + stats.at<int>(i, cv::CC_STAT_WIDTH) == g.cols ||
               tp + stats.at<int>(i, cv::CC_STAT_HEIGHT) == g.rows;
    };
    bool inner = false;
    for (int i = 1; i < n; ++i) inner = inner || (!atBorder(i) && stats.at<int>(i, cv::CC_STAT_AREA) * 100 >= largest * 3);
    int x0 = g.cols, y0 = g.rows, x1 = -1, y1 = -1;
    for (int i = 1; i < n; ++i) {
        if (stats.at<int>(i, cv::CC_STAT_AREA) * 100 < largest * 3 || (inner && atBorder(i))) continue;
        const int l = stats.at<int>(i, cv::CC_STAT_LEFT), tp = stats.at<int>(i, cv::CC_STAT_TOP);
        x0 = std::min(x0, l);
        y0 = std::min(y0, tp);
        x1 = std::max(x1, l + stats.at<int>(i, cv::CC_STAT_WIDTH) - 1);
        y1 = std::max(y1, tp + stats.at<int>(i, cv::CC_STAT_HEIGHT) - 1);
    }
    const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    const double scale = std::min(static_cast<double>(f.width) / bw, static_cast<double>(f.height) / bh);
    const int sw = std::clamp(static_cast<int>(std::lround(bw * scale)), 1, f.width);
    const int sh = std::clamp(static_cast<int>(std::lround(bh * scale)), 1, f.height);
    cv::Mat norm = cv::Mat::zeros(f.height, f.width, CV_32F);
    cv::Mat scaled;
    cv::resize(inkv(cv::Rect(x0, y0, bw, bh)), scaled, cv::Size(sw, sh), 0, 0,
               scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    scaled.copyTo(norm(cv::Rect((f.width - sw) / 2, (f.height - sh) / 2, sw, sh)));

    const int pix = f.width * f.height;
    for (int y = 0; y < f.height; ++y) std::copy(norm.ptr<float>(y), norm.ptr<float>(y) + f.width, out + y * f.width);
    normalise(out, pix);
    out[pix] = static_cast<float>(FeatureSettings::kAspectWeight * std::log(static_cast<double>(bw) / bh));
    if (!f.gradients) return;

    constexpr int C = FeatureSettings::kCells, B = FeatureSettings::kBins;
    float* h = out + pix + 1;
    cv::Mat gx, gy;
    cv::Sobel(norm, gx, CV_32F, 1, 0, 3, 1, 0, cv::BORDER_CONSTANT);
    cv::Sobel(norm, gy, CV_32F, 0, 1, 3, 1, 0, cv::BORDER_CONSTANT);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const float dx = gx.at<float>(y, x), dy = gy.at<float>(y, x);
            const float mag = std::sqrt(dx * dx + dy * dy);
            if (mag <= 1e-6f) continue;
            double a = std::atan2(static_cast<double>(dy), static_cast<double>(dx));
            if (a < 0) a += 2 * CV_PI;
            const double ob = a / (2 * CV_PI) * B - 0.5;
            const int b0 = static_cast<int>(std::floor(ob));
            const double fb = ob - b0;
            const double cx = (x + 0.5) / f.width * C - 0.5, cy = (y + 0.5) / f.height * C - 0.5;
            const int cx0 = static_cast<int>(std::floor(cx)), cy0 = static_cast<int>(std::floor(cy));
            const double fx = cx - cx0, fy = cy - cy0;
            for (int j = 0; j < 2; ++j) {
                const int cyj = cy0 + j;
                if (cyj < 0 || cyj >= C) continue;
                const double wy = j ? fy : 1 - fy;
                for (int i = 0; i < 2; ++i) {
                    const int cxi = cx0 + i;
                    if (cxi < 0 || cxi >= C) continue;
                    const double wxy = wy * (i ? fx : 1 - fx) * mag;
                    float* cell = h + (cyj * C + cxi) * B;
                    cell[(b0 + B) % B] += static_cast<float>(wxy * (1 - fb));
                    cell[(b0 + 1 + B) % B] += static_cast<float>(wxy * fb);
                }
            }
        }
    const int hn = C * C * B;
    normalise(h, hn);
    for (int i = 0; i < hn; ++i) h[i] = std::min(h[i], 0.3f);
    normalise(h, hn);
}

}  // namespace ky::ocr
