// Edge accuracy and speed on generated images whose edges are known
// exactly. Every image is rendered from a signed distance (negative
// inside): each pixel is the share of its square inside the shape (16 x 16
// samples where the edge passes), 50 outside and 150 inside (contrast 100),
// single-precision float. Prints
//   figure edge_pos_err_px_clean   mean distance of ky_cont_genSubPix's edge
//                                  points from the true edge: straight edges at
//                                  random angles and sub-pixel offsets, and
//                                  discs of random sub-pixel centre and radius
//   figure edge_pos_err_px_noisy   the same with Gaussian noise of sigma 2
//   figure circle_fit_err_px       centre error of a circle measurer (Tukey
//                                  fit) on a disc of radius 200 whose rim is
//                                  bent outwards by 8 px over a fifth of its
//                                  turn (clutter), mean over random discs
//   figure subpix_edges_ms_ratio   ky_cont_genSubPix on a 2448 x 2048 8-bit
//                                  image over OpenCV's Canny on it, medians of
//                                  alternating runs in one process
//   figure subpix_edges_ms_5mp / canny_ms_5mp   the two medians
// Points within 6 px of the image border are not counted. Optional
// argument: images per kind (default 24).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "kyvision/kyvision.h"

namespace {

using Sdf = std::function<double(double row, double col)>;

void must(int32_t rc, const char* what) {
    if (rc != 0) {
        std::fprintf(stderr, "%s failed: %d %s\n", what, rc, ky_err_text(rc));
        std::exit(1);
    }
}

cv::Mat render(int w, int h, const Sdf& f) {
    cv::Mat m(h, w, CV_32F);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = f(y, x);
            double cover;
            if (d < -1) {
                cover = 1;
            } else if (d > 1) {
                cover = 0;
            } else {
                int in = 0;
                for (int i = 0; i < 16; ++i)
                    for (int j = 0; j < 16; ++j) in += f(y - 0.5 + (i + 0.5) / 16, x - 0.5 + (j + 0.5) / 16) < 0;
                cover = in / 256.0;
            }
            m.at<float>(y, x) = static_cast<float>(50 + 100 * cover);
        }
    return m;
}

struct Handle {
    KyHandle h;
    explicit Handle(int32_t type) : h(ky_obj_create(type)) {}
    ~Handle() { ky_obj_release(&h); }
};

void setImage(KyHandle h, const cv::Mat& m) {
    const int32_t t = m.depth() == CV_8U ? KY_U8 : KY_F32;
    must(ky_img_genData(h, m.cols, m.rows, 1, t, m.data, static_cast<int64_t>(m.step[0])), "ky_img_genData");
}

// Adds |f| at every edge point (away from the border) to sum, n.
void edgeError(const cv::Mat& img, const Sdf& f, double& sum, long& n) {
    Handle im(KY_TYPE_IMAGE), edges(KY_TYPE_LIST);
    setImage(im.h, img);
    must(ky_cont_genSubPix(im.h, edges.h, 8, 16, 5), "ky_cont_genSubPix");
    for (int32_t i = 0; i < ky_list_count_o(edges.h); ++i) {
        KyHandle c = ky_list_get(edges.h, i);
        int32_t k = 0;
        must(ky_cont_count(c, &k), "ky_cont_count");
        for (int32_t j = 0; j < k; ++j) {
            double r, col;
            must(ky_cont_getPoint(c, j, &r, &col), "ky_cont_getPoint");
            if (r < 6 || col < 6 || r > img.rows - 7 || col > img.cols - 7) continue;
            sum += std::abs(f(r, col));
            ++n;
        }
    }
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int images = argc > 1 ? std::max(1, std::atoi(argv[1])) : 24;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u01(0, 1);
    std::normal_distribution<double> noise(0, 2);

    // ---- edge positions: straight and curved edges, clean and noisy
    double sum[2] = {0, 0};
    long n[2] = {0, 0};
    for (int k = 0; k < images; ++k) {
        const bool straight = k % 2 == 0;
        Sdf f;
        if (straight) {
            const double theta = u01(rng) * 2 * CV_PI, r0 = 64 + u01(rng), c0 = 64 + u01(rng);
            f = [=](double r, double c) { return (c - c0) * std::cos(theta) + (r - r0) * std::sin(theta); };
        } else {
            const double r0 = 64 + u01(rng) * 2, c0 = 64 + u01(rng) * 2, rad = 12 + u01(rng) * 40;
            f = [=](double r, double c) { return std::hypot(r - r0, c - c0) - rad; };
        }
        cv::Mat clean = render(128, 128, f);
        edgeError(clean, f, sum[0], n[0]);
        cv::Mat noisy = clean.clone();
        for (int y = 0; y < noisy.rows; ++y)
            for (int x = 0; x < noisy.cols; ++x) noisy.at<float>(y, x) += static_cast<float>(noise(rng));
        edgeError(noisy, f, sum[1], n[1]);
    }
    std::printf("figure edge_pos_err_px_clean %.4f\n", sum[0] / static_cast<double>(std::max(1L, n[0])));
    std::printf("figure edge_pos_err_px_noisy %.4f\n", sum[1] / static_cast<double>(std::max(1L, n[1])));

    // ---- a metrology circle with a fifth of its rim bent out by clutter
    double centreErr = 0;
    const int circles = std::max(4, images / 3);
    for (int k = 0; k < circles; ++k) {
        const double r0 = 256 + u01(rng), c0 = 256 + u01(rng), start = u01(rng) * 2 * CV_PI;
        const Sdf f = [=](double r, double c) {
            const double a = std::atan2(-(r - r0), c - c0);
            const double into = std::remainder(a - start, 2 * CV_PI);
            const double bump = (into >= 0 && into < 2 * CV_PI / 5) ? 8.0 : 0.0;
            return std::hypot(r - r0, c - c0) - (200 + bump);
        };
        cv::Mat img = render(512, 512, f);
        for (int y = 0; y < img.rows; ++y)
            for (int x = 0; x < img.cols; ++x) img.at<float>(y, x) += static_cast<float>(noise(rng));
        Handle im(KY_TYPE_IMAGE), meas(KY_TYPE_MEASURE), pts(KY_TYPE_MATRIX);
        setImage(im.h, img);
        // the expected circle 1.5 px off, regions 40 px long across the rim
        must(ky_meas_createCircle(meas.h, r0 + 1.5, c0 - 1.0, 200, 40, 5), "ky_meas_createCircle");
        must(ky_meas_setAdvParam(meas.h, 1.0, 15, 2, 3), "ky_meas_setAdvParam");
        must(ky_meas_setFitParam(meas.h, 2, 2.0, 3, 0.5), "ky_meas_setFitParam");
        double r, c, radius;
        must(ky_meas_circle(im.h, meas.h, pts.h, &r, &c, &radius), "ky_meas_circle");
        centreErr += std::hypot(r - r0, c - c0);
    }
    std::printf("figure circle_fit_err_px %.4f\n", centreErr / circles);

    // ---- speed against Canny on a 5-megapixel scene
    cv::Mat scene(2048, 2448, CV_8U);
    for (int y = 0; y < scene.rows; ++y)
        for (int x = 0; x < scene.cols; ++x) {
            const double v = 60 + 40 * std::sin(x / 37.0) * std::cos(y / 53.0) + ((x / 96 + y / 80) % 2) * 90;
            scene.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(v + noise(rng));
        }
    Handle im(KY_TYPE_IMAGE), edges(KY_TYPE_LIST);
    setImage(im.h, scene);
    cv::Mat canny;
    std::vector<double> ours, theirs;
    for (int run = 0; run < 7; ++run) {
        for (int which = 0; which < 2; ++which) {
            const bool oursFirst = run % 2 == 0;
            const bool doOurs = (which == 0) == oursFirst;
            const auto t0 = std::chrono::steady_clock::now();
            if (doOurs) {
                must(ky_cont_genSubPix(im.h, edges.h, 10, 20, 3), "ky_cont_genSubPix");
                ours.push_back(msSince(t0));
            } else {
                cv::Canny(scene, canny, 20, 40, 3, true);
                theirs.push_back(msSince(t0));
            }
        }
    }
    // both found the scene's edges
    if (ky_list_count_o(edges.h) == 0 || cv::countNonZero(canny) == 0) {
        std::fprintf(stderr, "no edges found in the timing scene\n");
        return 1;
    }
    const double a = median(ours), b = median(theirs);
    std::printf("figure subpix_edges_ms_5mp %.1f\n", a);
    std::printf("figure canny_ms_5mp %.1f\n", b);
    std::printf("figure subpix_edges_ms_ratio %.2f\n", a / b);
    return 0;
}
