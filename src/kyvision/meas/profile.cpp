// 1D measuring: grey profiles along measuring regions and their edges.
//
// A profile has one value per step of one pixel along the region; each
// value is the mean over the region's width across the profile, sampled
// every pixel (bilinear or nearest). Edges are found in the profile
// smoothed by a Gaussian of the caller's sigma: the derivative by central
// differences, its local extremes whose magnitude reaches the threshold,
// and the extreme's position refined to a fraction of a step by the vertex
// of the parabola through the magnitude at the extreme and its two
// neighbours. For an ideal step blurred by a symmetric kernel the
// derivative is symmetric about the edge, so the vertex lies on it; the
// parabola's bias for a Gaussian-shaped peak is below 0.02 px for sigma >=
// 1 (the benchmark bench_meas measures it on generated edges).
#include "kyvision/meas/profile.hpp"

#include <algorithm>
#include <cmath>

namespace ky::meas {

namespace {

template <class T>
double valueAt(const cv::Mat& img, int y, int x) {
    y = std::clamp(y, 0, img.rows - 1);
    x = std::clamp(x, 0, img.cols - 1);
    return static_cast<double>(img.at<T>(y, x));
}

template <class T>
double sampleT(const cv::Mat& img, double row, double col, int32_t interpolation) {
    // far outside: the border (and no coordinate too large for an int)
    row = std::clamp(row, -1.0, static_cast<double>(img.rows));
    col = std::clamp(col, -1.0, static_cast<double>(img.cols));
    if (interpolation == 0) return valueAt<T>(img, static_cast<int>(std::lround(row)), static_cast<int>(std::lround(col)));
    const double fy = std::floor(row), fx = std::floor(col);
    const int y = static_cast<int>(fy), x = static_cast<int>(fx);
    const double dy = row - fy, dx = col - fx;
    return (1 - dy) * ((1 - dx) * valueAt<T>(img, y, x) + dx * valueAt<T>(img, y, x + 1)) +
           dy * ((1 - dx) * valueAt<T>(img, y + 1, x) + dx * valueAt<T>(img, y + 1, x + 1));
}

double sample(const cv::Mat& img, double row, double col, int32_t interpolation) {
    switch (img.depth()) {
    case CV_8U: return sampleT<uint8_t>(img, row, col, interpolation);
    case CV_16U: return sampleT<uint16_t>(img, row, col, interpolation);
    default: return sampleT<float>(img, row, col, interpolation);
    }
}

void checkImage(const cv::Mat& img) {
    check(!img.empty(), KY_ERR_EMPTY_OBJECT);
    check(img.channels() == 1, KY_ERR_TYPE_MISMATCH);
}

// Offsets -(m-1)/2 .. (m-1)/2 of m samples across a half width.
int across(double half) { return static_cast<int>(std::floor(2 * std::max(half, 0.0))) + 1; }

}  // namespace

bool outside(const cv::Mat& img, const MeasureRegion& r) {
    // the box round the rectangle against the pixels' squares
    const double reach = std::abs(r.len1) + std::abs(r.len2);
    return !(r.row + reach >= -0.5 && r.row - reach <= img.rows - 0.5 && r.col + reach >= -0.5 &&
             r.col - reach <= img.cols - 0.5);
}

Profile rectProfile(const cv::Mat& img, const MeasureRegion& r, int32_t interpolation) {
    checkImage(img);
    check(interpolation == 0 || interpolation == 1, KY_ERR_BAD_ARGUMENT);
    check(r.len1 >= 0.5 && r.len1 <= 1e5 && r.len2 >= 0 && r.len2 <= 1e5, KY_ERR_BAD_ARGUMENT);
    check(!outside(img, r), KY_ERR_OUT_OF_RANGE);
    Profile p;
    const cv::Point2d u = dirOf(r.phi), v(-u.y, u.x);
    const int n = static_cast<int>(std::floor(2 * r.len1)) + 1, m = across(r.len2);
    p.start = cv::Point2d(r.row, r.col) - ((n - 1) / 2.0) * u;
    p.step = u;
    p.values.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        double sum = 0;
        const cv::Point2d c = p.start + i * u;
        for (int k = 0; k < m; ++k) {
            const cv::Point2d q = c + (k - (m - 1) / 2.0) * v;
            sum += sample(img, q.x, q.y, interpolation);
        }
        p.values[static_cast<size_t>(i)] = sum / m;
    }
    return p;
}

Profile arcProfile(const cv::Mat& img, double row, double col, double radius, double startPhi, double extent,
                   double annulus, int32_t interpolation) {
    checkImage(img);
    check(interpolation == 0 || interpolation == 1, KY_ERR_BAD_ARGUMENT);
    check(radius > 0 && radius <= 1e5 && annulus >= 0 && annulus < radius && std::abs(extent) > 0 &&
              std::abs(extent) <= 2 * CV_PI + 1e-9,
          KY_ERR_BAD_ARGUMENT);
    check(!outside(img, MeasureRegion{row, col, 0, radius + annulus, 0}), KY_ERR_OUT_OF_RANGE);
    Profile p;
    p.arc = true;
    p.centre = {row, col};
    p.radius = radius;
    p.startPhi = startPhi;
    const int n = static_cast<int>(std::floor(std::abs(extent) * radius)) + 1, m = across(annulus);
    p.stepPhi = (extent > 0 ? 1.0 : -1.0) / radius;
    p.values.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const cv::Point2d d = dirOf(startPhi + i * p.stepPhi);
        double sum = 0;
        for (int k = 0; k < m; ++k) {
            const cv::Point2d q = p.centre + (radius + (k - (m - 1) / 2.0)) * d;
            sum += sample(img, q.x, q.y, interpolation);
        }
        p.values[static_cast<size_t>(i)] = sum / m;
    }
    return p;
}

std::vector<Edge> edges(const Profile& p, double sigma, double threshold, int32_t transition) {
    check(sigma >= 0 && sigma <= 100, KY_ERR_BAD_ARGUMENT);
    check(threshold >= 0, KY_ERR_BAD_ARGUMENT);
    check(transition >= 0 && transition <= 2, KY_ERR_BAD_ARGUMENT);
    const auto& v = p.values;
    const int n = static_cast<int>(v.size());
    std::vector<Edge> out;
    if (n < 3) return out;
    // Gaussian smoothing, the ends continued by their values
    std::vector<double> s(v);
    if (sigma >= 0.4) {
        const int rad = static_cast<int>(std::ceil(3 * sigma));
        std::vector<double> k(static_cast<size_t>(2 * rad + 1));
        double sum = 0;
        for (int i = -rad; i <= rad; ++i) sum += k[static_cast<size_t>(i + rad)] = std::exp(-0.5 * i * i / (sigma * sigma));
        for (double& x : k) x /= sum;
        for (int i = 0; i < n; ++i) {
            double a = 0;
            for (int j = -rad; j <= rad; ++j) a += k[static_cast<size_t>(j + rad)] * v[static_cast<size_t>(std::clamp(i + j, 0, n - 1))];
            s[static_cast<size_t>(i)] = a;
        }
    }
    std::vector<double> d(static_cast<size_t>(n), 0.0);
    for (int i = 1; i + 1 < n; ++i) d[static_cast<size_t>(i)] = (s[static_cast<size_t>(i + 1)] - s[static_cast<size_t>(i - 1)]) / 2;
    for (int i = 1; i + 1 < n; ++i) {
        const double a = std::abs(d[static_cast<size_t>(i - 1)]), b = std::abs(d[static_cast<size_t>(i)]),
                     c = std::abs(d[static_cast<size_t>(i + 1)]);
        // a local extreme of the derivative (a plateau counts once, at its start)
        if (b < threshold || b == 0 || b < a || b <= c) continue;
        if (i >= 2 && a == b) continue;
        const double sign = d[static_cast<size_t>(i)];
        if ((transition == 1 && sign < 0) || (transition == 2 && sign > 0)) continue;
        // both neighbours must lie on the same side of zero for the parabola
        double off = 0;
        const double den = a - 2 * b + c;
        if (den < 0 && d[static_cast<size_t>(i - 1)] * sign > 0 && d[static_cast<size_t>(i + 1)] * sign > 0)
            off = std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
        Edge e;
        e.t = i + off;
        e.amplitude = sign;
        e.rc = p.at(e.t);
        out.push_back(e);
    }
    return out;
}

std::vector<Edge> selected(std::vector<Edge> e, int32_t select) {
    check(select >= 0 && select <= 3, KY_ERR_BAD_ARGUMENT);
    if (e.empty() || select == 0) return e;
    if (select == 1) return {e.front()};
    if (select == 2) return {e.back()};
    return {*std::max_element(e.begin(), e.end(),
                              [](const Edge& a, const Edge& b) { return std::abs(a.amplitude) < std::abs(b.amplitude); })};
}

}  // namespace ky::meas
