// Sub-pixel edges of a grey image, after the method of F. Devernay, "A
// non-maxima suppression method for edge detection with sub-pixel
// accuracy", INRIA research report RR-2724, 1995.
//
// 1. Gradient. The image is smoothed with a Gaussian of the chosen size (3,
//    5 or 7 taps; sigma 0.8, 1.1, 1.4) and differentiated with central
//    differences: together a sampled Gaussian derivative. The amplitude is
//    the length of the gradient in grey values per pixel.
// 2. Non-maximum suppression. The gradient direction is quantised to the
//    nearer image axis (horizontal when |gx| >= |gy|, else vertical). A
//    pixel is an edge candidate when its amplitude is at least `low`, larger
//    than that of its neighbour before it along the quantised direction and
//    not smaller than that of the one after it (the asymmetry keeps one of
//    two equal maxima).
// 3. Sub-pixel position. A parabola is fitted through the three amplitudes
//    a, b, c along the quantised direction; its vertex lies at
//    0.5 (a - c) / (a - 2b + c) pixels from the centre. As Devernay shows,
//    the offset must be applied along the quantised direction, not along the
//    gradient: the samples lie on that line, and the point found on it is
//    where the line crosses the edge, so a straight edge of any slope is
//    found without the bias of moving along the gradient. The offset is at
//    most half a pixel, so each pixel holds at most one edge point.
// 4. Hysteresis (as Canny's): candidates of amplitude >= `high` are kept,
//    and with them every candidate 8-connected to a kept one through other
//    candidates.
// 5. Chaining. Each edge point looks among its 8 neighbours for edge points
//    whose gradient points the same way (positive scalar product) and which
//    lie ahead of it along the edge tangent (the gradient turned by a
//    quarter turn so that the brighter side is on the left as seen on the
//    screen); the nearest becomes its successor. A point claimed by several
//    predecessors keeps the nearest. The links form paths and cycles: paths
//    are open contours from the point without predecessor, cycles of three
//    points or more are closed contours.
// 6. Curvature (our addition to the method). Smoothing moves the gradient
//    maximum of a curved edge towards its centre of curvature, by about
//    v / (2 R) for an edge of radius R and an operator of variance v across
//    the edge (sigma^2 of the Gaussian plus 1/3 of the central difference):
//    0.03 px on a circle of radius 20 with the 5-tap smoothing, many times
//    the accuracy of the position on a straight edge. Each point of a chain
//    of at least five points is moved back by that amount, away from the
//    centre of the circle through it and the points two places before and
//    after it along the chain. Radii under 2 px (corners, noise) are left
//    alone. Blur the image had before is not known and not corrected.
#include "kyvision/cont/subpix_edges.hpp"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>

namespace ky {

namespace {

double sigmaOf(int filter) { return filter == 3 ? 0.8 : filter == 5 ? 1.1 : 1.4; }

struct EdgePoint {
    cv::Point2d p;  // sub-pixel position
    float gx, gy;   // gradient at the pixel
    int32_t x, y;   // pixel
};

// Step 6 on one chain.
void undoCurvatureShift(std::vector<cv::Point2d>& p, bool closed, double variance) {
    const size_t n = p.size();
    if (n < 5) return;
    const std::vector<cv::Point2d> q = p;
    for (size_t i = 0; i < n; ++i) {
        if (!closed && (i < 2 || i + 2 >= n)) continue;
        const cv::Point2d& a = q[(i + n - 2) % n];
        const cv::Point2d& b = q[i];
        const cv::Point2d& c = q[(i + 2) % n];
        // centre of the circle through a, b, c
        const cv::Point2d ab = b - a, ac = c - a;
        const double d = 2 * (ab.x * ac.y - ab.y * ac.x);
        if (std::abs(d) < 1e-12) continue;  // straight
        const double ab2 = ab.dot(ab), ac2 = ac.dot(ac);
        const cv::Point2d centre = a + cv::Point2d((ac.y * ab2 - ab.y * ac2) / d, (ab.x * ac2 - ac.x * ab2) / d);
        const cv::Point2d out = b - centre;
        const double r = std::hypot(out.x, out.y);
        if (r < 2) continue;
        p[i] = b + out * (variance / (2 * r) / r);
    }
}

}  // namespace

std::vector<SubPixEdge> subPixelEdges(const cv::Mat& image, double low, double high, int filter) {
    std::vector<SubPixEdge> out;
    const int w = image.cols, h = image.rows;
    if (w < 3 || h < 3) return out;

    // 1-3 in row bands on every core (the blur of a band reads the rows
    // around it from the whole image, so the bands join seamlessly):
    // smoothing; gradients by central differences and their amplitude;
    // candidates with their sub-pixel positions, kept per band in row order.
    // The amplitude is kept squared (the comparisons need no root); the
    // gradient of a candidate is worked out again from the smoothed image.
    // The large buffers stay with the thread for its next image of the same
    // size (a camera's every frame): no fresh pages to fault in each time.
    thread_local cv::Mat sBuf, magBuf;
    thread_local std::vector<int32_t> atBuf;
    sBuf.create(h, w, CV_32F);
    magBuf.create(h, w, CV_32F);
    cv::Mat& s = sBuf;
    cv::Mat& mag2 = magBuf;
    const double sigma = sigmaOf(filter);
    const cv::Mat kernel = cv::getGaussianKernel(filter, sigma, CV_32F);
    const int bands = std::max(1, std::min(h / 64, 4 * std::max(1, cv::getNumThreads())));
    auto bandRows = [&](int b, int& y0, int& y1) {
        y0 = static_cast<int>(static_cast<int64_t>(h) * b / bands);
        y1 = static_cast<int>(static_cast<int64_t>(h) * (b + 1) / bands);
    };
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& r) {
        for (int b = r.start; b < r.end; ++b) {
            int y0, y1;
            bandRows(b, y0, y1);
            cv::Mat dst = s.rowRange(y0, y1);
            // smoothing straight from the image's own value type into floats
            cv::sepFilter2D(image.rowRange(y0, y1), dst, CV_32F, kernel, kernel, cv::Point(-1, -1), 0,
                            cv::BORDER_REPLICATE);
        }
    });
    auto gradient = [&](int y, int x, float& ax, float& ay) {
        const float* mid = s.ptr<float>(y);
        ax = 0.5f * (mid[std::min(x + 1, w - 1)] - mid[std::max(x - 1, 0)]);
        ay = 0.5f * (s.ptr<float>(std::min(y + 1, h - 1))[x] - s.ptr<float>(std::max(y - 1, 0))[x]);
    };
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& r) {
        for (int b = r.start; b < r.end; ++b) {
            int y0, y1;
            bandRows(b, y0, y1);
            for (int y = y0; y < y1; ++y) {
                const float* up = s.ptr<float>(std::max(y - 1, 0));
                const float* mid = s.ptr<float>(y);
                const float* dn = s.ptr<float>(std::min(y + 1, h - 1));
                float* mr = mag2.ptr<float>(y);
                for (int x = 1; x < w - 1; ++x) {
                    const float ax = 0.5f * (mid[x + 1] - mid[x - 1]);
                    const float ay = 0.5f * (dn[x] - up[x]);
                    mr[x] = ax * ax + ay * ay;
                }
                for (int x : {0, w - 1}) {
                    float ax, ay;
                    gradient(y, x, ax, ay);
                    mr[x] = ax * ax + ay * ay;
                }
            }
        }
    });

    std::vector<std::vector<EdgePoint>> found(static_cast<size_t>(bands));
    const float low2 = static_cast<float>(low) * static_cast<float>(low);
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& r) {
        for (int b = r.start; b < r.end; ++b) {
            int y0, y1;
            bandRows(b, y0, y1);
            std::vector<EdgePoint>& band = found[static_cast<size_t>(b)];
            for (int y = std::max(y0, 1); y < std::min(y1, h - 1); ++y) {
                const float* m0 = mag2.ptr<float>(y - 1);
                const float* m1 = mag2.ptr<float>(y);
                const float* m2 = mag2.ptr<float>(y + 1);
                for (int x = 1; x < w - 1; ++x) {
                    const float b2 = m1[x];
                    if (b2 < low2 || b2 <= 0.f) continue;
                    float gxv, gyv;
                    gradient(y, x, gxv, gyv);
                    const bool horizontal = std::abs(gxv) >= std::abs(gyv);
                    const float a2 = horizontal ? m1[x - 1] : m0[x];
                    const float c2 = horizontal ? m1[x + 1] : m2[x];
                    if (!(b2 > a2 && b2 >= c2)) continue;
                    const double a = std::sqrt(static_cast<double>(a2)), bm = std::sqrt(static_cast<double>(b2)),
                                 c = std::sqrt(static_cast<double>(c2));
                    const double den = a - 2.0 * bm + c;  // < 0 here
                    const double off = den < 0 ? 0.5 * (a - c) / den : 0.0;
                    EdgePoint e;
                    e.p = horizontal ? cv::Point2d(x + off, y) : cv::Point2d(x, y + off);
                    e.gx = gxv;
                    e.gy = gyv;
                    e.x = x;
                    e.y = y;
                    band.push_back(e);
                }
            }
        }
    });
    std::vector<EdgePoint> pts;
    size_t total = 0;
    for (auto& band : found) total += band.size();
    pts.reserve(total);
    for (auto& band : found) pts.insert(pts.end(), band.begin(), band.end());
    // index of the candidate at each pixel (-1: none)
    std::vector<int32_t>& at = atBuf;
    at.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& r) {
        for (int b = r.start; b < r.end; ++b) {
            int y0, y1;
            bandRows(b, y0, y1);
            std::fill(at.begin() + static_cast<std::ptrdiff_t>(y0) * w, at.begin() + static_cast<std::ptrdiff_t>(y1) * w, -1);
        }
    });
    for (size_t i = 0; i < pts.size(); ++i) at[static_cast<size_t>(pts[i].y) * w + pts[i].x] = static_cast<int32_t>(i);
    if (pts.empty()) return out;

    // 4: hysteresis
    const size_t n = pts.size();
    std::vector<uint8_t> keep(n, 0);
    std::vector<int32_t> stack;
    const float high2 = static_cast<float>(high) * static_cast<float>(high);
    for (size_t i = 0; i < n; ++i) {
        if (keep[i] || mag2.at<float>(pts[i].y, pts[i].x) < high2) continue;
        keep[i] = 1;
        stack.push_back(static_cast<int32_t>(i));
        while (!stack.empty()) {
            const EdgePoint& e = pts[static_cast<size_t>(stack.back())];
            stack.pop_back();
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int32_t j = at[static_cast<size_t>(e.y + dy) * w + (e.x + dx)];
                    if (j >= 0 && !keep[static_cast<size_t>(j)]) {
                        keep[static_cast<size_t>(j)] = 1;
                        stack.push_back(j);
                    }
                }
        }
    }
    for (size_t i = 0; i < n; ++i)
        if (!keep[i]) at[static_cast<size_t>(pts[i].y) * w + pts[i].x] = -1;

    // 5: chaining
    std::vector<int32_t> next(n, -1), prev(n, -1);
    for (size_t i = 0; i < n; ++i) {
        if (!keep[i]) continue;
        const EdgePoint& e = pts[i];
        const double tx = -e.gy, ty = e.gx;  // bright side on the left
        double best = std::numeric_limits<double>::max();
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0) continue;
                const int xx = e.x + dx, yy = e.y + dy;
                if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                const int32_t j = at[static_cast<size_t>(yy) * w + xx];
                if (j < 0) continue;
                const EdgePoint& q = pts[static_cast<size_t>(j)];
                if (static_cast<double>(e.gx) * q.gx + static_cast<double>(e.gy) * q.gy <= 0) continue;
                const cv::Point2d d = q.p - e.p;
                if (d.x * tx + d.y * ty <= 0) continue;
                const double dist = d.x * d.x + d.y * d.y;
                if (dist < best) {
                    best = dist;
                    next[i] = j;
                }
            }
    }
    // a point claimed twice keeps the nearer predecessor
    for (size_t i = 0; i < n; ++i) {
        const int32_t j = next[i];
        if (j < 0) continue;
        const int32_t k = prev[static_cast<size_t>(j)];
        if (k < 0) {
            prev[static_cast<size_t>(j)] = static_cast<int32_t>(i);
            continue;
        }
        const cv::Point2d& q = pts[static_cast<size_t>(j)].p;
        const double di = cv::norm(pts[i].p - q), dk = cv::norm(pts[static_cast<size_t>(k)].p - q);
        if (di < dk) {
            next[static_cast<size_t>(k)] = -1;
            prev[static_cast<size_t>(j)] = static_cast<int32_t>(i);
        } else {
            next[i] = -1;
        }
    }

    std::vector<uint8_t> done(n, 0);
    auto trace = [&](size_t start, bool cycle) {
        SubPixEdge c;
        size_t i = start;
        do {
            done[i] = 1;
            c.points.push_back(pts[i].p);
            // rows grow downwards: the angle as seen turns the other way
            c.edge.emplace_back(std::hypot(pts[i].gx, pts[i].gy), std::atan2(-pts[i].gy, pts[i].gx));
            const int32_t j = next[i];
            if (j < 0) break;
            i = static_cast<size_t>(j);
        } while (i != start && !done[i]);
        c.closed = cycle && c.points.size() >= 3;
        undoCurvatureShift(c.points, c.closed, sigma * sigma + 1.0 / 3);
        out.push_back(std::move(c));
    };
    for (size_t i = 0; i < n; ++i)
        if (keep[i] && prev[i] < 0 && !done[i]) trace(i, false);
    for (size_t i = 0; i < n; ++i)
        if (keep[i] && !done[i]) trace(i, true);
    return out;
}

}  // namespace ky
