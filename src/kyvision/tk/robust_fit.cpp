// Robust fits of lines, circles and ellipses to points.
//
// Every fit is iteratively reweighted least squares (IRLS): a weighted
// least-squares fit, the signed geometric distance of every point from the
// result, weights from those distances, and again, until the shape stops
// moving (at most 50 rounds). The scale of the distances is the median
// absolute distance times 1.4826 (a standard deviation for normal noise).
// Huber's weights (P. J. Huber, "Robust estimation of a location
// parameter", Ann. Math. Statist. 35(1), 1964) keep every point and weigh
// those beyond 1.345 scales down as 1/distance; Tukey's biweight (A. E.
// Beaton and J. W. Tukey, "The fitting of power series, meaning polynomials,
// illustrated on band-spectroscopic data", Technometrics 16(2), 1974)
// drops points beyond 4.685 scales and weighs the others by
// (1 - (d/c)^2)^2. Tukey's weights need a start near the truth: they start
// from the least-median-of-squares shape (P. J. Rousseeuw, "Least median
// of squares regression", JASA 79(388), 1984) found, as in RANSAC (M. A.
// Fischler and R. C. Bolles, CACM 24(6), 1981), among the shapes through
// 300 minimal subsets of the points drawn with a fixed seed (2 points for a
// line, 3 for a circle, 5 for an ellipse): the one whose median distance
// is least. So a third of the points far off the shape, even all on one
// side, leave the result where the rest are.
//
// The weighted fits:
// - line: the weighted centre and the principal direction of the weighted
//   scatter (total least squares: distances across the line);
// - circle: the algebraic fit of I. Kasa ("A circle fitting procedure and
//   its error analysis", IEEE Trans. Instrum. Meas. 25(1), 1976) as a
//   start, then Gauss-Newton steps on the geometric distances;
// - ellipse: the direct least-squares fit of Fitzgibbon, Pilu and Fisher
//   in the numerically stable form of R. Halir and J. Flusser ("Numerically
//   stable direct least squares fitting of ellipses", WSCG 1998) on
//   centred and scaled points, with weights; the distance of a point from
//   the conic is taken to first order (Sampson: value over gradient).
#include "kyvision/tk/robust_fit.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "kyvision/core/core.hpp"

namespace ky::tk {

namespace {

constexpr int kMaxRounds = 50;

double scaleOf(const std::vector<double>& r) {
    std::vector<double> a(r.size());
    for (size_t i = 0; i < r.size(); ++i) a[i] = std::abs(r[i]);
    auto mid = a.begin() + static_cast<std::ptrdiff_t>(a.size() / 2);
    std::nth_element(a.begin(), mid, a.end());
    return 1.4826 * *mid;
}

// Weights for the distances r; false when every weight would be 0 (or the
// fit is exact and needs no more rounds).
bool weigh(const std::vector<double>& r, Weighting w, std::vector<double>& out) {
    const double s = scaleOf(r);
    if (!(s > 1e-12)) return false;
    const double c = (w == Weighting::huber ? 1.345 : 4.685) * s;
    size_t kept = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        const double a = std::abs(r[i]);
        if (w == Weighting::huber) {
            out[i] = a <= c ? 1.0 : c / a;
        } else {
            const double u = a / c;
            out[i] = u < 1 ? (1 - u * u) * (1 - u * u) : 0.0;
        }
        kept += out[i] > 0;
    }
    return kept > 0;
}

void checkWeighting(Weighting w) {
    check(w == Weighting::leastSquares || w == Weighting::huber || w == Weighting::tukey, KY_ERR_BAD_ARGUMENT);
}

constexpr int kSubsets = 300;

// The least-median shape through minimal subsets of k points; false when
// no subset gave a shape.
template <class Shape, class Fit, class Dist>
bool leastMedian(size_t n, size_t k, Fit& fit, Dist& dist, Shape& best) {
    if (n <= k) return false;
    std::mt19937 rng(20261214);
    std::uniform_int_distribution<size_t> pick(0, n - 1);
    std::vector<double> weights(n), r(n);
    std::vector<size_t> chosen;
    double bestMedian = INFINITY;
    for (int round = 0; round < kSubsets; ++round) {
        chosen.clear();
        while (chosen.size() < k) {
            const size_t i = pick(rng);
            if (std::find(chosen.begin(), chosen.end(), i) == chosen.end()) chosen.push_back(i);
        }
        std::fill(weights.begin(), weights.end(), 0.0);
        for (size_t i : chosen) weights[i] = 1.0;
        Shape s;
        try {
            s = fit(weights);
        } catch (const Error&) {
            continue;  // a subset that makes no shape (points on a line, a hyperbola)
        }
        dist(s, r);
        for (double& v : r) v = std::abs(v);
        auto mid = r.begin() + static_cast<std::ptrdiff_t>(n / 2);
        std::nth_element(r.begin(), mid, r.end());
        if (*mid < bestMedian) bestMedian = *mid, best = s;
    }
    return std::isfinite(bestMedian);
}

// The IRLS loop: fit(weights) -> shape, dist(shape, residuals), moved(a, b);
// k: the points of a minimal subset.
template <class Shape, class Fit, class Dist, class Moved>
Shape irls(size_t n, size_t k, Weighting w, Fit fit, Dist dist, Moved moved) {
    std::vector<double> weights(n, 1.0), r(n);
    Shape s = fit(weights);
    if (w == Weighting::leastSquares) return s;
    auto rounds = [&](Weighting k, Shape start) {
        Shape cur = start;
        for (int round = 0; round < kMaxRounds; ++round) {
            dist(cur, r);
            if (!weigh(r, k, weights)) break;
            Shape next;
            try {
                next = fit(weights);
            } catch (const Error&) {
                break;  // the weights left too little to fit: keep the last shape
            }
            const bool still = !moved(cur, next);
            cur = next;
            if (still) break;
        }
        return cur;
    };
    if (w == Weighting::huber) return rounds(Weighting::huber, s);
    Shape start;
    if (!leastMedian(n, k, fit, dist, start)) start = rounds(Weighting::huber, s);
    return rounds(Weighting::tukey, start);
}

// ---------------------------------------------------------------- line

LineFit lineLs(const std::vector<cv::Point2d>& p, const std::vector<double>& w) {
    double sw = 0, mx = 0, my = 0;
    for (size_t i = 0; i < p.size(); ++i) sw += w[i], mx += w[i] * p[i].x, my += w[i] * p[i].y;
    // (points of weight 0 are skipped below: a subset's fit costs its points only)
    check(sw > 0, KY_ERR_SINGULAR);
    mx /= sw, my /= sw;
    double sxx = 0, sxy = 0, syy = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        if (w[i] == 0) continue;
        const double dx = p[i].x - mx, dy = p[i].y - my;
        sxx += w[i] * dx * dx, sxy += w[i] * dx * dy, syy += w[i] * dy * dy;
    }
    check(sxx + syy > 1e-18, KY_ERR_SINGULAR);  // all points in one place
    const double theta = 0.5 * std::atan2(2 * sxy, sxx - syy);
    return {{mx, my}, {std::cos(theta), std::sin(theta)}};
}

// ---------------------------------------------------------------- circle

CircleFit circleKasa(const std::vector<cv::Point2d>& p, const std::vector<double>& w, cv::Point2d m, double s) {
    // (x^2 + y^2) + D x + E y + F = 0 on centred, scaled points
    cv::Matx33d a = cv::Matx33d::zeros();
    cv::Vec3d b(0, 0, 0);
    for (size_t i = 0; i < p.size(); ++i) {
        if (w[i] == 0) continue;
        const double x = (p[i].x - m.x) / s, y = (p[i].y - m.y) / s, z = x * x + y * y;
        const cv::Vec3d row(x, y, 1);
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) a(j, k) += w[i] * row[j] * row[k];
            b[j] -= w[i] * row[j] * z;
        }
    }
    cv::Vec3d sol;
    check(cv::solve(a, b, sol, cv::DECOMP_LU), KY_ERR_SINGULAR);
    const double cx = -sol[0] / 2, cy = -sol[1] / 2, r2 = cx * cx + cy * cy - sol[2];
    check(r2 > 0 && std::isfinite(r2) && std::sqrt(r2) < 1e6, KY_ERR_SINGULAR);  // collinear points
    return {{cx * s + m.x, cy * s + m.y}, std::sqrt(r2) * s};
}

CircleFit circleLs(const std::vector<cv::Point2d>& p, const std::vector<double>& w, cv::Point2d m, double s) {
    CircleFit c = circleKasa(p, w, m, s);
    // Gauss-Newton on d_i - R
    for (int step = 0; step < 20; ++step) {
        cv::Matx33d jtj = cv::Matx33d::zeros();
        cv::Vec3d jtr(0, 0, 0);
        for (size_t i = 0; i < p.size(); ++i) {
            if (w[i] == 0) continue;
            const double dx = p[i].x - c.centre.x, dy = p[i].y - c.centre.y, d = std::hypot(dx, dy);
            if (d < 1e-12) continue;
            const cv::Vec3d j(-dx / d, -dy / d, -1.0);
            const double r = d - c.radius;
            for (int a = 0; a < 3; ++a) {
                for (int b = 0; b < 3; ++b) jtj(a, b) += w[i] * j[a] * j[b];
                jtr[a] += w[i] * j[a] * r;
            }
        }
        cv::Vec3d delta;
        if (!cv::solve(jtj, -jtr, delta, cv::DECOMP_SVD)) break;
        c.centre.x += delta[0], c.centre.y += delta[1], c.radius += delta[2];
        if (std::abs(delta[0]) + std::abs(delta[1]) + std::abs(delta[2]) < 1e-12 * (1 + c.radius)) break;
    }
    check(std::isfinite(c.radius) && c.radius > 0, KY_ERR_SINGULAR);
    return c;
}

// ---------------------------------------------------------------- ellipse

// Conic A x^2 + B xy + C y^2 + D x + E y + F = 0 (x = column, y = row).
using Conic = cv::Vec<double, 6>;

Conic conicLs(const std::vector<cv::Point2d>& p, const std::vector<double>& w, cv::Point2d m, double s) {
    cv::Matx33d s1 = cv::Matx33d::zeros(), s2 = cv::Matx33d::zeros(), s3 = cv::Matx33d::zeros();
    for (size_t i = 0; i < p.size(); ++i) {
        if (w[i] == 0) continue;
        const double x = (p[i].x - m.x) / s, y = (p[i].y - m.y) / s;
        const cv::Vec3d d1(x * x, x * y, y * y), d2(x, y, 1);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                s1(a, b) += w[i] * d1[a] * d1[b];
                s2(a, b) += w[i] * d1[a] * d2[b];
                s3(a, b) += w[i] * d2[a] * d2[b];
            }
    }
    cv::Matx33d s3inv;
    check(cv::invert(s3, s3inv, cv::DECOMP_SVD) != 0 && std::abs(cv::determinant(s3)) > 1e-18, KY_ERR_SINGULAR);
    const cv::Matx33d t = -(s3inv * s2.t());
    cv::Matx33d mm = s1 + s2 * t;
    // premultiply by the inverse of the constraint matrix [[0 0 2] [0 -1 0] [2 0 0]]
    const cv::Matx33d reduced(mm(2, 0) / 2, mm(2, 1) / 2, mm(2, 2) / 2, -mm(1, 0), -mm(1, 1), -mm(1, 2), mm(0, 0) / 2,
                              mm(0, 1) / 2, mm(0, 2) / 2);
    cv::Mat values, vectors;
    cv::eigenNonSymmetric(cv::Mat(reduced), values, vectors);
    int best = -1;
    double bestCond = 0;
    for (int k = 0; k < 3; ++k) {
        const double a = vectors.at<double>(k, 0), b = vectors.at<double>(k, 1), c = vectors.at<double>(k, 2);
        const double cond = 4 * a * c - b * b;
        if (cond > bestCond) best = k, bestCond = cond;
    }
    check(best >= 0, KY_ERR_SINGULAR);
    const cv::Vec3d a1(vectors.at<double>(best, 0), vectors.at<double>(best, 1), vectors.at<double>(best, 2));
    const cv::Vec3d a2 = t * a1;
    // back from the centred, scaled points: x = (X - mx) / s
    const double A = a1[0], B = a1[1], C = a1[2], D = a2[0], E = a2[1], F = a2[2];
    Conic q;
    q[0] = A / (s * s);
    q[1] = B / (s * s);
    q[2] = C / (s * s);
    q[3] = D / s - (2 * A * m.x + B * m.y) / (s * s);
    q[4] = E / s - (2 * C * m.y + B * m.x) / (s * s);
    q[5] = F + (A * m.x * m.x + B * m.x * m.y + C * m.y * m.y) / (s * s) - (D * m.x + E * m.y) / s;
    return q;
}

EllipseFit ellipseOf(const Conic& given) {
    // the sign that makes the quadratic part positive definite
    const Conic q = given[0] + given[2] < 0 ? Conic(-given) : given;
    const double A = q[0], B = q[1], C = q[2], D = q[3], E = q[4], F = q[5];
    const double det = 4 * A * C - B * B;
    check(det > 0, KY_ERR_SINGULAR);
    const double x0 = (B * E - 2 * C * D) / det, y0 = (B * D - 2 * A * E) / det;
    const double f = F + (D * x0 + E * y0) / 2;
    // the quadratic part's eigenvalues and the axis of the smaller one
    const double tr = A + C, diff = A - C, root = std::sqrt(diff * diff + B * B);
    const double l1 = (tr - root) / 2, l2 = (tr + root) / 2;
    check(-f / l1 > 0 && -f / l2 > 0, KY_ERR_SINGULAR);
    EllipseFit e;
    e.centre = {x0, y0};
    e.radius1 = std::sqrt(-f / l1);
    e.radius2 = std::sqrt(-f / l2);  // l1 <= l2: radius1 >= radius2
    // axis direction (column, row) of eigenvalue l1 of [[A, B/2], [B/2, C]]
    double vx = B / 2, vy = l1 - A;
    if (std::abs(vx) + std::abs(vy) < 1e-15) vx = (A <= C) ? 1 : 0, vy = (A <= C) ? 0 : 1;
    // phi counter-clockwise as seen (rows grow downwards)
    double phi = std::atan2(-vy, vx);
    if (phi > CV_PI / 2) phi -= CV_PI;
    if (phi <= -CV_PI / 2) phi += CV_PI;
    e.phi = phi;
    check(std::isfinite(e.radius1) && std::isfinite(e.radius2) && std::isfinite(phi), KY_ERR_SINGULAR);
    return e;
}

void centreAndScale(const std::vector<cv::Point2d>& p, cv::Point2d& m, double& s) {
    m = {0, 0};
    for (auto& q : p) m += q;
    m *= 1.0 / static_cast<double>(p.size());
    s = 0;
    for (auto& q : p) s += cv::norm(q - m);
    s /= static_cast<double>(p.size());
    check(s > 1e-12, KY_ERR_SINGULAR);
}

}  // namespace

LineFit fitLine(const std::vector<cv::Point2d>& p, Weighting w) {
    checkWeighting(w);
    check(p.size() >= 2, KY_ERR_BAD_ARGUMENT);
    return irls<LineFit>(
        p.size(), 2, w, [&](const std::vector<double>& wt) { return lineLs(p, wt); },
        [&](const LineFit& l, std::vector<double>& r) {
            for (size_t i = 0; i < p.size(); ++i) r[i] = l.direction.cross(p[i] - l.point);
        },
        [](const LineFit& a, const LineFit& b) {
            return cv::norm(a.point - b.point) > 1e-10 || std::abs(a.direction.cross(b.direction)) > 1e-12;
        });
}

CircleFit fitCircle(const std::vector<cv::Point2d>& p, Weighting w) {
    checkWeighting(w);
    check(p.size() >= 3, KY_ERR_BAD_ARGUMENT);
    cv::Point2d m;
    double s;
    centreAndScale(p, m, s);
    return irls<CircleFit>(
        p.size(), 3, w, [&](const std::vector<double>& wt) { return circleLs(p, wt, m, s); },
        [&](const CircleFit& c, std::vector<double>& r) {
            for (size_t i = 0; i < p.size(); ++i) r[i] = cv::norm(p[i] - c.centre) - c.radius;
        },
        [](const CircleFit& a, const CircleFit& b) {
            return cv::norm(a.centre - b.centre) + std::abs(a.radius - b.radius) > 1e-10;
        });
}

EllipseFit fitEllipse(const std::vector<cv::Point2d>& p, Weighting w) {
    checkWeighting(w);
    check(p.size() >= 5, KY_ERR_BAD_ARGUMENT);
    cv::Point2d m;
    double s;
    centreAndScale(p, m, s);
    struct State {
        Conic q;
        EllipseFit e;
    };
    State st = irls<State>(
        p.size(), 5, w,
        [&](const std::vector<double>& wt) {
            State x;
            x.q = conicLs(p, wt, m, s);
            x.e = ellipseOf(x.q);
            return x;
        },
        [&](const State& x, std::vector<double>& r) {
            const Conic& q = x.q;
            for (size_t i = 0; i < p.size(); ++i) {
                const double X = p[i].x, Y = p[i].y;
                const double v = q[0] * X * X + q[1] * X * Y + q[2] * Y * Y + q[3] * X + q[4] * Y + q[5];
                const double gx = 2 * q[0] * X + q[1] * Y + q[3], gy = q[1] * X + 2 * q[2] * Y + q[4];
                const double g = std::hypot(gx, gy);
                r[i] = g > 1e-15 ? v / g : 0.0;
            }
        },
        [](const State& a, const State& b) {
            return cv::norm(a.e.centre - b.e.centre) + std::abs(a.e.radius1 - b.e.radius1) +
                       std::abs(a.e.radius2 - b.e.radius2) + std::abs(a.e.phi - b.e.phi) >
                   1e-10;
        });
    return st.e;
}

}  // namespace ky::tk
