// Surface defects: pixels that differ from a reference by more than a
// tolerance, grouped into defects.
//
// Method. The reference is either learned from good parts or taken from the
// image itself.
// - Learned (a variation model, as in the textbook form of C. Steger, M.
//   Ulrich and C. Wiedemann, "Machine Vision Algorithms and Applications",
//   2nd ed., 2018, section 3.4.1.4): the mean of the good images, and per
//   pixel the deviation sigma^2 = s^2 + (shift |grad mean|)^2, where s is
//   the pixels' standard deviation over the good images (at least 1 grey
//   level; from one image: the image's noise, 1.4826 times the median
//   absolute difference between the image and its Gaussian smoothing of
//   sigma 1, over 0.8) and the gradient term lets edges move by `shift`
//   pixels. A pixel deviates when |image - mean| exceeds
//   max(sensitivity, factor sigma).
// - Self-referenced: the reference is the image's smooth background,
//   estimated by normalised convolution (H. Knutsson and C.-F. Westin,
//   "Normalized and differential convolution", CVPR 1993): the Gaussian
//   (sigma 12, taken on a copy reduced 4 times) of the pixels inside the
//   region divided by the Gaussian of their weights, computed three times,
//   the pixels that deviate by more
//   than the sensitivity getting weight 0 the next time. So neither the
//   defects themselves nor the pixels outside the region pull the
//   background towards them. A pixel deviates when |image - background|
//   exceeds the sensitivity.
// The deviation is smoothed first, which lets fine texture average out and
// leaves the defects, which are larger: per pixel the strongest of a
// Gaussian of sigma `smooth` (spots, dents) and of the means along short
// lines (6 smooth + 1 pixels) in 8 directions (thin scratches, whose
// contrast a round filter would spread away). The
// deviating pixels seed a hysteresis: the connected (8-neighbourhood)
// pixels beyond half the threshold that hold a seed form one defect
// (J. Canny's hysteresis, IEEE PAMI 8(6), 1986), so that a scratch is found
// whole rather than in pieces; defects smaller than the least area are
// left out. Mode 0 looks for darker pixels only, 1 for lighter, 2 both.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "kyvision/def/defects.hpp"

namespace ky::def {

namespace {

constexpr double kBackgroundSigma = 12.0;
constexpr size_t kMaxDefects = 10000;

// The background is smooth: its convolutions run on a copy reduced 4 times
// (sigma 3 there), the weights are set at full resolution.
cv::Mat robustBackground(const cv::Mat& grey, const cv::Mat& mask, double clip) {
    const int f = grey.rows >= 64 && grey.cols >= 64 ? 4 : 1;
    const cv::Size small((grey.cols + f - 1) / f, (grey.rows + f - 1) / f);
    const double sigma = kBackgroundSigma / f;
    cv::Mat inside;
    mask.convertTo(inside, CV_32F, 1.0 / 255.0);
    cv::Mat w = inside, bg;
    for (int it = 0; it < 3; ++it) {
        cv::Mat gw = grey.mul(w), num, den;
        cv::resize(gw, num, small, 0, 0, cv::INTER_AREA);
        cv::resize(w, den, small, 0, 0, cv::INTER_AREA);
        cv::GaussianBlur(num, num, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
        cv::GaussianBlur(den, den, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
        cv::Mat ratio = num / cv::max(den, 1e-4f);
        cv::Mat none = den < 1e-4f;
        cv::resize(ratio, bg, grey.size(), 0, 0, cv::INTER_LINEAR);
        cv::Mat noneFull;
        cv::resize(none, noneFull, grey.size(), 0, 0, cv::INTER_NEAREST);
        grey.copyTo(bg, noneFull);
        cv::Mat keep = cv::abs(grey - bg) <= clip, kw;
        keep.convertTo(kw, CV_32F, 1.0 / 255.0);
        w = kw.mul(inside);
    }
    return bg;
}

// 1.4826 median |g - G1(g)| / 0.8: the noise of one image.
double noiseOf(const cv::Mat& g) {
    cv::Mat s, d;
    cv::GaussianBlur(g, s, cv::Size(), 1.0, 1.0, cv::BORDER_REPLICATE);
    d = cv::abs(g - s);
    std::vector<float> v(d.begin<float>(), d.end<float>());
    if (v.empty()) return 1.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return std::max(1.0, 1.4826 * v[v.size() / 2] / 0.8);
}

// Length, width and angle of the smallest rotated rectangle round the
// pixels of a component (pixel extents, so a single pixel is 1 x 1).
void rectOf(const std::vector<cv::Point2f>& pts, double& length, double& width, double& phi) {
    const cv::RotatedRect r = cv::minAreaRect(pts);
    double a = r.size.width, b = r.size.height, ang = r.angle * CV_PI / 180.0;
    if (b > a) std::swap(a, b), ang += CV_PI / 2;
    length = a + 1, width = b + 1;
    // OpenCV's angle turns x towards y (rows down); ours counter-clockwise as seen
    phi = -ang;
    while (phi <= -CV_PI / 2) phi += CV_PI;
    while (phi > CV_PI / 2) phi -= CV_PI;
}

// The deviation as the mode sees it (positive where it counts: darker for
// mode 0, lighter for 1, either for 2), smoothed: the strongest of a
// Gaussian of sigma `smooth` (blobs) and of means along lines of 6 sigma + 1
// pixels in 8 directions (scratches, which a round filter would blur away).
cv::Mat smoothedDeviation(const cv::Mat& dev, int32_t mode, double smooth, bool lines = true) {
    auto oriented = [mode](const cv::Mat& x) -> cv::Mat {
        if (mode == kDark) return -x;
        if (mode == kLight) return x;
        return cv::abs(x);
    };
    if (smooth <= 0) return oriented(dev);
    cv::Mat g;
    cv::GaussianBlur(dev, g, cv::Size(), smooth, smooth, cv::BORDER_REPLICATE);
    cv::Mat seen = oriented(g);
    if (!lines) return seen;
    const int half = std::max(2, static_cast<int>(std::lround(3 * smooth)));
    const int side = 2 * half + 1;
    for (int k = 0; k < 8; ++k) {
        const double a = k * CV_PI / 8;
        cv::Mat kernel = cv::Mat::zeros(side, side, CV_32F);
        const cv::Point2d d(half * std::cos(a), half * std::sin(a));
        const cv::Point2d c(half, half);
        cv::line(kernel, c - d, c + d, cv::Scalar(1), 1, cv::LINE_8);
        kernel /= cv::sum(kernel)[0];
        cv::Mat r;
        cv::filter2D(dev, r, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        seen = cv::max(seen, oriented(r));
    }
    return seen;
}

}  // namespace

cv::Mat greyOf(const cv::Mat& img) {
    check(img.channels() >= 1 && img.channels() <= 4 && img.channels() != 2, KY_ERR_WRONG_TYPE);
    cv::Mat g = img;
    if (g.channels() == 3) cv::cvtColor(g, g, cv::COLOR_RGB2GRAY);
    else if (g.channels() == 4) cv::cvtColor(g, g, cv::COLOR_RGBA2GRAY);
    cv::Mat f;
    g.convertTo(f, CV_32F);
    return f;
}

void learnReference(const std::vector<cv::Mat>& good, cv::Mat& mean, cv::Mat& variance) {
    check(!good.empty(), KY_ERR_EMPTY_OBJECT);
    const cv::Size size = good[0].size();
    cv::Mat sum = cv::Mat::zeros(size, CV_64F), sq = cv::Mat::zeros(size, CV_64F);
    for (const cv::Mat& g : good) {
        check(g.size() == size, KY_ERR_TYPE_MISMATCH);
        cv::Mat d;
        g.convertTo(d, CV_64F);
        sum += d;
        sq += d.mul(d);
    }
    const double n = static_cast<double>(good.size());
    cv::Mat m64 = sum / n;
    cv::Mat var;
    if (good.size() >= 2) {
        var = (sq - sum.mul(sum) / n) / (n - 1);
        var = cv::max(var, 1.0);
        cv::blur(var, var, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    } else {
        m64.convertTo(mean, CV_32F);
        const double s = noiseOf(mean);
        var = cv::Mat(size, CV_64F, cv::Scalar(s * s));
    }
    m64.convertTo(mean, CV_32F);
    cv::Mat v32;
    var.convertTo(v32, CV_32F);
    variance = v32;  // the gradient term is added for the shift in use (surfaceDefects)
}

void surfaceDefects(const cv::Mat& grey, const cv::Mat& mask, const cv::Mat& mean, const cv::Mat& variance,
                    const SurfaceSettings& s, DefectResultObj& out) {
    cv::Mat dev, limit;
    if (mean.empty()) {
        dev = grey - robustBackground(grey, mask, s.sensitivity);
    } else {
        check(grey.size() == mean.size(), KY_ERR_TYPE_MISMATCH);
        dev = grey - mean;
        // the variance of the good parts; edges may move by shift
        cv::Mat gx, gy, mag2;
        cv::Sobel(mean, gx, CV_32F, 1, 0, 3, 0.125, 0, cv::BORDER_REPLICATE);
        cv::Sobel(mean, gy, CV_32F, 0, 1, 3, 0.125, 0, cv::BORDER_REPLICATE);
        mag2 = gx.mul(gx) + gy.mul(gy);
        cv::Mat sd;
        cv::sqrt(variance + mag2 * static_cast<float>(s.shift * s.shift), sd);
        limit = cv::max(sd * static_cast<float>(s.factor), static_cast<float>(s.sensitivity));
    }
    const cv::Mat seen = smoothedDeviation(dev, s.mode, s.smooth);
    // a defect's pixels: those of its component whose own deviation (with
    // the round smoothing only: the line means spread a scratch sideways)
    // passes half the threshold
    const cv::Mat own = smoothedDeviation(dev, s.mode, s.smooth, false);
    cv::Mat strong, weak, pixels;
    if (limit.empty()) {
        strong = seen > s.sensitivity;
        weak = seen > s.sensitivity / 2;
        pixels = own > s.sensitivity / 2;
    } else {
        strong = seen > limit;
        weak = seen > limit * 0.5f;
        pixels = own > limit * 0.5f;
    }
    strong &= mask;
    weak &= mask;
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(weak, labels, stats, centroids, 8, CV_32S);
    std::vector<char> seeded(static_cast<size_t>(n), 0);
    for (int r = 0; r < strong.rows; ++r) {
        const uint8_t* st = strong.ptr<uint8_t>(r);
        const int32_t* lb = labels.ptr<int32_t>(r);
        for (int c = 0; c < strong.cols; ++c)
            if (st[c]) seeded[static_cast<size_t>(lb[c])] = 1;
    }
    std::vector<int> keep;
    for (int l = 1; l < n; ++l)
        if (seeded[static_cast<size_t>(l)] && stats.at<int32_t>(l, cv::CC_STAT_AREA) >= s.minArea) keep.push_back(l);
    std::sort(keep.begin(), keep.end(), [&](int a, int b) {
        return stats.at<int32_t>(a, cv::CC_STAT_AREA) > stats.at<int32_t>(b, cv::CC_STAT_AREA);
    });
    if (keep.size() > kMaxDefects) keep.resize(kMaxDefects);
    out.clear();
    out.kind = 1;
    out.deviation = dev.clone();
    for (int l : keep) {
        const cv::Rect box(stats.at<int32_t>(l, cv::CC_STAT_LEFT), stats.at<int32_t>(l, cv::CC_STAT_TOP),
                           stats.at<int32_t>(l, cv::CC_STAT_WIDTH), stats.at<int32_t>(l, cv::CC_STAT_HEIGHT));
        cv::Mat sub = labels(box) == l;
        cv::Mat refined = sub & pixels(box);
        if (cv::countNonZero(refined) > 0) sub = refined;
        std::vector<cv::Point2f> pts;
        double sum = 0, sr = 0, sc = 0, extreme = 0;
        for (int r = 0; r < box.height; ++r)
            for (int c = 0; c < box.width; ++c) {
                if (!sub.at<uint8_t>(r, c)) continue;
                const int rr = box.y + r, cc = box.x + c;
                const double v = dev.at<float>(rr, cc);
                sum += v, sr += rr, sc += cc;
                if (std::abs(v) > std::abs(extreme)) extreme = v;
                pts.emplace_back(static_cast<float>(cc), static_cast<float>(rr));
            }
        const double a = static_cast<double>(pts.size());
        DefectItem item;
        item.region = fromMask(sub, box.y, box.x);
        auto ro = std::make_shared<RegionObj>();
        ro->re = item.region;
        item.object = ro;
        double length, width, phi;
        rectOf(pts, length, width, phi);
        item.values = {sr / a, sc / a, a, sum / a, extreme, length, width, phi};
        out.items.push_back(std::move(item));
    }
}

}  // namespace ky::def
