// The geometry toolkit: 2D homogeneous matrices built by composition,
// rigid, similarity and affine maps from point pairs (least squares, after
// S. Umeyama, "Least-squares estimation of transformation parameters
// between two point patterns", IEEE PAMI 13(4), 1991, for the rigid and
// similarity maps), correction maps (affine, projective by the normalised
// direct linear transform of R. Hartley, "In defense of the eight-point
// algorithm", IEEE PAMI 19(6), 1997, and polynomial), distances between
// points and contours, the intersection of rotated rectangles, and robust
// fits (robust_fit.cpp).
//
// Coordinates are (row, column); homogeneous matrices are 3 x 3 and map
// (row, col, 1). Angles are radians, counter-clockwise as seen on the
// screen (rows grow downwards): the direction of angle phi is
// (row, col) = (-sin phi, cos phi).
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "kyvision/core/core.hpp"
#include "kyvision/tk/robust_fit.hpp"

using namespace ky;

namespace {

using Mat3 = cv::Matx33d;

void finite(std::initializer_list<double> v) {
    for (double x : v) check(std::isfinite(x), KY_ERR_BAD_ARGUMENT);
}

// (row, col) points of an n x 2 matrix, or of a contour.
std::vector<cv::Point2d> pointsOf(KyHandle h) {
    // Contours store x = col and y = row, so their points are swapped on the way out; matrix rows
    // already hold (row, col). An empty matrix gives an empty list, and the callers' size checks
    // decide whether that is an error.
    ObjPtr o = lookThrough(h);
    check(o != nullptr, KY_ERR_INVALID_HANDLE);
    std::vector<cv::Point2d> p;  // x = row, y = col here
    if (auto c = std::dynamic_pointer_cast<ContourObj>(o)) {
        for (auto& q : c->points) p.emplace_back(q.y, q.x);
        return p;
    }
    auto m = std::dynamic_pointer_cast<MatrixObj>(o);
    check(m != nullptr, KY_ERR_WRONG_TYPE);
    check(m->mat.empty() || m->mat.cols == 2, KY_ERR_TYPE_MISMATCH);
    for (int i = 0; i < m->mat.rows; ++i) {
        const double r = m->mat.at<double>(i, 0), c = m->mat.at<double>(i, 1);
        check(std::isfinite(r) && std::isfinite(c), KY_ERR_BAD_ARGUMENT);
        p.emplace_back(r, c);
    }
    return p;
}

// The fits work on (x = col, y = row).
std::vector<cv::Point2d> xyOf(const std::vector<cv::Point2d>& rc) {
    std::vector<cv::Point2d> p;
    p.reserve(rc.size());
    for (auto& q : rc) p.emplace_back(q.y, q.x);
    return p;
}

// Reads a 2 x 3 or 3 x 3 matrix. For two rows the last one stays (0, 0, 1) from the identity it
// starts as. Since an empty matrix also counts as the identity, a new composition can start from
// one.
Mat3 homIn(KyHandle h) {
    auto m = getThrough<MatrixObj>(h);
    if (m->mat.empty()) return Mat3::eye();  // an empty matrix is the identity
    check((m->mat.rows == 3 || m->mat.rows == 2) && m->mat.cols == 3, KY_ERR_TYPE_MISMATCH);
    Mat3 a = Mat3::eye();
    for (int r = 0; r < m->mat.rows; ++r)
        for (int c = 0; c < 3; ++c) a(r, c) = m->mat.at<double>(r, c);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) check(std::isfinite(a(r, c)), KY_ERR_BAD_ARGUMENT);
    return a;
}

void homOut(KyHandle h, const Mat3& a) {
    auto m = getThrough<MatrixObj>(h);
    // The copy flag matters: without it the stored matrix would point at the caller's temporary.
    m->mat = cv::Mat(a, true);
}

// Exact comparison, with no tolerance and no rescaling: a last row of (0, 0, 2) describes an
// affine map too, but is turned down.
bool isAffine(const Mat3& a) { return a(2, 0) == 0 && a(2, 1) == 0 && a(2, 2) == 1; }

cv::Point2d apply(const Mat3& a, cv::Point2d rc) {
    // w is 1 for affine maps. For projective ones it varies with the point, and a value near 0
    // means the image lies at infinity, which is reported as an error instead of dividing.
    const double w = a(2, 0) * rc.x + a(2, 1) * rc.y + a(2, 2);
    check(std::abs(w) > 1e-15, KY_ERR_SINGULAR);
    return {(a(0, 0) * rc.x + a(0, 1) * rc.y + a(0, 2)) / w, (a(1, 0) * rc.x + a(1, 1) * rc.y + a(1, 2)) / w};
}

Mat3 translation(double dr, double dc) { return Mat3(1, 0, dr, 0, 1, dc, 0, 0, 1); }
// Rotation by phi counter-clockwise as seen, in (row, col) coordinates.
Mat3 rotation(double phi) {
    // Takes direction (0, 1), angle 0, to (-sin phi, cos phi), in agreement with dirOf. A quarter
    // turn sends a step to the right, (0, 1), to (-1, 0), a step up on the screen.
    const double c = std::cos(phi), s = std::sin(phi);
    return Mat3(c, -s, 0, s, c, 0, 0, 0, 1);
}
// Read from right to left: (row, col) moves to the origin, m acts there, and the shift is undone.
// For a linear m the point (row, col) thus stays fixed.
Mat3 about(const Mat3& m, double row, double col) { return translation(row, col) * m * translation(-row, -col); }

// Shared frame of the mat2dAdd functions. The new step is multiplied from the left, so it acts
// after those already in hom: translating by (10, 0) and then scaling by 2 about the origin takes
// (1, 0) to (11, 0) and then (22, 0). make() runs its argument checks before homOut, so a bad
// argument leaves hom unchanged.
template <class F>
int32_t compose(KyHandle hom, F make) {
    return guard([&] {
        const Mat3 h = homIn(hom);
        homOut(hom, make() * h);
    });
}

// The inverse of dirOf up to full turns, with results from -pi to pi. The length of the step does
// not matter, so callers pass plain differences of points.
double angleOf(cv::Point2d drc) { return std::atan2(-drc.x, drc.y); }  // (row, col) step -> phi
cv::Point2d dirOf(double phi) { return {-std::sin(phi), std::cos(phi)}; }

// Rigid (scale false) or similarity map that best takes a onto b.
Mat3 umeyama(const std::vector<cv::Point2d>& a, const std::vector<cv::Point2d>& b, bool scale) {
    check(a.size() == b.size(), KY_ERR_TYPE_MISMATCH);
    check(a.size() >= 2, KY_ERR_BAD_ARGUMENT);
    const double n = static_cast<double>(a.size());
    cv::Point2d ma(0, 0), mb(0, 0);
    for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
    ma *= 1 / n, mb *= 1 / n;
    cv::Matx22d cov = cv::Matx22d::zeros();
    double va = 0;
    // The covariance has the target coordinate as its row and the source coordinate as its column.
    // This order makes U * S * Vt below turn a onto b; swapping it would give the inverse
    // rotation.
    for (size_t i = 0; i < a.size(); ++i) {
        const cv::Point2d da = a[i] - ma, db = b[i] - mb;
        cov(0, 0) += db.x * da.x, cov(0, 1) += db.x * da.y, cov(1, 0) += db.y * da.x, cov(1, 1) += db.y * da.y;
        va += da.dot(da);
    }
    cov *= 1 / n;
    va /= n;
    check(va > 1e-18, KY_ERR_SINGULAR);  // all source points in one place
    cv::Mat w, u, vt;
    cv::SVD::compute(cv::Mat(cov), w, u, vt);
    cv::Matx22d U(u.ptr<double>()), Vt(vt.ptr<double>());
    cv::Matx22d S = cv::Matx22d::eye();
    // Opposite determinant signs mean U * Vt alone would mirror. The flip is put on the second
    // direction because SVD sorts singular values in descending order, so it costs the fit least
    // there.
    if (cv::determinant(U) * cv::determinant(Vt) < 0) S(1, 1) = -1;  // a rotation, never a reflection
    const cv::Matx22d R = U * S * Vt;
    // Singular values, signed by S, over the source variance. Source (0, 0), (0, 2) and target (0,
    // 0), (0, 6) give variance 1 and singular values 3 and 0, so c = 3.
    const double c = scale ? (w.at<double>(0) * S(0, 0) + w.at<double>(1) * S(1, 1)) / va : 1.0;
    // Reached with a zero scale when all target points coincide; a rigid fit has c = 1 and passes.
    check(c > 1e-15, KY_ERR_SINGULAR);
    // Chosen so that the mean of a lands exactly on the mean of b.
    const cv::Vec2d t = cv::Vec2d(mb.x, mb.y) - c * (R * cv::Vec2d(ma.x, ma.y));
    return Mat3(c * R(0, 0), c * R(0, 1), t[0], c * R(1, 0), c * R(1, 1), t[1], 0, 0, 1);
}

// Least-squares affine map taking a onto b (n >= 3, not all on one line).
Mat3 affineLs(const std::vector<cv::Point2d>& a, const std::vector<cv::Point2d>& b) {
    check(a.size() == b.size(), KY_ERR_TYPE_MISMATCH);
    check(a.size() >= 3, KY_ERR_BAD_ARGUMENT);
    cv::Point2d m(0, 0);
    for (auto& p : a) m += p;
    m *= 1.0 / static_cast<double>(a.size());
    cv::Matx33d ata = cv::Matx33d::zeros();
    cv::Matx32d atb = cv::Matx32d::zeros();
    double spread = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // The source is centred so that the sums of its coordinates vanish and the constant term
        // separates from the linear part in the normal equations. Large offsets then do not spoil
        // the solution.
        const cv::Vec3d row(a[i].x - m.x, a[i].y - m.y, 1);
        spread += row[0] * row[0] + row[1] * row[1];
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) ata(j, k) += row[j] * row[k];
            atb(j, 0) += row[j] * b[i].x;
            atb(j, 1) += row[j] * b[i].y;
        }
    }
    // points on one line leave the 2 x 2 scatter without a second direction
    const double det = ata(0, 0) * ata(1, 1) - ata(0, 1) * ata(1, 0);
    // The determinant is compared with the squared spread, so the test does not depend on units;
    // the ratio is at most 1/4, reached for equal scatter in both directions. Points (0, 0), (1,
    // 1), (2, 2) give a scatter of four 2s, determinant 0, and are refused. This also keeps the
    // matrix positive definite, as Cholesky needs.
    check(spread > 1e-18 && det > 1e-12 * spread * spread, KY_ERR_SINGULAR);
    cv::Matx32d x;
    check(cv::solve(ata, atb, x, cv::DECOMP_CHOLESKY), KY_ERR_SINGULAR);
    // rows of x: d/drow, d/dcol, constant (of the centred points)
    Mat3 h(x(0, 0), x(1, 0), x(2, 0), x(0, 1), x(1, 1), x(2, 1), 0, 0, 1);
    // The solution is for centred source points, so the centring is built into the returned map.
    return h * translation(-m.x, -m.y);
}

// Projective map taking a onto b (n >= 4), normalised DLT.
Mat3 projectiveLs(const std::vector<cv::Point2d>& a, const std::vector<cv::Point2d>& b) {
    check(a.size() == b.size(), KY_ERR_TYPE_MISMATCH);
    check(a.size() >= 4, KY_ERR_BAD_ARGUMENT);
    // Moves the centroid to the origin and scales the mean distance from it to sqrt(2), about
    // 0.141 for points 10 px away on average. Without this, products of large coordinates would
    // sit beside ones in the same matrix, and the singular values tested below would reflect units
    // more than the layout of the points.
    auto normaliser = [](const std::vector<cv::Point2d>& p) {
        cv::Point2d m(0, 0);
        for (auto& q : p) m += q;
        m *= 1.0 / static_cast<double>(p.size());
        double d = 0;
        for (auto& q : p) d += cv::norm(q - m);
        d /= static_cast<double>(p.size());
        check(d > 1e-12, KY_ERR_SINGULAR);
        const double s = std::sqrt(2.0) / d;
        return Mat3(s, 0, -s * m.x, 0, s, -s * m.y, 0, 0, 1);
    };
    const Mat3 na = normaliser(a), nb = normaliser(b);
    cv::Mat A(static_cast<int>(2 * a.size()), 9, CV_64F, cv::Scalar(0));
    for (size_t i = 0; i < a.size(); ++i) {
        const cv::Point2d p = apply(na, a[i]), q = apply(nb, b[i]);
        double* r0 = A.ptr<double>(static_cast<int>(2 * i));
        double* r1 = A.ptr<double>(static_cast<int>(2 * i + 1));
        // Each pair gives two equations, one per target coordinate. The first comes from q.x * (h6
        // x + h7 y + h8) = h0 x + h1 y + h2 with everything moved to one side, which removes the
        // division.
        const double x[3] = {p.x, p.y, 1};
        for (int k = 0; k < 3; ++k) {
            r0[k] = x[k];
            r0[6 + k] = -q.x * x[k];
            r1[3 + k] = x[k];
            r1[6 + k] = -q.y * x[k];
        }
    }
    cv::Mat w, u, vt;
    // FULL_UV is required for exactly four pairs: A is then 8 x 9, and the short form of vt would
    // have 8 rows, without the row 8 read below.
    cv::SVD::compute(A, w, u, vt, cv::SVD::FULL_UV);
    // a unique solution: the second smallest singular value clearly above 0
    check(w.rows >= 8 && w.at<double>(7) > 1e-10 * w.at<double>(0), KY_ERR_SINGULAR);
    // The right singular vector of the smallest singular value is the unit vector that A brings
    // closest to zero, hence the nine map entries up to a common factor.
    const double* h = vt.ptr<double>(8);
    const Mat3 hn(h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8]);
    Mat3 nbInv;
    check(cv::invert(nb, nbInv) != 0, KY_ERR_SINGULAR);
    // From the right: normalise the source point, apply the fitted map, then undo the
    // normalisation of the target.
    Mat3 out = nbInv * hn * na;
    check(std::abs(out(2, 2)) > 1e-15, KY_ERR_SINGULAR);
    // The common factor is fixed by making the last entry 1. A map that sends the origin to
    // infinity has 0 there and fails the check above.
    out *= 1.0 / out(2, 2);
    return out;
}

// Degree-2 polynomial terms of a point centred on o and scaled by s.
cv::Vec<double, 6> terms(cv::Point2d rc, cv::Point2d o, double s) {
    // The order 1, r, c, r^2, rc, c^2 ties the fit in ky_tk_genCorrection to the evaluation in
    // correct; changing it makes stored coefficients wrong. Point (30, 20) with o = (10, 10) and s
    // = 0.05 has r = 1, c = 0.5 and gives 1, 1, 0.5, 1, 0.5, 0.25.
    const double r = (rc.x - o.x) * s, c = (rc.y - o.y) * s;
    return {1, r, c, r * r, r * c, c * c};
}

// Method 2 holds a 2 x 6 matrix whose row 0 gives the new row and row 1 the new column, valid only
// with the origin and scale of its fit. The affine and projective methods both hold a 3 x 3 matrix
// and share the path through apply, which can fail for a point sent to infinity.
cv::Point2d correct(const CorrectionObj& k, cv::Point2d rc) {
    if (k.method == 2) {
        const cv::Vec<double, 6> t = terms(rc, k.origin, k.scale);
        double r = 0, c = 0;
        for (int j = 0; j < 6; ++j) r += k.coef.at<double>(0, j) * t[j], c += k.coef.at<double>(1, j) * t[j];
        return {r, c};
    }
    return apply(Mat3(k.coef.ptr<double>()), rc);
}

std::shared_ptr<CorrectionObj> correctionIn(KyHandle h) {
    auto k = getThrough<CorrectionObj>(h);
    check(!k->empty(), KY_ERR_EMPTY_OBJECT);
    return k;
}

// Nearest point of the segment a-b to p, and its distance.
double segmentDistance(cv::Point2d p, cv::Point2d a, cv::Point2d b, cv::Point2d& nearest) {
    const cv::Point2d d = b - a;
    const double len2 = d.dot(d);
    // t is the position of p's projection along the segment, 0 at a and 1 at b; clamping moves it
    // to the nearer end. For a = (0, 0), b = (10, 0), p = (13, 4), t is 1.3, becomes 1, and the
    // distance is 5. A segment of length 0 uses t = 0, which avoids dividing by zero.
    double t = len2 > 0 ? (p - a).dot(d) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    nearest = a + t * d;
    return cv::norm(p - nearest);
}

// Distance of p from a contour's segments (its closing one when closed).
double contourDistance(const ContourObj& c, cv::Point2d p, cv::Point2d& nearest) {
    const auto& q = c.points;  // x = col, y = row
    check(!q.empty(), KY_ERR_EMPTY_OBJECT);
    // Starting from the first point covers a contour of one point, which has no segments.
    double best = cv::norm(p - q[0]);
    nearest = q[0];
    // Four points give 4 segments when closed and 3 when open. A closed contour of two points has
    // 1, since its closing segment would be the same one again.
    const size_t segs = q.size() < 2 ? 0 : (c.closed && q.size() > 2 ? q.size() : q.size() - 1);
    for (size_t i = 0; i < segs; ++i) {
        cv::Point2d n;
        const double d = segmentDistance(p, q[i], q[(i + 1) % q.size()], n);
        if (d < best) best = d, nearest = n;
    }
    return best;
}

// len1 and len2 are half lengths. The corners come in order around the rectangle, which clipConvex
// relies on. With centre (10, 20), phi 0, len1 5 and len2 2 they are (8, 25), (8, 15), (12, 15),
// (12, 25).
std::vector<cv::Point2d> rectCorners(double row, double col, double phi, double len1, double len2) {
    check(len1 >= 0 && len2 >= 0 && std::isfinite(len1) && std::isfinite(len2), KY_ERR_BAD_ARGUMENT);
    const cv::Point2d c(row, col), u = dirOf(phi), v(-u.y, u.x);  // v: u turned a quarter
    return {c + len1 * u + len2 * v, c - len1 * u + len2 * v, c - len1 * u - len2 * v, c + len1 * u - len2 * v};
}

// Shoelace formula. The sign gives the direction in which the corners run; clipConvex uses it to
// find the inner side of an edge.
double signedArea(const std::vector<cv::Point2d>& p) {
    double a = 0;
    for (size_t i = 0; i < p.size(); ++i) a += p[i].cross(p[(i + 1) % p.size()]);
    return a / 2;
}

// Sutherland-Hodgman: the part of the convex polygon `subject` inside the
// convex polygon `clip`.
std::vector<cv::Point2d> clipConvex(std::vector<cv::Point2d> subject, const std::vector<cv::Point2d>& clip) {
    // Makes side() non-negative inside the clip polygon whichever way its corners run.
    const double orient = signedArea(clip) >= 0 ? 1.0 : -1.0;
    // Each clip edge cuts what the previous edges left, so the order of edges does not change the
    // area kept; the loop ends early once nothing is left.
    for (size_t e = 0; e < clip.size() && !subject.empty(); ++e) {
        const cv::Point2d a = clip[e], b = clip[(e + 1) % clip.size()];
        auto side = [&](cv::Point2d p) { return orient * (b - a).cross(p - a); };
        std::vector<cv::Point2d> out;
        for (size_t i = 0; i < subject.size(); ++i) {
            const cv::Point2d p = subject[i], q = subject[(i + 1) % subject.size()];
            const double sp = side(p), sq = side(q);
            if (sp >= 0) out.push_back(p);
            // sp and sq are signed distances up to a common factor, so their ratio places the
            // crossing: 3 and -1 put it at 3/4 of the way from p to q. One of them is negative and
            // the other is not, so the divisor cannot be 0.
            if ((sp >= 0) != (sq >= 0)) out.push_back(p + (sp / (sp - sq)) * (q - p));
        }
        subject = std::move(out);
    }
    // corners nearer than 1e-9 px are one
    std::vector<cv::Point2d> merged;
    for (auto& p : subject)
        if (merged.empty() || cv::norm(p - merged.back()) > 1e-9) merged.push_back(p);
    while (merged.size() > 1 && cv::norm(merged.front() - merged.back()) <= 1e-9) merged.pop_back();
    // Rectangles that merely touch leave a point or a sliver without area; these count as no
    // intersection.
    if (merged.size() < 3 || std::abs(signedArea(merged)) < 1e-12) merged.clear();
    return merged;
}

void setPoints(KyHandle h, const std::vector<cv::Point2d>& rc) {
    auto m = getThrough<MatrixObj>(h);
    if (rc.empty()) {
        m->mat = cv::Mat();
        return;
    }
    // The result is built apart and then assigned, so an earlier matrix of another size or type is
    // replaced, not written into.
    cv::Mat out(static_cast<int>(rc.size()), 2, CV_64F);
    for (int i = 0; i < out.rows; ++i) out.at<double>(i, 0) = rc[static_cast<size_t>(i)].x, out.at<double>(i, 1) = rc[static_cast<size_t>(i)].y;
    m->mat = out;
}

tk::Weighting weightingOf(int32_t method) {
    check(method >= 0 && method <= 2, KY_ERR_BAD_ARGUMENT);
    // The number is cast directly, so the enumerators of tk::Weighting must keep the values 0 to 2
    // in the order the API gives them.
    return static_cast<tk::Weighting>(method);
}

// Least squares with outlier rejection: fit, drop the pairs whose residual
// exceeds three robust standard deviations (1.4826 x the median residual),
// fit the rest again, until none goes (at most 10 rounds, never below the
// pairs the map needs).
template <class Fit>
Mat3 rejecting(const std::vector<cv::Point2d>& a, const std::vector<cv::Point2d>& b, size_t least, Fit fit) {
    // This first fit also carries the size checks: both fits in use throw on lists of unequal
    // length or with too few pairs, so the indexing below can rely on matching, non-empty lists.
    Mat3 h = fit(a, b);
    std::vector<cv::Point2d> ka = a, kb = b;
    // Measured over all original pairs, not the sample a map came from, so that candidates compete
    // on equal terms. For an even count it takes the upper middle: of four residuals, the third
    // smallest.
    auto medianResidual = [&](const Mat3& m) {
        std::vector<double> r(a.size());
        for (size_t i = 0; i < a.size(); ++i) r[i] = cv::norm(apply(m, a[i]) - b[i]);
        std::nth_element(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(r.size() / 2), r.end());
        return r[r.size() / 2];
    };
    // The start: the least-median map among those through 300 minimal sets
    // of pairs (fixed seed), when it beats the plain fit; its inliers next.
    if (a.size() > least + 1) {
        // The fixed seed makes repeated calls with the same points give the same map.
        std::mt19937 rng(20261214);
        std::uniform_int_distribution<size_t> pick(0, a.size() - 1);
        double best = medianResidual(h);
        for (int round = 0; round < 300; ++round) {
            std::vector<size_t> idx;
            // Draws distinct indices. The size test above ensures there are more pairs than a
            // sample needs, so the loop can finish.
            while (idx.size() < least) {
                const size_t i = pick(rng);
                if (std::find(idx.begin(), idx.end(), i) == idx.end()) idx.push_back(i);
            }
            std::vector<cv::Point2d> sa, sb;
            for (size_t i : idx) sa.push_back(a[i]), sb.push_back(b[i]);
            // A sample with coincident or collinear points makes the fit throw; such a sample is
            // skipped and the best map so far stays.
            try {
                const Mat3 m = fit(sa, sb);
                const double med = medianResidual(m);
                if (med < best) best = med, h = m;
            } catch (const Error&) {
            }
        }
    }
    for (int round = 0; round < 10; ++round) {
        std::vector<double> r(ka.size());
        for (size_t i = 0; i < ka.size(); ++i) r[i] = cv::norm(apply(h, ka[i]) - kb[i]);
        std::vector<double> sorted = r;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        // A median residual of 0.5 gives a limit of 2.2239. The floor of 1e-9 is for nearly exact
        // data: with a median of 0, pairs would otherwise be dropped over rounding errors.
        const double limit = std::max(3 * 1.4826 * sorted[sorted.size() / 2], 1e-9);
        std::vector<cv::Point2d> na, nb;
        for (size_t i = 0; i < ka.size(); ++i)
            if (r[i] <= limit) na.push_back(ka[i]), nb.push_back(kb[i]);
        // Ends with the current map when nothing was dropped or too few pairs would remain. A
        // dropped pair does not come back, since later rounds look at the kept pairs alone.
        if (na.size() == ka.size() || na.size() < least) break;
        try {
            h = fit(na, nb);
        } catch (const Error&) {
            // The kept pairs may have become degenerate, for instance all on one line; the map of
            // the previous round is then the result.
            break;
        }
        ka = std::move(na);
        kb = std::move(nb);
    }
    return h;
}

// Residuals of a map over point pairs into data (as many doubles as fit).
void residuals(const Mat3& h, const std::vector<cv::Point2d>& a, const std::vector<cv::Point2d>& b, int32_t maxBytes,
               int32_t* bytes, void* data) {
    check(bytes != nullptr, KY_ERR_NULL_POINTER);
    check(maxBytes >= 0, KY_ERR_BAD_ARGUMENT);
    // Whole doubles only: with five pairs and maxBytes 20, two residuals are written and bytes
    // becomes 16. It reports what was written, not what all pairs would need. With maxBytes 0,
    // data may be null.
    const size_t n = std::min(a.size(), static_cast<size_t>(maxBytes) / sizeof(double));
    check(n == 0 || data != nullptr, KY_ERR_NULL_POINTER);
    for (size_t i = 0; i < n; ++i) {
        const double d = cv::norm(apply(h, a[i]) - b[i]);
        // Copied bytewise because data is an untyped buffer that need not be aligned for double.
        std::memcpy(static_cast<char*>(data) + i * sizeof(double), &d, sizeof d);
    }
    *bytes = static_cast<int32_t>(n * sizeof(double));
}

}  // namespace

// ------------------------------------------------------------- composition

extern "C" KY_API int32_t ky_tk_mat2dAddReflect(KyHandle hom, double row1, double col1, double row2, double col2) {
    return compose(hom, [&] {
        finite({row1, col1, row2, col2});
        const cv::Point2d d(row2 - row1, col2 - col1);
        const double len = cv::norm(d);
        check(len > 1e-12, KY_ERR_BAD_ARGUMENT);  // two points make the line
        const cv::Point2d u = d * (1 / len);
        // This is 2 u u^T - 1, which keeps the part along the line and negates the part across it.
        // A line along the columns has u = (0, 1), giving diag(-1, 1): about row 5, a point in row
        // 8 goes to row 2.
        const Mat3 r(2 * u.x * u.x - 1, 2 * u.x * u.y, 0, 2 * u.x * u.y, 2 * u.y * u.y - 1, 0, 0, 0, 1);
        return about(r, row1, col1);
    });
}

extern "C" KY_API int32_t ky_tk_mat2dAddSlant(KyHandle hom, double theta, int32_t axis, double row, double col) {
    return compose(hom, [&] {
        finite({theta, row, col});
        check(axis == 0 || axis == 1, KY_ERR_BAD_ARGUMENT);
        // Near a quarter turn the tangent grows without bound, so such angles are refused. With
        // theta at 45 degrees and axis 0 about the origin, (0, 10) goes to (10, 10).
        check(std::abs(std::cos(theta)) > 1e-9, KY_ERR_BAD_ARGUMENT);
        const double t = std::tan(theta);
        // axis 0: rows shift with the column; axis 1: columns with the row
        const Mat3 s = axis == 0 ? Mat3(1, t, 0, 0, 1, 0, 0, 0, 1) : Mat3(1, 0, 0, t, 1, 0, 0, 0, 1);
        return about(s, row, col);
    });
}

extern "C" KY_API int32_t ky_tk_mat2dAddTranslate(KyHandle hom, double dRow, double dCol) {
    return compose(hom, [&] {
        finite({dRow, dCol});
        return translation(dRow, dCol);
    });
}

extern "C" KY_API int32_t ky_tk_mat2dAddRotate(KyHandle hom, double phi, double row, double col) {
    return compose(hom, [&] {
        finite({phi, row, col});
        return about(rotation(phi), row, col);
    });
}

extern "C" KY_API int32_t ky_tk_mat2dAddScale(KyHandle hom, double scaleRow, double scaleCol, double row, double col) {
    return compose(hom, [&] {
        finite({scaleRow, scaleCol, row, col});
        return about(Mat3(scaleRow, 0, 0, 0, scaleCol, 0, 0, 0, 1), row, col);
    });
}

// ------------------------------------------------------- maps from points

extern "C" KY_API int32_t ky_tk_getRigidVector(KyHandle hom, double row1, double col1, double phi1, double row2,
                                               double col2, double phi2) {
    return guard([&] {
        finite({row1, col1, phi1, row2, col2, phi2});
        // Takes point 1 to the origin, turns by the difference of the angles and moves on to point
        // 2, so position and direction both match. The old content of hom is replaced, not
        // composed with as in the mat2dAdd functions.
        homOut(hom, translation(row2, col2) * rotation(phi2 - phi1) * translation(-row1, -col1));
    });
}

extern "C" KY_API int32_t ky_tk_getRigid(KyHandle points1, KyHandle points2, KyHandle hom) {
    return guard([&] { homOut(hom, umeyama(pointsOf(points1), pointsOf(points2), false)); });
}

extern "C" KY_API int32_t ky_tk_getSimilarityParam(KyHandle hom, double row, double col, double phi, double scale) {
    return guard([&] {
        finite({row, col, phi, scale});
        check(scale != 0, KY_ERR_BAD_ARGUMENT);
        // Uniform scaling and rotation commute, so their order here is free. A negative scale
        // passes the check and acts as an extra half turn.
        homOut(hom, about(Mat3(scale, 0, 0, 0, scale, 0, 0, 0, 1) * rotation(phi), row, col));
    });
}

extern "C" KY_API int32_t ky_tk_getSimilarity(KyHandle points1, KyHandle points2, KyHandle hom) {
    return guard([&] { homOut(hom, umeyama(pointsOf(points1), pointsOf(points2), true)); });
}

extern "C" KY_API int32_t ky_tk_getAffine(KyHandle points1, KyHandle points2, KyHandle hom) {
    return guard([&] { homOut(hom, affineLs(pointsOf(points1), pointsOf(points2))); });
}

extern "C" KY_API int32_t ky_tk_estimateSimilarity(KyHandle points1, KyHandle points2, KyHandle hom, int32_t maxBytes,
                                                   int32_t* bytes, void* data) {
    return guard([&] {
        auto a = pointsOf(points1), b = pointsOf(points2);
        // Two pairs fix a similarity map, so 2 is both the sample size and the lower limit for
        // rejection. Random sampling starts at four pairs.
        const Mat3 h = rejecting(a, b, 2, [](const auto& x, const auto& y) { return umeyama(x, y, true); });
        // Residuals cover the original pairs, including rejected ones, in input order, so the
        // caller can see which pairs do not fit. hom is written last, so a bad buffer argument
        // leaves it unchanged.
        residuals(h, a, b, maxBytes, bytes, data);
        homOut(hom, h);
    });
}

extern "C" KY_API int32_t ky_tk_estimateAffine(KyHandle points1, KyHandle points2, KyHandle hom, int32_t maxBytes,
                                               int32_t* bytes, void* data) {
    return guard([&] {
        auto a = pointsOf(points1), b = pointsOf(points2);
        // An affine map needs three pairs, so sampling starts at five.
        const Mat3 h = rejecting(a, b, 3, [](const auto& x, const auto& y) { return affineLs(x, y); });
        residuals(h, a, b, maxBytes, bytes, data);
        homOut(hom, h);
    });
}

extern "C" KY_API int32_t ky_tk_affineToParam(KyHandle hom, double* scaleRow, double* scaleCol, double* phi,
                                              double* theta, double* dRow, double* dCol) {
    return guard([&] {
        check(scaleRow && scaleCol && phi && theta && dRow && dCol, KY_ERR_NULL_POINTER);
        const Mat3 h = homIn(hom);
        check(isAffine(h), KY_ERR_BAD_ARGUMENT);
        // A = R(phi) K(theta) diag(scaleRow, scaleCol), K: col' = col + tan(theta) row
        // (ky_tk_mat2dAddSlant, axis 1). The column axis goes to scaleCol
        // R(phi) (0, 1): scaleCol > 0 and phi from it; R(phi)^T takes the
        // image of the row axis to (scaleRow, scaleRow tan theta). A mirror
        // (negative determinant) gives a negative scaleRow.
        const double det = h(0, 0) * h(1, 1) - h(0, 1) * h(1, 0);
        // The determinant equals scaleRow * scaleCol, so this check also keeps u, the divisor in
        // theta, away from 0.
        check(std::abs(det) > 1e-15, KY_ERR_SINGULAR);
        const double p = std::atan2(-h(0, 1), h(1, 1));
        const double c = std::cos(p), s = std::sin(p);
        // The image of the row axis turned back by phi. For diag(-1, 1), phi is 0, u = -1 and v =
        // 0, so the mirror shows up as scaleRow -1.
        const double u = c * h(0, 0) + s * h(1, 0), v = -s * h(0, 0) + c * h(1, 0);
        *scaleRow = u;
        *scaleCol = std::hypot(h(0, 1), h(1, 1));
        *phi = p;
        *theta = std::atan(v / u);
        *dRow = h(0, 2);
        *dCol = h(1, 2);
    });
}

extern "C" KY_API int32_t ky_tk_affineTrans(KyHandle hom, KyHandle points, int32_t maxCount, int32_t* count,
                                            double* transformed) {
    return guard([&] {
        check(count != nullptr, KY_ERR_NULL_POINTER);
        check(maxCount >= 0, KY_ERR_BAD_ARGUMENT);
        check(maxCount == 0 || transformed != nullptr, KY_ERR_NULL_POINTER);
        const Mat3 h = homIn(hom);
        const auto p = pointsOf(points);
        // maxCount counts doubles, two per point, and a half pair is not written: 5 allows two
        // points and count becomes 4. Points beyond the buffer are left out without an error.
        const size_t n = std::min(p.size(), static_cast<size_t>(maxCount) / 2);
        for (size_t i = 0; i < n; ++i) {
            const cv::Point2d q = apply(h, p[i]);
            transformed[2 * i] = q.x;
            transformed[2 * i + 1] = q.y;
        }
        *count = static_cast<int32_t>(2 * n);
    });
}

// ------------------------------------------------------------ corrections

extern "C" KY_API int32_t ky_tk_genCorrection(KyHandle points1, KyHandle points2, KyHandle correction, int32_t method) {
    return guard([&] {
        check(method >= 0 && method <= 2, KY_ERR_BAD_ARGUMENT);
        const auto a = pointsOf(points1), b = pointsOf(points2);
        check(a.size() == b.size(), KY_ERR_TYPE_MISMATCH);
        auto k = getThrough<CorrectionObj>(correction);
        // Built in a local object and assigned at the end, so a failed fit leaves the caller's
        // correction as it was.
        CorrectionObj made;
        made.method = method;
        if (method == 0) {
            made.coef = cv::Mat(affineLs(a, b), true);
        } else if (method == 1) {
            made.coef = cv::Mat(projectiveLs(a, b), true);
        } else {
            // Each output coordinate has six coefficients, so six pairs are the least that can fix
            // them.
            check(a.size() >= 6, KY_ERR_BAD_ARGUMENT);
            cv::Point2d o(0, 0);
            for (auto& p : a) o += p;
            o *= 1.0 / static_cast<double>(a.size());
            double d = 0;
            for (auto& p : a) d = std::max(d, cv::norm(p - o));
            check(d > 1e-12, KY_ERR_SINGULAR);
            made.origin = o;
            // Dividing by the largest distance from the centre brings the centred source
            // coordinates into -1 to 1. Raw coordinates near 1000 would put squares near 1000000
            // beside the constant 1 and upset the singular value test below.
            made.scale = 1 / d;
            cv::Mat A(static_cast<int>(a.size()), 6, CV_64F), B(static_cast<int>(a.size()), 2, CV_64F);
            for (size_t i = 0; i < a.size(); ++i) {
                const auto t = terms(a[i], o, made.scale);
                for (int j = 0; j < 6; ++j) A.at<double>(static_cast<int>(i), j) = t[j];
                B.at<double>(static_cast<int>(i), 0) = b[i].x;
                B.at<double>(static_cast<int>(i), 1) = b[i].y;
            }
            cv::Mat w;
            cv::SVD::compute(A, w);
            check(w.at<double>(5) > 1e-9 * w.at<double>(0), KY_ERR_SINGULAR);  // points on a conic
            cv::Mat x;
            check(cv::solve(A, B, x, cv::DECOMP_SVD), KY_ERR_SINGULAR);
            // solve returns one column per output coordinate; correct reads one row per
            // coordinate, hence the transpose.
            made.coef = x.t();  // 2 x 6
        }
        k->assign(made);
    });
}

extern "C" KY_API int32_t ky_tk_applyCorrection(KyHandle correction, KyHandle points) {
    return guard([&] {
        auto k = correctionIn(correction);
        auto m = getThrough<MatrixObj>(points);
        check(m->mat.empty() || m->mat.cols == 2, KY_ERR_TYPE_MISMATCH);
        // Works on a copy: if one point fails in a projective map, the caller's matrix keeps all
        // its old values. An empty matrix stays empty.
        cv::Mat out = m->mat.clone();
        for (int i = 0; i < out.rows; ++i) {
            const cv::Point2d q = correct(*k, {out.at<double>(i, 0), out.at<double>(i, 1)});
            out.at<double>(i, 0) = q.x;
            out.at<double>(i, 1) = q.y;
        }
        m->mat = out;
    });
}

extern "C" KY_API int32_t ky_tk_rect2Correct(KyHandle correction, double row, double col, double phi, double len1,
                                             double len2, double* rowOut, double* colOut, double* phiOut,
                                             double* len1Out, double* len2Out) {
    return guard([&] {
        check(rowOut && colOut && phiOut && len1Out && len2Out, KY_ERR_NULL_POINTER);
        finite({row, col, phi, len1, len2});
        auto k = correctionIn(correction);
        const cv::Point2d c(row, col), u = dirOf(phi), v(-u.y, u.x);
        // The centre and the ends of the two half axes are mapped. phi and len1 follow the first
        // axis and len2 is the mapped length of the second, so any shear or bending between them
        // is not represented in the result.
        const cv::Point2d mc = correct(*k, c), m1 = correct(*k, c + len1 * u), m2 = correct(*k, c + len2 * v);
        *rowOut = mc.x;
        *colOut = mc.y;
        *phiOut = angleOf(m1 - mc);
        *len1Out = cv::norm(m1 - mc);
        *len2Out = cv::norm(m2 - mc);
    });
}

extern "C" KY_API int32_t ky_tk_sectCorrect(KyHandle correction, double row1, double col1, double row2, double col2,
                                            double* result) {
    return guard([&] {
        check(result != nullptr, KY_ERR_NULL_POINTER);
        finite({row1, col1, row2, col2});
        auto k = correctionIn(correction);
        const cv::Point2d a = correct(*k, {row1, col1}), b = correct(*k, {row2, col2});
        // result must have room for six doubles: both corrected end points as (row, col), then the
        // length and angle of the section between them.
        const double out[6] = {a.x, a.y, b.x, b.y, cv::norm(b - a), angleOf(b - a)};
        std::memcpy(result, out, sizeof out);
    });
}

extern "C" KY_API int32_t ky_tk_vectorCorrect(KyHandle correction, double row, double col, double phi, double* rowOut,
                                              double* colOut, double* phiOut) {
    return guard([&] {
        check(rowOut && colOut && phiOut, KY_ERR_NULL_POINTER);
        finite({row, col, phi});
        auto k = correctionIn(correction);
        // The direction is found by mapping a second point one unit ahead. This is exact for an
        // affine correction; for the others it is the chord over that unit, since direction then
        // changes from place to place.
        const cv::Point2d p(row, col), m = correct(*k, p), ahead = correct(*k, p + dirOf(phi));
        *rowOut = m.x;
        *colOut = m.y;
        *phiOut = angleOf(ahead - m);
    });
}

// ------------------------------------------------------------- distances

extern "C" KY_API int32_t ky_tk_distanceContP(KyHandle contour, double row, double col, double* distance) {
    return guard([&] {
        check(distance != nullptr, KY_ERR_NULL_POINTER);
        finite({row, col});
        cv::Point2d n;
        *distance = contourDistance(*getThrough<ContourObj>(contour), {col, row}, n);
    });
}

extern "C" KY_API int32_t ky_tk_distanceContPEx(KyHandle contour, double row, double col, double* distance,
                                                double* rowNear, double* colNear) {
    return guard([&] {
        check(distance && rowNear && colNear, KY_ERR_NULL_POINTER);
        finite({row, col});
        cv::Point2d n;
        *distance = contourDistance(*getThrough<ContourObj>(contour), {col, row}, n);
        *rowNear = n.y;
        *colNear = n.x;
    });
}

extern "C" KY_API int32_t ky_tk_distanceContEx(KyHandle contour1, KyHandle contour2, double* min, double* max,
                                               double* mean, double* row, double* col) {
    return guard([&] {
        check(min && max && mean && row && col, KY_ERR_NULL_POINTER);
        auto a = getThrough<ContourObj>(contour1), b = getThrough<ContourObj>(contour2);
        check(!a->empty() && !b->empty(), KY_ERR_EMPTY_OBJECT);
        double lo = INFINITY, hi = 0, sum = 0;
        cv::Point2d at;
        // Measures from the points of contour1 to the segments of contour2, so swapping the
        // contours can change all the results. The position returned is the point of contour1
        // where the minimum occurs, the first one on a tie.
        for (const cv::Point2d& p : a->points) {
            cv::Point2d n;
            const double d = contourDistance(*b, p, n);
            if (d < lo) lo = d, at = p;
            hi = std::max(hi, d);
            sum += d;
        }
        *min = lo;
        *max = hi;
        *mean = sum / static_cast<double>(a->points.size());
        *row = at.y;
        *col = at.x;
    });
}

extern "C" KY_API int32_t ky_tk_intersectRect2(KyHandle points, double row1, double col1, double phi1, double len11,
                                               double len21, double row2, double col2, double phi2, double len12,
                                               double len22) {
    return guard([&] {
        finite({row1, col1, phi1, len11, len21, row2, col2, phi2, len12, len22});
        // Both corner lists are convex and in order, as clipConvex needs. Where the rectangles do
        // not overlap, the clipped list is empty and points becomes an empty matrix.
        const auto a = rectCorners(row1, col1, phi1, len11, len21), b = rectCorners(row2, col2, phi2, len12, len22);
        setPoints(points, clipConvex(a, b));
    });
}

// ------------------------------------------------------------------ fits

extern "C" KY_API int32_t ky_tk_fitLineEx_B(KyHandle points, int32_t method, double* row1, double* col1, double* row2,
                                            double* col2) {
    return guard([&] {
        check(row1 && col1 && row2 && col2, KY_ERR_NULL_POINTER);
        const auto p = xyOf(pointsOf(points));
        const tk::LineFit l = tk::fitLine(p, weightingOf(method));
        double lo = INFINITY, hi = -INFINITY;
        for (auto& q : p) {
            // The fitted line has no ends, so the input points are projected onto it and the
            // extreme positions become the end points. This relies on l.direction having length
            // one. All points take part, whatever weight the fit gave them.
            const double t = (q - l.point).dot(l.direction);
            lo = std::min(lo, t), hi = std::max(hi, t);
        }
        const cv::Point2d a = l.point + lo * l.direction, b = l.point + hi * l.direction;
        *row1 = a.y, *col1 = a.x, *row2 = b.y, *col2 = b.x;
    });
}

extern "C" KY_API int32_t ky_tk_fitCircleEx_B(KyHandle points, int32_t method, double* row, double* col,
                                              double* radius) {
    return guard([&] {
        check(row && col && radius, KY_ERR_NULL_POINTER);
        // The fit works in (x, y), so centre.y is the row and centre.x the column.
        const tk::CircleFit c = tk::fitCircle(xyOf(pointsOf(points)), weightingOf(method));
        *row = c.centre.y, *col = c.centre.x, *radius = c.radius;
    });
}

extern "C" KY_API int32_t ky_tk_fitEllipse(KyHandle points, int32_t method, double* row, double* col, double* phi,
                                           double* radius1, double* radius2) {
    return guard([&] {
        check(row && col && phi && radius1 && radius2, KY_ERR_NULL_POINTER);
        const tk::EllipseFit e = tk::fitEllipse(xyOf(pointsOf(points)), weightingOf(method));
        *row = e.centre.y, *col = e.centre.x, *phi = e.phi, *radius1 = e.radius1, *radius2 = e.radius2;
    });
}

extern "C" KY_API int32_t ky_tk_fitPolyn(KyHandle points, int32_t degree, int32_t maxCount, int32_t* count,
                                         double* coefficients) {
    return guard([&] {
        check(count != nullptr, KY_ERR_NULL_POINTER);
        check(degree >= 0 && degree <= 12, KY_ERR_BAD_ARGUMENT);
        const auto p = pointsOf(points);
        const int k = degree + 1;
        check(static_cast<int>(p.size()) >= k, KY_ERR_BAD_ARGUMENT);
        *count = k;
        // count is already set at this point, so a caller whose buffer is too small learns the
        // size needed: degree 3 needs 4.
        check(maxCount >= k, KY_ERR_BUFFER_SMALL);
        check(coefficients != nullptr, KY_ERR_NULL_POINTER);
        // fit in t = (row - m) / s, then expand back to powers of row
        double m = 0, s = 0;
        for (auto& q : p) m += q.x;
        m /= static_cast<double>(p.size());
        for (auto& q : p) s = std::max(s, std::abs(q.x - m));
        // All points in one row would make s zero. Degree 0 still has a solution then; higher
        // degrees fail the singular value check below.
        if (s < 1e-12) s = 1;
        cv::Mat A(static_cast<int>(p.size()), k, CV_64F), b(static_cast<int>(p.size()), 1, CV_64F);
        for (size_t i = 0; i < p.size(); ++i) {
            const double t = (p[i].x - m) / s;
            double v = 1;
            // Column j holds t^j. With t between -1 and 1 the powers stay bounded, which keeps
            // high degrees solvable.
            for (int j = 0; j < k; ++j, v *= t) A.at<double>(static_cast<int>(i), j) = v;
            b.at<double>(static_cast<int>(i)) = p[i].y;
        }
        cv::Mat w;
        cv::SVD::compute(A, w);
        check(w.at<double>(k - 1) > 1e-12 * w.at<double>(0), KY_ERR_SINGULAR);  // too few distinct rows
        cv::Mat a;
        check(cv::solve(A, b, a, cv::DECOMP_SVD), KY_ERR_SINGULAR);
        // sum_j a_j ((row - m) / s)^j = sum_i c_i row^i
        std::vector<double> c(static_cast<size_t>(k), 0.0);
        for (int j = 0; j < k; ++j) {
            const double aj = a.at<double>(j) / std::pow(s, j);
            double binom = 1;  // C(j, i)
            for (int i = 0; i <= j; ++i) {
                // Binomial expansion of (row - m)^j. With m = 10, s = 5 and a = (3, 2), c becomes
                // (-1, 0.4); at row 15 that is 5, the same as 3 + 2 * 1 in t.
                c[static_cast<size_t>(i)] += aj * binom * std::pow(-m, j - i);
                // Steps from C(j, i) to C(j, i + 1): for j = 2 the values run 1, 2, 1.
                binom = binom * (j - i) / (i + 1);
            }
        }
        // Lowest power first, and copied after every check has passed.
        std::copy(c.begin(), c.end(), coefficients);
    });
}
