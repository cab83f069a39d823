// Synthetic scenes for shape matching with known poses: an asymmetric part
// (a polygon with a round hole) rendered with 8 x 8 point sampling at any
// sub-pixel position, angle and scale, over a background with optional
// clutter, an occluding band and noise. Poses use the library's
// convention: (x = column, y = row), angles counter-clockwise as seen on
// the screen, the part's reference point is the template's centre.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace kyscene {

struct Pose {
    double x = 0, y = 0, angle = 0, scale = 1;
};

// The part's outline in units of its size, centred on its reference point.
inline std::vector<cv::Point2d> outline() {
    return {{-0.5, -0.35}, {0.1, -0.35}, {0.5, -0.05}, {0.3, 0.35}, {-0.1, 0.35}, {-0.1, 0.1}, {-0.5, 0.1}};
}
// The round hole: centre and radius in units of the part's size.
constexpr double kHoleX = -0.28, kHoleY = -0.12, kHoleR = 0.12;

inline bool inPolygon(const std::vector<cv::Point2d>& p, double x, double y) {
    bool in = false;
    for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
        if ((p[i].y > y) != (p[j].y > y) && x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
            in = !in;
    return in;
}

inline cv::Point2d place(const cv::Point2d& p, double size, const Pose& q) {
    double c = std::cos(q.angle), s = std::sin(q.angle);
    double x = p.x * size * q.scale, y = p.y * size * q.scale;
    return {q.x + x * c + y * s, q.y - x * s + y * c};
}

// Coverage (0..1, CV_32F, image size) of a shape given by its inside test in
// the part's units, at a pose: the fraction of 8 x 8 sample points of each
// pixel that fall inside (an exact test per sample, no rasteriser bias).
template <class Inside>
cv::Mat coverage(cv::Size img, double reach, double size, const Pose& q, Inside inside) {
    constexpr int k = 8;
    const double r = reach * size * q.scale + 2;
    cv::Rect box(static_cast<int>(std::floor(q.x - r)), static_cast<int>(std::floor(q.y - r)),
                 static_cast<int>(2 * r) + 2, static_cast<int>(2 * r) + 2);
    box &= cv::Rect(0, 0, img.width, img.height);
    cv::Mat out(img, CV_32F, cv::Scalar(0));
    const double c = std::cos(q.angle), s = std::sin(q.angle), unit = 1.0 / (size * q.scale);
    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x) {
            int n = 0;
            for (int i = 0; i < k; ++i)
                for (int j = 0; j < k; ++j) {
                    double X = x + (j + 0.5) / k - 0.5 - q.x, Y = y + (i + 0.5) / k - 0.5 - q.y;
                    if (inside((X * c - Y * s) * unit, (X * s + Y * c) * unit)) ++n;
                }
            out.at<float>(y, x) = static_cast<float>(n) / (k * k);
        }
    return out;
}

// Paints the part: each pixel moves towards fg by its coverage.
inline void paintPart(cv::Mat& img, double size, const Pose& q, double fg) {
    const auto poly = outline();
    cv::Mat a = coverage(img.size(), 0.75, size, q, [&](double x, double y) {
        return inPolygon(poly, x, y) && std::hypot(x - kHoleX, y - kHoleY) > kHoleR;
    });
    cv::Mat f;
    img.convertTo(f, CV_32F);
    f = f.mul(1 - a) + a * fg;
    f.convertTo(img, img.type());
}

// Template: the part at rest in the middle of a w x h image.
inline cv::Mat templ(int w, int h, double size, double bg, double fg) {
    cv::Mat t(h, w, CV_8U, cv::Scalar(bg));
    paintPart(t, size, {(w - 1) / 2.0, (h - 1) / 2.0, 0, 1}, fg);
    return t;
}

// Covers the part beyond the fraction `frac` of its width (along its own
// x axis, the right side first) with a flat band of grey `g`.
inline void occlude(cv::Mat& img, double size, const Pose& q, double frac, double g) {
    if (frac <= 0) return;
    const double x0 = 0.5 - frac;
    cv::Mat a = coverage(img.size(), 1.0, size, q,
                         [&](double x, double y) { return x >= x0 && x <= 0.7 && std::abs(y) <= 0.6; });
    cv::Mat f;
    img.convertTo(f, CV_32F);
    f = f.mul(1 - a) + a * g;
    f.convertTo(img, img.type());
}

// Random discs and boxes of random grey values, none within `keep` pixels
// of the points in `away` (parts that clutter must not touch).
inline void clutter(cv::Mat& img, std::mt19937& rng, int count, const std::vector<cv::Point2d>& away = {},
                    double keep = 0) {
    std::uniform_real_distribution<double> ux(0, img.cols), uy(0, img.rows), ug(40, 220), ur(4, 25);
    for (int i = 0; i < count; ++i) {
        cv::Point c(static_cast<int>(ux(rng)), static_cast<int>(uy(rng)));
        double r1 = ur(rng), r2 = ur(rng), g = ug(rng);
        bool near = false;
        for (const auto& a : away) near = near || std::hypot(c.x - a.x, c.y - a.y) < keep + 2 * std::max(r1, r2) + 2;
        if (near) continue;
        if (i % 2) cv::circle(img, c, static_cast<int>(r1), cv::Scalar(g), -1, cv::LINE_AA);
        else cv::rectangle(img, cv::Rect(c.x, c.y, static_cast<int>(r1 * 2), static_cast<int>(r2)), cv::Scalar(g), -1);
    }
}

inline void noise(cv::Mat& img, std::mt19937& rng, double sigma) {
    if (sigma <= 0) return;
    cv::Mat n(img.size(), CV_32F);
    std::normal_distribution<float> d(0.f, static_cast<float>(sigma));
    for (auto it = n.begin<float>(); it != n.end<float>(); ++it) *it = d(rng);
    cv::Mat f;
    img.convertTo(f, CV_32F);
    f += n;
    f.convertTo(img, img.type());
}

}  // namespace kyscene
