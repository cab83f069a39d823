// Shape features and geometric transforms of run-length regions.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include <opencv2/imgproc.hpp>

#include "kyvision/core/core.hpp"
#include "kyvision/core/region.hpp"

namespace ky {

// Measures the shape of run-length regions and maps regions through affine transforms. Rectangle,
// circle, orientation and circularity searches visit convex hull vertices only, which come from
// the end points of the runs. Ellipse and invariant features divide central moments by powers of
// the area, while contour and distance features first paint the region into a mask. The lookup by
// name sits on top and computes a feature afresh on each call. Points carry the column in x and
// the row in y, and angles count counter-clockwise, so the row part changes sign wherever an angle
// is made or used.
static double normHalf(double phi) {
    // to (-pi/2, pi/2]
    while (phi <= -CV_PI / 2) phi += CV_PI;
    while (phi > CV_PI / 2) phi -= CV_PI;
    return phi;
}

// The ellipse has the same second moments as the region. The eigenvalues of the covariance are
// (sxx + syy ± root) / 2 and a radius is twice the root of one. With sxx = 4, syy = 1, sxy = 0 the
// root is 3, so ra = sqrt(16) = 4 and rb = sqrt(4) = 2. An empty region returns the default
// ellipse.
Ellipse ellipticAxis(const Region& a) {
    Ellipse e;
    const double m00 = a.moments().m00;
    if (m00 <= 0) return e;
    Central c = central(a);
    double sxx = c.mu20 / m00, syy = c.mu02 / m00, sxy = c.mu11 / m00;
    double root = std::sqrt((sxx - syy) * (sxx - syy) + 4 * sxy * sxy);
    e.ra = std::sqrt(std::max(0.0, 2 * (sxx + syy + root)));
    // For a one-pixel-wide line this difference is zero in theory, and rounding may push it below;
    // the clamp keeps NaN out of rb.
    e.rb = std::sqrt(std::max(0.0, 2 * (sxx + syy - root)));
    // angle of the major axis from the column axis towards growing rows,
    // turned into the counter-clockwise convention (rows point down)
    double theta = 0.5 * std::atan2(2 * sxy, sxx - syy);
    // A vertical major axis gives theta = pi/2, and its negative lies just outside the half-open
    // range, so normHalf turns it back into pi/2.
    e.phi = normHalf(-theta);
    return e;
}

// Monotone chain: one pass over the sorted points builds one side of the hull, the pass back
// builds the other. Turns with cross <= 0 are popped, so points on a straight edge vanish: (0,0),
// (1,0), (2,0), (0,2) gives (0,0), (2,0), (0,2). The first point is not repeated at the end.
std::vector<cv::Point2d> convexHull(std::vector<cv::Point2d> p) {
    std::sort(p.begin(), p.end(), [](const cv::Point2d& u, const cv::Point2d& v) { return u.x < v.x || (u.x == v.x && u.y < v.y); });
    // unique only finds neighbours, so it relies on the sort. Up to two distinct points are
    // returned as they are, and callers must cope with hulls of zero, one or two points.
    p.erase(std::unique(p.begin(), p.end()), p.end());
    if (p.size() < 3) return p;
    auto cross = [](const cv::Point2d& o, const cv::Point2d& u, const cv::Point2d& v) {
        return (u.x - o.x) * (v.y - o.y) - (u.y - o.y) * (v.x - o.x);
    };
    std::vector<cv::Point2d> h(2 * p.size());
    size_t k = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    // The limit t stops the way back from popping the last point of the first chain, which both
    // chains share.
    for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
        h[k++] = p[i - 1];
    }
    // The second pass ends on the starting point again, so the last entry is dropped.
    h.resize(k - 1);
    return h;
}

// The two ends of a run are enough, because the pixels between them lie on the segment joining
// them. The points are pixel centres, so extents taken from them are one less than pixel counts.
std::vector<cv::Point2d> hullPoints(const Region& a) {
    std::vector<cv::Point2d> p;
    p.reserve(a.runs().size() * 2);
    for (const Run& r : a.runs()) {
        p.emplace_back(r.cb, r.r);
        if (r.ce != r.cb) p.emplace_back(r.ce, r.r);
    }
    return convexHull(std::move(p));
}

// Fills the hull row by row: each row is cut with every hull edge, and the smallest and largest
// crossing bound the run.
Region convexHull(const Region& a) {
    std::vector<cv::Point2d> h = hullPoints(a);
    if (h.empty()) return Region();
    double ymin = h[0].y, ymax = h[0].y;
    for (auto& p : h) {
        ymin = std::min(ymin, p.y);
        ymax = std::max(ymax, p.y);
    }
    Runs runs;
    const size_t n = h.size();
    // Hull vertices are run ends with whole coordinates, so these casts lose nothing.
    for (int32_t y = static_cast<int32_t>(ymin); y <= static_cast<int32_t>(ymax); ++y) {
        double xmin = 1e300, xmax = -1e300;
        for (size_t i = 0; i < n; ++i) {
            const cv::Point2d &p = h[i], &q = h[(i + 1) % n];
            if (y < std::min(p.y, q.y) || y > std::max(p.y, q.y)) continue;
            // A horizontal edge would divide by zero below, so both its ends count instead. This
            // also covers a hull of one point, whose only edge joins it to itself.
            if (p.y == q.y) {
                xmin = std::min({xmin, p.x, q.x});
                xmax = std::max({xmax, p.x, q.x});
            } else {
                double x = p.x + (y - p.y) * (q.x - p.x) / (q.y - p.y);
                xmin = std::min(xmin, x);
                xmax = std::max(xmax, x);
            }
        }
        if (xmin > xmax) continue;
        // Only pixel centres inside the hull count. The tolerance keeps a crossing at 3.0000000002
        // from being rounded up to 4. A narrow spot from 2.3 to 2.6 gives cb = 3 and ce = 2, hence
        // no run in that row.
        int32_t cb = static_cast<int32_t>(std::ceil(xmin - 1e-9)), ce = static_cast<int32_t>(std::floor(xmax + 1e-9));
        if (cb <= ce) runs.push_back({y, cb, ce});
    }
    // Joining the source keeps its pixels in the result whatever the rounding did, and convexity
    // relies on that to stay at or below 1.
    return unite(Region(std::move(runs)), a);
}

// A rectangle of least area has one side along a hull edge, so it is enough to try each edge
// direction and project all hull points onto it and its normal.
Rect2 smallestRect2(const Region& a) {
    Rect2 best;
    std::vector<cv::Point2d> h = hullPoints(a);
    if (h.empty()) return best;
    // A single point has no edge to give a direction, so only the centre is set.
    if (h.size() == 1) {
        best.row = h[0].y;
        best.col = h[0].x;
        return best;
    }
    double bestArea = 1e300;
    const size_t n = h.size();
    for (size_t i = 0; i < n; ++i) {
        cv::Point2d d = h[(i + 1) % n] - h[i];
        double len = std::hypot(d.x, d.y);
        if (len <= 0) continue;
        cv::Point2d u = d / len, v(-u.y, u.x);
        double umin = 1e300, umax = -1e300, vmin = 1e300, vmax = -1e300;
        for (auto& p : h) {
            double pu = p.dot(u), pv = p.dot(v);
            umin = std::min(umin, pu);
            umax = std::max(umax, pu);
            vmin = std::min(vmin, pv);
            vmax = std::max(vmax, pv);
        }
        double area = (umax - umin) * (vmax - vmin);
        // The margin lets the first of several equally good edges win, so rounding noise does not
        // switch the angle.
        if (area < bestArea - 1e-9) {
            bestArea = area;
            // The middle of both ranges is in the rotated frame; multiplying by u and v brings it
            // back to column and row.
            cv::Point2d c = u * ((umin + umax) / 2) + v * ((vmin + vmax) / 2);
            double lu = umax - umin, lv = vmax - vmin;
            cv::Point2d dir = lu >= lv ? u : v;
            best.row = c.y;
            best.col = c.x;
            // Half lengths between pixel centres: a horizontal run over columns 0 to 4 gives len1
            // = 2 and len2 = 0.
            best.len1 = std::max(lu, lv) / 2;
            best.len2 = std::min(lu, lv) / 2;
            best.phi = normHalf(std::atan2(-dir.y, dir.x));
        }
    }
    return best;
}

// Incremental smallest enclosing circle. After step i the circle holds p[0] to p[i]; a point found
// outside must lie on the border of the new circle, so the inner loops rebuild it with one, then
// two points fixed there.
CircleF smallestCircle(const Region& a) {
    CircleF out;
    std::vector<cv::Point2d> p = hullPoints(a);
    if (p.empty()) return out;
    std::mt19937 rng(12345);
    // Random order keeps the expected time linear despite three nested loops. The fixed seed makes
    // repeated runs visit the points in the same order.
    std::shuffle(p.begin(), p.end(), rng);
    cv::Point2d c = p[0];
    double r = 0;
    // Without the slack, points that define the circle could count as outside through rounding.
    auto outside = [&](const cv::Point2d& q) { return std::hypot(q.x - c.x, q.y - c.y) > r * (1 + 1e-12) + 1e-9; };
    auto circum = [&](const cv::Point2d& a0, const cv::Point2d& b0, const cv::Point2d& c0) {
        // Works relative to a0. For (0,0), (4,0), (0,3), d = 24, ux = 48 / 24 = 2 and uy = 36 / 24
        // = 1.5, so the radius is 2.5.
        double bx = b0.x - a0.x, by = b0.y - a0.y, cx = c0.x - a0.x, cy = c0.y - a0.y;
        double d = 2 * (bx * cy - by * cx);
        if (std::fabs(d) < 1e-12) {  // collinear: the farthest pair spans it
            cv::Point2d s[3] = {a0, b0, c0};
            double bestD = -1;
            for (int i = 0; i < 3; ++i)
                for (int j = i + 1; j < 3; ++j) {
                    double dd = std::hypot(s[i].x - s[j].x, s[i].y - s[j].y);
                    if (dd > bestD) {
                        bestD = dd;
                        c = (s[i] + s[j]) * 0.5;
                        r = dd / 2;
                    }
                }
            return;
        }
        double ux = (cy * (bx * bx + by * by) - by * (cx * cx + cy * cy)) / d;
        double uy = (bx * (cx * cx + cy * cy) - cx * (bx * bx + by * by)) / d;
        c = cv::Point2d(a0.x + ux, a0.y + uy);
        r = std::hypot(ux, uy);
    };
    for (size_t i = 1; i < p.size(); ++i) {
        if (!outside(p[i])) continue;
        c = p[i];
        r = 0;
        for (size_t j = 0; j < i; ++j) {
            if (!outside(p[j])) continue;
            c = (p[i] + p[j]) * 0.5;
            r = std::hypot(p[i].x - p[j].x, p[i].y - p[j].y) / 2;
            for (size_t k = 0; k < j; ++k)
                if (outside(p[k])) circum(p[i], p[j], p[k]);
        }
    }
    out.row = c.y;
    out.col = c.x;
    out.radius = r;
    return out;
}

CircleF innerCircle(const Region& a) {
    CircleF out;
    int32_t r1, c1, r2, c2;
    if (!a.bbox(r1, c1, r2, c2)) return out;
    cv::Mat mask, dist;
    // The margin of one background pixel on each side gives a region that fills its bounding box
    // something to measure distance to. The offsets r1 - 1 and c1 - 1 are added back to the centre
    // below.
    toMask(a, mask, r2 - r1 + 3, c2 - c1 + 3, r1 - 1, c1 - 1, 255);
    cv::distanceTransform(mask, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
    double mx;
    cv::Point loc;
    cv::minMaxLoc(dist, nullptr, &mx, nullptr, &loc);
    out.row = loc.y + r1 - 1;
    out.col = loc.x + c1 - 1;
    // the nearest outside pixel lies at distance mx: every pixel closer than
    // that is inside, and squared pixel distances are integers
    double d2 = std::round(mx * mx);
    // In a 3 x 3 block the centre has mx = 2, so d2 = 4 and the radius is sqrt(3): the corners at
    // squared distance 2 are inside, the outside pixels at 4 are not. A single pixel gives 0.
    out.radius = std::sqrt(std::max(0.0, d2 - 1));
    return out;
}

// Sums the steps between neighbouring contour pixels, 1 for straight and sqrt(2) for diagonal
// ones. Only outer contours are followed, so holes add nothing. A 2 x 2 block gives 4.
double contlength(const Region& a) {
    int32_t r1, c1, r2, c2;
    if (!a.bbox(r1, c1, r2, c2)) return 0;
    cv::Mat mask;
    toMask(a, mask, r2 - r1 + 3, c2 - c1 + 3, r1 - 1, c1 - 1, 255);
    std::vector<std::vector<cv::Point>> cs;
    cv::findContours(mask, cs, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    double len = 0;
    for (auto& c : cs) {
        // An isolated pixel has a contour of one point, and the wrap-around below would count a
        // step of 1 from it to itself.
        if (c.size() < 2) continue;
        for (size_t i = 0; i < c.size(); ++i) {
            cv::Point d = c[(i + 1) % c.size()] - c[i];
            len += (d.x != 0 && d.y != 0) ? std::sqrt(2.0) : 1.0;
        }
    }
    return len;
}

// The ellipse axis is only known up to a half turn. The direction is settled by the side on which
// the region reaches farther from its centroid, measured on hull points.
double orientation(const Region& a) {
    Ellipse e = ellipticAxis(a);
    const Moments& m = a.moments();
    if (m.m00 <= 0) return 0;
    double xc = m.m10 / m.m00, yc = m.m01 / m.m00;
    double ux = std::cos(e.phi), uy = -std::sin(e.phi);
    double pmin = 0, pmax = 0;
    for (auto& p : hullPoints(a)) {
        double t = (p.x - xc) * ux + (p.y - yc) * uy;
        pmin = std::min(pmin, t);
        pmax = std::max(pmax, t);
    }
    double phi = e.phi;
    // With pmin = -5 and pmax = 3 the region reaches farther backwards, so the angle turns by pi.
    // A tie keeps the axis angle.
    if (-pmin > pmax + 1e-9) phi += CV_PI;
    if (phi > CV_PI) phi -= 2 * CV_PI;
    return phi;
}

void holes(const Region& a, int64_t& count, int64_t& area) {
    Region h = holesOf(a);
    area = h.area();
    // Holes use 4-neighbourhood while connect_num uses 8 for the region itself, so diagonal
    // contact joins region pixels but not hole pixels.
    count = connectCount(h, 4);
}

double convexity(const Region& a) {
    if (a.empty()) return 0;
    return static_cast<double>(a.area()) / static_cast<double>(convexHull(a).area());
}

// Compares the area with the circle around the centroid through the farthest pixel centre. Centres
// understate the extent, so small shapes exceed 1 and are clipped: a 2 x 2 block has d2 = 0.5 and
// 4 / (0.5 pi) = 2.55.
double circularity(const Region& a) {
    const Moments& m = a.moments();
    if (m.m00 <= 0) return 0;
    double xc = m.m10 / m.m00, yc = m.m01 / m.m00, d2 = 0;
    for (auto& p : hullPoints(a)) d2 = std::max(d2, (p.x - xc) * (p.x - xc) + (p.y - yc) * (p.y - yc));
    if (d2 <= 0) return 1;
    return std::min(1.0, m.m00 / (CV_PI * d2));
}

double compactness(const Region& a) {
    if (a.empty()) return 0;
    double l = contlength(a);
    // The length is zero when the region consists of isolated pixels only.
    if (l <= 0) return 1;
    return l * l / (4 * CV_PI * static_cast<double>(a.area()));
}

double rectangularity(const Region& a) {
    if (a.empty()) return 0;
    Rect2 r = smallestRect2(a);
    // The + 1 turns centre distances into pixel extents: a 5 x 3 block has len1 = 2 and len2 = 1,
    // giving 5 * 3 = 15 and a result of 1.
    return std::min(1.0, static_cast<double>(a.area()) / ((2 * r.len1 + 1) * (2 * r.len2 + 1)));
}

// ---------------------------------------------------------------- features
namespace {
// Central moments freed from scale; the digits are the powers of column and row.
struct Nu {
    double n20, n11, n02, n30, n21, n12, n03;
};
Nu normalised(const Region& a) {
    double m00 = a.moments().m00;
    Central c = central(a);
    // Scaling a shape by s multiplies the area by s^2, second moments by s^4 and third moments by
    // s^5, which the powers 2 and 2.5 of the area cancel. The area must be above zero, which both
    // callers check first.
    double s2 = m00 * m00, s3 = std::pow(m00, 2.5);
    return {c.mu20 / s2, c.mu11 / s2, c.mu02 / s2, c.mu30 / s3, c.mu21 / s3, c.mu12 / s3, c.mu03 / s3};
}
}  // namespace

// Entries 0 to 2 change with rotation, 3 and 4 do not. Entry 5 also withstands general affine
// maps: with determinant D both its numerator and the fourth power of the area grow by D^4.
void moment2(const Region& a, double out[6]) {
    double m00 = a.moments().m00;
    check(m00 > 0, KY_ERR_EMPTY_OBJECT);
    Nu n = normalised(a);
    Central c = central(a);
    out[0] = n.n20;
    out[1] = n.n11;
    out[2] = n.n02;
    out[3] = n.n20 + n.n02;
    out[4] = (n.n20 - n.n02) * (n.n20 - n.n02) + 4 * n.n11 * n.n11;
    out[5] = (c.mu20 * c.mu02 - c.mu11 * c.mu11) / std::pow(m00, 4);
}

// Rotation-invariant combinations, Hu's third to sixth in that order; the last mixes second and
// third order moments.
void moment3(const Region& a, double out[4]) {
    check(a.moments().m00 > 0, KY_ERR_EMPTY_OBJECT);
    Nu n = normalised(a);
    double t0 = n.n30 + n.n12, t1 = n.n21 + n.n03;
    double q0 = n.n30 - 3 * n.n12, q1 = 3 * n.n21 - n.n03;
    out[0] = q0 * q0 + q1 * q1;
    out[1] = t0 * t0 + t1 * t1;
    out[2] = q0 * t0 * (t0 * t0 - 3 * t1 * t1) + q1 * t1 * (3 * t0 * t0 - t1 * t1);
    out[3] = (n.n20 - n.n02) * (t0 * t0 - t1 * t1) + 4 * n.n11 * t0 * t1;
}

// Kept by hand in step with the comparisons in feature: a new name has to be added in both places.
static const char* kFeatureNames =
    "area,row,column,width,height,row1,column1,row2,column2,ratio,circularity,compactness,contlength,convexity,"
    "rectangularity,ra,rb,phi,anisometry,bulkiness,struct_factor,outer_radius,inner_radius,holes_num,area_holes,"
    "orientation,rect2_phi,rect2_len1,rect2_len2,runs,connect_num";

const char* featureNames() { return kFeatureNames; }

// Names must match exactly. An unknown name returns false and leaves v untouched.
bool feature(const Region& a, const std::string& name, double& v) {
    int32_t r1 = 0, c1 = 0, r2 = -1, c2 = -1;
    bool any = a.bbox(r1, c1, r2, c2);
    const Moments& m = a.moments();
    // With ra = 4, rb = 2 and area 8 pi, anisometry is 2, bulkiness 1 and struct_factor 2 * 1 - 1
    // = 1. A line with rb = 0 yields 0, 0 and -1 instead of a division by zero.
    auto eccent = [&](int which) {
        Ellipse e = ellipticAxis(a);
        double an = e.rb > 0 ? e.ra / e.rb : 0;
        double bu = m.m00 > 0 ? CV_PI * e.ra * e.rb / m.m00 : 0;
        return which == 0 ? an : which == 1 ? bu : an * bu - 1;
    };
    if (name == "area") v = m.m00;
    else if (name == "row") v = m.m00 > 0 ? m.m01 / m.m00 : 0;
    else if (name == "column") v = m.m00 > 0 ? m.m10 / m.m00 : 0;
    else if (name == "width") v = any ? c2 - c1 + 1 : 0;
    else if (name == "height") v = any ? r2 - r1 + 1 : 0;
    else if (name == "row1") v = r1;
    else if (name == "column1") v = c1;
    else if (name == "row2") v = any ? r2 : 0;
    else if (name == "column2") v = any ? c2 : 0;
    else if (name == "ratio") v = any ? static_cast<double>(r2 - r1 + 1) / (c2 - c1 + 1) : 0;
    else if (name == "circularity") v = circularity(a);
    else if (name == "compactness") v = compactness(a);
    else if (name == "contlength") v = contlength(a);
    else if (name == "convexity") v = convexity(a);
    else if (name == "rectangularity") v = rectangularity(a);
    else if (name == "ra") v = ellipticAxis(a).ra;
    else if (name == "rb") v = ellipticAxis(a).rb;
    else if (name == "phi") v = ellipticAxis(a).phi;
    else if (name == "anisometry") v = eccent(0);
    else if (name == "bulkiness") v = eccent(1);
    else if (name == "struct_factor") v = eccent(2);
    else if (name == "outer_radius") v = smallestCircle(a).radius;
    else if (name == "inner_radius") v = any ? innerCircle(a).radius : 0;
    else if (name == "holes_num" || name == "area_holes") {
        int64_t n = 0, ar = 0;
        holes(a, n, ar);
        v = static_cast<double>(name == "holes_num" ? n : ar);
    } else if (name == "orientation") v = orientation(a);
    else if (name == "rect2_phi") v = smallestRect2(a).phi;
    else if (name == "rect2_len1") v = smallestRect2(a).len1;
    else if (name == "rect2_len2") v = smallestRect2(a).len2;
    else if (name == "runs") v = static_cast<double>(a.runs().size());
    else if (name == "connect_num") v = static_cast<double>(connectCount(a, 8));
    else return false;
    return true;
}

// -------------------------------------------------------------- transforms
Region affine(const Region& a, const double h[6]) {
    // h is a 2 x 3 matrix stored by rows, with row before column: new row = h[0] * r + h[1] * c +
    // h[2]. It is checked before the empty test, so bad values fail even for an empty region.
    for (int i = 0; i < 6; ++i) check(std::isfinite(h[i]), KY_ERR_BAD_ARGUMENT);
    int32_t r1, c1, r2, c2;
    if (!a.bbox(r1, c1, r2, c2)) return Region();
    double det = h[0] * h[4] - h[1] * h[3];
    check(std::fabs(det) > 1e-12, KY_ERR_SINGULAR);
    double rmin = 1e300, rmax = -1e300, cmin = 1e300, cmax = -1e300;
    // The half pixels take in the outer edges of the border pixels. An affine map reaches its
    // extremes at corners, so four points bound the result.
    for (double r : {r1 - 0.5, r2 + 0.5})
        for (double c : {c1 - 0.5, c2 + 0.5}) {
            double rr = h[0] * r + h[1] * c + h[2], cc = h[3] * r + h[4] * c + h[5];
            rmin = std::min(rmin, rr);
            rmax = std::max(rmax, rr);
            cmin = std::min(cmin, cc);
            cmax = std::max(cmax, cc);
        }
    // Must come before the casts below, since converting a double outside the int32_t range is
    // undefined.
    check(rmin >= -kMaxCoord && rmax <= kMaxCoord && cmin >= -kMaxCoord && cmax <= kMaxCoord, KY_ERR_TOO_LARGE);
    int32_t or1 = static_cast<int32_t>(std::floor(rmin)), or2 = static_cast<int32_t>(std::ceil(rmax));
    int32_t oc1 = static_cast<int32_t>(std::floor(cmin)), oc2 = static_cast<int32_t>(std::ceil(cmax));
    check(static_cast<int64_t>(or2 - or1 + 1) * (oc2 - oc1 + 1) <= kMaxPixels, KY_ERR_TOO_LARGE);
    cv::Mat mask;
    toMask(a, mask, r2 - r1 + 1, c2 - c1 + 1, r1, c1, 1);
    // inverse of the linear part
    double i0 = h[4] / det, i1 = -h[1] / det, i2 = -h[3] / det, i3 = h[0] / det;
    Runs out;
    // Each output pixel is mapped back to the nearest source pixel, so enlarging leaves no gaps.
    // With a scale of 2, output rows 1 and 2 map back to 0.5 and 1 and both read source row 1.
    for (int32_t y = or1; y <= or2; ++y) {
        int32_t start = 0;
        bool in = false;
        // The extra column oc2 + 1 counts as outside, which closes a run that reaches the right
        // edge.
        for (int32_t x = oc1; x <= oc2 + 1; ++x) {
            bool v = false;
            if (x <= oc2) {
                double dy = y - h[2], dx = x - h[5];
                double sr = i0 * dy + i1 * dx, sc = i2 * dy + i3 * dx;
                long rr = std::lround(sr) - r1, cc = std::lround(sc) - c1;
                v = rr >= 0 && cc >= 0 && rr < mask.rows && cc < mask.cols && mask.at<uint8_t>(static_cast<int>(rr), static_cast<int>(cc));
            }
            if (v && !in) {
                start = x;
                in = true;
            } else if (!v && in) {
                out.push_back({y, start, x - 1});
                in = false;
            }
        }
    }
    return Region(std::move(out));
}

cv::Mat distanceTransform(const Region& a, int metric, int32_t width, int32_t height) {
    check(width > 0 && height > 0, KY_ERR_BAD_ARGUMENT);
    check(metric >= 0 && metric <= 2, KY_ERR_BAD_ARGUMENT);
    cv::Mat mask, dist;
    // The mask starts at row 0, column 0 and gets no margin, so the image border itself does not
    // count as background.
    toMask(a, mask, height, width, 0, 0, 255);
    // Metric 0 is city block, 1 chessboard and 2 Euclidean. The 3 x 3 mask is already exact for
    // the first two, while Euclidean needs the precise mode.
    if (metric == 2)
        cv::distanceTransform(mask, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
    else
        cv::distanceTransform(mask, dist, metric == 0 ? cv::DIST_L1 : cv::DIST_C, 3, CV_32F);
    return dist;
}

}  // namespace ky
