// Contours: generated shapes, sub-pixel edges, editing (clipping, reversing,
// closing, joining, simplifying, offsetting, smoothing, transforming) and
// shape features.
//
// Angles follow the library's convention: counter-clockwise as seen on the
// screen (rows pointing down), so the direction of angle phi is
// (column +cos phi, row -sin phi). The enclosed area and its moments are
// those of the closed polygon through the points (Green's theorem).
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "kyvision/cont/subpix_edges.hpp"
#include "kyvision/core/core.hpp"

using namespace ky;

namespace {

using Pts = std::vector<cv::Point2d>;

std::shared_ptr<ContourObj> contourIn(KyHandle h) { return getThrough<ContourObj>(h); }

// For operations that have no answer without points. It fails with KY_ERR_EMPTY_OBJECT, so code
// behind it may read p[0] or divide by the point count.
std::shared_ptr<ContourObj> filledContour(KyHandle h) {
    auto c = contourIn(h);
    check(!c->empty(), KY_ERR_EMPTY_OBJECT);
    return c;
}

bool okNum(double v) { return std::isfinite(v); }

// Unit vector of an angle in (column, row) form. The sine is negated because rows grow downwards:
// phi = pi/2 gives (0, -1), one step up on the screen.
cv::Point2d dirOf(double phi) { return {std::cos(phi), -std::sin(phi)}; }

// The points come in by value, so the caller has finished its result before the target changes.
// That is what lets an operation name the same contour as source and target. Only points and
// closed are written; the edge data of the target is left as it is.
void setContour(KyHandle h, Pts p, bool closed) {
    auto out = contourIn(h);
    out->points = std::move(p);
    out->closed = closed;
}

std::shared_ptr<ContourObj> makeContour(Pts p, bool closed) {
    auto c = std::make_shared<ContourObj>();
    c->points = std::move(p);
    c->closed = closed;
    return c;
}

// The contours of a list (each must be a contour).
std::vector<std::shared_ptr<ContourObj>> contoursOfList(KyHandle h) {
    // The loop runs over a snapshot of the list, and one item that is not a contour fails the
    // whole call. The returned pointers share the objects in the list, so changing a contour
    // through them changes it there too.
    auto l = getThrough<ListObj>(h);
    std::vector<std::shared_ptr<ContourObj>> out;
    for (const ObjPtr& o : l->snapshot()) {
        auto c = std::dynamic_pointer_cast<ContourObj>(o);
        check(c != nullptr, KY_ERR_WRONG_TYPE);
        out.push_back(c);
    }
    return out;
}

// A contour or a list of contours.
std::vector<std::shared_ptr<ContourObj>> contoursOf(KyHandle h) {
    // A single contour becomes a vector of one, so the caller needs one loop for both cases. The
    // list test comes before contoursOfList so that any other object is refused as a wrong type.
    ObjPtr o = lookThrough(h);
    check(o != nullptr, KY_ERR_INVALID_HANDLE);
    if (auto c = std::dynamic_pointer_cast<ContourObj>(o)) return {c};
    check(std::dynamic_pointer_cast<ListObj>(o) != nullptr, KY_ERR_WRONG_TYPE);
    return contoursOfList(h);
}

// Applies f (points, closed -> new contour) to each contour of a list into
// another list.
template <class F>
void eachOfList(KyHandle in, KyHandle out, F&& f) {
    auto src = contoursOfList(in);
    auto dst = getThrough<ListObj>(out);
    // The results are gathered first and handed to the target list last. An exception from f
    // therefore leaves the target list unchanged, and the source list may also be the target.
    std::vector<ObjPtr> items;
    items.reserve(src.size());
    for (auto& c : src) items.push_back(f(*c));
    dst->setItems(std::move(items));
}

// ------------------------------------------------------------ polygon measures
struct Moments {
    double m00 = 0, m10 = 0, m01 = 0, m20 = 0, m11 = 0, m02 = 0;  // signed, x = column, y = row
};
// Each edge from a to b adds the signed triangle it spans with the origin; the divisors after the
// loop turn those sums into the integrals of 1, x, y, x^2, y^2 and xy. For the corners (0,0),
// (4,0), (4,2), (0,2) the cross products are 0, 8, 8, 0, so m00 = 8, and m10 = 96 / 6 = 16 puts
// the centre at x = 2. This walk is clockwise on the screen and comes out positive.
Moments polygonMoments(const Pts& p) {
    Moments m;
    const size_t n = p.size();
    // Fewer than three points enclose nothing. All moments stay zero, which the callers recognise
    // by a vanishing m00.
    if (n < 3) return m;
    for (size_t i = 0; i < n; ++i) {
        const cv::Point2d& a = p[i];
        const cv::Point2d& b = p[(i + 1) % n];
        const double cr = a.x * b.y - b.x * a.y;
        m.m00 += cr;
        m.m10 += (a.x + b.x) * cr;
        m.m01 += (a.y + b.y) * cr;
        m.m20 += (a.x * a.x + a.x * b.x + b.x * b.x) * cr;
        m.m02 += (a.y * a.y + a.y * b.y + b.y * b.y) * cr;
        m.m11 += (a.x * b.y + 2 * a.x * a.y + 2 * b.x * b.y + b.x * a.y) * cr;
    }
    m.m00 /= 2;
    m.m10 /= 6;
    m.m01 /= 6;
    m.m20 /= 12;
    m.m02 /= 12;
    m.m11 /= 24;
    return m;
}

// The absolute value removes the sign of the walking direction. Loops that run in opposite
// directions still cancel in the sum before it is taken.
double areaOf(const Pts& p) { return std::abs(polygonMoments(p).m00); }

// Perimeter of the polygon whatever the contour's closed flag says, to match an area that is also
// computed as if closed. With two points the closing side would only retrace the first one, so it
// is left out.
double closedLength(const Pts& p) {
    double s = 0;
    for (size_t i = 1; i < p.size(); ++i) s += cv::norm(p[i] - p[i - 1]);
    if (p.size() > 2) s += cv::norm(p.front() - p.back());
    return s;
}

// Unlike closedLength this honours the closed flag: an open contour does not count the gap between
// its ends.
double polylineLength(const ContourObj& c) {
    double s = 0;
    for (size_t i = 1; i < c.points.size(); ++i) s += cv::norm(c.points[i] - c.points[i - 1]);
    if (c.closed && c.points.size() > 2) s += cv::norm(c.points.front() - c.points.back());
    return s;
}

// Centre of gravity of the enclosed area. Where the area vanishes, as for a straight line or for
// loops that cancel out, the mean of the points is used instead. p must not be empty, because that
// mean divides by the point count.
cv::Point2d centreOf(const Pts& p) {
    Moments m = polygonMoments(p);
    if (std::abs(m.m00) < 1e-12) {
        cv::Point2d s(0, 0);
        for (auto& q : p) s += q;
        return s / static_cast<double>(p.size());
    }
    return {m.m10 / m.m00, m.m01 / m.m00};
}

// Brings the angle of an axis, which has no front or back, into (-pi/2, pi/2] by steps of half a
// turn. 2.0 becomes 2.0 - pi, about -1.14, and describes the same line.
double normHalf(double phi) {
    while (phi <= -CV_PI / 2) phi += CV_PI;
    while (phi > CV_PI / 2) phi -= CV_PI;
    return phi;
}

struct EllipseF {
    double ra = 0, rb = 0, phi = 0;
};
// Half axes and angle of the ellipse with the same second moments as the polygon. All three values
// stay zero when the area vanishes.
EllipseF ellipseOf(const Pts& p) {
    EllipseF e;
    Moments m = polygonMoments(p);
    if (std::abs(m.m00) < 1e-12) return e;
    const double xc = m.m10 / m.m00, yc = m.m01 / m.m00;
    // Dividing by the signed m00 cancels the sign of the walking direction, and subtracting the
    // products of the centre makes the moments central.
    const double sxx = m.m20 / m.m00 - xc * xc, syy = m.m02 / m.m00 - yc * yc, sxy = m.m11 / m.m00 - xc * yc;
    const double root = std::sqrt((sxx - syy) * (sxx - syy) + 4 * sxy * sxy);
    // An ellipse has the variance a^2 / 4 along a half axis a. With half axes 10 and 6 along the
    // columns and rows, sxx = 25, syy = 9 and root = 16, so ra = sqrt(2 * 50) = 10 and rb = sqrt(2
    // * 18) = 6. Rounding can push the smaller term just below zero for a thin shape, hence the
    // max before the root.
    e.ra = std::sqrt(std::max(0.0, 2 * (sxx + syy + root)));
    e.rb = std::sqrt(std::max(0.0, 2 * (sxx + syy - root)));
    // The minus sign changes from an angle measured with rows pointing down to the
    // counter-clockwise convention.
    e.phi = normHalf(-0.5 * std::atan2(2 * sxy, sxx - syy));
    return e;
}

// Extends the ellipse's axis angle, which is known only up to half a turn, to a full direction.
// The points are projected onto the axis, and the side on which the contour reaches farther from
// its centre is taken as the front.
double orientationOf(const Pts& p) {
    EllipseF e = ellipseOf(p);
    const cv::Point2d c = centreOf(p), u = dirOf(e.phi);
    double pmin = 0, pmax = 0;
    for (auto& q : p) {
        const double t = (q - c).dot(u);
        pmin = std::min(pmin, t);
        pmax = std::max(pmax, t);
    }
    double phi = e.phi;
    // The small margin keeps a symmetric contour, whose two reaches differ by rounding alone, from
    // flipping at random. The next line brings the turned angle back to at most pi: 3.5 becomes
    // about -2.78.
    if (-pmin > pmax + 1e-9) phi += CV_PI;
    if (phi > CV_PI) phi -= 2 * CV_PI;
    return phi;
}

Pts hullOf(Pts p) { return convexHull(std::move(p)); }

struct MinRect {
    double row = 0, col = 0, phi = 0, len1 = 0, len2 = 0;
};
// The smallest enclosing rectangle has a side along an edge of the convex hull, so it is enough to
// try the direction of each hull edge and measure the hull's extent along it and across it. The
// cost grows with the square of the number of hull points. len1 and len2 are half lengths with
// len1 the longer.
MinRect smallestRect2Of(const Pts& p) {
    MinRect best;
    Pts h = hullOf(p);
    // A single hull point has no edge to try, so the result is that point with zero lengths.
    if (h.size() == 1) {
        best.row = h[0].y;
        best.col = h[0].x;
        return best;
    }
    double bestArea = 1e300;
    const size_t n = h.size();
    for (size_t i = 0; i < n; ++i) {
        cv::Point2d d = h[(i + 1) % n] - h[i];
        const double len = std::hypot(d.x, d.y);
        if (len <= 0) continue;
        // u runs along the hull edge and v is perpendicular to it. Both have length one, so the
        // projections below are distances in pixels and can be turned back into coordinates.
        const cv::Point2d u = d / len, v(-u.y, u.x);
        double umin = 1e300, umax = -1e300, vmin = 1e300, vmax = -1e300;
        for (auto& q : h) {
            const double pu = q.dot(u), pv = q.dot(v);
            umin = std::min(umin, pu);
            umax = std::max(umax, pu);
            vmin = std::min(vmin, pv);
            vmax = std::max(vmax, pv);
        }
        const double area = (umax - umin) * (vmax - vmin);
        // for a segment (area 0 on every side) the first side is the segment
        if (area < bestArea - 1e-9) {
            // The margin of 1e-9 in the comparison above makes the first of several equally good
            // edges win, so rounding does not pick among the sides of a rectangle.
            bestArea = area;
            // The middle of both ranges, turned from the u, v system back into columns and rows.
            const cv::Point2d c = u * ((umin + umax) / 2) + v * ((vmin + vmax) / 2);
            const double lu = umax - umin, lv = vmax - vmin;
            // phi follows the longer side. When both are equal, the hull edge itself gives the
            // direction.
            const cv::Point2d dir = lu >= lv ? u : v;
            best.row = c.y;
            best.col = c.x;
            best.len1 = std::max(lu, lv) / 2;
            best.len2 = std::min(lu, lv) / 2;
            best.phi = normHalf(std::atan2(-dir.y, dir.x));
        }
    }
    return best;
}

// Distance of q from the segment a-b.
double segmentDistance(const cv::Point2d& q, const cv::Point2d& a, const cv::Point2d& b) {
    const cv::Point2d d = b - a;
    const double l2 = d.dot(d);
    if (l2 <= 0) return cv::norm(q - a);
    // t is the foot of the perpendicular as a fraction of the segment, clamped so that a point
    // beyond an end is measured to that end. For a = (0,0), b = (10,0) and q = (13,4), t goes from
    // 1.3 to 1 and the distance is 5 rather than 4.
    const double t = std::clamp((q - a).dot(d) / l2, 0.0, 1.0);
    return cv::norm(q - (a + d * t));
}

// Douglas-Peucker on p[first..last] (inclusive), marking kept points.
void douglasPeucker(const Pts& p, size_t first, size_t last, double eps, std::vector<uint8_t>& keep) {
    // A list of open ranges stands in for recursion, so a long contour cannot exhaust the call
    // stack. The two end points are not marked here; the caller has to mark them itself.
    std::vector<std::pair<size_t, size_t>> todo{{first, last}};
    while (!todo.empty()) {
        auto [a, b] = todo.back();
        todo.pop_back();
        if (b <= a + 1) continue;
        double worst = -1;
        size_t at = a;
        for (size_t i = a + 1; i < b; ++i) {
            const double d = segmentDistance(p[i], p[a], p[b]);
            if (d > worst) {
                worst = d;
                at = i;
            }
        }
        // The comparison is strict. With eps = 0 points exactly on the chord are dropped and all
        // others are kept. A range that is split shares its point at with both halves.
        if (worst > eps) {
            keep[at] = 1;
            todo.emplace_back(a, at);
            todo.emplace_back(at, b);
        }
    }
}

// Indices of the points Douglas-Peucker keeps, in order.
std::vector<size_t> keptIndices(const ContourObj& c, double eps) {
    const Pts& p = c.points;
    const size_t n = p.size();
    std::vector<size_t> idx;
    // With one or two points there is nothing to leave out, and the closed case below needs a
    // second point to split at.
    if (n < 3) {
        for (size_t i = 0; i < n; ++i) idx.push_back(i);
        return idx;
    }
    std::vector<uint8_t> keep(n, 0);
    // The first point is kept in either case, even where a closed contour runs straight through
    // it. The result therefore starts with index 0.
    keep[0] = 1;
    if (!c.closed) {
        keep[n - 1] = 1;
        douglasPeucker(p, 0, n - 1, eps, keep);
    } else {
        // split at the point farthest from the first
        size_t far = 1;
        for (size_t i = 1; i < n; ++i)
            if (cv::norm(p[i] - p[0]) > cv::norm(p[far] - p[0])) far = i;
        keep[far] = 1;
        douglasPeucker(p, 0, far, eps, keep);
        // The second half runs from far to the end and then back to the first point, which has to
        // be appended because the marking works on a plain range. Its marks have their own
        // numbering: with n = 10 and far = 4, rest holds p[4] to p[9] and p[0], and k2[3] stands
        // for keep[7].
        Pts rest(p.begin() + static_cast<std::ptrdiff_t>(far), p.end());
        rest.push_back(p[0]);
        std::vector<uint8_t> k2(rest.size(), 0);
        douglasPeucker(rest, 0, rest.size() - 1, eps, k2);
        // Both ends of rest are skipped. They are p[far] and p[0], already marked, and far plus
        // the last index would lie outside keep.
        for (size_t i = 1; i + 1 < rest.size(); ++i)
            if (k2[i]) keep[far + i] = 1;
    }
    for (size_t i = 0; i < n; ++i)
        if (keep[i]) idx.push_back(i);
    return idx;
}

Pts approxPoly(const ContourObj& c, double eps) {
    Pts out;
    for (size_t i : keptIndices(c, eps)) out.push_back(c.points[i]);
    return out;
}

// Left normal (as seen on the screen) of the direction d.
cv::Point2d leftNormal(const cv::Point2d& d) {
    const double l = std::hypot(d.x, d.y);
    // For d = (1, 0), a step to the right, this gives (0, -1), which is up on the screen. A
    // zero-length step has no normal and yields (0, 0), the value that parallel tests for.
    return l > 0 ? cv::Point2d(d.y / l, -d.x / l) : cv::Point2d(0, 0);
}

// Moves each point by dist to the left of the walking direction, or to the right when dist is
// negative. The result has as many points as the input, so point i still belongs to point i.
Pts parallel(const ContourObj& c, double dist) {
    const Pts& p = c.points;
    const size_t n = p.size();
    if (n < 2) return p;
    // normals of the segment before and after each point (zero-length
    // segments take their neighbours' normal)
    std::vector<cv::Point2d> seg(n, cv::Point2d(0, 0));  // seg[i]: normal of p[i] -> p[i+1]
    for (size_t i = 0; i + 1 < n; ++i) seg[i] = leftNormal(p[i + 1] - p[i]);
    if (c.closed) seg[n - 1] = leftNormal(p[0] - p[n - 1]);
    // An open contour has one segment fewer than points; its seg[n - 1] stays zero and is not read
    // below.
    const size_t segs = c.closed ? n : n - 1;
    auto valid = [&](size_t i) { return seg[i].x != 0 || seg[i].y != 0; };
    // fill zero-length segments from the previous valid one
    for (size_t pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < segs; ++i)
            if (!valid(i)) {
                // A gap takes the normal of the segment before it. Segment 0 of a closed contour
                // looks back to the last one, which may itself be a gap filled only later in this
                // pass; the second pass then completes it.
                size_t j = i == 0 ? (c.closed ? segs - 1 : 1) : i - 1;
                if (!c.closed && i == 0) {
                    while (j < segs && !valid(j)) ++j;
                    // The start of an open contour has nothing before it, so the first valid
                    // segment after it is used. If there is none, all points coincide, the normals
                    // stay zero and the points do not move.
                    if (j < segs) seg[i] = seg[j];
                } else if (valid(j)) {
                    seg[i] = seg[j];
                }
            }
    Pts out(n);
    for (size_t i = 0; i < n; ++i) {
        cv::Point2d before, after;
        if (c.closed) {
            before = seg[(i + n - 1) % n];
            after = seg[i];
        } else {
            // The end points of an open contour have a single segment, which serves on both sides,
            // so they move straight along its normal.
            before = i > 0 ? seg[i - 1] : seg[0];
            after = i + 1 < n ? seg[i] : seg[n - 2];
        }
        const double cosA = before.dot(after);
        cv::Point2d off;
        if (1 + cosA > 0.25) {
            // Both offset lines meet here. At a right angle with the normals (0, -1) and (1, 0),
            // cosA = 0 and the offset is (1, -1) * dist, which lies at distance dist from both
            // lines. Such a corner moves by dist * sqrt(2 / (1 + cosA)); the limit of 0.25 keeps
            // that below about 2.83 times dist, since it would grow without bound as the turn
            // nears a reversal.
            off = (before + after) * (dist / (1 + cosA));  // the corner of the offset lines
        } else {
            off = leftNormal(cv::Point2d(before.y, -before.x) + cv::Point2d(after.y, -after.x)) * dist;
            if (off.x == 0 && off.y == 0) off = after * dist;
        }
        out[i] = p[i] + off;
    }
    return out;
}

// Weighted mean of the neighbours by point index, not by arc length, so the effect assumes points
// about evenly spaced. size has to be odd for the window to be centred; the callers check this or
// pass a size already checked.
Pts gaussianSmooth(const ContourObj& c, int32_t size) {
    const Pts& p = c.points;
    const int64_t n = static_cast<int64_t>(p.size());
    if (n < 3) return p;
    // A negative sigma lets OpenCV derive it from the kernel size.
    cv::Mat k = cv::getGaussianKernel(size, -1, CV_64F);
    const int64_t half = size / 2;
    Pts out(static_cast<size_t>(n));
    auto at = [&](int64_t i) -> cv::Point2d {
        // The remainder of a negative number is negative in C++, so n is added before the second
        // one: for n = 10, index -2 becomes 8.
        if (c.closed) return p[static_cast<size_t>(((i % n) + n) % n)];
        // open: the contour mirrored through its end points
        if (i < 0) return p[0] * 2 - p[static_cast<size_t>(std::min(-i, n - 1))];
        if (i >= n) return p[static_cast<size_t>(n - 1)] * 2 - p[static_cast<size_t>(std::max(2 * (n - 1) - i, int64_t{0}))];
        return p[static_cast<size_t>(i)];
    };
    for (int64_t i = 0; i < n; ++i) {
        cv::Point2d s(0, 0);
        for (int64_t j = -half; j <= half; ++j) s += at(i + j) * k.at<double>(static_cast<int>(j + half));
        out[static_cast<size_t>(i)] = s;
    }
    return out;
}

// Liang-Barsky clipping of the segment a-b to the rectangle; false when
// nothing is inside. t0, t1: the parameters of the inside part.
bool clipSegment(const cv::Point2d& a, const cv::Point2d& b, double x1, double y1, double x2, double y2, double& t0,
                 double& t1) {
    t0 = 0;
    t1 = 1;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double pp[4] = {-dx, dx, -dy, dy};
    // One entry for each side of the rectangle: pp is how fast the segment moves towards the side
    // and qq the distance from a to it, negative when a lies outside. For a = (0,5), b = (10,5)
    // and columns 2 to 8, the left side gives t0 = -2 / -10 = 0.2 and the right side t1 = 8 / 10 =
    // 0.8.
    const double qq[4] = {a.x - x1, x2 - a.x, a.y - y1, y2 - a.y};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this side, so it is either outside along its whole length
        // or not limited by it; dividing would be undefined. A zero-length segment takes this path
        // for all four sides and is tested as a point.
        if (pp[i] == 0) {
            if (qq[i] < 0) return false;
            continue;
        }
        const double t = qq[i] / pp[i];
        if (pp[i] < 0) t0 = std::max(t0, t);
        else t1 = std::min(t1, t);
        // The test is strict, so a segment that merely touches the rectangle counts as inside with
        // t0 equal to t1. After a false result t0 and t1 hold intermediate values and must not be
        // used.
        if (t0 > t1) return false;
    }
    return true;
}

// Walks the segments and collects their inside parts in cur, which is closed off whenever the
// contour leaves the rectangle. One contour may give no piece, one or several. Pieces that were
// cut are open; a contour wholly inside is copied with its closed flag.
std::vector<ObjPtr> clipContour(const ContourObj& c, double x1, double y1, double x2, double y2) {
    std::vector<ObjPtr> out;
    const Pts& p = c.points;
    const size_t n = p.size();
    auto inside = [&](const cv::Point2d& q) { return q.x >= x1 && q.x <= x2 && q.y >= y1 && q.y <= y2; };
    if (n == 0) return out;
    // Tested on the points alone, which is enough because a rectangle is convex: segments between
    // inside points, including the closing one, stay inside.
    if (std::all_of(p.begin(), p.end(), inside)) {
        out.push_back(makeContour(p, c.closed));
        return out;
    }
    if (n == 1) return out;
    std::vector<Pts> pieces;
    Pts cur;
    auto push = [&](const cv::Point2d& q) {
        // Neighbouring segments share a point, which would otherwise be stored twice.
        if (cur.empty() || cur.back() != q) cur.push_back(q);
    };
    const size_t segs = c.closed ? n : n - 1;
    for (size_t i = 0; i < segs; ++i) {
        const cv::Point2d &a = p[i], &b = p[(i + 1) % n];
        double t0, t1;
        if (!clipSegment(a, b, x1, y1, x2, y2, t0, t1)) {
            // A moved-from vector is valid but its content is unspecified; the clear makes sure
            // the next piece starts empty.
            if (!cur.empty()) pieces.push_back(std::move(cur)), cur.clear();
            continue;
        }
        const cv::Point2d a2 = a + (b - a) * t0, b2 = a + (b - a) * t1;
        // t0 > 0 means that this segment enters from outside, so what has been collected belongs
        // to an earlier visit. In the same way t1 < 1 below means that it leaves again before b
        // and ends the piece.
        if (t0 > 0 && !cur.empty()) pieces.push_back(std::move(cur)), cur.clear();
        push(a2);
        push(b2);
        if (t1 < 1) pieces.push_back(std::move(cur)), cur.clear();
    }
    if (!cur.empty()) pieces.push_back(std::move(cur));
    // a closed contour's last piece runs on into its first one
    if (c.closed && pieces.size() > 1 && inside(p[0]) && pieces.back().back() == pieces.front().front()) {
        Pts joined = std::move(pieces.back());
        // The last piece goes in front because it comes first along the contour. The leading point
        // of the other piece is the one at which they meet, so it is skipped.
        joined.insert(joined.end(), pieces.front().begin() + 1, pieces.front().end());
        pieces.front() = std::move(joined);
        pieces.pop_back();
    }
    for (auto& q : pieces) out.push_back(makeContour(std::move(q), false));
    return out;
}

// Joins open contours whose ends are at most maxGap apart (nearest ends
// first) and closes those whose own ends are that near.
// Direction in which an open contour leaves its end (atEnd) or its start
// (pointing away from the contour): from the point up to five places in.
cv::Point2d endDirection(const Pts& p, bool atEnd) {
    // Reaching up to five points back evens out the coarse steps of a pixel contour, which between
    // neighbours can only point in a few directions. p must not be empty, as n - 1 would wrap
    // round. A single point gives k = 0 and so a zero direction.
    const size_t n = p.size(), k = std::min<size_t>(5, n - 1);
    const cv::Point2d d = atEnd ? p[n - 1] - p[n - 1 - k] : p[0] - p[k];
    const double l = std::hypot(d.x, d.y);
    return l > 0 ? d / l : cv::Point2d(0, 0);
}

// Angle between the way a leaves its end and the way b enters from its
// start (0 for a smooth continuation).
double joinAngle(const Pts& a, bool aEnd, const Pts& b, bool bStart) {
    // endDirection points out of a contour, so for b it is negated to point inwards. Two pieces on
    // one straight line then give equal vectors and the angle 0.
    const cv::Point2d u = endDirection(a, aEnd), v = -endDirection(b, !bStart);
    // A single point has no direction and fits any neighbour, so distance alone decides about it.
    if ((u.x == 0 && u.y == 0) || (v.x == 0 && v.y == 0)) return 0;
    // Rounding can bring the product of two unit vectors just outside [-1, 1], where acos is not a
    // number.
    return std::acos(std::clamp(u.dot(v), -1.0, 1.0));
}

// Joins open contours whose ends are at most maxGap apart (nearest ends
// first); with maxAngle >= 0 only where the directions at the ends differ
// by at most maxAngle, and nothing closes; else a chain whose two free ends
// are that near (three points or more) closes like a join.
//
// The ends are the nodes of a greedy matching: every pair of ends of open
// contours within maxGap (found by a sweep over the ends sorted by column)
// is a candidate, candidates are taken nearest first, an end takes part in
// one join at most, and a candidate between the two free ends of one chain
// closes it. The chains are then walked from their free ends.
std::vector<ObjPtr> closeAndJoin(std::vector<std::pair<Pts, bool>> cs, double maxGap, double maxAngle = -1) {
    // A negative maxAngle is the switch between the two uses: closeEx leaves it at -1 and may
    // close chains, unionAdjacent passes an angle and may not.
    const bool closing = maxAngle < 0;
    const size_t k = cs.size();
    // Closed and empty contours have no free ends. They are left out of the matching and handed on
    // unchanged in their own places.
    auto takesPart = [&](size_t i) { return !cs[i].second && !cs[i].first.empty(); };
    // end e: contour e / 2, its last point when e is odd
    auto endPoint = [&](size_t e) -> const cv::Point2d& {
        const Pts& p = cs[e / 2].first;
        return e % 2 ? p.back() : p.front();
    };
    std::vector<size_t> ends;
    for (size_t i = 0; i < k; ++i)
        if (takesPart(i)) ends.push_back(2 * i), ends.push_back(2 * i + 1);
    // Sorting by column lets the inner loop below stop at the first end that is more than maxGap
    // columns away; no later one can be nearer. This avoids comparing all pairs when the ends are
    // spread out.
    std::sort(ends.begin(), ends.end(), [&](size_t a, size_t b) { return endPoint(a).x < endPoint(b).x; });
    struct Candidate {
        double dist;
        size_t e, f;
    };
    std::vector<Candidate> cand;
    for (size_t a = 0; a < ends.size(); ++a)
        for (size_t b = a + 1; b < ends.size() && endPoint(ends[b]).x - endPoint(ends[a]).x <= maxGap; ++b) {
            const size_t e = std::min(ends[a], ends[b]), f = std::max(ends[a], ends[b]);
            const double d = cv::norm(endPoint(e) - endPoint(f));
            if (d > maxGap) continue;
            if (e / 2 == f / 2) {
                // Both ends belong to one contour. Below three points closing it encloses nothing,
                // and for a single point the two ends are the same point at distance 0.
                if (!closing || cs[e / 2].first.size() < 3) continue;
            } else if (!closing) {
                // leaving through e, entering the other contour through f
                const Pts &pa = cs[e / 2].first, &pb = cs[f / 2].first;
                if (joinAngle(pa, e % 2 == 1, pb, f % 2 == 0) > maxAngle) continue;
            }
            cand.push_back({d, e, f});
        }
    // Equal distances are ordered by the end numbers, so that the outcome follows the order of the
    // input list and not the order the column sort happened to leave.
    std::stable_sort(cand.begin(), cand.end(), [](const Candidate& a, const Candidate& b) {
        return a.dist < b.dist || (a.dist == b.dist && (a.e < b.e || (a.e == b.e && a.f < b.f)));
    });
    // chain is a union-find forest over the contours and points holds the number of points of a
    // chain at its root. Together they tell whether two ends are already connected and whether the
    // chain has enough points to be closed.
    std::vector<size_t> chain(k), points(k);
    for (size_t i = 0; i < k; ++i) chain[i] = i, points[i] = cs[i].first.size();
    auto root = [&](size_t i) {
        while (chain[i] != i) i = chain[i] = chain[chain[i]];
        // Each step of the loop above also moves the entry to its grandparent, which keeps later
        // searches short.
        return i;
    };
    constexpr size_t kNone = static_cast<size_t>(-1);
    std::vector<size_t> link(2 * k, kNone);
    for (const Candidate& c : cand) {
        // Candidates come nearest first, so an end already taken has found a partner at least as
        // near.
        if (link[c.e] != kNone || link[c.f] != kNone) continue;
        const size_t ra = root(c.e / 2), rb = root(c.f / 2);
        if (ra == rb) {
            // Both ends lie on one chain, and linking them makes a cycle. That is allowed only
            // when closing is wanted and three points are there. Since each end is linked at most
            // once, these must be the chain's two free ends.
            if (!closing || points[ra] < 3) continue;
        } else {
            chain[rb] = ra;
            points[ra] += points[rb];
        }
        // The link is stored on both ends, because the chains are followed backwards to find their
        // start and forwards to collect their points.
        link[c.e] = c.f;
        link[c.f] = c.e;
    }
    // walk the chains: from a free end, else (a cycle) from any contour
    std::vector<uint8_t> used(k, 0);
    std::vector<std::pair<size_t, std::shared_ptr<ContourObj>>> made;  // (place in the list, result)
    // Collects one chain, entering each contour at the given end and leaving by the opposite one.
    // An even entry is a start and is read forwards; an odd one is a last point, so that contour
    // is read in reverse. Contours joined end to end or start to start thus come out in one
    // direction.
    auto walk = [&](size_t key, size_t entry, bool cycle) {
        Pts out;
        size_t e = entry;
        for (;;) {
            const size_t i = e / 2;
            used[i] = 1;
            const Pts& p = cs[i].first;
            const bool forward = e % 2 == 0;
            for (size_t j = 0; j < p.size(); ++j) {
                const cv::Point2d& q = forward ? p[j] : p[p.size() - 1 - j];
                // Where two joined ends coincide, the shared point is kept once.
                if (out.empty() || out.back() != q) out.push_back(q);
            }
            const size_t exit = forward ? 2 * i + 1 : 2 * i;
            const size_t next = link[exit];
            // A used contour here means that the walk has come round a cycle to where it began.
            if (next == kNone || used[next / 2]) break;
            e = next;
        }
        // In a closed contour the step from the last point to the first is implied, so a repeated
        // first point is removed.
        if (cycle && out.size() > 1 && out.front() == out.back()) out.pop_back();
        made.emplace_back(key, makeContour(std::move(out), cycle));
    };
    for (size_t i = 0; i < k; ++i) {
        if (!takesPart(i)) {
            made.emplace_back(i, makeContour(std::move(cs[i].first), cs[i].second));
            used[i] = 1;
            continue;
        }
        // i runs upwards and a walk marks its whole chain, so the first unused contour found is
        // the chain's earliest in the list, and the result takes its place.
        if (used[i]) continue;
        // the free end of i's chain: walk back from i's start
        size_t e = 2 * i;
        bool cycle = false;
        for (;;) {
            // One step back along the chain: other is the end of the previous contour that touches
            // e, and the walk goes on from that contour's opposite end. If link[e] is 5, the last
            // point of contour 2, e becomes 4, its start.
            const size_t other = link[e];
            if (other == kNone) break;
            const size_t j = other / 2;
            e = other % 2 ? 2 * j : 2 * j + 1;  // the far end of the previous contour
            // Back at contour i, so the chain has no free end. The walk then begins at i's own
            // start.
            if (j == i) {
                cycle = true;
                e = 2 * i;
                break;
            }
        }
        walk(i, e, cycle);  // i: the chain's first contour in the list
    }
    std::stable_sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ObjPtr> out;
    for (auto& m : made) out.push_back(std::move(m.second));
    return out;
}

// ------------------------------------------------------------ features by name
double featureOf(const ContourObj& c, const std::string& name) {
    const Pts& p = c.points;
    if (name == "points") return static_cast<double>(p.size());
    if (name == "length") return polylineLength(c);
    check(!p.empty(), KY_ERR_EMPTY_OBJECT);
    if (name == "area") return areaOf(p);
    if (name == "row") return centreOf(p).y;
    if (name == "column") return centreOf(p).x;
    if (name == "phi") return orientationOf(p);
    if (name == "ra") return ellipseOf(p).ra;
    if (name == "rb") return ellipseOf(p).rb;
    if (name == "closed") return c.closed ? 1 : 0;
    check(false, KY_ERR_UNKNOWN_FEATURE);
    return 0;
}

// Copies and checks the name before any contour is looked at. The names must match those in
// featureOf: one missing here is refused, and one added here alone fails there.
std::string featureName(const char* name) {
    check(name != nullptr, KY_ERR_NULL_POINTER);
    std::string s(name);
    // checked once up front, so that an empty list also refuses an unknown name
    static const char* const known[] = {"points", "length", "area", "row", "column", "phi", "ra", "rb", "closed"};
    check(std::any_of(std::begin(known), std::end(known), [&](const char* k) { return s == k; }),
          KY_ERR_UNKNOWN_FEATURE);
    return s;
}

// Each feature is computed once and stored beside its contour, since a comparison that recomputed
// it would repeat that work many times. The sort is stable, so contours with equal values keep
// their order, also when descending.
std::vector<ObjPtr> sortedBy(const std::vector<std::shared_ptr<ContourObj>>& cs, const std::string& f,
                             bool descending, bool copy) {
    std::vector<std::pair<double, ObjPtr>> v;
    for (auto& c : cs) v.emplace_back(featureOf(*c, f), c);
    std::stable_sort(v.begin(), v.end(), [&](const auto& a, const auto& b) {
        return descending ? a.first > b.first : a.first < b.first;
    });
    std::vector<ObjPtr> out;
    // With copy the result list gets objects of its own; without it the same contours are passed
    // on, which the in-place operations need.
    for (auto& e : v) out.push_back(copy ? e.second->clone() : e.second);
    return out;
}

std::vector<ObjPtr> selectedBy(const std::vector<std::shared_ptr<ContourObj>>& cs, const std::string& f, double lo,
                               double hi, bool copy) {
    std::vector<ObjPtr> out;
    for (auto& c : cs) {
        const double v = featureOf(*c, f);
        // Both limits belong to the range. With lo above hi, or with a limit that is not a number,
        // nothing is kept.
        if (v >= lo && v <= hi) out.push_back(copy ? c->clone() : ObjPtr(c));
    }
    return out;
}

// Maps (row, col) by a 2x3 or 3x3 matrix.
struct Mapping {
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    bool projective = false;
    cv::Point2d operator()(const cv::Point2d& p) const {
        const double r = p.y, c = p.x;
        double r2 = m[0][0] * r + m[0][1] * c + m[0][2];
        double c2 = m[1][0] * r + m[1][1] * c + m[1][2];
        if (projective) {
            const double w = m[2][0] * r + m[2][1] * c + m[2][2];
            // A denominator this small puts the point at infinity. One such point fails the whole
            // call, and the target is not changed.
            check(std::abs(w) > 1e-300, KY_ERR_BAD_ARGUMENT);
            r2 /= w;
            c2 /= w;
        }
        return {c2, r2};
    }
};
Mapping mappingOf(KyHandle hom) {
    auto h = getThrough<MatrixObj>(hom);
    check(!h->mat.empty(), KY_ERR_EMPTY_OBJECT);
    check(h->mat.cols == 3 && (h->mat.rows == 2 || h->mat.rows == 3), KY_ERR_TYPE_MISMATCH);
    Mapping mp;
    // A 2x3 matrix fills the first two rows and leaves the last row of the identity in place.
    for (int i = 0; i < h->mat.rows; ++i)
        for (int j = 0; j < 3; ++j) {
            mp.m[i][j] = h->mat.at<double>(i, j);
            check(okNum(mp.m[i][j]), KY_ERR_BAD_ARGUMENT);
        }
    // A last row of 0 0 1 makes the denominator 1 everywhere, so such a matrix is treated as
    // affine and the division is left out.
    mp.projective = h->mat.rows == 3 && (mp.m[2][0] != 0 || mp.m[2][1] != 0 || mp.m[2][2] != 1);
    return mp;
}

Pts mapped(const Pts& p, const Mapping& mp) {
    Pts out;
    out.reserve(p.size());
    for (auto& q : p) out.push_back(mp(q));
    return out;
}

}  // namespace

// ------------------------------------------------------------ generated shapes
extern "C" KY_API int32_t ky_cont_genRectangle(KyHandle contour, double row1, double col1, double row2, double col2) {
    return guard([&] {
        check(okNum(row1) && okNum(col1) && okNum(row2) && okNum(col2), KY_ERR_BAD_ARGUMENT);
        const double r1 = std::min(row1, row2), r2 = std::max(row1, row2);
        const double c1 = std::min(col1, col2), c2 = std::max(col1, col2);
        // The corners may be given in any order, as the limits are sorted above. The walk starts
        // at the upper left corner and goes down first, which is counter-clockwise on the screen.
        setContour(contour, {{c1, r1}, {c1, r2}, {c2, r2}, {c2, r1}}, true);
    });
}

extern "C" KY_API int32_t ky_cont_genRectangle2(KyHandle contour, double row, double col, double phi, double len1,
                                               double len2) {
    return guard([&] {
        check(okNum(row) && okNum(col) && okNum(phi) && okNum(len1) && okNum(len2), KY_ERR_BAD_ARGUMENT);
        check(len1 >= 0 && len2 >= 0, KY_ERR_BAD_ARGUMENT);
        // len1 and len2 are half lengths: e1 leads from the centre to the middle of one side and
        // e2 a quarter turn counter-clockwise from it. At phi = 0 the walk starts at the upper
        // right corner and goes on to the upper left.
        const cv::Point2d c(col, row), e1 = dirOf(phi) * len1, e2 = dirOf(phi + CV_PI / 2) * len2;
        setContour(contour, {c + e1 + e2, c - e1 + e2, c - e1 - e2, c + e1 - e2}, true);
    });
}

extern "C" KY_API int32_t ky_cont_genArc(KyHandle contour, double row, double col, double radius, double startPhi,
                                        double endPhi) {
    return guard([&] {
        check(okNum(row) && okNum(col) && okNum(radius) && okNum(startPhi) && okNum(endPhi), KY_ERR_BAD_ARGUMENT);
        check(radius > 0, KY_ERR_BAD_ARGUMENT);
        // the extent counter-clockwise in (0, 2 pi]; equal angles (or a
        // whole turn) give the full circle
        double extent = std::fmod(endPhi - startPhi, 2 * CV_PI);
        // fmod keeps the sign of its argument. From 350 to 10 degrees the difference is -340, and
        // one full turn more gives the arc of 20 degrees that crosses zero.
        if (extent < 0) extent += 2 * CV_PI;
        const bool full = extent < 1e-9 || extent > 2 * CV_PI - 1e-9;
        if (full) extent = 2 * CV_PI;
        // One step for each pixel of arc length, rounded up. A quarter circle of radius 10 is 15.7
        // long, which gives 16 steps and 17 points. The limit that follows is checked before the
        // points are stored.
        const double steps = std::ceil(radius * extent);
        check(steps <= 1e7, KY_ERR_TOO_LARGE);
        const cv::Point2d c(col, row);
        Pts p;
        if (full) {
            // A full circle is closed, so the last point stops one step short of the first. An
            // open arc stores n + 1 points in order to include both ends.
            const size_t n = std::max<size_t>(3, static_cast<size_t>(steps));
            for (size_t i = 0; i < n; ++i) p.push_back(c + dirOf(startPhi + 2 * CV_PI * static_cast<double>(i) / static_cast<double>(n)) * radius);
        } else {
            const size_t n = std::max<size_t>(1, static_cast<size_t>(steps));
            for (size_t i = 0; i <= n; ++i) p.push_back(c + dirOf(startPhi + extent * static_cast<double>(i) / static_cast<double>(n)) * radius);
        }
        setContour(contour, std::move(p), full);
    });
}

extern "C" KY_API int32_t ky_cont_genEllipse(KyHandle contour, double row, double col, double phi, double radius1,
                                            double radius2) {
    return guard([&] {
        check(okNum(row) && okNum(col) && okNum(phi) && okNum(radius1) && okNum(radius2), KY_ERR_BAD_ARGUMENT);
        check(radius1 > 0 && radius2 > 0, KY_ERR_BAD_ARGUMENT);
        // one point per pixel of perimeter (Ramanujan's approximation), at least 8
        const double h = (radius1 - radius2) * (radius1 - radius2) / ((radius1 + radius2) * (radius1 + radius2));
        const double perim = CV_PI * (radius1 + radius2) * (1 + 3 * h / (10 + std::sqrt(4 - 3 * h)));
        check(perim <= 1e7, KY_ERR_TOO_LARGE);
        const size_t n = std::max<size_t>(8, static_cast<size_t>(std::ceil(perim)));
        const cv::Point2d c(col, row), e1 = dirOf(phi), e2 = dirOf(phi + CV_PI / 2);
        Pts p(n);
        for (size_t i = 0; i < n; ++i) {
            const double t = 2 * CV_PI * static_cast<double>(i) / static_cast<double>(n);
            // The points are evenly spaced in the parameter t and not along the curve, so they lie
            // closer together near the ends of the long axis.
            p[i] = c + e1 * (radius1 * std::cos(t)) + e2 * (radius2 * std::sin(t));
        }
        setContour(contour, std::move(p), true);
    });
}

extern "C" KY_API int32_t ky_cont_genMarker(KyHandle contour, int32_t shape, double row, double col, double size,
                                           double phi) {
    return guard([&] {
        check(okNum(row) && okNum(col) && okNum(size) && okNum(phi), KY_ERR_BAD_ARGUMENT);
        check(size > 0 && shape >= 0 && shape <= 3, KY_ERR_BAD_ARGUMENT);
        const cv::Point2d c(col, row);
        const double s = size / 2;
        // Shape 1 is the upright cross of shape 0 turned by 45 degrees.
        const double turn = shape == 1 || shape == 3 ? CV_PI / 4 : 0;
        const cv::Point2d u = dirOf(phi + turn) * s, v = dirOf(phi + turn + CV_PI / 2) * s;
        if (shape <= 1) {
            // both bars in one open polyline through the centre
            setContour(contour, {c - u, c + u, c, c + v, c - v}, false);
        } else if (shape == 2) {
            // The square has the side size, because s is half of it and both offsets are applied
            // at each corner. The diamond below uses one offset for each corner, so size is its
            // diagonal.
            const cv::Point2d a = dirOf(phi) * s, b = dirOf(phi + CV_PI / 2) * s;
            setContour(contour, {c + a + b, c - a + b, c - a - b, c + a - b}, true);
        } else {
            const cv::Point2d a = dirOf(phi) * s, b = dirOf(phi + CV_PI / 2) * s;
            setContour(contour, {c + a, c + b, c - a, c - b}, true);
        }
    });
}

extern "C" KY_API int32_t ky_cont_genArrow(KyHandle contour, double row1, double col1, double row2, double col2,
                                          double headSize) {
    return guard([&] {
        check(okNum(row1) && okNum(col1) && okNum(row2) && okNum(col2) && okNum(headSize), KY_ERR_BAD_ARGUMENT);
        check(headSize >= 0, KY_ERR_BAD_ARGUMENT);
        const cv::Point2d a(col1, row1), b(col2, row2);
        const double len = cv::norm(b - a);
        // Coinciding end points give no direction for the head, and the division below would fail.
        check(len > 0, KY_ERR_BAD_ARGUMENT);
        if (headSize == 0) {
            setContour(contour, {a, b}, false);
            return;
        }
        const cv::Point2d u = (b - a) / len, n(-u.y, u.x);
        // The head is as wide as it is long. An arrow from column 0 to column 10 in row 0 with
        // headSize = 4 has its base at column 6 and its corners in rows 2 and -2. The polyline
        // returns to the tip, so shaft and head form one open contour.
        const cv::Point2d back = b - u * headSize;
        setContour(contour, {a, b, back + n * (headSize / 2), back - n * (headSize / 2), b}, false);
    });
}

extern "C" KY_API int32_t ky_cont_genSubPix(KyHandle image, KyHandle contours, double low, double high, int32_t filter) {
    return guard([&] {
        auto img = filled<ImageObj>(image);
        check(img->mat.channels() == 1, KY_ERR_WRONG_TYPE);
        check(filter == 3 || filter == 5 || filter == 7, KY_ERR_BAD_ARGUMENT);
        check(okNum(low) && okNum(high) && low >= 0 && low <= high, KY_ERR_BAD_ARGUMENT);
        auto out = getThrough<ListObj>(contours);
        std::vector<ObjPtr> items;
        for (SubPixEdge& e : subPixelEdges(img->mat, low, high, filter)) {
            auto c = makeContour(std::move(e.points), e.closed);
            c->edge = std::move(e.edge);
            // The hash is taken from the contour because e.points has been moved into it. It ties
            // the amplitudes and directions in edge to exactly these points.
            c->edgeOf = ContourObj::pointsHash(c->points);
            items.push_back(std::move(c));
        }
        out->setItems(std::move(items));
    });
}

// ------------------------------------------------------------ editing
extern "C" KY_API int32_t ky_cont_clip(KyHandle contours, KyHandle clipped, double row1, double col1, double row2,
                                      double col2) {
    return guard([&] {
        check(okNum(row1) && okNum(col1) && okNum(row2) && okNum(col2), KY_ERR_BAD_ARGUMENT);
        // The limits have to be in order here, unlike in ky_cont_genRectangle, where they are
        // sorted.
        check(row1 <= row2 && col1 <= col2, KY_ERR_BAD_ARGUMENT);
        auto in = contoursOf(contours);
        auto out = getThrough<ListObj>(clipped);
        std::vector<ObjPtr> items;
        for (auto& c : in)
            for (ObjPtr& o : clipContour(*c, col1, row1, col2, row2)) items.push_back(std::move(o));
        out->setItems(std::move(items));
    });
}

extern "C" KY_API int32_t ky_cont_reverse(KyHandle contour, KyHandle reversed) {
    return guard([&] {
        auto c = contourIn(contour);
        Pts p(c->points.rbegin(), c->points.rend());
        setContour(reversed, std::move(p), c->closed);
    });
}

extern "C" KY_API int32_t ky_cont_reverseList(KyHandle contours, KyHandle reversed) {
    return guard([&] {
        eachOfList(contours, reversed,
                   [](const ContourObj& c) { return makeContour(Pts(c.points.rbegin(), c.points.rend()), c.closed); });
    });
}

extern "C" KY_API int32_t ky_cont_isClosed_o(KyHandle contour, int32_t* closed) {
    return guard([&] {
        check(closed != nullptr, KY_ERR_NULL_POINTER);
        *closed = contourIn(contour)->closed ? 1 : 0;
    });
}

namespace {
void markClosed(ContourObj& c) {
    // A repeated first point at the end would give the closed contour a closing side of zero
    // length. One such point is removed, so the point count can drop by one.
    if (c.points.size() > 1 && c.points.front() == c.points.back()) c.points.pop_back();
    c.closed = true;
}
}  // namespace

extern "C" KY_API int32_t ky_cont_close(KyHandle contour) {
    return guard([&] { markClosed(*contourIn(contour)); });
}

extern "C" KY_API int32_t ky_cont_closeList(KyHandle contours) {
    return guard([&] {
        // The contours are changed in place, which works because contoursOfList returns the list's
        // own objects.
        for (auto& c : contoursOfList(contours)) markClosed(*c);
    });
}

extern "C" KY_API int32_t ky_cont_closeEx(KyHandle contour, KyHandle closed, double maxGap) {
    return guard([&] {
        check(okNum(maxGap) && maxGap >= 0, KY_ERR_BAD_ARGUMENT);
        auto c = contourIn(contour);
        auto res = closeAndJoin({{c->points, c->closed}}, maxGap);
        // One contour goes in and exactly one comes out, closed or not, so front is always there.
        // The points were copied on the way in, and the result can be moved into the target.
        auto& r = static_cast<ContourObj&>(*res.front());
        setContour(closed, std::move(r.points), r.closed);
    });
}

extern "C" KY_API int32_t ky_cont_closeExList(KyHandle contours, KyHandle closed, double maxGap) {
    return guard([&] {
        check(okNum(maxGap) && maxGap >= 0, KY_ERR_BAD_ARGUMENT);
        std::vector<std::pair<Pts, bool>> cs;
        for (auto& c : contoursOfList(contours)) cs.emplace_back(c->points, c->closed);
        auto out = getThrough<ListObj>(closed);
        out->setItems(closeAndJoin(std::move(cs), maxGap));
    });
}

extern "C" KY_API int32_t ky_cont_approxPoly(KyHandle contour, KyHandle polygon, double epsilon) {
    return guard([&] {
        check(okNum(epsilon) && epsilon >= 0, KY_ERR_BAD_ARGUMENT);
        auto c = contourIn(contour);
        setContour(polygon, approxPoly(*c, epsilon), c->closed);
    });
}

extern "C" KY_API int32_t ky_cont_approxPolyList(KyHandle contours, KyHandle polygons, double epsilon) {
    return guard([&] {
        check(okNum(epsilon) && epsilon >= 0, KY_ERR_BAD_ARGUMENT);
        eachOfList(contours, polygons,
                   [&](const ContourObj& c) { return makeContour(approxPoly(c, epsilon), c.closed); });
    });
}

extern "C" KY_API int32_t ky_cont_genParallel(KyHandle contour, KyHandle parallelOut, double distance) {
    return guard([&] {
        check(okNum(distance), KY_ERR_BAD_ARGUMENT);
        auto c = contourIn(contour);
        setContour(parallelOut, parallel(*c, distance), c->closed);
    });
}

extern "C" KY_API int32_t ky_cont_genParallelList(KyHandle contours, KyHandle parallelOut, double distance) {
    return guard([&] {
        check(okNum(distance), KY_ERR_BAD_ARGUMENT);
        eachOfList(contours, parallelOut,
                   [&](const ContourObj& c) { return makeContour(parallel(c, distance), c.closed); });
    });
}

extern "C" KY_API int32_t ky_cont_gaussian(KyHandle contour, KyHandle smoothed, int32_t size) {
    return guard([&] {
        check(size >= 3 && size % 2 == 1 && size <= 10001, KY_ERR_BAD_ARGUMENT);
        auto c = contourIn(contour);
        setContour(smoothed, gaussianSmooth(*c, size), c->closed);
    });
}

extern "C" KY_API int32_t ky_cont_gaussianList(KyHandle contours, KyHandle smoothed, int32_t size) {
    return guard([&] {
        check(size >= 3 && size % 2 == 1 && size <= 10001, KY_ERR_BAD_ARGUMENT);
        eachOfList(contours, smoothed,
                   [&](const ContourObj& c) { return makeContour(gaussianSmooth(c, size), c.closed); });
    });
}

extern "C" KY_API int32_t ky_cont_affine(KyHandle contour, KyHandle transformed, KyHandle hom) {
    return guard([&] {
        const Mapping mp = mappingOf(hom);
        auto c = contourIn(contour);
        setContour(transformed, mapped(c->points, mp), c->closed);
    });
}

extern "C" KY_API int32_t ky_cont_affineList(KyHandle contours, KyHandle transformed, KyHandle hom) {
    return guard([&] {
        const Mapping mp = mappingOf(hom);
        eachOfList(contours, transformed, [&](const ContourObj& c) { return makeContour(mapped(c.points, mp), c.closed); });
    });
}

// ------------------------------------------------------------ features
extern "C" KY_API int32_t ky_cont_isConvex(KyHandle contour, int32_t* convex) {
    return guard([&] {
        check(convex != nullptr, KY_ERR_NULL_POINTER);
        auto c = filledContour(contour);
        const Pts& p = c->points;
        const size_t n = p.size();
        *convex = 0;
        // A contour without area is reported as not convex, which covers points on one line.
        if (n < 3 || areaOf(p) <= 0) return;
        // every turn the same way, and once round in all
        int sign = 0;
        double turning = 0;
        for (size_t i = 0; i < n; ++i) {
            const cv::Point2d d1 = p[(i + 1) % n] - p[i], d2 = p[(i + 2) % n] - p[(i + 1) % n];
            if (cv::norm(d1) == 0 || cv::norm(d2) == 0) continue;
            const double cr = d1.x * d2.y - d1.y * d2.x;
            // The tolerance is relative to the lengths of both sides, so it bounds the sine of the
            // turn and does not depend on the contour's size. Turns below it count as straight and
            // do not set the sign.
            const double tol = 1e-12 * cv::norm(d1) * cv::norm(d2);
            if (cr > tol || cr < -tol) {
                const int s = cr > 0 ? 1 : -1;
                if (sign != 0 && s != sign) return;
                sign = s;
            }
            // Turns of one sign are not enough: a five-pointed star drawn in one stroke also turns
            // one way throughout, but its turns add up to 4 pi. The test after the loop wants one
            // full turn in either direction.
            turning += std::atan2(cr, d1.dot(d2));
        }
        *convex = std::abs(std::abs(turning) - 2 * CV_PI) < 1e-6 ? 1 : 0;
    });
}

extern "C" KY_API int32_t ky_cont_hullArea(KyHandle contour, double* area) {
    return guard([&] {
        check(area != nullptr, KY_ERR_NULL_POINTER);
        *area = areaOf(hullOf(filledContour(contour)->points));
    });
}

extern "C" KY_API int32_t ky_cont_convexity(KyHandle contour, double* convexity) {
    return guard([&] {
        check(convexity != nullptr, KY_ERR_NULL_POINTER);
        auto c = filledContour(contour);
        const double hull = areaOf(hullOf(c->points));
        *convexity = hull > 0 ? areaOf(c->points) / hull : 0.0;
    });
}

// Area divided by that of the circle round the centre of gravity that reaches the farthest point.
// This is not the smallest enclosing circle. A polygon with few corners stays below 1, and the min
// guards against rounding above it.
extern "C" KY_API int32_t ky_cont_circularity(KyHandle contour, double* circularity) {
    return guard([&] {
        check(circularity != nullptr, KY_ERR_NULL_POINTER);
        auto c = filledContour(contour);
        const cv::Point2d m = centreOf(c->points);
        double r = 0;
        for (auto& q : c->points) r = std::max(r, cv::norm(q - m));
        *circularity = r > 0 ? std::min(1.0, areaOf(c->points) / (CV_PI * r * r)) : 0.0;
    });
}

// Squared perimeter over 4 pi times the area: 1 for a circle and larger for anything else. A
// square of side s gives 16 s^2 / (4 pi s^2), about 1.27. Without area the result is 0.
extern "C" KY_API int32_t ky_cont_compactness(KyHandle contour, double* compactness) {
    return guard([&] {
        check(compactness != nullptr, KY_ERR_NULL_POINTER);
        auto c = filledContour(contour);
        const double a = areaOf(c->points), l = closedLength(c->points);
        *compactness = a > 0 ? l * l / (4 * CV_PI * a) : 0.0;
    });
}

extern "C" KY_API int32_t ky_cont_rectangularity(KyHandle contour, double* rectangularity) {
    return guard([&] {
        check(rectangularity != nullptr, KY_ERR_NULL_POINTER);
        auto c = filledContour(contour);
        const MinRect r = smallestRect2Of(c->points);
        // len1 and len2 are half lengths, hence the factor 4. It is 0 when the points lie on one
        // line, and the ratio is then reported as 0.
        const double ra = 4 * r.len1 * r.len2;
        *rectangularity = ra > 0 ? areaOf(c->points) / ra : 0.0;
    });
}

extern "C" KY_API int32_t ky_cont_ellipticAxis(KyHandle contour, double* ra, double* rb, double* phi) {
    return guard([&] {
        check(ra && rb && phi, KY_ERR_NULL_POINTER);
        EllipseF e = ellipseOf(filledContour(contour)->points);
        *ra = e.ra;
        *rb = e.rb;
        *phi = e.phi;
    });
}

extern "C" KY_API int32_t ky_cont_orientation(KyHandle contour, double* phi) {
    return guard([&] {
        check(phi != nullptr, KY_ERR_NULL_POINTER);
        *phi = orientationOf(filledContour(contour)->points);
    });
}

// Gives 1 for a counter-clockwise walk and 0 otherwise, which includes contours without area. The
// rectangles of ky_cont_genRectangle give 1.
extern "C" KY_API int32_t ky_cont_direction(KyHandle contour, int32_t* direction) {
    return guard([&] {
        check(direction != nullptr, KY_ERR_NULL_POINTER);
        // the signed area with rows pointing down is negative for a
        // counter-clockwise walk as seen on the screen
        *direction = polygonMoments(filledContour(contour)->points).m00 < 0 ? 1 : 0;
    });
}

extern "C" KY_API int32_t ky_cont_smallestRect(KyHandle contour, double* row1, double* col1, double* row2,
                                              double* col2) {
    return guard([&] {
        check(row1 && col1 && row2 && col2, KY_ERR_NULL_POINTER);
        const Pts& p = filledContour(contour)->points;
        // Starting from the first point works for any coordinates, including negative ones, and
        // relies on filledContour having refused an empty contour.
        double r1 = p[0].y, r2 = p[0].y, c1 = p[0].x, c2 = p[0].x;
        for (auto& q : p) {
            r1 = std::min(r1, q.y);
            r2 = std::max(r2, q.y);
            c1 = std::min(c1, q.x);
            c2 = std::max(c2, q.x);
        }
        *row1 = r1;
        *col1 = c1;
        *row2 = r2;
        *col2 = c2;
    });
}

extern "C" KY_API int32_t ky_cont_smallestRect2(KyHandle contour, double* row, double* col, double* phi, double* len1,
                                               double* len2) {
    return guard([&] {
        check(row && col && phi && len1 && len2, KY_ERR_NULL_POINTER);
        const MinRect r = smallestRect2Of(filledContour(contour)->points);
        *row = r.row;
        *col = r.col;
        *phi = r.phi;
        *len1 = r.len1;
        *len2 = r.len2;
    });
}

extern "C" KY_API int32_t ky_cont_smallestCircle(KyHandle contour, double* row, double* col, double* radius) {
    return guard([&] {
        check(row && col && radius, KY_ERR_NULL_POINTER);
        const Pts& p = filledContour(contour)->points;
        // OpenCV's enclosing circle works in single precision: on the
        // points relative to their first one, so that the offset does not
        // cost precision
        std::vector<cv::Point2f> f;
        f.reserve(p.size());
        for (auto& q : p) f.emplace_back(static_cast<float>(q.x - p[0].x), static_cast<float>(q.y - p[0].y));
        cv::Point2f c;
        float r = 0;
        cv::minEnclosingCircle(f, c, r);
        *row = c.y + p[0].y;
        *col = c.x + p[0].x;
        *radius = r;
    });
}

// ------------------------------------------------------------ features by name
extern "C" KY_API int32_t ky_cont_getParam(KyHandle contours, const char* name, int32_t maxCount, int32_t* count,
                                          double* values) {
    return guard([&] {
        check(count != nullptr, KY_ERR_NULL_POINTER);
        check(maxCount >= 0, KY_ERR_BAD_ARGUMENT);
        check(maxCount == 0 || values != nullptr, KY_ERR_NULL_POINTER);
        const std::string f = featureName(name);
        auto cs = contoursOfList(contours);
        const size_t k = std::min(cs.size(), static_cast<size_t>(maxCount));
        for (size_t i = 0; i < k; ++i) values[i] = featureOf(*cs[i], f);
        *count = static_cast<int32_t>(k);
    });
}

// The sorted items are complete before the list is replaced, so a contour that has no value for
// the feature leaves the list in its old order.
extern "C" KY_API int32_t ky_cont_sort(KyHandle contours, const char* feature, int32_t descending) {
    return guard([&] {
        const std::string f = featureName(feature);
        // in place: the same objects, in another order
        auto sorted = sortedBy(contoursOfList(contours), f, descending != 0, false);
        getThrough<ListObj>(contours)->setItems(std::move(sorted));
    });
}

extern "C" KY_API int32_t ky_cont_sorted(KyHandle contours, KyHandle sorted, const char* feature, int32_t descending) {
    return guard([&] {
        const std::string f = featureName(feature);
        auto items = sortedBy(contoursOfList(contours), f, descending != 0, true);
        getThrough<ListObj>(sorted)->setItems(std::move(items));
    });
}

extern "C" KY_API int32_t ky_cont_filter(KyHandle contours, const char* feature, double min, double max) {
    return guard([&] {
        const std::string f = featureName(feature);
        auto kept = selectedBy(contoursOfList(contours), f, min, max, false);
        getThrough<ListObj>(contours)->setItems(std::move(kept));
    });
}

extern "C" KY_API int32_t ky_cont_select(KyHandle contours, KyHandle selected, const char* feature, double min,
                                        double max) {
    return guard([&] {
        const std::string f = featureName(feature);
        auto kept = selectedBy(contoursOfList(contours), f, min, max, true);
        getThrough<ListObj>(selected)->setItems(std::move(kept));
    });
}

extern "C" KY_API int32_t ky_cont_unionAdjacent(KyHandle contours, KyHandle united, double maxDistance, double maxDiff) {
    return guard([&] {
        check(okNum(maxDistance) && maxDistance >= 0 && okNum(maxDiff) && maxDiff >= 0, KY_ERR_BAD_ARGUMENT);
        std::vector<std::pair<Pts, bool>> cs;
        for (auto& c : contoursOfList(contours)) cs.emplace_back(c->points, c->closed);
        auto out = getThrough<ListObj>(united);
        // Passing an angle of zero or more makes closeAndJoin check the directions at the ends and
        // keeps it from closing any chain.
        out->setItems(closeAndJoin(std::move(cs), maxDistance, maxDiff));
    });
}

// ------------------------------------------------------------ segmentation
namespace {

// Shared by the whole process: ky_cont_setMaxRadius changes it for all later segmentations. It is
// atomic because calls from different threads may set and read it, and segmentContour reads it
// once so that one run uses one value.
std::atomic<double> gMaxArcRadius{1e6};

struct CircleFit {
    cv::Point2d centre;
    double radius = 0, worst = 0;  // worst: largest distance of a point from the circle
    bool ok = false;
};

// Least-squares circle (x^2 + y^2 + D x + E y + F = 0) through the points,
// relative to their mean.
CircleFit fitCircle(const Pts& p, size_t first, size_t count) {
    CircleFit f;
    if (count < 3) return f;
    // Working relative to the mean keeps the squares small. For a small arc far from the origin
    // they would otherwise use up the digits that decide the radius. Indices wrap, so a range may
    // run over the end of a closed contour.
    cv::Point2d m(0, 0);
    for (size_t i = 0; i < count; ++i) m += p[(first + i) % p.size()];
    m /= static_cast<double>(count);
    cv::Mat a(static_cast<int>(count), 3, CV_64F), b(static_cast<int>(count), 1, CV_64F), x;
    for (size_t i = 0; i < count; ++i) {
        const cv::Point2d q = p[(first + i) % p.size()] - m;
        a.at<double>(static_cast<int>(i), 0) = q.x;
        a.at<double>(static_cast<int>(i), 1) = q.y;
        a.at<double>(static_cast<int>(i), 2) = 1;
        b.at<double>(static_cast<int>(i), 0) = -(q.x * q.x + q.y * q.y);
    }
    if (!cv::solve(a, b, x, cv::DECOMP_SVD)) return f;
    const double d = x.at<double>(0), e = x.at<double>(1), g = x.at<double>(2);
    // Completing the square gives the centre (-D/2, -E/2) and the squared radius (D^2 + E^2) / 4 -
    // F. For the circle of radius 5 about (3, 0), D = -6, E = 0 and F = -16, so 36 / 4 + 16 = 25.
    const double r2 = (d * d + e * e) / 4 - g;
    // Written with a negation so that a value that is not a number is refused as well.
    if (!(r2 > 0)) return f;
    f.centre = m + cv::Point2d(-d / 2, -e / 2);
    f.radius = std::sqrt(r2);
    for (size_t i = 0; i < count; ++i)
        f.worst = std::max(f.worst, std::abs(cv::norm(p[(first + i) % p.size()] - f.centre) - f.radius));
    f.ok = std::isfinite(f.worst);
    return f;
}

std::vector<ObjPtr> segmentContour(const ContourObj& c, int32_t mode, int32_t smoothing, double maxDist1,
                                   double maxDist2) {
    std::vector<ObjPtr> out;
    const Pts& p = c.points;
    const size_t n = p.size();
    if (n == 0) return out;
    ContourObj work;
    work.closed = c.closed;
    // Smoothing only helps to find the breaks. It keeps the number of points, so the indices also
    // hold for p, and both the circle fits and the results use the unsmoothed points.
    work.points = smoothing >= 3 ? gaussianSmooth(c, smoothing) : p;
    std::vector<size_t> brk = keptIndices(work, maxDist1);
    if (brk.size() < 2) {
        out.push_back(makeContour(p, c.closed));
        return out;
    }
    // pieces between breaks: (first index, point count), wrapping for closed contours
    std::vector<std::pair<size_t, size_t>> pieces;
    for (size_t i = 0; i + 1 < brk.size(); ++i) pieces.emplace_back(brk[i], brk[i + 1] - brk[i] + 1);
    // Neighbouring pieces share their break point, hence the + 1. For n = 10 with breaks at 0 and
    // 4 the pieces are (0, 5) and (4, 7); the second runs over the end and back to point 0.
    if (c.closed) pieces.emplace_back(brk.back(), n - brk.back() + brk.front() + 1);
    if (mode == 1) {
        // consecutive pieces that one circle fits become one arc
        const double maxR = gMaxArcRadius.load();
        std::vector<std::pair<size_t, size_t>> merged;
        for (size_t i = 0; i < pieces.size();) {
            auto cur = pieces[i];
            size_t j = i + 1;
            for (; j < pieces.size(); ++j) {
                // The shared break point is counted once. A piece is extended as long as one
                // circle fits all its points within maxDist2 and its radius stays below the limit;
                // without that limit an almost straight run would pass as a huge arc. The first
                // failure ends the arc, and the next one starts there.
                const size_t count = cur.second + pieces[j].second - 1;
                const CircleFit f = fitCircle(p, cur.first, count);
                if (!f.ok || f.worst > maxDist2 || f.radius > maxR) break;
                cur.second = count;
            }
            merged.push_back(cur);
            i = j;
        }
        pieces = std::move(merged);
    }
    // A count of n + 1 means that everything was merged: in the example above 5 + 7 - 1 = 11. Such
    // a contour is returned closed and without the repeated point.
    if (c.closed && pieces.size() == 1 && pieces[0].second == n + 1) {
        out.push_back(makeContour(p, true));  // one arc all round
        return out;
    }
    for (auto& [first, count] : pieces) {
        Pts q;
        for (size_t i = 0; i < count; ++i) q.push_back(p[(first + i) % n]);
        out.push_back(makeContour(std::move(q), false));
    }
    return out;
}

}  // namespace

extern "C" KY_API int32_t ky_cont_setMaxRadius(double radius) {
    return guard([&] {
        check(okNum(radius) && radius > 0, KY_ERR_BAD_ARGUMENT);
        gMaxArcRadius.store(radius);
    });
}

extern "C" KY_API int32_t ky_cont_segment(KyHandle contour, KyHandle segments, int32_t mode, double smoothing,
                                         double maxDist1, double maxDist2) {
    return guard([&] {
        check(mode == 0 || mode == 1, KY_ERR_BAD_ARGUMENT);
        check(okNum(smoothing) && smoothing >= 0 && smoothing <= 10001, KY_ERR_BAD_ARGUMENT);
        const auto size = static_cast<int32_t>(std::lround(smoothing));
        // 0 and 1 mean no smoothing. From 2 upwards the rounded size must be odd so that the
        // window has a middle: 2.6 rounds to 3 and passes, 4 is refused.
        check(size <= 1 || size % 2 == 1, KY_ERR_BAD_ARGUMENT);
        check(okNum(maxDist1) && maxDist1 >= 0 && okNum(maxDist2) && maxDist2 >= 0, KY_ERR_BAD_ARGUMENT);
        auto c = contourIn(contour);
        auto out = getThrough<ListObj>(segments);
        out->setItems(segmentContour(*c, mode, size, maxDist1, maxDist2));
    });
}

extern "C" KY_API int32_t ky_cont_getEdgeRange(KyHandle contour, int32_t first, int32_t maxCount, int32_t* count,
                                              double* amplitudeDirection) {
    return guard([&] {
        check(count != nullptr, KY_ERR_NULL_POINTER);
        check(first >= 0 && maxCount >= 0, KY_ERR_BAD_ARGUMENT);
        check(maxCount == 0 || amplitudeDirection != nullptr, KY_ERR_NULL_POINTER);
        auto c = getThrough<ContourObj>(contour);
        check(c->hasEdge(), KY_ERR_NOT_SUPPORTED);
        const size_t n = c->points.size();
        // first may equal the number of points, which gives a count of 0 and lets a caller read in
        // blocks until nothing is left.
        check(static_cast<size_t>(first) <= n, KY_ERR_OUT_OF_RANGE);
        const size_t k = std::min(n - static_cast<size_t>(first), static_cast<size_t>(maxCount));
        // Two values are written for each point, so the buffer needs room for 2 * maxCount
        // doubles.
        for (size_t i = 0; i < k; ++i) {
            amplitudeDirection[2 * i] = c->edge[first + i][0];
            amplitudeDirection[2 * i + 1] = c->edge[first + i][1];
        }
        *count = static_cast<int32_t>(k);
    });
}
