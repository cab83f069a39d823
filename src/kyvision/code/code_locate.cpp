// Localisation of bar codes and 2D codes by the texture of their gradient.
//
// Method: a printed code is a patch of strong, dense edges. The gradient
// structure tensor J = G_w * (grad I grad I^T), averaged over a window w of
// about a module group, gives per pixel the local edge energy
// E = Jxx + Jyy and the coherence C = sqrt((Jxx - Jyy)^2 + 4 Jxy^2) / E,
// which is near 1 where all edges share one direction (the bars of a linear
// code) and lower where edges run both ways (the modules of a 2D symbol);
// the dominant gradient direction is 1/2 atan2(2 Jxy, Jxx - Jyy) (J. Bigun,
// G. Granlund, "Optimal orientation detection of linear symmetry", ICCV
// 1987). Pixels whose RMS gradient exceeds a fraction of the image's high
// percentile, above 1.3 times its 25th percentile (the background's
// noise) and above an absolute floor (so flat images give nothing) are
// joined by a closing into blobs; each blob of a plausible size becomes a
// candidate with its minimum-area rotated box, its energy-weighted tensor
// direction, its mean coherence and a score (area times mean energy). The
// tensor is computed on a copy reduced to about 1200 pixels on its longer
// side, enough to keep the edges of 2-pixel modules at 5 megapixels, after
// a Gaussian of sigma 0.8 that takes more from noise than from modules.
// globalCandidate gives the whole image as one candidate with its dominant
// direction, the last resort when no blob stands out.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "kyvision/code/code_reader.hpp"

namespace ky::code {

std::vector<Candidate> locateCandidates(const cv::Mat& grey, int maxCandidates) {
    std::vector<Candidate> out;
    if (grey.empty() || grey.rows < 8 || grey.cols < 8) return out;
    const double f = std::min(1.0, 1200.0 / std::max(grey.cols, grey.rows));
    cv::Mat work;
    if (f < 1.0)
        cv::resize(grey, work, cv::Size(), f, f, cv::INTER_AREA);
    else
        work = grey;
    // a light smoothing first: noise loses more gradient than 2-pixel modules
    cv::Mat sm;
    cv::GaussianBlur(work, sm, cv::Size(5, 5), 0.8);
    cv::Mat gx, gy;
    cv::Sobel(sm, gx, CV_32F, 1, 0, 3);
    cv::Sobel(sm, gy, CV_32F, 0, 1, 3);
    cv::Mat jxx = gx.mul(gx), jyy = gy.mul(gy), jxy = gx.mul(gy);
    const int w = std::max(7, (std::min(work.cols, work.rows) / 60) | 1);
    const cv::Size win(w, w);
    cv::boxFilter(jxx, jxx, -1, win);
    cv::boxFilter(jyy, jyy, -1, win);
    cv::boxFilter(jxy, jxy, -1, win);
    cv::Mat energy = jxx + jyy;
    cv::Mat rms;
    cv::sqrt(energy, rms);

    // Threshold: a fraction of the 99.5th percentile of the RMS gradient,
    // never below the floor of a faint but real code (Sobel units).
    cv::Mat rms8;
    rms.convertTo(rms8, CV_8U, 0.25);  // Sobel RMS up to ~1020 -> 0..255
    int hist[256] = {0};
    for (int r = 0; r < rms8.rows; ++r) {
        const uint8_t* p = rms8.ptr<uint8_t>(r);
        for (int c = 0; c < rms8.cols; ++c) ++hist[p[c]];
    }
    const long total = static_cast<long>(rms8.total());
    auto percentileFromTop = [&](long count) {
        long acc = 0;
        for (int v = 255; v >= 0; --v) {
            acc += hist[v];
            if (acc >= count) return v;
        }
        return 0;
    };
    const int p995 = percentileFromTop(total / 200 + 1);
    const int p25 = percentileFromTop(total - total / 4);
    // The 25th percentile stands for the background's noise (a code covers
    // less than three quarters of any image worth searching): the window's
    // averaging makes the noise's RMS gradient tight, so 1.3 times it is
    // well above the noise and still below a faint code on top of it.
    const double thr = std::max({12.0, 0.22 * p995 * 4.0, 1.3 * p25 * 4.0 + 4.0});
    cv::Mat mask = rms > thr;
    const int k = std::max(3, w | 1);
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k)));
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));

    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    if (n <= 1) return out;
    struct Acc {
        double sxx = 0, syy = 0, sxy = 0, e = 0, coh = 0;
        std::vector<cv::Point> pts;
    };
    const double minArea = std::max(64.0, 1.5 * w * w);
    const double maxArea = 0.9 * static_cast<double>(work.total());
    std::vector<int> keep(n, 0);
    int kept = 0;
    for (int i = 1; i < n; ++i) {
        const double a = stats.at<int>(i, cv::CC_STAT_AREA);
        if (a >= minArea && a <= maxArea) keep[i] = ++kept;
    }
    if (kept == 0) return out;
    std::vector<Acc> accs(kept);
    for (int r = 0; r < labels.rows; ++r) {
        const int* lp = labels.ptr<int>(r);
        const float* xx = jxx.ptr<float>(r);
        const float* yy = jyy.ptr<float>(r);
        const float* xy = jxy.ptr<float>(r);
        for (int c = 0; c < labels.cols; ++c) {
            const int id = keep[lp[c]];
            if (!id) continue;
            Acc& s = accs[id - 1];
            s.sxx += xx[c];
            s.syy += yy[c];
            s.sxy += xy[c];
            const double e = xx[c] + yy[c];
            s.e += e;
            if (e > 1e-6) s.coh += e * std::sqrt((xx[c] - yy[c]) * (xx[c] - yy[c]) + 4.0 * xy[c] * xy[c]) / e;
            s.pts.emplace_back(c, r);
        }
    }
    for (auto& s : accs) {
        if (s.pts.size() < 8 || s.e <= 0) continue;
        Candidate cand;
        cv::RotatedRect b = cv::minAreaRect(s.pts);
        b.center = cv::Point2f(static_cast<float>((b.center.x + 0.5) / f - 0.5),
                               static_cast<float>((b.center.y + 0.5) / f - 0.5));
        b.size = cv::Size2f(static_cast<float>(b.size.width / f), static_cast<float>(b.size.height / f));
        cand.box = b;
        cand.gradientAngle = 0.5 * std::atan2(2.0 * s.sxy, s.sxx - s.syy);
        cand.coherence = s.coh / s.e;  // energy-weighted mean coherence
        cand.linear = cand.coherence > 0.55;
        cand.score = static_cast<double>(s.pts.size()) * std::sqrt(s.e / static_cast<double>(s.pts.size()));
        cand.strength = std::sqrt(s.e / static_cast<double>(s.pts.size())) / (4.0 * p25 + 4.0);
        out.push_back(cand);
    }
    std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    if (static_cast<int>(out.size()) > maxCandidates) out.resize(static_cast<size_t>(maxCandidates));
    return out;
}

Candidate globalCandidate(const cv::Mat& grey) {
    Candidate c;
    c.box = cv::RotatedRect(cv::Point2f(grey.cols * 0.5f - 0.5f, grey.rows * 0.5f - 0.5f),
                            cv::Size2f(static_cast<float>(grey.cols), static_cast<float>(grey.rows)), 0);
    if (grey.empty()) return c;
    const double f = std::min(1.0, 800.0 / std::max(grey.cols, grey.rows));
    cv::Mat work;
    cv::resize(grey, work, cv::Size(), f, f, cv::INTER_AREA);
    cv::GaussianBlur(work, work, cv::Size(5, 5), 0.8);
    cv::Mat gx, gy;
    cv::Sobel(work, gx, CV_32F, 1, 0, 3);
    cv::Sobel(work, gy, CV_32F, 0, 1, 3);
    const double sxx = gx.dot(gx), syy = gy.dot(gy), sxy = gx.dot(gy);
    c.gradientAngle = 0.5 * std::atan2(2.0 * sxy, sxx - syy);
    const double e = sxx + syy;
    c.coherence = e > 0 ? std::sqrt((sxx - syy) * (sxx - syy) + 4 * sxy * sxy) / e : 0;
    c.linear = true;
    return c;
}

}  // namespace ky::code
