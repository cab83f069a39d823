// Cutting a line of text into characters.
//
// Method: the grey values inside the line's region are split into print
// and background by Otsu's threshold (N. Otsu, "A threshold selection
// method from gray-level histograms", IEEE Trans. SMC 9(1), 1979), taken
// over the region's pixels only and after a light Gaussian smoothing that
// keeps pixel noise from breaking strokes. The polarity is the settings'
// one or, in automatic mode, the class that holds most of the region's
// border pixels is the background. A region without two well separated
// classes (their means closer than twice the within-class deviation) holds
// no print. Characters are told apart on the print's core: the pixels
// beyond 35 % of the way from the print's mean to the ground's, so that
// blur between close characters does not join them. The core's
// 8-connected components, without specks (below 1 % of the largest
// component's area), are grouped into characters where their column
// ranges overlap by at least half of the narrower one (the dot of an i,
// the parts of a colon or a percent sign). Without size limits
// (classifying, taking a sample), groups cut by the region's left or right
// end are neighbours' parts and left out while other groups remain, and a
// single sample is the group nearest to the region's middle.
//
// Touching characters, with limits: a group wider than the width limit is
// cut into k pieces, k the larger of ceil(width / maxWidth) and its width
// over the median width of the line's ordinary characters, each cut at the
// column of least print (the vertical projection's minimum) within the
// middle 70 % of the stretch around the even cut position, the nearest one
// on ties; pieces outside the height limits or narrower than the width
// limit are left out. Without limits: a group wider than 0.9 times the
// line's median height comes with its cuts into 2 .. 4 pieces (as many as
// its width allows at 0.4 heights each) as alternatives, and the
// classifier keeps a cut when it is surer of every piece than of the
// whole or, for a group clearly wider than the line's median character,
// when its pieces' confidences times how well the classes read fit their
// widths beat the whole's (segmentation by recognition, as in R. G. Casey
// and E. Lecolinet,
// "A survey of methods and strategies in character segmentation", IEEE
// Trans. PAMI 18(7), 1996).
//
// Each character's sample image is its box with a margin of a sixth of
// its height (at least 2 pixels); the print of the other characters (grown
// by one pixel) and everything outside the region or the image are filled
// with the background's mean grey.
#include <algorithm>
#include <cmath>
#include <numeric>

#include <opencv2/imgproc.hpp>

#include "kyvision/ocr/ocr.hpp"

namespace ky::ocr {

cv::Mat toGrey8(const cv::Mat& m) {
    cv::Mat g = m;
    if (g.channels() == 3)
        cv::cvtColor(g, g, cv::COLOR_RGB2GRAY);
    else if (g.channels() == 4)
        cv::cvtColor(g, g, cv::COLOR_RGBA2GRAY);
    else if (g.channels() == 2) {
        cv::Mat parts[2];
        cv::split(g, parts);
        g = parts[0];
    }
    if (g.depth() == CV_16U)
        g.convertTo(g, CV_8U, 1.0 / 257.0);
    else if (g.depth() != CV_8U)
        g.convertTo(g, CV_8U);  // saturates to 0..255
    return g;
}

namespace {

// Otsu's threshold of a histogram: values <= t form the dark class.
// Returns false when the classes are not separated.
bool otsu(const double* hist, int& t, double& darkMean, double& lightMean) {
    double total = 0, sum = 0;
    for (int i = 0; i < 256; ++i) {
        total += hist[i];
        sum += i * hist[i];
    }
    if (total <= 0) return false;
    double w0 = 0, s0 = 0, best = -1;
    t = -1;
    for (int i = 0; i < 255; ++i) {
        w0 += hist[i];
        s0 += i * hist[i];
        const double w1 = total - w0;
        if (w0 <= 0 || w1 <= 0) continue;
        const double m0 = s0 / w0, m1 = (sum - s0) / w1;
        const double between = w0 * w1 * (m0 - m1) * (m0 - m1);
        if (between > best) {
            best = between;
            t = i;
            darkMean = m0;
            lightMean = m1;
        }
    }
    if (t < 0) return false;
    double var = 0;
    for (int i = 0; i < 256; ++i) {
        const double m = i <= t ? darkMean : lightMean;
        var += hist[i] * (i - m) * (i - m);
    }
    const double within = std::sqrt(var / total);
    return lightMean - darkMean >= std::max(8.0, 2.0 * within);
}

struct Group {
    int x0, x1, y0, y1;
    std::vector<int> labels;
};

}  // namespace

std::vector<CharCut> cutCharacters(const cv::Mat& grey8, const Region& region, const SegSettings& s, CutMode mode) {
    std::vector<CharCut> out;
    int32_t r1, c1, r2, c2;
    if (!region.bbox(r1, c1, r2, c2)) return out;
    const cv::Rect roi = cv::Rect(c1, r1, c2 - c1 + 1, r2 - r1 + 1) & cv::Rect(0, 0, grey8.cols, grey8.rows);
    if (roi.empty()) return out;
    cv::Mat mask;
    toMask(region, mask, roi.height, roi.width, roi.y, roi.x);
    cv::Mat g;
    cv::GaussianBlur(grey8(roi), g, cv::Size(3, 3), 0.7, 0.7, cv::BORDER_REPLICATE);

    double hist[256] = {};
    for (int y = 0; y < g.rows; ++y) {
        const uint8_t* p = g.ptr<uint8_t>(y);
        const uint8_t* m = mask.ptr<uint8_t>(y);
        for (int x = 0; x < g.cols; ++x)
            if (m[x]) hist[p[x]] += 1;
    }
    int t = 0;
    double darkMean = 0, lightMean = 0;
    if (!otsu(hist, t, darkMean, lightMean)) return out;

    bool darkPrint = s.method == 0;
    if (mode != CutMode::Limits) {
        // The border of the region: its pixels with a neighbour outside.
        cv::Mat inner;
        cv::erode(mask, inner, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
        int64_t dark = 0, light = 0;
        for (int y = 0; y < g.rows; ++y) {
            const uint8_t* p = g.ptr<uint8_t>(y);
            const uint8_t* m = mask.ptr<uint8_t>(y);
            const uint8_t* n = inner.ptr<uint8_t>(y);
            for (int x = 0; x < g.cols; ++x)
                if (m[x] && !n[x]) (p[x] <= t ? dark : light)++;
        }
        darkPrint = light >= dark;
    }
    const double background = darkPrint ? lightMean : darkMean;
    // The print's core (Otsu's threshold lies about half way).
    constexpr double kCore = 0.35;
    const double core = darkPrint ? darkMean + kCore * (lightMean - darkMean) : lightMean - kCore * (lightMean - darkMean);
    cv::Mat ink = darkPrint ? (g <= core) : (g >= core);
    ink &= mask;

    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
    int largest = 0;
    for (int i = 1; i < n; ++i) largest = std::max(largest, stats.at<int>(i, cv::CC_STAT_AREA));
    const int minArea = std::max(2, largest / 100);
    std::vector<int> order;
    for (int i = 1; i < n; ++i)
        if (stats.at<int>(i, cv::CC_STAT_AREA) >= minArea) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return stats.at<int>(a, cv::CC_STAT_LEFT) < stats.at<int>(b, cv::CC_STAT_LEFT);
    });

    // Components into characters.
    std::vector<Group> groups;
    for (int i : order) {
        const int x0 = stats.at<int>(i, cv::CC_STAT_LEFT), y0 = stats.at<int>(i, cv::CC_STAT_TOP);
        const int x1 = x0 + stats.at<int>(i, cv::CC_STAT_WIDTH) - 1, y1 = y0 + stats.at<int>(i, cv::CC_STAT_HEIGHT) - 1;
        bool joined = false;
        for (auto it = groups.rbegin(); it != groups.rend() && !joined; ++it) {
            const int overlap = std::min(it->x1, x1) - std::max(it->x0, x0) + 1;
            const int narrower = std::min(it->x1 - it->x0, x1 - x0) + 1;
            if (2 * overlap >= narrower) {
                it->x0 = std::min(it->x0, x0);
                it->x1 = std::max(it->x1, x1);
                it->y0 = std::min(it->y0, y0);
                it->y1 = std::max(it->y1, y1);
                it->labels.push_back(i);
                joined = true;
            }
        }
        if (!joined) groups.push_back({x0, x1, y0, y1, {i}});
    }
    // Groups may have grown into each other: join until stable.
    {
        for (bool again = true; again;) {
            again = false;
            for (size_t a = 0; a + 1 < groups.size() && !again; ++a) {
                Group& p = groups[a];
                Group& q = groups[a + 1];
                const int overlap = std::min(p.x1, q.x1) - std::max(p.x0, q.x0) + 1;
                const int narrower = std::min(p.x1 - p.x0, q.x1 - q.x0) + 1;
                if (2 * overlap >= narrower) {
                    p.x0 = std::min(p.x0, q.x0);
                    p.x1 = std::max(p.x1, q.x1);
                    p.y0 = std::min(p.y0, q.y0);
                    p.y1 = std::max(p.y1, q.y1);
                    p.labels.insert(p.labels.end(), q.labels.begin(), q.labels.end());
                    groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(a) + 1);
                    again = true;
                }
            }
        }
    }

    // Without limits, characters cut by the region's left or right end are
    // parts of neighbours: left out while others remain. A single
    // character is the one nearest to the region's middle.
    if (mode != CutMode::Limits && !groups.empty()) {
        auto cut = [&](const Group& gr) { return gr.x0 <= 0 || gr.x1 >= roi.width - 1; };
        if (!std::all_of(groups.begin(), groups.end(), cut))
            groups.erase(std::remove_if(groups.begin(), groups.end(), cut), groups.end());
        if (mode == CutMode::One) {
            const double mid = (roi.width - 1) / 2.0;
            auto nearest = std::min_element(groups.begin(), groups.end(), [&](const Group& a, const Group& b) {
                return std::abs((a.x0 + a.x1) / 2.0 - mid) < std::abs((b.x0 + b.x1) / 2.0 - mid);
            });
            groups = {*nearest};
        }
    }

    // Which group each label belongs to (0: none).
    std::vector<int> groupOf(static_cast<size_t>(n), 0);
    for (size_t k = 0; k < groups.size(); ++k)
        for (int l : groups[k].labels) groupOf[static_cast<size_t>(l)] = static_cast<int>(k) + 1;

    // Pieces: [x0, x1] column ranges of a group.
    struct Piece {
        int group, x0, x1;
    };
    // The group cut into `parts` pieces at the projection minima.
    auto split = [&](size_t k, int parts) {
        const Group& gr = groups[k];
        const int w = gr.x1 - gr.x0 + 1;
        std::vector<Piece> out;
        std::vector<int> proj(static_cast<size_t>(w), 0);
        for (int y = gr.y0; y <= gr.y1; ++y) {
            const int* l = labels.ptr<int>(y);
            for (int x = gr.x0; x <= gr.x1; ++x)
                if (l[x] > 0 && groupOf[static_cast<size_t>(l[x])] == static_cast<int>(k) + 1) ++proj[static_cast<size_t>(x - gr.x0)];
        }
        int start = gr.x0;
        const double step = static_cast<double>(w) / parts;
        for (int j = 1; j < parts; ++j) {
            const double expect = gr.x0 + j * step;
            const int lo = std::max(start + 1, static_cast<int>(std::ceil(expect - 0.35 * step)));
            const int hi = std::min(gr.x1 - 1, static_cast<int>(std::floor(expect + 0.35 * step)));
            if (lo > hi) continue;
            int cut = lo;
            for (int x = lo; x <= hi; ++x) {
                const int a = proj[static_cast<size_t>(x - gr.x0)], b = proj[static_cast<size_t>(cut - gr.x0)];
                if (a < b || (a == b && std::abs(x - expect) < std::abs(cut - expect))) cut = x;
            }
            if (cut - 1 >= start) out.push_back({static_cast<int>(k) + 1, start, cut - 1});
            start = cut + 1;
        }
        if (start <= gr.x1) out.push_back({static_cast<int>(k) + 1, start, gr.x1});
        return out;
    };

    const uint8_t fill = cv::saturate_cast<uint8_t>(background);
    // The character of a piece: its box and sample image; false when it is
    // outside the limits.
    auto make = [&](const Piece& pc, CharCut& cut) {
        // The piece's own print and its rows.
        cv::Mat own = cv::Mat::zeros(ink.size(), CV_8U);
        int y0 = ink.rows, y1 = -1;
        const Group& gr = groups[static_cast<size_t>(pc.group - 1)];
        for (int y = gr.y0; y <= gr.y1; ++y) {
            const int* l = labels.ptr<int>(y);
            uint8_t* o = own.ptr<uint8_t>(y);
            for (int x = pc.x0; x <= pc.x1; ++x)
                if (l[x] > 0 && groupOf[static_cast<size_t>(l[x])] == pc.group) {
                    o[x] = 255;
                    y0 = std::min(y0, y);
                    y1 = std::max(y1, y);
                }
        }
        if (y1 < 0) return false;
        const int w = pc.x1 - pc.x0 + 1, h = y1 - y0 + 1;
        if (mode == CutMode::Limits && (h < s.minHeight || h > s.maxHeight || w < s.minWidth)) return false;

        const int margin = std::max(2, h / 6);
        const cv::Rect box(roi.x + pc.x0, roi.y + y0, w, h);
        const cv::Rect outer(box.x - margin, box.y - margin, w + 2 * margin, h + 2 * margin);
        cut.box = box;
        cut.sample = cv::Mat(outer.size(), CV_8U, cv::Scalar(fill));
        // Other print, grown by a pixel, is blanked; so is print beyond the
        // piece's columns (the neighbour of a cut).
        cv::Mat others = ink & ~own;
        cv::dilate(others, others, cv::Mat());
        cv::Mat ownGrown;
        cv::dilate(own, ownGrown, cv::Mat());
        for (int y = 0; y < outer.height; ++y) {
            const int iy = outer.y + y, ry = iy - roi.y;
            if (iy < 0 || iy >= grey8.rows) continue;
            uint8_t* dst = cut.sample.ptr<uint8_t>(y);
            const uint8_t* src = grey8.ptr<uint8_t>(iy);
            for (int x = 0; x < outer.width; ++x) {
                const int ix = outer.x + x, rx = ix - roi.x;
                if (ix < 0 || ix >= grey8.cols) continue;
                const bool inRoi = ry >= 0 && ry < roi.height && rx >= 0 && rx < roi.width;
                if (!inRoi || !mask.at<uint8_t>(ry, rx)) continue;
                if (others.at<uint8_t>(ry, rx) && !ownGrown.at<uint8_t>(ry, rx)) continue;
                if ((rx < pc.x0 - 1 || rx > pc.x1 + 1) && ink.at<uint8_t>(ry, rx)) continue;
                dst[x] = src[ix];
            }
        }
        return true;
    };

    if (mode == CutMode::Limits) {
        std::vector<int> ordinary;
        for (auto& gr : groups)
            if (gr.x1 - gr.x0 + 1 <= s.maxWidth) ordinary.push_back(gr.x1 - gr.x0 + 1);
        double typical = 0;
        if (!ordinary.empty()) {
            std::nth_element(ordinary.begin(), ordinary.begin() + static_cast<std::ptrdiff_t>(ordinary.size() / 2), ordinary.end());
            typical = ordinary[ordinary.size() / 2];
        }
        for (size_t k = 0; k < groups.size(); ++k) {
            const Group& gr = groups[k];
            const int w = gr.x1 - gr.x0 + 1;
            int parts = 1;
            if (w > s.maxWidth) {
                parts = (w + s.maxWidth - 1) / s.maxWidth;
                if (typical > 0) parts = std::max(parts, static_cast<int>(std::lround(w / typical)));
                parts = std::clamp(parts, 1, w);
            }
            for (const Piece& pc : split(k, parts)) {
                CharCut cut;
                if (make(pc, cut)) out.push_back(std::move(cut));
            }
        }
        return out;
    }

    // Without limits a group wider than 0.9 times the line's median height
    // may be touching characters: its cuts into 2 .. 4 pieces come along
    // as alternatives, for the classifier to weigh.
    std::vector<int> heights;
    for (auto& gr : groups) heights.push_back(gr.y1 - gr.y0 + 1);
    std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2), heights.end());
    const double lineHeight = heights.empty() ? 0 : heights[heights.size() / 2];
    for (size_t k = 0; k < groups.size(); ++k) {
        const Group& gr = groups[k];
        CharCut cut;
        if (!make({static_cast<int>(k) + 1, gr.x0, gr.x1}, cut)) continue;
        const int w = gr.x1 - gr.x0 + 1;
        if (mode == CutMode::Auto && w > 0.9 * lineHeight) {
            const int most = std::clamp(static_cast<int>(std::lround(w / (0.4 * lineHeight))), 2, 4);
            for (int parts = 2; parts <= most; ++parts) {
                std::vector<CharCut> alt;
                for (const Piece& pc : split(k, parts)) {
                    CharCut c;
                    if (make(pc, c)) alt.push_back(std::move(c));
                }
                if (alt.size() == static_cast<size_t>(parts)) cut.alternatives.push_back(std::move(alt));
            }
        }
        out.push_back(std::move(cut));
    }
    return out;
}

}  // namespace ky::ocr
