// Accuracy and speed of the toolkit's fits on synthetic points whose truth
// the generator knows: lines, circles and ellipses with random position,
// size and angle, Gaussian noise of 0.1 px on every point, and a quarter of
// the points moved 5 to 25 px off the shape, all to one side (the hard
// case for a robust fit). Prints, for the Tukey fit (method 2) and for
// least squares beside it:
//   figure fit_line_error_px / fit_line_ls_error_px        largest distance of the
//                                                         fitted line from the true one over the points' span, mean
//   figure fit_circle_error_px / fit_circle_ls_error_px    |centre error| + |radius error|, mean
//   figure fit_ellipse_error_px / fit_ellipse_ls_error_px  |centre error| + |half-axis errors|, mean
//   figure fit_<shape>_us_200pts                          time of one Tukey fit of 200 points, median
// Optional argument: shapes per kind (default 200).
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "kyvision/kyvision.h"

namespace {

double nowUs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s / static_cast<double>(v.size());
}

struct Points {
    KyHandle m = ky_obj_create(KY_TYPE_MATRIX);
    ~Points() { ky_obj_release(&m); }
};

// n points of shape(t), t in [0, 1), noise and one-sided outliers.
void generate(KyHandle m, int n, std::mt19937& rng, const std::function<void(double, double&, double&)>& shape) {
    std::normal_distribution<double> noise(0, 0.1);
    std::uniform_real_distribution<double> far(5, 25);
    std::vector<double> v;
    for (int i = 0; i < n; ++i) {
        double r, c;
        shape(static_cast<double>(i) / n, r, c);
        r += noise(rng), c += noise(rng);
        if (i % 4 == 0) r += far(rng);
        v.push_back(r), v.push_back(c);
    }
    ky_mat_genData(m, n, 2, v.data());
}

}  // namespace

int main(int argc, char** argv) {
    const int shapes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> pos(50, 450), ang(-3.1, 3.1), size(15, 120);
    constexpr int kPoints = 200;
    Points pts;
    std::vector<double> err[3][2], us[3];  // line, circle, ellipse x (Tukey, least squares)
    for (int s = 0; s < shapes; ++s) {
        // line through (r0, c0) along phi, 2 * len long
        const double r0 = pos(rng), c0 = pos(rng), phi = ang(rng), len = size(rng);
        generate(pts.m, kPoints, rng, [&](double t, double& r, double& c) {
            const double u = (2 * t - 1) * len;
            r = r0 - u * std::sin(phi), c = c0 + u * std::cos(phi);
        });
        for (int k = 0; k < 2; ++k) {
            double r1, c1, r2, c2;
            const double t0 = nowUs();
            if (ky_tk_fitLineEx_B(pts.m, k == 0 ? 2 : 0, &r1, &c1, &r2, &c2) != 0) return 1;
            if (k == 0) us[0].push_back(nowUs() - t0);
            // distance of the fitted ends (and the true ends' projections) from the true line
            const double nr = std::cos(phi), nc = std::sin(phi);  // normal (row, col) of the true line
            const double e = std::max(std::abs((r1 - r0) * nr + (c1 - c0) * nc), std::abs((r2 - r0) * nr + (c2 - c0) * nc));
            err[0][k].push_back(e);
        }
        // circle
        const double rc = pos(rng), cc = pos(rng), rad = size(rng);
        generate(pts.m, kPoints, rng, [&](double t, double& r, double& c) {
            r = rc + rad * std::sin(2 * M_PI * t), c = cc + rad * std::cos(2 * M_PI * t);
        });
        for (int k = 0; k < 2; ++k) {
            double r, c, radius;
            const double t0 = nowUs();
            if (ky_tk_fitCircleEx_B(pts.m, k == 0 ? 2 : 0, &r, &c, &radius) != 0) return 1;
            if (k == 0) us[1].push_back(nowUs() - t0);
            err[1][k].push_back(std::hypot(r - rc, c - cc) + std::abs(radius - rad));
        }
        // ellipse
        const double re = pos(rng), ce = pos(rng), pe = ang(rng) / 2, a = size(rng), b = a * (0.3 + 0.6 * (s % 7) / 7.0);
        generate(pts.m, kPoints, rng, [&](double t, double& r, double& c) {
            const double x = a * std::cos(2 * M_PI * t), y = b * std::sin(2 * M_PI * t);
            // first axis along pe, second a quarter turn on
            r = re - x * std::sin(pe) - y * std::cos(pe);
            c = ce + x * std::cos(pe) - y * std::sin(pe);
        });
        for (int k = 0; k < 2; ++k) {
            double r, c, p, r1, r2;
            const double t0 = nowUs();
            if (ky_tk_fitEllipse(pts.m, k == 0 ? 2 : 0, &r, &c, &p, &r1, &r2) != 0) {
                err[2][k].push_back(1e3);  // no ellipse at all: counted as a large error
                continue;
            }
            if (k == 0) us[2].push_back(nowUs() - t0);
            err[2][k].push_back(std::hypot(r - re, c - ce) + std::abs(r1 - a) + std::abs(r2 - b));
        }
    }
    const char* names[3] = {"line", "circle", "ellipse"};
    for (int i = 0; i < 3; ++i) {
        std::printf("figure fit_%s_error_px %.4f\n", names[i], mean(err[i][0]));
        std::printf("figure fit_%s_ls_error_px %.4f\n", names[i], mean(err[i][1]));
        std::printf("figure fit_%s_us_200pts %.1f\n", names[i], median(us[i]));
    }
    return 0;
}
