// Synthetic scenes for shape matching with known poses: an asymmetric part
// (a polygon with a round hole) rendered with 8 x 8 supersampling at any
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
inline std::vector<cv::Point2d> hole() {
    std::vector<cv::Point2d> h;
    for (int k = 0; k < 64; ++k) h.emplace_back(-0.28 + 0.12 * std::cos(k * CV_PI / 32), -0.12 + 0.12 * std::sin(k * CV_PI / 32));
    return h;
}

inline cv::Point2d place(const cv::Point2d& p, double size, const Pose& q) {
    double c = std::cos(q.angle), s = std::sin(q.angle);
    double x = p.x * size * q.scale, y = p.y * size * q.scale;
    return {q.x + x * c + y * s, q.y - x * s + y * c};
}

// Coverage (0..1, CV_32F, image size) of polygons (object units) at a pose;
// value[i] is painted for polygon i in order.
inline cv::Mat coverage(cv::Size img, const std::vector<std::vector<cv::Point2d>>& polys, const std::vector<double>& value,
                        double size, const Pose& q) {
    constexpr int k = 8;
    cv::Rect box;
    bool first = true;
    for (const auto& poly : polys)
        for (const auto& p : poly) {
            cv::Point2d w = place(p, size, q);
            cv::Rect r(static_cast<int>(std::floor(w.x)) - 2, static_cast<int>(std::floor(w.y)) - 2, 5, 5);
            box = first ? r : (box | r);
            first = false;
        }
    box &= cv::Rect(0, 0, img.width, img.height);
    cv::Mat out(img, CV_32F, cv::Scalar(0));
    if (box.empty()) return out;
    cv::Mat big(box.height * k, box.width * k, CV_32F, cv::Scalar(0));
    for (size_t i = 0; i < polys.size(); ++i) {
        std::vector<cv::Point> pts;
        for (const auto& p : polys[i]) {
            cv::Point2d w = place(p, size, q);
            double u = (w.x - box.x + 0.5) * k - 0.5, v = (w.y - box.y + 0.5) * k - 0.5;
            pts.emplace_back(static_cast<int>(std::lround(u * 16)), static_cast<int>(std::lround(v * 16)));
        }
        cv::fillPoly(big, std::vector<std::vector<cv::Point>>{pts}, cv::Scalar(value[i]), cv::LINE_8, 4);
    }
    cv::Mat small;
    cv::resize(big, small, box.size(), 0, 0, cv::INTER_AREA);
    small.copyTo(out(box));
    return out;
}

// Paints the part: image += (fg - bg at each pixel) * coverage.
inline void paintPart(cv::Mat& img, double size, const Pose& q, double fg) {
    cv::Mat a = coverage(img.size(), {outline(), hole()}, {1.0, 0.0}, size, q);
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
    double x0 = 0.5 - 1.0 * frac;
    std::vector<cv::Point2d> band{{x0, -0.6}, {0.7, -0.6}, {0.7, 0.6}, {x0, 0.6}};
    cv::Mat a = coverage(img.size(), {band}, {1.0}, size, q);
    cv::Mat f;
    img.convertTo(f, CV_32F);
    f = f.mul(1 - a) + a * g;
    f.convertTo(img, img.type());
}

// Random discs and boxes of random grey values.
inline void clutter(cv::Mat& img, std::mt19937& rng, int count) {
    std::uniform_real_distribution<double> ux(0, img.cols), uy(0, img.rows), ug(40, 220), ur(4, 25);
    for (int i = 0; i < count; ++i) {
        cv::Point c(static_cast<int>(ux(rng)), static_cast<int>(uy(rng)));
        if (i % 2) cv::circle(img, c, static_cast<int>(ur(rng)), cv::Scalar(ug(rng)), -1, cv::LINE_AA);
        else cv::rectangle(img, cv::Rect(c.x, c.y, static_cast<int>(ur(rng) * 2), static_cast<int>(ur(rng))), cv::Scalar(ug(rng)), -1);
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
