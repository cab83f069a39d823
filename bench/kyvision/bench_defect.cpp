// Defect detection and colour classification on generated images whose
// truth is known exactly.
//
// Surfaces: 200 textures of 256 x 256 (grey 128, smoothed noise of random
// grain and strength, pixel noise), each with 0 to 4 planted defects of
// random kind, place, size and contrast: dark or light scratches (30 to 80
// pixels long, 1 to 2 wide), dark or light spots (radius 2 to 6) and dents
// (smooth hollows of radius 5 to 10), contrasts 30 to 60 grey levels;
// ky_def_detectSurface at a sensitivity of 20. A planted defect is found
// when a reported defect covers a pixel where it changes the image by more
// than 8 grey levels; a reported defect that touches no planted one (each
// widened by 2 pixels) is a false one.
//   figure defect_found_rate        found / planted
//   figure defect_false_per_image   false reports / images
//   figure defect_surface_ms        time per image (median)
// Printed parts: a bar pattern learnt from 5 good parts (ky_def_createMr),
// 100 parts with 0 to 3 planted spots and scratches (contrast 30 to 60):
//   figure defect_model_found_rate, defect_model_false_per_image
// Colours: 8 colours learnt once (RGB space), then 100 images of 8 x 8
// patches of random colour among them under a random light of x0.6 to x1.4
// with noise of sigma 5; each patch classified (ky_clr_modelClassify):
//   figure clr_class_accuracy       patches classified right / patches
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "kyvision/kyvision.h"

namespace {

struct Obj {
    explicit Obj(int32_t type) : h(ky_obj_create(type)) {}
    ~Obj() { ky_obj_release(&h); }
    Obj(const Obj&) = delete;
    Obj& operator=(const Obj&) = delete;
    operator KyHandle() const { return h; }
    KyHandle h;
};

void setImage(KyHandle img, const cv::Mat& m) {
    const int32_t t = m.depth() == CV_8U ? KY_U8 : KY_F32;
    ky_img_genData(img, m.cols, m.rows, m.channels(), t, m.data, static_cast<int64_t>(m.step[0]));
}

cv::Mat regionMask(KyHandle re, int w, int h) {
    Obj img(KY_TYPE_IMAGE);
    ky_re_toImage(re, img, w, h, 255);
    void* p = nullptr;
    int64_t step = 0;
    ky_img_getPointer(img, &p, &step);
    return cv::Mat(h, w, CV_8U, p, static_cast<size_t>(step)).clone();
}

// A planted defect as the change it makes to the image.
cv::Mat plant(cv::Size size, std::mt19937& rng, int kind) {
    std::uniform_real_distribution<double> U(0, 1);
    cv::Mat d = cv::Mat::zeros(size, CV_32F);
    const double contrast = 30 + 30 * U(rng);
    const double sign = U(rng) < 0.5 ? -1 : 1;
    const cv::Point2d c(30 + U(rng) * (size.width - 60), 30 + U(rng) * (size.height - 60));
    if (kind == 0) {  // scratch
        const double len = 30 + 50 * U(rng), a = U(rng) * CV_PI;
        const cv::Point2d h(std::cos(a) * len / 2, std::sin(a) * len / 2);
        cv::line(d, c - h, c + h, cv::Scalar(sign * contrast), U(rng) < 0.5 ? 1 : 2, cv::LINE_AA);
    } else if (kind == 1) {  // spot
        cv::circle(d, c, static_cast<int>(2 + 4 * U(rng)), cv::Scalar(sign * contrast), cv::FILLED, cv::LINE_AA);
    } else {  // dent
        const double r = 5 + 5 * U(rng);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                const double q = ((x - c.x) * (x - c.x) + (y - c.y) * (y - c.y)) / (r * r);
                d.at<float>(y, x) = static_cast<float>(-contrast * std::exp(-2 * q));
            }
    }
    return d;
}

cv::Mat texture(cv::Size size, std::mt19937& rng) {
    std::uniform_real_distribution<double> U(0, 1);
    cv::Mat n(size, CV_32F), fine(size, CV_32F);
    cv::RNG cr(rng());
    const double grain = 1.5 + 1.5 * U(rng);
    cr.fill(n, cv::RNG::NORMAL, 0, 1);
    cv::GaussianBlur(n, n, cv::Size(), grain);
    cv::Scalar m, s;
    cv::meanStdDev(n, m, s);
    n *= (2 + 3 * U(rng)) / s[0];
    cr.fill(fine, cv::RNG::NORMAL, 0, 1.5 + 1.5 * U(rng));
    return 128 + n + fine;
}

struct Score {
    int planted = 0, found = 0, falseReports = 0, images = 0;
    int kindPlanted[3] = {0, 0, 0}, kindFound[3] = {0, 0, 0};
};

// Counts found and false defects of a result against the planted changes.
void score(KyHandle result, const std::vector<cv::Mat>& planted, const std::vector<int>& kinds, cv::Size size,
           Score& s) {
    Obj list(KY_TYPE_LIST);
    ky_def_getResult(result, list, 0);
    const int n = ky_list_count_o(list);
    std::vector<cv::Mat> truth, near;
    for (const cv::Mat& d : planted) {
        cv::Mat t = cv::abs(d) > 8;
        cv::Mat w;
        cv::dilate(t, w, cv::Mat(), cv::Point(-1, -1), 2);
        truth.push_back(t);
        near.push_back(w);
    }
    std::vector<bool> hit(planted.size(), false);
    for (int i = 0; i < n; ++i) {
        const cv::Mat m = regionMask(ky_list_get(list, i), size.width, size.height);
        bool touches = false;
        for (size_t k = 0; k < planted.size(); ++k) {
            if (cv::countNonZero(m & truth[k])) hit[k] = true;
            if (cv::countNonZero(m & near[k])) touches = true;
        }
        s.falseReports += !touches;
    }
    for (size_t k = 0; k < planted.size(); ++k) {
        ++s.kindPlanted[kinds[k]];
        s.kindFound[kinds[k]] += hit[k];
    }
    s.planted += static_cast<int>(planted.size());
    s.found += static_cast<int>(std::count(hit.begin(), hit.end(), true));
    ++s.images;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void surfaces() {
    std::mt19937 rng(2024);
    const cv::Size size(256, 256);
    Score s;
    std::vector<double> ms;
    for (int img = 0; img < 200; ++img) {
        cv::Mat t = texture(size, rng);
        const int count = static_cast<int>(rng() % 5);
        std::vector<cv::Mat> planted;
        std::vector<int> kinds;
        for (int k = 0; k < count; ++k) {
            kinds.push_back(static_cast<int>(rng() % 3));
            planted.push_back(plant(size, rng, kinds.back()));
            t += planted.back();
        }
        cv::Mat u;
        t.convertTo(u, CV_8U);
        Obj image(KY_TYPE_IMAGE), res(KY_TYPE_DEFECT_RESULT);
        setImage(image, u);
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t e = ky_def_detectSurface(image, 0, res, 20, 2);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (e != 0) {
            std::printf("detectSurface failed: %d %s\n", e, ky_err_text(e));
            continue;
        }
        score(res, planted, kinds, size, s);
    }
    std::printf("surfaces: %d images, %d planted, %d found, %d false; found by kind: scratches %d/%d, spots %d/%d, "
                "dents %d/%d\n",
                s.images, s.planted, s.found, s.falseReports, s.kindFound[0], s.kindPlanted[0], s.kindFound[1],
                s.kindPlanted[1], s.kindFound[2], s.kindPlanted[2]);
    std::printf("figure defect_found_rate %.4f\n", s.planted ? static_cast<double>(s.found) / s.planted : 0.0);
    std::printf("figure defect_false_per_image %.4f\n", s.images ? static_cast<double>(s.falseReports) / s.images : 0.0);
    std::printf("figure defect_surface_ms %.2f\n", median(ms));
}

cv::Mat printed(std::mt19937& rng) {
    cv::Mat p(160, 200, CV_32F);
    for (int r = 0; r < p.rows; ++r)
        for (int c = 0; c < p.cols; ++c) {
            const bool bar = ((c + 6) / 12) % 2 == 1 && r < 100;
            p.at<float>(r, c) = static_cast<float>(bar ? 180 : (r < 100 ? 80 : 60 + 0.5 * c));
        }
    cv::GaussianBlur(p, p, cv::Size(), 0.8);
    cv::Mat n(p.size(), CV_32F);
    cv::RNG(rng()).fill(n, cv::RNG::NORMAL, 0, 3);
    return p + n;
}

void printedParts() {
    std::mt19937 rng(77);
    Obj good(KY_TYPE_LIST), model(KY_TYPE_DEFECT_MODEL);
    for (int k = 0; k < 5; ++k) {
        Obj g(KY_TYPE_IMAGE);
        cv::Mat u;
        printed(rng).convertTo(u, CV_8U);
        setImage(g, u);
        ky_list_append(good, g);
    }
    if (int32_t e = ky_def_createMr(good, model, 2)) {
        std::printf("createMr failed: %d %s\n", e, ky_err_text(e));
        return;
    }
    Score s;
    for (int img = 0; img < 100; ++img) {
        cv::Mat t = printed(rng);
        const int count = static_cast<int>(rng() % 4);
        std::vector<cv::Mat> planted;
        std::vector<int> kinds;
        for (int k = 0; k < count; ++k) {
            kinds.push_back(static_cast<int>(rng() % 2));
            planted.push_back(plant(t.size(), rng, kinds.back()));
            t += planted.back();
        }
        cv::Mat u;
        t.convertTo(u, CV_8U);
        // what saturation took away from a planted change is not there to find
        for (cv::Mat& d : planted) {
            cv::Mat clipped;
            cv::Mat(t - d).convertTo(clipped, CV_32F);
            cv::Mat after;
            u.convertTo(after, CV_32F);
            cv::Mat without;
            cv::Mat(cv::max(cv::min(clipped, 255.0), 0.0)).copyTo(without);
            d = after - without;
        }
        Obj image(KY_TYPE_IMAGE), res(KY_TYPE_DEFECT_RESULT);
        setImage(image, u);
        if (int32_t e = ky_def_applyMr(image, model, res)) {
            std::printf("applyMr failed: %d %s\n", e, ky_err_text(e));
            continue;
        }
        score(res, planted, kinds, t.size(), s);
    }
    std::printf("printed parts: %d images, %d planted, %d found, %d false; found by kind: scratches %d/%d, spots %d/%d\n",
                s.images, s.planted, s.found, s.falseReports, s.kindFound[0], s.kindPlanted[0], s.kindFound[1],
                s.kindPlanted[1]);
    std::printf("figure defect_model_found_rate %.4f\n", s.planted ? static_cast<double>(s.found) / s.planted : 0.0);
    std::printf("figure defect_model_false_per_image %.4f\n",
                s.images ? static_cast<double>(s.falseReports) / s.images : 0.0);
}

void colours() {
    const cv::Vec3d palette[8] = {{170, 40, 35}, {40, 150, 50}, {35, 55, 165}, {165, 160, 40},
                                  {110, 110, 110}, {95, 45, 150}, {175, 100, 30}, {40, 140, 150}};
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 5);
    std::uniform_real_distribution<double> U(0, 1);
    Obj models(KY_TYPE_LIST);
    {
        cv::Mat train(32, 32 * 8, CV_8UC3);
        for (int r = 0; r < train.rows; ++r)
            for (int c = 0; c < train.cols; ++c)
                for (int k = 0; k < 3; ++k)
                    train.at<cv::Vec3b>(r, c)[k] = cv::saturate_cast<uint8_t>(palette[c / 32][k] + noise(rng));
        Obj img(KY_TYPE_IMAGE);
        setImage(img, train);
        for (int i = 0; i < 8; ++i) {
            Obj re(KY_TYPE_REGION), m(KY_TYPE_COLOUR_MODEL);
            ky_re_genRectangle(re, 0, i * 32, 31, i * 32 + 31);
            if (int32_t e = ky_clr_genModelByRe(img, re, m, 0)) {
                std::printf("genModel failed: %d %s\n", e, ky_err_text(e));
                return;
            }
            ky_list_append(models, m);
        }
    }
    int right = 0, total = 0;
    for (int n = 0; n < 100; ++n) {
        const double light = 0.6 + 0.8 * U(rng);
        cv::Mat img(64, 64, CV_8UC3);
        int truth[8][8];
        for (int pr = 0; pr < 8; ++pr)
            for (int pc = 0; pc < 8; ++pc) truth[pr][pc] = static_cast<int>(rng() % 8);
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 64; ++c)
                for (int k = 0; k < 3; ++k)
                    img.at<cv::Vec3b>(r, c)[k] =
                        cv::saturate_cast<uint8_t>(light * palette[truth[r / 8][c / 8]][k] + noise(rng));
        Obj image(KY_TYPE_IMAGE);
        setImage(image, img);
        for (int pr = 0; pr < 8; ++pr)
            for (int pc = 0; pc < 8; ++pc) {
                Obj re(KY_TYPE_REGION);
                ky_re_genRectangle(re, pr * 8, pc * 8, pr * 8 + 7, pc * 8 + 7);
                int32_t idx = -1;
                char name[32];
                ky_clr_modelClassify(image, models, re, &idx, name, sizeof name);
                right += idx == truth[pr][pc];
                ++total;
            }
    }
    std::printf("figure clr_class_accuracy %.4f\n", static_cast<double>(right) / total);
}

}  // namespace

int main() {
    surfaces();
    printedParts();
    colours();
    return 0;
}
