// Shape matching: accuracy and found rate on generated scenes with known
// poses (clutter around the part, a band hiding up to 30 % of its width,
// noise), and the time of one
// full-circle search on a 2448 x 2048 image next to one single-angle
// cv::matchTemplate (TM_CCOEFF_NORMED) of the same template on the same
// scene, in the same run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "kyvision/kyvision.h"
#include "match_scene.hpp"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Ties one library object to a scope: the constructor creates it, the destructor releases it, and
// the conversion lets it be passed wherever a KyHandle is expected.
struct H {
    explicit H(int32_t t) : h(ky_obj_create(t)) {}
    ~H() { ky_obj_release(&h); }
    operator KyHandle() const { return h; }
    KyHandle h;
};

// Passes the Mat's own row step, so rows with padding are read correctly. The Mat must be 8-bit
// with one channel, which is what the fixed arguments declare.
void setImage(KyHandle img, const cv::Mat& m) {
    ky_img_genData(img, m.cols, m.rows, 1, KY_U8, m.data, static_cast<int64_t>(m.step[0]));
}

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes a copy, so the sort leaves the caller's list in its order. The list must not be empty.
// Five timings give index 2 and three give index 1, the true middle in both cases.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    // ---------------------------------------------------------- accuracy
    const double size = 100;
    H templ(KY_TYPE_IMAGE), model(KY_TYPE_SHAPE_MODEL), img(KY_TYPE_IMAGE), mt(KY_TYPE_MATRIX);
    setImage(templ, kyscene::templ(130, 100, size, 60, 190));
    if (ky_match_shapeCreate(templ, model, 0, -kPi, 2 * kPi, 30) != 0) {
        std::printf("model creation failed\n");
        return 1;
    }
    // The fixed seed makes runs comparable. The speed scene below goes on with the same generator,
    // so changing the number of draws in this loop also changes the clutter and noise there.
    std::mt19937 rng(20261214);
    // The part's centre stays at least 180 px from the left and right edges of the 640 x 480 scene
    // and 150 px from the top and bottom.
    std::uniform_real_distribution<double> ux(180, 460), uy(150, 330), ua(-kPi, kPi), uo(0, 0.3), ug(40, 90);
    const int scenes = 240;
    int found = 0;
    double posErr = 0, angErr = 0;
    for (int i = 0; i < scenes; ++i) {
        // Braces evaluate the draws from left to right, which keeps the x, y, angle sequence fixed
        // for a given seed.
        kyscene::Pose p{ux(rng), uy(rng), ua(rng), 1};
        double bg = ug(rng);
        cv::Mat s(480, 640, CV_8U, cv::Scalar(bg));
        kyscene::clutter(s, rng, 30, {{p.x, p.y}}, 0.62 * size);
        // The background lies between 40 and 90, so the part's grey is 150 to 200 and leaves
        // headroom below 255 for the noise.
        kyscene::paintPart(s, size, p, bg + 110);
        // The band must come after the part, or the part would be painted over it. Noise comes
        // last so that it covers everything.
        kyscene::occlude(s, size, p, uo(rng), bg);
        kyscene::noise(s, rng, 4);
        setImage(img, s);
        if (ky_match_shapeFind(img, model, mt, 0.5, 1) != 0 || ky_mat_rows(mt) != 1) continue;
        double row, col, ang;
        ky_mat_getValue(mt, 0, 0, &row);
        ky_mat_getValue(mt, 0, 1, &col);
        ky_mat_getValue(mt, 0, 2, &ang);
        double e = std::hypot(row - p.y, col - p.x);
        // The remainder wraps the difference across the half-turn: 179.5 degrees against -179.5
        // counts as 1 degree, not 359.
        double a = std::abs(std::remainder(ang - p.angle, 2 * kPi)) * 180 / kPi;
        // A match further off than 2 px or 2 degrees counts as not found, so the mean errors cover
        // accepted matches only and cannot exceed 2.
        if (e > 2 || a > 2) continue;
        ++found;
        posErr += e;
        angErr += a;
    }
    // -1 marks a run without any accepted match, where the mean would divide by zero.
    std::printf("figure shape_pos_err_px %.4f\n", found ? posErr / found : -1.0);
    std::printf("figure shape_angle_err_deg %.4f\n", found ? angErr / found : -1.0);
    std::printf("figure shape_found_rate %.4f\n", static_cast<double>(found) / scenes);

    // ---------------------------------------------------------- speed
    const double big = 200;
    cv::Mat bt = kyscene::templ(260, 200, big, 60, 190);
    H btempl(KY_TYPE_IMAGE), bmodel(KY_TYPE_SHAPE_MODEL), bimg(KY_TYPE_IMAGE);
    setImage(btempl, bt);
    ky_match_shapeCreate(btempl, bmodel, 0, -kPi, 2 * kPi, 30);
    cv::Mat scene(2048, 2448, CV_8U, cv::Scalar(60));
    kyscene::clutter(scene, rng, 400);
    kyscene::Pose p{1300.4, 900.7, 2.2, 1};
    kyscene::paintPart(scene, big, p, 190);
    kyscene::noise(scene, rng, 3);
    setImage(bimg, scene);
    std::vector<double> ours, cvt;
    bool ok = true;
    for (int r = 0; r < 5; ++r) {
        double t0 = nowMs();
        int32_t rc = ky_match_shapeFind(bimg, bmodel, mt, 0.6, 1);
        ours.push_back(nowMs() - t0);
        double row = 0, col = 0;
        if (rc == 0 && ky_mat_rows(mt) == 1) {
            ky_mat_getValue(mt, 0, 0, &row);
            ky_mat_getValue(mt, 0, 1, &col);
        }
        // A failed search leaves row and col at 0, about 1582 px from the pose, so it clears ok.
        // One bad round of the five is enough.
        ok = ok && std::hypot(row - p.y, col - p.x) < 1;
    }
    for (int r = 0; r < 3; ++r) {
        // A fresh result each round means its allocation is part of the measured time.
        cv::Mat res;
        double t0 = nowMs();
        cv::matchTemplate(scene, bt, res, cv::TM_CCOEFF_NORMED);
        cvt.push_back(nowMs() - t0);
    }
    std::printf("figure shape_search_ms %.2f\n", median(ours));
    std::printf("figure cv_ncc_single_angle_ms %.2f\n", median(cvt));
    std::printf("figure shape_search_found %d\n", ok ? 1 : 0);
    // Above 1 means that the full-circle search took less time than the single-angle
    // matchTemplate.
    std::printf("figure shape_search_vs_cv_ncc %.2f\n", median(cvt) / median(ours));
    return 0;
}
