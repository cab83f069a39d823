// Sub-pixel edges: accuracy on synthetic discs whose edge is known exactly,
// and speed on a 1-megapixel image. Prints
//   figure subpix_edge_error_px       mean distance of the edge points from
//                                      the true circles
//   figure subpix_edge_error_px_max   the largest such distance
//   figure subpix_edges_ms_1mp        median time of ky_cont_genSubPix on a
//                                      1024 x 1024 8-bit image
// Each disc (random sub-pixel centre, radius 8..40) is rendered by area
// coverage (each pixel the covered fraction of its square, 32 x 32
// sub-samples near the edge), grey 40 outside and 210 inside, with Gaussian
// noise of sigma 2 grey values, in single-precision float; edges with
// filter 5, low 10, high 30. Optional arguments: discs (default 40), timed
// runs (default 15).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "kyvision/kyvision.h"

namespace {

void must(int32_t rc, const char* what) {
    if (rc != 0) {
        std::fprintf(stderr, "%s failed: %d %s\n", what, rc, ky_err_text(rc));
        std::exit(1);
    }
}

struct Disc {
    double row, col, radius;
};

// Adds the coverage of each disc (0..1) into cover.
void renderDiscs(cv::Mat& cover, const std::vector<Disc>& discs) {
    const int sub = 32;
    for (const Disc& d : discs) {
        const int y0 = std::max(0, static_cast<int>(d.row - d.radius - 2));
        const int y1 = std::min(cover.rows - 1, static_cast<int>(d.row + d.radius + 2));
        const int x0 = std::max(0, static_cast<int>(d.col - d.radius - 2));
        const int x1 = std::min(cover.cols - 1, static_cast<int>(d.col + d.radius + 2));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const double dist = std::hypot(y - d.row, x - d.col);
                double c;
                if (dist < d.radius - 0.75) {
                    c = 1;
                } else if (dist > d.radius + 0.75) {
                    c = 0;
                } else {
                    int in = 0;
                    for (int i = 0; i < sub; ++i)
                        for (int j = 0; j < sub; ++j) {
                            const double yy = y - 0.5 + (i + 0.5) / sub - d.row, xx = x - 0.5 + (j + 0.5) / sub - d.col;
                            in += yy * yy + xx * xx <= d.radius * d.radius;
                        }
                    c = static_cast<double>(in) / (sub * sub);
                }
                cover.at<float>(y, x) += static_cast<float>(c);
            }
    }
}

cv::Mat greyOf(const cv::Mat& cover, double noise, uint64_t seed) {
    cv::Mat img = cover * 170 + 40;
    cv::Mat n(img.size(), CV_32F);
    cv::RNG(seed).fill(n, cv::RNG::NORMAL, 0, noise);
    return img + n;
}

void setImage(KyHandle h, const cv::Mat& m) {
    const int32_t t = m.depth() == CV_8U ? KY_U8 : KY_F32;
    must(ky_img_genData(h, m.cols, m.rows, 1, t, m.data, static_cast<int64_t>(m.step[0])), "ky_img_genData");
}

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    const int discs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const int runs = argc > 2 ? std::max(3, std::atoi(argv[2])) : 15;
    std::mt19937_64 rng(20261214);
    std::uniform_real_distribution<double> unit(0, 1);

    KyHandle img = ky_obj_create(KY_TYPE_IMAGE), edges = ky_obj_create(KY_TYPE_LIST);
    double sum = 0, worst = 0;
    int64_t count = 0;
    for (int k = 0; k < discs; ++k) {
        const double radius = 8 + 32 * unit(rng);
        const int size = static_cast<int>(2 * radius) + 24;
        const Disc d{size / 2.0 + unit(rng) - 0.5, size / 2.0 + unit(rng) - 0.5, radius};
        cv::Mat cover = cv::Mat::zeros(size, size, CV_32F);
        renderDiscs(cover, {d});
        setImage(img, greyOf(cover, 2.0, static_cast<uint64_t>(k) + 1));
        must(ky_cont_genSubPix(img, edges, 10, 30, 5), "ky_cont_genSubPix");
        for (int32_t i = 0; i < ky_list_count_o(edges); ++i) {
            const KyHandle c = ky_list_get(edges, i);
            int32_t n = 0;
            must(ky_cont_count(c, &n), "ky_cont_count");
            for (int32_t j = 0; j < n; ++j) {
                double r = 0, col = 0;
                must(ky_cont_getPoint(c, j, &r, &col), "ky_cont_getPoint");
                const double e = std::abs(std::hypot(r - d.row, col - d.col) - d.radius);
                sum += e;
                worst = std::max(worst, e);
                ++count;
            }
        }
    }
    if (count == 0) {
        std::fprintf(stderr, "no edge points\n");
        return 1;
    }
    std::printf("figure subpix_edge_error_px %.4f\n", sum / static_cast<double>(count));
    std::printf("figure subpix_edge_error_px_max %.4f\n", worst);

    // 1 MP: 64 discs of radius 20..60 on a 1024 x 1024 8-bit image
    const int side = 1024;
    std::vector<Disc> many;
    for (int k = 0; k < 64; ++k)
        many.push_back({64 + (side - 128) * unit(rng), 64 + (side - 128) * unit(rng), 20 + 40 * unit(rng)});
    cv::Mat cover = cv::Mat::zeros(side, side, CV_32F);
    renderDiscs(cover, many);
    cover = cv::min(cover, 1.0);  // overlapping discs
    cv::Mat big;
    greyOf(cover, 2.0, 99).convertTo(big, CV_8U);
    setImage(img, big);
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        must(ky_cont_genSubPix(img, edges, 10, 30, 5), "ky_cont_genSubPix");
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    if (ky_list_count_o(edges) < 8) {  // overlapping discs merge
        std::fprintf(stderr, "only %d edges on the 1 MP image\n", ky_list_count_o(edges));
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("figure subpix_edges_ms_1mp %.2f\n", ms[ms.size() / 2]);
    ky_obj_release(&img);
    ky_obj_release(&edges);
    return 0;
}
