// Image processing through the library's entry points next to the direct
// OpenCV call on the same 2448 x 2048 8-bit image, in one run: each
// repetition times ours and OpenCV's back to back (alternating which goes
// first), single-threaded, as the calling thread's CPU time. Prints
//   figure ip_<op>_ms / ip_<op>_cv_ms   medians in milliseconds
//   figure ip_<op>_overhead_pct         (ours - OpenCV) / OpenCV * 100
//   figure ip_overhead_pct_max          the largest of them
// Optional argument: repetitions (default 41).
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "kyvision/kyvision.h"

namespace {

double threadMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void must(int32_t rc, const char* what) {
    if (rc != 0) {
        std::fprintf(stderr, "%s failed: %d %s\n", what, rc, ky_err_text(rc));
        std::exit(1);
    }
}

struct Pair {
    const char* name;
    std::function<void()> ours, cv;
};

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    const int reps = argc > 1 ? std::max(3, std::atoi(argv[1])) : 41;
    const int w = 2448, h = 2048;
    cv::Mat src(h, w, CV_8U);
    cv::RNG(11).fill(src, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(src, src, cv::Size(0, 0), 3);

    KyHandle in = ky_obj_create(KY_TYPE_IMAGE), out = ky_obj_create(KY_TYPE_IMAGE),
             hom = ky_obj_create(KY_TYPE_MATRIX);
    must(ky_img_genData(in, w, h, 1, KY_U8, src.data, static_cast<int64_t>(src.step[0])), "image");
    // rotation by 0.3 rad about the image centre, (row, col, 1) -> (row', col')
    const double phi = 0.3, r0 = (h - 1) / 2.0, c0 = (w - 1) / 2.0, s = std::sin(phi), c = std::cos(phi);
    const double hv[6] = {c, -s, r0 - c * r0 + s * c0, s, c, c0 - s * r0 - c * c0};
    must(ky_mat_genData(hom, 2, 3, hv), "matrix");
    const cv::Mat rot = cv::getRotationMatrix2D(cv::Point2f(static_cast<float>(c0), static_cast<float>(r0)),
                                                phi * 180.0 / CV_PI, 1.0);
    cv::Mat dst;

    const Pair pairs[] = {
        {"gauss5", [&] { must(ky_ip_gaussBlur(in, out, 5, 0), "gauss"); },
         [&] { cv::GaussianBlur(src, dst, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE); }},
        {"median5", [&] { must(ky_ip_medianBlur(in, out, 5), "median"); }, [&] { cv::medianBlur(src, dst, 5); }},
        {"sobel", [&] { must(ky_ip_sobel(in, out, 1, 0, 3), "sobel"); },
         [&] { cv::Sobel(src, dst, CV_32F, 1, 0, 3, 1.0, 0.0, cv::BORDER_REPLICATE); }},
        {"resize_half", [&] { must(ky_ip_zoom(in, out, 0.5, 0.5, 1), "zoom"); },
         [&] { cv::resize(src, dst, cv::Size(w / 2, h / 2), 0.5, 0.5, cv::INTER_LINEAR); }},
        {"affine_rotation", [&] { must(ky_ip_affine(in, hom, out, 1), "affine"); },
         [&] { cv::warpAffine(src, dst, rot, src.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0)); }},
        {"mean11", [&] { must(ky_ip_meanBlur(in, out, 11, 11), "mean"); },
         [&] { cv::blur(src, dst, cv::Size(11, 11), cv::Point(-1, -1), cv::BORDER_REPLICATE); }},
    };

    double worst = -1e9;
    for (const Pair& p : pairs) {
        // warm-up: both outputs allocated, caches and code paths touched
        p.ours();
        p.cv();
        std::vector<double> ours, cv;
        for (int i = 0; i < reps; ++i) {
            for (int k = 0; k < 2; ++k) {
                bool oursNow = (i + k) % 2 == 0;
                double a = threadMs();
                (oursNow ? p.ours : p.cv)();
                (oursNow ? ours : cv).push_back(threadMs() - a);
            }
        }
        double mo = median(ours), mc = median(cv);
        double pct = (mo - mc) / mc * 100.0;
        worst = std::max(worst, pct);
        std::printf("figure ip_%s_ms %.3f\n", p.name, mo);
        std::printf("figure ip_%s_cv_ms %.3f\n", p.name, mc);
        std::printf("figure ip_%s_overhead_pct %.2f\n", p.name, pct);
    }
    std::printf("figure ip_overhead_pct_max %.2f\n", worst);
    ky_obj_release(&in);
    ky_obj_release(&out);
    ky_obj_release(&hom);
    return 0;
}
