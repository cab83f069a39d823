// Image algorithms behind the image entry points.
#include "kyvision/core/image_ops.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kyvision/core/core.hpp"

namespace ky {

// Checks image sizes, reads and writes single pixels, copies, cuts, joins and tiles images, and
// derives grey statistics, all on cv::Mat and without shared state. depthOf and dataTypeOf
// translate between the three value type codes and OpenCV depths. Bad arguments end in check or
// fail with an error code. readAt, writeAt and valueSubPix do not test coordinates, and
// imageFromData does not test the image size, so checkPixel or checkImageSize has to come first.
// greyEntropy and otsuThreshold both work from greyHistogram.
int depthOf(int32_t dataType) {
    switch (dataType) {
    case KY_U8: return CV_8U;
    case KY_U16: return CV_16U;
    case KY_F32: return CV_32F;
    default: fail(KY_ERR_BAD_ARGUMENT);
    }
}

int32_t dataTypeOf(const cv::Mat& m) {
    switch (m.depth()) {
    case CV_8U: return KY_U8;
    case CV_16U: return KY_U16;
    case CV_32F: return KY_F32;
    default: return 0;
    }
}

void checkImageSize(int32_t w, int32_t h, int32_t ch, int depth) {
    check(w > 0 && h > 0 && ch >= 1 && ch <= 4, KY_ERR_BAD_ARGUMENT);
    check(w <= kMaxSide && h <= kMaxSide, KY_ERR_TOO_LARGE);
    // The sides are already limited to 2^20, so this 64-bit product cannot overflow. 20000 x 20000
    // x 3 bytes gives 1.2e9, which is above 2^30 and fails although both sides are allowed.
    int64_t bytes = static_cast<int64_t>(w) * h * ch * static_cast<int64_t>(CV_ELEM_SIZE1(depth));
    check(bytes <= kMaxImageBytes, KY_ERR_TOO_LARGE);
}

void checkPixel(const cv::Mat& m, int32_t x, int32_t y, int32_t ch) {
    check(x >= 0 && y >= 0 && x < m.cols && y < m.rows, KY_ERR_OUT_OF_RANGE);
    check(ch >= 0 && ch < m.channels(), KY_ERR_OUT_OF_RANGE);
}

// The index counts values, not pixels: x = 2, c = 1 in a 3-channel row is value 7. Any depth other
// than 8 or 16 bit is read as float.
double readAt(const cv::Mat& m, int y, int x, int c) {
    switch (m.depth()) {
    case CV_8U: return m.ptr<uint8_t>(y)[x * m.channels() + c];
    case CV_16U: return m.ptr<uint16_t>(y)[x * m.channels() + c];
    default: return m.ptr<float>(y)[x * m.channels() + c];
    }
}

void writeAt(cv::Mat& m, int y, int x, int c, double v) {
    switch (m.depth()) {
    // saturate_cast rounds and clamps, so 300 is stored as 255 and -4 as 0.
    case CV_8U: m.ptr<uint8_t>(y)[x * m.channels() + c] = cv::saturate_cast<uint8_t>(v); break;
    case CV_16U: m.ptr<uint16_t>(y)[x * m.channels() + c] = cv::saturate_cast<uint16_t>(v); break;
    default: m.ptr<float>(y)[x * m.channels() + c] = static_cast<float>(v); break;
    }
}

cv::Mat imageFromData(int32_t w, int32_t h, int32_t ch, int depth, const void* data, int64_t rowBytes) {
    const int64_t packed = static_cast<int64_t>(w) * ch * CV_ELEM_SIZE1(depth);
    // Five 3-channel 8-bit pixels pack to 15 bytes; rowBytes 16 then skips one padding byte per
    // row.
    if (rowBytes == 0) rowBytes = packed;
    check(rowBytes >= packed, KY_ERR_BAD_ARGUMENT);
    cv::Mat m(h, w, CV_MAKETYPE(depth, ch));
    for (int y = 0; y < h; ++y)
        std::memcpy(m.ptr(y), static_cast<const uint8_t*>(data) + y * rowBytes, static_cast<size_t>(packed));
    return m;
}

cv::Mat reshapeImage(const cv::Mat& m, int32_t w, int32_t h, int32_t ch) {
    checkImageSize(w, h, ch, m.depth());
    check(static_cast<int64_t>(w) * h * ch == static_cast<int64_t>(m.total()) * m.channels(), KY_ERR_BAD_ARGUMENT);
    // Changing the row count needs gap-free data, so a view with gaps is cloned first. Otherwise
    // the result shares its pixels with m.
    cv::Mat c = m.isContinuous() ? m : m.clone();
    return c.reshape(ch, h);
}

cv::Mat subImage(const cv::Mat& m, int32_t x, int32_t y, int32_t w, int32_t h) {
    cv::Rect r = cv::Rect(x, y, w, h) & cv::Rect(0, 0, m.cols, m.rows);
    check(r.area() > 0, KY_ERR_OUT_OF_RANGE);
    return m(r).clone();
}

void pasteImage(cv::Mat& dst, const cv::Mat& src, int32_t x, int32_t y, bool overlapping) {
    cv::Rect target = cv::Rect(x, y, src.cols, src.rows) & cv::Rect(0, 0, dst.cols, dst.rows);
    if (target.area() <= 0) return;
    // The part cut off at dst's left or top is skipped in src as well: x = -3 with a 10 wide src
    // starts at src column 3 and copies 7 columns.
    cv::Mat part = src(cv::Rect(target.x - x, target.y - y, target.width, target.height));
    // Without the clone, overlapping source pixels could be overwritten before they are read.
    if (overlapping) part = part.clone();
    part.copyTo(dst(target));
}

double valueSubPix(const cv::Mat& m, double x, double y, int32_t ch) {
    int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    // On the last column or row the neighbour is clamped to the pixel itself, so x = cols - 1
    // stays inside.
    int x1 = std::min(x0 + 1, m.cols - 1), y1 = std::min(y0 + 1, m.rows - 1);
    double fx = x - x0, fy = y - y0;
    return (1 - fy) * ((1 - fx) * readAt(m, y0, x0, ch) + fx * readAt(m, y0, x1, ch)) +
           fy * ((1 - fx) * readAt(m, y1, x0, ch) + fx * readAt(m, y1, x1, ch));
}

cv::Mat mergeImages(const std::vector<cv::Mat>& parts) {
    int total = 0;
    for (const cv::Mat& p : parts) total += p.channels();
    check(total <= 4, KY_ERR_TYPE_MISMATCH);
    cv::Mat out;
    cv::merge(parts, out);
    return out;
}

cv::Mat tileImages(const std::vector<cv::Mat>& mats, int32_t columns) {
    int cw = 0, chh = 0;
    for (const cv::Mat& m : mats) {
        cw = std::max(cw, m.cols);
        chh = std::max(chh, m.rows);
    }
    // mats must not be empty and columns must be at least 1, because cols is a divisor below. Five
    // images in 3 columns give (5 + 2) / 3 = 2 rows.
    int cols = std::min<int>(columns, static_cast<int>(mats.size()));
    int rows = (static_cast<int>(mats.size()) + cols - 1) / cols;
    check(static_cast<int64_t>(cw) * cols <= kMaxSide && static_cast<int64_t>(chh) * rows <= kMaxSide, KY_ERR_TOO_LARGE);
    checkImageSize(cw * cols, chh * rows, mats[0].channels(), mats[0].depth());
    cv::Mat out(chh * rows, cw * cols, mats[0].type(), cv::Scalar::all(0));
    for (size_t k = 0; k < mats.size(); ++k) {
        int r = static_cast<int>(k) / cols, c = static_cast<int>(k) % cols;
        mats[k].copyTo(out(cv::Rect(c * cw, r * chh, mats[k].cols, mats[k].rows)));
    }
    return out;
}

void greyHistogram(const cv::Mat& m, double hist[256]) {
    std::fill(hist, hist + 256, 0.0);
    for (int y = 0; y < m.rows; ++y) {
        const uint8_t* p = m.ptr<uint8_t>(y);
        for (int x = 0; x < m.cols; ++x) hist[p[x]] += 1;
    }
}

void greyEntropy(const cv::Mat& m, double& entropy, double& anisotropy) {
    double hist[256];
    greyHistogram(m, hist);
    const double n = static_cast<double>(m.total());
    double e = 0, lower = 0, cum = 0;
    bool below = true;
    for (int g = 0; g < 256; ++g) {
        double p = hist[g] / n;
        if (p <= 0) continue;
        double t = -p * std::log2(p);
        e += t;
        // The grey value at which cum reaches one half still counts as below. Two equally frequent
        // values give e = 1 and lower = 0.5.
        if (below) lower += t;
        cum += p;
        if (cum >= 0.5) below = false;
    }
    entropy = e;
    anisotropy = e > 0 ? lower / e : 0;
}

int otsuThreshold(const cv::Mat& m) {
    double hist[256];
    greyHistogram(m, hist);
    // the split that maximises the variance between the classes
    const double n = static_cast<double>(m.total());
    double mu = 0;
    for (int g = 0; g < 256; ++g) mu += g * hist[g] / n;
    double q1 = 0, mu1 = 0, best = -1;
    int t = 0;
    for (int g = 0; g < 256; ++g) {
        double p = hist[g] / n;
        double q1n = q1 + p;
        // A split with one practically empty class is skipped, since 1 - q1 is a divisor below. An
        // image of one grey value therefore returns 0.
        if (std::min(q1n, 1 - q1n) < 1e-12 || q1n > 1 - 1e-12) {
            q1 = q1n;
            mu1 = q1n > 0 ? (mu1 * q1 + g * p) / q1n : 0;
            continue;
        }
        mu1 = (mu1 * q1 + g * p) / q1n;
        q1 = q1n;
        double mu2 = (mu - q1 * mu1) / (1 - q1);
        double s = q1 * (1 - q1) * (mu1 - mu2) * (mu1 - mu2);
        // Strictly greater keeps the lowest of equal splits: half 10 and half 200 returns 10, not
        // 199.
        if (s > best) {
            best = s;
            t = g;
        }
    }
    return t;
}

}  // namespace ky

namespace ky {

cv::Mat erodeRect(const cv::Mat& m, int32_t w, int32_t h) {
    check(w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide, KY_ERR_BAD_ARGUMENT);
    cv::Mat out;
    cv::erode(m, out, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(w, h)), cv::Point(-1, -1), 1,
              cv::BORDER_REPLICATE);
    return out;
}

}  // namespace ky
