// Defect detection on generated surfaces whose defects (scratches, spots,
// dents) lie at known places: against the image's own background, against
// a model learnt from good parts, and along a measurer or a contour round
// a part's edge; the result's getters and the refusals of bad input.
#include <cmath>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "helpers.hpp"

using namespace kytest;

namespace {

// A matte texture: grey 128, smoothed noise of about +-6 and pixel noise
// of sigma 2.
cv::Mat texture(int w, int h, uint32_t seed) {
    // Blurring with sigma 2 shrinks independent noise to about 1 / (2 * sqrt(pi) * 2) = 0.14 of
    // its spread, so sigma 12 becomes about 1.7 and nearly all of it stays within +-6. The second,
    // unblurred layer keeps neighbouring pixels from being too alike.
    cv::Mat n(h, w, CV_32F), fine(h, w, CV_32F);
    cv::RNG rng(seed);
    rng.fill(n, cv::RNG::NORMAL, 0, 12);
    cv::GaussianBlur(n, n, cv::Size(), 2.0);
    rng.fill(fine, cv::RNG::NORMAL, 0, 2);
    // Still float: the planters below work on this image in place, and rounding to bytes happens
    // once, at the end, in u8().
    return 128 + n + fine;
}

// Subtracts from the image in place, through a mask of its own, so the texture's noise stays
// visible inside the scratch. The end points are cv::Point (x, y), while the results report (row,
// column).
void scratch(cv::Mat& t, cv::Point a, cv::Point b, float depth) {
    cv::Mat m = cv::Mat::zeros(t.size(), CV_32F);
    cv::line(m, a, b, cv::Scalar(1), 2, cv::LINE_AA);
    t -= depth * m;
}
// The sign of the contrast picks the kind: 50 makes a light spot, -50 a dark one. As in scratch(),
// the texture survives underneath.
void spot(cv::Mat& t, cv::Point c, int radius, float contrast) {
    cv::Mat m = cv::Mat::zeros(t.size(), CV_32F);
    cv::circle(m, c, radius, cv::Scalar(1), cv::FILLED, cv::LINE_AA);
    t += contrast * m;
}
// A dent: a smooth hollow, dark where the light grazes it.
void dent(cv::Mat& t, cv::Point2d c, double radius, float depth) {
    for (int r = 0; r < t.rows; ++r)
        for (int col = 0; col < t.cols; ++col) {
            // Squared distance from the centre in units of the radius, so the hollow has no hard
            // border. With depth 45 the centre loses 45 grey levels, a pixel at half the radius
            // about 27 and one at the radius about 6.
            const double d2 = ((r - c.y) * (r - c.y) + (col - c.x) * (col - c.x)) / (radius * radius);
            t.at<float>(r, col) -= static_cast<float>(depth * std::exp(-2 * d2));
        }
}

// convertTo rounds and saturates to 0..255, so a defect planted on a very light or dark ground
// would lose contrast here.
cv::Mat u8(const cv::Mat& f) {
    cv::Mat o;
    f.convertTo(o, CV_8U);
    return o;
}

// Reads the eight values of defect i. The tests rely on 0 and 1 as row and column, 2 as the size
// and 3 as the signed mean deviation; the meaning of 4 to 7 differs between surface and path
// results. The checks are EXPECT because ASSERT can't be used in a function that returns a value;
// after a failed call the caller still gets eight numbers.
std::vector<double> valuesOf(KyHandle result, int i) {
    std::vector<double> v(8);
    int32_t n = 0;
    EXPECT_EQ(ky_def_getValue(result, i, 8, &n, v.data()), 0);
    EXPECT_EQ(n, 8);
    return v;
}

// Counts through the "scores" matrix, which has one row per defect, so a result without defects
// must still deliver a matrix, with zero rows.
int defectCount(KyHandle result) {
    Obj m(KY_TYPE_MATRIX);
    EXPECT_EQ(ky_def_getInfo(result, m, "scores"), 0);
    return ky_mat_rows(m);
}

TEST(Defect, SurfacePlantedDefectsAgainstTheImagesOwnBackground) {
    // The three defects lie far apart, so none can be merged with another or matched to the wrong
    // entry of the table below.
    cv::Mat t = texture(240, 200, 1);
    scratch(t, {30, 40}, {90, 70}, 45);   // dark, angle atan(30/60) down to the right
    spot(t, {170, 60}, 4, 50);            // light
    dent(t, {120, 150}, 7, 45);           // dark
    Obj img(KY_TYPE_IMAGE), res(KY_TYPE_DEFECT_RESULT);
    setImage(img, u8(t));
    struct Expect {
        double row, col;
        bool dark;
    };
    // Rows come first here, against the (x, y) order of the planting calls: the scratch from (30,
    // 40) to (90, 70) has its middle at x 60, y 55, hence {55, 60}.
    const Expect planted[] = {{55, 60, true}, {60, 170, false}, {150, 120, true}};
    // Mode 0 looks for dark defects, 1 for light ones and 2 for both.
    for (int32_t mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        KY_OK_(ky_def_detectSurface(img, 0, res, 20, mode));
        int want = 0;
        // In modes 0 and 1 a defect counts when its darkness agrees with the mode. That gives 2
        // for mode 0 (scratch and dent), 1 for mode 1 (spot) and 3 for mode 2.
        for (const Expect& e : planted) want += mode == 2 || (mode == 0) == e.dark;
        // Has to stop the test on a mismatch, because the loop below indexes the result up to the
        // expected count.
        ASSERT_EQ(defectCount(res), want);
        for (int i = 0; i < want; ++i) {
            const auto v = valuesOf(res, i);
            bool matched = false;
            for (const Expect& e : planted)
                if (std::hypot(v[0] - e.row, v[1] - e.col) < 6) {
                    matched = true;
                    EXPECT_EQ(v[3] < 0, e.dark);  // mean deviation's sign
                }
            EXPECT_TRUE(matched) << v[0] << " " << v[1];
        }
    }
    // the scratch: long and thin, along its direction
    KY_OK_(ky_def_detectSurface(img, 0, res, 20, 0));
    // Without this flag the loop would pass silently if no defect lay near the scratch's middle.
    bool seen = false;
    for (int i = 0; i < defectCount(res); ++i) {
        const auto v = valuesOf(res, i);
        if (std::hypot(v[0] - 55, v[1] - 60) > 6) continue;
        seen = true;
        // For a surface defect, values 5 and 6 are its length and width: the drawn length is
        // hypot(60, 30) = 67.1, and the tolerance of 8 leaves room for blurred or clipped ends.
        EXPECT_NEAR(v[5], std::hypot(60, 30), 8);
        EXPECT_LT(v[6], 6);
        // About -0.46 rad: the angle counts as positive upwards, and this scratch runs down to the
        // right.
        EXPECT_NEAR(v[7], -std::atan2(30, 60), 0.1);  // rows grow downwards
    }
    EXPECT_TRUE(seen);
    // inside a region: only what lies in it
    Obj re(KY_TYPE_REGION);
    // Corners are given as row, column, row, column. Rows 100 to 199 and columns 80 to 239 hold
    // the dent at (150, 120) but neither the scratch nor the spot.
    ASSERT_EQ(ky_re_genRectangle(re, 100, 80, 199, 239), 0);
    KY_OK_(ky_def_detectSurface(img, re, res, 20, 2));
    ASSERT_EQ(defectCount(res), 1);
    EXPECT_NEAR(valuesOf(res, 0)[1], 120, 5);
}

TEST(Defect, CleanTexturesGiveNoDefects) {
    // The sensitivity is the same 20 that has to find the planted defects above, so the two tests
    // hold it from both sides: a change that finds more must not start to report plain texture.
    for (uint32_t seed : {2u, 3u, 4u, 5u}) {
        Obj img(KY_TYPE_IMAGE), res(KY_TYPE_DEFECT_RESULT);
        setImage(img, u8(texture(200, 160, seed)));
        KY_OK_(ky_def_detectSurface(img, 0, res, 20, 2));
        EXPECT_EQ(defectCount(res), 0) << seed;
    }
}

TEST(Defect, ResultGettersByIndexAndName) {
    cv::Mat t = texture(160, 120, 9);
    // Both spots are dark, to suit mode 0, and differ in radius so that the order by size is
    // certain: roughly 79 pixels against 28.
    spot(t, {40, 40}, 5, -50);
    spot(t, {120, 80}, 3, -50);
    Obj img(KY_TYPE_IMAGE), res(KY_TYPE_DEFECT_RESULT);
    setImage(img, u8(t));
    KY_OK_(ky_def_detectSurface(img, 0, res, 20, 0));
    ASSERT_EQ(defectCount(res), 2);
    // largest first; each an object of the type reported
    EXPECT_GT(valuesOf(res, 0)[2], valuesOf(res, 1)[2]);
    EXPECT_EQ(ky_def_getObjectType(res, 0), KY_TYPE_REGION);
    // Index 2 is one past the last defect. The type query answers 0 there, where getObject and
    // getValue return an error code.
    EXPECT_EQ(ky_def_getObjectType(res, 2), 0);
    Obj one(KY_TYPE_REGION), all(KY_TYPE_REGION), regions(KY_TYPE_LIST), contours(KY_TYPE_LIST), dev(KY_TYPE_IMAGE);
    KY_OK_(ky_def_getObject(res, one, 0));
    double area, row, col;
    KY_OK_(ky_re_areaCenter(one, &area, &row, &col));
    EXPECT_NEAR(row, 40, 1);
    EXPECT_NEAR(col, 40, 1);
    // The region's own area has to agree with value 2, which ties the object and the table of
    // values to the same defect.
    EXPECT_NEAR(area, valuesOf(res, 0)[2], 0.5);
    struct Info {
        const char* name;
        int32_t type;
    };
    // "profile" exists only for results along a path, so for a surface result it reports type 0,
    // just as an unknown name does.
    for (const Info& i : {Info{"regions", KY_TYPE_REGION}, Info{"contours", KY_TYPE_LIST}, Info{"scores", KY_TYPE_MATRIX},
                          Info{"image", KY_TYPE_IMAGE}, Info{"profile", 0}, Info{"nonsense", 0}})
        EXPECT_EQ(ky_def_getInfoType(res, i.name), i.type) << i.name;
    KY_OK_(ky_def_getInfo(res, all, "regions"));
    double a2;
    KY_OK_(ky_re_areaCenter(all, &a2, &row, &col));
    // "regions" joins all defects in one region. The areas simply add up because the two spots
    // don't overlap.
    EXPECT_NEAR(a2, valuesOf(res, 0)[2] + valuesOf(res, 1)[2], 0.5);
    KY_OK_(ky_def_getInfo(res, dev, "image"));
    EXPECT_EQ(ky_img_width(dev), 160);
    // Deviations have a sign and fractions, so the image comes back as float, at the size of the
    // input.
    EXPECT_EQ(ky_img_dataType(dev), KY_F32);
    // The last argument selects the kind of list: 0 for regions, 1 for contours, with one entry
    // per defect in each.
    KY_OK_(ky_def_getResult(res, regions, 0));
    KY_OK_(ky_def_getResult(res, contours, 1));
    EXPECT_EQ(ky_list_count_o(regions), 2);
    ASSERT_EQ(ky_list_count_o(contours), 2);
    // the border of the first defect: a closed contour round the spot
    int32_t points = 0;
    KY_OK_(ky_cont_count(ky_list_get(contours, 0), &points));
    // A circle of radius 5 is about 31 pixels round, so more than 20 points means the whole border
    // was followed and not just a part of it.
    EXPECT_GT(points, 20);
}

// A printed pattern: bars (each pixel the share of it on a light bar, from
// 8 samples across) and a ramp, the same on every part up to a shift dx,
// with noise.
cv::Mat pattern(uint32_t seed, double dx = 0) {
    // The upper 60 rows carry the bars, with sharp contrast, and the lower 60 the ramp, so one
    // image tests a model both at edges and on smooth ground.
    cv::Mat p(120, 160, CV_32F);
    for (int r = 0; r < p.rows; ++r)
        for (int c = 0; c < p.cols; ++c) {
            double light = 0;
            for (int k = 0; k < 8; ++k) {
                const double x = c - 0.5 + (k + 0.5) / 8 - dx;
                // Bars are 10 pixels wide and change at x = 5, 15, 25 and so on. Column 5 has 4 of
                // its 8 samples on the light bar without a shift and 2 with dx = 0.3, so its grey
                // goes from 120 to 95 before the blur; a sub-pixel shift therefore shows at the
                // edges.
                light += (static_cast<int>(std::floor((x + 5) / 10)) & 1) / 8.0;
            }
            p.at<float>(r, c) = static_cast<float>(r < 60 ? 70 + 100 * light : 60 + (c - dx) * 0.8);
        }
    cv::GaussianBlur(p, p, cv::Size(), 0.8);
    cv::Mat n(p.size(), CV_32F);
    // The seed drives only the noise, added after the blur so that it stays independent from pixel
    // to pixel. The pattern itself depends on dx alone.
    cv::RNG(seed).fill(n, cv::RNG::NORMAL, 0, 3);
    return p + n;
}

TEST(Defect, ModelOfGoodPartsFindsWhatTheyDoNotShow) {
    Obj good(KY_TYPE_LIST), model(KY_TYPE_DEFECT_MODEL), res(KY_TYPE_DEFECT_RESULT);
    for (uint32_t s = 0; s < 5; ++s) {
        Obj g(KY_TYPE_IMAGE);
        setImage(g, u8(pattern(100 + s)));
        KY_OK_(ky_list_append(good, g));
    }
    // The same model handle is trained twice, first from the list of five and then from a single
    // image, so the second creation has to replace the first completely. createMr takes either
    // type of handle.
    for (bool several : {true, false}) {
        SCOPED_TRACE(several);
        if (several) KY_OK_(ky_def_createMr(good, model, 2));
        else KY_OK_(ky_def_createMr(ky_list_get(good, 0), model, 2));
        double images = 0;
        KY_OK_(ky_def_getParamMr(model, "images", &images));
        EXPECT_EQ(images, several ? 5 : 1);
        // good parts, also a little out of place: nothing
        for (double dx : {0.0, 0.3}) {
            Obj img(KY_TYPE_IMAGE);
            // Seed 200 is not among the training seeds 100 to 104, so the model meets noise it has
            // not seen. The shift of 0.3 changes the greys at bar edges by far more than the noise
            // does.
            setImage(img, u8(pattern(200, dx)));
            KY_OK_(ky_def_applyMr(img, model, res));
            EXPECT_EQ(defectCount(res), 0) << dx;
        }
        // a light spot on a light bar and a dark scratch over the ramp
        cv::Mat bad = pattern(300);
        spot(bad, {45, 30}, 3, 45);
        // The middle of this scratch is x 120, y 90, which is what the checks on row 90 and column
        // 120 expect.
        scratch(bad, {100, 80}, {140, 100}, 35);
        Obj img(KY_TYPE_IMAGE);
        setImage(img, u8(bad));
        KY_OK_(ky_def_applyMr(img, model, res));
        ASSERT_EQ(defectCount(res), 2);
        const auto a = valuesOf(res, 0), b = valuesOf(res, 1);
        // Tells the two defects apart by area instead of relying on their order: the scratch is
        // about 45 pixels long, the spot only 3 in radius.
        const auto& scr = a[2] > b[2] ? a : b;
        const auto& sp = a[2] > b[2] ? b : a;
        EXPECT_NEAR(scr[0], 90, 4);
        EXPECT_NEAR(scr[1], 120, 4);
        EXPECT_LT(scr[3], 0);
        EXPECT_NEAR(sp[0], 30, 3);
        EXPECT_NEAR(sp[1], 45, 3);
        EXPECT_GT(sp[3], 0);
        // dark only: the scratch
        KY_OK_(ky_def_setParamMr(model, "mode", 0));
        KY_OK_(ky_def_applyMr(img, model, res));
        EXPECT_EQ(defectCount(res), 1);
        KY_OK_(ky_def_setParamMr(model, "mode", 2));
    }
}

// A light disc of radius 40 at (100, 100) on a dark ground, its border
// pushed in by `notch` pixels over the arc around angle 0 (to the right).
cv::Mat disc(double notch, uint32_t seed) {
    cv::Mat m(200, 200, CV_32F);
    constexpr int ss = 4;
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c) {
            // Counts how many of the 4 x 4 sample points of this pixel lie inside, which gives the
            // border sub-pixel accuracy.
            int in = 0;
            for (int i = 0; i < ss; ++i)
                for (int j = 0; j < ss; ++j) {
                    const double y = r - 0.5 + (i + 0.5) / ss - 100, x = c - 0.5 + (j + 0.5) / ss - 100;
                    const double a = std::atan2(-y, x);
                    // 0.2 rad on a radius of 40 is 8 pixels to each side, so the notch is about 16
                    // pixels long.
                    const double radius = 40 - (std::abs(a) < 0.2 ? notch : 0.0);
                    in += std::hypot(x, y) < radius;
                }
            // From 50 outside to 200 inside; a pixel with 8 of its 16 samples inside gets 125.
            m.at<float>(r, c) = static_cast<float>(50 + 150.0 * in / (ss * ss));
        }
    cv::Mat n(m.size(), CV_32F);
    cv::RNG(seed).fill(n, cv::RNG::NORMAL, 0, 2);
    return m + n;
}

TEST(Defect, PathAlongAMeasurerAndAlongAContour) {
    Obj good(KY_TYPE_IMAGE), dented(KY_TYPE_IMAGE), still(KY_TYPE_IMAGE);
    // Each image has its own seed, so the good part under test is never just the training image
    // again.
    setImage(good, u8(disc(0, 1)));
    setImage(still, u8(disc(0, 2)));
    setImage(dented, u8(disc(4, 3)));
    Obj measure(KY_TYPE_MEASURE), contour(KY_TYPE_CONTOUR);
    KY_OK_(ky_meas_createCircle(measure, 100, 100, 40, 20, 3));
    // Equal radii make the ellipse a circle of radius 40 round (100, 100), the same path the
    // measurer follows, so both ways must lead to the same findings.
    KY_OK_(ky_cont_genEllipse(contour, 100, 100, 0, 40, 40));
    for (bool byContour : {false, true}) {
        SCOPED_TRACE(byContour);
        Obj model(KY_TYPE_DEFECT_MODEL), res(KY_TYPE_DEFECT_RESULT);
        if (byContour) KY_OK_(ky_def_createMrCont2(good, contour, model, 2));
        else {
            // The order matters: the measurer can be set only on a model that has been trained,
            // while createMrCont2 does both in one call.
            KY_OK_(ky_def_createMr(good, model, 2));
            KY_OK_(ky_def_setMrHandleMr(model, measure));
        }
        double positions = 0;
        KY_OK_(ky_def_getParamMr(model, "positions", &positions));
        EXPECT_GT(positions, 20);
        KY_OK_(ky_def_applyMr(still, model, res));
        EXPECT_EQ(defectCount(res), 0);
        KY_OK_(ky_def_applyMr(dented, model, res));
        ASSERT_EQ(defectCount(res), 1);
        const auto v = valuesOf(res, 0);
        EXPECT_NEAR(v[0], 100, 3);  // centred on the notch
        // The position is given on the nominal path at column 40 + 100 = 140, although the notched
        // border itself lies at about 136.
        EXPECT_NEAR(v[1], 140, 3);  // (on the path)
        // Along a path, value 4 is the displacement of the edge. Only its size is checked, since
        // the sign depends on which way across the path counts as positive.
        EXPECT_NEAR(std::abs(v[4]), 4, 0.7);  // moved by the notch's depth
        EXPECT_EQ(v[7], 0);                   // the edge was there, only moved
        EXPECT_EQ(ky_def_getObjectType(res, 0), KY_TYPE_CONTOUR);
        EXPECT_EQ(ky_def_getInfoType(res, "profile"), KY_TYPE_MATRIX);
        EXPECT_EQ(ky_def_getInfoType(res, "image"), 0);
        Obj profile(KY_TYPE_MATRIX), edge(KY_TYPE_CONTOUR);
        KY_OK_(ky_def_getInfo(res, profile, "profile"));
        // One column per measuring position along the path, so the profile's width must equal the
        // "positions" parameter.
        EXPECT_EQ(ky_mat_cols(profile), static_cast<int>(positions));
        KY_OK_(ky_def_getObject(res, edge, 0));
        int32_t n = 0;
        KY_OK_(ky_cont_count(edge, &n));
        // Here value 2 is the number of contour points, where a surface defect has its area.
        EXPECT_EQ(n, static_cast<int32_t>(v[2]));
        // a looser tolerance accepts the notch
        KY_OK_(ky_def_setParamMr(model, "tolerance", 5));
        KY_OK_(ky_def_applyMr(dented, model, res));
        EXPECT_EQ(defectCount(res), 0);
    }
    // a broken-off piece wider than the search: no edge there at all
    cv::Mat broken = disc(0, 4);
    // Covers columns 126 to 155 and rows 94 to 106 with the background's grey, centred on row 100.
    // The border moves from column 140 to 126, 14 pixels off the path.
    cv::rectangle(broken, cv::Rect(126, 94, 30, 13), cv::Scalar(50), cv::FILLED);
    Obj img(KY_TYPE_IMAGE), model(KY_TYPE_DEFECT_MODEL), res(KY_TYPE_DEFECT_RESULT);
    setImage(img, u8(broken));
    KY_OK_(ky_def_createMrCont2(good, contour, model, 2));
    KY_OK_(ky_def_applyMr(img, model, res));
    ASSERT_EQ(defectCount(res), 1);
    const auto v = valuesOf(res, 0);
    EXPECT_NEAR(v[0], 100, 3);
    EXPECT_NEAR(v[1], 140, 3);
    // Value 7 tells a missing edge from a moved one: it was 0 for the notch above.
    EXPECT_GT(v[7], 3);
}

TEST(Defect, BadInputIsRefusedWithoutLeaks) {
    // Taken before the inner block opens. That block has to close before the second count, since
    // its handles are released at its end.
    const int32_t live = ky_obj_liveCount();
    {
        Obj img(KY_TYPE_IMAGE), small(KY_TYPE_IMAGE), none(KY_TYPE_IMAGE), res(KY_TYPE_DEFECT_RESULT);
        Obj fresh(KY_TYPE_DEFECT_RESULT), model(KY_TYPE_DEFECT_MODEL), untrained(KY_TYPE_DEFECT_MODEL);
        Obj empty(KY_TYPE_REGION), off(KY_TYPE_REGION), list(KY_TYPE_LIST), mixed(KY_TYPE_LIST), sizes(KY_TYPE_LIST);
        Obj single(KY_TYPE_MEASURE), unset(KY_TYPE_MEASURE), point(KY_TYPE_CONTOUR), out(KY_TYPE_REGION);
        Obj mat(KY_TYPE_MATRIX), contour(KY_TYPE_CONTOUR);
        setImage(img, u8(texture(80, 60, 1)));
        setImage(small, u8(texture(40, 30, 1)));
        // A region with pixels, but all of them outside the 80 x 60 image. It differs from the
        // empty region, yet must be refused with the same code.
        ASSERT_EQ(ky_re_genRectangle(off, 500, 500, 510, 510), 0);
        KY_OK_(ky_list_append(mixed, img));
        KY_OK_(ky_list_append(mixed, off));
        KY_OK_(ky_list_append(sizes, img));
        KY_OK_(ky_list_append(sizes, small));
        // One measuring rectangle is not a path, so it is valid as a measurer but can't serve a
        // defect model.
        KY_OK_(ky_meas_genRect2(single, 30, 40, 0, 10, 2, 1));
        const double one[2] = {10, 10};
        Obj onePoint(KY_TYPE_MATRIX);
        ASSERT_EQ(ky_mat_genData(onePoint, 1, 2, one), 0);
        ASSERT_EQ(ky_cont_fromMatrix(onePoint, point, 0), 0);
        KY_OK_(ky_def_createMr(img, model, 2));
        // Leaves a valid result with no defects. The cases below need it: index 0 is then out of
        // range, whereas the result `fresh`, never filled, counts as empty.
        KY_OK_(ky_def_detectSurface(img, 0, res, 20, 2));
        int32_t count = 0;
        double v[8], value = 0;
        struct Case {
            const char* what;
            int32_t got, want;
        };
        // The calls run in the order listed, because a braced list is evaluated from left to
        // right. All the refused detections write to `res`, and later cases still read it as a
        // valid result, so a refusal must not empty it. The null count is paired with index 0,
        // itself out of range, which fixes that the pointer is checked first.
        const Case cases[] = {
            {"zero sensitivity", ky_def_detectSurface(img, 0, res, 0, 2), KY_ERR_BAD_ARGUMENT},
            {"NaN sensitivity", ky_def_detectSurface(img, 0, res, std::nan(""), 2), KY_ERR_BAD_ARGUMENT},
            {"unknown mode", ky_def_detectSurface(img, 0, res, 20, 3), KY_ERR_BAD_ARGUMENT},
            {"empty region", ky_def_detectSurface(img, empty, res, 20, 2), KY_ERR_EMPTY_OBJECT},
            {"region off the image", ky_def_detectSurface(img, off, res, 20, 2), KY_ERR_EMPTY_OBJECT},
            {"empty image", ky_def_detectSurface(none, 0, res, 20, 2), KY_ERR_EMPTY_OBJECT},
            {"result of another type", ky_def_detectSurface(img, 0, model, 20, 2), KY_ERR_WRONG_TYPE},
            {"apply before training", ky_def_applyMr(img, untrained, res), KY_ERR_EMPTY_OBJECT},
            {"image of another size", ky_def_applyMr(small, model, res), KY_ERR_TYPE_MISMATCH},
            {"no good images", ky_def_createMr(list, untrained, 2), KY_ERR_EMPTY_OBJECT},
            {"a region among the good images", ky_def_createMr(mixed, untrained, 2), KY_ERR_WRONG_TYPE},
            {"good images of two sizes", ky_def_createMr(sizes, untrained, 2), KY_ERR_TYPE_MISMATCH},
            {"create with an unknown mode", ky_def_createMr(img, untrained, -1), KY_ERR_BAD_ARGUMENT},
            {"contour of one point", ky_def_createMrCont2(img, point, untrained, 2), KY_ERR_EMPTY_OBJECT},
            {"empty contour", ky_def_createMrCont2(img, contour, untrained, 2), KY_ERR_EMPTY_OBJECT},
            {"unknown parameter", ky_def_setParamMr(model, "colour", 1), KY_ERR_UNKNOWN_PARAM},
            {"unknown parameter read", ky_def_getParamMr(model, "colour", &value), KY_ERR_UNKNOWN_PARAM},
            {"negative tolerance", ky_def_setParamMr(model, "tolerance", -1), KY_ERR_BAD_ARGUMENT},
            {"fractional mode", ky_def_setParamMr(model, "mode", 1.5), KY_ERR_BAD_ARGUMENT},
            {"infinite sensitivity", ky_def_setParamMr(model, "sensitivity", INFINITY), KY_ERR_BAD_ARGUMENT},
            {"measurer for an untrained model", ky_def_setMrHandleMr(untrained, single), KY_ERR_EMPTY_OBJECT},
            {"a single measuring region", ky_def_setMrHandleMr(model, single), KY_ERR_WRONG_TYPE},
            {"an empty measurer", ky_def_setMrHandleMr(model, unset), KY_ERR_EMPTY_OBJECT},
            {"getters of an empty result", ky_def_getValue(fresh, 0, 8, &count, v), KY_ERR_EMPTY_OBJECT},
            {"index out of range", ky_def_getValue(res, 0, 8, &count, v), KY_ERR_OUT_OF_RANGE},
            {"null count", ky_def_getValue(res, 0, 8, nullptr, v), KY_ERR_NULL_POINTER},
            {"object out of range", ky_def_getObject(res, out, 0), KY_ERR_OUT_OF_RANGE},
            {"unknown information", ky_def_getInfo(res, out, "colour"), KY_ERR_BAD_ARGUMENT},
            {"information of the other kind", ky_def_getInfo(res, mat, "profile"), KY_ERR_NOT_SUPPORTED},
            {"information into the wrong type", ky_def_getInfo(res, mat, "regions"), KY_ERR_WRONG_TYPE},
            {"unknown result kind", ky_def_getResult(res, list, 2), KY_ERR_BAD_ARGUMENT},
            {"result list of another type", ky_def_getResult(res, out, 0), KY_ERR_WRONG_TYPE},
            {"forged handle", ky_def_applyMr(img, 0xBADC0DE, res), KY_ERR_INVALID_HANDLE},
        };
        for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what << ": " << errText(c.got);
        // The two type queries have no error code to return, so for an empty result they answer 0.
        EXPECT_EQ(ky_def_getObjectType(fresh, 0), 0);
        EXPECT_EQ(ky_def_getInfoType(fresh, "regions"), 0);
        EXPECT_EQ(ky_obj_isEmpty(untrained), 1);  // the refused creations left it untrained
        // a buffer too small for the values: what fits, and said so
        Obj spotted(KY_TYPE_IMAGE);
        cv::Mat t = texture(80, 60, 1);
        spot(t, {40, 30}, 4, 60);
        setImage(spotted, u8(t));
        KY_OK_(ky_def_detectSurface(spotted, 0, res, 20, 2));
        // Room for three of the eight values: the call fills those, sets the count to 3 and still
        // returns an error, so a caller can't take the part for the whole.
        EXPECT_EQ(ky_def_getValue(res, 0, 3, &count, v), KY_ERR_BUFFER_SMALL);
        EXPECT_EQ(count, 3);
        // This time index 0 exists, so the refusal comes from the matrix handle, which can't hold
        // a region.
        EXPECT_EQ(ky_def_getObject(res, mat, 0), KY_ERR_WRONG_TYPE);
    }
    // Compares with the count from before the block, so anything a refused call created and did
    // not release would show here.
    EXPECT_EQ(ky_obj_liveCount(), live);
}

}  // namespace
