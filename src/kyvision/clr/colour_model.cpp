// Colour models: training, the colour distance and its look-up table.
//
// Method. A colour is split into its chromaticity (two coordinates) and its
// brightness, because a change of illumination scales the RGB values of a
// surface (for a matte surface under one light, all three by the same
// factor) and leaves its chromaticity alone: normalised rgb and hue /
// saturation are invariant under such a scaling (T. Gevers and A. W. M.
// Smeulders, "Color-based object recognition", Pattern Recognition 32(3),
// 1999). The chromatic coordinates of the three colour spaces:
//   RGB  100 (R + 1) / S and 100 (G + 1) / S with S = R + G + B + 3
//        (the offsets make black achromatic instead of undefined);
//   HSV  100 s cos h and 100 s sin h (hue as an angle, no wrap at red);
//   Lab  100 a / (L + 16) and 100 b / (L + 16) (a, b and L + 16 all grow as
//        the cube root of a scaled intensity).
// The brightness is ln(I + 1) with I = (R + G + B) / 3.
//
// A model holds one to four clusters. The training pixels (at most 40000,
// taken evenly) are grouped by k-means (S. Lloyd, "Least squares
// quantization in PCM", IEEE Trans. Inf. Theory 28(2), 1982; k-means++
// seeding with a fixed seed) for k = 1..4 on the standardised coordinates,
// and the k with the least Bayesian information criterion (G. Schwarz,
// "Estimating the dimension of a model", Ann. Statist. 6(2), 1978) of the
// clusters taken as Gaussians is kept, so that a two-coloured label gives
// two clusters and an even colour with noise one. Each cluster keeps the
// mean and covariance of its chromatic coordinates and the mean and spread
// of its log brightness.
//
// The distance of a colour c with brightness b from a cluster is
//   d^2 = (c - m)' (C + F(c))^-1 (c - m) + w^2 ((b - mb) / max(sb, 0.3))^2
// and from a model the least over its clusters. F(c) is the sensor noise
// carried into the chromatic coordinates at the colour itself: J J' s0^2
// with J the Jacobian of the coordinates by R, G, B (numerically) and s0
// the noise of the training pixels (the square root of the least
// eigenvalue of their RGB covariance, 1..12 grey levels): dark colours have
// unsteady chromaticity, and a model trained in bright light still accepts
// the noisier chromaticity of the same surface in dim light. The floor of
// 0.3 on the log-brightness spread lets the brightness vary by a factor of
// about 0.6 to 1.4 at a distance below 2; w (the model's weight, 1) sets
// how much brightness counts against chromaticity.
//
// The distance of every colour is computed once per model into a table of
// 64 x 64 x 64 bins over RGB (4 grey levels per bin; the bin's centre
// stands for it, and the noise floor covers the bin's width), so that
// thresholding and classifying an image is one table look-up per pixel.
// The model's own tolerance is 1.3 times the distance within which 99% of
// its training pixels lie, at least 3.5.
#include "kyvision/clr/colour_model.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <opencv2/imgproc.hpp>

namespace ky::clr {

namespace {

constexpr double kLnFloor = 0.3;
constexpr int kMaxTrain = 40000;

// Chromatic coordinates and log brightness of N colours (N x 1, CV_32FC3,
// 0..255) as N x 3 doubles.
cv::Mat features(const cv::Mat& rgb, int32_t space) {
    cv::Mat conv;
    if (space == kHsv || space == kLab) {
        cv::Mat unit;
        rgb.convertTo(unit, CV_32F, 1.0 / 255.0);
        cv::cvtColor(unit, conv, space == kHsv ? cv::COLOR_RGB2HSV : cv::COLOR_RGB2Lab);
    }
    cv::Mat out(rgb.rows, 3, CV_64F);
    for (int i = 0; i < rgb.rows; ++i) {
        const cv::Vec3f p = rgb.at<cv::Vec3f>(i);
        double* o = out.ptr<double>(i);
        const double intensity = (static_cast<double>(p[0]) + p[1] + p[2]) / 3.0;
        o[2] = std::log(intensity + 1.0);
        if (space == kRgb) {
            const double s = static_cast<double>(p[0]) + p[1] + p[2] + 3.0;
            o[0] = 100.0 * (p[0] + 1.0) / s;
            o[1] = 100.0 * (p[1] + 1.0) / s;
        } else if (space == kHsv) {
            const cv::Vec3f q = conv.at<cv::Vec3f>(i);
            const double h = q[0] * CV_PI / 180.0;
            o[0] = 100.0 * q[1] * std::cos(h);
            o[1] = 100.0 * q[1] * std::sin(h);
        } else {
            const cv::Vec3f q = conv.at<cv::Vec3f>(i);
            const double l = std::max(0.0, static_cast<double>(q[0])) + 16.0;
            o[0] = 100.0 * q[1] / l;
            o[1] = 100.0 * q[2] / l;
        }
    }
    return out;
}

// Noise floors (2 x 2, as 3 doubles xx, xy, yy per colour) of the chromatic
// coordinates at each colour for sensor noise sigma.
cv::Mat noiseFloor(const cv::Mat& rgb, const cv::Mat& f0, int32_t space, double sigma) {
    cv::Mat jac[3];
    for (int k = 0; k < 3; ++k) {
        cv::Mat moved = rgb.clone();
        cv::Mat step(rgb.rows, 1, CV_32F);
        for (int i = 0; i < rgb.rows; ++i) {
            float& v = moved.at<cv::Vec3f>(i)[k];
            const float s = v > 254.0f ? -1.0f : 1.0f;
            v += s;
            step.at<float>(i) = s;
        }
        cv::Mat f1 = features(moved, space);
        jac[k].create(rgb.rows, 2, CV_64F);
        for (int i = 0; i < rgb.rows; ++i)
            for (int j = 0; j < 2; ++j)
                jac[k].at<double>(i, j) = (f1.at<double>(i, j) - f0.at<double>(i, j)) / step.at<float>(i);
    }
    cv::Mat out(rgb.rows, 3, CV_64F);
    const double s2 = sigma * sigma;
    for (int i = 0; i < rgb.rows; ++i) {
        double xx = 0, xy = 0, yy = 0;
        for (int k = 0; k < 3; ++k) {
            const double a = jac[k].at<double>(i, 0), b = jac[k].at<double>(i, 1);
            xx += a * a, xy += a * b, yy += b * b;
        }
        out.at<double>(i, 0) = s2 * xx;
        out.at<double>(i, 1) = s2 * xy;
        out.at<double>(i, 2) = s2 * yy;
    }
    return out;
}

double clusterDistance2(const Cluster& c, const double* f, const double* floor, double weight) {
    const double a = c.cov(0, 0) + floor[0], b = c.cov(0, 1) + floor[1], d = c.cov(1, 1) + floor[2];
    double det = a * d - b * b;
    if (!(det > 1e-12)) det = 1e-12;
    const double dx = f[0] - c.mean[0], dy = f[1] - c.mean[1];
    const double chroma = (d * dx * dx - 2 * b * dx * dy + a * dy * dy) / det;
    const double bright = weight * (f[2] - c.lnMean) / std::max(c.lnSigma, kLnFloor);
    return chroma + bright * bright;
}

// Smallest eigenvalue of the RGB covariance of pixels -> noise sigma.
double noiseOf(const cv::Mat& rgb) {
    if (rgb.rows < 8) return 2.0;
    cv::Mat flat = rgb.reshape(1, rgb.rows), cov, mean;
    cv::calcCovarMatrix(flat, cov, mean, cv::COVAR_NORMAL | cv::COVAR_ROWS | cv::COVAR_SCALE, CV_64F);
    cv::Mat ev;
    cv::eigen(cov, ev);
    const double least = ev.at<double>(2);
    return std::clamp(std::sqrt(std::max(least, 0.0)), 1.0, 12.0);
}

struct Grouping {
    int k = 1;
    std::vector<int> labels;
};

// Clusters by k-means on the standardised coordinates, k by the BIC.
Grouping group(const cv::Mat& f, const cv::Mat& rgb, int32_t space, double sigma) {
    const int n = f.rows;
    Grouping best;
    best.labels.assign(static_cast<size_t>(n), 0);
    if (n < 40) return best;
    cv::Mat z(n, 3, CV_32F);
    for (int j = 0; j < 3; ++j) {
        cv::Scalar m, s;
        cv::meanStdDev(f.col(j), m, s);
        const double scale = std::max(s[0], 1e-6);
        for (int i = 0; i < n; ++i) z.at<float>(i, j) = static_cast<float>((f.at<double>(i, j) - m[0]) / scale);
    }
    cv::RNG& rng = cv::theRNG();
    const uint64 saved = rng.state;
    double bestBic = 0;
    for (int k = 1; k <= kMaxClusters; ++k) {
        if (n < 40 * k) break;
        std::vector<int> labels;
        cv::Mat centres;
        if (k == 1) labels.assign(static_cast<size_t>(n), 0);
        else {
            rng.state = 0x9E3779B97F4A7C15ull;
            cv::kmeans(z, k, labels, cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 1e-4), 2,
                       cv::KMEANS_PP_CENTERS, centres);
        }
        // log likelihood of each cluster as a Gaussian with the noise floor
        double logL = 0;
        bool tooSmall = false;
        for (int j = 0; j < k; ++j) {
            std::vector<int> idx;
            for (int i = 0; i < n; ++i)
                if (labels[static_cast<size_t>(i)] == j) idx.push_back(i);
            if (static_cast<int>(idx.size()) < std::max(10, n / 33)) {
                tooSmall = true;
                break;
            }
            cv::Mat fj(static_cast<int>(idx.size()), 3, CV_64F), pj(static_cast<int>(idx.size()), 1, CV_32FC3);
            for (size_t t = 0; t < idx.size(); ++t) {
                f.row(idx[t]).copyTo(fj.row(static_cast<int>(t)));
                pj.at<cv::Vec3f>(static_cast<int>(t)) = rgb.at<cv::Vec3f>(idx[t]);
            }
            cv::Mat cov, mu;
            cv::calcCovarMatrix(fj, cov, mu, cv::COVAR_NORMAL | cv::COVAR_ROWS | cv::COVAR_SCALE, CV_64F);
            cv::Scalar pm = cv::mean(pj);
            cv::Mat centre(1, 1, CV_32FC3, cv::Scalar(pm[0], pm[1], pm[2]));
            cv::Mat fc = features(centre, space);
            cv::Mat fl = noiseFloor(centre, fc, space, sigma);
            cv::Mat c = cov.clone();
            c.at<double>(0, 0) += fl.at<double>(0, 0);
            c.at<double>(0, 1) += fl.at<double>(0, 1);
            c.at<double>(1, 0) += fl.at<double>(0, 1);
            c.at<double>(1, 1) += fl.at<double>(0, 2);
            const double ib = std::exp(mu.at<double>(0, 2));
            c.at<double>(2, 2) += sigma * sigma / (3.0 * ib * ib);
            const double det = std::max(cv::determinant(c), 1e-300);
            const double tr = cv::trace(c.inv() * cov)[0];
            const double nj = static_cast<double>(idx.size());
            logL += nj * (std::log(nj / n) - 0.5 * (3 * std::log(2 * CV_PI) + std::log(det)) - 0.5 * tr);
        }
        if (tooSmall) break;
        const double bic = -2 * logL + 10.0 * k * std::log(static_cast<double>(n));
        if (k == 1 || bic < bestBic) {
            bestBic = bic;
            best.k = k;
            best.labels = labels;
        }
    }
    rng.state = saved;
    return best;
}

}  // namespace

void ColourModelObj::assign(const Object& src) {
    auto s = dynamic_cast<const ColourModelObj*>(&src);
    check(s != nullptr, KY_ERR_WRONG_TYPE);
    if (s == this) return;
    space = s->space;
    tolerance = s->tolerance;
    weight = s->weight;
    noise = s->noise;
    samples = s->samples;
    name = s->name;
    clusters = s->clusters;
    lut = s->lut;
}

std::string colourName(const cv::Vec3d& rgb) {
    cv::Mat p(1, 1, CV_32FC3, cv::Scalar(rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0)), hsv;
    cv::cvtColor(p, hsv, cv::COLOR_RGB2HSV);
    const cv::Vec3f q = hsv.at<cv::Vec3f>(0);
    const double h = q[0], s = q[1], v = q[2];
    if (v < 0.12) return "black";
    if (s < 0.2) return v > 0.75 ? "white" : "grey";
    if (h < 15 || h >= 345) return "red";
    if (h < 45) return v < 0.5 ? "brown" : "orange";
    if (h < 70) return "yellow";
    if (h < 165) return "green";
    if (h < 195) return "cyan";
    if (h < 255) return "blue";
    if (h < 285) return "violet";
    return "magenta";
}

namespace {
// The coordinates of every bin's centre and their noise floor for a noise
// of 1 grey level, per colour space: the same for every model, computed
// once on first use (6 MB per space).
struct BinTable {
    cv::Mat f;      // kLutSize x 3 doubles: chromatic coordinates, log brightness
    cv::Mat floor;  // kLutSize x 3 doubles: xx, xy, yy
};
const BinTable& binTable(int32_t space) {
    static std::once_flag once[3];
    static BinTable tables[3];
    std::call_once(once[space], [space] {
        cv::Mat centres(static_cast<int>(kLutSize), 1, CV_32FC3);
        const float half = static_cast<float>(1 << (8 - kLutBits)) / 2.0f - 0.5f;
        const int s = 8 - kLutBits;
        for (int r = 0; r < kLutSide; ++r)
            for (int g = 0; g < kLutSide; ++g)
                for (int b = 0; b < kLutSide; ++b) {
                    const int i = (r << (2 * kLutBits)) | (g << kLutBits) | b;
                    centres.at<cv::Vec3f>(i) = cv::Vec3f(static_cast<float>(r << s) + half,
                                                         static_cast<float>(g << s) + half,
                                                         static_cast<float>(b << s) + half);
                }
        BinTable& t = tables[space];
        t.f = features(centres, space);
        t.floor = noiseFloor(centres, t.f, space, 1.0);
    });
    return tables[space];
}
}  // namespace

void buildLut(ColourModelObj& m) {
    check(m.space >= kRgb && m.space <= kLab && !m.clusters.empty(), KY_ERR_EMPTY_OBJECT);
    const BinTable& bt = binTable(m.space);
    // The noise floor also covers the quantisation of a bin (uniform over
    // its width: width^2 / 12).
    const double q = static_cast<double>(1 << (8 - kLutBits));
    const double s2 = m.noise * m.noise + q * q / 12.0;
    auto table = std::make_shared<std::vector<uint16_t>>(kLutSize);
    const ColourModelObj& cm = m;
    cv::parallel_for_(cv::Range(0, static_cast<int>(kLutSize)), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            const double* u = bt.floor.ptr<double>(i);
            const double fl[3] = {s2 * u[0], s2 * u[1], s2 * u[2]};
            double best = 1e300;
            for (const Cluster& c : cm.clusters) best = std::min(best, clusterDistance2(c, bt.f.ptr<double>(i), fl, cm.weight));
            const double d = std::sqrt(best) * kLutScale;
            (*table)[static_cast<size_t>(i)] = static_cast<uint16_t>(std::min(d, 65535.0));
        }
    });
    m.lut = std::move(table);
}

cv::Mat rgb8(const cv::Mat& img) {
    check(img.channels() == 3 || img.channels() == 4, KY_ERR_WRONG_TYPE);
    cv::Mat m = img;
    if (m.channels() == 4) cv::cvtColor(m, m, cv::COLOR_RGBA2RGB);
    if (m.depth() == CV_8U) return m;
    cv::Mat out;
    if (m.depth() == CV_16U) m.convertTo(out, CV_8U, 1.0 / 257.0);
    else m.convertTo(out, CV_8U);
    return out;
}

void train(ColourModelObj& m, const cv::Mat& pixels, int32_t space) {
    check(space >= kRgb && space <= kLab, KY_ERR_BAD_ARGUMENT);
    check(pixels.rows > 0, KY_ERR_EMPTY_OBJECT);
    cv::Mat s = pixels;
    if (s.rows > kMaxTrain) {
        cv::Mat t(kMaxTrain, 1, CV_32FC3);
        for (int i = 0; i < kMaxTrain; ++i)
            t.at<cv::Vec3f>(i) = pixels.at<cv::Vec3f>(static_cast<int>(static_cast<int64_t>(i) * pixels.rows / kMaxTrain));
        s = t;
    }
    const cv::Mat f = features(s, space);
    const double sigma0 = noiseOf(s);
    Grouping gr = group(f, s, space, sigma0);

    ColourModelObj out;
    out.space = space;
    out.weight = 1.0;
    out.samples = pixels.rows;
    std::vector<std::pair<double, std::string>> names;
    double noise = 12.0;
    for (int j = 0; j < gr.k; ++j) {
        std::vector<int> idx;
        for (int i = 0; i < f.rows; ++i)
            if (gr.labels[static_cast<size_t>(i)] == j) idx.push_back(i);
        if (idx.empty()) continue;
        Cluster c;
        const double n = static_cast<double>(idx.size());
        c.share = n / f.rows;
        cv::Vec3d sum(0, 0, 0), rgbSum(0, 0, 0);
        cv::Mat pj(static_cast<int>(idx.size()), 1, CV_32FC3);
        for (size_t t = 0; t < idx.size(); ++t) {
            const double* x = f.ptr<double>(idx[t]);
            sum += cv::Vec3d(x[0], x[1], x[2]);
            const cv::Vec3f p = s.at<cv::Vec3f>(idx[t]);
            rgbSum += cv::Vec3d(p[0], p[1], p[2]);
            pj.at<cv::Vec3f>(static_cast<int>(t)) = p;
        }
        const cv::Vec3d mu = sum / n;
        cv::Matx22d cov = cv::Matx22d::zeros();
        double lnVar = 0;
        for (int i : idx) {
            const double* x = f.ptr<double>(i);
            const double dx = x[0] - mu[0], dy = x[1] - mu[1], db = x[2] - mu[2];
            cov(0, 0) += dx * dx, cov(0, 1) += dx * dy, cov(1, 1) += dy * dy;
            lnVar += db * db;
        }
        const double div = std::max(1.0, n - 1);
        cov(0, 0) /= div, cov(0, 1) /= div, cov(1, 1) /= div;
        cov(1, 0) = cov(0, 1);
        c.mean = cv::Vec2d(mu[0], mu[1]);
        c.cov = cov;
        c.lnMean = mu[2];
        c.lnSigma = std::sqrt(lnVar / div);
        out.clusters.push_back(c);
        noise = std::min(noise, noiseOf(pj));
        names.emplace_back(c.share, colourName(rgbSum / n));
    }
    out.noise = gr.k == 1 ? sigma0 : std::max(1.0, noise);
    std::sort(names.begin(), names.end(), [](auto& a, auto& b) { return a.first > b.first; });
    for (auto& [share, nm] : names)
        if (out.name.find(nm) == std::string::npos) out.name += (out.name.empty() ? "" : "+") + nm;
    if (out.name.size() > kMaxName) out.name.resize(kMaxName);
    buildLut(out);

    // the model's tolerance from the distances of its training pixels
    std::vector<uint16_t> d(static_cast<size_t>(s.rows));
    for (int i = 0; i < s.rows; ++i) {
        const cv::Vec3f p = s.at<cv::Vec3f>(i);
        auto q = [](float v) { return static_cast<uint32_t>(std::clamp(v, 0.0f, 255.0f)); };
        d[static_cast<size_t>(i)] = (*out.lut)[binOf(q(p[0]), q(p[1]), q(p[2]))];
    }
    const size_t k99 = std::min(d.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(d.size())));
    std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(k99), d.end());
    out.tolerance = std::max(3.5, 1.3 * d[k99] / kLutScale);
    m.assign(out);
}

}  // namespace ky::clr
