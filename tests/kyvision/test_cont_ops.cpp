// Contour operations on shapes whose truth is known exactly: generated
// rectangles, circles and ellipses, an L-shaped polygon, and sub-pixel edges
// of synthetic images whose edge lies at a known sub-pixel position (a disc
// rendered by area coverage, a straight step blurred analytically).
#include <cmath>
#include <functional>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "helpers.hpp"

using namespace kytest;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Contour from (row, col) pairs.
void setPoints(KyHandle c, const std::vector<double>& rowCol, bool closed) {
    Obj m(KY_TYPE_MATRIX);
    ASSERT_EQ(ky_mat_genData(m, static_cast<int32_t>(rowCol.size() / 2), 2, rowCol.data()), 0);
    ASSERT_EQ(ky_cont_fromMatrix(m, c, closed ? 1 : 0), 0);
}

std::vector<cv::Point2d> points(KyHandle c) {
    int32_t n = 0;
    EXPECT_EQ(ky_cont_count(c, &n), 0);
    std::vector<double> rc(2 * static_cast<size_t>(n));
    int32_t got = 0;
    if (n > 0) { EXPECT_EQ(ky_cont_getPointsRange(c, 0, n, &got, rc.data()), 0); }
    std::vector<cv::Point2d> p;
    for (int32_t i = 0; i < got; ++i) p.emplace_back(rc[2 * i + 1], rc[2 * i]);
    return p;
}

int32_t closedOf(KyHandle c) {
    int32_t v = -1;
    EXPECT_EQ(ky_cont_isClosed_o(c, &v), 0);
    return v;
}

double areaOf(KyHandle c) {
    double a = -1;
    EXPECT_EQ(ky_cont_area(c, &a), 0);
    return a;
}

// --------------------------------------------------------------- generators
TEST(ContOps, GeneratedShapes) {
    struct Case {
        const char* name;
        std::function<int32_t(KyHandle)> gen;
        int32_t points;  // -1: not checked
        int32_t closed;
        double area, length, tol;
        int32_t direction;  // -1: not checked
    };
    const double r = 10;
    const Case cases[] = {
        {"rectangle", [](KyHandle c) { return ky_cont_genRectangle(c, 10, 20, 30, 60); }, 4, 1, 800, 120, 1e-9, 1},
        {"rectangle, corners swapped", [](KyHandle c) { return ky_cont_genRectangle(c, 30, 60, 10, 20); }, 4, 1, 800,
         120, 1e-9, 1},
        {"rotated rectangle", [](KyHandle c) { return ky_cont_genRectangle2(c, 50, 50, 0.3, 20, 5); }, 4, 1, 400, 100,
         1e-9, 1},
        {"ellipse", [](KyHandle c) { return ky_cont_genEllipse(c, 40, 40, 0.5, 20, 8); }, -1, 1, kPi * 160, -1, 3e-3, 1},
        {"full circle", [&](KyHandle c) { return ky_cont_genArc(c, 40, 40, r, 1.0, 1.0 + 2 * kPi); }, 63, 1,
         kPi * r * r, 2 * kPi * r, 3e-3, 1},
        {"half circle", [&](KyHandle c) { return ky_cont_genArc(c, 40, 40, r, 0, kPi); }, 33, 0, -1, kPi * r, 3e-3, -1},
        {"arrow", [](KyHandle c) { return ky_cont_genArrow(c, 10, 10, 10, 50, 6); }, 5, 0, -1,
         40 + 2 * std::hypot(6, 3) + 6, 1e-9, -1},
        // both bars and the way back from the first bar's end to the centre
        {"cross marker", [](KyHandle c) { return ky_cont_genMarker(c, 0, 20, 20, 10, 0); }, 5, 0, -1, 30, 1e-9, -1},
        {"square marker", [](KyHandle c) { return ky_cont_genMarker(c, 2, 20, 20, 10, 0); }, 4, 1, 100, 40, 1e-9, 1},
        {"diamond marker", [](KyHandle c) { return ky_cont_genMarker(c, 3, 20, 20, 10, 0); }, 4, 1, 50,
         4 * std::sqrt(50.0), 1e-9, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Obj k(KY_TYPE_CONTOUR);
        KY_OK_(c.gen(k));
        int32_t n = 0;
        KY_OK_(ky_cont_count(k, &n));
        if (c.points >= 0) { EXPECT_EQ(n, c.points); }
        EXPECT_EQ(closedOf(k), c.closed);
        if (c.area >= 0) { EXPECT_NEAR(areaOf(k), c.area, c.tol * c.area + 1e-9); }
        double len = 0;
        KY_OK_(ky_cont_length(k, &len));
        if (c.length >= 0) { EXPECT_NEAR(len, c.length, c.tol * c.length + 1e-9); }
        if (c.direction >= 0) {
            int32_t d = -1;
            KY_OK_(ky_cont_direction(k, &d));
            EXPECT_EQ(d, c.direction);
        }
    }
    // the rectangle runs from its upper-left corner down first
    Obj rect(KY_TYPE_CONTOUR);
    KY_OK_(ky_cont_genRectangle(rect, 10, 20, 30, 60));
    auto p = points(rect);
    EXPECT_EQ(p[0], cv::Point2d(20, 10));
    EXPECT_EQ(p[1], cv::Point2d(20, 30));
    // the arc starts at startPhi: angle 0 is to the right, pi/2 up
    Obj arc(KY_TYPE_CONTOUR);
    KY_OK_(ky_cont_genArc(arc, 40, 40, 10, kPi / 2, kPi));
    p = points(arc);
    EXPECT_NEAR(p.front().x, 40, 1e-9);
    EXPECT_NEAR(p.front().y, 30, 1e-9);
    EXPECT_NEAR(p.back().x, 30, 1e-9);
    EXPECT_NEAR(p.back().y, 40, 1e-9);

    Obj k(KY_TYPE_CONTOUR);
    EXPECT_EQ(ky_cont_genArc(k, 0, 0, 0, 0, 1), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_cont_genEllipse(k, 0, 0, 0, 5, -1), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_cont_genRectangle2(k, 0, 0, 0, -1, 1), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_cont_genMarker(k, 4, 0, 0, 5, 0), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_cont_genArrow(k, 3, 3, 3, 3, 1), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_cont_genRectangle(k, NAN, 0, 1, 1), KY_ERR_BAD_ARGUMENT);
}

// ----------------------------------------------------------------- features
TEST(ContOps, ShapeFeatures) {
    struct Case {
        const char* name;
        std::function<void(KyHandle)> make;
        int32_t convex;
        double area, hullArea, convexity, circularity, compactness, rectangularity, tol;
    };
    // L shape: a 10 x 10 square without its 5 x 5 upper-right quarter
    const std::vector<double> ell = {0, 0, 10, 0, 10, 10, 5, 10, 5, 5, 0, 5};
    const Case cases[] = {
        {"square", [](KyHandle c) { ky_cont_genRectangle(c, 0, 0, 10, 10); }, 1, 100, 100, 1, 100 / (kPi * 50),
         1600 / (4 * kPi * 100), 1, 1e-9},
        {"circle", [](KyHandle c) { ky_cont_genArc(c, 50, 50, 30, 0, 2 * kPi); }, 1, kPi * 900, kPi * 900, 1, 1, 1,
         kPi / 4, 2e-3},
        {"L shape", [&](KyHandle c) { setPoints(c, ell, true); }, 0, 75, 87.5, 75 / 87.5, -1,
         40 * 40 / (4 * kPi * 75), 0.75, 1e-9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Obj k(KY_TYPE_CONTOUR);
        c.make(k);
        int32_t convex = -1;
        double hull = 0, cvx = 0, circ = 0, comp = 0, rect = 0;
        KY_OK_(ky_cont_isConvex(k, &convex));
        KY_OK_(ky_cont_hullArea(k, &hull));
        KY_OK_(ky_cont_convexity(k, &cvx));
        KY_OK_(ky_cont_circularity(k, &circ));
        KY_OK_(ky_cont_compactness(k, &comp));
        KY_OK_(ky_cont_rectangularity(k, &rect));
        EXPECT_EQ(convex, c.convex);
        EXPECT_NEAR(areaOf(k), c.area, c.tol * c.area);
        EXPECT_NEAR(hull, c.hullArea, c.tol * c.hullArea);
        EXPECT_NEAR(cvx, c.convexity, c.tol);
        if (c.circularity >= 0) { EXPECT_NEAR(circ, c.circularity, c.tol); }
        EXPECT_NEAR(comp, c.compactness, c.tol);
        EXPECT_NEAR(rect, c.rectangularity, c.tol);
    }
    // a pentagram turns the same way at every corner but twice round
    Obj star(KY_TYPE_CONTOUR);
    std::vector<double> s;
    for (int i = 0; i < 5; ++i) s.push_back(50 - 20 * std::sin(4 * kPi * i / 5)), s.push_back(50 + 20 * std::cos(4 * kPi * i / 5));
    setPoints(star, s, true);
    int32_t convex = -1;
    KY_OK_(ky_cont_isConvex(star, &convex));
    EXPECT_EQ(convex, 0);
}

TEST(ContOps, AxesRectanglesAndCircles) {
    // an ellipse generated at a known angle gives its own half axes back
    Obj e(KY_TYPE_CONTOUR);
    KY_OK_(ky_cont_genEllipse(e, 60, 70, 0.4, 30, 12));
    double ra = 0, rb = 0, phi = 0;
    KY_OK_(ky_cont_ellipticAxis(e, &ra, &rb, &phi));
    EXPECT_NEAR(ra, 30, 0.05);
    EXPECT_NEAR(rb, 12, 0.05);
    EXPECT_NEAR(phi, 0.4, 1e-3);
    // the rotated rectangle: its smallest rotated rectangle is itself
    Obj r(KY_TYPE_CONTOUR);
    KY_OK_(ky_cont_genRectangle2(r, 50, 40, 0.3, 20, 5));
    double row = 0, col = 0, l1 = 0, l2 = 0;
    KY_OK_(ky_cont_smallestRect2(r, &row, &col, &phi, &l1, &l2));
    EXPECT_NEAR(row, 50, 1e-9);
    EXPECT_NEAR(col, 40, 1e-9);
    EXPECT_NEAR(phi, 0.3, 1e-9);
    EXPECT_NEAR(l1, 20, 1e-9);
    EXPECT_NEAR(l2, 5, 1e-9);
    KY_OK_(ky_cont_orientation(r, &phi));
    EXPECT_NEAR(std::abs(phi), 0.3, 1e-9);  // symmetric: either end
    // orientation points to the farther end: a long thin triangle
    Obj t(KY_TYPE_CONTOUR);
    setPoints(t, {50, 10, 48, 60, 52, 60}, true);  // apex left, base at column 60
    KY_OK_(ky_cont_orientation(t, &phi));
    EXPECT_NEAR(std::abs(phi), kPi, 1e-6);  // the apex is the farther end from the centre
    double r1 = 0, c1 = 0, r2 = 0, c2 = 0;
    KY_OK_(ky_cont_smallestRect(t, &r1, &c1, &r2, &c2));
    EXPECT_EQ(r1, 48);
    EXPECT_EQ(c1, 10);
    EXPECT_EQ(r2, 52);
    EXPECT_EQ(c2, 60);
    // the smallest circle of a square's corners
    Obj sq(KY_TYPE_CONTOUR);
    KY_OK_(ky_cont_genRectangle(sq, 1000, 2000, 1010, 2010));
    double rad = 0;
    KY_OK_(ky_cont_smallestCircle(sq, &row, &col, &rad));
    EXPECT_NEAR(row, 1005, 1e-3);
    EXPECT_NEAR(col, 2005, 1e-3);
    EXPECT_NEAR(rad, std::sqrt(50.0), 1e-3);
    // empty contours have no features
    Obj empty(KY_TYPE_CONTOUR);
    EXPECT_EQ(ky_cont_ellipticAxis(empty, &ra, &rb, &phi), KY_ERR_EMPTY_OBJECT);
    EXPECT_EQ(ky_cont_smallestCircle(empty, &row, &col, &rad), KY_ERR_EMPTY_OBJECT);
    EXPECT_EQ(ky_cont_smallestRect(e, nullptr, &c1, &r2, &c2), KY_ERR_NULL_POINTER);
}

// ------------------------------------------------------------------ editing
TEST(ContOps, ReverseCloseAndClip) {
    Obj sq(KY_TYPE_CONTOUR), rev(KY_TYPE_CONTOUR);
    KY_OK_(ky_cont_genRectangle(sq, 10, 10, 30, 30));
    KY_OK_(ky_cont_reverse(sq, rev));
    int32_t d = -1;
    KY_OK_(ky_cont_direction(rev, &d));
    EXPECT_EQ(d, 0);
    EXPECT_EQ(points(rev).front(), points(sq).back());

    // closing drops a repeated first point
    Obj open(KY_TYPE_CONTOUR);
    setPoints(open, {0, 0, 0, 10, 10, 10, 0, 0}, false);
    EXPECT_EQ(closedOf(open), 0);
    KY_OK_(ky_cont_close(open));
    EXPECT_EQ(closedOf(open), 1);
    EXPECT_EQ(points(open).size(), 3u);

    struct Clip {
        const char* name;
        double r1, c1, r2, c2;
        int32_t pieces, closedFirst;
        double lengthAll;
    };
    // the square's sides are 20 long
    const Clip clips[] = {
        {"all inside", 0, 0, 40, 40, 1, 1, 80},
        {"left half", 0, 0, 40, 20, 1, 0, 40},  // the pieces either side of the start join
        {"middle band", 15, 0, 25, 40, 2, 0, 20},
        {"outside", 50, 50, 60, 60, 0, -1, 0},
    };
    for (const Clip& c : clips) {
        SCOPED_TRACE(c.name);
        Obj out(KY_TYPE_LIST);
        KY_OK_(ky_cont_clip(sq, out, c.r1, c.c1, c.r2, c.c2));
        ASSERT_EQ(ky_list_count_o(out), c.pieces);
        double total = 0;
        for (int32_t i = 0; i < c.pieces; ++i) {
            double len = 0;
            KY_OK_(ky_cont_length(ky_list_get(out, i), &len));
            total += len;
            for (auto& q : points(ky_list_get(out, i))) {
                EXPECT_GE(q.y, c.r1);
                EXPECT_LE(q.y, c.r2);
                EXPECT_GE(q.x, c.c1);
                EXPECT_LE(q.x, c.c2);
            }
        }
        if (c.pieces > 0) { EXPECT_EQ(closedOf(ky_list_get(out, 0)), c.closedFirst); }
        EXPECT_NEAR(total, c.lengthAll, 1e-9);
    }
    Obj out(KY_TYPE_LIST);
    EXPECT_EQ(ky_cont_clip(sq, out, 10, 0, 5, 40), KY_ERR_BAD_ARGUMENT);

    // the list forms
    Obj list(KY_TYPE_LIST), revs(KY_TYPE_LIST);
    KY_OK_(ky_list_append(list, sq));
    KY_OK_(ky_list_append(list, open));
    KY_OK_(ky_cont_reverseList(list, revs));
    ASSERT_EQ(ky_list_count_o(revs), 2);
    KY_OK_(ky_cont_direction(ky_list_get(revs, 0), &d));
    EXPECT_EQ(d, 0);
    KY_OK_(ky_cont_clip(list, out, 0, 0, 40, 40));
    EXPECT_EQ(ky_list_count_o(out), 2);
    Obj four(KY_TYPE_LIST);
    KY_OK_(ky_list_append(four, list));  // a list inside a list is no contour
    EXPECT_EQ(ky_cont_reverseList(four, revs), KY_ERR_WRONG_TYPE);
}

TEST(ContOps, JoiningEnds) {
    // a 10 x 10 square's outline as two open pieces with gaps of 1 and 2
    Obj a(KY_TYPE_CONTOUR), b(KY_TYPE_CONTOUR), list(KY_TYPE_LIST);
    setPoints(a, {0, 0, 0, 10, 10, 10}, false);
    setPoints(b, {10, 0, 1, 0}, false);  // b's end is 1 from a's start
    KY_OK_(ky_list_append(list, a));
    KY_OK_(ky_list_append(list, b));
    struct Case {
        double gap;
        int32_t contours, closedFirst;
    };
    const Case cases[] = {{0.5, 2, 0}, {1.5, 1, 0}, {10, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        Obj out(KY_TYPE_LIST);
        KY_OK_(ky_cont_closeExList(list, out, c.gap));
        ASSERT_EQ(ky_list_count_o(out), c.contours);
        EXPECT_EQ(closedOf(ky_list_get(out, 0)), c.closedFirst);
        if (c.contours == 1) { EXPECT_EQ(points(ky_list_get(out, 0)).size(), 5u); }
    }
    Obj out(KY_TYPE_LIST);
    KY_OK_(ky_cont_closeExList(list, out, 10));
    EXPECT_NEAR(areaOf(ky_list_get(out, 0)), 100, 1e-9);  // the whole square
    // a circle cut into eight arcs, every other one reversed, out of order:
    // one closed contour again, and two when half of them are left out
    Obj circle(KY_TYPE_CONTOUR);
    KY_OK_(ky_cont_genArc(circle, 50, 50, 20, 0, 2 * kPi));
    auto all = points(circle);  // 126 points
    Obj arcs(KY_TYPE_LIST), half(KY_TYPE_LIST);
    for (size_t k : {3u, 0u, 6u, 1u, 5u, 2u, 7u, 4u}) {
        std::vector<double> rc;
        for (size_t i = k * all.size() / 8; i < (k + 1) * all.size() / 8; ++i) rc.push_back(all[i].y), rc.push_back(all[i].x);
        if (k % 2) {
            std::vector<double> back;
            for (size_t i = rc.size(); i >= 2; i -= 2) back.push_back(rc[i - 2]), back.push_back(rc[i - 1]);
            rc = back;
        }
        Obj piece(KY_TYPE_CONTOUR);
        setPoints(piece, rc, false);
        KY_OK_(ky_list_append(arcs, piece));
        if (k != 1 && k != 5) {
            KY_OK_(ky_list_append(half, piece));
        }
    }
    KY_OK_(ky_cont_closeExList(arcs, out, 1.5));
    ASSERT_EQ(ky_list_count_o(out), 1);
    EXPECT_EQ(closedOf(ky_list_get(out, 0)), 1);
    EXPECT_EQ(points(ky_list_get(out, 0)).size(), all.size());
    EXPECT_NEAR(areaOf(ky_list_get(out, 0)), areaOf(circle), 1e-6);
    KY_OK_(ky_cont_closeExList(half, out, 1.5));
    EXPECT_EQ(ky_list_count_o(out), 2);  // arcs 2-3-4 and 6-7-0
    // the single form closes one contour whose ends are near
    Obj one(KY_TYPE_CONTOUR);
    KY_OK_(ky_cont_closeEx(a, one, 15));
    EXPECT_EQ(closedOf(one), 1);
    KY_OK_(ky_cont_closeEx(a, one, 14));
    EXPECT_EQ(closedOf(one), 0);
    EXPECT_EQ(ky_cont_closeEx(a, one, -1), KY_ERR_BAD_ARGUMENT);
    KY_OK_(ky_cont_closeList(list));
    EXPECT_EQ(closedOf(ky_list_get(list, 1)), 1);
}

TEST(ContOps, SimplifyOffsetSmoothTransform) {
    // the 76 boundary pixels of a 30 x 10 rectangle become its 4 corners
    Obj re(KY_TYPE_REGION), list(KY_TYPE_LIST), poly(KY_TYPE_CONTOUR);
    cv::Mat m = cv::Mat::zeros(64, 64, CV_8U);
    m(cv::Rect(20, 10, 30, 10)) = 255;
    setRegion(re, m);
    KY_OK_(ky_cont_gen(re, list, 0));
    KyHandle boundary = ky_list_get(list, 0);
    KY_OK_(ky_cont_approxPoly(boundary, poly, 0.5));
    EXPECT_EQ(points(poly).size(), 4u);
    EXPECT_EQ(closedOf(poly), 1);
    EXPECT_DOUBLE_EQ(areaOf(poly), 261);
    // an open polyline keeps its ends; a bend beyond epsilon stays
    Obj line(KY_TYPE_CONTOUR);
    setPoints(line, {0, 0, 0.2, 5, 0, 10, 5, 10, 10, 10}, false);
    KY_OK_(ky_cont_approxPoly(line, poly, 0.5));
    auto p = points(poly);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0], cv::Point2d(0, 0));
    EXPECT_EQ(p[1], cv::Point2d(10, 0));
    EXPECT_EQ(p[2], cv::Point2d(10, 10));
    Obj polys(KY_TYPE_LIST);
    KY_OK_(ky_cont_approxPolyList(list, polys, 0.5));
    EXPECT_EQ(ky_list_count_o(polys), 1);
    EXPECT_EQ(ky_cont_approxPoly(line, poly, -1), KY_ERR_BAD_ARGUMENT);

    // parallels: the square's left is its inside (it runs counter-clockwise)
    Obj sq(KY_TYPE_CONTOUR), par(KY_TYPE_CONTOUR);
    KY_OK_(ky_cont_genRectangle(sq, 0, 0, 10, 20));
    KY_OK_(ky_cont_genParallel(sq, par, 2));
    EXPECT_NEAR(areaOf(par), 6 * 16, 1e-9);
    KY_OK_(ky_cont_genParallel(sq, par, -1));
    EXPECT_NEAR(areaOf(par), 12 * 22, 1e-9);
    Obj seg(KY_TYPE_CONTOUR);
    setPoints(seg, {5, 0, 5, 10}, false);  // rightwards: left is up
    KY_OK_(ky_cont_genParallel(seg, par, 3));
    for (auto& q : points(par)) EXPECT_NEAR(q.y, 2, 1e-9);

    // Gaussian smoothing: a straight line stays, the square's corners round
    Obj straight(KY_TYPE_CONTOUR), sm(KY_TYPE_CONTOUR);
    setPoints(straight, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}, false);
    KY_OK_(ky_cont_gaussian(straight, sm, 5));
    p = points(sm);
    ASSERT_EQ(p.size(), 6u);
    for (size_t i = 0; i < p.size(); ++i) {
        EXPECT_NEAR(p[i].x, static_cast<double>(i), 1e-9);
        EXPECT_NEAR(p[i].y, static_cast<double>(i), 1e-9);
    }
    KY_OK_(ky_cont_gaussian(boundary, sm, 7));
    EXPECT_LT(areaOf(sm), 261);
    EXPECT_GT(areaOf(sm), 240);
    EXPECT_EQ(ky_cont_gaussian(boundary, sm, 4), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_cont_gaussian(boundary, sm, 1), KY_ERR_BAD_ARGUMENT);
    Obj sms(KY_TYPE_LIST);
    KY_OK_(ky_cont_gaussianList(list, sms, 3));
    EXPECT_EQ(ky_list_count_o(sms), 1);

    // affine: a shift by (+5 rows, -3 columns) and a projective 3x3
    Obj hom(KY_TYPE_MATRIX), moved(KY_TYPE_CONTOUR);
    const double shift[6] = {1, 0, 5, 0, 1, -3};
    KY_OK_(ky_mat_genData(hom, 2, 3, shift));
    KY_OK_(ky_cont_affine(sq, moved, hom));
    EXPECT_EQ(points(moved)[0], cv::Point2d(-3, 5));
    const double persp[9] = {1, 0, 0, 0, 1, 0, 0, 0, 2};  // halves every coordinate
    KY_OK_(ky_mat_genData(hom, 3, 3, persp));
    KY_OK_(ky_cont_affine(sq, moved, hom));
    EXPECT_NEAR(areaOf(moved), 50, 1e-9);
    Obj movedList(KY_TYPE_LIST);
    KY_OK_(ky_cont_affineList(list, movedList, hom));
    EXPECT_NEAR(areaOf(ky_list_get(movedList, 0)), 261.0 / 4, 1e-9);
    KY_OK_(ky_mat_genConst(hom, 2, 2, 1.0));
    EXPECT_EQ(ky_cont_affine(sq, moved, hom), KY_ERR_TYPE_MISMATCH);
}

TEST(ContOps, FeaturesByName) {
    Obj list(KY_TYPE_LIST);
    for (double r : {5.0, 10.0, 3.0}) {
        Obj c(KY_TYPE_CONTOUR);
        KY_OK_(ky_cont_genArc(c, 50, 10 * r, r, 0, 2 * kPi));
        KY_OK_(ky_list_append(list, c));
    }
    double v[3] = {};
    int32_t n = 0;
    KY_OK_(ky_cont_getParam(list, "column", 3, &n, v));
    ASSERT_EQ(n, 3);
    EXPECT_NEAR(v[0], 50, 1e-9);
    EXPECT_NEAR(v[1], 100, 1e-9);
    EXPECT_NEAR(v[2], 30, 1e-9);
    KY_OK_(ky_cont_getParam(list, "area", 2, &n, v));
    EXPECT_EQ(n, 2);

    Obj sorted(KY_TYPE_LIST), sel(KY_TYPE_LIST);
    KY_OK_(ky_cont_sorted(list, sorted, "area", 1));
    KY_OK_(ky_cont_getParam(sorted, "column", 3, &n, v));
    EXPECT_NEAR(v[0], 100, 1e-9);
    EXPECT_NEAR(v[2], 30, 1e-9);
    KY_OK_(ky_cont_select(list, sel, "area", 50, 100));  // radius 5 only
    ASSERT_EQ(ky_list_count_o(sel), 1);
    EXPECT_EQ(ky_list_count_o(list), 3);
    // in place: the list itself changes
    KY_OK_(ky_cont_sort(list, "area", 0));
    KY_OK_(ky_cont_getParam(list, "column", 3, &n, v));
    EXPECT_NEAR(v[0], 30, 1e-9);
    KY_OK_(ky_cont_filter(list, "area", 0, 100));
    EXPECT_EQ(ky_list_count_o(list), 2);
    EXPECT_EQ(ky_cont_getParam(list, "colour", 3, &n, v), KY_ERR_UNKNOWN_FEATURE);
    EXPECT_EQ(ky_cont_sort(sel, "nothing", 0), KY_ERR_UNKNOWN_FEATURE);
}

TEST(ContOps, SegmentsAndAdjacentJoins) {
    // the boundary pixels of a 30 x 10 rectangle: four lines
    Obj re(KY_TYPE_REGION), list(KY_TYPE_LIST), segs(KY_TYPE_LIST);
    cv::Mat m = cv::Mat::zeros(64, 64, CV_8U);
    m(cv::Rect(20, 10, 30, 10)) = 255;
    setRegion(re, m);
    KY_OK_(ky_cont_gen(re, list, 0));
    KY_OK_(ky_cont_segment(ky_list_get(list, 0), segs, 0, 0, 0.5, 0.5));
    ASSERT_EQ(ky_list_count_o(segs), 4);
    double total = 0;
    for (int32_t i = 0; i < 4; ++i) {
        Obj poly(KY_TYPE_CONTOUR);
        KY_OK_(ky_cont_approxPoly(ky_list_get(segs, i), poly, 0.01));
        EXPECT_EQ(points(poly).size(), 2u);
        double len = 0;
        KY_OK_(ky_cont_length(ky_list_get(segs, i), &len));
        total += len;
    }
    EXPECT_DOUBLE_EQ(total, 76);

    // a line of 20 pixels running into a half circle of radius 15
    std::vector<double> rc;
    for (int c = 0; c < 20; ++c) rc.push_back(50), rc.push_back(c);
    Obj arc(KY_TYPE_CONTOUR), shape(KY_TYPE_CONTOUR);
    KY_OK_(ky_cont_genArc(arc, 35, 20, 15, -kPi / 2, kPi / 2));
    for (auto& q : points(arc)) rc.push_back(q.y), rc.push_back(q.x);
    setPoints(shape, rc, false);
    struct Case {
        const char* name;
        int32_t mode;
        double maxRadius;
        int32_t segments;  // -1: more than 2
    };
    const Case cases[] = {
        {"lines only", 0, 1e6, -1},
        {"line and arc", 1, 1e6, 2},
        {"the arc's radius above the largest", 1, 10, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KY_OK_(ky_cont_setMaxRadius(c.maxRadius));
        KY_OK_(ky_cont_segment(shape, segs, c.mode, 0, 0.3, 0.3));
        if (c.segments < 0) {
            EXPECT_GT(ky_list_count_o(segs), 2);
        } else {
            EXPECT_EQ(ky_list_count_o(segs), c.segments);
        }
    }
    KY_OK_(ky_cont_setMaxRadius(1e6));
    // a whole circle is one closed arc
    Obj circle(KY_TYPE_CONTOUR);
    KY_OK_(ky_cont_genArc(circle, 50, 50, 20, 0, 2 * kPi));
    KY_OK_(ky_cont_segment(circle, segs, 1, 3, 0.3, 0.3));
    ASSERT_EQ(ky_list_count_o(segs), 1);
    EXPECT_EQ(closedOf(ky_list_get(segs, 0)), 1);
    EXPECT_EQ(ky_cont_segment(circle, segs, 2, 0, 1, 1), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_cont_segment(circle, segs, 0, 4, 1, 1), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_cont_segment(circle, segs, 0, 0, -1, 1), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_cont_setMaxRadius(0), KY_ERR_BAD_ARGUMENT);

    // joins of neighbouring ends by distance and direction
    const std::vector<double> a = {0, 0, 0, 5, 0, 10};        // rightwards along row 0
    const std::vector<double> b = {0, 11, 0, 15, 0, 20};      // on from a's end, 1 away
    const std::vector<double> bBack = {0, 20, 0, 15, 0, 11};  // the same, reversed
    const std::vector<double> down = {1, 11, 5, 11, 10, 11};  // downwards from near a's end
    struct Join {
        const char* name;
        std::vector<std::vector<double>> parts;
        double maxDistance, maxDiff;
        int32_t contours;
    };
    const Join joins[] = {
        {"straight on", {a, b}, 1.5, 0.1, 1},
        {"straight on, second reversed", {a, bBack}, 1.5, 0.1, 1},
        {"too far", {a, b}, 0.5, 0.1, 2},
        {"turning a right angle", {a, down}, 1.5, 0.1, 2},
        {"turning allowed", {a, down}, 1.5, 2.0, 1},
    };
    for (const Join& j : joins) {
        SCOPED_TRACE(j.name);
        Obj in(KY_TYPE_LIST), out(KY_TYPE_LIST);
        for (auto& part : j.parts) {
            Obj c(KY_TYPE_CONTOUR);
            setPoints(c, part, false);
            KY_OK_(ky_list_append(in, c));
        }
        KY_OK_(ky_cont_unionAdjacent(in, out, j.maxDistance, j.maxDiff));
        ASSERT_EQ(ky_list_count_o(out), j.contours);
        if (j.contours == 1) {
            EXPECT_EQ(points(ky_list_get(out, 0)).size(), 6u);
            EXPECT_EQ(closedOf(ky_list_get(out, 0)), 0);
        }
    }
    EXPECT_EQ(ky_cont_unionAdjacent(list, segs, -1, 0.1), KY_ERR_BAD_ARGUMENT);
}

// ------------------------------------------------------------ sub-pixel edges
// A bright disc on a dark ground, each pixel the covered fraction of its
// square (pixel centres at integers), by 64 x 64 sub-samples near the edge.
cv::Mat disc(int w, int h, double cr, double cc, double radius, double dark, double bright) {
    cv::Mat m(h, w, CV_32F);
    const int sub = 64;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(y - cr, x - cc);
            double cover;
            if (d < radius - 0.75) cover = 1;
            else if (d > radius + 0.75) cover = 0;
            else {
                int in = 0;
                for (int i = 0; i < sub; ++i)
                    for (int j = 0; j < sub; ++j) {
                        const double yy = y - 0.5 + (i + 0.5) / sub, xx = x - 0.5 + (j + 0.5) / sub;
                        in += (yy - cr) * (yy - cr) + (xx - cc) * (xx - cc) <= radius * radius;
                    }
                cover = static_cast<double>(in) / (sub * sub);
            }
            m.at<float>(y, x) = static_cast<float>(dark + (bright - dark) * cover);
        }
    return m;
}

// A vertical step at column edge blurred with a Gaussian of sigma; contrast
// per row from the function given.
cv::Mat step(int w, int h, double edge, double sigma, const std::function<double(int)>& contrast) {
    cv::Mat m(h, w, CV_32F);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at<float>(y, x) = static_cast<float>(20 + contrast(y) * 0.5 * std::erfc(-(x - edge) / (sigma * std::sqrt(2.0))));
    return m;
}

TEST(ContSubPix, DiscEdgeAtKnownPosition) {
    const double cr = 40.25, cc = 50.6, radius = 20.3;
    for (int depth : {CV_32F, CV_8U}) {
        cv::Mat d = disc(100, 90, cr, cc, radius, 30, 220);
        if (depth == CV_8U) d.convertTo(d, CV_8U);
        for (int32_t filter : {3, 5, 7}) {
            SCOPED_TRACE(std::to_string(filter) + (depth == CV_8U ? " 8-bit" : " float"));
            Obj img(KY_TYPE_IMAGE), edges(KY_TYPE_LIST);
            setImage(img, d);
            KY_OK_(ky_cont_genSubPix(img, edges, 10, 30, filter));
            ASSERT_EQ(ky_list_count_o(edges), 1);
            KyHandle c = ky_list_get(edges, 0);
            EXPECT_EQ(closedOf(c), 1);
            auto p = points(c);
            // one point per row where the edge is steep, per column where it
            // is flat: 4 sqrt(2) R round the circle
            EXPECT_NEAR(static_cast<double>(p.size()), 4 * std::sqrt(2.0) * radius, 3);
            double worst = 0;
            for (auto& q : p) worst = std::max(worst, std::abs(std::hypot(q.y - cr, q.x - cc) - radius));
            EXPECT_LT(worst, depth == CV_8U ? 0.06 : 0.05);
            int32_t dir = -1;
            KY_OK_(ky_cont_direction(c, &dir));
            EXPECT_EQ(dir, 1);  // the bright side on the left: counter-clockwise
        }
    }
}

TEST(ContSubPix, StraightEdgeAndThresholds) {
    const double edge = 31.37;
    {
        Obj img(KY_TYPE_IMAGE), edges(KY_TYPE_LIST);
        setImage(img, step(64, 48, edge, 1.0, [](int) { return 100.0; }));
        KY_OK_(ky_cont_genSubPix(img, edges, 5, 10, 5));
        ASSERT_EQ(ky_list_count_o(edges), 1);
        KyHandle c = ky_list_get(edges, 0);
        EXPECT_EQ(closedOf(c), 0);
        auto p = points(c);
        EXPECT_EQ(p.size(), 46u);  // every row but the first and last
        for (auto& q : p) EXPECT_NEAR(q.x, edge, 0.02) << q.y;
    }
    // two vertical edges about a mean grey of 60: at column 31.37 with a
    // contrast falling from 100 (row 0) to 30 (row 47), at column 10.5 with
    // 30 all along. The amplitude at the edge is about 0.25 x the contrast
    // (1 / (2.5 sqrt(1 + 1.1^2 + 1/3)): the blur, the smoothing and the
    // central difference).
    cv::Mat m(48, 64, CV_32F);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            auto phi = [&](double e) { return 0.5 * std::erfc(-(x - e) / std::sqrt(2.0)) - 0.5; };
            m.at<float>(y, x) = static_cast<float>(60 + (100 - 70 * y / 47.0) * phi(edge) + 30 * phi(10.5));
        }
    Obj img(KY_TYPE_IMAGE);
    setImage(img, m);
    struct Case {
        const char* name;
        double low, high;
        int32_t rowsRight, rowsLeft;  // edge points at the right and the left edge
        int32_t tolRight;
    };
    const Case cases[] = {
        {"hysteresis keeps the weak end joined to the strong one", 3, 15, 46, 0, 0},
        {"low above the weak end", 12, 15, 35, 0, 2},  // contrast >= 12 / 0.25: rows 1 to about 35
        {"both strong", 3, 5, 46, 46, 0},
        {"nothing reaches high", 3, 40, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Obj edges(KY_TYPE_LIST);
        KY_OK_(ky_cont_genSubPix(img, edges, c.low, c.high, 5));
        int32_t right = 0, left = 0;
        for (int32_t i = 0; i < ky_list_count_o(edges); ++i)
            for (auto& q : points(ky_list_get(edges, i))) {
                if (std::abs(q.x - edge) < 0.5) ++right;
                else if (std::abs(q.x - 10.5) < 0.5) ++left;
                else ADD_FAILURE() << "edge point at " << q.y << "," << q.x;
            }
        EXPECT_NEAR(right, c.rowsRight, c.tolRight);
        EXPECT_EQ(left, c.rowsLeft);
    }
}

TEST(ContSubPix, BadArguments) {
    Obj gray(KY_TYPE_IMAGE), rgb(KY_TYPE_IMAGE), empty(KY_TYPE_IMAGE), edges(KY_TYPE_LIST);
    KY_OK_(ky_img_genConst(gray, 16, 16, 1, KY_U8, 0));
    KY_OK_(ky_img_genConst(rgb, 16, 16, 3, KY_U8, 0));
    EXPECT_EQ(ky_cont_genSubPix(rgb, edges, 1, 2, 3), KY_ERR_WRONG_TYPE);
    EXPECT_EQ(ky_cont_genSubPix(empty, edges, 1, 2, 3), KY_ERR_EMPTY_OBJECT);
    for (int32_t f : {0, 1, 4, 9}) EXPECT_EQ(ky_cont_genSubPix(gray, edges, 1, 2, f), KY_ERR_BAD_ARGUMENT) << f;
    EXPECT_EQ(ky_cont_genSubPix(gray, edges, 5, 2, 3), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_cont_genSubPix(gray, edges, -1, 2, 3), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_cont_genSubPix(gray, edges, NAN, 2, 3), KY_ERR_BAD_ARGUMENT);
    // a flat image has no edges, and a tiny one neither
    KY_OK_(ky_cont_genSubPix(gray, edges, 0, 0, 3));
    EXPECT_EQ(ky_list_count_o(edges), 0);
    Obj tiny(KY_TYPE_IMAGE);
    KY_OK_(ky_img_genConst(tiny, 2, 1, 1, KY_F32, 5));
    KY_OK_(ky_cont_genSubPix(tiny, edges, 0, 0, 7));
    EXPECT_EQ(ky_list_count_o(edges), 0);
}

}  // namespace

namespace {

// The amplitude and gradient direction of each sub-pixel point: a bright
// disc's gradient points inwards (towards the brighter side), so the
// direction at a point is the angle from it to the centre; copies keep them,
// a changed contour does not.
TEST(ContSubPix, EdgeAttributesOfEachPoint) {
    cv::Mat m(80, 80, CV_32F);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x) m.at<float>(y, x) = std::hypot(y - 40.0, x - 41.0) < 20 ? 200.f : 40.f;
    Obj img(KY_TYPE_IMAGE), list(KY_TYPE_LIST), copy(KY_TYPE_CONTOUR), rev(KY_TYPE_CONTOUR);
    setImage(img, m);
    KY_OK_(ky_cont_genSubPix(img, list, 10, 30, 5));
    ASSERT_EQ(ky_list_count_o(list), 1);
    KyHandle c = ky_list_get(list, 0);
    int32_t n = 0;
    KY_OK_(ky_cont_count(c, &n));
    std::vector<double> rc(2 * n), ad(2 * n);
    int32_t got = 0;
    KY_OK_(ky_cont_getPointsRange(c, 0, n, &got, rc.data()));
    KY_OK_(ky_cont_getEdgeRange(c, 0, n, &got, ad.data()));
    ASSERT_EQ(got, n);
    for (int32_t i = 0; i < n; ++i) {
        const double toCentre = std::atan2(-(40.0 - rc[2 * i]), 41.0 - rc[2 * i + 1]);
        EXPECT_NEAR(std::remainder(ad[2 * i + 1] - toCentre, 2 * CV_PI), 0, 0.25) << i;  // a pixelated disc
        EXPECT_GT(ad[2 * i], 10);
    }
    KY_OK_(ky_obj_copy(c, copy));
    KY_OK_(ky_cont_getEdgeRange(copy, n - 1, 5, &got, ad.data()));
    EXPECT_EQ(got, 1);
    KY_OK_(ky_cont_reverse(copy, rev));
    EXPECT_EQ(ky_cont_getEdgeRange(rev, 0, 5, &got, ad.data()), KY_ERR_NOT_SUPPORTED);
    Obj plain(KY_TYPE_CONTOUR);
    KY_OK_(ky_cont_genRectangle(plain, 0, 0, 5, 5));
    EXPECT_EQ(ky_cont_getEdgeRange(plain, 0, 5, &got, ad.data()), KY_ERR_NOT_SUPPORTED);
    EXPECT_EQ(ky_cont_getEdgeRange(copy, n + 1, 5, &got, ad.data()), KY_ERR_OUT_OF_RANGE);
}

}  // namespace
