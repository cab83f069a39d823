// Image processing (ky_ip_): each operation against the same OpenCV call or
// an independent computation on the same data, and the error code of every
// kind of invalid input.
#include <cmath>
#include <functional>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "helpers.hpp"

using namespace kytest;

namespace {

using Op = std::function<int32_t(KyHandle in, KyHandle out)>;
using Ref = std::function<cv::Mat(const cv::Mat&)>;

// Test image of a type: smooth shading plus texture, all grey values used.
cv::Mat sample(int type, int w = 64, int h = 48) {
    // The channel count comes from the type and the depth is applied later, so the pattern is
    // built once in float and every depth gets the same scene. The + k in the sine shifts the
    // phase per channel, which makes the channels of a colour image differ and lets a swapped
    // channel show up.
    cv::Mat f(h, w, CV_32FC(CV_MAT_CN(type)));
    // A fixed seed makes the image a pure function of type and size. Tests that call sample()
    // again with the same arguments get the same pixels, and failures repeat from run to run.
    cv::RNG rng(7);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            for (int k = 0; k < f.channels(); ++k)
                f.ptr<float>(r)[c * f.channels() + k] =
                    static_cast<float>(127.5 + 90 * std::sin(0.15 * c + 0.1 * r + k) + rng.uniform(-30.0, 30.0));
    cv::Mat out;
    int d = CV_MAT_DEPTH(type);
    // Before conversion the values lie between 127.5 - 90 - 30 = 7.5 and 247.5, so 8-bit images do
    // not saturate. The factor 256 spreads 16-bit images over about 1920 to 63360, still below
    // 65535.
    f.convertTo(out, type, d == CV_16U ? 256.0 : 1.0);
    if (d == CV_32F) out = cv::min(cv::max(out, 0.0), 255.0);
    return out;
}

// Runs a one-image operation; the result image, empty on failure.
cv::Mat apply(const Op& op, const cv::Mat& src, int32_t* rc = nullptr) {
    // Both objects are new on every call, so no result can leak from one operation into the next.
    // The code is written to rc on success and on failure alike; callers that do not pass rc
    // notice a refusal only through the empty image, usually in a size or type check that follows.
    Obj in(KY_TYPE_IMAGE), out(KY_TYPE_IMAGE);
    setImage(in, src);
    int32_t r = op(in, out);
    if (rc) *rc = r;
    return r == 0 ? getImage(out) : cv::Mat();
}

// Different sizes or channel counts give infinity, so any EXPECT_LE on the result fails instead of
// cv::norm throwing. Both images go to double first, which means the element depth is not
// compared: an 8-bit result may be held against a float reference.
double maxDiff(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.channels() != b.channels()) return std::numeric_limits<double>::infinity();
    cv::Mat x, y;
    a.convertTo(x, CV_64F);
    b.convertTo(y, CV_64F);
    return cv::norm(x, y, cv::NORM_INF);
}

// Turns an OpenCV call that writes to an output argument into one that returns its image, so that
// a Ref in the case table fits into a single expression.
cv::Mat cvCall(const std::function<void(const cv::Mat&, cv::Mat&)>& f, const cv::Mat& m) {
    cv::Mat d;
    f(m, d);
    return d;
}

// The matrix acts on (row, col), not on (x, y). The last column is chosen so that (r0, c0) maps to
// itself. With phi = pi/2 the point one column right of the centre, dr = 0 and dc = 1, goes to row
// r0 - 1, so positive angles turn counter-clockwise on the screen.
cv::Mat rotationHom(double phi, double r0, double c0) {
    // row' = r0 + cos dr - sin dc, col' = c0 + sin dr + cos dc
    double s = std::sin(phi), c = std::cos(phi);
    return (cv::Mat_<double>(2, 3) << c, -s, r0 - c * r0 + s * c0, s, c, c0 - s * r0 - c * c0);
}

// One row of the comparison table: op runs the library, ref computes the expected image from the
// same source, and the pair is run once for each entry of types. A tolerance of 0 demands
// identical pixels; in 16-bit images a tolerance of 1 means one step out of 65535.
struct Case {
    const char* name;
    std::vector<int> types;
    Op op;
    Ref ref;
    double tolerance;  // largest difference allowed, in grey levels
};

// Short names for the element types, so that the type lists in the table stay readable.
const int k8 = CV_8UC1, k83 = CV_8UC3, k16 = CV_16UC1, kF = CV_32FC1, kF3 = CV_32FC3;

std::vector<Case> cases() {
    // OpenCV's derivative and blur functions mirror the border by default, so the references ask
    // for a replicated one explicitly; without it the edge pixels would differ. Being constexpr
    // and passed by value, R can be read in a lambda without a capture, as the gradient and
    // emphasize references do.
    constexpr int R = cv::BORDER_REPLICATE;
    // Each entry reads name, element types, library call, reference, tolerance. Integer codes such
    // as the interpolation or colour space are passed as plain numbers, and the OpenCV constant in
    // the reference next to them shows which meaning is expected.
    std::vector<Case> v = {
        {"zoom half", {k8, k83, k16, kF}, [](KyHandle i, KyHandle o) { return ky_ip_zoom(i, o, 0.5, 0.5, 1); },
         [](const cv::Mat& m) { return cvCall([](auto& a, auto& d) { cv::resize(a, d, cv::Size(), 0.5, 0.5, cv::INTER_LINEAR); }, m); }, 0},
        {"resize area", {k8, k16, kF3}, [](KyHandle i, KyHandle o) { return ky_ip_resize(i, o, 40, 30, 3); },
         [](const cv::Mat& m) { return cvCall([](auto& a, auto& d) { cv::resize(a, d, cv::Size(40, 30), 0, 0, cv::INTER_AREA); }, m); }, 0},
        {"rotate quarter turn", {k8, k83, kF}, [](KyHandle i, KyHandle o) { return ky_ip_rotate(i, o, CV_PI / 2, 0); },
         [](const cv::Mat& m) { return cvCall([](auto& a, auto& d) { cv::rotate(a, d, cv::ROTATE_90_COUNTERCLOCKWISE); }, m); }, 0},
        {"affine rotation",
         {k8, k16, kF},
         [](KyHandle i, KyHandle o) {
             // The matrix object lives only for this call, so the operation must be finished with
             // it on return.
             Obj hom(KY_TYPE_MATRIX);
             // Centre row 20, column 30. The reference below names the same centre as
             // cv::Point2f(30, 20), because OpenCV takes x before y.
             cv::Mat h = rotationHom(0.3, 20, 30);
             ky_mat_genData(hom, 2, 3, h.ptr<double>());
             return ky_ip_affine(i, hom, o, 1);
         },
         [](const cv::Mat& m) {
             return cvCall([](auto& a, auto& d) {
                 // getRotationMatrix2D wants degrees, so 0.3 rad becomes about 17.19. Its positive
                 // angles also turn counter-clockwise, which is why the sign stays the same as in
                 // rotationHom. The output keeps the source size, and pixels from outside the
                 // source are 0.
                 cv::warpAffine(a, d, cv::getRotationMatrix2D(cv::Point2f(30, 20), 0.3 * 180 / CV_PI, 1.0), a.size(),
                                cv::INTER_LINEAR);
             }, m);
         },
         1},
        {"affineEx translation",
         {k8, kF},
         [](KyHandle i, KyHandle o) {
             Obj hom(KY_TYPE_MATRIX);
             const double h[9] = {1, 0, 3, 0, 1, 5, 0, 0, 1};  // row + 3, col + 5
             ky_mat_genData(hom, 3, 3, h);
             return ky_ip_affineEx(i, hom, o, 0, 70, 50);
         },
         [](const cv::Mat& m) {
             // The canvas has 50 rows and 70 columns, matching the 70, 50 (width, height) given to
             // the operation. Starting from zero covers the pixels the shifted image does not
             // reach.
             cv::Mat d(50, 70, m.type(), cv::Scalar::all(0));
             // The 64 x 48 sample moved by 5 columns and 3 rows covers columns 5 to 68 and rows 3
             // to 50. Clipped to the canvas this leaves 64 x 47, so the last source row drops out;
             // without the clipping the copy would address a region outside d.
             cv::Rect to = cv::Rect(5, 3, m.cols, m.rows) & cv::Rect(0, 0, 70, 50);
             m(cv::Rect(0, 0, to.width, to.height)).copyTo(d(to));
             return d;
         },
         0},
        {"warpRect2 axis-parallel", {k8, kF}, [](KyHandle i, KyHandle o) { return ky_ip_warpRect2(i, o, 20.25, 30.5, 0, 10, 5, 1); },
         [](const cv::Mat& m) { return cvCall([](auto& a, auto& d) { cv::getRectSubPix(a, cv::Size(20, 10), cv::Point2f(30.5f, 20.25f), d); }, m); }, 1},
        {"warpRect2 quarter turn",
         {k8},
         [](KyHandle i, KyHandle o) { return ky_ip_warpRect2(i, o, 20.5, 30.5, CV_PI / 2, 5, 3, 0); },
         [](const cv::Mat& m) {
             // first half axis upwards, output rows to the right
             cv::Mat d(6, 10, m.type());
             // Half lengths 5 and 3 give 10 columns and 6 rows. The half-pixel centre cancels the
             // half-pixel offsets, so each position is whole: x = 0 reads row 20.5 + 4.5 = 25, x =
             // 9 reads row 16, and y runs from column 28 to 33. No interpolation is involved,
             // hence the tolerance of 0.
             for (int y = 0; y < 6; ++y)
                 for (int x = 0; x < 10; ++x) d.at<uint8_t>(y, x) = m.at<uint8_t>(static_cast<int>(20.5 - (x - 4.5)), static_cast<int>(30.5 + (y - 2.5)));
             return d;
         },
         0},
        {"stackBlur radius 3",
         {k8, k16, kF},
         [](KyHandle i, KyHandle o) { return ky_ip_stackBlur(i, o, 3); },
         [](const cv::Mat& m) {
             // triangle weights 4 - |d|, replicated border, separable
             cv::Mat f, d;
             // Working in double keeps the 49 weighted terms per pixel free of rounding; only the
             // final conversion to the source type rounds.
             m.convertTo(f, CV_64F);
             cv::Mat out(f.size(), CV_64F);
             for (int r = 0; r < f.rows; ++r)
                 for (int c = 0; c < f.cols; ++c) {
                     double s = 0;
                     for (int dy = -3; dy <= 3; ++dy)
                         for (int dx = -3; dx <= 3; ++dx)
                             s += (4 - std::abs(dy)) * (4 - std::abs(dx)) *
                                  f.at<double>(std::clamp(r + dy, 0, f.rows - 1), std::clamp(c + dx, 0, f.cols - 1));
                     // The weights along one axis are 1 + 2 + 3 + 4 + 3 + 2 + 1 = 16, so the
                     // two-dimensional sum is 16 x 16 = 256. Dividing by it leaves a constant
                     // image unchanged, also at the edges, since clamped positions repeat border
                     // pixels and drop no weight.
                     out.at<double>(r, c) = s / 256.0;
                 }
             out.convertTo(d, m.type());
             return d;
         },
         1},
        {"bilateral", {k8, k83, kF}, [](KyHandle i, KyHandle o) { return ky_ip_bilateralFilter(i, o, 5, 30, 3); },
         [R](const cv::Mat& m) { return cvCall([R](auto& a, auto& d) { cv::bilateralFilter(a, d, 5, 30, 3, R); }, m); }, 0},
        {"sobel dx 5x5", {k8, k16, kF}, [](KyHandle i, KyHandle o) { return ky_ip_sobel(i, o, 1, 0, 5); },
         [R](const cv::Mat& m) { return cvCall([R](auto& a, auto& d) { cv::Sobel(a, d, CV_32F, 1, 0, 5, 1, 0, R); }, m); }, 0},
        {"sobel dxdy", {k8}, [](KyHandle i, KyHandle o) { return ky_ip_sobel(i, o, 1, 1, 3); },
         [R](const cv::Mat& m) { return cvCall([R](auto& a, auto& d) { cv::Sobel(a, d, CV_32F, 1, 1, 3, 1, 0, R); }, m); }, 0},
        {"scharr dy", {k8, kF}, [](KyHandle i, KyHandle o) { return ky_ip_scharr(i, o, 0, 1); },
         [R](const cv::Mat& m) { return cvCall([R](auto& a, auto& d) { cv::Scharr(a, d, CV_32F, 0, 1, 1, 0, R); }, m); }, 0},
        {"laplace", {k8, k16}, [](KyHandle i, KyHandle o) { return ky_ip_laplace(i, o, 3); },
         [R](const cv::Mat& m) { return cvCall([R](auto& a, auto& d) { cv::Laplacian(a, d, CV_32F, 3, 1, 0, R); }, m); }, 0},
        {"canny", {k8, k83}, [](KyHandle i, KyHandle o) { return ky_ip_canny(i, o, 40, 120, 3); },
         [](const cv::Mat& m) { return cvCall([](auto& a, auto& d) { cv::Canny(a, d, 40, 120, 3, true); }, m); }, 0},
        {"gradient magnitude",
         {k8, kF},
         [](KyHandle i, KyHandle o) { return ky_ip_gradient(i, o, 0); },
         [](const cv::Mat& m) {
             // The magnitude is the root of the squared 3 x 3 Sobel answers, in float for every
             // input type. The small tolerance leaves room for a different order of float
             // operations.
             cv::Mat gx, gy, d;
             cv::Sobel(m, gx, CV_32F, 1, 0, 3, 1, 0, R);
             cv::Sobel(m, gy, CV_32F, 0, 1, 3, 1, 0, R);
             cv::magnitude(gx, gy, d);
             return d;
         },
         1e-3},
        {"equalizeHist", {k8}, [](KyHandle i, KyHandle o) { return ky_ip_equalizeHist(i, o); },
         [](const cv::Mat& m) { return cvCall([](auto& a, auto& d) { cv::equalizeHist(a, d); }, m); }, 0},
        {"gamma 0.5",
         {k8, k16, kF},
         [](KyHandle i, KyHandle o) { return ky_ip_gammaTrans(i, o, 0.5); },
         [](const cv::Mat& m) {
             // Float images are taken as 0 to 255, like 8-bit ones, so only 16-bit input has
             // another full scale.
             double full = m.depth() == CV_16U ? 65535 : 255;
             cv::Mat f, d;
             m.convertTo(f, CV_64F, 1 / full);
             // Gamma 0.5 is a square root on values scaled to 0..1. An 8-bit 64 becomes sqrt(64 /
             // 255) x 255 = 127.7, stored as 128.
             cv::sqrt(f, f);
             f.convertTo(d, m.type(), full);
             return d;
         },
         1},
        {"grayStretch 50..150",
         {k8, k16, kF},
         [](KyHandle i, KyHandle o) { return ky_ip_grayStretch(i, o, 50, 150); },
         [](const cv::Mat& m) {
             // The output always spans the full range of the depth, while the limits 50 and 150
             // are raw pixel values whatever the depth is.
             double full = m.depth() == CV_16U ? 65535 : 255;
             cv::Mat d(m.size(), m.type());
             for (int r = 0; r < m.rows; ++r)
                 for (int c = 0; c < m.cols; ++c) {
                     double x = m.depth() == CV_8U ? m.at<uint8_t>(r, c) : m.depth() == CV_16U ? m.at<uint16_t>(r, c) : m.at<float>(r, c);
                     // Maps 50 to 0 and 150 to full, and cuts off what lies outside. For 8-bit, 90
                     // becomes 40 x 255 / 100 = 102, while 30 ends at 0 and 200 at 255.
                     double y = std::clamp((x - 50) * full / 100, 0.0, full);
                     // at<T>() must be called with the real element type of the image, so reading
                     // and writing both branch on the depth. The integer branches round through
                     // saturate_cast; the float branch keeps the fraction.
                     if (m.depth() == CV_8U) d.at<uint8_t>(r, c) = cv::saturate_cast<uint8_t>(y);
                     else if (m.depth() == CV_16U) d.at<uint16_t>(r, c) = cv::saturate_cast<uint16_t>(y);
                     else d.at<float>(r, c) = static_cast<float>(y);
                 }
             return d;
         },
         1},
        {"normalize min-max", {k8, k16, kF}, [](KyHandle i, KyHandle o) { return ky_ip_normalize(i, o, 10, 200, 0); },
         [](const cv::Mat& m) { return cvCall([](auto& a, auto& d) { cv::normalize(a, d, 10, 200, cv::NORM_MINMAX); }, m); }, 0},
        {"emphasize",
         {k8, k83, kF},
         [](KyHandle i, KyHandle o) { return ky_ip_emphasize(i, o, 7, 5, 1.5); },
         [](const cv::Mat& m) {
             // The detail, pixel minus mean of the 7 wide and 5 high window, is added 1.5 times: a
             // pixel of 100 over a mean of 90 becomes 115. Keeping everything in double means that
             // overshoot is clipped once, in the last conversion, and the sign of the detail is
             // not lost.
             cv::Mat f, mean, d;
             m.convertTo(f, CV_64F);
             cv::blur(f, mean, cv::Size(7, 5), cv::Point(-1, -1), R);
             cv::Mat e = f + 1.5 * (f - mean);
             e.convertTo(d, m.type());
             return d;
         },
         1},
        {"motionBlur horizontal", {k8, kF}, [](KyHandle i, KyHandle o) { return ky_ip_motionBlur(i, o, 5, 0); },
         [R](const cv::Mat& m) { return cvCall([R](auto& a, auto& d) { cv::blur(a, d, cv::Size(5, 1), cv::Point(-1, -1), R); }, m); }, 1},
        {"motionBlur vertical", {k8}, [](KyHandle i, KyHandle o) { return ky_ip_motionBlur(i, o, 5, CV_PI / 2); },
         [R](const cv::Mat& m) { return cvCall([R](auto& a, auto& d) { cv::blur(a, d, cv::Size(1, 5), cv::Point(-1, -1), R); }, m); }, 1},
        {"threshold binary", {k8, k16, kF}, [](KyHandle i, KyHandle o) { return ky_ip_threshold(i, o, 100, 200, 0); },
         [](const cv::Mat& m) { return cvCall([](auto& a, auto& d) { cv::threshold(a, d, 100, 200, cv::THRESH_BINARY); }, m); }, 0},
        {"threshold to zero inverted", {k8, kF}, [](KyHandle i, KyHandle o) { return ky_ip_threshold(i, o, 100, 0, 4); },
         [](const cv::Mat& m) { return cvCall([](auto& a, auto& d) { cv::threshold(a, d, 100, 0, cv::THRESH_TOZERO_INV); }, m); }, 0},
        {"adaptive threshold gaussian", {k8}, [](KyHandle i, KyHandle o) { return ky_ip_adpThreshold(i, o, 11, 2, 1); },
         [](const cv::Mat& m) { return cvCall([](auto& a, auto& d) { cv::adaptiveThreshold(a, d, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY, 11, 2); }, m); }, 0},
        {"rgbToColor hsv", {k83}, [](KyHandle i, KyHandle o) { return ky_ip_rgbToColor(i, o, 0); },
         [](const cv::Mat& m) { return cvCall([](auto& a, auto& d) { cv::cvtColor(a, d, cv::COLOR_RGB2HSV); }, m); }, 0},
        {"rgbToColor lab float",
         {kF3},
         [](KyHandle i, KyHandle o) { return ky_ip_rgbToColor(i, o, 2); },
         [](const cv::Mat& m) { return cvCall([](auto& a, auto& d) { cv::cvtColor(a / 255.0, d, cv::COLOR_RGB2Lab); }, m); }, 1e-3},
        {"colour round trip ycrcb", {k83, kF3},
         [](KyHandle i, KyHandle o) {
             // There and back through a scratch image, with the source itself as reference. An
             // error of the first step is returned at once, so the second step never runs on an
             // empty image. The tolerance covers the rounding of the intermediate colour values.
             Obj mid(KY_TYPE_IMAGE);
             int32_t rc = ky_ip_rgbToColor(i, mid, 3);
             return rc ? rc : ky_ip_colorToRgb(mid, o, 3);
         },
         [](const cv::Mat& m) { return m.clone(); }, 2},
        {"colour round trip yuv", {k83},
         [](KyHandle i, KyHandle o) {
             Obj mid(KY_TYPE_IMAGE);
             int32_t rc = ky_ip_rgbToColor(i, mid, 6);
             return rc ? rc : ky_ip_colorToRgb(mid, o, 6);
         },
         [](const cv::Mat& m) { return m.clone(); }, 2},
        // 16-bit: within 16 of 65535, well below one 8-bit grey level
        {"colour round trip 16-bit yuv", {CV_16UC3},
         [](KyHandle i, KyHandle o) {
             Obj mid(KY_TYPE_IMAGE);
             int32_t rc = ky_ip_rgbToColor(i, mid, 6);
             return rc ? rc : ky_ip_colorToRgb(mid, o, 6);
         },
         [](const cv::Mat& m) { return m.clone(); }, 16},
        {"label 8-neighbourhood",
         {k8},
         [](KyHandle i, KyHandle o) { return ky_ip_label(i, o, 8); },
         [](const cv::Mat& m) {
             // This reference receives the plain sample and thresholds it itself, whereas the
             // operation gets its binary image from the wrapper set up after the table. With a
             // tolerance of 0 the numbering of the components has to agree as well, not just their
             // shapes.
             cv::Mat l, d;
             cv::connectedComponents(m > 200, l, 8, CV_32S);
             l.convertTo(d, CV_16U);
             return d;
         },
         0},
    };
    // label works on non-zero pixels: give it the thresholded sample
    for (auto& c : v)
        if (std::string(c.name) == "label 8-neighbourhood") {
            // The original function is copied before c.op is replaced. Capturing c by reference
            // would make the new function call itself, and would dangle once the vector has left
            // this function.
            auto op = c.op;
            c.op = [op](KyHandle i, KyHandle o) {
                Obj b(KY_TYPE_IMAGE);
                // Threshold 200 must stay equal to the m > 200 in the label reference, or both
                // sides would label different pixels.
                int32_t rc = ky_ip_threshold(i, b, 200, 255, 0);
                return rc ? rc : op(b, o);
            };
        }
    return v;
}

}  // namespace

// Runs every table entry on every type it lists. A mismatch in pixel values is an EXPECT, so the
// remaining entries still run, whereas an error code or a wrong shape ends the test.
TEST(ImageProcessing, AgreesWithOpenCvOrIndependentComputation) {
    for (const Case& c : cases())
        for (int type : c.types) {
            // Names the entry and its numeric OpenCV type in each failure message of this round;
            // otherwise all failures would point to the same few lines.
            SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(type));
            cv::Mat src = sample(type);
            int32_t rc = -1;
            cv::Mat got = apply(c.op, src, &rc);
            ASSERT_EQ(rc, 0) << errText(rc);
            cv::Mat want = c.ref(src);
            // Shape is asserted separately because maxDiff would report a mismatch only as an
            // infinite difference.
            ASSERT_EQ(got.size(), want.size());
            ASSERT_EQ(got.channels(), want.channels());
            EXPECT_LE(maxDiff(got, want), c.tolerance);
        }
}

// First the generated elements are compared with OpenCV's, then the operations that use them, so
// an error in an element is not mistaken for one in the morphology.
TEST(ImageProcessing, MorphologyWithElementImages) {
    cv::Mat src = sample(k8);
    Obj in(KY_TYPE_IMAGE), se(KY_TYPE_IMAGE), a(KY_TYPE_IMAGE), b(KY_TYPE_IMAGE);
    setImage(in, src);
    for (int shape : {0, 1, 2}) {
        KY_OK_(ky_ip_morphSe(se, shape, 5, 3));
        // Translates the library's shape codes 0, 1, 2 by position; the order of this array is the
        // meaning of the codes. The element is 5 wide and 3 high, so swapped width and height
        // would be noticed.
        static constexpr int kShapes[] = {cv::MORPH_RECT, cv::MORPH_CROSS, cv::MORPH_ELLIPSE};
        EXPECT_EQ(diffCount(getImage(se), cv::getStructuringElement(kShapes[shape], cv::Size(5, 3))), 0);
    }
    // erosion with a rectangle element is the rectangle erosion
    KY_OK_(ky_ip_morphSe(se, 0, 5, 3));
    KY_OK_(ky_ip_morph(in, se, a, 0));
    KY_OK_(ky_ip_erode(in, b, 5, 3));
    EXPECT_EQ(diffCount(getImage(a), getImage(b)), 0);
    KY_OK_(ky_ip_morphSe(se, 2, 7, 7));
    cv::Mat k = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(7, 7));
    // The loop variable goes to both sides unchanged, so the operation codes 0 to 6 have to equal
    // OpenCV's: erode, dilate, open, close, gradient, top-hat, black-hat.
    for (int op = 0; op <= 6; ++op) {
        KY_OK_(ky_ip_morph(in, se, a, op));
        cv::Mat want;
        // The border is passed explicitly because morphologyEx otherwise uses a constant one,
        // which would change the pixels near the edge.
        cv::morphologyEx(src, want, op, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        EXPECT_EQ(diffCount(getImage(a), want), 0) << "operation " << op;
    }
}

TEST(ImageProcessing, RingAndPolarUnwarping) {
    // a float image holding each pixel's column, and one its distance from
    // (40, 50)
    cv::Mat col(80, 100, CV_32F), dist(80, 100, CV_32F);
    // The two images answer separate questions: dist shows whether output rows hit the right
    // radius, col whether output columns hit the right angle.
    for (int r = 0; r < 80; ++r)
        for (int c = 0; c < 100; ++c) {
            col.at<float>(r, c) = static_cast<float>(c);
            dist.at<float>(r, c) = static_cast<float>(std::hypot(r - 40.0, c - 50.0));
        }
    // Radii 10 to 30 give 30 - 10 + 1 = 21 rows, and the outer half circle of 30 x pi = 94.2
    // pixels gives 94 columns.
    cv::Mat ring = apply([](KyHandle i, KyHandle o) { return ky_ip_warpRing(i, o, 40, 50, 10, 30, 0, CV_PI); }, dist);
    // one row per pixel of radius, one column per pixel of outer arc
    ASSERT_EQ(ring.size(), cv::Size(static_cast<int>(std::round(30 * CV_PI)), 21));
    // Distance does not depend on the angle, so one arbitrary column is enough: row i must read
    // radius 10 + i.
    for (int i = 0; i < ring.rows; ++i) EXPECT_NEAR(ring.at<float>(i, ring.cols / 3), 10 + i, 0.05) << i;
    ring = apply([](KyHandle i, KyHandle o) { return ky_ip_warpRing(i, o, 40, 50, 10, 30, 0, CV_PI); }, col);
    // Row 20 is the outer radius 30. The first and last columns lie exactly on the two end angles,
    // hence the division by cols - 1: column 0 expects 80, column 47 about 49.5, column 93 expects
    // 20.
    for (int j : {0, ring.cols / 2, ring.cols - 1}) {
        double a = CV_PI * j / (ring.cols - 1);
        EXPECT_NEAR(ring.at<float>(20, j), 50 + 30 * std::cos(a), 0.02) << j;  // maps sampled to 1/32 pixel
    }
    // polar there and back gives the ring again where it is smooth
    cv::Mat p = apply([](KyHandle i, KyHandle o) { return ky_ip_polar(i, o, 40, 50, 5, 35, 360, 31); }, dist);
    ASSERT_EQ(p.size(), cv::Size(360, 31));
    // Radii 5 to 35 over 31 rows make one row per pixel, so row 0 holds radius 5 and row 30 holds
    // radius 35. The columns, 17 and 200, are arbitrary.
    EXPECT_NEAR(p.at<float>(0, 17), 5, 0.05);
    EXPECT_NEAR(p.at<float>(30, 200), 35, 0.05);
    Obj pol(KY_TYPE_IMAGE), back(KY_TYPE_IMAGE);
    setImage(pol, p);
    // The inverse has to be given the same centre and radii as the forward call, because the polar
    // image itself does not carry them. Width 100 and height 80 restore the original frame.
    KY_OK_(ky_ip_polarInv(pol, back, 40, 50, 5, 35, 100, 80));
    cv::Mat b = getImage(back);
    EXPECT_NEAR(b.at<float>(40, 70), 20, 0.1);   // radius 20 to the right
    EXPECT_NEAR(b.at<float>(15, 50), 25, 0.1);   // radius 25 upwards
    EXPECT_EQ(b.at<float>(40, 50), 0);           // inside radius1: border
    EXPECT_EQ(b.at<float>(0, 0), 0);             // beyond radius2
}

TEST(ImageProcessing, MapsAndTheirFixedPointForm) {
    cv::Mat src = sample(k8);
    cv::Mat map(40, 50, CV_32FC2);
    // Map entries are (column, row), x first. Output pixel (r, c) reads source row r + 1 and
    // column c + 2, so the whole result equals the 50 x 40 crop starting at x = 2, y = 1. Whole
    // coordinates need no interpolation, which allows exact comparison.
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 50; ++c) map.at<cv::Vec2f>(r, c) = {c + 2.0f, r + 1.0f};
    Obj in(KY_TYPE_IMAGE), m(KY_TYPE_IMAGE), fixed(KY_TYPE_IMAGE), out(KY_TYPE_IMAGE), again(KY_TYPE_IMAGE);
    setImage(in, src);
    setImage(m, map);
    KY_OK_(ky_ip_mapImage(in, m, out));
    EXPECT_EQ(diffCount(getImage(out), src(cv::Rect(2, 1, 50, 40))), 0);
    KY_OK_(ky_ip_convertMapType(m, fixed, 1));
    // The fixed-point form has two channels for the whole coordinates and a third for the
    // sub-pixel index.
    EXPECT_EQ(ky_img_channels(fixed), 3);
    KY_OK_(ky_ip_mapImage(in, fixed, out));
    EXPECT_EQ(diffCount(getImage(out), src(cv::Rect(2, 1, 50, 40))), 0);
    // Back to float coordinates. The map holds whole numbers only, so nothing is lost to the
    // sub-pixel grid and the comparison can be tight.
    KY_OK_(ky_ip_convertMapType(fixed, again, 0));
    EXPECT_LE(maxDiff(getImage(again), map), 1e-3);
}

TEST(ImageProcessing, BayerPatternsOfTheTopLeftCell) {
    // a red, green, blue scene mosaicked with each pattern comes back
    const char* cells[] = {"RGGB", "GRBG", "BGGR", "GBRG"};
    const cv::Vec3b colour(200, 120, 40);
    for (int pattern = 0; pattern < 4; ++pattern) {
        cv::Mat raw(16, 16, CV_8U);
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) {
                // Row parity selects the half of the four-letter cell and column parity the letter
                // in it. For "GRBG", pixel (0, 1) has index 1, an R, and gets 200.
                char ch = cells[pattern][(r % 2) * 2 + (c % 2)];
                raw.at<uint8_t>(r, c) = colour[ch == 'R' ? 0 : ch == 'G' ? 1 : 2];
            }
        cv::Mat rgb = apply([pattern](KyHandle i, KyHandle o) { return ky_ip_bayerToRgb(i, o, pattern); }, raw);
        ASSERT_EQ(rgb.type(), CV_8UC3);
        // With a scene of one colour, averaging neighbours of the same kind gives that colour
        // exactly, so no tolerance is needed. Exchanged red and blue would show as 40 and 120 and
        // 200. The pixel lies well inside, away from any border treatment.
        EXPECT_EQ(rgb.at<cv::Vec3b>(8, 8), colour) << cells[pattern];
    }
    // the smallest mosaic, one cell
    int32_t rc = -1;
    // Only the return code is of interest here. rc starts at -1 so that 0 can come only from the
    // call.
    apply([](KyHandle i, KyHandle o) { return ky_ip_bayerToRgb(i, o, 0); }, cv::Mat(2, 2, CV_8U, cv::Scalar(9)), &rc);
    EXPECT_EQ(rc, 0);
}

TEST(ImageProcessing, FrequencyDomain) {
    // Width and height differ, so a mix-up of rows and columns in the transform or in the filters
    // cannot pass unnoticed.
    cv::Mat src = sample(kF, 32, 24);
    Obj in(KY_TYPE_IMAGE), spec(KY_TYPE_IMAGE), back(KY_TYPE_IMAGE), filt(KY_TYPE_IMAGE), prod(KY_TYPE_IMAGE),
        shown(KY_TYPE_IMAGE);
    setImage(in, src);
    KY_OK_(ky_ip_dft(in, spec, 0));
    cv::Mat want;
    cv::dft(src, want, cv::DFT_COMPLEX_OUTPUT);
    EXPECT_LE(maxDiff(getImage(spec), want), 1e-2);
    KY_OK_(ky_ip_idft(spec, back, 1));
    // Returning to the source also proves scaling and a single real channel, as maxDiff gives
    // infinity for a differing channel count.
    EXPECT_LE(maxDiff(getImage(back), src), 1e-3);
    // The last argument 1 conjugates the second factor, matching the true in cv::mulSpectrums, so
    // a spectrum times itself becomes its power.
    KY_OK_(ky_ip_mulSpectrum(spec, spec, prod, 1));
    cv::mulSpectrums(want, want, want, 0, true);
    // The difference is taken relative to the largest value. Frequency 0 is the sum of 768 pixels,
    // roughly 98000, and its square is near 1e10, where an absolute limit would be meaningless for
    // float.
    EXPECT_LE(maxDiff(getImage(prod), want) / cv::norm(want, cv::NORM_INF), 1e-6);

    // low pass + high pass at one limit pass everything once
    Obj lo(KY_TYPE_IMAGE), hi(KY_TYPE_IMAGE);
    KY_OK_(ky_ip_genLowPassFilter(lo, 32, 24, 0.2));
    KY_OK_(ky_ip_genHighPassFilter(hi, 32, 24, 0.2));
    cv::Mat sum = getImage(lo) + getImage(hi);
    // Exactly 1 everywhere means that no frequency is passed by both filters and none is dropped
    // by both, including those right at the limit.
    EXPECT_EQ(cv::countNonZero(sum != 1.0f), 0);
    // Frequency 0 sits in the corner, the layout cv::dft produces, so the filters can be
    // multiplied with a spectrum without shifting. For 32 x 24 the highest frequency is then at
    // row 12, column 16.
    EXPECT_EQ(getImage(lo).at<float>(0, 0), 1.0f);
    EXPECT_EQ(getImage(lo).at<float>(12, 16), 0.0f);  // the highest frequency
    // removing frequency 0 only takes the mean away
    KY_OK_(ky_ip_highPassFilter(in, back, 0.0));
    EXPECT_LE(maxDiff(getImage(back), src - cv::mean(src)[0]), 1e-3);
    KY_OK_(ky_ip_lowPassFilter(in, back, 1.0));
    EXPECT_LE(maxDiff(getImage(back), src), 1e-3);

    // the Gaussian transfer function blurs an impulse into the Gaussian
    cv::Mat impulse = cv::Mat::zeros(64, 64, CV_32F);
    // The impulse sits in the middle because multiplying spectra is a circular convolution. With
    // sigma 2 the borders are 16 sigmas away and nothing noticeable wraps around.
    impulse.at<float>(32, 32) = 1000;
    setImage(in, impulse);
    KY_OK_(ky_ip_dft(in, spec, 0));
    KY_OK_(ky_ip_genGaussFilter(filt, 64, 64, 2.0, 2.0));
    KY_OK_(ky_ip_mulSpectrum(spec, filt, prod, 0));
    KY_OK_(ky_ip_idft(prod, back, 1));
    cv::Mat blurred = getImage(back);
    // A 2-D Gaussian with sigma 2 has the factor 1 / (2 pi 4) = 1 / (8 pi) and the exponent -d^2 /
    // 8. Expected are about 39.8 at the centre, 24.1 at offset (0, 2) and 11.4 at (3, 1); the last
    // offset also checks an off-axis position.
    for (auto [dr, dc] : {std::pair{0, 0}, {0, 2}, {3, 1}})
        EXPECT_NEAR(blurred.at<float>(32 + dr, 32 + dc), 1000 * std::exp(-(dr * dr + dc * dc) / 8.0) / (8 * CV_PI), 0.5);

    // the spectrum of a constant shows only its centre
    setImage(in, cv::Mat(16, 16, CV_32F, cv::Scalar(5)));
    KY_OK_(ky_ip_dft(in, spec, 0));
    KY_OK_(ky_ip_showSpecImage(spec, shown));
    cv::Mat s = getImage(shown);
    // The display moves frequency 0 from the corner to (8, 8), the middle of the 16 x 16 image,
    // and shows the strongest value as 255.
    EXPECT_EQ(s.at<uint8_t>(8, 8), 255);
    EXPECT_EQ(cv::countNonZero(s), 1);
}

TEST(ImageProcessing, ThresholdsAndFilling) {
    cv::Mat src = sample(k8);
    Obj in(KY_TYPE_IMAGE), out(KY_TYPE_IMAGE);
    setImage(in, src);
    for (int method : {0, 1}) {
        double t = -1;
        KY_OK_(ky_ip_autoThreshold(in, out, method, &t));
        cv::Mat want;
        // cv::threshold returns the level it has chosen and ignores the 0 passed in when Otsu or
        // triangle is set. Both the level and the image must match exactly.
        double wt = cv::threshold(src, want, 0, 255, cv::THRESH_BINARY | (method ? cv::THRESH_TRIANGLE : cv::THRESH_OTSU));
        EXPECT_EQ(t, wt);
        EXPECT_EQ(diffCount(getImage(out), want), 0);
    }
    // a ring with a hole and a notch open to the outside
    cv::Mat ring(30, 30, CV_8U, cv::Scalar(0));
    cv::circle(ring, {10, 10}, 6, cv::Scalar(255), 2);
    cv::rectangle(ring, cv::Rect(18, 18, 10, 10), cv::Scalar(255), 1);
    // Cuts columns 22 and 23 out of the top side, which is one pixel thick, so the inside of the
    // square is joined to the background and is no hole.
    ring(cv::Rect(22, 18, 2, 1)).setTo(0);  // opening in the square
    // The fill value 9 differs from both 0 and 255, so filled, background and ring pixels can be
    // told apart.
    cv::Mat filled = apply([](KyHandle i, KyHandle o) { return ky_ip_pureFillUp(i, o, 9); }, ring);
    EXPECT_EQ(filled.at<uint8_t>(10, 10), 9);   // the hole
    EXPECT_EQ(filled.at<uint8_t>(0, 0), 0);     // the outside
    EXPECT_EQ(filled.at<uint8_t>(22, 22), 0);   // the open square
    EXPECT_EQ(filled.at<uint8_t>(4, 10), 255);  // the ring itself
}

TEST(ImageProcessing, ShadingClarityDotsSimilarityNoise) {
    // vignetting: scene 100 under a darkening towards the edges
    cv::Mat vign(40, 60, CV_32F), scene, ref;
    // The factor is 1 at row 20, column 30 and falls by 0.0004 per squared pixel of distance. At
    // corner (0, 0) the squared distance is 1300, which leaves 0.48, so the scene runs from 48 to
    // 100 and the reference from 96 to 200.
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 60; ++c) vign.at<float>(r, c) = static_cast<float>(1.0 - 0.004 * (std::pow(r - 20, 2) + std::pow(c - 30, 2)) / 10);
    cv::Mat(vign * 100).convertTo(scene, CV_8U);
    cv::Mat(vign * 200).convertTo(ref, CV_8U);
    Obj s(KY_TYPE_IMAGE), rf(KY_TYPE_IMAGE), out(KY_TYPE_IMAGE);
    setImage(s, scene);
    setImage(rf, ref);
    KY_OK_(ky_ip_shadeCorrect(s, rf, out));
    double lo, hi;
    cv::minMaxLoc(getImage(out), &lo, &hi);
    // Both inputs were rounded to 8 bits separately, so the corrected image may still vary by up
    // to two levels.
    EXPECT_LE(hi - lo, 2);

    // a linear ramp is its own local mean: compensation leaves the mean
    cv::Mat ramp(40, 60, CV_32F);
    for (int c = 0; c < 60; ++c) ramp.col(c).setTo(2.0 * c + 10);
    cv::Mat comp = apply([](KyHandle i, KyHandle o) { return ky_ip_lightCompensate(i, o, 9); }, ramp);
    // Only rows 5 to 34 and columns 5 to 54 are compared: a 9-pixel window reaches 4 pixels to
    // each side and would include border values further out. The ramp runs from 10 to 128, so the
    // expected constant is its mean, 69.
    EXPECT_LE(maxDiff(comp(cv::Rect(5, 5, 50, 30)), cv::Mat(30, 50, CV_32F, cv::Scalar(cv::mean(ramp)[0]))), 1e-3);

    // clarity falls when the image is blurred, for every measure
    cv::Mat sharp = sample(k8), soft;
    cv::GaussianBlur(sharp, soft, cv::Size(7, 7), 2);
    Obj a(KY_TYPE_IMAGE), b(KY_TYPE_IMAGE);
    setImage(a, sharp);
    setImage(b, soft);
    for (int m = 0; m <= 3; ++m) {
        double x = 0, y = 0;
        KY_OK_(ky_ip_clarity(a, m, &x));
        KY_OK_(ky_ip_clarity(b, m, &y));
        EXPECT_GT(x, y) << "method " << m;
    }
    double var = 0;
    KY_OK_(ky_ip_clarity(a, 3, &var));
    cv::Scalar mu, sd;
    cv::meanStdDev(sharp, mu, sd);
    // Method 3 is the grey value variance, the square of the standard deviation OpenCV reports.
    // The tolerance is relative to the value itself.
    EXPECT_NEAR(var, sd[0] * sd[0], 1e-6 * var);

    // a dark dot on a light ground: the strongest answer at its centre
    cv::Mat dots(41, 41, CV_8U, cv::Scalar(200));
    // A filled circle of radius 2 is 5 pixels across, the dot size passed to ky_ip_dotsImage
    // below.
    cv::circle(dots, {20, 20}, 2, cv::Scalar(50), -1);
    cv::Mat resp = apply([](KyHandle i, KyHandle o) { return ky_ip_dotsImage(i, o, 5, 0); }, dots);
    cv::Point at;
    cv::minMaxLoc(resp, nullptr, &hi, nullptr, &at);
    EXPECT_EQ(at, cv::Point(20, 20));
    EXPECT_GT(hi, 50);
    EXPECT_EQ(resp.at<uint8_t>(2, 2), 0);  // flat ground
    // The last argument selects the polarity: with 1 the same dark dot must give no answer at all.
    resp = apply([](KyHandle i, KyHandle o) { return ky_ip_dotsImage(i, o, 5, 1); }, dots);
    EXPECT_EQ(resp.at<uint8_t>(20, 20), 0);  // not a light dot

    // similarity: identical, affinely related, PSNR as OpenCV computes it
    cv::Mat other = sharp * 0.5 + 20, noisy = sharp.clone();
    // The noise is drawn in 8 bits, so negative samples become 0 and the sum can only get
    // brighter. That is sufficient here, since the checks need an image that differs from sharp
    // and not a particular noise distribution.
    cv::randn(noisy, 0, 20);
    noisy += sharp;
    Obj c(KY_TYPE_IMAGE), n(KY_TYPE_IMAGE);
    setImage(c, other);
    setImage(n, noisy);
    double v = 0;
    KY_OK_(ky_ip_similarity(a, a, 0, &v));
    EXPECT_NEAR(v, 1, 1e-12);
    KY_OK_(ky_ip_similarity(a, a, 1, &v));
    EXPECT_NEAR(v, 1, 1e-12);
    KY_OK_(ky_ip_similarity(a, c, 0, &v));
    EXPECT_NEAR(v, 1, 2e-3);  // up to the rounding of 0.5 x
    KY_OK_(ky_ip_similarity(a, n, 2, &v));
    EXPECT_NEAR(v, cv::PSNR(sharp, noisy), 1e-9);
    KY_OK_(ky_ip_similarity(a, n, 1, &v));
    EXPECT_LT(v, 0.95);

    // noise of the strength asked for
    cv::Mat flat(200, 200, CV_32F, cv::Scalar(128));
    cv::Mat g = apply([](KyHandle i, KyHandle o) { return ky_ip_addNoise(i, o, 0, 10); }, flat);
    cv::meanStdDev(g, mu, sd);
    EXPECT_NEAR(mu[0], 128, 0.3);
    EXPECT_NEAR(sd[0], 10, 0.3);
    cv::Mat sp = apply([](KyHandle i, KyHandle o) { return ky_ip_addNoise(i, o, 2, 0.1); }, cv::Mat(200, 200, CV_8U, cv::Scalar(128)));
    // Counts the pixels that no longer have the ground value 128, so the share is measured
    // whatever values the noise writes. Independent hits would scatter it by about 0.0015, well
    // inside 0.01.
    EXPECT_NEAR(cv::countNonZero(sp != 128) / 40000.0, 0.1, 0.01);
}

TEST(ImageProcessing, GradientDirectionIsCounterClockwiseFromTheColumnAxis) {
    cv::Mat right(20, 20, CV_32F), up(20, 20, CV_32F);
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 20; ++c) {
            // The first ramp grows to the right. The second grows upwards, against the row index,
            // so an angle computed from the raw row derivative would come out as -pi/2 instead of
            // pi/2.
            right.at<float>(r, c) = static_cast<float>(c);
            up.at<float>(r, c) = static_cast<float>(20 - r);
        }
    auto dir = [](KyHandle i, KyHandle o) { return ky_ip_gradient(i, o, 2); };
    EXPECT_NEAR(apply(dir, right).at<float>(10, 10), 0, 1e-6);
    EXPECT_NEAR(apply(dir, up).at<float>(10, 10), CV_PI / 2, 1e-6);
}

// Every kind of invalid input, with the code each operation answers.
TEST(ImageProcessing, InvalidInputs) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // empty is never filled, and out must stay empty until the check after the loop. Every call
    // that writes to out therefore has to be a refused one.
    Obj img(KY_TYPE_IMAGE), empty(KY_TYPE_IMAGE), mat(KY_TYPE_MATRIX), out(KY_TYPE_IMAGE), rgb(KY_TYPE_IMAGE),
        small(KY_TYPE_IMAGE), spec(KY_TYPE_IMAGE);
    setImage(img, sample(k8));
    setImage(rgb, sample(k83));
    setImage(small, sample(k8, 8, 8));
    const double h[6] = {0, 0, 0, 0, 0, 0};
    // An all-zero matrix is valid as an object but has no inverse. It also serves in the affineEx
    // row, where the output size is too large as well: the expected KY_ERR_TOO_LARGE fixes that
    // the size is checked before the inversion.
    ky_mat_genData(mat, 2, 3, h);
    double value = 0;
    // The call is stored and not run while the table is built. The lambdas refer to the local
    // handles and to value, so the table must not outlive this test.
    struct Bad {
        const char* what;
        std::function<int32_t()> call;
        int32_t code;
    };
    const KyHandle I = img, E = empty, M = mat, O = out, C = rgb, S = small;
    // Apart from the code under test, the arguments of a row should be valid, or another check may
    // answer first. In the overflow rows 2^20 x 2^20 is 2^40 pixels, a product that wraps to 0 in
    // 32 bits, so a size check done in int32 would let it through.
    const Bad bad[] = {
        {"empty image", [&] { return ky_ip_sobel(E, O, 1, 0, 3); }, KY_ERR_EMPTY_OBJECT},
        {"empty image", [&] { return ky_ip_clarity(E, 0, &value); }, KY_ERR_EMPTY_OBJECT},
        {"matrix for image", [&] { return ky_ip_zoom(M, O, 1, 1, 1); }, KY_ERR_WRONG_TYPE},
        {"image for matrix", [&] { return ky_ip_affine(I, I, O, 1); }, KY_ERR_WRONG_TYPE},
        {"forged handle", [&] { return ky_ip_laplace(0x7777, O, 3); }, KY_ERR_INVALID_HANDLE},
        {"singular hom", [&] { return ky_ip_affine(I, M, O, 1); }, KY_ERR_SINGULAR},
        {"null result", [&] { return ky_ip_clarity(I, 0, nullptr); }, KY_ERR_NULL_POINTER},
        {"colour for 1 channel", [&] { return ky_ip_equalizeHist(C, O); }, KY_ERR_WRONG_TYPE},
        {"grey for colour", [&] { return ky_ip_rgbToColor(I, O, 0); }, KY_ERR_WRONG_TYPE},
        {"size mismatch", [&] { return ky_ip_similarity(I, S, 0, &value); }, KY_ERR_TYPE_MISMATCH},
        {"size mismatch", [&] { return ky_ip_shadeCorrect(I, S, O); }, KY_ERR_TYPE_MISMATCH},
        {"not a spectrum", [&] { return ky_ip_idft(I, O, 0); }, KY_ERR_WRONG_TYPE},
        {"not a map", [&] { return ky_ip_mapImage(I, I, O); }, KY_ERR_WRONG_TYPE},
        {"NaN angle", [&] { return ky_ip_rotate(I, O, nan, 1); }, KY_ERR_BAD_ARGUMENT},
        {"infinite scale", [&] { return ky_ip_zoom(I, O, inf, 1, 1); }, KY_ERR_BAD_ARGUMENT},
        {"NaN sigma", [&] { return ky_ip_bilateralFilter(I, O, 5, nan, 3); }, KY_ERR_BAD_ARGUMENT},
        {"NaN centre", [&] { return ky_ip_warpRing(I, O, nan, 10, 1, 5, 0, 1); }, KY_ERR_BAD_ARGUMENT},
        {"NaN threshold", [&] { return ky_ip_threshold(I, O, nan, 255, 0); }, KY_ERR_BAD_ARGUMENT},
        {"NaN gamma", [&] { return ky_ip_gammaTrans(I, O, nan); }, KY_ERR_BAD_ARGUMENT},
        {"NaN frequency", [&] { return ky_ip_lowPassFilter(I, O, nan); }, KY_ERR_BAD_ARGUMENT},
        {"NaN factor", [&] { return ky_ip_emphasize(I, O, 3, 3, nan); }, KY_ERR_BAD_ARGUMENT},
        {"negative kernel", [&] { return ky_ip_stackBlur(I, O, -1); }, KY_ERR_BAD_ARGUMENT},
        {"huge kernel", [&] { return ky_ip_stackBlur(I, O, 100000); }, KY_ERR_BAD_ARGUMENT},
        {"even kernel", [&] { return ky_ip_bilateralFilter(I, O, 4, 10, 3); }, KY_ERR_BAD_ARGUMENT},
        {"derivative size", [&] { return ky_ip_sobel(I, O, 1, 0, 9); }, KY_ERR_BAD_ARGUMENT},
        {"no derivative", [&] { return ky_ip_sobel(I, O, 0, 0, 3); }, KY_ERR_BAD_ARGUMENT},
        {"mixed derivative, 1-pixel kernel", [&] { return ky_ip_sobel(I, O, 1, 1, 1); }, KY_ERR_BAD_ARGUMENT},
        {"large bilateral", [&] { return ky_ip_bilateralFilter(I, O, 33, 10, 3); }, KY_ERR_BAD_ARGUMENT},
        {"scharr orders", [&] { return ky_ip_scharr(I, O, 1, 1); }, KY_ERR_BAD_ARGUMENT},
        {"huge motion", [&] { return ky_ip_motionBlur(I, O, 1 << 30, 0); }, KY_ERR_BAD_ARGUMENT},
        {"even adaptive", [&] { return ky_ip_adpThreshold(I, O, 10, 0, 0); }, KY_ERR_BAD_ARGUMENT},
        {"negative size", [&] { return ky_ip_resize(I, O, -5, 10, 1); }, KY_ERR_BAD_ARGUMENT},
        {"overflowing size", [&] { return ky_ip_resize(I, O, 1 << 20, 1 << 20, 1); }, KY_ERR_TOO_LARGE},
        {"overflowing zoom", [&] { return ky_ip_zoom(I, O, 1e9, 1e9, 1); }, KY_ERR_TOO_LARGE},
        {"overflowing rectangle", [&] { return ky_ip_warpRect2(I, O, 0, 0, 0, 1e12, 1e12, 1); }, KY_ERR_TOO_LARGE},
        {"overflowing polar", [&] { return ky_ip_polar(I, O, 0, 0, 1, 2, INT32_MAX, INT32_MAX); }, KY_ERR_TOO_LARGE},
        {"overflowing filter", [&] { return ky_ip_genGaussFilter(O, 1 << 20, 1 << 20, 1, 1); }, KY_ERR_TOO_LARGE},
        {"overflowing affineEx", [&] { return ky_ip_affineEx(I, M, O, 1, INT32_MAX, 2); }, KY_ERR_TOO_LARGE},
        {"interpolation code", [&] { return ky_ip_rotate(I, O, 1, 7); }, KY_ERR_BAD_ARGUMENT},
        {"area only for scaling", [&] { return ky_ip_rotate(I, O, 1, 3); }, KY_ERR_BAD_ARGUMENT},
        {"ring radii", [&] { return ky_ip_warpRing(I, O, 10, 10, 5, 5, 0, 1); }, KY_ERR_BAD_ARGUMENT},
        {"colour space", [&] { return ky_ip_rgbToColor(C, O, 9); }, KY_ERR_BAD_ARGUMENT},
        {"bayer pattern", [&] { return ky_ip_bayerToRgb(I, O, 4); }, KY_ERR_BAD_ARGUMENT},
        {"gradient mode", [&] { return ky_ip_gradient(I, O, 3); }, KY_ERR_BAD_ARGUMENT},
        {"threshold type", [&] { return ky_ip_threshold(I, O, 1, 1, 8); }, KY_ERR_BAD_ARGUMENT},
        {"neighbourhood", [&] { return ky_ip_label(I, O, 6); }, KY_ERR_BAD_ARGUMENT},
        {"morph operation", [&] { return ky_ip_morph(I, S, O, 9); }, KY_ERR_BAD_ARGUMENT},
        {"element shape", [&] { return ky_ip_morphSe(O, 5, 3, 3); }, KY_ERR_BAD_ARGUMENT},
        {"clarity method", [&] { return ky_ip_clarity(I, 9, &value); }, KY_ERR_BAD_ARGUMENT},
        {"similarity method", [&] { return ky_ip_similarity(I, I, 9, &value); }, KY_ERR_BAD_ARGUMENT},
        {"noise share", [&] { return ky_ip_addNoise(I, O, 2, 1.5); }, KY_ERR_BAD_ARGUMENT},
        {"fill value", [&] { return ky_ip_pureFillUp(I, O, 300); }, KY_ERR_BAD_ARGUMENT},
        {"dft flags", [&] { return ky_ip_dft(I, O, 5); }, KY_ERR_BAD_ARGUMENT},
        {"map type", [&] { return ky_ip_convertMapType(I, O, 3); }, KY_ERR_BAD_ARGUMENT},
    };
    // a fixed-point map whose sub-pixel index lies beyond the table
    Obj badMap(KY_TYPE_IMAGE);
    // Coordinates (1, 1) lie inside the image, so only the third channel is wrong. Steps of 1/32
    // pixel allow 32 x 32 = 1024 sub-pixel positions, and 5000 used as an index would read far
    // past such a table. Both the mapping and the conversion back to float must refuse it.
    setImage(badMap, cv::Mat(4, 4, CV_16UC3, cv::Scalar(1, 1, 5000)));
    EXPECT_EQ(ky_ip_mapImage(I, badMap, O), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_ip_convertMapType(badMap, O, 0), KY_ERR_BAD_ARGUMENT);
    // Every row is run even after a failure, and the label tells which one it was.
    for (const Bad& b : bad) EXPECT_EQ(b.call(), b.code) << b.what;
    // a refused call leaves the output as it was
    EXPECT_EQ(ky_obj_isEmpty(out), 1);
    // float image into 8-bit-only operations
    Obj f(KY_TYPE_IMAGE);
    // A valid image of the wrong depth has to be refused by type, before the operation gets to see
    // it.
    setImage(f, sample(kF));
    EXPECT_EQ(ky_ip_canny(f, O, 10, 20, 3), KY_ERR_WRONG_TYPE);
    EXPECT_EQ(ky_ip_autoThreshold(f, O, 0, &value), KY_ERR_WRONG_TYPE);
    (void)spec;
}

TEST(ImageProcessing, EveryOperationOfTheFamilyIsComputed) {
    // The names are kept by hand, so a new operation is covered only once it is added here. The
    // lookup is by string, which means a misspelt name fails at run time and not at compile time.
    for (const char* name :
         {"ky_ip_clarity", "ky_ip_warpRect2", "ky_ip_warpRing", "ky_ip_convertMapType", "ky_ip_rotate", "ky_ip_zoom",
          "ky_ip_resize", "ky_ip_mapImage", "ky_ip_affine", "ky_ip_affineEx", "ky_ip_polar", "ky_ip_polarInv",
          "ky_ip_colorToRgb", "ky_ip_rgbToColor", "ky_ip_bayerToRgb", "ky_ip_stackBlur", "ky_ip_bilateralFilter",
          "ky_ip_sobel", "ky_ip_scharr", "ky_ip_laplace", "ky_ip_canny", "ky_ip_gradient", "ky_ip_equalizeHist",
          "ky_ip_gammaTrans", "ky_ip_lightCompensate", "ky_ip_shadeCorrect", "ky_ip_grayStretch", "ky_ip_normalize",
          "ky_ip_emphasize", "ky_ip_dotsImage", "ky_ip_dft", "ky_ip_idft", "ky_ip_showSpecImage", "ky_ip_mulSpectrum",
          "ky_ip_genGaussFilter", "ky_ip_genLowPassFilter", "ky_ip_genHighPassFilter", "ky_ip_lowPassFilter",
          "ky_ip_highPassFilter", "ky_ip_morphSe", "ky_ip_morph", "ky_ip_label", "ky_ip_threshold",
          "ky_ip_adpThreshold", "ky_ip_autoThreshold", "ky_ip_pureFillUp", "ky_ip_similarity", "ky_ip_addNoise",
          "ky_ip_motionBlur"})
        EXPECT_EQ(ky_sys_operationAvailable(name), 1) << name;
}

// The output's own buffer is written over when nothing else holds it; in
// place (input = output) and a change of size still give the right pixels.
TEST(ImageProcessing, OutputBuffersReusedOnlyWhenPrivate) {
    cv::Mat src = sample(k8), want;
    Obj img(KY_TYPE_IMAGE), out(KY_TYPE_IMAGE), keep(KY_TYPE_IMAGE);
    setImage(img, src);
    // Fills out with a half-size image, 32 x 24, so that the next full-size result cannot fit into
    // the same buffer.
    KY_OK_(ky_ip_zoom(img, out, 0.5, 0.5, 1));
    // After the copy keep depends on the pixels of out. Writing the next result into a buffer that
    // both hold would change keep too, which the comparison with before detects.
    KY_OK_(ky_obj_copy(out, keep));
    const cv::Mat before = getImage(keep);
    KY_OK_(ky_ip_gaussBlur(img, out, 5, 0));  // other size: a new buffer
    cv::GaussianBlur(src, want, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE);
    EXPECT_EQ(diffCount(getImage(out), want), 0);
    EXPECT_EQ(diffCount(getImage(keep), before), 0);
    // Now out already has the size and type of the result and was not copied since, the situation
    // in which its buffer may be used again.
    KY_OK_(ky_ip_meanBlur(img, out, 3, 3));  // same size: written over
    cv::blur(src, want, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    EXPECT_EQ(diffCount(getImage(out), want), 0);
    KY_OK_(ky_ip_gaussBlur(img, img, 5, 0));  // in place
    // The reference is computed from src, since img already holds its own blurred result. An
    // in-place filter that reads neighbours it has just overwritten would differ from it.
    cv::GaussianBlur(src, want, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE);
    EXPECT_EQ(diffCount(getImage(img), want), 0);
    // a refused call leaves the reused output as it was
    const cv::Mat last = getImage(out);
    // The arguments have to be checked before the output buffer is touched. Here out is of
    // matching size and holds the mean-blurred image, so an early write would show in the
    // comparison with last.
    EXPECT_EQ(ky_ip_medianBlur(img, out, -3), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(diffCount(getImage(out), last), 0);
}
