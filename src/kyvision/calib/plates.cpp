// Calibration plates.
//
// Images: the plates are drawn with exact area coverage at their edges, so
// that the point a detector finds on the printed or rendered plate is the
// geometric one. A dot is drawn anti-aliased with 8 fractional bits; a
// chessboard pixel is dark in proportion to the part of its area that
// lies in dark squares (the colour of a square is the parity of its column
// index xor that of its row index, so the dark part is the product of the
// pixel's shares in even columns and even rows plus that of its shares in
// odd columns and odd rows).
//
// Points: dot grids are found with OpenCV's circle-grid finder (blobs of
// a dark-blob detector ordered into the grid by its graph search, or by
// clustering where that fails, as for grids turned far in the image); each centre is then refined
// as the centroid of the dot's darkness, weight w = clamp((light - v) /
// (light - dark), 0, 1) within a disc of half the grid spacing, light and
// dark the 90th and 5th percentile of the disc, which is the centroid of
// the dot's area including its anti-aliased rim. Chessboard corners are
// found with OpenCV's chessboard finder and refined to the saddle point
// of the grey values (cornerSubPix: the corner is the point where every
// gradient in its window is perpendicular to the vector towards it). Both
// orderings are made canonical: of the grid's symmetries, the labelling
// whose plate rows run most nearly from left to right in the image, with
// the plate columns on their clockwise side (as on the plate image).
#include "kyvision/calib/plates.hpp"

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "kyvision/core/core.hpp"

namespace ky::calib {

cv::Mat grey8(const cv::Mat& image) {
    cv::Mat g = image;
    if (g.channels() == 3) cv::cvtColor(g, g, cv::COLOR_RGB2GRAY);
    else if (g.channels() == 4) cv::cvtColor(g, g, cv::COLOR_RGBA2GRAY);
    else if (g.channels() == 2) cv::extractChannel(g, g, 0);
    if (g.depth() == CV_8U) return g;
    double lo, hi;
    cv::minMaxLoc(g, &lo, &hi);
    cv::Mat out;
    if (g.depth() == CV_16U) g.convertTo(out, CV_8U, 1.0 / 256.0);
    else if (hi <= 255.0 && lo >= 0.0) g.convertTo(out, CV_8U);
    else g.convertTo(out, CV_8U, hi > lo ? 255.0 / (hi - lo) : 1.0, hi > lo ? -lo * 255.0 / (hi - lo) : 0.0);
    return out;
}

namespace {
constexpr double kMaxPixels = double(1 << 28);
constexpr int kMaxSide = 1 << 15;

cv::Size plateSize(double wMm, double hMm, int32_t ppm) {
    const double w = std::round(wMm * ppm), h = std::round(hMm * ppm);
    check(std::isfinite(w) && std::isfinite(h), KY_ERR_BAD_ARGUMENT);
    check(w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels, KY_ERR_TOO_LARGE);
    check(w >= 8 && h >= 8, KY_ERR_BAD_ARGUMENT);
    return {static_cast<int>(w), static_cast<int>(h)};
}

// Share of the pixel span [p, p + 1) that lies in each parity of the square
// columns [a0 + j s, a0 + (j + 1) s), j = 0..n-1.
void shares(double p, double a0, double s, int n, double& even, double& odd) {
    even = odd = 0;
    const int j0 = std::max(0, static_cast<int>(std::floor((p - a0) / s)) - 1);
    for (int j = j0; j < n; ++j) {
        const double lo = a0 + j * s, hi = lo + s;
        if (lo >= p + 1) break;
        const double ov = std::min(hi, p + 1) - std::max(lo, p);
        if (ov > 0) (j % 2 == 0 ? even : odd) += ov;
    }
}

using Grid = std::vector<cv::Point2d>;

// The labelling of a rows x cols grid described in the file comment.
Grid canonical(const Grid& p, int rows, int cols) {
    const bool square = rows == cols;
    Grid best;
    double bestScore = -1e300;
    for (int k = 0; k < (square ? 8 : 4); ++k) {
        Grid q(p.size());
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) {
                int a = i, b = j;
                if (k & 1) a = rows - 1 - a;
                if (k & 2) b = cols - 1 - b;
                if (k & 4) std::swap(a, b);
                q[static_cast<size_t>(i * cols + j)] = p[static_cast<size_t>(a * cols + b)];
            }
        const cv::Point2d u = q[static_cast<size_t>(cols - 1)] - q[0];
        const cv::Point2d v = q[static_cast<size_t>((rows - 1) * cols)] - q[0];
        if (u.x * v.y - u.y * v.x <= 0) continue;
        const double score = u.x / std::max(1e-12, cv::norm(u));
        if (score > bestScore) {
            bestScore = score;
            best = std::move(q);
        }
    }
    return best.empty() ? p : best;
}

// Darkness centroid of a dot within radius of c (file comment).
cv::Point2d refineDot(const cv::Mat& g, cv::Point2d c, double radius) {
    for (int iter = 0; iter < 3; ++iter) {
        const int x0 = std::max(0, static_cast<int>(std::floor(c.x - radius)));
        const int x1 = std::min(g.cols - 1, static_cast<int>(std::ceil(c.x + radius)));
        const int y0 = std::max(0, static_cast<int>(std::floor(c.y - radius)));
        const int y1 = std::min(g.rows - 1, static_cast<int>(std::ceil(c.y + radius)));
        std::vector<uint8_t> vals;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if ((x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) <= radius * radius) vals.push_back(g.at<uint8_t>(y, x));
        if (vals.size() < 9) return c;
        std::sort(vals.begin(), vals.end());
        const double dark = vals[vals.size() * 5 / 100], light = vals[vals.size() * 90 / 100];
        if (light - dark < 8) return c;
        double sw = 0, sx = 0, sy = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                if ((x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) > radius * radius) continue;
                const double w = std::clamp((light - g.at<uint8_t>(y, x)) / (light - dark), 0.0, 1.0);
                sw += w;
                sx += w * x;
                sy += w * y;
            }
        if (sw <= 0) return c;
        const cv::Point2d n(sx / sw, sy / sw);
        const bool done = cv::norm(n - c) < 1e-3;
        c = n;
        if (done) break;
    }
    return c;
}

// Smallest distance between neighbouring grid points.
double spacing(const Grid& p, int rows, int cols) {
    double s = 1e300;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            const cv::Point2d a = p[static_cast<size_t>(i * cols + j)];
            if (j + 1 < cols) s = std::min(s, cv::norm(a - p[static_cast<size_t>(i * cols + j + 1)]));
            if (i + 1 < rows) s = std::min(s, cv::norm(a - p[static_cast<size_t>((i + 1) * cols + j)]));
        }
    return s;
}
}  // namespace

cv::Mat dotPlate(int32_t rows, int32_t cols, double distance, double diameter, int32_t ppm) {
    const cv::Size sz = plateSize((cols + 1) * distance, (rows + 1) * distance, ppm);
    cv::Mat img(sz, CV_8UC1, cv::Scalar(255));
    constexpr int kShift = 8;
    const double one = 1 << kShift;
    const int radius = static_cast<int>(std::lround(diameter / 2 * ppm * one));
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            // Pixel centres at integer positions: mm m lies at m * ppm - 0.5.
            const double x = (j + 1) * distance * ppm - 0.5, y = (i + 1) * distance * ppm - 0.5;
            cv::circle(img, cv::Point(static_cast<int>(std::lround(x * one)), static_cast<int>(std::lround(y * one))),
                       radius, cv::Scalar(0), cv::FILLED, cv::LINE_AA, kShift);
        }
    return img;
}

cv::Mat chessPlate(int32_t rows, int32_t cols, double square, int32_t ppm) {
    const cv::Size sz = plateSize((cols + 2) * square, (rows + 2) * square, ppm);
    const double s = square * ppm;
    std::vector<double> xe(static_cast<size_t>(sz.width)), xo(xe.size());
    for (int x = 0; x < sz.width; ++x) shares(x, s, s, cols, xe[static_cast<size_t>(x)], xo[static_cast<size_t>(x)]);
    cv::Mat img(sz, CV_8UC1);
    cv::parallel_for_(cv::Range(0, sz.height), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            double ye, yo;
            shares(y, s, s, rows, ye, yo);
            auto* row = img.ptr<uint8_t>(y);
            for (int x = 0; x < sz.width; ++x) {
                const double dark = xe[static_cast<size_t>(x)] * ye + xo[static_cast<size_t>(x)] * yo;
                row[x] = cv::saturate_cast<uint8_t>(255.0 * (1.0 - dark));
            }
        }
    });
    return img;
}

std::vector<cv::Point2d> findDots(const cv::Mat& image, int32_t rows, int32_t cols) {
    const cv::Mat g = grey8(image);
    cv::SimpleBlobDetector::Params bp;
    bp.filterByColor = true;
    bp.blobColor = 0;
    bp.minArea = 8;
    bp.maxArea = static_cast<float>(std::max(64.0, double(g.total()) / (rows * cols)));
    bp.minDistBetweenBlobs = 3;
    bp.filterByConvexity = true;
    bp.minConvexity = 0.8f;
    bp.filterByInertia = true;
    bp.minInertiaRatio = 0.05f;
    std::vector<cv::Point2f> found;
    bool ok = false;
    try {
        const auto detector = cv::SimpleBlobDetector::create(bp);
        ok = cv::findCirclesGrid(g, cv::Size(cols, rows), found, cv::CALIB_CB_SYMMETRIC_GRID, detector) ||
             cv::findCirclesGrid(g, cv::Size(cols, rows), found,
                                 cv::CALIB_CB_SYMMETRIC_GRID | cv::CALIB_CB_CLUSTERING, detector);
    } catch (const cv::Exception&) {
        ok = false;
    }
    if (!ok || found.size() != static_cast<size_t>(rows) * static_cast<size_t>(cols)) return {};
    Grid p(found.begin(), found.end());
    p = canonical(p, rows, cols);
    const double radius = 0.5 * spacing(p, rows, cols);
    cv::parallel_for_(cv::Range(0, static_cast<int>(p.size())), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) p[static_cast<size_t>(i)] = refineDot(g, p[static_cast<size_t>(i)], radius);
    });
    return p;
}

std::vector<cv::Point2d> findCorners(const cv::Mat& image, int32_t rows, int32_t cols) {
    const cv::Mat g = grey8(image);
    const cv::Size pattern(cols, rows);
    std::vector<cv::Point2f> found;
    bool ok = false;
    try {
        ok = cv::findChessboardCorners(g, pattern, found, cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE);
        if (ok) {
            Grid p0(found.begin(), found.end());
            const double s = spacing(p0, rows, cols);
            const int win = std::clamp(static_cast<int>(s / 4), 2, 15);
            cv::cornerSubPix(g, found, cv::Size(win, win), cv::Size(-1, -1),
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 50, 1e-4));
        }
    } catch (const cv::Exception&) {
        ok = false;
    }
    if (!ok || found.size() != static_cast<size_t>(rows) * static_cast<size_t>(cols)) return {};
    return canonical(Grid(found.begin(), found.end()), rows, cols);
}

std::vector<cv::Point3d> gridPoints(int32_t rows, int32_t cols, double step) {
    std::vector<cv::Point3d> w;
    w.reserve(static_cast<size_t>(rows) * static_cast<size_t>(cols));
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) w.emplace_back(j * step, i * step, 0.0);
    return w;
}

}  // namespace ky::calib
