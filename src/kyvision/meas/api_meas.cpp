// Measuring: 1D measuring along one region (profiles, edges, edge pairs),
// and measurers of many regions placed across a line, a circle or an
// ellipse whose edge points are fitted (tk/robust_fit.hpp) with a minimum
// share of regions that found an edge.
//
// A measurer's regions: `regions` rotated rectangles `length` long across
// the path (their profiles run across it) and `width` wide along it, their
// centres spread evenly over the path: from end to end on a line, round the
// whole turn on a circle or an ellipse. Without a count: one region per
// 2 x width of path, at least 2 on a line and 8 round a circle.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "kyvision/core/core.hpp"
#include "kyvision/meas/profile.hpp"
#include "kyvision/tk/robust_fit.hpp"

using namespace ky;
using namespace ky::meas;

namespace {

// Builds measuring objects from geometry and measures images with them. A gen or create function
// stores kind, shape numbers and regions in a MeasureObj; a measuring function then samples a
// profile per region, finds its edges, and either lists them or fits a shape to them. Edge and fit
// parameters live in the same object and survive a new geometry. Regions and edge points hold row
// in x and column in y, whereas fits and contours use x for the column, so points are swapped on
// the way. The kinds' numeric order matters: measurers run from 1 to 5, single regions start at
// 10.
enum Kind : int32_t { kLine = 1, kCircle = 2, kRect = 3, kEllipse = 4, kContour = 5, kOneRect = 10, kOneRect2 = 11, kOneArc = 12 };

// For objects about to be filled, so an empty one is accepted; measureIn() is for those about to
// be used and refuses it.
std::shared_ptr<MeasureObj> measureOut(KyHandle h) { return getThrough<MeasureObj>(h); }
std::shared_ptr<MeasureObj> measureIn(KyHandle h) {
    auto m = getThrough<MeasureObj>(h);
    check(!m->empty(), KY_ERR_EMPTY_OBJECT);
    return m;
}
bool single(const MeasureObj& m) { return m.kind >= kOneRect; }
// A kind outside both ranges is neither single nor a measurer, so profileOf() and measurerEdges()
// both reject it.
bool measurer(const MeasureObj& m) { return m.kind >= kLine && m.kind <= kContour; }

// The returned matrix shares the image's pixels and keeps them alive by its reference count while
// the caller works.
cv::Mat imageIn(KyHandle h) {
    auto i = getThrough<ImageObj>(h);
    check(!i->mat.empty(), KY_ERR_EMPTY_OBJECT);
    return i->mat;
}

// Infinity would pass tests such as radius > 0, so the builders call this before their range
// checks.
void checkFinite(std::initializer_list<double> v) {
    for (double x : v) check(std::isfinite(x), KY_ERR_BAD_ARGUMENT);
}

// A fresh object of kind k keeps the edge and fit parameters it had.
void reset(MeasureObj& m, int32_t kind, std::vector<double> shape) {
    // Length, width and interpolation stay as they were too; the measurer builders set the first
    // two right after this call, the single-region ones the last.
    m.kind = kind;
    m.shape = std::move(shape);
    m.regions.clear();
    m.path.clear();
}

// The profile of a single-region object.
Profile profileOf(const cv::Mat& img, const MeasureObj& m) {
    check(single(m), KY_ERR_WRONG_TYPE);
    // An arc keeps no entry in regions; it is sampled straight from its six shape numbers: row,
    // column, radius, start angle, extent, annulus.
    if (m.kind == kOneArc)
        return arcProfile(img, m.shape[0], m.shape[1], m.shape[2], m.shape[3], m.shape[4], m.shape[5], m.interpolation);
    return rectProfile(img, m.regions.at(0), m.interpolation);
}

// The clone is needed because the matrix given may be a mere view of a local buffer, as in
// ky_meas_projection. An empty input clears the earlier result.
void setMatrix(KyHandle h, const cv::Mat& v) { getThrough<MatrixObj>(h)->mat = v.empty() ? cv::Mat() : v.clone(); }

// Without rows the result is an empty matrix, so the column count is lost; otherwise each row must
// hold at least cols values.
cv::Mat rowsOf(const std::vector<std::vector<double>>& rows, int cols) {
    if (rows.empty()) return {};
    cv::Mat m(static_cast<int>(rows.size()), cols, CV_64F);
    for (int i = 0; i < m.rows; ++i)
        for (int j = 0; j < cols; ++j) m.at<double>(i, j) = rows[static_cast<size_t>(i)][static_cast<size_t>(j)];
    return m;
}

int32_t defaultRegions(double pathLength, double width, int32_t least) {
    // A path of 100 with width 10 gives spacing 20 and 5 + 1 = 6 regions, whose centres on a line
    // are again 20 apart. Widths below 1 count as 1, so a width of 0 does not divide by zero.
    const double spacing = 2 * std::max(width, 1.0);
    const double n = std::floor(pathLength / spacing) + 1;
    check(std::isfinite(n) && n <= 100000, KY_ERR_TOO_LARGE);  // checked before it becomes an integer
    // A circle of radius 5 with width 10 would get 31.4 / 20, that is 1 + 1 = 2 regions, and is
    // raised to 8.
    return std::max(least, static_cast<int32_t>(n));
}

void checkRegions(double length, double width, int32_t regions) {
    // A width of 0 is allowed, a profile shorter than one pixel is not. NaN fails these
    // comparisons as well.
    check(length >= 1 && width >= 0 && length <= 1e5 && width <= 1e5, KY_ERR_BAD_ARGUMENT);
    check(regions >= 1 && regions <= 100000, KY_ERR_BAD_ARGUMENT);
}

void lineMeasurer(MeasureObj& m, double r1, double c1, double r2, double c2, double length, double width, int32_t regions) {
    checkFinite({r1, c1, r2, c2, length, width});
    const cv::Point2d a(r1, c1), b(r2, c2);
    const double len = cv::norm(b - a);
    // Two equal end points leave the line without a direction.
    check(len > 0, KY_ERR_BAD_ARGUMENT);
    // A count of 0 or less asks for the automatic one; entry points that take a count from the
    // caller therefore reject such values themselves.
    if (regions <= 0) regions = defaultRegions(len, width, 2);
    checkRegions(length, width, regions);
    // All checks lie before this line, so refused arguments leave the object's old geometry in
    // place.
    reset(m, kLine, {r1, c1, r2, c2});
    m.length = length, m.width = width;
    // profiles across the line: its direction turned a quarter
    // counter-clockwise (left to right across a line drawn downwards)
    const double phi = angleOf(b - a) + CV_PI / 2;
    for (int32_t k = 0; k < regions; ++k) {
        // Five regions sit at 0, 0.25, 0.5, 0.75 and 1, both ends included. A single one goes to
        // the middle, which also avoids dividing by zero.
        const double t = regions == 1 ? 0.5 : static_cast<double>(k) / (regions - 1);
        const cv::Point2d c = a + t * (b - a);
        // Regions store half lengths: len1 along the profile, len2 across it.
        m.regions.push_back({c.x, c.y, phi, length / 2, width / 2});
    }
}

void circleMeasurer(MeasureObj& m, double row, double col, double radius, double length, double width, int32_t regions) {
    checkFinite({row, col, radius, length, width});
    check(radius > 0, KY_ERR_BAD_ARGUMENT);
    if (regions <= 0) regions = defaultRegions(2 * CV_PI * radius, width, 8);
    checkRegions(length, width, regions);
    reset(m, kCircle, {row, col, radius});
    m.length = length, m.width = width;
    for (int32_t k = 0; k < regions; ++k) {
        // Divided by regions, not regions - 1, because the path closes: 8 regions stand 45 degrees
        // apart, the last at 315, and none falls on the first.
        const double a = 2 * CV_PI * k / regions;
        const cv::Point2d c = cv::Point2d(row, col) + radius * dirOf(a);
        m.regions.push_back({c.x, c.y, a, length / 2, width / 2});  // outwards
    }
}

void ellipseMeasurer(MeasureObj& m, double row, double col, double phi, double ra, double rb, double length,
                     double width, int32_t regions) {
    checkFinite({row, col, phi, ra, rb, length, width});
    check(ra > 0 && rb > 0, KY_ERR_BAD_ARGUMENT);
    // Ramanujan's perimeter
    const double h = (ra - rb) * (ra - rb) / ((ra + rb) * (ra + rb));
    // For equal radii h is 0 and the formula gives 2 pi r exactly. The value serves to choose the
    // number of regions.
    const double perimeter = CV_PI * (ra + rb) * (1 + 3 * h / (10 + std::sqrt(4 - 3 * h)));
    if (regions <= 0) regions = defaultRegions(perimeter, width, 8);
    checkRegions(length, width, regions);
    reset(m, kEllipse, {row, col, phi, ra, rb});
    m.length = length, m.width = width;
    const cv::Point2d u = dirOf(phi), v = dirOf(phi + CV_PI / 2);
    for (int32_t k = 0; k < regions; ++k) {
        // t is the ellipse's parameter, not an angle seen from the centre. Equal steps of t put
        // the centres closer together near the ends of the longer axis.
        const double t = 2 * CV_PI * k / regions;
        const cv::Point2d c = cv::Point2d(row, col) + ra * std::cos(t) * u + rb * std::sin(t) * v;
        // the outward normal: the gradient of the ellipse's equation
        const cv::Point2d n = (std::cos(t) / ra) * u + (std::sin(t) / rb) * v;
        // The normal differs from the direction out of the centre: with radii 100 and 50 and t at
        // 45 degrees it stands at 63.4 degrees from the first axis, while the point itself lies at
        // 26.6 degrees.
        m.regions.push_back({c.x, c.y, angleOf(n), length / 2, width / 2});
    }
}

// Regions round a rotated rectangle's sides (0: the side at +len1 along
// phi, then counter-clockwise), shared out by the sides' lengths, at least
// one each; profiles outwards.
void rectMeasurer(MeasureObj& m, int32_t kind, double row, double col, double phi, double len1, double len2,
                  double length, double width, int32_t regions) {
    checkFinite({row, col, phi, len1, len2, length, width});
    check(len1 > 0 && len2 > 0, KY_ERR_BAD_ARGUMENT);
    const double perimeter = 4 * (len1 + len2);
    if (regions <= 0) regions = defaultRegions(perimeter, width, 8);
    checkRegions(length, width, regions);
    // One region per side is the least that ky_meas_rect2 can work with, since it needs points on
    // all four.
    check(regions >= 4, KY_ERR_BAD_ARGUMENT);
    reset(m, kind, {row, col, phi, len1, len2});
    m.length = length, m.width = width;
    const cv::Point2d c(row, col);
    // Side 0 lies at the end of the len1 axis, so it runs along len2 and is 2 x len2 long; the
    // sides alternate from there.
    const double sideLen[4] = {2 * len2, 2 * len1, 2 * len2, 2 * len1};
    int32_t count[4], given = 0;
    // The first three sides are rounded and the fourth takes the rest. With 10 regions, len1 30
    // and len2 10 the shares are 1.25, 3.75 and 1.25, so the counts are 1, 4, 1 and 4.
    for (int side = 0; side < 3; ++side) {
        count[side] = std::max<int32_t>(1, static_cast<int32_t>(std::lround(regions * sideLen[side] / perimeter)));
        given += count[side];
    }
    // The minimum of one may raise the total: 4 regions on half lengths 100 and 1 give 1, 2, 1 and
    // 1, five in all. Readers should take the number from regions.size().
    count[3] = std::max<int32_t>(1, regions - given);
    for (int side = 0; side < 4; ++side) {
        const double out = phi + side * CV_PI / 2;  // the side's outward direction
        const cv::Point2d mid = c + (side % 2 == 0 ? len1 : len2) * dirOf(out);
        const cv::Point2d along = dirOf(out + CV_PI / 2);
        for (int32_t k = 0; k < count[side]; ++k) {
            // Regions sit in the middle of equal shares and so keep off the corners: 4 on a side
            // of 60 stand at -22.5, -7.5, 7.5 and 22.5.
            const double t = ((k + 0.5) / count[side] - 0.5) * sideLen[side];
            const cv::Point2d p = mid + t * along;
            // ky_meas_rect2 finds a region's side again from this direction, so it must stay phi
            // plus a whole number of quarter turns.
            m.regions.push_back({p.x, p.y, out, length / 2, width / 2});
        }
    }
}

// Regions along a contour, one per 2 x width of its length (or as many as
// given), profiles across it: the path's direction turned a quarter
// counter-clockwise.
void contourMeasurer(MeasureObj& m, const ContourObj& path, double length, double width) {
    checkFinite({length, width});
    check(path.points.size() >= 2, KY_ERR_BAD_ARGUMENT);
    // Arc length from the first point up to each vertex; it does not decrease, which the segment
    // search below depends on.
    std::vector<double> at{0};
    for (size_t i = 1; i < path.points.size(); ++i) {
        checkFinite({path.points[i].x, path.points[i].y});
        at.push_back(at.back() + cv::norm(path.points[i] - path.points[i - 1]));
    }
    // Two points marked closed count as an open path, since the way back would run over the same
    // segment.
    const bool closed = path.closed && path.points.size() > 2;
    const double total = at.back() + (closed ? cv::norm(path.points.front() - path.points.back()) : 0.0);
    check(total > 0, KY_ERR_BAD_ARGUMENT);
    // The count comes from the arc length alone and is at least 2.
    const int32_t regions = defaultRegions(total, width, 2);
    checkRegions(length, width, regions);
    // The closed flag is the one shape number of a contour; ky_meas_contPath reads it back
    // together with the stored path.
    reset(m, kContour, {closed ? 1.0 : 0.0});
    m.length = length, m.width = width;
    m.path = path.points;
    const size_t n = path.points.size();
    for (int32_t k = 0; k < regions; ++k) {
        // On a closed path the last region stops one step short of the start; on an open one the
        // first and last stand on the ends.
        const double s = closed ? total * k / regions : (regions == 1 ? total / 2 : total * k / (regions - 1));
        // the segment holding arc length s
        size_t i = 0;
        while (i + 1 < n && at[i + 1] < s) ++i;
        // Past the last vertex of a closed path the segment leads back to the first point.
        cv::Point2d a = path.points[i], b = (i + 1 < n) ? path.points[i + 1] : path.points[0];
        const double segStart = at[i], segLen = cv::norm(b - a);
        // A repeated point gives a segment without direction, so no region is placed there and the
        // number of regions may fall below the count.
        if (segLen <= 0) continue;
        const cv::Point2d p = a + ((s - segStart) / segLen) * (b - a);  // (x = col, y = row)
        // Contour points hold the column in x; angleOf() gets row and column here, as in the other
        // builders.
        const double phi = angleOf(cv::Point2d(b.y - a.y, b.x - a.x)) + CV_PI / 2;
        m.regions.push_back({p.y, p.x, phi, length / 2, width / 2});
    }
    check(!m.regions.empty(), KY_ERR_BAD_ARGUMENT);
}

// The three vectors run in parallel as measurerEdges() fills them. fitClipped() shortens points
// alone, so along and region no longer match it after a fit.
struct Found {
    std::vector<cv::Point2d> points;  // (row, col)
    std::vector<double> along;        // signed distance from the path along each region's profile
    std::vector<int32_t> region;
    double share = 0;
};

// The edge points of a measurer, its selection applied per region.
Found measurerEdges(const cv::Mat& img, const MeasureObj& m) {
    check(measurer(m), KY_ERR_WRONG_TYPE);
    Found f;
    int32_t hit = 0;
    for (size_t k = 0; k < m.regions.size(); ++k) {
        if (outside(img, m.regions[k])) continue;  // a region off the image finds no edge
        const Profile p = rectProfile(img, m.regions[k], m.interpolation);
        const auto e = selected(edges(p, m.sigma, m.threshold, m.transition), m.select);
        // Adds 1 per region however many edges it yields, so share counts regions and not edges.
        hit += !e.empty();
        // The path crosses the profile at its middle: with 21 values that is position 10, and an
        // edge at 12.5 lies 2.5 beyond the path.
        const double mid = (p.values.size() - 1) / 2.0;
        for (const Edge& x : e) {
            f.points.push_back(x.rc);
            f.along.push_back(x.t - mid);
            f.region.push_back(static_cast<int32_t>(k));
        }
    }
    // Regions off the image stay in the divisor and lower the share.
    f.share = m.regions.empty() ? 0.0 : static_cast<double>(hit) / static_cast<double>(m.regions.size());
    return f;
}

Found enoughEdges(const cv::Mat& img, const MeasureObj& m) {
    Found f = measurerEdges(img, m);
    // too few regions found an edge for a fit
    check(!f.points.empty() && f.share >= m.minScore, KY_ERR_EMPTY_OBJECT);
    return f;
}

// Swaps (row, col) into the (x, y) order of the fitting functions.
std::vector<cv::Point2d> xy(const std::vector<cv::Point2d>& rc) {
    std::vector<cv::Point2d> p;
    for (auto& q : rc) p.emplace_back(q.y, q.x);
    return p;
}

// Fit, then drop the points farther than clipping and fit again
// (iterations times); dist(shape, point (x, y)).
template <class Shape, class FitF, class DistF>
Shape fitClipped(const MeasureObj& m, std::vector<cv::Point2d>& rc, FitF fit, DistF dist) {
    // The method number goes straight into the enumeration; both parameter setters keep it within
    // 0 to 2.
    auto w = static_cast<tk::Weighting>(m.method);
    // p and rc are the same points in two orders and must be shortened together.
    std::vector<cv::Point2d> p = xy(rc);
    Shape s = fit(p, w);
    // With 0 iterations the first fit stands. Points are judged against the latest shape, and one
    // that was dropped does not come back.
    for (int32_t it = 0; it < m.iterations; ++it) {
        std::vector<cv::Point2d> kept, keptRc;
        for (size_t i = 0; i < p.size(); ++i)
            if (std::abs(dist(s, p[i])) <= m.clipping) kept.push_back(p[i]), keptRc.push_back(rc[i]);
        // Nothing was dropped, so another fit would see the same points.
        if (kept.size() == p.size()) break;
        // When the remaining points do not allow a fit, the previous shape is kept. p and rc are
        // replaced after a successful fit alone, so on return rc holds exactly the points behind
        // the shape returned.
        try {
            s = fit(kept, w);
        } catch (const Error&) {
            break;
        }
        p = std::move(kept);
        rc = std::move(keptRc);
    }
    return s;
}

// Writes one row per point: row, then column.
void pointsOut(KyHandle h, const std::vector<cv::Point2d>& rc) {
    std::vector<std::vector<double>> rows;
    for (auto& q : rc) rows.push_back({q.x, q.y});
    setMatrix(h, rowsOf(rows, 2));
}

// The distances are absolute values over the points kept by the fit; share is the fraction of
// regions with an edge, taken before any clipping.
struct LineResult {
    cv::Point2d a, b;  // (row, col)
    double phi, meanDist, maxDist, share;
};
LineResult measureLine(KyHandle image, KyHandle measure, KyHandle points) {
    auto m = measureIn(measure);
    check(m->kind == kLine, KY_ERR_WRONG_TYPE);
    Found f = enoughEdges(imageIn(image), *m);
    // The cross product with the line's direction is the signed distance from it; this and the
    // projection below take the direction as a unit vector.
    auto l = fitClipped<tk::LineFit>(*m, f.points, tk::fitLine,
                                     [](const tk::LineFit& s, cv::Point2d p) { return s.direction.cross(p - s.point); });
    // the object's ends projected onto the line
    auto project = [&](double r, double c) {
        // If the fitted line runs level at row 12, an end given at row 10, column 50 comes out at
        // row 12, column 50.
        const cv::Point2d p(c, r);
        const cv::Point2d q = l.point + (p - l.point).dot(l.direction) * l.direction;
        return cv::Point2d(q.y, q.x);
    };
    LineResult out;
    out.a = project(m->shape[0], m->shape[1]);
    out.b = project(m->shape[2], m->shape[3]);
    // Taken from the projected ends, so the angle follows the measurer's own sense from first to
    // second end, whichever way the fit's direction points.
    out.phi = angleOf(out.b - out.a);
    double sum = 0, mx = 0;
    for (auto& q : f.points) {
        const double d = std::abs(l.direction.cross(cv::Point2d(q.y, q.x) - l.point));
        sum += d, mx = std::max(mx, d);
    }
    // There is at least one point here: enoughEdges() refuses none.
    out.meanDist = sum / static_cast<double>(f.points.size());
    out.maxDist = mx;
    out.share = f.share;
    pointsOut(points, f.points);
    return out;
}

// The centre is as the fit delivers it, column in x and row in y, unlike the ends in LineResult;
// the callers swap it.
struct CircleResult {
    tk::CircleFit c;
    double meanDist, maxDist, share;
};
CircleResult measureCircle(KyHandle image, KyHandle measure, KyHandle points) {
    auto m = measureIn(measure);
    check(m->kind == kCircle, KY_ERR_WRONG_TYPE);
    Found f = enoughEdges(imageIn(image), *m);
    // The distance is positive outside the circle and negative inside; the clipping compares its
    // absolute value.
    auto c = fitClipped<tk::CircleFit>(*m, f.points, tk::fitCircle,
                                       [](const tk::CircleFit& s, cv::Point2d p) { return cv::norm(p - s.centre) - s.radius; });
    CircleResult out{c, 0, 0, f.share};
    double sum = 0;
    for (auto& q : f.points) {
        const double d = std::abs(cv::norm(cv::Point2d(q.y, q.x) - c.centre) - c.radius);
        sum += d, out.maxDist = std::max(out.maxDist, d);
    }
    out.meanDist = sum / static_cast<double>(f.points.size());
    pointsOut(points, f.points);
    return out;
}

// The corners come in order round the rectangle, so joining them in turn and closing the contour
// gives its outline without crossing lines.
std::vector<cv::Point2d> regionCorners(const MeasureRegion& r) {
    const cv::Point2d c(r.row, r.col), u = dirOf(r.phi), v(-u.y, u.x);
    return {c + r.len1 * u + r.len2 * v, c - r.len1 * u + r.len2 * v, c - r.len1 * u - r.len2 * v, c + r.len1 * u - r.len2 * v};
}

// Trend: per region the first selected edge's signed distance from the
// path (NaN where none), and with rc its position.
void trend(KyHandle image, KyHandle measure, KyHandle out, int32_t kind, bool rc) {
    auto m = measureIn(measure);
    check(m->kind == kind, KY_ERR_WRONG_TYPE);
    const cv::Mat img = imageIn(image);
    std::vector<std::vector<double>> rows;
    // One column per region, preset to NaN, so a column's number stays the region's index whether
    // or not an edge was found.
    cv::Mat one(1, static_cast<int>(m->regions.size()), CV_64F, cv::Scalar(std::nan("")));
    for (size_t k = 0; k < m->regions.size(); ++k) {
        if (outside(img, m->regions[k])) continue;
        const Profile p = rectProfile(img, m->regions[k], m->interpolation);
        auto e = selected(edges(p, m->sigma, m->threshold, m->transition), m->select);
        if (e.empty()) continue;
        const double d = e.front().t - (p.values.size() - 1) / 2.0;
        one.at<double>(0, static_cast<int>(k)) = d;
        // These rows exist for regions with an edge alone, so here a row's number is not the
        // region's index.
        rows.push_back({e.front().rc.x, e.front().rc.y, d});
    }
    setMatrix(out, rc ? rowsOf(rows, 3) : one);
}

}  // namespace

// ------------------------------------------------------ one region: 1D

extern "C" KY_API int32_t ky_meas_genRect(KyHandle measure, double row1, double col1, double row2, double col2,
                                          int32_t interpolation) {
    return guard([&] {
        checkFinite({row1, col1, row2, col2});
        check(interpolation == 0 || interpolation == 1, KY_ERR_BAD_ARGUMENT);
        const double h = std::abs(row2 - row1), w = std::abs(col2 - col1);
        // The profile follows the longer side, so that one has to measure a pixel; the other may
        // be 0.
        check(std::max(h, w) >= 1, KY_ERR_BAD_ARGUMENT);
        auto m = measureOut(measure);
        reset(*m, kOneRect, {row1, col1, row2, col2});
        m->interpolation = interpolation;
        // along the longer side: left to right, or top to bottom
        const double r = (row1 + row2) / 2, c = (col1 + col2) / 2;
        // Rows 10 to 20 and columns 0 to 100 give the centre (15, 50), direction 0 and half
        // lengths 50 and 5. The first half length belongs to the profile's direction, so the sides
        // change places for upright rectangles; a square is measured left to right.
        m->regions.push_back(w >= h ? MeasureRegion{r, c, 0, w / 2, h / 2} : MeasureRegion{r, c, -CV_PI / 2, h / 2, w / 2});
    });
}

extern "C" KY_API int32_t ky_meas_genRect2(KyHandle measure, double row, double col, double phi, double len1,
                                           double len2, int32_t interpolation) {
    return guard([&] {
        checkFinite({row, col, phi, len1, len2});
        check(interpolation == 0 || interpolation == 1, KY_ERR_BAD_ARGUMENT);
        // len1 is half the profile, so 0.5 matches the one pixel asked for in ky_meas_genRect.
        check(len1 >= 0.5 && len2 >= 0, KY_ERR_BAD_ARGUMENT);
        auto m = measureOut(measure);
        reset(*m, kOneRect2, {row, col, phi, len1, len2});
        m->interpolation = interpolation;
        m->regions.push_back({row, col, phi, len1, len2});
    });
}

extern "C" KY_API int32_t ky_meas_genArc(KyHandle measure, double row, double col, double radius, double startPhi,
                                         double extent, double annulus, int32_t interpolation) {
    return guard([&] {
        checkFinite({row, col, radius, startPhi, extent, annulus});
        check(interpolation == 0 || interpolation == 1, KY_ERR_BAD_ARGUMENT);
        // An extent below zero runs the arc the other way. The small allowance admits a full turn
        // that rounding has pushed just over 2 pi, and annulus < radius keeps radius - annulus
        // above zero.
        check(radius > 0 && annulus >= 0 && annulus < radius && extent != 0 && std::abs(extent) <= 2 * CV_PI + 1e-9,
              KY_ERR_BAD_ARGUMENT);
        auto m = measureOut(measure);
        reset(*m, kOneArc, {row, col, radius, startPhi, extent, annulus});
        m->interpolation = interpolation;
    });
}

extern "C" KY_API int32_t ky_meas_projection(KyHandle image, KyHandle measure, KyHandle profile) {
    return guard([&] {
        const Profile p = profileOf(imageIn(image), *measureIn(measure));
        // The matrix is a view of the profile's own values; setMatrix() copies them before the
        // profile goes out of scope.
        setMatrix(profile, cv::Mat(1, static_cast<int>(p.values.size()), CV_64F, const_cast<double*>(p.values.data())));
    });
}

extern "C" KY_API int32_t ky_meas_pos(KyHandle image, KyHandle measure, KyHandle edgesOut, double sigma, double threshold,
                                      int32_t transition) {
    return guard([&] {
        // Sigma, threshold and transition come from the arguments here, not from the object's
        // stored parameters. The last column is the distance from the previous edge, 0 for the
        // first.
        const Profile p = profileOf(imageIn(image), *measureIn(measure));
        const auto e = edges(p, sigma, threshold, transition);
        std::vector<std::vector<double>> rows;
        for (size_t i = 0; i < e.size(); ++i)
            rows.push_back({e[i].rc.x, e[i].rc.y, e[i].amplitude, i == 0 ? 0.0 : e[i].t - e[i - 1].t});
        setMatrix(edgesOut, rowsOf(rows, 4));
    });
}

extern "C" KY_API int32_t ky_meas_pairs(KyHandle image, KyHandle measure, KyHandle pairs, double sigma, double threshold,
                                        int32_t transition) {
    return guard([&] {
        const Profile p = profileOf(imageIn(image), *measureIn(measure));
        // Edges of both signs are fetched whatever the caller asked for, because a pair needs one
        // of each; transition filters the opening edge below.
        const auto e = edges(p, sigma, threshold, 0);
        check(transition >= 0 && transition <= 2, KY_ERR_BAD_ARGUMENT);
        // A pair opens with an edge of the transition asked for (either for
        // 0) and closes with the next edge of the other sign.
        std::vector<std::vector<double>> rows;
        double lastEnd = std::nan("");
        // With signs + + - + - and transition 0 the pairs are edges 0 and 2, then 3 and 4: the
        // second + lies inside the first pair and is passed over.
        for (size_t i = 0; i < e.size(); ++i) {
            const bool rising = e[i].amplitude > 0;
            if ((transition == 1 && !rising) || (transition == 2 && rising)) continue;
            size_t j = i + 1;
            while (j < e.size() && (e[j].amplitude > 0) == rising) ++j;
            // Without an opposite edge ahead the remaining ones all have the same sign, so no
            // later pair is possible.
            if (j == e.size()) break;
            const double width = e[j].t - e[i].t;
            // The last column is the gap from the end of the previous pair, 0 for the first pair.
            rows.push_back({e[i].rc.x, e[i].rc.y, e[j].rc.x, e[j].rc.y, width, std::isnan(lastEnd) ? 0.0 : e[i].t - lastEnd});
            lastEnd = e[j].t;
            // The loop's own increment then steps past the closing edge, so it cannot open the
            // next pair.
            i = j;
        }
        setMatrix(pairs, rowsOf(rows, 6));
    });
}

extern "C" KY_API int32_t ky_meas_peak(KyHandle image, KyHandle measure, double* row, double* col, double* amplitude,
                                       double* distance) {
    return guard([&] {
        check(row && col && amplitude && distance, KY_ERR_NULL_POINTER);
        auto m = measureIn(measure);
        // The selection is fixed at 3 here, whatever select the object holds; sigma, threshold and
        // transition are the object's.
        const auto e = selected(edges(profileOf(imageIn(image), *m), m->sigma, m->threshold, m->transition), 3);
        check(!e.empty(), KY_ERR_EMPTY_OBJECT);  // no edge reaches the threshold
        *row = e[0].rc.x, *col = e[0].rc.y, *amplitude = e[0].amplitude, *distance = e[0].t;
    });
}

extern "C" KY_API int32_t ky_meas_size(KyHandle image, KyHandle measure, double* rowStart, double* colStart,
                                       double* rowEnd, double* colEnd, double* width, double* distance) {
    return guard([&] {
        check(rowStart && colStart && rowEnd && colEnd && width && distance, KY_ERR_NULL_POINTER);
        auto m = measureIn(measure);
        // Works on all edges without applying select. With a single edge, start and end coincide
        // and the width is 0.
        const auto e = edges(profileOf(imageIn(image), *m), m->sigma, m->threshold, m->transition);
        check(!e.empty(), KY_ERR_EMPTY_OBJECT);
        *rowStart = e.front().rc.x, *colStart = e.front().rc.y;
        *rowEnd = e.back().rc.x, *colEnd = e.back().rc.y;
        *width = e.back().t - e.front().t;
        *distance = e.front().t;
    });
}

// --------------------------------------------------------------- measurers

extern "C" KY_API int32_t ky_meas_genLineMr(KyHandle measure, double row1, double col1, double row2, double col2,
                                            int32_t regions, double length, double width) {
    return guard([&] {
        // The builder would read 0 or less as a request for the automatic count, so it is refused
        // here.
        check(regions >= 1, KY_ERR_BAD_ARGUMENT);
        lineMeasurer(*measureOut(measure), row1, col1, row2, col2, length, width, regions);
    });
}
extern "C" KY_API int32_t ky_meas_genCircleMr(KyHandle measure, double row, double col, double radius, int32_t regions,
                                              double length, double width) {
    return guard([&] {
        check(regions >= 1, KY_ERR_BAD_ARGUMENT);
        // The builder expects length and width before the count, the reverse of this function's
        // order.
        circleMeasurer(*measureOut(measure), row, col, radius, length, width, regions);
    });
}
extern "C" KY_API int32_t ky_meas_createLine(KyHandle measure, double row1, double col1, double row2, double col2,
                                             double length, double width) {
    // The 0 asks for the automatic count, here at least 2.
    return guard([&] { lineMeasurer(*measureOut(measure), row1, col1, row2, col2, length, width, 0); });
}
extern "C" KY_API int32_t ky_meas_createLine2(KyHandle measure, double row1, double col1, double row2, double col2,
                                              double length, double width, int32_t regions) {
    return guard([&] {
        check(regions >= 1, KY_ERR_BAD_ARGUMENT);
        lineMeasurer(*measureOut(measure), row1, col1, row2, col2, length, width, regions);
    });
}
extern "C" KY_API int32_t ky_meas_createCircle(KyHandle measure, double row, double col, double radius, double length,
                                               double width) {
    return guard([&] { circleMeasurer(*measureOut(measure), row, col, radius, length, width, 0); });
}
extern "C" KY_API int32_t ky_meas_createCircle2(KyHandle measure, double row, double col, double radius, double length,
                                                double width, int32_t regions) {
    return guard([&] {
        check(regions >= 1, KY_ERR_BAD_ARGUMENT);
        circleMeasurer(*measureOut(measure), row, col, radius, length, width, regions);
    });
}
extern "C" KY_API int32_t ky_meas_createEllipse(KyHandle measure, double row, double col, double phi, double radius1,
                                                double radius2, double length, double width) {
    // The count is automatic, at least 8, from the approximate perimeter.
    return guard([&] { ellipseMeasurer(*measureOut(measure), row, col, phi, radius1, radius2, length, width, 0); });
}

// Returns the kind itself rather than an error code; handles that lead to no measurer,
// single-region objects among them, give 0.
extern "C" KY_API int32_t ky_meas_mrType(KyHandle measure) {
    ObjPtr o = lookThrough(measure);
    auto m = std::dynamic_pointer_cast<MeasureObj>(o);
    return m && measurer(*m) ? m->kind : 0;
}

extern "C" KY_API int32_t ky_meas_setAdvParam(KyHandle measure, double sigma, double threshold, int32_t transition,
                                              int32_t select) {
    return guard([&] {
        check(std::isfinite(sigma) && sigma >= 0 && sigma <= 100, KY_ERR_BAD_ARGUMENT);
        check(std::isfinite(threshold) && threshold >= 0, KY_ERR_BAD_ARGUMENT);
        check(transition >= 0 && transition <= 2 && select >= 0 && select <= 3, KY_ERR_BAD_ARGUMENT);
        // Reached after all checks, so a refused call changes nothing. An empty object is
        // accepted, which lets parameters be set before the geometry. ky_meas_setParam repeats
        // these limits, so the two must be changed together.
        auto m = getThrough<MeasureObj>(measure);
        m->sigma = sigma, m->threshold = threshold, m->transition = transition, m->select = select;
    });
}
extern "C" KY_API int32_t ky_meas_getAdvParam(KyHandle measure, double* sigma, double* threshold, int32_t* transition,
                                              int32_t* select) {
    return guard([&] {
        check(sigma && threshold && transition && select, KY_ERR_NULL_POINTER);
        auto m = getThrough<MeasureObj>(measure);
        *sigma = m->sigma, *threshold = m->threshold, *transition = m->transition, *select = m->select;
    });
}
extern "C" KY_API int32_t ky_meas_setFitParam(KyHandle measure, int32_t method, double clipping, int32_t iterations,
                                              double minScore) {
    return guard([&] {
        check(method >= 0 && method <= 2, KY_ERR_BAD_ARGUMENT);
        check(std::isfinite(clipping) && clipping > 0, KY_ERR_BAD_ARGUMENT);
        check(iterations >= 0 && iterations <= 1000, KY_ERR_BAD_ARGUMENT);
        // NaN and infinity fail these comparisons, so no separate test is needed.
        check(minScore >= 0 && minScore <= 1, KY_ERR_BAD_ARGUMENT);
        auto m = getThrough<MeasureObj>(measure);
        m->method = method, m->clipping = clipping, m->iterations = iterations, m->minScore = minScore;
    });
}
// iterations comes before clipping here, the other way round than in ky_meas_setFitParam.
extern "C" KY_API int32_t ky_meas_getFitParam(KyHandle measure, int32_t* method, int32_t* iterations, double* clipping,
                                              double* minScore) {
    return guard([&] {
        check(method && iterations && clipping && minScore, KY_ERR_NULL_POINTER);
        auto m = getThrough<MeasureObj>(measure);
        *method = m->method, *iterations = m->iterations, *clipping = m->clipping, *minScore = m->minScore;
    });
}

// The caller provides room for 8 doubles: up to five shape numbers padded with zeros, then the
// number of regions, length and width. A circle gives row, column, radius, 0, 0 and those three;
// an arc's sixth number is left out.
extern "C" KY_API int32_t ky_meas_getRoiParam(KyHandle measure, double* parameters) {
    return guard([&] {
        check(parameters != nullptr, KY_ERR_NULL_POINTER);
        auto m = measureIn(measure);
        double v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (size_t i = 0; i < std::min<size_t>(5, m->shape.size()); ++i) v[i] = m->shape[i];
        v[5] = static_cast<double>(m->regions.size());
        v[6] = m->length;
        v[7] = m->width;
        std::memcpy(parameters, v, sizeof v);
    });
}

extern "C" KY_API int32_t ky_meas_shapeParam(KyHandle measure, int32_t maxCount, int32_t* count, double* values) {
    return guard([&] {
        check(count != nullptr, KY_ERR_NULL_POINTER);
        check(maxCount >= 0, KY_ERR_BAD_ARGUMENT);
        auto m = measureIn(measure);
        // count reports how many values were written, not how many exist. With maxCount 0 values
        // may be null.
        const size_t n = std::min(m->shape.size(), static_cast<size_t>(maxCount));
        check(n == 0 || values != nullptr, KY_ERR_NULL_POINTER);
        std::copy_n(m->shape.begin(), n, values);
        *count = static_cast<int32_t>(n);
    });
}

namespace {
// One of the two member pointers is set and the other null; that tells whether the parameter is a
// double or an integer.
struct Named {
    const char* name;
    double MeasureObj::*d;
    int32_t MeasureObj::*i;
};
const Named kNamed[] = {
    {"sigma", &MeasureObj::sigma, nullptr},       {"threshold", &MeasureObj::threshold, nullptr},
    {"transition", nullptr, &MeasureObj::transition}, {"select", nullptr, &MeasureObj::select},
    {"min_score", &MeasureObj::minScore, nullptr}, {"clipping", &MeasureObj::clipping, nullptr},
    {"iterations", nullptr, &MeasureObj::iterations}, {"method", nullptr, &MeasureObj::method},
    {"interpolation", nullptr, &MeasureObj::interpolation},
};
// An unknown name gives null, not an error, so that the callers can tell geometry names from wrong
// ones.
const Named* named(const char* name) {
    check(name != nullptr, KY_ERR_NULL_POINTER);
    for (const Named& n : kNamed)
        if (std::strcmp(n.name, name) == 0) return &n;
    return nullptr;
}
}  // namespace

extern "C" KY_API int32_t ky_meas_getParam(KyHandle measure, const char* name, double* value) {
    return guard([&] {
        check(value != nullptr, KY_ERR_NULL_POINTER);
        auto m = getThrough<MeasureObj>(measure);
        const Named* n = named(name);
        // Integer parameters are handed out as doubles; the geometry names below can be read but
        // not set.
        if (n) {
            *value = n->d ? (*m).*(n->d) : static_cast<double>((*m).*(n->i));
            return;
        }
        const std::string s(name);
        if (s == "length") *value = m->length;
        else if (s == "width") *value = m->width;
        else if (s == "regions") *value = static_cast<double>(m->regions.size());
        else fail(KY_ERR_UNKNOWN_PARAM);
    });
}

extern "C" KY_API int32_t ky_meas_setParam(KyHandle measure, const char* name, double value) {
    return guard([&] {
        auto m = getThrough<MeasureObj>(measure);
        const Named* n = named(name);
        check(std::isfinite(value), KY_ERR_BAD_ARGUMENT);
        if (!n) {
            // the geometry's numbers are set by creating the measurer again
            const std::string s(name);
            // A name that exists but cannot be set gets a different error from one that is
            // unknown.
            check(s != "length" && s != "width" && s != "regions", KY_ERR_NOT_SUPPORTED);
            fail(KY_ERR_UNKNOWN_PARAM);
        }
        // The value is tried on a copy and checked with the rest; the object is written last, so a
        // refused value leaves it unchanged.
        MeasureObj t;
        t.assign(*m);
        // Integer parameters lose their fraction: 1.9 becomes 1.
        if (n->d) (t.*(n->d)) = value;
        else (t.*(n->i)) = static_cast<int32_t>(value);
        check(t.sigma >= 0 && t.sigma <= 100 && t.threshold >= 0 && t.transition >= 0 && t.transition <= 2 &&
                  t.select >= 0 && t.select <= 3 && t.minScore >= 0 && t.minScore <= 1 && t.clipping > 0 &&
                  t.iterations >= 0 && t.iterations <= 1000 && t.method >= 0 && t.method <= 2 &&
                  (t.interpolation == 0 || t.interpolation == 1),
              KY_ERR_BAD_ARGUMENT);
        m->assign(t);
    });
}

extern "C" KY_API int32_t ky_meas_correct(KyHandle measure, KyHandle hom, KyHandle corrected) {
    return guard([&] {
        auto m = measureIn(measure);
        auto h = getThrough<MatrixObj>(hom);
        check((h->mat.rows == 2 || h->mat.rows == 3) && h->mat.cols == 3, KY_ERR_TYPE_MISMATCH);
        // Two rows are enough because the mapping is affine; a third row, if there is one, is not
        // read. The matrix acts on (row, column, 1).
        const cv::Matx23d a(h->mat.ptr<double>(0)[0], h->mat.ptr<double>(0)[1], h->mat.ptr<double>(0)[2],
                            h->mat.ptr<double>(1)[0], h->mat.ptr<double>(1)[1], h->mat.ptr<double>(1)[2]);
        auto map = [&](cv::Point2d rc) {
            return cv::Point2d(a(0, 0) * rc.x + a(0, 1) * rc.y + a(0, 2), a(1, 0) * rc.x + a(1, 1) * rc.y + a(1, 2));
        };
        // Everything is changed in a copy that is assigned last, so corrected may be the same
        // object as measure.
        MeasureObj out;
        out.assign(*m);
        // each region moved with its centre, turned with its direction
        for (MeasureRegion& r : out.regions) {
            // A point one step ahead along the profile is mapped as well, and the direction is
            // taken between the two images. A pure shift moves both alike and leaves phi
            // unchanged; the region's half lengths are kept.
            const cv::Point2d c = map({r.row, r.col}), ahead = map(cv::Point2d(r.row, r.col) + dirOf(r.phi));
            r.row = c.x, r.col = c.y, r.phi = angleOf(ahead - c);
        }
        // the shape's points (line ends, centres) with them
        auto moveAt = [&](size_t i) {
            const cv::Point2d q = map({out.shape[i], out.shape[i + 1]});
            out.shape[i] = q.x, out.shape[i + 1] = q.y;
        };
        // A contour's shape holds just the closed flag, so the size test keeps it from being taken
        // for a point.
        if (out.shape.size() >= 2) moveAt(0);
        // These two kinds hold a second point in places 2 and 3; in the others those places hold a
        // radius, an angle or nothing.
        if (out.kind == kLine || out.kind == kOneRect) moveAt(2);
        // Path points hold the column in x, so they are swapped before and after the mapping.
        for (auto& q : out.path) {
            const cv::Point2d r = map({q.y, q.x});
            q = {r.y, r.x};
        }
        getThrough<MeasureObj>(corrected)->assign(out);
    });
}

extern "C" KY_API int32_t ky_meas_getContours(KyHandle measure, KyHandle contours) {
    return guard([&] {
        auto m = measureIn(measure);
        std::vector<ObjPtr> items;
        // One closed contour per region, with corners swapped to x = column. An arc has no regions
        // and yields an empty list.
        for (const MeasureRegion& r : m->regions) {
            auto c = std::make_shared<ContourObj>();
            for (auto& q : regionCorners(r)) c->points.emplace_back(q.y, q.x);
            c->closed = true;
            items.push_back(c);
        }
        getThrough<ListObj>(contours)->setItems(std::move(items));
    });
}

extern "C" KY_API int32_t ky_meas_edge(KyHandle image, KyHandle measure, KyHandle edgesOut) {
    return guard([&] {
        auto m = measureIn(measure);
        const cv::Mat img = imageIn(image);
        std::vector<std::vector<double>> rows;
        if (single(*m)) {
            // A single region writes 0 as its region index, so the result has four columns in both
            // cases.
            for (auto& e : selected(edges(profileOf(img, *m), m->sigma, m->threshold, m->transition), m->select))
                rows.push_back({e.rc.x, e.rc.y, e.amplitude, 0});
        } else {
            for (size_t k = 0; k < m->regions.size(); ++k) {
                // Skipping does not renumber: the last column stays the index in the object's
                // regions.
                if (outside(img, m->regions[k])) continue;
                const Profile p = rectProfile(img, m->regions[k], m->interpolation);
                for (auto& e : selected(edges(p, m->sigma, m->threshold, m->transition), m->select))
                    rows.push_back({e.rc.x, e.rc.y, e.amplitude, static_cast<double>(k)});
            }
        }
        setMatrix(edgesOut, rowsOf(rows, 4));
    });
}

extern "C" KY_API int32_t ky_meas_line(KyHandle image, KyHandle measure, KyHandle points, double* row1, double* col1,
                                       double* row2, double* col2) {
    return guard([&] {
        check(row1 && col1 && row2 && col2, KY_ERR_NULL_POINTER);
        const LineResult l = measureLine(image, measure, points);
        *row1 = l.a.x, *col1 = l.a.y, *row2 = l.b.x, *col2 = l.b.y;
    });
}

extern "C" KY_API int32_t ky_meas_line2(KyHandle image, KyHandle measure, KyHandle points, double* result) {
    return guard([&] {
        check(result != nullptr, KY_ERR_NULL_POINTER);
        const LineResult l = measureLine(image, measure, points);
        // The caller provides room for 8 doubles: both ends as row and column, angle, mean and
        // largest distance, share.
        const double v[8] = {l.a.x, l.a.y, l.b.x, l.b.y, l.phi, l.meanDist, l.maxDist, l.share};
        std::memcpy(result, v, sizeof v);
    });
}

extern "C" KY_API int32_t ky_meas_circle(KyHandle image, KyHandle measure, KyHandle points, double* row, double* col,
                                         double* radius) {
    return guard([&] {
        check(row && col && radius, KY_ERR_NULL_POINTER);
        const CircleResult c = measureCircle(image, measure, points);
        *row = c.c.centre.y, *col = c.c.centre.x, *radius = c.c.radius;
    });
}

extern "C" KY_API int32_t ky_meas_circle2(KyHandle image, KyHandle measure, KyHandle points, double* result) {
    return guard([&] {
        check(result != nullptr, KY_ERR_NULL_POINTER);
        const CircleResult c = measureCircle(image, measure, points);
        // Six doubles, the centre swapped to row before column.
        const double v[6] = {c.c.centre.y, c.c.centre.x, c.c.radius, c.meanDist, c.maxDist, c.share};
        std::memcpy(result, v, sizeof v);
    });
}

extern "C" KY_API int32_t ky_meas_ellipse(KyHandle image, KyHandle measure, KyHandle points, double* row, double* col,
                                          double* phi, double* radius1, double* radius2) {
    return guard([&] {
        check(row && col && phi && radius1 && radius2, KY_ERR_NULL_POINTER);
        auto m = measureIn(measure);
        check(m->kind == kEllipse, KY_ERR_WRONG_TYPE);
        Found f = enoughEdges(imageIn(image), *m);
        auto e = fitClipped<tk::EllipseFit>(*m, f.points, tk::fitEllipse, [](const tk::EllipseFit& s, cv::Point2d p) {
            // distance to first order: the ellipse's equation over its gradient
            const cv::Point2d d = p - s.centre;
            const double c = std::cos(s.phi), sn = std::sin(s.phi);
            // The offset is turned into the ellipse's own axes; the signs allow for rows growing
            // downwards while phi turns counter-clockwise.
            const double u = d.x * c - d.y * sn, v = d.x * sn + d.y * c;  // along radius1, radius2 (y is rows)
            const double a2 = s.radius1 * s.radius1, b2 = s.radius2 * s.radius2;
            // For a circle of radius 10 and a point 12 from the centre, q is 0.44 and g is 0.24,
            // giving 1.83 against a true distance of 2; the closer the point, the smaller the
            // error.
            const double q = u * u / a2 + v * v / b2 - 1, g = 2 * std::hypot(u / a2, v / b2);
            // g is 0 at the centre, where the quotient would have no value.
            return g > 0 ? q / g : 0.0;
        });
        *row = e.centre.y, *col = e.centre.x, *phi = e.phi, *radius1 = e.radius1, *radius2 = e.radius2;
        pointsOut(points, f.points);
    });
}

extern "C" KY_API int32_t ky_meas_lineTrend(KyHandle image, KyHandle measure, KyHandle t) {
    // false asks for one row of distances with NaN for regions without an edge; the variants
    // passing true get row, column and distance for regions with one.
    return guard([&] { trend(image, measure, t, kLine, false); });
}
extern "C" KY_API int32_t ky_meas_circleTrend(KyHandle image, KyHandle measure, KyHandle t) {
    return guard([&] { trend(image, measure, t, kCircle, false); });
}
extern "C" KY_API int32_t ky_meas_line2Trend(KyHandle image, KyHandle measure, KyHandle t) {
    return guard([&] { trend(image, measure, t, kLine, true); });
}
extern "C" KY_API int32_t ky_meas_circle2Trend(KyHandle image, KyHandle measure, KyHandle t) {
    return guard([&] { trend(image, measure, t, kCircle, true); });
}

extern "C" KY_API int32_t ky_meas_genRect2Mr(KyHandle measure, double row, double col, double phi, double len1,
                                             double len2, int32_t regions, double length, double width) {
    return guard([&] {
        // With 0 the builder would choose a count by itself; below 4 a side would go without a
        // region.
        check(regions >= 4, KY_ERR_BAD_ARGUMENT);
        rectMeasurer(*measureOut(measure), kRect, row, col, phi, len1, len2, length, width, regions);
    });
}
extern "C" KY_API int32_t ky_meas_createRect2(KyHandle measure, double row, double col, double phi, double len1,
                                              double len2, double length, double width) {
    return guard([&] { rectMeasurer(*measureOut(measure), kRect, row, col, phi, len1, len2, length, width, 0); });
}
extern "C" KY_API int32_t ky_meas_createRect2P(KyHandle measure, double row, double col, double phi, double len1,
                                               double len2, double length, double width, int32_t regions) {
    return guard([&] {
        check(regions >= 4, KY_ERR_BAD_ARGUMENT);
        rectMeasurer(*measureOut(measure), kRect, row, col, phi, len1, len2, length, width, regions);
    });
}
extern "C" KY_API int32_t ky_meas_createContour(KyHandle measure, KyHandle contour, double length, double width) {
    return guard([&] { contourMeasurer(*measureOut(measure), *getThrough<ContourObj>(contour), length, width); });
}
extern "C" KY_API int32_t ky_meas_contPath(KyHandle measure, KyHandle path) {
    return guard([&] {
        auto m = measureIn(measure);
        check(m->kind == kContour, KY_ERR_WRONG_TYPE);
        auto c = getThrough<ContourObj>(path);
        c->points = m->path;
        // Place 0 holds 1 for a closed path and 0 for an open one, as contourMeasurer() stored it.
        c->closed = !m->shape.empty() && m->shape[0] != 0;
    });
}
extern "C" KY_API int32_t ky_meas_contTrend(KyHandle image, KyHandle measure, KyHandle t) {
    return guard([&] { trend(image, measure, t, kContour, false); });
}
extern "C" KY_API int32_t ky_meas_cont2Trend(KyHandle image, KyHandle measure, KyHandle t) {
    return guard([&] { trend(image, measure, t, kContour, true); });
}

// The rectangle: the direction from the four sides' fitted lines (their
// angles folded onto a quarter turn, averaged by weight), then each side's
// offset along it as the median of its points' projections.
extern "C" KY_API int32_t ky_meas_rect2(KyHandle image, KyHandle measure, KyHandle points, double* row, double* col,
                                        double* phi, double* len1, double* len2) {
    return guard([&] {
        check(row && col && phi && len1 && len2, KY_ERR_NULL_POINTER);
        auto m = measureIn(measure);
        check(m->kind == kRect, KY_ERR_WRONG_TYPE);
        Found f = enoughEdges(imageIn(image), *m);
        // side of each region: by its outward direction against the shape's
        const double phi0 = m->shape[2];
        std::vector<cv::Point2d> side[4];  // (row, col)
        for (size_t i = 0; i < f.points.size(); ++i) {
            // remainder() brings the difference into -pi to pi. Side 3 stands three quarter turns
            // on, which becomes -pi/2 and rounds to -1; the mask with 3 turns that into 3. A half
            // turn gives 2 with either sign.
            const double d = std::remainder(m->regions[static_cast<size_t>(f.region[i])].phi - phi0, 2 * CV_PI);
            const int s = static_cast<int>(std::lround(d / (CV_PI / 2))) & 3;
            side[s].push_back(f.points[i]);
        }
        double sx = 0, sy = 0;
        std::vector<cv::Point2d> used;
        for (int s = 0; s < 4; ++s) {
            // A line needs two points, and the rectangle needs all four sides.
            check(side[s].size() >= 2, KY_ERR_EMPTY_OBJECT);  // a side without edges
            std::vector<cv::Point2d> rc = side[s];
            auto l = fitClipped<tk::LineFit>(*m, rc, tk::fitLine, [](const tk::LineFit& x, cv::Point2d p) {
                return x.direction.cross(p - x.point);
            });
            // From here on the side keeps just the points that survived clipping, so the offsets
            // below do not see the outliers.
            side[s] = rc;
            used.insert(used.end(), rc.begin(), rc.end());
            // the side's direction in (row, col) as an angle: sides 0 and 2
            // run across phi, 1 and 3 along it
            double a = angleOf(cv::Point2d(l.direction.y, l.direction.x)) - (s % 2 == 0 ? CV_PI / 2 : 0.0);
            // A side counts by its number of points, so well-covered sides steer the direction
            // more.
            const double w = static_cast<double>(rc.size());
            sx += w * std::cos(2 * a), sy += w * std::sin(2 * a);  // lines have no sense: half turns folded
        }
        // Halving undoes the doubling. Sides at 1 and 179 degrees double to 2 and 358, whose mean
        // direction is 0, while a plain mean of the angles would give 90.
        double p = std::atan2(sy, sx) / 2;
        // the half turn nearest to the measurer's own angle
        p += static_cast<double>(std::lround((phi0 - p) / CV_PI)) * CV_PI;
        // The axes of the fitted rectangle; offsets are measured from the measurer's centre c0,
        // sides 0 and 2 along u, 1 and 3 along v.
        const cv::Point2d u = dirOf(p), v = dirOf(p + CV_PI / 2), c0(m->shape[0], m->shape[1]);
        double off[4];
        for (int s = 0; s < 4; ++s) {
            std::vector<double> proj;
            const cv::Point2d axis = s % 2 == 0 ? u : v;
            for (auto& q : side[s]) proj.push_back((q - c0).dot(axis));
            // The median resists single stray points. For an even number the upper of the two
            // middle values is taken: index 2 of 4.
            std::nth_element(proj.begin(), proj.begin() + static_cast<std::ptrdiff_t>(proj.size() / 2), proj.end());
            off[s] = proj[proj.size() / 2];
        }
        // Offsets of 31 and -29 along u move the centre by 1 and give a half length of 30.
        const cv::Point2d centre = c0 + ((off[0] + off[2]) / 2) * u + ((off[1] + off[3]) / 2) * v;
        *row = centre.x, *col = centre.y, *phi = p;
        *len1 = std::abs(off[0] - off[2]) / 2;
        *len2 = std::abs(off[1] - off[3]) / 2;
        // The points are listed side by side in the order 0 to 3, after clipping.
        pointsOut(points, used);
    });
}
