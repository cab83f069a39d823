// Calibration: plates, point mappings, calibration from synthetic views of a
// known plate taken with a known camera, poses, image-world transforms,
// camera parameter files, and the error of every kind of bad input.
//
// The views are rendered by the test itself: every camera pixel is split
// into 2 x 2 samples, each sample's ray (lens distortion inverted) is cut
// with the plate plane, the plate image is read there, and the samples are
// averaged.
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "helpers.hpp"

using namespace kytest;
namespace fs = std::filesystem;

namespace {

// The known camera.
struct Camera {
    // Lengths are in pixels and follow OpenCV: x is the column, y the row. The principal point is
    // off the image centre (239.5, 179.5) and fx differs from fy, so code that swaps the axes or
    // assumes the centre gives wrong numbers in the tests.
    cv::Size size{480, 360};
    double fx = 520, fy = 522, cx = 241.3, cy = 178.6;
    double k1 = -0.15, k2 = 0.05, p1 = 0.0008, p2 = -0.0005;
    cv::Matx33d K() const { return {fx, 0, cx, 0, fy, cy, 0, 0, 1}; }
    // OpenCV's order is k1, k2, p1, p2, k3, with k3 fixed at 0 here. The library's own value list,
    // unpacked by decom, puts k3 before p1, so the two must not be compared index by index.
    cv::Mat D() const { return (cv::Mat_<double>(1, 5) << k1, k2, p1, p2, 0.0); }
};

// Angles are in radians. The product turns a vector about z first, then y, then x. Tests compare
// a, b and g directly with the angles from ky_calib_getPoseEuler, so this order has to stay the
// same as the library's.
cv::Matx33d eulerR(double a, double b, double g) {
    const cv::Matx33d rx(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a));
    const cv::Matx33d ry(std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b));
    const cv::Matx33d rz(std::cos(g), -std::sin(g), 0, std::sin(g), std::cos(g), 0, 0, 0, 1);
    return rx * ry * rz;
}

// Maps world to camera coordinates: Xc = R * Xw + tvec, in mm. The rotation is kept as a Rodrigues
// vector because cv::projectPoints takes it in that form; R() expands it again for the ray
// arithmetic in render.
struct Pose {
    cv::Vec3d rvec, tvec;
    cv::Matx33d R() const {
        cv::Matx33d r;
        cv::Rodrigues(rvec, r);
        return r;
    }
};

// Plate turned by (a, b, g), its point `centre` on the optical axis at
// distance z, moved by (ox, oy).
Pose view(double a, double b, double g, cv::Point3d centre, double z, double ox = 0, double oy = 0) {
    const cv::Matx33d R = eulerR(a, b, g);
    Pose p;
    cv::Rodrigues(R, p.rvec);
    // Solves R * centre + t = (ox, oy, z) for t. The translation therefore belongs to world (0, 0,
    // 0), not to the centre: for a = 0.35, b = 0, g = 0.05, centre (35, 25, 0) and z = 170, the
    // rotated centre has depth 9.2, so tvec[2] is about 160.8. Tests must compare a measured z
    // with tvec[2], not with the z passed in here.
    p.tvec = cv::Vec3d(ox, oy, z) - R * cv::Vec3d(centre.x, centre.y, centre.z);
    return p;
}

// Gives the exact image points as (column, row), which serve as ground truth. With distort off the
// coefficients are zeros, which gives the ideal pinhole positions that an undistorted image should
// show.
std::vector<cv::Point2d> project(const Camera& c, const Pose& p, const std::vector<cv::Point3d>& w, bool distort = true) {
    std::vector<cv::Point2d> img;
    cv::projectPoints(w, p.rvec, p.tvec, c.K(), distort ? c.D() : cv::Mat::zeros(1, 5, CV_64F), img);
    return img;
}

// Points run row by row with x growing along a row, the same order in which the library returns
// plate points. Comparisons by index and ky_calib_error depend on that order.
std::vector<cv::Point3d> grid(int rows, int cols, double step) {
    std::vector<cv::Point3d> w;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) w.emplace_back(j * step, i * step, 0.0);
    return w;
}

// The view of a plate image (origin: plate-image pixel of world (0, 0);
// ppm: plate pixels per mm). The plate position of every sample is
// computed exactly on a lattice of every 4th sample and interpolated
// bilinearly in between (the map is smooth: far below 0.001 px off).
cv::Mat render(const Camera& c, const Pose& p, const cv::Mat& plate, cv::Point2d origin, double ppm) {
    // ss is the number of samples per pixel along each axis, step the spacing of the exact lattice
    // counted in samples. Two samples per axis are what the final resize averages into one pixel.
    constexpr int ss = 2, step = 4;
    const int w = c.size.width * ss, h = c.size.height * ss;
    // The interpolation reads the lattice node after the one a sample falls in. With w = 960 the
    // last sample has gx = 959 / 4 = 239 and needs node 240; with w = 962 it would need node 241.
    // Adding 2 covers both cases, so the read stays inside the lattice.
    const int gw = w / step + 2, gh = h / step + 2;
    std::vector<cv::Point2d> px(static_cast<size_t>(gw) * gh);
    // Converts a sample index to pixel coordinates in which pixel centres are whole numbers.
    // Samples 0 and 1 lie at -0.25 and +0.25, whose mean is 0, the centre of pixel 0. Lattice node
    // 1 is sample 4 and lies at 1.75. Dropping either half would shift the rendered view by a
    // fraction of a pixel and bias every measured position.
    for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x)
            px[static_cast<size_t>(y) * gw + x] = {(x * step + 0.5) / ss - 0.5, (y * step + 0.5) / ss - 0.5};
    std::vector<cv::Point2d> n;
    // Without a rotation or a new camera matrix the results are normalised coordinates (x/z, y/z),
    // which is what the ray directions below need. The distortion has no closed inverse, so it is
    // solved iteratively, with tight limits that keep the remaining error far below the tolerances
    // of the tests.
    cv::undistortPoints(px, n, c.K(), c.D(), cv::noArray(), cv::noArray(),
                        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 50, 1e-12));
    // The transpose of a rotation is its inverse, so Rt takes camera directions to world
    // directions, and C is the camera centre in world coordinates.
    const cv::Matx33d Rt = p.R().t();
    const cv::Vec3d C = -(Rt * p.tvec);
    std::vector<cv::Point2d> at(n.size());
    for (size_t i = 0; i < n.size(); ++i) {
        const cv::Vec3d d = Rt * cv::Vec3d(n[i].x, n[i].y, 1);
        // Chooses s so that C.z + s * d.z = 0, the point where the ray meets the plate plane z =
        // 0. The ray must not run parallel to the plate, so poses passed to render may not show
        // the plate edge on.
        const double s = -C[2] / d[2];
        at[i] = {origin.x + (C[0] + s * d[0]) * ppm, origin.y + (C[1] + s * d[1]) * ppm};
    }
    // cv::remap takes its maps as 32-bit floats, so the positions are computed in double and
    // narrowed only when stored.
    cv::Mat mx(h, w, CV_32F), my(h, w, CV_32F);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Splits a sample index into its lattice cell and the fraction inside the cell: sample
            // 6 gives gx = 1 and fx = 0.5, halfway between nodes 1 and 2. Here fx and fy are these
            // fractions, not the focal lengths.
            const int gx = x / step, gy = y / step;
            const double fx = double(x % step) / step, fy = double(y % step) / step;
            // Corner of the current cell, i steps to the right and j steps down.
            auto g = [&](int i, int j) { return at[static_cast<size_t>(gy + j) * gw + gx + i]; };
            const cv::Point2d q = (1 - fy) * ((1 - fx) * g(0, 0) + fx * g(1, 0)) + fy * ((1 - fx) * g(0, 1) + fx * g(1, 1));
            mx.at<float>(y, x) = static_cast<float>(q.x);
            my.at<float>(y, x) = static_cast<float>(q.y);
        }
    cv::Mat big, out;
    // Rays that miss the plate image read 255. The plates have a white margin, so plate and
    // background merge and the edge of the plate adds no contour that a search could mistake for a
    // mark.
    cv::remap(plate, big, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255));
    // For a reduction by exactly 2, INTER_AREA takes the mean of each 2 x 2 block, which is the
    // averaging of the samples into one camera pixel.
    cv::resize(big, out, c.size, 0, 0, cv::INTER_AREA);
    return out;
}

// The dot plate of the tests: 6 x 8 dots 10 mm apart, 5 mm across, at
// 10 pixels per mm; world (0, 0) is the first dot, 10 mm from the corner.
constexpr int kRows = 6, kCols = 8;
constexpr double kDist = 10, kDiam = 5, kPpm = 10;
// The middle of the dot field in mm: (8 - 1) * 10 / 2 = 35 and (6 - 1) * 10 / 2 = 25. Views aimed
// at it keep the dots around the optical axis.
const cv::Point3d kCentre(35, 25, 0);

cv::Mat dotPlate() {
    Obj plate(KY_TYPE_IMAGE);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns something.
    EXPECT_EQ(ky_calib_genScaTab(plate, kRows, kCols, kDist, kDiam, static_cast<int32_t>(kPpm)), 0);
    return getImage(plate);
}
// The first dot is 10 mm, or 100 pixels, from the image edge. The edge itself lies at -0.5 when
// pixel centres are whole numbers, hence 99.5. The same half pixel appears in the expected plate
// positions of the tests.
cv::Point2d dotOrigin() { return {kDist * kPpm - 0.5, kDist * kPpm - 0.5}; }

cv::Mat matOf(KyHandle h) {
    const int r = ky_mat_rows(h), c = ky_mat_cols(h);
    cv::Mat m(r, c, CV_64F);
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) ky_mat_getValue(h, i, j, &m.at<double>(i, j));
    return m;
}
// The conversion gives a freshly allocated, continuous matrix of doubles, so one pointer covers
// all rows, whatever type or layout m had. A failed ASSERT leaves only this helper; the calling
// test goes on.
void setMat(KyHandle h, const cv::Mat& m) {
    cv::Mat d;
    m.convertTo(d, CV_64F);
    ASSERT_EQ(ky_mat_genData(h, d.rows, d.cols, d.ptr<double>()), 0);
}
// n x 2 (row, col) of (x = col, y = row) points
void setImagePoints(KyHandle h, const std::vector<cv::Point2d>& p) {
    cv::Mat m(static_cast<int>(p.size()), 2, CV_64F);
    for (size_t i = 0; i < p.size(); ++i) {
        // The library takes image points as (row, column), so the pair is swapped here: the OpenCV
        // point (30, 20) is stored as 20, 30. World points, below, keep their x, y, z order.
        m.at<double>(static_cast<int>(i), 0) = p[i].y;
        m.at<double>(static_cast<int>(i), 1) = p[i].x;
    }
    setMat(h, m);
}
void setWorldPoints(KyHandle h, const std::vector<cv::Point3d>& p) {
    cv::Mat m(static_cast<int>(p.size()), 3, CV_64F);
    for (size_t i = 0; i < p.size(); ++i) {
        m.at<double>(static_cast<int>(i), 0) = p[i].x;
        m.at<double>(static_cast<int>(i), 1) = p[i].y;
        m.at<double>(static_cast<int>(i), 2) = p[i].z;
    }
    setMat(h, m);
}

// Fetches the twelve scalar values and drops the matrix. Mind the positions: cy is at index 8 and
// cx at index 9, the reverse of the usual order, and k1 is at index 1.
std::vector<double> decom(KyHandle cam) {
    Obj K(KY_TYPE_MATRIX);
    std::vector<double> v(12);
    int32_t n = 0;
    EXPECT_EQ(ky_calib_decomCamParam(cam, K, 12, &n, v.data()), 0);
    EXPECT_EQ(n, 12);
    return v;  // focus k1 k2 k3 p1 p2 sx sy cy cx width height
}

// Non-coplanar points: two planes of a box, 3 x 4 each.
std::vector<cv::Point3d> box(double s = 1) {
    // One plane is z = 0 with y from 0 to 30, the other y = 45 with z from -10 to -40 (for s = 1),
    // 24 points in all. The two are appended alternately, so even a short prefix of the list
    // contains points of both planes.
    std::vector<cv::Point3d> w;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) {
            w.emplace_back(j * 15.0 * s, i * 15.0 * s, 0.0);
            w.emplace_back(j * 15.0 * s, 45.0 * s, (-10.0 - i * 15.0) * s);
        }
    return w;
}

// Three rendered views of the dot plate, turned differently, and the
// calibration from them (once for the suite).
struct Calibrated {
    Camera cam;
    std::vector<Pose> poses;
    std::vector<cv::Mat> images;
    KyHandle param = 0;
    int32_t code = -1;
    Calibrated() {
        // The plate is tilted about x, about y and about both, and the last view is also turned by
        // 1.2 rad about z. Differing tilts are needed: parallel plate planes do not determine the
        // camera, as a later test shows. The first pose matters most, because the calibration
        // result carries the pose of the first view.
        poses = {view(0.35, 0.0, 0.05, kCentre, 170), view(-0.3, 0.3, -0.1, kCentre, 180, 5, -4),
                 view(0.05, -0.4, 0.2, kCentre, 175, -3, 3), view(0.25, 0.3, 1.2, kCentre, 165)};
        const cv::Mat plate = dotPlate();
        images.resize(poses.size());
        // Views can be rendered in parallel because images already has its full size and each
        // iteration writes its own element. The camera, poses and plate are only read.
        cv::parallel_for_(cv::Range(0, static_cast<int>(poses.size())), [&](const cv::Range& r) {
            for (int i = r.start; i < r.end; ++i)
                images[static_cast<size_t>(i)] = render(cam, poses[static_cast<size_t>(i)], plate, dotOrigin(), kPpm);
        });
        Obj list(KY_TYPE_LIST);
        for (const auto& m : images) {
            Obj img(KY_TYPE_IMAGE);
            setImage(img, m);
            ky_list_append(list, img);
        }
        param = ky_obj_create(KY_TYPE_CAMERA_PARAM);
        // The result code is kept instead of asserted, since a fatal assertion cannot be used in a
        // constructor. Tests that use param check code first.
        code = ky_calib_camera(list, param, kRows, kCols, kDist);
    }
    ~Calibrated() { ky_obj_release(&param); }
};
const Calibrated& calibrated() {
    // Built on the first call and then shared, so the costly rendering is done once however many
    // tests ask for it. Because the object is shared, tests may only read param; those that change
    // a pose build a Straight of their own.
    static Calibrated c;
    return c;
}

}  // namespace

// ------------------------------------------------------------ plates
TEST(Calib, PlateImagesHaveTheirMarksWhereTheDescriptionPutsThem) {
    const cv::Mat dots = dotPlate();
    // One dot distance of margin is left on each side, so the width spans 7 gaps plus 2 margins: 9
    // * 100 = 900 pixels, and the height 7 * 100 = 700.
    ASSERT_EQ(dots.cols, (kCols + 1) * 100);
    ASSERT_EQ(dots.rows, (kRows + 1) * 100);
    // Dot (1, 2) is dark at its centre, light halfway to the next one.
    EXPECT_EQ(dots.at<uint8_t>(200 - 1, 300 - 1), 0);
    // Counting from 0, this dot's centre is at row 199.5, column 299.5. Its radius is 25 pixels,
    // so it ends at column 324.5, and column 350 lies in the gap before the next dot at 399.5.
    EXPECT_EQ(dots.at<uint8_t>(200, 350), 255);

    Obj chess(KY_TYPE_IMAGE);
    ASSERT_EQ(ky_calib_genChessTab(chess, 5, 7, 4.0, 5), 0);
    const cv::Mat c = getImage(chess);
    // A square is 4 mm * 5 = 20 pixels, and a margin of one square surrounds the 5 x 7 board,
    // giving 7 x 9 squares of image. The first square covers pixels 20 to 39 and its neighbour 40
    // to 59, which the probes below rely on.
    ASSERT_EQ(c.cols, 9 * 20);
    ASSERT_EQ(c.rows, 7 * 20);
    EXPECT_EQ(c.at<uint8_t>(5, 5), 255);    // margin
    EXPECT_EQ(c.at<uint8_t>(30, 30), 0);    // first square dark
    EXPECT_EQ(c.at<uint8_t>(30, 50), 255);  // its neighbour light
    EXPECT_EQ(c.at<uint8_t>(50, 50), 0);
    // Squares of 4.1 mm at 5 px/mm are 20.5 px: the first dark square's
    // left edge runs through the middle of pixel column 20, which is half
    // dark.
    ASSERT_EQ(ky_calib_genChessTab(chess, 3, 3, 4.1, 5), 0);
    const cv::Mat c2 = getImage(chess);
    const int v = c2.at<uint8_t>(25, 20);
    // Half coverage of black on white gives about 127.5. A generator that rounded edges to whole
    // pixels would give 0 or 255 and move the corners by up to half a pixel.
    EXPECT_NEAR(v, 128, 2);
}

TEST(Calib, PlateArgumentsOutOfRangeAreRefused) {
    Obj img(KY_TYPE_IMAGE), mat(KY_TYPE_MATRIX);
    // The calls run in order while the array is being built; the loop afterwards only compares
    // codes. Some of the numbers: a dot of 0.2 mm at 10 pixels per mm is 2 pixels wide, and the
    // oversized dot plate would need 201 * 100 * 100 = 2,010,000 pixels per side.
    struct Case {
        const char* what;
        int32_t code, expected;
    } cases[] = {
        {"one row", ky_calib_genScaTab(img, 1, 5, 10, 5, 10), KY_ERR_BAD_ARGUMENT},
        {"dots touching", ky_calib_genScaTab(img, 5, 5, 10, 10, 10), KY_ERR_BAD_ARGUMENT},
        {"NaN distance", ky_calib_genScaTab(img, 5, 5, NAN, 5, 10), KY_ERR_BAD_ARGUMENT},
        {"no pixels per mm", ky_calib_genScaTab(img, 5, 5, 10, 5, 0), KY_ERR_BAD_ARGUMENT},
        {"dots too small to draw", ky_calib_genScaTab(img, 5, 5, 10, 0.2, 10), KY_ERR_BAD_ARGUMENT},
        {"plate too large", ky_calib_genScaTab(img, 200, 200, 100, 50, 100), KY_ERR_TOO_LARGE},
        {"negative square", ky_calib_genChessTab(img, 5, 5, -1, 10), KY_ERR_BAD_ARGUMENT},
        {"chess too large", ky_calib_genChessTab(img, 100, 100, 100, 1000), KY_ERR_TOO_LARGE},
        {"matrix as plate", ky_calib_genChessTab(mat, 5, 5, 10, 10), KY_ERR_WRONG_TYPE},
        {"invalid handle", ky_calib_genChessTab(12345, 5, 5, 10, 10), KY_ERR_INVALID_HANDLE},
    };
    for (const auto& c : cases) EXPECT_EQ(c.code, c.expected) << c.what;
    // None of the refused calls may leave anything in its output object.
    EXPECT_EQ(ky_obj_isEmpty(img), 1);
}

TEST(Calib, PointsOfFlatPlatesLieAtTheirDrawnPositions) {
    Obj plate(KY_TYPE_IMAGE), pts(KY_TYPE_MATRIX);
    setImage(plate, dotPlate());
    ASSERT_EQ(ky_calib_getScaPoints(plate, pts, kRows, kCols), 0);
    cv::Mat p = matOf(pts);
    ASSERT_EQ(p.rows, kRows * kCols);
    for (int i = 0; i < kRows; ++i)
        for (int j = 0; j < kCols; ++j) {
            // The matrix holds (row, column) per point, plate row by plate row, so dot (i, j) is
            // found at index i * kCols + j.
            EXPECT_NEAR(p.at<double>(i * kCols + j, 0), (i + 1) * 100 - 0.5, 0.02);
            EXPECT_NEAR(p.at<double>(i * kCols + j, 1), (j + 1) * 100 - 0.5, 0.02);
        }

    Obj chess(KY_TYPE_IMAGE);
    ASSERT_EQ(ky_calib_genChessTab(chess, 6, 8, 3.0, 10), 0);
    ASSERT_EQ(ky_calib_getChessPoints(chess, pts, 6, 8), 0);
    p = matOf(pts);
    // Chessboards are described by their squares, but the points are the inner corners: 6 x 8
    // squares have 5 x 7 of them. The first lies one margin and one square in, at 2 * 30 - 0.5 =
    // 59.5.
    ASSERT_EQ(p.rows, 5 * 7);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 7; ++j) {
            EXPECT_NEAR(p.at<double>(i * 7 + j, 0), (i + 2) * 30 - 0.5, 0.05);
            EXPECT_NEAR(p.at<double>(i * 7 + j, 1), (j + 2) * 30 - 0.5, 0.05);
        }

    // Upside down, the points still come plate row by plate row from the
    // top left of the image.
    cv::Mat flipped;
    // Flipping both axes is a half turn. The margins are equal on all sides, so the dots land on
    // the same positions, and the test can tell the order of the points from the positions alone.
    cv::flip(dotPlate(), flipped, -1);
    setImage(plate, flipped);
    ASSERT_EQ(ky_calib_getScaPoints(plate, pts, kRows, kCols), 0);
    p = matOf(pts);
    EXPECT_NEAR(p.at<double>(0, 0), 100 - 0.5, 0.05);
    EXPECT_NEAR(p.at<double>(0, 1), 100 - 0.5, 0.05);
    EXPECT_NEAR(p.at<double>(1, 1), 200 - 0.5, 0.05);
}

TEST(Calib, PlatesThatAreNotThereAreNotFound) {
    Obj blank(KY_TYPE_IMAGE), plate(KY_TYPE_IMAGE), pts(KY_TYPE_MATRIX), empty(KY_TYPE_IMAGE);
    ASSERT_EQ(ky_img_genConst(blank, 300, 200, 1, KY_U8, 200), 0);
    setImage(plate, dotPlate());
    EXPECT_EQ(ky_calib_getScaPoints(blank, pts, 4, 4), KY_ERR_PLATE_NOT_FOUND);
    EXPECT_EQ(ky_calib_getChessPoints(blank, pts, 5, 5), KY_ERR_PLATE_NOT_FOUND);
    // The image holds 6 rows of dots, so a search for 7 must fail rather than return a partial
    // grid. A chessboard search on the dot plate must fail as well.
    EXPECT_EQ(ky_calib_getScaPoints(plate, pts, kRows + 1, kCols), KY_ERR_PLATE_NOT_FOUND);
    EXPECT_EQ(ky_calib_getChessPoints(plate, pts, 5, 5), KY_ERR_PLATE_NOT_FOUND);
    // Two rows of dots or three rows of squares are refused as arguments, which is a different
    // answer from a search that found nothing.
    EXPECT_EQ(ky_calib_getScaPoints(plate, pts, 2, 5), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_calib_getChessPoints(plate, pts, 3, 5), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_calib_getScaPoints(empty, pts, 4, 4), KY_ERR_EMPTY_OBJECT);
    EXPECT_EQ(ky_calib_getScaPoints(plate, plate, kRows, kCols), KY_ERR_WRONG_TYPE);
    EXPECT_EQ(ky_obj_isEmpty(pts), 1);
}

// ------------------------------------------------------------ mappings
TEST(Calib, GridBaseAndPointMappingsRecoverTheTruth) {
    // A grid of 3 x 4 points: origin (20, 30), 12 px along the rows with a
    // slant of 1 px, 9 px down the columns.
    std::vector<cv::Point2d> img;  // (col, row)
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) img.emplace_back(30 + 12 * j - 2 * i, 20 + 1 * j + 9 * i);
    Obj ip(KY_TYPE_MATRIX), base(KY_TYPE_MATRIX);
    setImagePoints(ip, img);
    ASSERT_EQ(ky_calib_getBase(ip, base, 3, 4), 0);
    const cv::Mat b = matOf(base);
    // The base is the origin (row, column), then the step along a row, then the step down a
    // column, each as (row, column). Here one column further is (+1, +12) and one row further is
    // (+9, -2).
    const double want[6] = {20, 30, 1, 12, 9, -2};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(b.at<double>(0, k), want[k], 1e-9) << k;
    // 4 x 4 does not match the 12 points. The refused call must leave base as it was, because the
    // mapping below uses it again.
    EXPECT_EQ(ky_calib_getBase(ip, base, 4, 4), KY_ERR_BAD_ARGUMENT);

    // World points through a known projective map.
    const cv::Matx33d H(0.5, 0.1, -3, -0.05, 0.4, 2, 0.0004, -0.0002, 1);
    cv::Mat w(static_cast<int>(img.size()), 2, CV_64F);
    for (size_t i = 0; i < img.size(); ++i) {
        // The map acts on (row, column, 1), not on (x, y, 1), hence img.y before img.x. The
        // division by q[2] makes it projective.
        const cv::Vec3d q = H * cv::Vec3d(img[i].y, img[i].x, 1);
        w.at<double>(static_cast<int>(i), 0) = q[0] / q[2];
        w.at<double>(static_cast<int>(i), 1) = q[1] / q[2];
    }
    Obj wp(KY_TYPE_MATRIX), map(KY_TYPE_MATRIX), mapBase(KY_TYPE_MATRIX);
    setMat(wp, w);
    ASSERT_EQ(ky_calib_calcPointsMapping(ip, wp, map), 0);
    ASSERT_EQ(ky_calib_calcPointsMappingBase(ip, wp, base, mapBase), 0);
    for (const cv::Mat& m : {matOf(map), matOf(mapBase)}) {
        ASSERT_EQ(m.rows, 3);
        // A projective map is fixed only up to a factor, so both results are scaled to a last
        // element of 1, the value H has, before they are compared.
        const cv::Mat n = m / m.at<double>(2, 2);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(n.at<double>(i, j), H(i, j), 1e-7 * (1 + std::abs(H(i, j))));
    }
}

TEST(Calib, MappingsOfTooFewOrCollinearPointsAreRefused) {
    Obj ip(KY_TYPE_MATRIX), wp(KY_TYPE_MATRIX), map(KY_TYPE_MATRIX), base(KY_TYPE_MATRIX), bad(KY_TYPE_MATRIX);
    setMat(ip, (cv::Mat_<double>(4, 2) << 0, 0, 1, 1, 2, 2, 3, 3));  // on one line
    setMat(wp, (cv::Mat_<double>(4, 2) << 0, 0, 0, 1, 1, 0, 1, 1));
    EXPECT_EQ(ky_calib_calcPointsMapping(ip, wp, map), KY_ERR_DEGENERATE);
    setMat(ip, (cv::Mat_<double>(3, 2) << 0, 0, 0, 1, 1, 0));
    setMat(wp, (cv::Mat_<double>(3, 2) << 0, 0, 0, 1, 1, 0));
    // A plane projective map has 8 unknowns and each point gives 2 equations, so 4 points are the
    // minimum and 3 are too few.
    EXPECT_EQ(ky_calib_calcPointsMapping(ip, wp, map), KY_ERR_TOO_FEW_VIEWS);
    setMat(wp, (cv::Mat_<double>(4, 2) << 0, 0, 0, 1, 1, 0, 1, 1));
    // The image side still holds 3 points while the world side now has 4. Unequal counts are
    // reported as a mismatch, not as too few points.
    EXPECT_EQ(ky_calib_calcPointsMapping(ip, wp, map), KY_ERR_TYPE_MISMATCH);
    setMat(ip, (cv::Mat_<double>(4, 2) << 0, 0, 0, 1, 1, 0, 1, NAN));
    EXPECT_EQ(ky_calib_calcPointsMapping(ip, wp, map), KY_ERR_BAD_ARGUMENT);
    setMat(ip, (cv::Mat_<double>(4, 2) << 0, 0, 0, 1, 1, 0, 1, 1));
    setMat(base, (cv::Mat_<double>(1, 6) << 0, 0, 1, 1, 2, 2));  // both steps along one line
    // The steps (1, 1) and (2, 2) are parallel, so the base cannot be inverted, although the
    // points themselves would determine a map.
    EXPECT_EQ(ky_calib_calcPointsMappingBase(ip, wp, base, map), KY_ERR_SINGULAR);
    setMat(bad, (cv::Mat_<double>(1, 5) << 0, 0, 1, 0, 0));
    EXPECT_EQ(ky_calib_calcPointsMappingBase(ip, wp, bad, map), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_obj_isEmpty(map), 1);
}

// ------------------------------------------------------------ calibration from views
TEST(Calib, CameraFromRenderedViewsOfTheDotPlate) {
    const Calibrated& c = calibrated();
    ASSERT_EQ(c.code, 0) << errText(c.code);
    const auto v = decom(c.param);
    const Camera& t = c.cam;
    // The allowance is 0.3 % of 520, about 1.6 pixels. The focal length comes out in pixels
    // because sx is 0, checked below.
    EXPECT_NEAR(v[0], t.fx, 0.003 * t.fx);  // focal length in pixels: no pixel size given
    EXPECT_NEAR(v[9], t.cx, 1.5);
    EXPECT_NEAR(v[8], t.cy, 1.5);
    EXPECT_NEAR(v[1], t.k1, 0.02);
    EXPECT_EQ(v[6], 0);
    EXPECT_EQ(v[10], t.size.width);
    EXPECT_EQ(v[11], t.size.height);
    double mean, mx, sd;
    ASSERT_EQ(ky_calib_getError(c.param, &mean, &mx, &sd), 0);
    EXPECT_LT(mean, 0.05);
    EXPECT_LT(mx, 0.2);
    // The pose is the first view's.
    double x, y, z, a, b, g;
    ASSERT_EQ(ky_calib_getPoseEuler(c.param, &x, &y, &z, &a, &b, &g), 0);
    // Compared with the translation, about 160.8 for this view, and not with the 170 mm at which
    // the plate centre stands.
    EXPECT_NEAR(z, c.poses[0].tvec[2], 0.5);
    EXPECT_NEAR(a, 0.35, 0.005);
    EXPECT_NEAR(g, 0.05, 0.005);
    // World to image agrees with the true camera.
    const auto truth = project(t, c.poses[0], {cv::Point3d(0, 0, 0), cv::Point3d(70, 50, 0), cv::Point3d(20, 40, 0)});
    // Three plate points, the same as in truth. Both directions are checked: world x, y to row,
    // column, then the true row, column back to x, y. The image tolerance of 0.1 pixel and the
    // world tolerance of 0.03 mm fit together, since one pixel covers roughly 0.3 mm at this
    // distance.
    const cv::Point2d wpts[3] = {{0, 0}, {70, 50}, {20, 40}};
    for (int i = 0; i < 3; ++i) {
        double r, col;
        ASSERT_EQ(ky_calib_transImage(c.param, wpts[i].x, wpts[i].y, &r, &col), 0);
        EXPECT_NEAR(r, truth[static_cast<size_t>(i)].y, 0.1);
        EXPECT_NEAR(col, truth[static_cast<size_t>(i)].x, 0.1);
        double wx, wy;
        ASSERT_EQ(ky_calib_transWorld(c.param, truth[static_cast<size_t>(i)].y, truth[static_cast<size_t>(i)].x, &wx, &wy), 0);
        EXPECT_NEAR(wx, wpts[i].x, 0.03);
        EXPECT_NEAR(wy, wpts[i].y, 0.03);
    }
}

TEST(Calib, PoseOfANewViewAndTheErrorOfItsPoints) {
    const Calibrated& c = calibrated();
    ASSERT_EQ(c.code, 0);
    const Pose p = view(-0.2, -0.25, 0.3, kCentre, 172, 2, 1);
    Obj img(KY_TYPE_IMAGE), posed(KY_TYPE_CAMERA_PARAM), pts(KY_TYPE_MATRIX);
    setImage(img, render(c.cam, p, dotPlate(), dotOrigin(), kPpm));
    // The camera values come from c.param and the pose from the new image. The result goes to a
    // separate object, so the shared calibration keeps the pose of its own first view.
    ASSERT_EQ(ky_calib_cameraPose(c.param, img, posed, kRows, kCols, kDist), 0);
    double x, y, z, a, b, g;
    ASSERT_EQ(ky_calib_getPoseEuler(posed, &x, &y, &z, &a, &b, &g), 0);
    EXPECT_NEAR(x, p.tvec[0], 0.3);
    EXPECT_NEAR(y, p.tvec[1], 0.3);
    EXPECT_NEAR(z, p.tvec[2], 0.6);
    EXPECT_NEAR(a, -0.2, 0.005);
    EXPECT_NEAR(b, -0.25, 0.005);
    EXPECT_NEAR(g, 0.3, 0.005);
    // The error of the plate's true image points is that of the pose.
    setImagePoints(pts, project(c.cam, p, grid(kRows, kCols, kDist)));
    double mean, mx, sd;
    // The points are compared by index with the plate points that posed carries, so they must be
    // complete and in plate order. Passing 6 x 7 = 42 points for a plate of 48, below, is
    // therefore a mismatch.
    ASSERT_EQ(ky_calib_error(posed, pts, &mean, &mx, &sd), 0);
    EXPECT_LT(mean, 0.1);
    EXPECT_GE(mx, mean);
    setImagePoints(pts, project(c.cam, p, grid(kRows, kCols - 1, kDist)));
    EXPECT_EQ(ky_calib_error(posed, pts, &mean, &mx, &sd), KY_ERR_TYPE_MISMATCH);
    // A chessboard of 7 x 9 squares of 8 mm: where no dot plate is seen,
    // the plate is a chessboard, its world origin the first inner corner.
    Obj chess(KY_TYPE_IMAGE), chessPosed(KY_TYPE_CAMERA_PARAM);
    ASSERT_EQ(ky_calib_genChessTab(chess, 7, 9, 8.0, 10), 0);
    const Pose pc = view(0.3, -0.2, 0.1, cv::Point3d(28, 20, 0), 170);
    // Squares are 80 pixels wide, so the first inner corner lies at 2 * 80 - 0.5 = 159.5. The 6 x
    // 8 inner corners span 56 x 40 mm, which makes (28, 20) the centre used for the pose.
    setImage(img, render(c.cam, pc, getImage(chess), cv::Point2d(159.5, 159.5), 10));
    ASSERT_EQ(ky_calib_cameraPose(c.param, img, chessPosed, 7, 9, 8.0), 0);
    ASSERT_EQ(ky_calib_getPoseEuler(chessPosed, &x, &y, &z, &a, &b, &g), 0);
    EXPECT_NEAR(z, pc.tvec[2], 0.6);
    EXPECT_NEAR(a, 0.3, 0.005);
    EXPECT_NEAR(g, 0.1, 0.005);
    // A plate that is not there, an image of another size.
    Obj blank(KY_TYPE_IMAGE), small(KY_TYPE_IMAGE);
    // The blank image has the size of the camera, so that the missing plate is the reason for the
    // refusal. The 100 x 100 image has no plate either, but its size is reported first.
    ASSERT_EQ(ky_img_genConst(blank, c.cam.size.width, c.cam.size.height, 1, KY_U8, 255), 0);
    ASSERT_EQ(ky_img_genConst(small, 100, 100, 1, KY_U8, 255), 0);
    EXPECT_EQ(ky_calib_cameraPose(c.param, blank, posed, kRows, kCols, kDist), KY_ERR_PLATE_NOT_FOUND);
    EXPECT_EQ(ky_calib_cameraPose(c.param, small, posed, kRows, kCols, kDist), KY_ERR_TYPE_MISMATCH);
}

TEST(Calib, ViewsThatDoNotDetermineTheCameraAreRefused) {
    const Calibrated& c = calibrated();
    Obj cam(KY_TYPE_CAMERA_PARAM);
    auto listOf = [&](std::vector<cv::Mat> imgs, KyHandle list) {
        for (const auto& m : imgs) {
            Obj img(KY_TYPE_IMAGE);
            setImage(img, m);
            ky_list_append(list, img);
        }
    };
    const cv::Mat plate = dotPlate();
    const Camera flat;  // the same camera, the plate in parallel planes only
    std::vector<cv::Mat> parallel;
    // Turning about the optical axis, moving sideways and changing the distance all keep the plate
    // planes parallel. Such views add no new constraint on the focal length, which can then be
    // traded against the distance, so three of them are no better than one.
    for (int i = 0; i < 3; ++i) parallel.push_back(render(flat, view(0, 0, 0.3 * i, kCentre, 160 + 15 * i, 4 * i, -3 * i), plate, dotOrigin(), kPpm));
    Obj list1(KY_TYPE_LIST), list2(KY_TYPE_LIST), list3(KY_TYPE_LIST), list4(KY_TYPE_LIST), list5(KY_TYPE_LIST);
    listOf(parallel, list1);
    EXPECT_EQ(ky_calib_camera(list1, cam, kRows, kCols, kDist), KY_ERR_DEGENERATE);
    // Two good views are one short of the minimum. The same two are reused below with a faulty
    // third item, so each refusal there comes from that third item.
    listOf({c.images[0], c.images[1]}, list2);
    EXPECT_EQ(ky_calib_camera(list2, cam, kRows, kCols, kDist), KY_ERR_TOO_FEW_VIEWS);
    cv::Mat blank(c.cam.size, CV_8U, cv::Scalar(255));
    listOf({c.images[0], c.images[1], blank}, list3);
    EXPECT_EQ(ky_calib_camera(list3, cam, kRows, kCols, kDist), KY_ERR_PLATE_NOT_FOUND);
    // Halved to 240 x 180. The plate is still in the picture, but views of one camera must share
    // one size.
    cv::Mat half;
    cv::resize(c.images[2], half, cv::Size(), 0.5, 0.5);
    listOf({c.images[0], c.images[1], half}, list4);
    EXPECT_EQ(ky_calib_camera(list4, cam, kRows, kCols, kDist), KY_ERR_TYPE_MISMATCH);
    Obj m(KY_TYPE_MATRIX);
    ky_mat_genEye(m, 3);
    listOf({c.images[0], c.images[1]}, list5);
    ky_list_append(list5, m);
    EXPECT_EQ(ky_calib_camera(list5, cam, kRows, kCols, kDist), KY_ERR_WRONG_TYPE);
    // The degenerate list is passed again on purpose of order: a bad argument is reported before
    // the views are evaluated, otherwise this would be KY_ERR_DEGENERATE.
    EXPECT_EQ(ky_calib_camera(list1, cam, kRows, kCols, 0), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_calib_camera(list1, cam, 2, kCols, kDist), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_obj_isEmpty(cam), 1);
}

// ------------------------------------------------------------ calibration from points
TEST(Calib, CameraFromNonCoplanarPoints) {
    Camera t;
    t.k2 = t.p1 = t.p2 = 0;
    const auto w = box();
    const Pose p = view(0.4, -0.3, 0.2, cv::Point3d(22, 30, -15), 200);
    // Model 0 fits no distortion and model 1 fits k1. The camera that makes the points is given
    // the same form, so the fit can be exact and the residuals below have to be close to 0.
    for (int model : {0, 1}) {
        Camera tc = t;
        if (model == 0) tc.k1 = 0;
        Obj ip(KY_TYPE_MATRIX), wp(KY_TYPE_MATRIX), cam(KY_TYPE_CAMERA_PARAM);
        setImagePoints(ip, project(tc, p, w));
        setWorldPoints(wp, w);
        ASSERT_EQ(ky_calib_nPoints(ip, wp, cam, model), 0) << model;
        const auto v = decom(cam);
        EXPECT_NEAR(v[0], tc.fx, 1e-3 * tc.fx) << model;
        EXPECT_NEAR(v[9], tc.cx, 0.2) << model;
        EXPECT_NEAR(v[8], tc.cy, 0.2) << model;
        EXPECT_NEAR(v[1], tc.k1, 1e-3) << model;
        EXPECT_EQ(v[10], 0);  // image size not known
        double mean, mx, sd;
        ASSERT_EQ(ky_calib_getError(cam, &mean, &mx, &sd), 0);
        EXPECT_LT(mx, 1e-3);
    }
}

TEST(Calib, PinholeCameraOfKnownFocalLength) {
    Camera t;
    t.k1 = t.k2 = t.p1 = t.p2 = 0;
    // 8 mm lens, 5 um pixels: 1600 px; 6 um rows: 1333.3 px.
    t.fx = 8.0 / 0.005;
    t.fy = 8.0 / 0.006;
    const auto w = grid(kRows, kCols, kDist);
    const Pose p = view(0.5, 0.4, 0.1, kCentre, 500);
    Obj ip(KY_TYPE_MATRIX), wp(KY_TYPE_MATRIX), cam(KY_TYPE_CAMERA_PARAM);
    setImagePoints(ip, project(t, p, w));
    cv::Mat w2(static_cast<int>(w.size()), 2, CV_64F);  // points of the plane z = 0 as x, y only
    for (size_t i = 0; i < w.size(); ++i) {
        w2.at<double>(static_cast<int>(i), 0) = w[i].x;
        w2.at<double>(static_cast<int>(i), 1) = w[i].y;
    }
    setMat(wp, w2);
    ASSERT_EQ(ky_calib_pinHole(ip, wp, cam, 8.0, 0.005, 0.006), 0);
    const auto v = decom(cam);
    // With pixel sizes given, the focal length comes back in mm as it was passed in, not as the
    // 1600 pixels used for the projection. The principal point and the pose are what is estimated
    // here.
    EXPECT_NEAR(v[0], 8.0, 1e-9);
    EXPECT_NEAR(v[6], 0.005, 1e-12);
    EXPECT_NEAR(v[7], 0.006, 1e-12);
    EXPECT_NEAR(v[9], t.cx, 0.5);
    EXPECT_NEAR(v[8], t.cy, 0.5);
    double x, y, z, a, b, g;
    ASSERT_EQ(ky_calib_getPoseEuler(cam, &x, &y, &z, &a, &b, &g), 0);
    EXPECT_NEAR(a, 0.5, 1e-3);
    EXPECT_NEAR(b, 0.4, 1e-3);
    EXPECT_NEAR(g, 0.1, 1e-3);
    EXPECT_NEAR(z, p.tvec[2], 0.2);

    // The plate seen straight on leaves the principal point open.
    setImagePoints(ip, project(t, view(0, 0, 0.1, kCentre, 500), w));
    // Seen straight on, a shift of the principal point looks the same as a sideways shift of the
    // plate, so the two cannot be told apart. In the tilted view above, the perspective separates
    // them.
    EXPECT_EQ(ky_calib_pinHole(ip, wp, cam, 8.0, 0.005, 0.006), KY_ERR_DEGENERATE);
}

TEST(Calib, PointSetsThatDoNotDetermineTheCameraAreRefused) {
    const Camera t;
    const Pose p = view(0.4, -0.3, 0.2, cv::Point3d(22, 30, -15), 200);
    Obj ip(KY_TYPE_MATRIX), wp(KY_TYPE_MATRIX), cam(KY_TYPE_CAMERA_PARAM), w2(KY_TYPE_MATRIX);
    auto plane = grid(3, 4, 10);
    setImagePoints(ip, project(t, p, plane));
    setWorldPoints(wp, plane);
    // One plane is not enough when the focal length and the principal point are both unknown.
    // ky_calib_pinHole accepts a plane because its focal length is given, but not the single line
    // that follows.
    EXPECT_EQ(ky_calib_nPoints(ip, wp, cam, 0), KY_ERR_DEGENERATE);  // coplanar
    auto line = std::vector<cv::Point3d>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}};
    setImagePoints(ip, project(t, p, line));
    setWorldPoints(wp, line);
    EXPECT_EQ(ky_calib_pinHole(ip, wp, cam, 8, 0.005, 0.005), KY_ERR_DEGENERATE);
    auto few = box();
    // Five points give 10 equations, and a general camera matrix has 11 unknowns, so at least 6
    // points are needed.
    few.resize(5);
    setImagePoints(ip, project(t, p, few));
    setWorldPoints(wp, few);
    EXPECT_EQ(ky_calib_nPoints(ip, wp, cam, 1), KY_ERR_TOO_FEW_VIEWS);
    const auto w = box();
    setImagePoints(ip, project(t, p, w));
    setWorldPoints(wp, w);
    EXPECT_EQ(ky_calib_nPoints(ip, wp, cam, 2), KY_ERR_BAD_ARGUMENT);
    setMat(w2, cv::Mat::zeros(static_cast<int>(w.size()), 2, CV_64F));
    EXPECT_EQ(ky_calib_nPoints(ip, w2, cam, 0), KY_ERR_BAD_ARGUMENT);  // world points need z
    EXPECT_EQ(ky_calib_pinHole(ip, wp, cam, 0, 0.005, 0.005), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_calib_pinHole(ip, wp, cam, 8, -0.005, 0.005), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_calib_pinHole(ip, wp, cam, 8, 0.005, INFINITY), KY_ERR_BAD_ARGUMENT);
    few = w;
    few.pop_back();
    setWorldPoints(wp, few);
    // 24 image points stand against 23 world points.
    EXPECT_EQ(ky_calib_nPoints(ip, wp, cam, 0), KY_ERR_TYPE_MISMATCH);
    EXPECT_EQ(ky_obj_isEmpty(cam), 1);
}

// ------------------------------------------------------------ poses and transforms
// A camera looking straight down at the plane z = 0 from 400 mm (optical
// axis through world (50, 40)), calibrated from exact points of a box
// around that place.
struct Straight {
    Camera t;
    // With no rotation the translation is (-50, -40, 400) and the camera centre is at world (50,
    // 40, -400), looking towards growing z. A plane at a negative height is therefore closer to
    // the camera.
    Pose p = view(0, 0, 0, cv::Point3d(50, 40, 0), 400);
    Obj cam{KY_TYPE_CAMERA_PARAM};
    Straight() {
        t.k2 = t.p1 = t.p2 = 0;
        t.k1 = -0.1;
        // Scaled by 3 and shifted, the points reach from -20 to 115 in x and from -30 to 105 in y,
        // at depths between 280 and 400 mm, so the optical axis at (50, 40) passes through the
        // middle of the set.
        auto w = box(3);
        for (auto& q : w) q -= cv::Point3d(20, 30, 0);
        Obj ip(KY_TYPE_MATRIX), wp(KY_TYPE_MATRIX);
        setImagePoints(ip, project(t, p, w));
        setWorldPoints(wp, w);
        EXPECT_EQ(ky_calib_nPoints(ip, wp, cam, 1), 0);
    }
};

TEST(Calib, TransformsBetweenImageAndWorldPlanes) {
    Straight s;
    // Points on planes at several heights seen by the true camera come
    // back onto those planes.
    for (double h : {0.0, -25.0, 40.0}) {
        // The heights -25 and 40 put the points at depths of 375 and 440 mm. An inverse that
        // ignored h and used z = 0 would miss the true x and y by several mm.
        const auto img = project(s.t, s.p, {cv::Point3d(10, 70, h), cv::Point3d(95, 5, h)});
        const cv::Point2d want[2] = {{10, 70}, {95, 5}};
        for (int i = 0; i < 2; ++i) {
            double x, y;
            ASSERT_EQ(ky_calib_transWorldPlanes(s.cam, img[static_cast<size_t>(i)].y, img[static_cast<size_t>(i)].x, h, &x, &y), 0);
            EXPECT_NEAR(x, want[i].x, 1e-4) << h;
            EXPECT_NEAR(y, want[i].y, 1e-4) << h;
        }
    }
    // Pixel scale at the image centre: 400 mm / 520 px straight on (the
    // square root of the pixel's footprint, fx and fy differ slightly).
    double scale;
    ASSERT_EQ(ky_calib_getPixScale(s.cam, &scale), 0);
    // 400 / sqrt(520 * 522) is about 0.768 mm per pixel.
    EXPECT_NEAR(scale, 400.0 / std::sqrt(s.t.fx * s.t.fy), 1e-4);
    // Contours into world coordinates (x in the row slot).
    Obj cont(KY_TYPE_CONTOUR), world(KY_TYPE_CONTOUR), list(KY_TYPE_LIST), worldList(KY_TYPE_LIST);
    const auto img = project(s.t, s.p, {cv::Point3d(30, 20, 0), cv::Point3d(60, 25, 0), cv::Point3d(45, 50, 0)});
    Obj cm(KY_TYPE_MATRIX);
    setImagePoints(cm, img);
    ASSERT_EQ(ky_cont_fromMatrix(cm, cont, 1), 0);
    ASSERT_EQ(ky_calib_transWorld2(s.cam, cont, world), 0);
    double r, c;
    ASSERT_EQ(ky_cont_getPoint(world, 1, &r, &c), 0);
    // Point 1 is world (60, 25): x comes back through the row argument and y through the column
    // argument.
    EXPECT_NEAR(r, 60, 1e-4);
    EXPECT_NEAR(c, 25, 1e-4);
    // The same contour is appended twice, so the result must have two entries. Reading the second
    // one shows that the conversion went through the whole list.
    ASSERT_EQ(ky_list_append(list, cont), 0);
    ASSERT_EQ(ky_list_append(list, cont), 0);
    ASSERT_EQ(ky_calib_transWorld1(s.cam, list, worldList), 0);
    EXPECT_EQ(ky_list_count_o(worldList), 2);
    ASSERT_EQ(ky_cont_getPoint(ky_list_get(worldList, 1), 2, &r, &c), 0);
    EXPECT_NEAR(r, 45, 1e-4);
    EXPECT_NEAR(c, 50, 1e-4);
    // A ray that misses the plane in front of the camera: the plane at the
    // camera's own height.
    double x, y;
    // The plane z = -400 contains the camera centre, so the rays through the image meet it at
    // depth 0 and there is no point in front of the camera to return.
    EXPECT_EQ(ky_calib_transWorldPlanes(s.cam, 180, 240, -400, &x, &y), KY_ERR_OUT_OF_RANGE);
    EXPECT_EQ(ky_calib_transImage(s.cam, 0, 0, nullptr, &y), KY_ERR_NULL_POINTER);
    EXPECT_EQ(ky_calib_transWorld(s.cam, NAN, 0, &x, &y), KY_ERR_BAD_ARGUMENT);
}

TEST(Calib, ChangedPoseMovesAndTurnsTheWorldFrame) {
    Straight s;
    double x0, y0, x1, y1;
    ASSERT_EQ(ky_calib_transWorld(s.cam, 100, 150, &x0, &y0), 0);
    // Moved by (10, -5, 0) and turned by 30 degrees about z: a point keeps
    // its place, its coordinates are Rz^T (X - d).
    const double g = CV_PI / 6;
    // Changes the object in place. Shift and turn are given in the current world frame, the angle
    // in radians.
    ASSERT_EQ(ky_calib_changePose(s.cam, 10, -5, 0, 0, 0, g), 0);
    ASSERT_EQ(ky_calib_transWorld(s.cam, 100, 150, &x1, &y1), 0);
    // The turned frame has its origin at d = (10, -5), which gives the differences x0 - 10 and y0
    // + 5. The same pixel is used before and after, so both results name one point of the plane.
    EXPECT_NEAR(x1, std::cos(g) * (x0 - 10) + std::sin(g) * (y0 + 5), 1e-6);
    EXPECT_NEAR(y1, -std::sin(g) * (x0 - 10) + std::cos(g) * (y0 + 5), 1e-6);
    double x, y, z, a, b, c;
    ASSERT_EQ(ky_calib_getPoseEuler(s.cam, &x, &y, &z, &a, &b, &c), 0);
    EXPECT_NEAR(c, g, 1e-6);
    EXPECT_NEAR(a, 0, 1e-6);
    // Turned about x then y: the pose's angles are those of the turn on a
    // frame that was not turned.
    Straight s2;
    ASSERT_EQ(ky_calib_changePose(s2.cam, 0, 0, 0, 0.2, -0.3, 0.4), 0);
    ASSERT_EQ(ky_calib_getPoseEuler(s2.cam, &x, &y, &z, &a, &b, &c), 0);
    EXPECT_NEAR(a, 0.2, 1e-4);
    EXPECT_NEAR(b, -0.3, 1e-4);
    EXPECT_NEAR(c, 0.4, 1e-4);
    // The plate points move with the frame: the calibration error stays.
    double mean, mx, sd;
    ASSERT_EQ(ky_calib_getError(s2.cam, &mean, &mx, &sd), 0);
    EXPECT_LT(mx, 1e-3);
    EXPECT_EQ(ky_calib_changePose(s2.cam, NAN, 0, 0, 0, 0, 0), KY_ERR_BAD_ARGUMENT);
}

TEST(Calib, UndistortionAndRectificationMaps) {
    const Calibrated& c = calibrated();
    ASSERT_EQ(c.code, 0);
    // Undistorted, the first view's dots lie where the camera without
    // distortion puts them.
    Obj img(KY_TYPE_IMAGE), und(KY_TYPE_IMAGE), pts(KY_TYPE_MATRIX), ideal(KY_TYPE_CAMERA_PARAM);
    setImage(img, c.images[0]);
    ASSERT_EQ(ky_calib_undistort(c.param, img, und, 1), 0);
    ASSERT_EQ(ky_calib_getScaPoints(und, pts, kRows, kCols), 0);
    const auto want = project(c.cam, c.poses[0], grid(kRows, kCols, kDist), false);
    const cv::Mat p = matOf(pts);
    double worst = 0;
    for (int i = 0; i < p.rows; ++i)
        worst = std::max(worst, std::hypot(p.at<double>(i, 0) - want[static_cast<size_t>(i)].y,
                                           p.at<double>(i, 1) - want[static_cast<size_t>(i)].x));
    // The largest distance over all dots, in pixels. A maximum is used so that a few bad dots near
    // the border, where distortion is strongest, are not hidden by a mean.
    EXPECT_LT(worst, 0.3);
    ASSERT_EQ(ky_calib_undistortCamParam(c.param, ideal), 0);
    EXPECT_EQ(decom(ideal)[1], 0);
    // Exact equality is intended: removing the distortion must not touch the focal length.
    EXPECT_EQ(decom(ideal)[0], decom(c.param)[0]);
    // Rectified at 0.25 mm per pixel, the plate's dots lie 40 px apart on
    // a square grid.
    Obj map(KY_TYPE_IMAGE), rect(KY_TYPE_IMAGE), base(KY_TYPE_MATRIX);
    // The dots are 10 mm apart, so 10 / 0.25 = 40 pixels. The field of 70 x 50 mm becomes 280 x
    // 200 pixels and fits into the 400 x 320 map.
    ASSERT_EQ(ky_calib_genRectifyMap(c.param, map, 400, 320, 0.25), 0);
    // Two float channels hold one source position per target pixel, in the form ky_ip_mapImage
    // reads.
    EXPECT_EQ(ky_img_channels(map), 2);
    EXPECT_EQ(ky_img_dataType(map), KY_F32);
    ASSERT_EQ(ky_ip_mapImage(img, map, rect), 0);
    ASSERT_EQ(ky_calib_getScaPoints(rect, pts, kRows, kCols), 0);
    ASSERT_EQ(ky_calib_getBase(pts, base, kRows, kCols), 0);
    const cv::Mat b = matOf(base);
    // In the base, the step along a row must be (0, 40) and the step down a column (40, 0). Zeros
    // in the cross terms mean no rotation or slant is left.
    EXPECT_NEAR(b.at<double>(0, 2), 0, 0.05);
    EXPECT_NEAR(b.at<double>(0, 3), 40, 0.05);
    EXPECT_NEAR(b.at<double>(0, 4), 40, 0.05);
    EXPECT_NEAR(b.at<double>(0, 5), 0, 0.05);
    // Argument checks.
    Obj small(KY_TYPE_IMAGE);
    ASSERT_EQ(ky_img_genConst(small, 50, 40, 1, KY_U8, 0), 0);
    EXPECT_EQ(ky_calib_undistort(c.param, small, und, 1), KY_ERR_TYPE_MISMATCH);
    EXPECT_EQ(ky_calib_undistort(c.param, img, und, 3), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_calib_genRectifyMap(c.param, map, 0, 10, 0.25), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_calib_genRectifyMap(c.param, map, 100000, 100000, 0.25), KY_ERR_TOO_LARGE);
    EXPECT_EQ(ky_calib_genRectifyMap(c.param, map, 10, 10, -1), KY_ERR_BAD_ARGUMENT);
}

// ------------------------------------------------------------ objects and files
TEST(Calib, CameraParametersInObjectFiles) {
    const Calibrated& c = calibrated();
    ASSERT_EQ(c.code, 0);
    // The process id in the name keeps test processes that run at the same time from using each
    // other's files.
    const fs::path dir = fs::temp_directory_path() / ("kyvision_calib_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "cam.kyo").string();
    ASSERT_EQ(ky_file_writeCalibParam(c.param, path.c_str()), 0);
    EXPECT_EQ(ky_file_objType(path.c_str()), KY_TYPE_CAMERA_PARAM);
    Obj back(KY_TYPE_CAMERA_PARAM), copy(KY_TYPE_CAMERA_PARAM), pts(KY_TYPE_MATRIX);
    ASSERT_EQ(ky_file_readCalibParam(back, path.c_str()), 0);
    // Compared exactly: the file stores the doubles themselves, so nothing may be rounded on the
    // way.
    EXPECT_EQ(decom(back), decom(c.param));
    double e0[3], e1[3], p0[6], p1[6];
    ASSERT_EQ(ky_calib_getError(c.param, &e0[0], &e0[1], &e0[2]), 0);
    ASSERT_EQ(ky_calib_getError(back, &e1[0], &e1[1], &e1[2]), 0);
    ASSERT_EQ(ky_calib_getPoseEuler(c.param, &p0[0], &p0[1], &p0[2], &p0[3], &p0[4], &p0[5]), 0);
    ASSERT_EQ(ky_calib_getPoseEuler(back, &p1[0], &p1[1], &p1[2], &p1[3], &p1[4], &p1[5]), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(e0[i], e1[i]);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p0[i], p1[i]);
    // The plate points came along: the error of their true images.
    setImagePoints(pts, project(c.cam, c.poses[0], grid(kRows, kCols, kDist)));
    double m, mx, sd;
    EXPECT_EQ(ky_calib_error(back, pts, &m, &mx, &sd), 0);
    ASSERT_EQ(ky_obj_copy(back, copy), 0);
    EXPECT_EQ(decom(copy), decom(c.param));
    EXPECT_EQ(ky_obj_type(copy), KY_TYPE_CAMERA_PARAM);

    // Damaged values with valid checksums: every value is checked.
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> good{std::istreambuf_iterator<char>(f), {}};
    // Writes n bytes at payload offset at and then repairs the header, so that the reader gets
    // past the checksums and has to judge the value itself. As used here, the header is 32 bytes:
    // payload size at 16, payload checksum at 24, header checksum at 28.
    auto forged = [&](size_t at, const void* v, size_t n, bool extra = false) {
        std::vector<uint8_t> d = good;
        std::memcpy(d.data() + 32 + at, v, n);
        if (extra) d.push_back(0);
        // Taken after the optional extra byte is added, so size and checksum agree with the longer
        // payload and only the surplus byte is wrong.
        const uint64_t size = d.size() - 32;
        std::memcpy(d.data() + 16, &size, 8);
        const uint32_t pc = static_cast<uint32_t>(::crc32(0L, d.data() + 32, static_cast<uInt>(size)));
        std::memcpy(d.data() + 24, &pc, 4);
        // This checksum covers the first 28 bytes, including the size and the payload checksum, so
        // it has to be computed last.
        const uint32_t hc = static_cast<uint32_t>(::crc32(0L, d.data(), 28));
        std::memcpy(d.data() + 28, &hc, 4);
        KyHandle h = 0;
        const int32_t code = ky_file_readObjectMem(d.data(), d.size(), &h);
        if (h) ky_obj_release(&h);
        return code;
    };
    const double negative = -1, nan = NAN, huge = 1e9;
    const int32_t minus = -5;
    const uint32_t format = 2;
    const uint64_t many = 1u << 30;
    // payload: u32 format, i32 w, h, f64 fx fy cx cy k1 k2 k3 p1 p2 sx sy, r(3) t(3), errors(3), u64 n
    EXPECT_EQ(forged(0, &format, 4), KY_ERR_FILE_FORMAT);
    EXPECT_EQ(forged(4, &minus, 4), KY_ERR_FILE_FORMAT);
    EXPECT_EQ(forged(12, &negative, 8), KY_ERR_FILE_FORMAT);       // fx
    EXPECT_EQ(forged(12 + 4 * 8, &nan, 8), KY_ERR_FILE_FORMAT);    // k1
    EXPECT_EQ(forged(12 + 4 * 8, &huge, 8), KY_ERR_FILE_FORMAT);   // k1
    EXPECT_EQ(forged(12 + 9 * 8, &negative, 8), KY_ERR_FILE_FORMAT);  // sx
    EXPECT_EQ(forged(12 + 11 * 8, &huge, 8), KY_ERR_FILE_FORMAT);     // rotation
    EXPECT_EQ(forged(12 + 17 * 8, &negative, 8), KY_ERR_FILE_FORMAT); // mean error
    EXPECT_EQ(forged(12 + 20 * 8, &many, 8), KY_ERR_FILE_FORMAT);     // point count
    EXPECT_EQ(forged(0, &good[32], 4, true), KY_ERR_FILE_FORMAT);     // a byte too many
    // Puts the original format bytes back where they were, so the data are unchanged. Success here
    // shows that the refusals above come from the damaged values and not from a badly rebuilt
    // header.
    EXPECT_EQ(forged(0, &good[32], 4), 0);                            // the forger itself is sound

    // Empty or wrong objects.
    Obj empty(KY_TYPE_CAMERA_PARAM), mat(KY_TYPE_MATRIX);
    EXPECT_EQ(ky_file_writeCalibParam(empty, path.c_str()), KY_ERR_EMPTY_OBJECT);
    EXPECT_EQ(ky_file_readCalibParam(mat, path.c_str()), KY_ERR_WRONG_TYPE);
    ky_mat_genEye(mat, 3);
    const std::string mpath = (dir / "m.kyo").string();
    ASSERT_EQ(ky_file_writeMatrix(mat, mpath.c_str()), 0);
    // A sound file of another type is refused according to its content, although the target object
    // is a camera.
    EXPECT_EQ(ky_file_readCalibParam(back, mpath.c_str()), KY_ERR_WRONG_TYPE);
    fs::remove_all(dir);
}

TEST(Calib, EmptyWrongOrMissingCameraParameters) {
    Obj empty(KY_TYPE_CAMERA_PARAM), img(KY_TYPE_IMAGE), mat(KY_TYPE_MATRIX);
    ASSERT_EQ(ky_img_genConst(img, 10, 10, 1, KY_U8, 0), 0);
    double a, b, c, d, e, f;
    int32_t n;
    double values[12];
    struct Case {
        const char* what;
        int32_t code, expected;
    } cases[] = {
        {"error of empty", ky_calib_getError(empty, &a, &b, &c), KY_ERR_EMPTY_OBJECT},
        {"pose of empty", ky_calib_getPoseEuler(empty, &a, &b, &c, &d, &e, &f), KY_ERR_EMPTY_OBJECT},
        {"scale of empty", ky_calib_getPixScale(empty, &a), KY_ERR_EMPTY_OBJECT},
        {"world of empty", ky_calib_transWorld(empty, 1, 1, &a, &b), KY_ERR_EMPTY_OBJECT},
        {"undistort with empty", ky_calib_undistort(empty, img, img, 1), KY_ERR_EMPTY_OBJECT},
        {"pose of an image", ky_calib_getPoseEuler(img, &a, &b, &c, &d, &e, &f), KY_ERR_WRONG_TYPE},
        {"released handle", ky_calib_getPixScale(987654321, &a), KY_ERR_INVALID_HANDLE},
        {"null scale", ky_calib_getPixScale(empty, nullptr), KY_ERR_NULL_POINTER},
        {"null values", ky_calib_decomCamParam(empty, mat, 12, &n, nullptr), KY_ERR_NULL_POINTER},
        {"change empty", ky_calib_changePose(empty, 0, 0, 0, 0, 0, 0), KY_ERR_EMPTY_OBJECT},
    };
    // In the two null cases the object is empty as well; the expected codes fix that the null
    // pointer is reported first.
    for (const auto& k : cases) EXPECT_EQ(k.code, k.expected) << k.what;
    const Calibrated& cal = calibrated();
    ASSERT_EQ(cal.code, 0);
    // Room for 11 values is one too few, yet n still reports the 12 needed, so a caller can ask
    // for the count before allocating.
    EXPECT_EQ(ky_calib_decomCamParam(cal.param, mat, 11, &n, values), KY_ERR_BUFFER_SMALL);
    EXPECT_EQ(n, 12);
    // With -1 the call succeeds without a stated capacity, so the buffer must have room for the
    // full 12 values.
    ASSERT_EQ(ky_calib_decomCamParam(cal.param, mat, -1, &n, values), 0);
    const cv::Mat K = matOf(mat);
    // The matrix has cx at (0, 2) and cy at (1, 2), while the value list has cx at 9 and cy at 8.
    // The check pins down this crossed order.
    EXPECT_EQ(K.at<double>(0, 2), values[9]);
    EXPECT_EQ(K.at<double>(1, 2), values[8]);
    EXPECT_EQ(ky_sys_operationAvailable("ky_calib_camera"), 1);
    EXPECT_EQ(ky_sys_operationAvailable("ky_file_readCalibParam"), 1);
    std::string text(ky_err_text(KY_ERR_PLATE_NOT_FOUND));
    EXPECT_NE(text.find("plate"), std::string::npos);
}
