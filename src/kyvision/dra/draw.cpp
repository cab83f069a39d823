// Shapes of the drawing family on OpenCV's drawing functions.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "kyvision/core/sys_ops.hpp"
#include "kyvision/dra/draw.hpp"

namespace ky {

cv::Scalar colourOf(uint32_t colour, const cv::Mat& img) {
    const double scale = img.depth() == CV_16U ? 257.0 : 1.0;
    cv::Scalar s;
    for (int k = 0; k < 4; ++k) s[k] = ((colour >> (8 * k)) & 0xFF) * scale;
    return s;
}

int lineType() { return paramInt("DrawAntiAlias") != 0 ? cv::LINE_AA : cv::LINE_8; }

void drawPolygon(cv::Mat& img, const Pen& pen, const std::vector<cv::Point>& p, bool closed, int thickness) {
    if (p.empty()) return;
    if (thickness < 0) {
        cv::fillPoly(img, std::vector<std::vector<cv::Point>>{p}, pen.colour, pen.lineType, kShift);
        return;
    }
    cv::polylines(img, p, closed, pen.colour, thickness, pen.lineType, kShift);
}

void drawArc(cv::Mat& img, const Pen& pen, double row, double col, double phi, double ra, double rb, double start,
             double end, int thickness) {
    // OpenCV turns its angles clockwise on the screen (rows grow
    // downwards) and in degrees: the counter-clockwise arc start..end is
    // its arc -end'..-start with end' the end taken at most one turn after
    // the start.
    double span = std::fmod(end - start, 2 * CV_PI);
    if (span < 0) span += 2 * CV_PI;
    if (span == 0 && end != start) span = 2 * CV_PI;
    const double deg = 180.0 / CV_PI;
    const cv::Size axes(static_cast<int>(std::lround(ra * kOne)), static_cast<int>(std::lround(rb * kOne)));
    cv::ellipse(img, fixed(row, col), axes, -phi * deg, -(start + span) * deg, -start * deg, pen.colour, thickness,
                pen.lineType, kShift);
}

Arc arcThrough(cv::Point2d p1, cv::Point2d p2, cv::Point2d p3) {
    // Circumcentre in (x = col, y = -row) so that angles turn
    // counter-clockwise on the screen.
    const double ax = p1.y, ay = -p1.x, bx = p2.y, by = -p2.x, cx = p3.y, cy = -p3.x;
    const double d = 2 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
    Arc a;
    const double scale = std::max({std::abs(ax), std::abs(ay), std::abs(bx), std::abs(by), std::abs(cx), std::abs(cy), 1.0});
    if (std::abs(d) <= 1e-12 * scale * scale) return a;
    const double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    const double ux = (a2 * (by - cy) + b2 * (cy - ay) + c2 * (ay - by)) / d;
    const double uy = (a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax)) / d;
    a.col = ux;
    a.row = -uy;
    a.radius = std::hypot(ax - ux, ay - uy);
    auto angle = [&](double x, double y) { return std::atan2(y - uy, x - ux); };
    auto ccw = [](double from, double to) {
        double s = std::fmod(to - from, 2 * CV_PI);
        return s < 0 ? s + 2 * CV_PI : s;
    };
    const double t1 = angle(ax, ay), t2 = angle(bx, by), t3 = angle(cx, cy);
    if (ccw(t1, t2) <= ccw(t1, t3)) {
        a.start = t1;
        a.end = t1 + ccw(t1, t3);
    } else {
        a.start = t3;
        a.end = t3 + ccw(t3, t1);
    }
    return a;
}

}  // namespace ky
