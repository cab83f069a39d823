// Accuracy of the camera calibration on synthetic views whose truth the
// generator knows. A known camera (1024 x 768, focal lengths 1000 and
// 1003 px, radial k1 -0.2, k2 0.08, tangential 0.0005, -0.0003) looks at a
// chessboard plate of 8 x 11 squares of 10 mm (7 x 10 inner corners) in
// 20 poses (tilted by 17 to 34 degrees, 260 to 340 mm away). Every inner
// corner of every view carries Gaussian noise of 0.1 px per image axis:
// the generator moves the corner on the plate by the amount that moves its
// image by the drawn noise (through the view's local Jacobian), draws that
// view's plate with the moved corners, and renders the view by cutting
// each of 3 x 3 samples per pixel's ray (lens distortion inverted) with the
// plate plane. ky_calib_camera calibrates from the 20 images; each view's
// pose is then measured with ky_calib_cameraPose.
//   figure calib_reproj_err_px   RMS over all views and corners of the
//                                distance between the image of the true,
//                                noise-free corner computed with the
//                                estimated camera and pose, and its true
//                                image (not the RMS residual against the
//                                noisy corners, which is about the noise,
//                                0.1 px): how well the calibration predicts
//                                where the plate appears
//   figure calib_focal_err_pct   |estimated - true focal length| / true, in
//                                percent, the larger of fx and fy
// Both are the mean over the runs (different noise); optional arguments:
// runs (default 3), corner noise in px (default 0.1; the figures are
// defined for 0.1).
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "kyvision/kyvision.h"

namespace {

struct Camera {
    cv::Size size{1024, 768};
    double fx = 1000, fy = 1003, cx = 515.5, cy = 380.2;
    cv::Matx33d K() const { return {fx, 0, cx, 0, fy, cy, 0, 0, 1}; }
    cv::Mat D() const { return (cv::Mat_<double>(1, 5) << -0.2, 0.08, 0.0005, -0.0003, 0.0); }
};

struct Pose {
    cv::Vec3d rvec, tvec;
    cv::Matx33d R() const {
        cv::Matx33d r;
        cv::Rodrigues(rvec, r);
        return r;
    }
};

cv::Matx33d eulerR(double a, double b, double g) {
    const cv::Matx33d rx(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a));
    const cv::Matx33d ry(std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b));
    const cv::Matx33d rz(std::cos(g), -std::sin(g), 0, std::sin(g), std::cos(g), 0, 0, 0, 1);
    return rx * ry * rz;
}

constexpr int kSqRows = 8, kSqCols = 11, kViews = 20;
constexpr double kSquare = 10, kPpm = 20;

Pose view(double a, double b, double g, double z, double ox, double oy) {
    const cv::Matx33d R = eulerR(a, b, g);
    Pose p;
    cv::Rodrigues(R, p.rvec);
    const cv::Vec3d centre((kSqCols - 2) * kSquare / 2, (kSqRows - 2) * kSquare / 2, 0);
    p.tvec = cv::Vec3d(ox, oy, z) - R * centre;
    return p;
}

// Inner corners in the world frame (first inner corner at the origin).
std::vector<cv::Point3d> corners() {
    std::vector<cv::Point3d> w;
    for (int i = 0; i < kSqRows - 1; ++i)
        for (int j = 0; j < kSqCols - 1; ++j) w.emplace_back(j * kSquare, i * kSquare, 0.0);
    return w;
}

std::vector<cv::Point2d> project(const Camera& c, const Pose& p, const std::vector<cv::Point3d>& w) {
    std::vector<cv::Point2d> img;
    cv::projectPoints(w, p.rvec, p.tvec, c.K(), c.D(), img);
    return img;
}

// The plate with its board corners at the given world positions (all
// (rows + 1) x (cols + 1) of them, outer ones included); world (0, 0) at
// plate pixel origin.
cv::Mat drawPlate(const std::vector<cv::Point2d>& all, cv::Point2d origin) {
    const int w = static_cast<int>((kSqCols + 2) * kSquare * kPpm), h = static_cast<int>((kSqRows + 2) * kSquare * kPpm);
    cv::Mat plate(h, w, CV_8U, cv::Scalar(255));
    constexpr int shift = 8;
    auto px = [&](cv::Point2d q) {
        return cv::Point(static_cast<int>(std::lround((origin.x + q.x * kPpm) * 256)),
                         static_cast<int>(std::lround((origin.y + q.y * kPpm) * 256)));
    };
    for (int i = 0; i < kSqRows; ++i)
        for (int j = 0; j < kSqCols; ++j) {
            if ((i + j) % 2) continue;
            auto at = [&](int r, int c) { return all[static_cast<size_t>(r * (kSqCols + 1) + c)]; };
            const cv::Point poly[4] = {px(at(i, j)), px(at(i, j + 1)), px(at(i + 1, j + 1)), px(at(i + 1, j))};
            cv::fillConvexPoly(plate, poly, 4, cv::Scalar(0), cv::LINE_AA, shift);
        }
    return plate;
}

// The view of a plate image, 3 x 3 samples per pixel; plate positions
// exact on every 4th sample, bilinear in between.
cv::Mat render(const Camera& c, const Pose& p, const cv::Mat& plate, cv::Point2d origin) {
    constexpr int ss = 3, step = 4;
    const int w = c.size.width * ss, h = c.size.height * ss;
    const int gw = w / step + 2, gh = h / step + 2;
    std::vector<cv::Point2d> px(static_cast<size_t>(gw) * gh);
    for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x)
            px[static_cast<size_t>(y) * gw + x] = {(x * step + 0.5) / ss - 0.5, (y * step + 0.5) / ss - 0.5};
    std::vector<cv::Point2d> n;
    cv::undistortPoints(px, n, c.K(), c.D(), cv::noArray(), cv::noArray(),
                        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 50, 1e-12));
    const cv::Matx33d Rt = p.R().t();
    const cv::Vec3d C = -(Rt * p.tvec);
    std::vector<cv::Point2d> at(n.size());
    for (size_t i = 0; i < n.size(); ++i) {
        const cv::Vec3d d = Rt * cv::Vec3d(n[i].x, n[i].y, 1);
        const double s = -C[2] / d[2];
        at[i] = {origin.x + (C[0] + s * d[0]) * kPpm, origin.y + (C[1] + s * d[1]) * kPpm};
    }
    cv::Mat mx(h, w, CV_32F), my(h, w, CV_32F);
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y)
            for (int x = 0; x < w; ++x) {
                const int gx = x / step, gy = y / step;
                const double fx = double(x % step) / step, fy = double(y % step) / step;
                auto g = [&](int i, int j) { return at[static_cast<size_t>(gy + j) * gw + gx + i]; };
                const cv::Point2d q =
                    (1 - fy) * ((1 - fx) * g(0, 0) + fx * g(1, 0)) + fy * ((1 - fx) * g(0, 1) + fx * g(1, 1));
                mx.at<float>(y, x) = static_cast<float>(q.x);
                my.at<float>(y, x) = static_cast<float>(q.y);
            }
    });
    cv::Mat big, out;
    cv::remap(plate, big, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255));
    cv::resize(big, out, c.size, 0, 0, cv::INTER_AREA);
    return out;
}

// World displacement of a plate point that moves its image by d.
cv::Point2d worldShift(const Camera& c, const Pose& p, cv::Point3d X, cv::Point2d d) {
    const double e = 1e-3;
    const auto q = project(c, p, {X, X + cv::Point3d(e, 0, 0), X + cv::Point3d(0, e, 0)});
    const cv::Matx22d J((q[1].x - q[0].x) / e, (q[2].x - q[0].x) / e, (q[1].y - q[0].y) / e, (q[2].y - q[0].y) / e);
    const cv::Vec2d s = J.inv() * cv::Vec2d(d.x, d.y);
    return {s[0], s[1]};
}

KyHandle imageOf(const cv::Mat& m) {
    KyHandle h = ky_obj_create(KY_TYPE_IMAGE);
    ky_img_genData(h, m.cols, m.rows, 1, KY_U8, m.data, static_cast<int64_t>(m.step[0]));
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const double sigma = argc > 2 ? std::atof(argv[2]) : 0.1;
    const Camera cam;
    // Tilts of 0.3 to 0.6 rad in every direction, turns in the plate's
    // plane of up to +-1.3 rad, 260 to 340 mm away, off the axis by up to
    // 30 mm.
    std::vector<Pose> poses;
    for (int k = 0; k < kViews; ++k) {
        const double dir = 2 * CV_PI * k / kViews, tilt = 0.3 + 0.3 * ((k * 7) % kViews) / (kViews - 1.0);
        const double turn = 1.3 * std::sin(3.1 * k), z = 260 + 80 * ((k * 3) % kViews) / (kViews - 1.0);
        poses.push_back(view(tilt * std::cos(dir), tilt * std::sin(dir), turn, z, 30 * std::cos(5.3 * k),
                             25 * std::sin(4.1 * k)));
    }
    const std::vector<cv::Point3d> inner = corners();
    // All board corners, outer ones included: inner corner (i, j) is board
    // corner (i + 1, j + 1).
    std::vector<cv::Point3d> board;
    for (int i = 0; i <= kSqRows; ++i)
        for (int j = 0; j <= kSqCols; ++j) board.emplace_back((j - 1) * kSquare, (i - 1) * kSquare, 0.0);
    const cv::Point2d origin(2 * kSquare * kPpm - 0.5, 2 * kSquare * kPpm - 0.5);

    double sumReproj = 0, sumFocal = 0;
    int done = 0;
    for (int run = 0; run < runs; ++run) {
        std::mt19937 rng(1234 + run);
        std::normal_distribution<double> noise(0.0, sigma);
        KyHandle list = ky_obj_create(KY_TYPE_LIST);
        std::vector<cv::Mat> images(poses.size());
        for (size_t v = 0; v < poses.size(); ++v) {
            std::vector<cv::Point2d> all;
            for (int i = 0; i <= kSqRows; ++i)
                for (int j = 0; j <= kSqCols; ++j) {
                    const cv::Point3d X = board[static_cast<size_t>(i * (kSqCols + 1) + j)];
                    cv::Point2d q(X.x, X.y);
                    const bool innerCorner = i > 0 && j > 0 && i < kSqRows && j < kSqCols;
                    if (innerCorner) q += worldShift(cam, poses[v], X, {noise(rng), noise(rng)});
                    all.push_back(q);
                }
            images[v] = render(cam, poses[v], drawPlate(all, origin), origin);
            KyHandle img = imageOf(images[v]);
            ky_list_append(list, img);
            ky_obj_release(&img);
        }
        KyHandle param = ky_obj_create(KY_TYPE_CAMERA_PARAM), posed = ky_obj_create(KY_TYPE_CAMERA_PARAM);
        const int32_t code = ky_calib_camera(list, param, kSqRows, kSqCols, kSquare);
        if (code != 0) {
            std::fprintf(stderr, "run %d: calibration failed: %s\n", run, ky_err_text(code));
        } else {
            double sq = 0;
            int n = 0;
            for (size_t v = 0; v < poses.size(); ++v) {
                KyHandle img = imageOf(images[v]);
                const int32_t pc = ky_calib_cameraPose(param, img, posed, kSqRows, kSqCols, kSquare);
                ky_obj_release(&img);
                if (pc != 0) {
                    std::fprintf(stderr, "run %d view %zu: pose failed: %s\n", run, v, ky_err_text(pc));
                    continue;
                }
                // The plate's points are found in an order of the grid's own
                // (a 7 x 10 grid looks the same turned by 180 degrees): its
                // labelling is the one of the two that fits the view.
                const auto truth = project(cam, poses[v], inner);
                double best = 1e300;
                for (int turned = 0; turned < 2; ++turned) {
                    double s = 0;
                    for (size_t k = 0; k < inner.size(); ++k) {
                        double r, c;
                        if (ky_calib_transImage(posed, inner[k].x, inner[k].y, &r, &c) != 0) s = 1e300;
                        const cv::Point2d t = truth[turned ? inner.size() - 1 - k : k];
                        s += (r - t.y) * (r - t.y) + (c - t.x) * (c - t.x);
                    }
                    best = std::min(best, s);
                }
                sq += best;
                n += static_cast<int>(inner.size());
            }
            KyHandle K = ky_obj_create(KY_TYPE_MATRIX);
            double values[12];
            int32_t count = 0;
            ky_calib_decomCamParam(param, K, 12, &count, values);
            double fx = 0, fy = 0;
            ky_mat_getValue(K, 0, 0, &fx);
            ky_mat_getValue(K, 1, 1, &fy);
            ky_obj_release(&K);
            const double focalPct =
                100.0 * std::max(std::abs(fx - cam.fx) / cam.fx, std::abs(fy - cam.fy) / cam.fy);
            const double reproj = n ? std::sqrt(sq / n) : NAN;
            std::fprintf(stderr, "run %d: fx %.3f fy %.3f  reprojection %.4f px over %d corners\n", run, fx, fy,
                         reproj, n);
            sumReproj += reproj;
            sumFocal += focalPct;
            ++done;
        }
        ky_obj_release(&param);
        ky_obj_release(&posed);
        ky_obj_release(&list);
    }
    if (done == 0) return 1;
    std::printf("figure calib_reproj_err_px %.4f\n", sumReproj / done);
    std::printf("figure calib_focal_err_pct %.4f\n", sumFocal / done);
    return 0;
}
