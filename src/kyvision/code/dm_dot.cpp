// Dot-peened Data Matrix marks turned into printed-looking symbols.
//
// Method: a dot-peen mark writes each dark (or bright, under other
// lighting) module as a round dot, so neighbouring modules of the same
// colour do not touch and the finder pattern's solid L is a row of beads;
// decoders that look for solid edges fail. Grey-level morphology repairs
// this (J. Serra, "Image Analysis and Mathematical Morphology", Academic
// Press, 1982): an opening (erosion, then dilation) with a disc wider than
// the gap between two dots and narrower than a light module removes the
// light gaps between dark dots while keeping the light modules; a closing
// does the same for light dots on a dark ground. The dot diameter d is
// estimated from the blobs of the Otsu-binarised patch in both polarities:
// the polarity whose blobs are most numerous and most alike in area is the
// dots', d = 2 sqrt(median area / pi). The discs tried are 0.6 d, 0.9 d and
// 1.3 d (gaps range from touching dots to dots of half the module pitch);
// a slight blur follows so that the binarisers see smooth edges. Variants
// come out best guess first: the dots' polarity with 0.9 d, then the
// others.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "kyvision/code/code_reader.hpp"

namespace ky::code {

namespace {

// Median blob area of the white blobs of a binary image and how alike the
// blobs are (the fraction within a factor 2 of the median); 0 when there
// are too few.
std::pair<double, double> blobStats(const cv::Mat& bin) {
    cv::Mat labels, stats, cents;
    const int n = cv::connectedComponentsWithStats(bin, labels, stats, cents, 8, CV_32S);
    std::vector<double> a;
    for (int i = 1; i < n; ++i) {
        const int ar = stats.at<int>(i, cv::CC_STAT_AREA);
        if (ar >= 4) a.push_back(ar);
    }
    if (a.size() < 12) return {0, 0};
    std::nth_element(a.begin(), a.begin() + static_cast<long>(a.size() / 2), a.end());
    const double med = a[a.size() / 2];
    int alike = 0;
    for (double x : a) alike += (x >= 0.5 * med && x <= 2 * med);
    return {med, alike * static_cast<double>(alike) / static_cast<double>(a.size())};
}

}  // namespace

std::vector<cv::Mat> dotPeenVariants(const cv::Mat& patch) {
    std::vector<cv::Mat> out;
    if (patch.empty()) return out;
    cv::Mat sm, bin, inv;
    cv::GaussianBlur(patch, sm, cv::Size(), 1.0);
    cv::threshold(sm, bin, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::bitwise_not(bin, inv);
    const auto dark = blobStats(inv), bright = blobStats(bin);
    const bool darkDots = dark.second >= bright.second;
    const double area = darkDots ? dark.first : bright.first;
    if (area <= 0) return out;
    const double d = 2.0 * std::sqrt(area / CV_PI);
    for (int pass = 0; pass < 2; ++pass) {
        const bool dk = pass == 0 ? darkDots : !darkDots;
        for (double f : {0.9, 0.6, 1.3}) {
            const int k = std::max(3, static_cast<int>(std::lround(f * d)) | 1);
            if (k > std::min(patch.cols, patch.rows) / 4) continue;
            const cv::Mat se = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k));
            cv::Mat m;
            cv::morphologyEx(patch, m, dk ? cv::MORPH_OPEN : cv::MORPH_CLOSE, se);
            cv::GaussianBlur(m, m, cv::Size(), std::max(0.8, 0.15 * d));
            out.push_back(m);
        }
    }
    return out;
}

}  // namespace ky::code
