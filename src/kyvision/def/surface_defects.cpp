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
//   (sigma 12) of the pixels inside the region divided by the Gaussian of
//   their weights, computed three times, the pixels that deviate by more
//   than the sensitivity getting weight 0 the next time. So neither the
//   defects themselves nor the pixels outside the region pull the
//   background towards them. A pixel deviates when |image - background|
//   exceeds the sensitivity.
// The deviation is smoothed first (Gaussian of sigma `smooth`), which lets
// fine texture average out and leaves the defects, which are larger. The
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

cv::Mat robustBackground(const cv::Mat& grey, const cv::Mat& mask, double clip) {
    cv::Mat w;
    mask.convertTo(w, CV_32F, 1.0 / 255.0);
    cv::Mat bg;
    for (int it = 0; it < 3; ++it) {
        cv::Mat num, den;
        cv::GaussianBlur(grey.mul(w), num, cv::Size(), kBackgroundSigma, kBackgroundSigma, cv::BORDER_REPLICATE);
        cv::GaussianBlur(w, den, cv::Size(), kBackgroundSigma, kBackgroundSigma, cv::BORDER_REPLICATE);
        cv::Mat none = den < 1e-4f;
        bg = num / cv::max(den, 1e-4f);
        grey.copyTo(bg, none);
        cv::Mat keep = cv::abs(grey - bg) <= clip;
        cv::Mat nw;
        keep.convertTo(nw, CV_32F, 1.0 / 255.0);
        cv::Mat m;
        mask.convertTo(m, CV_32F, 1.0 / 255.0);
        w = nw.mul(m);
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
    cv::Mat sm = dev;
    if (s.smooth > 0) cv::GaussianBlur(dev, sm, cv::Size(), s.smooth, s.smooth, cv::BORDER_REPLICATE);
    // signed deviation as the mode sees it: positive where it counts
    cv::Mat seen;
    if (s.mode == kDark) seen = -sm;
    else if (s.mode == kLight) seen = sm;
    else seen = cv::abs(sm);
    cv::Mat strong, weak;
    if (limit.empty()) {
        strong = seen > s.sensitivity;
        weak = seen > s.sensitivity / 2;
    } else {
        strong = seen > limit;
        weak = seen > limit * 0.5f;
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
