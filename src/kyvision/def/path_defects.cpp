// Defects along a path: the edge that a good part shows across each
// measuring region of the path, compared with the edge of the part under
// test.
//
// Method. The path is the regions of a measurer (ky_meas_create...) or
// rotated rectangles placed across a contour, one per 2 pixels of its
// length, `search` pixels to either side and 3 pixels wide. In the good
// part's image (the model's reference) each region's grey profile is taken
// (meas/profile.hpp: averaged across the region, smoothed by a Gaussian of
// the measurer's sigma, 1 along a contour) and its strongest edge above the
// threshold is the reference edge: its position along the profile and its
// signed amplitude. A region without one is not checked. In the image under
// test the profile of the same region is taken and the edge of the same
// polarity, at least half as strong as the reference's, nearest to the
// reference position is the part's edge; it is displaced by its distance
// from the reference position. A position is defective when it has no such
// edge (a break, a fill, a lost contrast) or when the edge moved more than
// the tolerance (a dent, a bulge, a burr). Runs of neighbouring defective
// positions (round the end of a closed path) of at least the least length
// are the defects: their edge points as a contour, their measuring regions
// as a region.
#include <algorithm>
#include <cmath>

#include "kyvision/def/defects.hpp"
#include "kyvision/meas/profile.hpp"

namespace ky::def {

namespace {

constexpr double kContourSpacing = 2.0;
constexpr double kContourHalfWidth = 1.5;
constexpr size_t kMaxPositions = 200000;

bool closedPath(const DefectModelObj& m) {
    if (!m.measure) return m.closed;
    const int32_t k = m.measure->kind;
    if (k == 2 || k == 3 || k == 4) return true;
    return k == 5 && !m.measure->shape.empty() && m.measure->shape[0] != 0;
}

double edgeSigma(const DefectModelObj& m) { return m.measure ? std::max(0.4, m.measure->sigma) : 1.0; }

std::vector<MeasureRegion> contourRegions(const std::vector<cv::Point2d>& pts, bool closed, double search) {
    std::vector<MeasureRegion> out;
    const size_t n = pts.size();
    const size_t segs = closed ? n : n - 1;
    double carry = 0;  // arc length to the next position from the segment's start
    for (size_t i = 0; i < segs; ++i) {
        const cv::Point2d a = pts[i], b = pts[(i + 1) % n];
        const double len = cv::norm(b - a);
        if (!(len > 0)) continue;
        const double phi = meas::angleOf(cv::Point2d(b.y - a.y, b.x - a.x)) + CV_PI / 2;
        double s = carry;
        for (; s < len; s += kContourSpacing) {
            check(out.size() < kMaxPositions, KY_ERR_TOO_LARGE);
            const cv::Point2d p = a + (s / len) * (b - a);
            out.push_back({p.y, p.x, phi, search, kContourHalfWidth});
        }
        carry = s - len;
    }
    return out;
}

}  // namespace

void buildPath(DefectModelObj& m) {
    check(!m.mean.empty(), KY_ERR_EMPTY_OBJECT);
    std::vector<MeasureRegion> regions;
    if (m.measure) regions = m.measure->regions;
    else {
        check(m.contour.size() >= 2, KY_ERR_BAD_ARGUMENT);
        regions = contourRegions(m.contour, m.closed, m.p.search);
    }
    check(!regions.empty(), KY_ERR_BAD_ARGUMENT);
    const double sigma = edgeSigma(m);
    m.path.clear();
    for (const MeasureRegion& r : regions) {
        PathPosition pos{r, std::nan(""), 0};
        if (!meas::outside(m.mean, r)) {
            const meas::Profile p = meas::rectProfile(m.mean, r, 1);
            const auto e = meas::selected(meas::edges(p, sigma, m.p.threshold, 0), 3);
            if (!e.empty()) pos.refT = e[0].t, pos.refAmplitude = e[0].amplitude;
        }
        m.path.push_back(pos);
    }
    m.hasPath = true;
}

void pathDefects(const cv::Mat& grey, const DefectModelObj& m, DefectResultObj& out) {
    check(grey.size() == m.mean.size(), KY_ERR_TYPE_MISMATCH);
    const size_t n = m.path.size();
    const double sigma = edgeSigma(m);
    // state: 0 not checked, 1 good, 2 displaced, 3 no edge
    std::vector<int> state(n, 0);
    std::vector<double> dev(n, std::nan(""));
    std::vector<cv::Point2d> at(n);  // the edge found, or where it should be (row, col)
    for (size_t i = 0; i < n; ++i) {
        const PathPosition& pos = m.path[i];
        if (std::isnan(pos.refT)) continue;
        if (meas::outside(grey, pos.region)) {
            at[i] = cv::Point2d(pos.region.row, pos.region.col);
            state[i] = 3;
            continue;
        }
        const meas::Profile p = meas::rectProfile(grey, pos.region, 1);
        at[i] = p.at(pos.refT);
        const double least = std::max(0.5 * std::abs(pos.refAmplitude), 0.5 * m.p.threshold);
        const auto es = meas::edges(p, sigma, least, pos.refAmplitude > 0 ? 1 : 2);
        const meas::Edge* best = nullptr;
        for (const meas::Edge& e : es)
            if (!best || std::abs(e.t - pos.refT) < std::abs(best->t - pos.refT)) best = &e;
        if (!best) {
            state[i] = 3;
            continue;
        }
        dev[i] = best->t - pos.refT;
        at[i] = best->rc;
        state[i] = std::abs(dev[i]) > m.p.tolerance ? 2 : 1;
    }
    out.clear();
    out.kind = 2;
    out.profile = cv::Mat(1, static_cast<int>(n), CV_64F);
    for (size_t i = 0; i < n; ++i) out.profile.at<double>(0, static_cast<int>(i)) = dev[i];

    auto bad = [&](size_t i) { return state[i] >= 2; };
    // a closed path starts its runs after a position that is not defective
    size_t start = 0;
    const bool closed = closedPath(m);
    if (closed) {
        size_t k = 0;
        while (k < n && bad(k)) ++k;
        start = k == n ? 0 : k;  // defective all round: one run
    }
    size_t i = 0;
    while (i < n) {
        const size_t idx = (start + i) % n;
        if (!bad(idx)) {
            ++i;
            continue;
        }
        std::vector<size_t> run;
        while (i < n && bad((start + i) % n)) run.push_back((start + i++) % n);
        if (static_cast<double>(run.size()) < m.p.minLength) continue;
        DefectItem item;
        auto contour = std::make_shared<ContourObj>();
        double sr = 0, sc = 0, sum = 0, extreme = std::nan("");
        int found = 0, missing = 0;
        std::vector<const Region*> parts;
        std::vector<Region> rects;
        rects.reserve(run.size());
        for (size_t j : run) {
            const MeasureRegion& r = m.path[j].region;
            sr += r.row, sc += r.col;
            contour->points.emplace_back(at[j].y, at[j].x);
            rects.push_back(rectangle2(r.row, r.col, r.phi, r.len1, r.len2));
            if (state[j] == 3) {
                ++missing;
                continue;
            }
            ++found;
            sum += dev[j];
            if (std::isnan(extreme) || std::abs(dev[j]) > std::abs(extreme)) extreme = dev[j];
        }
        for (const Region& r : rects) parts.push_back(&r);
        item.region = uniteMany(parts);
        item.object = contour;
        const double cnt = static_cast<double>(run.size());
        item.values = {sr / cnt,   sc / cnt, cnt, found ? sum / found : std::nan(""), extreme,
                       static_cast<double>(run.front()), static_cast<double>(run.back()), static_cast<double>(missing)};
        out.items.push_back(std::move(item));
    }
}

}  // namespace ky::def
