// The geometry toolkit on point sets whose truth is known: maps built by
// composition and taken apart again, maps recovered from point pairs,
// corrections, distances, rectangle intersections, and fits with outliers
// where least squares goes wrong and the robust weights do not.
#include <cmath>
#include <functional>
#include <random>

#include "helpers.hpp"

using namespace kytest;

namespace {

struct RC {
    double r, c;
};

void setPoints(KyHandle m, const std::vector<RC>& p) {
    std::vector<double> v;
    for (auto& q : p) v.push_back(q.r), v.push_back(q.c);
    ASSERT_EQ(ky_mat_genData(m, static_cast<int32_t>(p.size()), 2, v.data()), 0);
}

std::vector<RC> mapped(KyHandle hom, const std::vector<RC>& p) {
    Obj pts(KY_TYPE_MATRIX);
    setPoints(pts, p);
    std::vector<double> out(2 * p.size());
    int32_t n = 0;
    EXPECT_EQ(ky_tk_affineTrans(hom, pts, static_cast<int32_t>(out.size()), &n, out.data()), 0);
    std::vector<RC> r;
    for (int32_t i = 0; i + 1 < n; i += 2) r.push_back({out[i], out[i + 1]});
    return r;
}

double dist(RC a, RC b) { return std::hypot(a.r - b.r, a.c - b.c); }

// (row, col) of angle phi: counter-clockwise as seen, rows grow downwards
RC dir(double phi) { return {-std::sin(phi), std::cos(phi)}; }

TEST(Toolkit, CompositionTurnsCounterClockwiseAsSeen) {
    Obj hom(KY_TYPE_MATRIX);  // empty: the identity
    KY_OK_(ky_tk_mat2dAddRotate(hom, CV_PI / 2, 0, 0));
    auto p = mapped(hom, {{0, 1}});
    EXPECT_NEAR(p[0].r, -1, 1e-12);  // a point right of the centre goes up
    EXPECT_NEAR(p[0].c, 0, 1e-12);
    // scale about (1, 1), then shift
    Obj h2(KY_TYPE_MATRIX);
    KY_OK_(ky_tk_mat2dAddScale(h2, 2, 3, 1, 1));
    KY_OK_(ky_tk_mat2dAddTranslate(h2, 5, -2));
    p = mapped(h2, {{2, 2}, {1, 1}});
    EXPECT_NEAR(p[0].r, 1 + 2 + 5, 1e-12);
    EXPECT_NEAR(p[0].c, 1 + 3 - 2, 1e-12);
    EXPECT_NEAR(p[1].r, 6, 1e-12);
    // a mirror about the diagonal through (0, 0) and (1, 1)
    Obj h3(KY_TYPE_MATRIX);
    KY_OK_(ky_tk_mat2dAddReflect(h3, 0, 0, 1, 1));
    p = mapped(h3, {{2, 0}});
    EXPECT_NEAR(p[0].r, 0, 1e-12);
    EXPECT_NEAR(p[0].c, 2, 1e-12);
    EXPECT_EQ(ky_tk_mat2dAddReflect(h3, 1, 1, 1, 1), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_tk_mat2dAddSlant(h3, 0.1, 2, 0, 0), KY_ERR_BAD_ARGUMENT);
    // not numbers
    const double nan = std::nan(""), inf = INFINITY;
    EXPECT_EQ(ky_tk_mat2dAddRotate(h3, nan, 0, 0), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_tk_mat2dAddTranslate(h3, inf, 0), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_tk_getSimilarityParam(h3, 0, 0, 0, nan), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_tk_intersectRect2(h3, 0, 0, nan, 1, 1, 0, 0, 0, 1, 1), KY_ERR_BAD_ARGUMENT);
    Obj pts(KY_TYPE_MATRIX);
    const double bad[4] = {0, 0, nan, 1};
    KY_OK_(ky_mat_genData(pts, 2, 2, bad));
    double r1, c1, r2, c2;
    EXPECT_EQ(ky_tk_fitLineEx_B(pts, 0, &r1, &c1, &r2, &c2), KY_ERR_BAD_ARGUMENT);
    Obj wrong(KY_TYPE_MATRIX);
    KY_OK_(ky_mat_genConst(wrong, 2, 2, 1));
    EXPECT_EQ(ky_tk_mat2dAddTranslate(wrong, 1, 1), KY_ERR_TYPE_MISMATCH);
}

TEST(Toolkit, AffineMapsTakenApartIntoWhatBuiltThem) {
    struct Case {
        double sr, sc, phi, theta, dr, dc;
    };
    const Case cases[] = {
        {1, 1, 0, 0, 0, 0},          {2, 0.5, 0.3, 0, 10, -4},    {1.5, 1.5, -2.5, 0.2, 0, 7},
        {-1, 1, 0.7, -0.3, 3, 3},  // a mirror: negative row scale
        {0.8, 2.2, 3.0, 0.6, -1, 2},
    };
    for (const Case& c : cases) {
        Obj hom(KY_TYPE_MATRIX);
        KY_OK_(ky_tk_mat2dAddScale(hom, c.sr, c.sc, 0, 0));
        KY_OK_(ky_tk_mat2dAddSlant(hom, c.theta, 1, 0, 0));
        KY_OK_(ky_tk_mat2dAddRotate(hom, c.phi, 0, 0));
        KY_OK_(ky_tk_mat2dAddTranslate(hom, c.dr, c.dc));
        double sr, sc, phi, theta, dr, dc;
        KY_OK_(ky_tk_affineToParam(hom, &sr, &sc, &phi, &theta, &dr, &dc));
        EXPECT_NEAR(sr, c.sr, 1e-9);
        EXPECT_NEAR(sc, c.sc, 1e-9);
        EXPECT_NEAR(std::remainder(phi - c.phi, 2 * CV_PI), 0, 1e-9);
        EXPECT_NEAR(theta, c.theta, 1e-9);
        EXPECT_NEAR(dr, c.dr, 1e-9);
        EXPECT_NEAR(dc, c.dc, 1e-9);
    }
}

TEST(Toolkit, MapsRecoveredFromPointPairs) {
    const std::vector<RC> src{{0, 0}, {10, 0}, {0, 20}, {13, 7}, {-5, 9}};
    struct Case {
        const char* name;
        std::function<void(KyHandle)> truth;
        int32_t (*estimate)(KyHandle, KyHandle, KyHandle);
    };
    const Case cases[] = {
        {"rigid", [](KyHandle h) { ky_tk_mat2dAddRotate(h, 0.4, 3, 3); ky_tk_mat2dAddTranslate(h, 2, -1); }, ky_tk_getRigid},
        {"similarity", [](KyHandle h) { ky_tk_mat2dAddScale(h, 1.7, 1.7, 0, 0); ky_tk_mat2dAddRotate(h, -1.1, 5, 0); }, ky_tk_getSimilarity},
        {"affine", [](KyHandle h) { ky_tk_mat2dAddScale(h, 1.2, 0.7, 0, 0); ky_tk_mat2dAddSlant(h, 0.3, 0, 1, 1); ky_tk_mat2dAddTranslate(h, 4, 4); }, ky_tk_getAffine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Obj truth(KY_TYPE_MATRIX), a(KY_TYPE_MATRIX), b(KY_TYPE_MATRIX), got(KY_TYPE_MATRIX);
        c.truth(truth);
        setPoints(a, src);
        setPoints(b, mapped(truth, src));
        KY_OK_(c.estimate(a, b, got));
        auto want = mapped(truth, {{100, -50}}), have = mapped(got, {{100, -50}});
        EXPECT_LT(dist(want[0], have[0]), 1e-8);
    }
    // the rigid motion of a point with a direction
    Obj hom(KY_TYPE_MATRIX);
    KY_OK_(ky_tk_getRigidVector(hom, 1, 2, 0.5, 10, 20, 1.5));
    auto p = mapped(hom, {{1, 2}, {1 + dir(0.5).r, 2 + dir(0.5).c}});
    EXPECT_LT(dist(p[0], {10, 20}), 1e-12);
    EXPECT_LT(dist(p[1], {10 + dir(1.5).r, 20 + dir(1.5).c}), 1e-12);
    // points on one line do not make an affine map
    Obj a(KY_TYPE_MATRIX), b(KY_TYPE_MATRIX);
    setPoints(a, {{0, 0}, {1, 1}, {2, 2}, {3, 3}});
    setPoints(b, {{0, 0}, {1, 2}, {2, 4}, {3, 5}});
    EXPECT_EQ(ky_tk_getAffine(a, b, hom), KY_ERR_SINGULAR);
    setPoints(b, {{0, 0}, {1, 2}, {2, 4}});
    EXPECT_EQ(ky_tk_getSimilarity(a, b, hom), KY_ERR_TYPE_MISMATCH);
}

TEST(Toolkit, EstimatesGiveEachPairsResidual) {
    Obj a(KY_TYPE_MATRIX), b(KY_TYPE_MATRIX), hom(KY_TYPE_MATRIX), truth(KY_TYPE_MATRIX);
    KY_OK_(ky_tk_getSimilarityParam(truth, 5, 5, 0.3, 1.5));
    std::vector<RC> src;
    for (int i = 0; i < 12; ++i) src.push_back({std::cos(i * 0.5) * 30, std::sin(i * 0.7) * 40});
    auto dst = mapped(truth, src);
    setPoints(a, src);
    setPoints(b, dst);
    double res[16];
    int32_t bytes = 0;
    KY_OK_(ky_tk_estimateSimilarity(a, b, hom, sizeof res, &bytes, res));
    EXPECT_EQ(bytes, 12 * 8);
    for (int i = 0; i < 12; ++i) EXPECT_LT(res[i], 1e-9);
    KY_OK_(ky_tk_estimateAffine(a, b, hom, 5 * 8 + 7, &bytes, res));  // room for five
    EXPECT_EQ(bytes, 5 * 8);
    // two pairs far off: left out of the map, their residuals show them
    dst[3].r += 40;
    dst[8].c -= 25;
    setPoints(b, dst);
    KY_OK_(ky_tk_estimateSimilarity(a, b, hom, sizeof res, &bytes, res));
    for (int i = 0; i < 12; ++i) {
        if (i == 3 || i == 8) EXPECT_GT(res[i], 20) << i;
        else EXPECT_LT(res[i], 1e-9) << i;
    }
    KY_OK_(ky_tk_estimateAffine(a, b, hom, sizeof res, &bytes, res));
    EXPECT_LT(res[0], 1e-9);
    EXPECT_GT(res[3], 20);
}

TEST(Toolkit, CorrectionsMapMeasuredOntoTruePoints) {
    std::vector<RC> measured;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) measured.push_back({r * 25.0, c * 25.0});
    struct Case {
        int32_t method;
        std::function<RC(RC)> truth;
    };
    const Case cases[] = {
        {0, [](RC p) { return RC{1.01 * p.r + 0.02 * p.c + 3, -0.01 * p.r + 0.99 * p.c - 2}; }},
        {1, [](RC p) {
             const double w = 1 + 0.001 * p.r - 0.0005 * p.c;
             return RC{(1.1 * p.r + 0.1 * p.c + 5) / w, (-0.05 * p.r + 0.95 * p.c + 1) / w};
         }},
        {2, [](RC p) { return RC{p.r + 0.001 * p.r * p.r, p.c - 0.002 * p.r * p.c + 0.0005 * p.c * p.c}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        std::vector<RC> truth;
        for (auto p : measured) truth.push_back(c.truth(p));
        Obj a(KY_TYPE_MATRIX), b(KY_TYPE_MATRIX), k(KY_TYPE_CORRECTION), pts(KY_TYPE_MATRIX);
        setPoints(a, measured);
        setPoints(b, truth);
        KY_OK_(ky_tk_genCorrection(a, b, k, c.method));
        const RC probe{37.5, 81.25};
        setPoints(pts, {probe});
        KY_OK_(ky_tk_applyCorrection(k, pts));
        double r = 0, col = 0;
        KY_OK_(ky_mat_getValue(pts, 0, 0, &r));
        KY_OK_(ky_mat_getValue(pts, 0, 1, &col));
        EXPECT_LT(dist({r, col}, c.truth(probe)), 1e-6);
        double sect[6];
        KY_OK_(ky_tk_sectCorrect(k, 10, 10, 60, 90, sect));
        const RC e1 = c.truth({10, 10}), e2 = c.truth({60, 90});
        EXPECT_LT(dist({sect[0], sect[1]}, e1), 1e-6);
        EXPECT_NEAR(sect[4], dist(e1, e2), 1e-6);
        EXPECT_NEAR(sect[5], std::atan2(-(e2.r - e1.r), e2.c - e1.c), 1e-9);
    }
    // an affine scale of 2 doubles a rectangle and keeps its angle
    Obj a(KY_TYPE_MATRIX), b(KY_TYPE_MATRIX), k(KY_TYPE_CORRECTION);
    setPoints(a, {{0, 0}, {10, 0}, {0, 10}});
    setPoints(b, {{0, 0}, {20, 0}, {0, 20}});
    KY_OK_(ky_tk_genCorrection(a, b, k, 0));
    double ro, co, po, l1, l2;
    KY_OK_(ky_tk_rect2Correct(k, 5, 5, 0.4, 3, 1, &ro, &co, &po, &l1, &l2));
    EXPECT_NEAR(ro, 10, 1e-9);
    EXPECT_NEAR(po, 0.4, 1e-9);
    EXPECT_NEAR(l1, 6, 1e-9);
    EXPECT_NEAR(l2, 2, 1e-9);
    KY_OK_(ky_tk_vectorCorrect(k, 1, 1, -0.8, &ro, &co, &po));
    EXPECT_NEAR(po, -0.8, 1e-9);
    Obj empty(KY_TYPE_CORRECTION);
    EXPECT_EQ(ky_tk_applyCorrection(empty, a), KY_ERR_EMPTY_OBJECT);
    EXPECT_EQ(ky_tk_genCorrection(a, b, k, 2), KY_ERR_BAD_ARGUMENT);  // six points for degree 2
    EXPECT_EQ(ky_tk_genCorrection(a, b, k, 3), KY_ERR_BAD_ARGUMENT);
}

TEST(Toolkit, DistancesToContours) {
    Obj square(KY_TYPE_CONTOUR), open(KY_TYPE_CONTOUR), inner(KY_TYPE_CONTOUR), m(KY_TYPE_MATRIX);
    setPoints(m, {{0, 0}, {0, 10}, {10, 10}, {10, 0}});
    KY_OK_(ky_cont_fromMatrix(m, square, 1));
    KY_OK_(ky_cont_fromMatrix(m, open, 0));
    struct Case {
        KyHandle c;
        RC p;
        double d;
        RC nearest;
    };
    const Case cases[] = {
        {square, {5, 15}, 5, {5, 10}},
        {square, {5, -3}, 3, {5, 0}},   // beside the closing segment
        {open, {5, -3}, std::hypot(5, 3), {0, 0}},  // no closing segment
        {square, {5, 5}, 5, {0, 5}},
    };
    for (const Case& c : cases) {
        double d = 0, r = 0, col = 0;
        KY_OK_(ky_tk_distanceContPEx(c.c, c.p.r, c.p.c, &d, &r, &col));
        EXPECT_NEAR(d, c.d, 1e-12);
        EXPECT_NEAR(dist({r, col}, c.nearest), 0, 1e-12);
    }
    setPoints(m, {{2, 2}, {2, 8}, {8, 8}, {8, 2}});
    KY_OK_(ky_cont_fromMatrix(m, inner, 1));
    double lo, hi, mean, r, c;
    KY_OK_(ky_tk_distanceContEx(inner, square, &lo, &hi, &mean, &r, &c));
    EXPECT_NEAR(lo, 2, 1e-12);
    EXPECT_NEAR(hi, 2, 1e-12);
    EXPECT_NEAR(mean, 2, 1e-12);
    Obj none(KY_TYPE_CONTOUR);
    EXPECT_EQ(ky_tk_distanceContP(none, 0, 0, &lo), KY_ERR_EMPTY_OBJECT);
}

TEST(Toolkit, IntersectionOfRotatedRectangles) {
    Obj pts(KY_TYPE_MATRIX), poly(KY_TYPE_CONTOUR);
    struct Case {
        double r1, c1, p1, a1, b1, r2, c2, p2, a2, b2;
        int corners;
        double area;
    };
    const Case cases[] = {
        {0, 0, 0, 10, 5, 5, 5, 0, 10, 5, 4, 5 * 15},                     // overlapping boxes
        {0, 0, 0, 10, 5, 0, 100, 0, 10, 5, 0, 0},                        // apart
        {0, 0, 0.3, 10, 5, 0, 0, 0.3, 10, 5, 4, 20 * 10},                // the same
        {0, 0, 0, 10, 10, 0, 0, CV_PI / 4, 10, 10, 8, 400 * (std::sqrt(2.0) - 1) * 2},  // an octagon
    };
    for (const Case& c : cases) {
        KY_OK_(ky_tk_intersectRect2(pts, c.r1, c.c1, c.p1, c.a1, c.b1, c.r2, c.c2, c.p2, c.a2, c.b2));
        EXPECT_EQ(ky_mat_rows(pts), c.corners);
        if (c.corners == 0) continue;
        KY_OK_(ky_cont_fromMatrix(pts, poly, 1));
        double a = 0;
        KY_OK_(ky_cont_area(poly, &a));
        EXPECT_NEAR(a, c.area, 1e-6);
    }
}

// Points on a shape with noise, and a third of them far off it.
struct Noisy {
    std::vector<RC> points;
};
Noisy withOutliers(std::function<RC(double)> shape, int n, double noise, double outlierShare, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0, noise);
    std::uniform_real_distribution<double> far(5, 25);
    Noisy out;
    for (int i = 0; i < n; ++i) {
        RC p = shape(static_cast<double>(i) / n);
        p.r += g(rng), p.c += g(rng);
        if (i % static_cast<int>(1 / outlierShare) == 0) p.r += far(rng);
        out.points.push_back(p);
    }
    return out;
}

TEST(Toolkit, RobustFitsIgnoreOutliersLeastSquaresDoesNot) {
    // line: column = 0.5 row + 3 over rows 0..100
    {
        Obj m(KY_TYPE_MATRIX);
        setPoints(m, withOutliers([](double t) { return RC{100 * t, 50 * t + 3}; }, 120, 0.05, 0.3, 1).points);
        double err[3];
        for (int method = 0; method < 3; ++method) {
            double r1, c1, r2, c2;
            KY_OK_(ky_tk_fitLineEx_B(m, method, &r1, &c1, &r2, &c2));
            // distance of the fitted line from the true one at rows 0 and 100
            auto off = [&](double row) {
                const double t = (row - r1) / (r2 - r1);
                return std::abs(c1 + t * (c2 - c1) - (0.5 * row + 3)) / std::hypot(1, 0.5);
            };
            err[method] = std::max(off(0), off(100));
        }
        EXPECT_GT(err[0], 1.0);   // least squares follows the outliers
        EXPECT_LT(err[2], 0.05);  // Tukey drops them
        EXPECT_LT(err[1], err[0]);
    }
    // circle: centre (50.3, 60.7), radius 22.4
    {
        Obj m(KY_TYPE_MATRIX);
        setPoints(m, withOutliers([](double t) { return RC{50.3 + 22.4 * std::sin(2 * CV_PI * t), 60.7 + 22.4 * std::cos(2 * CV_PI * t)}; },
                                  90, 0.05, 0.25, 2).points);
        double r, c, radius;
        KY_OK_(ky_tk_fitCircleEx_B(m, 2, &r, &c, &radius));
        EXPECT_NEAR(r, 50.3, 0.05);
        EXPECT_NEAR(c, 60.7, 0.05);
        EXPECT_NEAR(radius, 22.4, 0.05);
        KY_OK_(ky_tk_fitCircleEx_B(m, 0, &r, &c, &radius));
        EXPECT_GT(std::abs(radius - 22.4) + std::abs(r - 50.3), 0.5);
    }
    // ellipse: centre (40, 70), phi 0.5, half axes 30 and 12
    {
        const double phi = 0.5;
        auto on = [&](double t) {
            const RC u = dir(phi), v = dir(phi + CV_PI / 2);
            const double a = 30 * std::cos(2 * CV_PI * t), b = 12 * std::sin(2 * CV_PI * t);
            return RC{40 + a * u.r + b * v.r, 70 + a * u.c + b * v.c};
        };
        Obj exact(KY_TYPE_MATRIX), noisy(KY_TYPE_MATRIX);
        std::vector<RC> e;
        for (int i = 0; i < 40; ++i) e.push_back(on(i / 40.0));
        setPoints(exact, e);
        setPoints(noisy, withOutliers(on, 120, 0.05, 0.25, 3).points);
        double r, c, p, r1, r2;
        KY_OK_(ky_tk_fitEllipse(exact, 0, &r, &c, &p, &r1, &r2));
        EXPECT_NEAR(r, 40, 1e-6);
        EXPECT_NEAR(c, 70, 1e-6);
        EXPECT_NEAR(p, phi, 1e-6);
        EXPECT_NEAR(r1, 30, 1e-6);
        EXPECT_NEAR(r2, 12, 1e-6);
        KY_OK_(ky_tk_fitEllipse(noisy, 2, &r, &c, &p, &r1, &r2));
        EXPECT_NEAR(r, 40, 0.1);
        EXPECT_NEAR(c, 70, 0.1);
        EXPECT_NEAR(p, phi, 0.01);
        EXPECT_NEAR(r1, 30, 0.1);
        EXPECT_NEAR(r2, 12, 0.1);
    }
    // too few or unsuitable points
    Obj two(KY_TYPE_MATRIX), line(KY_TYPE_MATRIX);
    setPoints(two, {{0, 0}, {1, 1}});
    setPoints(line, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}});
    double a, b, c, d, e;
    EXPECT_EQ(ky_tk_fitCircleEx_B(two, 0, &a, &b, &c), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_tk_fitCircleEx_B(line, 0, &a, &b, &c), KY_ERR_SINGULAR);
    EXPECT_EQ(ky_tk_fitEllipse(line, 0, &a, &b, &c, &d, &e), KY_ERR_SINGULAR);
    EXPECT_EQ(ky_tk_fitLineEx_B(two, 3, &a, &b, &c, &d), KY_ERR_BAD_ARGUMENT);
}

TEST(Toolkit, PolynomialThroughPoints) {
    Obj m(KY_TYPE_MATRIX);
    std::vector<RC> p;
    for (int r = 100; r <= 200; r += 5) p.push_back({static_cast<double>(r), 2 - 0.5 * r + 0.01 * r * r});
    setPoints(m, p);
    double c[4] = {};
    int32_t n = 0;
    KY_OK_(ky_tk_fitPolyn(m, 2, 4, &n, c));
    EXPECT_EQ(n, 3);
    EXPECT_NEAR(c[0], 2, 1e-6);
    EXPECT_NEAR(c[1], -0.5, 1e-8);
    EXPECT_NEAR(c[2], 0.01, 1e-10);
    EXPECT_EQ(ky_tk_fitPolyn(m, 3, 2, &n, c), KY_ERR_BUFFER_SMALL);
    EXPECT_EQ(n, 4);
    setPoints(m, {{1, 1}, {2, 2}});
    EXPECT_EQ(ky_tk_fitPolyn(m, 2, 4, &n, c), KY_ERR_BAD_ARGUMENT);
}

}  // namespace

namespace {

// Contours of 0, 1 and 2 points, and of one point repeated, through every
// feature and fit: an error code, or numbers; never a NaN or an infinity
// presented as success.
TEST(Toolkit, DegenerateContoursGiveCodesOrNumbers) {
    const std::vector<std::vector<RC>> shapes = {{}, {{3, 4}}, {{3, 4}, {9, 12}}, {{5, 5}, {5, 5}, {5, 5}, {5, 5}, {5, 5}}};
    using Feature = std::function<int32_t(KyHandle, std::vector<double>&)>;
    const std::vector<std::pair<const char*, Feature>> features = {
        {"area", [](KyHandle c, std::vector<double>& o) { o.resize(1); return ky_cont_area(c, &o[0]); }},
        {"center", [](KyHandle c, std::vector<double>& o) { o.resize(2); return ky_cont_center(c, &o[0], &o[1]); }},
        {"length", [](KyHandle c, std::vector<double>& o) { o.resize(1); return ky_cont_length(c, &o[0]); }},
        {"convexity", [](KyHandle c, std::vector<double>& o) { o.resize(1); return ky_cont_convexity(c, &o[0]); }},
        {"circularity", [](KyHandle c, std::vector<double>& o) { o.resize(1); return ky_cont_circularity(c, &o[0]); }},
        {"compactness", [](KyHandle c, std::vector<double>& o) { o.resize(1); return ky_cont_compactness(c, &o[0]); }},
        {"rectangularity", [](KyHandle c, std::vector<double>& o) { o.resize(1); return ky_cont_rectangularity(c, &o[0]); }},
        {"ellipticAxis", [](KyHandle c, std::vector<double>& o) { o.resize(3); return ky_cont_ellipticAxis(c, &o[0], &o[1], &o[2]); }},
        {"orientation", [](KyHandle c, std::vector<double>& o) { o.resize(1); return ky_cont_orientation(c, &o[0]); }},
        {"hullArea", [](KyHandle c, std::vector<double>& o) { o.resize(1); return ky_cont_hullArea(c, &o[0]); }},
        {"smallestRect", [](KyHandle c, std::vector<double>& o) { o.resize(4); return ky_cont_smallestRect(c, &o[0], &o[1], &o[2], &o[3]); }},
        {"smallestRect2", [](KyHandle c, std::vector<double>& o) { o.resize(5); return ky_cont_smallestRect2(c, &o[0], &o[1], &o[2], &o[3], &o[4]); }},
        {"smallestCircle", [](KyHandle c, std::vector<double>& o) { o.resize(3); return ky_cont_smallestCircle(c, &o[0], &o[1], &o[2]); }},
        {"fitLine", [](KyHandle c, std::vector<double>& o) { o.resize(4); return ky_tk_fitLineEx_B(c, 2, &o[0], &o[1], &o[2], &o[3]); }},
        {"fitCircle", [](KyHandle c, std::vector<double>& o) { o.resize(3); return ky_tk_fitCircleEx_B(c, 2, &o[0], &o[1], &o[2]); }},
        {"fitEllipse", [](KyHandle c, std::vector<double>& o) { o.resize(5); return ky_tk_fitEllipse(c, 2, &o[0], &o[1], &o[2], &o[3], &o[4]); }},
        {"distance", [](KyHandle c, std::vector<double>& o) { o.resize(3); return ky_tk_distanceContPEx(c, 1, 1, &o[0], &o[1], &o[2]); }},
    };
    for (size_t k = 0; k < shapes.size(); ++k) {
        Obj c(KY_TYPE_CONTOUR), m(KY_TYPE_MATRIX);
        if (!shapes[k].empty()) {
            setPoints(m, shapes[k]);
            KY_OK_(ky_cont_fromMatrix(m, c, 1));
        }
        for (const auto& [name, f] : features) {
            std::vector<double> out;
            const int32_t rc = f(c, out);
            if (rc != 0) continue;  // a code: fine
            for (double v : out) EXPECT_TRUE(std::isfinite(v)) << name << " of shape " << k;
        }
    }
}

}  // namespace
