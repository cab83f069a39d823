// Shape-based matching by gradient directions.
//
// Method (C. Steger, "Similarity measures for occlusion, clutter, and
// illumination invariant object recognition", DAGM 2001, LNCS 2191,
// pp. 148-154; the pyramid and least-squares stages follow C. Steger,
// "Occlusion, clutter, and illumination invariant object recognition",
// IAPRS 34(3A), 2002):
//  - The model is a set of edge points p_i of the template (non-maximum
//    suppressed Sobel gradients of at least the minimum contrast) with their
//    unit gradient directions d_i, on every level of an image pyramid
//    (pyrDown), thinned on a grid to a bounded number of points per level.
//    On the finest level each point is moved to its sub-pixel edge position
//    along d_i (parabola through the gradient profile).
//  - A model may instead be built from sub-pixel contours: their points,
//    resampled along the arc every 2^l pixels on level l, with the
//    contours' edge directions (or normals, the polarity then ignored per
//    point), take the place of the template's edge points.
//  - The score of a pose (position t, angle a, scale s) is
//      1/n sum_i <R(a) d_i, e(t + s R(a) p_i)> / |e(...)|
//    with e the image gradient (directions with less than half the minimum
//    contrast count 0). It does not depend on the image's contrast; with the
//    metric "ignore global polarity" the absolute value of the sum is taken,
//    with "ignore local polarity" the sum of absolute values. Occluded
//    points contribute 0, so the score falls in proportion to occlusion, and
//    clutter does not raise it.
//  - The top pyramid level is searched over all positions and all angles
//    and scales (steps that move the farthest model point by about one
//    pixel of that level). The sum stops early once the score can no longer
//    reach the threshold (Steger's bound with greediness g: stop when
//    s_j < min(s_min - 1 + f j / n, s_min j / n), f = (1 - g s_min) /
//    (1 - s_min)); model points are visited in a fixed pseudo-random order
//    so that occlusion does not cluster at the start. Local maxima of the
//    best score per position are the candidates.
//  - Candidates are tracked down the pyramid by a local search over
//    neighbouring positions, angles and scales of the next finer level;
//    gradients of the finer levels are computed only in tiles that a
//    candidate touches.
//  - On the finest level the pose is refined by least squares: every model
//    point looks along its direction for the sub-pixel edge of the image
//    (parabola through three samples of the projected gradient); the
//    point-to-tangent distances are minimised over (t, a, s) with Tukey
//    weights, a few Gauss-Newton steps. The final score is taken at the
//    refined pose with bilinear gradients.
//  - Matches are sorted by score; a match whose box overlaps a better one by
//    more than the allowed fraction (intersection over the smaller box) is
//    dropped.
#include "kyvision/match/shape_engine.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numeric>

#include <opencv2/imgproc.hpp>

#include "kyvision/core/core.hpp"

namespace ky::match {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int32_t kMaxLevels = 10;
constexpr size_t kMaxPosesTop = 40000;
constexpr int kTile = 64;

// Gradient in contrast units: a sharp step of height h gives |g| = h.
void gradient(const cv::Mat& src, cv::Mat& gx, cv::Mat& gy) {
    cv::Sobel(src, gx, CV_32F, 1, 0, 3, 0.25, 0, cv::BORDER_REPLICATE);
    cv::Sobel(src, gy, CV_32F, 0, 1, 3, 0.25, 0, cv::BORDER_REPLICATE);
}

// Gradient of the image smoothed by a Gaussian (sigma 1), for the sub-pixel
// stages: a smooth edge profile whose peak interpolates without bias.
constexpr int kFineMargin = 5;
void fineGradient(const cv::Mat& src, cv::Mat& gx, cv::Mat& gy) {
    cv::Mat f;
    src.convertTo(f, CV_32F);
    cv::GaussianBlur(f, f, cv::Size(2 * kFineMargin - 1, 2 * kFineMargin - 1), 1.0, 1.0, cv::BORDER_REPLICATE);
    gradient(f, gx, gy);
}

inline float bilinear(const cv::Mat& m, double x, double y) {
    if (!(x >= 0 && y >= 0 && x <= m.cols - 1 && y <= m.rows - 1)) return 0.f;
    int x0 = std::min(static_cast<int>(x), m.cols - 2 < 0 ? 0 : m.cols - 2);
    int y0 = std::min(static_cast<int>(y), m.rows - 2 < 0 ? 0 : m.rows - 2);
    double fx = x - x0, fy = y - y0;
    int x1 = std::min(x0 + 1, m.cols - 1), y1 = std::min(y0 + 1, m.rows - 1);
    const float* r0 = m.ptr<float>(y0);
    const float* r1 = m.ptr<float>(y1);
    return static_cast<float>((1 - fy) * ((1 - fx) * r0[x0] + fx * r0[x1]) + fy * ((1 - fx) * r1[x0] + fx * r1[x1]));
}

// Sub-pixel edge offset along the unit direction (ux, uy) from (x, y): the
// peak of sign * <g, u> over -2..2 by a parabola; false when there is no
// interior peak of at least minMag.
bool edgeOffset(const cv::Mat& gx, const cv::Mat& gy, double x, double y, double ux, double uy, double sign,
                double minMag, double& off) {
    double f[5];
    for (int k = 0; k < 5; ++k) {
        double d = k - 2;
        double px = x + d * ux, py = y + d * uy;
        f[k] = sign * (bilinear(gx, px, py) * ux + bilinear(gy, px, py) * uy);
    }
    int best = 1;
    for (int k = 2; k <= 3; ++k)
        if (f[k] > f[best]) best = k;
    if (f[best] < minMag || f[best] < f[0] || f[best] < f[4]) return false;
    // The smoothed profile is close to a Gaussian: a parabola through the
    // logarithms finds its peak without the bias of a plain parabola.
    double a = f[best - 1], b = f[best], c = f[best + 1];
    if (a > 0 && c > 0) {
        a = std::log(a);
        b = std::log(b);
        c = std::log(c);
    }
    double den = a - 2 * b + c;
    double sub = den < 0 ? 0.5 * (a - c) / den : 0.0;
    if (std::abs(sub) > 0.5) return false;
    off = best - 2 + sub;
    return true;
}

// Deterministic shuffle (xorshift) so occlusion is spread over the order.
void shuffle(std::vector<ModelPoint>& p) {
    uint32_t s = 2463534242u;
    for (size_t i = p.size(); i > 1; --i) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        std::swap(p[i - 1], p[s % i]);
    }
}

struct EdgePix {
    int x, y;
    float gx, gy, mag;
};

std::vector<EdgePix> edgePixels(const cv::Mat& gx, const cv::Mat& gy, const cv::Mat& mask, double thr) {
    cv::Mat mag;
    cv::magnitude(gx, gy, mag);
    std::vector<EdgePix> out;
    for (int y = 1; y < mag.rows - 1; ++y) {
        const float* m = mag.ptr<float>(y);
        const uchar* mk = mask.empty() ? nullptr : mask.ptr<uchar>(y);
        for (int x = 1; x < mag.cols - 1; ++x) {
            if (m[x] < thr || (mk && !mk[x])) continue;
            float ux = gx.at<float>(y, x) / m[x], uy = gy.at<float>(y, x) / m[x];
            int dx = static_cast<int>(std::lround(ux)), dy = static_cast<int>(std::lround(uy));
            float a = mag.at<float>(y + dy, x + dx), b = mag.at<float>(y - dy, x - dx);
            if (m[x] >= a && m[x] > b) out.push_back({x, y, gx.at<float>(y, x), gy.at<float>(y, x), m[x]});
        }
    }
    return out;
}

// At most maxPts pixels, the strongest per grid cell.
std::vector<EdgePix> thin(std::vector<EdgePix> e, size_t maxPts) {
    for (int cell = 2; e.size() > maxPts && cell < 64; ++cell) {
        std::sort(e.begin(), e.end(), [](const EdgePix& a, const EdgePix& b) { return a.mag > b.mag; });
        std::vector<EdgePix> kept;
        std::vector<std::pair<int, int>> used;
        std::vector<uint8_t> taken;
        int maxX = 0, maxY = 0;
        for (auto& p : e) {
            maxX = std::max(maxX, p.x);
            maxY = std::max(maxY, p.y);
        }
        int cw = maxX / cell + 1, ch = maxY / cell + 1;
        taken.assign(static_cast<size_t>(cw) * static_cast<size_t>(ch), 0);
        for (auto& p : e) {
            size_t k = static_cast<size_t>(p.y / cell) * static_cast<size_t>(cw) + static_cast<size_t>(p.x / cell);
            if (taken[k]) continue;
            taken[k] = 1;
            kept.push_back(p);
        }
        if (kept.size() <= maxPts) return kept;
    }
    if (e.size() > maxPts) e.resize(maxPts);
    return e;
}

cv::Mat toSearchDepth(const cv::Mat& img) {
    if (img.depth() == CV_8U || img.depth() == CV_16U || img.depth() == CV_32F) return img;
    cv::Mat f;
    img.convertTo(f, CV_32F);
    return f;
}

double levelStep(double radius) { return std::clamp(1.0 / std::max(radius, 1.0), 0.002, 0.4); }

struct Pose {
    double x, y, a, s, score;
};

// Gradient directions of one level, computed per tile on demand.
struct LevelGrad {
    cv::Mat img;
    cv::Mat nx, ny;  // unit directions (0 below the contrast)
    cv::Mat gx, gy;  // raw gradient (finest level only)
    std::vector<uint8_t> done;
    int tilesX = 0, tilesY = 0;
    float thr = 0;
    float fineThr = 0;  // magnitude of the smoothed gradient
    bool keepRaw = false;

    void init(const cv::Mat& im, float threshold, bool raw) {
        img = im;
        thr = threshold;
        fineThr = 0.4f * threshold;
        keepRaw = raw;
        nx.create(im.size(), CV_32F);
        ny.create(im.size(), CV_32F);
        if (raw) {
            gx.create(im.size(), CV_32F);
            gy.create(im.size(), CV_32F);
        }
        tilesX = (im.cols + kTile - 1) / kTile;
        tilesY = (im.rows + kTile - 1) / kTile;
        done.assign(static_cast<size_t>(tilesX) * static_cast<size_t>(tilesY), 0);
    }
    void computeTile(int tx, int ty) {
        cv::Rect t(tx * kTile, ty * kTile, kTile, kTile);
        t &= cv::Rect(0, 0, img.cols, img.rows);
        cv::Rect big(t.x - 1, t.y - 1, t.width + 2, t.height + 2);
        big &= cv::Rect(0, 0, img.cols, img.rows);
        cv::Mat gxs, gys;
        gradient(img(big), gxs, gys);
        cv::Rect inner(t.x - big.x, t.y - big.y, t.width, t.height);
        for (int y = 0; y < t.height; ++y) {
            const float* a = gxs.ptr<float>(y + inner.y) + inner.x;
            const float* b = gys.ptr<float>(y + inner.y) + inner.x;
            float* ox = nx.ptr<float>(t.y + y) + t.x;
            float* oy = ny.ptr<float>(t.y + y) + t.x;
            for (int x = 0; x < t.width; ++x) {
                float m = std::sqrt(a[x] * a[x] + b[x] * b[x]);
                if (m >= thr) {
                    ox[x] = a[x] / m;
                    oy[x] = b[x] / m;
                } else {
                    ox[x] = oy[x] = 0.f;
                }
            }
        }
        if (keepRaw) {
            cv::Rect wide(t.x - kFineMargin, t.y - kFineMargin, t.width + 2 * kFineMargin, t.height + 2 * kFineMargin);
            wide &= cv::Rect(0, 0, img.cols, img.rows);
            cv::Mat fx, fy;
            fineGradient(img(wide), fx, fy);
            cv::Rect in(t.x - wide.x, t.y - wide.y, t.width, t.height);
            fx(in).copyTo(gx(t));
            fy(in).copyTo(gy(t));
        }
    }
    // Computes all tiles touching the rectangles.
    void ensure(const std::vector<cv::Rect>& rects) {
        std::vector<int> todo;
        for (const cv::Rect& r0 : rects) {
            cv::Rect r = r0 & cv::Rect(0, 0, img.cols, img.rows);
            if (r.empty()) continue;
            for (int ty = r.y / kTile; ty <= (r.y + r.height - 1) / kTile; ++ty)
                for (int tx = r.x / kTile; tx <= (r.x + r.width - 1) / kTile; ++tx) {
                    size_t k = static_cast<size_t>(ty) * static_cast<size_t>(tilesX) + static_cast<size_t>(tx);
                    if (!done[k]) {
                        done[k] = 1;
                        todo.push_back(static_cast<int>(k));
                    }
                }
        }
        cv::parallel_for_(cv::Range(0, static_cast<int>(todo.size())), [&](const cv::Range& rg) {
            for (int i = rg.start; i < rg.end; ++i) computeTile(todo[static_cast<size_t>(i)] % tilesX, todo[static_cast<size_t>(i)] / tilesX);
        });
    }
};

inline double finishScore(double sum, double n, int32_t metric) {
    return (metric == kIgnoreGlobal ? std::abs(sum) : sum) / n;
}

// Score of a pose on a level with nearest-pixel directions (bounds checked).
double scoreAt(const ShapeLevel& L, const LevelGrad& g, double x, double y, double a, double s, int32_t metric,
               double minScore) {
    const double c = std::cos(a), sn = std::sin(a);
    const size_t n = L.pts.size();
    const double nn = static_cast<double>(n);
    const int W = g.nx.cols, H = g.nx.rows;
    double sum = 0;
    // Safe bound: stop when even perfect remaining points cannot reach it.
    for (size_t i = 0; i < n; ++i) {
        const ModelPoint& p = L.pts[i];
        double px = x + s * (p.x * c + p.y * sn), py = y + s * (-p.x * sn + p.y * c);
        int ix = static_cast<int>(std::lround(px)), iy = static_cast<int>(std::lround(py));
        if (ix >= 0 && iy >= 0 && ix < W && iy < H) {
            double mx = p.dx * c + p.dy * sn, my = -p.dx * sn + p.dy * c;
            double d = mx * g.nx.at<float>(iy, ix) + my * g.ny.at<float>(iy, ix);
            sum += metric == kIgnoreLocal ? std::abs(d) : d;
        }
        if ((i & 7) == 7) {
            double reach = (metric == kIgnoreGlobal ? std::abs(sum) : sum) + static_cast<double>(n - i - 1);
            if (reach < minScore * nn) return reach / nn - 1.0;
        }
    }
    return finishScore(sum, nn, metric);
}

// Score at a sub-pixel pose with bilinear gradients (finest level).
double fineScore(const ShapeLevel& L, const LevelGrad& g, const Pose& q, int32_t metric) {
    const double c = std::cos(q.a), sn = std::sin(q.a);
    double sum = 0;
    for (const ModelPoint& p : L.pts) {
        double px = q.x + q.s * (p.x * c + p.y * sn), py = q.y + q.s * (-p.x * sn + p.y * c);
        double ex = bilinear(g.gx, px, py), ey = bilinear(g.gy, px, py);
        double m = std::sqrt(ex * ex + ey * ey);
        if (m < g.fineThr) continue;
        double mx = p.dx * c + p.dy * sn, my = -p.dx * sn + p.dy * c;
        double d = (mx * ex + my * ey) / m;
        sum += metric == kIgnoreLocal ? std::abs(d) : d;
    }
    return finishScore(sum, static_cast<double>(L.pts.size()), metric);
}

// Least-squares refinement on the finest level (point-to-tangent).
void refine(const ShapeData& m, const LevelGrad& g, Pose& q, bool withScale) {
    const ShapeLevel& L = m.level[0];
    const int32_t metric = m.set.metric;
    for (int it = 0; it < 6; ++it) {
        const double c = std::cos(q.a), sn = std::sin(q.a);
        double globalSign = 1;
        if (metric == kIgnoreGlobal) {
            double sum = 0;
            for (const ModelPoint& p : L.pts) {
                double px = q.x + q.s * (p.x * c + p.y * sn), py = q.y + q.s * (-p.x * sn + p.y * c);
                double mx = p.dx * c + p.dy * sn, my = -p.dx * sn + p.dy * c;
                sum += mx * bilinear(g.gx, px, py) + my * bilinear(g.gy, px, py);
            }
            globalSign = sum < 0 ? -1 : 1;
        }
        const int np = withScale ? 4 : 3;
        cv::Matx44d A = cv::Matx44d::zeros();
        cv::Vec4d b(0, 0, 0, 0);
        double cut = it == 0 ? 2.5 : 1.2;
        int used = 0;
        for (const ModelPoint& p : L.pts) {
            double rx = p.x * c + p.y * sn, ry = -p.x * sn + p.y * c;
            double px = q.x + q.s * rx, py = q.y + q.s * ry;
            double mx = p.dx * c + p.dy * sn, my = -p.dx * sn + p.dy * c;
            double sign = globalSign;
            if (metric == kIgnoreLocal) sign = (mx * bilinear(g.gx, px, py) + my * bilinear(g.gy, px, py)) < 0 ? -1 : 1;
            double off;
            if (!edgeOffset(g.gx, g.gy, px, py, mx, my, sign, g.fineThr, off)) continue;
            // The image gradient there must point along the model's.
            double ex = bilinear(g.gx, px + off * mx, py + off * my), ey = bilinear(g.gy, px + off * mx, py + off * my);
            double em = std::sqrt(ex * ex + ey * ey);
            if (em <= 0 || sign * (ex * mx + ey * my) < 0.8 * em) continue;
            double w = std::abs(off) < cut ? (1 - (off / cut) * (off / cut)) : 0.0;
            if (w <= 0) continue;
            w *= w;
            // d(point)/d(angle) = s (-p.x sin + p.y cos, -p.x cos - p.y sin)
            double dax = q.s * (-p.x * sn + p.y * c), day = q.s * (-p.x * c - p.y * sn);
            double J[4] = {mx, my, mx * dax + my * day, mx * rx + my * ry};
            for (int r = 0; r < np; ++r) {
                b[r] += w * J[r] * off;
                for (int k = 0; k < np; ++k) A(r, k) += w * J[r] * J[k];
            }
            ++used;
        }
        if (used < np * 3) return;
        cv::Vec4d d(0, 0, 0, 0);
        if (withScale) {
            if (!cv::solve(A, b, d, cv::DECOMP_CHOLESKY)) return;
        } else {
            cv::Matx33d A3;
            cv::Vec3d b3(b[0], b[1], b[2]), d3;
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k) A3(r, k) = A(r, k);
            if (!cv::solve(A3, b3, d3, cv::DECOMP_CHOLESKY)) return;
            d = cv::Vec4d(d3[0], d3[1], d3[2], 0);
        }
        // A step beyond a pixel means the fit went astray: keep the pose.
        if (std::abs(d[0]) > 1.5 || std::abs(d[1]) > 1.5) return;
        q.x += d[0];
        q.y += d[1];
        q.a += d[2];
        q.s += d[3];
        if (std::abs(d[0]) + std::abs(d[1]) < 1e-4 && std::abs(d[2]) * L.radius < 1e-4) break;
    }
}

cv::Rect poseRect(const ShapeLevel& L, double x, double y, double s, int margin) {
    int r = static_cast<int>(std::ceil(L.radius * s)) + margin;
    return cv::Rect(static_cast<int>(std::floor(x)) - r, static_cast<int>(std::floor(y)) - r, 2 * r + 2, 2 * r + 2);
}

// Buffers of a search, kept per calling thread for the next image: fresh
// pages of large buffers cost more than the search of the top level.
struct SearchCache {
    std::vector<cv::Mat> pyr, masks;
    std::vector<LevelGrad> grads;
    cv::Mat pnx, pny, best, bestPose;
};
SearchCache& cache() {
    thread_local SearchCache c;
    return c;
}

struct TopPose {
    std::vector<int> off;
    std::vector<float> mx, my;
    double a, s;
};

// The search of one model over a prepared pyramid.
std::vector<Match> searchModel(const ShapeData& m, int32_t modelIndex, std::vector<LevelGrad>& grads,
                               const std::vector<cv::Mat>& masks, const SearchOptions& opt) {
    const int32_t levels = static_cast<int32_t>(m.level.size());
    const int top = levels - 1;
    const ShapeLevel& T = m.level[static_cast<size_t>(top)];
    const int32_t metric = m.set.metric;
    const double minScore = opt.minScore;
    const double thrTop = std::max(0.05, minScore * (levels > 1 ? 0.75 : 0.9));
    const bool wrap = m.set.angleExtent >= kTwoPi - 1e-9;

    // Poses of the top level.
    auto steps = [&](const ShapeLevel& L, std::vector<double>& angles, std::vector<double>& scales) {
        angles.clear();
        scales.clear();
        if (wrap) {
            int n = static_cast<int>(std::ceil(kTwoPi / L.angleStep));
            for (int k = 0; k < n; ++k) angles.push_back(m.set.angleStart + k * kTwoPi / n);
        } else {
            int n = static_cast<int>(std::ceil(m.set.angleExtent / L.angleStep)) + 1;
            for (int k = 0; k < n; ++k) angles.push_back(m.set.angleStart + k * m.set.angleExtent / (n - 1));
        }
        if (m.set.scaleMax > m.set.scaleMin) {
            int n = static_cast<int>(std::ceil((m.set.scaleMax - m.set.scaleMin) / L.scaleStep)) + 1;
            for (int k = 0; k < n; ++k) scales.push_back(m.set.scaleMin + k * (m.set.scaleMax - m.set.scaleMin) / (n - 1));
        } else {
            scales.push_back(m.set.scaleMin);
        }
    };
    std::vector<double> angles, scales;
    steps(T, angles, scales);

    LevelGrad& G = grads[static_cast<size_t>(top)];
    const int W = G.nx.cols, H = G.nx.rows;
    const int pad = static_cast<int>(std::ceil(T.radius * m.set.scaleMax)) + 2;
    cv::Mat& pnx = cache().pnx;
    cv::Mat& pny = cache().pny;
    cv::copyMakeBorder(G.nx, pnx, pad, pad, pad, pad, cv::BORDER_CONSTANT, 0);
    cv::copyMakeBorder(G.ny, pny, pad, pad, pad, pad, cv::BORDER_CONSTANT, 0);
    const int stride = static_cast<int>(pnx.step1());

    std::vector<TopPose> poses;
    poses.reserve(angles.size() * scales.size());
    for (double s : scales)
        for (double a : angles) {
            TopPose tp;
            tp.a = a;
            tp.s = s;
            double c = std::cos(a), sn = std::sin(a);
            for (const ModelPoint& p : T.pts) {
                int ix = static_cast<int>(std::lround(s * (p.x * c + p.y * sn)));
                int iy = static_cast<int>(std::lround(s * (-p.x * sn + p.y * c)));
                tp.off.push_back(iy * stride + ix);
                tp.mx.push_back(static_cast<float>(p.dx * c + p.dy * sn));
                tp.my.push_back(static_cast<float>(-p.dx * sn + p.dy * c));
            }
            poses.push_back(std::move(tp));
        }

    cv::Mat& best = cache().best;
    cv::Mat& bestPose = cache().bestPose;
    best.create(H, W, CV_32F);
    best.setTo(-1.f);
    bestPose.create(H, W, CV_32S);
    bestPose.setTo(0);
    const cv::Mat& topMask = masks.empty() ? cv::Mat() : masks[static_cast<size_t>(top)];
    const int n = static_cast<int>(T.pts.size());
    const float nf = static_cast<float>(n);
    const double greed = 0.8;
    const double f = (1 - greed * thrTop) / (1 - thrTop);
    // Per point count j: the partial sum must stay at or above stopAt[j].
    std::vector<float> stopAt(static_cast<size_t>(n) + 1);
    for (int j = 0; j <= n; ++j)
        stopAt[static_cast<size_t>(j)] =
            static_cast<float>(nf * std::min(thrTop - 1 + f * j / n, thrTop * j / n)) - 1e-4f;
    cv::parallel_for_(cv::Range(0, H), [&](const cv::Range& rg) {
        for (int y = rg.start; y < rg.end; ++y) {
            float* bs = best.ptr<float>(y);
            int* bp = bestPose.ptr<int>(y);
            const uchar* mk = topMask.empty() ? nullptr : topMask.ptr<uchar>(y);
            for (size_t pi = 0; pi < poses.size(); ++pi) {
                const TopPose& tp = poses[pi];
                const int* off = tp.off.data();
                const float* mx = tp.mx.data();
                const float* my = tp.my.data();
                for (int x = 0; x < W; ++x) {
                    if (mk && !mk[x]) continue;
                    const float* ax = pnx.ptr<float>(y + pad) + x + pad;
                    const float* ay = pny.ptr<float>(y + pad) + x + pad;
                    float sum = 0;
                    int j = 0;
                    bool alive = true;
                    for (; j < n; ++j) {
                        float d = mx[j] * ax[off[j]] + my[j] * ay[off[j]];
                        sum += metric == kIgnoreLocal ? std::abs(d) : d;
                        if ((j & 3) == 3) {
                            float v = metric == kIgnoreGlobal ? std::abs(sum) : sum;
                            if (v < stopAt[static_cast<size_t>(j + 1)]) {
                                alive = false;
                                break;
                            }
                        }
                    }
                    if (!alive) continue;
                    float sc = (metric == kIgnoreGlobal ? std::abs(sum) : sum) / nf;
                    if (sc > bs[x]) {
                        bs[x] = sc;
                        bp[x] = static_cast<int>(pi);
                    }
                }
            }
        }
    });
    // Local maxima above the threshold.
    std::vector<Pose> cand;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float v = best.at<float>(y, x);
            if (v < thrTop) continue;
            bool isMax = true;
            for (int dy = -1; dy <= 1 && isMax; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!dx && !dy) continue;
                    int yy = y + dy, xx = x + dx;
                    if (yy < 0 || xx < 0 || yy >= H || xx >= W) continue;
                    float w = best.at<float>(yy, xx);
                    if (w > v || (w == v && (dy < 0 || (dy == 0 && dx < 0)))) {
                        isMax = false;
                        break;
                    }
                }
            if (!isMax) continue;
            const TopPose& tp = poses[static_cast<size_t>(bestPose.at<int>(y, x))];
            cand.push_back({static_cast<double>(x), static_cast<double>(y), tp.a, tp.s, v});
        }
    std::sort(cand.begin(), cand.end(), [](const Pose& a, const Pose& b) { return a.score > b.score; });
    size_t keep = std::min<size_t>(cand.size(), static_cast<size_t>(opt.maxMatches) * 6 + 24);
    cand.resize(keep);

    // Down the pyramid.
    const bool withScale = m.set.scaleMax > m.set.scaleMin;
    for (int l = top - 1; l >= 0; --l) {
        const ShapeLevel& L = m.level[static_cast<size_t>(l)];
        const ShapeLevel& Up = m.level[static_cast<size_t>(l + 1)];
        LevelGrad& g = grads[static_cast<size_t>(l)];
        const double thr = std::max(0.05, minScore * (l == 0 ? 0.9 : 0.8));
        std::vector<cv::Rect> rects;
        for (Pose& p : cand) {
            p.x *= 2;
            p.y *= 2;
            rects.push_back(poseRect(L, p.x, p.y, std::max(p.s, m.set.scaleMax), 8));
        }
        g.ensure(rects);
        const int nA = std::max(1, static_cast<int>(std::ceil(Up.angleStep / L.angleStep)));
        const int nS = withScale ? std::max(1, static_cast<int>(std::ceil(Up.scaleStep / L.scaleStep))) : 0;
        cv::parallel_for_(cv::Range(0, static_cast<int>(cand.size())), [&](const cv::Range& rg) {
            for (int ci = rg.start; ci < rg.end; ++ci) {
                Pose& p = cand[static_cast<size_t>(ci)];
                Pose bestP = p;
                bestP.score = -2;
                // Hill climbing over a 3 x 3 neighbourhood, re-centred while
                // the best lies on its border.
                for (int round = 0; round < 3; ++round) {
                    Pose c0 = round == 0 ? p : bestP;
                    bool moved = false;
                    for (int ks = -nS; ks <= nS; ++ks) {
                        double s = c0.s + ks * L.scaleStep;
                        if (s < m.set.scaleMin - 1e-9 || s > m.set.scaleMax + 1e-9) continue;
                        for (int ka = round == 0 ? -nA : -1; ka <= (round == 0 ? nA : 1); ++ka) {
                            double a = c0.a + ka * L.angleStep;
                            if (!wrap && (a < m.set.angleStart - 1e-9 || a > m.set.angleStart + m.set.angleExtent + 1e-9))
                                continue;
                            for (int dy = -1; dy <= 1; ++dy)
                                for (int dx = -1; dx <= 1; ++dx) {
                                    double x = c0.x + dx, y = c0.y + dy;
                                    double sc = scoreAt(L, g, x, y, a, s, metric, std::max(thr, bestP.score));
                                    if (sc > bestP.score) {
                                        bestP = {x, y, a, s, sc};
                                        moved = round > 0 || dx != 0 || dy != 0;
                                    }
                                }
                        }
                    }
                    if (round > 0 && !moved) break;
                    if (round == 0 && bestP.score < thr) break;
                }
                p = bestP;
            }
        });
        cand.erase(std::remove_if(cand.begin(), cand.end(), [&](const Pose& p) { return p.score < thr; }), cand.end());
        if (l == 0) {
            cv::parallel_for_(cv::Range(0, static_cast<int>(cand.size())), [&](const cv::Range& rg) {
                for (int ci = rg.start; ci < rg.end; ++ci) {
                    Pose& p = cand[static_cast<size_t>(ci)];
                    Pose q = p;
                    refine(m, g, q, withScale);
                    q.s = std::clamp(q.s, m.set.scaleMin, m.set.scaleMax);
                    if (!wrap) q.a = std::clamp(q.a, m.set.angleStart, m.set.angleStart + m.set.angleExtent);
                    q.score = fineScore(L, g, q, metric);
                    // The refined pose unless it fits clearly worse than the
                    // pose of the pixel grid (the same score for both).
                    p.score = fineScore(L, g, p, metric);
                    if (q.score >= p.score - 0.01) p = q;
                    if (p.score > 1) p.score = 1;
                }
            });
        }
    }
    if (levels == 1) {
        LevelGrad& g = grads[0];
        std::vector<cv::Rect> rects;
        for (Pose& p : cand) rects.push_back(poseRect(m.level[0], p.x, p.y, p.s, 8));
        g.ensure(rects);
        for (Pose& p : cand) {
            Pose q = p;
            refine(m, g, q, withScale);
            q.s = std::clamp(q.s, m.set.scaleMin, m.set.scaleMax);
            if (!wrap) q.a = std::clamp(q.a, m.set.angleStart, m.set.angleStart + m.set.angleExtent);
            q.score = fineScore(m.level[0], g, q, metric);
            p.score = fineScore(m.level[0], g, p, metric);
            if (q.score >= p.score - 0.01) p = q;
        }
    }

    // Clutter: edges inside the clutter region lower the score.
    if (m.clutterOn && !m.clutter.empty()) {
        double r = 0;
        for (const cv::Point2f& q : m.clutter) r = std::max(r, static_cast<double>(std::hypot(q.x, q.y)));
        std::vector<cv::Rect> rects;
        for (const Pose& p : cand) {
            int k = static_cast<int>(std::ceil(r * p.s)) + 3;
            rects.emplace_back(static_cast<int>(p.x) - k, static_cast<int>(p.y) - k, 2 * k + 2, 2 * k + 2);
        }
        grads[0].ensure(rects);
    }
    std::vector<Match> out;
    for (const Pose& p : cand) {
        double score = p.score;
        if (m.clutterOn && !m.clutter.empty()) {
            const LevelGrad& g = grads[0];
            double c = std::cos(p.a), sn = std::sin(p.a);
            int hits = 0;
            for (const cv::Point2f& q : m.clutter) {
                double px = p.x + p.s * (q.x * c + q.y * sn), py = p.y + p.s * (-q.x * sn + q.y * c);
                double ex = bilinear(g.gx, px, py), ey = bilinear(g.gy, px, py);
                // The smoothed gradient of a sharp step of height h peaks near 0.4 h.
                if (std::sqrt(ex * ex + ey * ey) >= 0.4 * m.clutterContrast) ++hits;
            }
            score -= m.clutterWeight * hits / static_cast<double>(m.clutter.size());
        }
        if (score < minScore) continue;
        double a = p.a;
        if (wrap) a = std::remainder(a, kTwoPi);
        double c = std::cos(p.a), sn = std::sin(p.a);
        Match r;
        r.x = p.x + p.s * (m.origin.x * c + m.origin.y * sn);
        r.y = p.y + p.s * (-m.origin.x * sn + m.origin.y * c);
        r.angle = a;
        r.scale = p.s;
        r.score = std::min(1.0, score);
        r.model = modelIndex;
        out.push_back(r);
    }
    return out;
}

}  // namespace

void checkSettings(const ShapeSettings& s) {
    check(s.levels >= 0 && s.levels <= kMaxLevels, KY_ERR_BAD_ARGUMENT);
    check(std::isfinite(s.angleStart) && std::abs(s.angleStart) <= 100 * kTwoPi, KY_ERR_BAD_ARGUMENT);
    check(std::isfinite(s.angleExtent) && s.angleExtent > 0 && s.angleExtent <= kTwoPi + 1e-9, KY_ERR_BAD_ARGUMENT);
    check(std::isfinite(s.angleStep) && s.angleStep >= 0 && s.angleStep <= 0.5, KY_ERR_BAD_ARGUMENT);
    check(std::isfinite(s.scaleMin) && std::isfinite(s.scaleMax), KY_ERR_BAD_ARGUMENT);
    check(s.scaleMin >= 0.1 && s.scaleMax <= 10 && s.scaleMin <= s.scaleMax && s.scaleMax <= 4 * s.scaleMin,
          KY_ERR_BAD_ARGUMENT);
    check(std::isfinite(s.minContrast) && s.minContrast > 0 && s.minContrast <= 1e6, KY_ERR_BAD_ARGUMENT);
    check(s.metric >= 0 && s.metric <= 2, KY_ERR_BAD_ARGUMENT);
}

void validate(ShapeData& d) {
    try {
        checkSettings(d.set);
    } catch (const Error&) {
        fail(KY_ERR_FILE_FORMAT);
    }
    auto ok = [](bool b) { check(b, KY_ERR_FILE_FORMAT); };
    ok(!d.level.empty() && d.level.size() <= static_cast<size_t>(kMaxLevels));
    ok(d.templW >= 5 && d.templH >= 5 && d.templW <= 65536 && d.templH <= 65536);
    const double reach = 2.0 * std::max(d.templW, d.templH);
    auto finite = [&](double v) { return std::isfinite(v) && std::abs(v) <= reach; };
    ok(finite(d.ref.x) && finite(d.ref.y) && finite(d.origin.x) && finite(d.origin.y));
    ok(finite(d.box.x) && finite(d.box.y) && finite(d.box.width) && finite(d.box.height));
    ok(d.box.width > 0 && d.box.height > 0);
    ok(std::isfinite(d.clutterContrast) && std::isfinite(d.clutterWeight));
    for (const cv::Point2f& q : d.clutter) ok(finite(q.x) && finite(q.y));
    for (ShapeLevel& L : d.level) {
        ok(!L.pts.empty());
        ok(std::isfinite(L.angleStep) && L.angleStep >= 0.001 && L.angleStep <= 0.5);
        ok(std::isfinite(L.scaleStep) && L.scaleStep >= 0.001 && L.scaleStep <= 0.5);
        L.radius = 0;
        for (ModelPoint& p : L.pts) {
            ok(finite(p.x) && finite(p.y) && std::isfinite(p.dx) && std::isfinite(p.dy));
            double n = std::hypot(p.dx, p.dy);
            ok(n > 0.5 && n < 1.5);
            L.radius = std::max(L.radius, static_cast<double>(std::hypot(p.x, p.y)));
        }
    }
    d.set.levels = static_cast<int32_t>(d.level.size());
    const ShapeLevel& T = d.level.back();
    double nA = std::ceil(std::min(d.set.angleExtent, kTwoPi) / T.angleStep) + 1;
    double nS = d.set.scaleMax > d.set.scaleMin ? std::ceil((d.set.scaleMax - d.set.scaleMin) / T.scaleStep) + 1 : 1;
    ok(nA * nS <= static_cast<double>(kMaxPosesTop));
}

namespace {
// Adds level l of a model being built; false when the level has too few
// points and ends the pyramid (the finest must have a usable number:
// KY_ERR_EMPTY_OBJECT).
bool addLevel(ShapeData& d, ShapeLevel&& L, int l) {
    const size_t minPts = l == 0 ? 8 : 16;
    if (L.pts.size() < minPts || (l > 0 && L.radius < 4)) {
        check(l > 0, KY_ERR_EMPTY_OBJECT);
        return false;
    }
    L.angleStep = l == 0 && d.set.angleStep > 0 ? d.set.angleStep : levelStep(L.radius);
    L.scaleStep = levelStep(L.radius);
    shuffle(L.pts);
    d.level.push_back(std::move(L));
    return true;
}

// Settles the levels of a model: the top level must leave a bounded number
// of poses (KY_ERR_TOO_LARGE).
void finishLevels(ShapeData& d) {
    const ShapeSettings& s = d.set;
    const ShapeLevel& T = d.level.back();
    double nA = std::ceil(std::min(s.angleExtent, kTwoPi) / T.angleStep) + 1;
    double nS = s.scaleMax > s.scaleMin ? std::ceil((s.scaleMax - s.scaleMin) / T.scaleStep) + 1 : 1;
    check(nA * nS <= static_cast<double>(kMaxPosesTop), KY_ERR_TOO_LARGE);
    d.set.levels = static_cast<int32_t>(d.level.size());
    d.set.angleStep = d.level[0].angleStep;
}
}  // namespace

ShapeData createShape(const cv::Mat& templIn, const cv::Mat& maskIn, const ShapeSettings& s) {
    checkSettings(s);
    check(templIn.channels() == 1, KY_ERR_WRONG_TYPE);
    check(templIn.cols >= 5 && templIn.rows >= 5, KY_ERR_BAD_ARGUMENT);
    check(maskIn.empty() || (maskIn.size() == templIn.size() && maskIn.type() == CV_8U), KY_ERR_BAD_ARGUMENT);
    cv::Mat templ;
    templIn.convertTo(templ, CV_32F);

    ShapeData d;
    d.set = s;
    d.templW = templ.cols;
    d.templH = templ.rows;
    // Reference point: the centre of gravity of the domain (the template's
    // centre without a region).
    if (maskIn.empty()) {
        d.ref = cv::Point2d((templ.cols - 1) / 2.0, (templ.rows - 1) / 2.0);
    } else {
        cv::Moments mo = cv::moments(maskIn, true);
        check(mo.m00 > 0, KY_ERR_EMPTY_OBJECT);
        d.ref = cv::Point2d(mo.m10 / mo.m00, mo.m01 / mo.m00);
    }
    d.box = cv::Rect2d(-d.ref.x - 0.5, -d.ref.y - 0.5, templ.cols, templ.rows);
    if (!maskIn.empty()) {
        cv::Rect b = cv::boundingRect(maskIn);
        d.box = cv::Rect2d(b.x - d.ref.x - 0.5, b.y - d.ref.y - 0.5, b.width, b.height);
    }

    const int maxLevels = s.levels > 0 ? s.levels : 6;
    cv::Mat img = templ, mask = maskIn;
    for (int l = 0; l < maxLevels; ++l) {
        if (l > 0) {
            if (img.cols < 8 || img.rows < 8) break;
            cv::pyrDown(img, img);
            if (!mask.empty()) cv::resize(mask, mask, img.size(), 0, 0, cv::INTER_NEAREST);
        }
        cv::Mat gx, gy;
        gradient(img, gx, gy);
        double thr = s.minContrast * (l == 0 ? 1.0 : 0.6);
        auto e = thin(edgePixels(gx, gy, mask, thr), l == 0 ? 1500 : (l == maxLevels - 1 ? 160 : 400));
        const double scale = std::ldexp(1.0, -l);
        const double rx = d.ref.x * scale, ry = d.ref.y * scale;
        cv::Mat fgx, fgy;
        if (l == 0) fineGradient(img, fgx, fgy);
        ShapeLevel L;
        for (const EdgePix& p : e) {
            double ux = p.gx / p.mag, uy = p.gy / p.mag;
            double x = p.x, y = p.y;
            double off;
            if (l == 0 && edgeOffset(fgx, fgy, x, y, ux, uy, 1.0, thr * 0.2, off)) {
                x += off * ux;
                y += off * uy;
            }
            L.pts.push_back({static_cast<float>(x - rx), static_cast<float>(y - ry), static_cast<float>(ux),
                             static_cast<float>(uy)});
            L.radius = std::max(L.radius, std::hypot(x - rx, y - ry));
        }
        if (!addLevel(d, std::move(L), l)) break;
    }
    finishLevels(d);
    return d;
}

namespace {
// Points every `step` pixels of arc along a contour (the first half a step
// from its start), each with the unit gradient direction there: the
// contour's own directions interpolated where it has them, else the normal
// of its segment.
template <class Emit>
void resample(const ModelContour& c, double step, Emit emit) {
    const size_t n = c.pts.size();
    if (n < 2) return;
    const size_t segs = c.closed ? n : n - 1;
    double next = step / 2;  // arc position of the next point, from the segment's start
    for (size_t k = 0; k < segs; ++k) {
        const cv::Point2d a = c.pts[k], b = c.pts[(k + 1) % n];
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        if (!(len > 1e-9)) continue;
        const cv::Point2d u = (b - a) / len;
        for (; next <= len; next += step) {
            const double t = next / len;
            cv::Point2d dir(u.y, -u.x);
            if (!c.dir.empty()) {
                cv::Point2d m = c.dir[k] * (1 - t) + c.dir[(k + 1) % n] * t;
                const double mn = std::hypot(m.x, m.y);
                dir = mn > 1e-6 ? m / mn : c.dir[k];
            }
            emit(a + (b - a) * t, dir);
        }
        next -= len;
    }
}
}  // namespace

ShapeData createShapeFromContours(const std::vector<ModelContour>& cs, const ShapeSettings& s, cv::Mat& templ) {
    checkSettings(s);
    constexpr int kMargin = 4;
    constexpr double kMaxSide = 8192, kMaxCoord = 1e7;
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL, arc = 0;
    bool allDirs = true;
    for (const ModelContour& c : cs) {
        check(c.dir.empty() || c.dir.size() == c.pts.size(), KY_ERR_INTERNAL);
        for (const cv::Point2d& p : c.pts) {
            check(std::abs(p.x) <= kMaxCoord && std::abs(p.y) <= kMaxCoord, KY_ERR_BAD_ARGUMENT);  // NaN too
            x0 = std::min(x0, p.x);
            y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x);
            y1 = std::max(y1, p.y);
        }
        for (const cv::Point2d& u : c.dir) check(std::isfinite(u.x) && std::isfinite(u.y), KY_ERR_BAD_ARGUMENT);
        const size_t n = c.pts.size();
        for (size_t k = 0; n >= 2 && k < (c.closed ? n : n - 1); ++k)
            arc += std::hypot(c.pts[(k + 1) % n].x - c.pts[k].x, c.pts[(k + 1) % n].y - c.pts[k].y);
        if (c.dir.empty()) allDirs = false;
    }
    check(arc >= 8, KY_ERR_EMPTY_OBJECT);
    check(x1 - x0 <= kMaxSide && y1 - y0 <= kMaxSide, KY_ERR_TOO_LARGE);
    // The template: the contours' bounding box with a margin, its pixel
    // (0, 0) at image point (ox, oy).
    const double ox = std::floor(x0) - kMargin, oy = std::floor(y0) - kMargin;
    const int w = static_cast<int>(std::ceil(x1) - ox) + 1 + kMargin;
    const int h = static_cast<int>(std::ceil(y1) - oy) + 1 + kMargin;

    ShapeData d;
    d.set = s;
    if (!allDirs) d.set.metric = kIgnoreLocal;  // a contour's side is not known
    d.templW = w;
    d.templH = h;
    d.ref = cv::Point2d((w - 1) / 2.0, (h - 1) / 2.0);
    d.box = cv::Rect2d(-d.ref.x - 0.5, -d.ref.y - 0.5, w, h);
    const cv::Point2d ref(ox + d.ref.x, oy + d.ref.y);
    const int maxLevels = s.levels > 0 ? s.levels : 6;
    for (int l = 0; l < maxLevels; ++l) {
        const double f = std::ldexp(1.0, -l);
        if (l > 0 && (w * 2 * f < 8 || h * 2 * f < 8)) break;  // as the template's pyramid ends
        const double cap = l == 0 ? 1500 : (l == maxLevels - 1 ? 160 : 400);
        const double step = std::max(1.0 / f, arc / cap);  // image pixels of arc
        ShapeLevel L;
        for (const ModelContour& c : cs)
            resample(c, step, [&](cv::Point2d p, cv::Point2d u) {
                const double x = (p.x - ref.x) * f, y = (p.y - ref.y) * f;
                L.pts.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(u.x),
                                 static_cast<float>(u.y)});
                L.radius = std::max(L.radius, std::hypot(x, y));
            });
        if (!addLevel(d, std::move(L), l)) break;
    }
    finishLevels(d);

    // The template shows the contours (white on black), for display.
    templ = cv::Mat(h, w, CV_8U, cv::Scalar(0));
    for (const ModelContour& c : cs) {
        std::vector<cv::Point> q;
        for (const cv::Point2d& p : c.pts)
            q.emplace_back(static_cast<int>(std::lround((p.x - ox) * 16)), static_cast<int>(std::lround((p.y - oy) * 16)));
        if (!q.empty()) cv::polylines(templ, q, c.closed, cv::Scalar(255), 1, cv::LINE_AA, 4);
    }
    return d;
}

void defaultParams(const cv::Mat& templ, double minContrast, double& angleStep, int32_t& levels, int32_t& points) {
    ShapeSettings s;
    s.angleExtent = kTwoPi;
    s.minContrast = minContrast;
    ShapeData d = createShape(templ, cv::Mat(), s);
    angleStep = d.level[0].angleStep;
    levels = static_cast<int32_t>(d.level.size());
    points = static_cast<int32_t>(d.level[0].pts.size());
}

std::vector<cv::Point2d> posedPoints(const ShapeData& m, int32_t level, double x, double y, double angle,
                                     double scale) {
    std::vector<cv::Point2d> out;
    const ShapeLevel& L = m.level[static_cast<size_t>(level)];
    double c = std::cos(angle), sn = std::sin(angle);
    // The reported point is ref + origin: go back to the reference point.
    double rx = x - scale * (m.origin.x * c + m.origin.y * sn), ry = y - scale * (-m.origin.x * sn + m.origin.y * c);
    double f = std::ldexp(1.0, level);
    for (const ModelPoint& p : L.pts) {
        double px = p.x * f, py = p.y * f;
        out.emplace_back(rx + scale * (px * c + py * sn), ry + scale * (-px * sn + py * c));
    }
    return out;
}

cv::Rect2d reportedBox(const ShapeData& d) {
    return {d.box.x - d.origin.x, d.box.y - d.origin.y, d.box.width, d.box.height};
}

double boxOverlap(const cv::Rect2d& boxA, const Match& ma, const cv::Rect2d& boxB, const Match& mb) {
    auto rect = [](const cv::Rect2d& b, const Match& m) {
        double c = std::cos(m.angle), sn = std::sin(m.angle);
        double bx = b.x + b.width / 2, by = b.y + b.height / 2;
        cv::Point2f centre(static_cast<float>(m.x + m.scale * (bx * c + by * sn)),
                           static_cast<float>(m.y + m.scale * (-bx * sn + by * c)));
        return cv::RotatedRect(centre,
                               cv::Size2f(static_cast<float>(b.width * m.scale), static_cast<float>(b.height * m.scale)),
                               static_cast<float>(-m.angle * 180.0 / CV_PI));
    };
    cv::RotatedRect ra = rect(boxA, ma), rb = rect(boxB, mb);
    std::vector<cv::Point2f> inter;
    int kind = cv::rotatedRectangleIntersection(ra, rb, inter);
    if (kind == cv::INTERSECT_NONE || inter.size() < 3) return 0;
    std::vector<cv::Point2f> hull;
    cv::convexHull(inter, hull);
    double area = cv::contourArea(hull);
    double smaller = std::min(ra.size.area(), rb.size.area());
    return smaller > 0 ? std::min(1.0, area / smaller) : 0;
}

double matchOverlap(const ShapeData& a, const Match& ma, const ShapeData& b, const Match& mb) {
    return boxOverlap(reportedBox(a), ma, reportedBox(b), mb);
}

std::vector<Match> selectNoOverlap(const std::vector<Match>& bestFirst, const std::vector<cv::Rect2d>& boxes,
                                   double maxOverlap, size_t maxMatches) {
    std::vector<Match> out;
    for (const Match& c : bestFirst) {
        if (out.size() >= maxMatches) break;
        bool clash = false;
        for (const Match& k : out)
            if (boxOverlap(boxes[static_cast<size_t>(c.model)], c, boxes[static_cast<size_t>(k.model)], k) >
                maxOverlap) {
                clash = true;
                break;
            }
        if (!clash) out.push_back(c);
    }
    return out;
}

std::vector<Match> findShapes(const cv::Mat& imageIn, const std::vector<const ShapeData*>& models,
                              const SearchOptions& opt) {
    check(imageIn.channels() == 1, KY_ERR_WRONG_TYPE);
    int32_t levels = 0;
    for (const ShapeData* m : models) {
        check(m && !m->empty(), KY_ERR_EMPTY_OBJECT);
        check(m->templW <= imageIn.cols && m->templH <= imageIn.rows, KY_ERR_OUT_OF_RANGE);
        levels = std::max(levels, static_cast<int32_t>(m->level.size()));
    }
    // Pyramid of the image and of the search mask.
    SearchCache& sc = cache();
    std::vector<cv::Mat>& pyr = sc.pyr;
    pyr.resize(static_cast<size_t>(levels));
    pyr[0] = toSearchDepth(imageIn);
    std::vector<cv::Mat> masks;
    if (opt.searchMask) masks.push_back(*opt.searchMask);
    for (int l = 1; l < levels; ++l) {
        cv::Mat& d = pyr[static_cast<size_t>(l)];
        const cv::Mat& up = pyr[static_cast<size_t>(l - 1)];
        cv::pyrDown(up, d);
        if (opt.searchMask) {
            cv::Mat mk;
            cv::resize(masks.back(), mk, d.size(), 0, 0, cv::INTER_AREA);
            cv::threshold(mk, mk, 0, 255, cv::THRESH_BINARY);
            masks.push_back(mk);
        }
    }
    std::vector<Match> all;
    for (size_t mi = 0; mi < models.size(); ++mi) {
        const ShapeData& m = *models[mi];
        const int32_t ml = static_cast<int32_t>(m.level.size());
        std::vector<LevelGrad>& grads = sc.grads;
        if (grads.size() < static_cast<size_t>(ml)) grads.resize(static_cast<size_t>(ml));
        for (int32_t l = 0; l < ml; ++l) {
            float t = static_cast<float>(m.set.minContrast * 0.5);
            grads[static_cast<size_t>(l)].init(pyr[static_cast<size_t>(l)], t, l == 0);
        }
        LevelGrad& topG = grads[static_cast<size_t>(ml - 1)];
        topG.ensure({cv::Rect(0, 0, topG.img.cols, topG.img.rows)});
        std::vector<cv::Mat> mk;
        for (int32_t l = 0; l < ml && !masks.empty(); ++l) mk.push_back(masks[static_cast<size_t>(l)]);
        auto found = searchModel(m, static_cast<int32_t>(mi), grads, mk, opt);
        all.insert(all.end(), found.begin(), found.end());
    }
    // The cache keeps its buffers, not the caller's image.
    pyr[0].release();
    for (LevelGrad& g : sc.grads) g.img.release();
    std::stable_sort(all.begin(), all.end(), [](const Match& a, const Match& b) { return a.score > b.score; });
    std::vector<cv::Rect2d> boxes;
    for (const ShapeData* m : models) boxes.push_back(reportedBox(*m));
    return selectNoOverlap(all, boxes, opt.maxOverlap, static_cast<size_t>(opt.maxMatches));
}

}  // namespace ky::match
