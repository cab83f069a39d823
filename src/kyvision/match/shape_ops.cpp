// Helpers of the matching entry points (shape_ops.hpp).
#include "kyvision/match/shape_ops.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "kyvision/core/core.hpp"

namespace ky::match {

// Prepares images and models for the matching entry points and turns results back into pictures. A
// one-channel image passes through greyOf() without a copy, so its result may share pixels with
// the input. modelChains() brings model points into template pixels around the reported point, and
// drawMatch() turns, scales and shifts those chains onto the image; stateImage() marks single
// posed points instead.
cv::Mat greyOf(const cv::Mat& img) {
    cv::Mat g;
    switch (img.channels()) {
    case 1: return img;
    case 3: cv::cvtColor(img, g, cv::COLOR_RGB2GRAY); return g;
    case 4: cv::cvtColor(img, g, cv::COLOR_RGBA2GRAY); return g;
    default: fail(KY_ERR_WRONG_TYPE);
    }
}

double autoMinContrast(const cv::Mat& grey) {
    cv::Mat gx, gy, mag;
    // The 3 x 3 kernel's weights give 4 times a step's height; the factor 0.25 brings it back, so
    // a straight step of 40 grey values has magnitude 40 and would lead to a contrast of 10.
    cv::Sobel(grey, gx, CV_32F, 1, 0, 3, 0.25, 0, cv::BORDER_REPLICATE);
    cv::Sobel(grey, gy, CV_32F, 0, 1, 3, 0.25, 0, cv::BORDER_REPLICATE);
    cv::magnitude(gx, gy, mag);
    std::vector<float> v(mag.begin<float>(), mag.end<float>());
    if (v.empty()) return 5;
    // For 150 values the index is 148; nth_element puts that value in place without sorting the
    // rest.
    size_t k = std::min(v.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return std::max(5.0, 0.25 * v[k]);
}

std::vector<std::vector<cv::Point2d>> modelChains(const ShapeData& m, int32_t level) {
    const ShapeLevel& L = m.level[static_cast<size_t>(level)];
    const double f = std::ldexp(1.0, level);
    std::vector<cv::Point2d> p;
    // A point at x = 5 on level 2 lies at 5 x 4 = 20 template pixels before the origin is taken
    // off.
    for (const ModelPoint& q : L.pts) p.emplace_back(q.x * f - m.origin.x, q.y * f - m.origin.y);
    // Greedy linking: from a free point, walk to the nearest free point within
    // the gap, first forwards, then backwards from the start.
    const double gap = 3.0 * f;
    std::vector<uint8_t> used(p.size(), 0);
    // Returns -1 when no free point lies within the gap. Every call scans all points, so the
    // linking time grows with the square of their number.
    auto nearest = [&](const cv::Point2d& a) {
        double best = gap * gap;
        int at = -1;
        for (size_t i = 0; i < p.size(); ++i) {
            if (used[i]) continue;
            double dx = p[i].x - a.x, dy = p[i].y - a.y, d = dx * dx + dy * dy;
            if (d <= best) {
                best = d;
                at = static_cast<int>(i);
            }
        }
        return at;
    };
    std::vector<std::vector<cv::Point2d>> out;
    for (size_t s = 0; s < p.size(); ++s) {
        if (used[s]) continue;
        used[s] = 1;
        std::vector<cv::Point2d> fwd{p[s]}, back;
        for (int n; (n = nearest(fwd.back())) >= 0;) {
            used[static_cast<size_t>(n)] = 1;
            fwd.push_back(p[static_cast<size_t>(n)]);
        }
        // Starts at p[s] again but does not store it, so after the reversal the joined chain holds
        // the start point once.
        for (int n; (n = nearest(back.empty() ? p[s] : back.back())) >= 0;) {
            used[static_cast<size_t>(n)] = 1;
            back.push_back(p[static_cast<size_t>(n)]);
        }
        std::reverse(back.begin(), back.end());
        back.insert(back.end(), fwd.begin(), fwd.end());
        out.push_back(std::move(back));
    }
    return out;
}

cv::Mat stateImage(cv::Size size, const std::vector<const ShapeData*>& models, const std::vector<Match>& found) {
    cv::Mat s(size, CV_8U, cv::Scalar(0));
    for (const Match& f : found) {
        for (const cv::Point2d& q : posedPoints(*models[static_cast<size_t>(f.model)], 0, f.x, f.y, f.angle, f.scale)) {
            // Points falling outside the image are skipped, so a match may hang over the border.
            int x = static_cast<int>(std::lround(q.x)), y = static_cast<int>(std::lround(q.y));
            if (x >= 0 && y >= 0 && x < s.cols && y < s.rows) s.at<uchar>(y, x) = 255;
        }
    }
    return s;
}

void drawMatch(cv::Mat& img, const ShapeData& m, double row, double col, double angle, double scale,
               const cv::Scalar& colour, int lineType) {
    const double c = std::cos(angle), sn = std::sin(angle);
    constexpr int kShift = 4;
    for (const auto& chain : modelChains(m, 0)) {
        std::vector<cv::Point> pts;
        for (const cv::Point2d& q : chain) {
            // Rows grow downwards, hence the signs: at a quarter turn the point (1, 0) goes to (0,
            // -1), up on the screen.
            double x = col + scale * (q.x * c + q.y * sn), y = row + scale * (-q.x * sn + q.y * c);
            // The negated form also catches NaN. The bound keeps the shifted value below 1.6e7,
            // well inside an int. One such point ends the drawing.
            if (!(std::abs(x) < 1e6 && std::abs(y) < 1e6)) return;
            // Coordinates in sixteenths of a pixel: 10.3 becomes 165.
            pts.emplace_back(static_cast<int>(std::lround(x * (1 << kShift))),
                             static_cast<int>(std::lround(y * (1 << kShift))));
        }
        // A lone point is doubled, since a polyline of one point has no segment to draw.
        if (pts.size() == 1) pts.push_back(pts[0]);
        cv::polylines(img, pts, false, colour, 1, lineType, kShift);
    }
}

}  // namespace ky::match
