// Morphology on run-length regions. A structuring element is a set of row
// chords; dilation is the union, over the chords, of the input rows shifted
// by the chord's row offset and widened by its column span. Erosion
// intersects, per output row, the input rows narrowed by each chord. Dense
// regions go through bit rows (64 columns per operation), sparse ones
// through interval merges; neither depends on the element's area.
#include <algorithm>
#include <cmath>

#include "kyvision/core/bitrow.hpp"
#include "kyvision/core/core.hpp"
#include "kyvision/core/region.hpp"
#include "kyvision/core/simd.hpp"

namespace ky {

Chords rectChords(int32_t width, int32_t height) {
    check(width >= 1 && height >= 1, KY_ERR_BAD_ARGUMENT);
    check(width <= 2 * kMaxCoord && height <= 2 * kMaxCoord, KY_ERR_TOO_LARGE);
    Chords s;
    for (int32_t dy = -(height - 1) / 2; dy <= height / 2; ++dy) s.push_back({dy, -(width - 1) / 2, width / 2});
    return s;
}

Chords circleChords(double radius) {
    check(radius >= 0 && std::isfinite(radius), KY_ERR_BAD_ARGUMENT);
    check(radius <= 4096, KY_ERR_TOO_LARGE);
    const double r2 = radius * radius;
    const int32_t R = static_cast<int32_t>(std::floor(radius + 1e-9));
    Chords s;
    for (int32_t dy = -R; dy <= R; ++dy) {
        double q = r2 - static_cast<double>(dy) * dy;
        if (q < -1e-9) continue;
        int32_t w = static_cast<int32_t>(std::floor(std::sqrt(std::max(0.0, q)) + 1e-9));
        s.push_back({dy, -w, w});
    }
    return s;
}

Chords regionChords(const Region& se) {
    int32_t r1, c1, r2, c2;
    if (se.bbox(r1, c1, r2, c2))
        check(std::max({std::abs(r1), std::abs(r2), std::abs(c1), std::abs(c2)}) <= 4096, KY_ERR_TOO_LARGE);
    Chords s;
    s.reserve(se.runs().size());
    for (const Run& r : se.runs()) s.push_back({r.r, r.cb, r.ce});
    return s;
}

Chords reflect(const Chords& s) {
    Chords out;
    out.reserve(s.size());
    for (auto it = s.rbegin(); it != s.rend(); ++it) out.push_back({-it->dy, -it->b, -it->a});
    return out;
}

namespace {

struct Iv {
    int32_t s, e;
};

// Start index of each row of a canonical run list.
struct RowIndex {
    int32_t rmin = 0, rmax = -1;
    std::vector<uint32_t> start;
    explicit RowIndex(const Runs& v) {
        if (v.empty()) return;
        rmin = v.front().r;
        rmax = v.back().r;
        start.assign(static_cast<size_t>(rmax - rmin) + 2, 0);
        size_t k = 0;
        for (int64_t y = rmin; y <= rmax + 1; ++y) {
            while (k < v.size() && v[k].r < y) ++k;
            start[static_cast<size_t>(y - rmin)] = static_cast<uint32_t>(k);
        }
    }
    // runs of row y as [b, e)
    bool row(int64_t y, uint32_t& b, uint32_t& e) const {
        if (y < rmin || y > rmax) return false;
        b = start[static_cast<size_t>(y - rmin)];
        e = start[static_cast<size_t>(y - rmin) + 1];
        return b < e;
    }
};

inline void pushMerge(std::vector<Iv>& out, int32_t s, int32_t e) {
    if (!out.empty() && s <= out.back().e + 1) {
        if (e > out.back().e) out.back().e = e;
    } else {
        out.push_back({s, e});
    }
}

// out = acc united with the runs src[0..n) widened to [cb + a, ce + b]
void uniteShifted(const std::vector<Iv>& acc, const Run* src, size_t n, int32_t a, int32_t b, std::vector<Iv>& out) {
    out.clear();
    size_t i = 0, j = 0;
    while (i < acc.size() && j < n) {
        int32_t sj = src[j].cb + a;
        if (acc[i].s <= sj) {
            pushMerge(out, acc[i].s, acc[i].e);
            ++i;
        } else {
            pushMerge(out, sj, src[j].ce + b);
            ++j;
        }
    }
    for (; i < acc.size(); ++i) pushMerge(out, acc[i].s, acc[i].e);
    for (; j < n; ++j) pushMerge(out, src[j].cb + a, src[j].ce + b);
}

// out = acc intersected with the runs src[0..n) narrowed to [cb - a, ce - b]
void intersectNarrowed(const std::vector<Iv>& acc, const Run* src, size_t n, int32_t a, int32_t b,
                       std::vector<Iv>& out) {
    out.clear();
    size_t i = 0, j = 0;
    while (i < acc.size() && j < n) {
        int32_t sj = src[j].cb - a, ej = src[j].ce - b;
        if (sj > ej) {
            ++j;
            continue;
        }
        int32_t s = std::max(acc[i].s, sj), e = std::min(acc[i].e, ej);
        if (s <= e) out.push_back({s, e});
        if (acc[i].e < ej)
            ++i;
        else
            ++j;
    }
}

void checkExtent(const Region& a, const Chords& s) {
    int32_t r1, c1, r2, c2;
    if (!a.bbox(r1, c1, r2, c2)) return;
    int64_t m = 0;
    for (auto& c : s) m = std::max<int64_t>({m, std::abs(static_cast<int64_t>(c.dy)), std::abs(static_cast<int64_t>(c.a)),
                                             std::abs(static_cast<int64_t>(c.b))});
    int64_t ext = std::max<int64_t>({std::abs(static_cast<int64_t>(r1)), std::abs(static_cast<int64_t>(r2)),
                                     std::abs(static_cast<int64_t>(c1)), std::abs(static_cast<int64_t>(c2))});
    check(ext + m <= 4LL * kMaxCoord, KY_ERR_TOO_LARGE);
}

}  // namespace

namespace {

struct Extent {
    int32_t dymin, dymax, amin, amax, bmin, bmax;
};

Extent extentOf(const Chords& s) {
    Extent e{s.front().dy, s.front().dy, s.front().a, s.front().a, s.front().b, s.front().b};
    for (auto& c : s) {
        e.dymin = std::min(e.dymin, c.dy);
        e.dymax = std::max(e.dymax, c.dy);
        e.amin = std::min(e.amin, c.a);
        e.amax = std::max(e.amax, c.a);
        e.bmin = std::min(e.bmin, c.b);
        e.bmax = std::max(e.bmax, c.b);
    }
    return e;
}

// Dense kernel on bit rows. The chords are grouped by their column span;
// every source row entering the window of rows an output row draws on is
// turned, once, into one bit row per group holding its runs widened
// (dilation: [cb + a, ce + b]) or narrowed (erosion: [cb - a, ce - b]). An
// output row is the OR (dilation) or AND (erosion) of the bit rows its
// chords name, turned back into runs 64 columns at a time.
//
// Where every span is symmetric (circles, odd rectangles) the group rows are
// made from the row's plain bit row by a chain of shift steps,
// x | x << d | x >> d (dilation) or x & x << d & x >> d (erosion), which
// widen or narrow by d while d <= 2w + 1; otherwise each group row is filled
// from the merged widened runs.
//
// Bit rows have 8 zero words before and after their data, so that the
// shift steps read neighbouring words without bounds checks.
class BitKernel {
public:
    BitKernel(const Runs& v, const RowIndex& idx, const Chords& s, int sign, int64_t xmin, int64_t width)
        : v_(v), idx_(idx), sign_(sign), xmin_(xmin), nw_(static_cast<size_t>(width / 64 + 2)),
          nw8_((nw_ + 7) / 8 * 8), stride_(nw8_ + 16) {
        for (const Chord& c : s) {
            int32_t a = sign > 0 ? c.a : -c.a, b = sign > 0 ? c.b : -c.b;
            size_t g = 0;
            while (g < spans_.size() && !(spans_[g].first == a && spans_[g].second == b)) ++g;
            if (g == spans_.size()) spans_.push_back({a, b});
            chords_.push_back({sign > 0 ? -c.dy : c.dy, g});
        }
        int32_t dmin = chords_.front().first, dmax = dmin;
        for (auto& c : chords_) {
            dmin = std::min(dmin, c.first);
            dmax = std::max(dmax, c.first);
        }
        win_ = static_cast<size_t>(dmax - dmin + 1);
        chain_ = true;
        for (auto& [a, b] : spans_) {
            int32_t w = sign > 0 ? b : a;
            if (a != -b || w < 0) chain_ = false;
            widths_.push_back(w);
        }
        order_.resize(spans_.size());
        for (size_t g = 0; g < order_.size(); ++g) order_[g] = g;
        std::sort(order_.begin(), order_.end(), [&](size_t x, size_t y) { return widths_[x] < widths_[y]; });
        const size_t k = spans_.size();
        bits_.assign((win_ * k + 3) * stride_, 0);  // + base and two scratch rows
        range_.assign(win_ * k, {0, -1});
        slotRow_.assign(win_, INT64_MIN);
        acc_.assign(nw_, 0);
    }

    static size_t words(const Chords& s, int64_t width) {
        int32_t dmin = s.front().dy, dmax = dmin;
        for (auto& c : s) {
            dmin = std::min(dmin, c.dy);
            dmax = std::max(dmax, c.dy);
        }
        std::vector<std::pair<int32_t, int32_t>> spans;
        for (auto& c : s)
            if (std::find(spans.begin(), spans.end(), std::pair{c.a, c.b}) == spans.end()) spans.push_back({c.a, c.b});
        return (static_cast<size_t>(dmax - dmin + 1) * spans.size() + 3) * static_cast<size_t>(width / 64 + 26);
    }

    void row(int64_t y, Runs& out) {
        const bool dil = sign_ > 0;
        int64_t lo = dil ? INT64_MAX : 0, hi = dil ? -1 : static_cast<int64_t>(nw_) - 1;
        bool first = true;
        for (auto& [off, g] : chords_) {
            size_t sl;
            if (!prepare(y + off, sl)) {
                if (dil) continue;
                return;  // erosion: a chord falls on an empty row
            }
            const uint64_t* w = rowPtr(sl, g);
            auto [rlo, rhi] = range_[sl * spans_.size() + g];
            if (dil) {
                if (rlo > rhi) continue;
                if (lo > hi) {
                    lo = rlo;
                    hi = rhi;
                } else {
                    lo = std::min(lo, rlo);
                    hi = std::max(hi, rhi);
                }
                simd::orWords(acc_.data() + rlo, w + rlo, rhi - rlo + 1);
            } else {
                if (first) {
                    lo = rlo;
                    hi = rhi;
                    for (int64_t k = lo; k <= hi; ++k) acc_[static_cast<size_t>(k)] = w[k];
                    first = false;
                } else {
                    for (int64_t k = lo; k < std::max(lo, rlo); ++k) acc_[static_cast<size_t>(k)] = 0;
                    for (int64_t k = std::min(hi, rhi) + 1; k <= hi; ++k) acc_[static_cast<size_t>(k)] = 0;
                    lo = std::max(lo, rlo);
                    hi = std::min(hi, rhi);
                    if (lo <= hi) simd::andWords(acc_.data() + lo, w + lo, hi - lo + 1);
                }
                if (lo > hi) return;
            }
        }
        if (lo > hi) return;
        bool in = false;
        int32_t start = 0;
        for (int64_t k = lo; k <= hi; ++k) {
            emitMask(acc_[static_cast<size_t>(k)], 64, static_cast<int32_t>(xmin_ + 64 * k), static_cast<int32_t>(y), in,
                     start, out);
            acc_[static_cast<size_t>(k)] = 0;
        }
        if (in) out.push_back({static_cast<int32_t>(y), start, static_cast<int32_t>(xmin_ + 64 * (hi + 1) - 1)});
    }

private:
    uint64_t* rowPtr(size_t sl, size_t g) { return &bits_[(sl * spans_.size() + g) * stride_ + 8]; }
    uint64_t* extraRow(size_t i) { return &bits_[(win_ * spans_.size() + i) * stride_ + 8]; }

    // Fills the slot of source row r; false when the row has no runs.
    bool prepare(int64_t r, size_t& sl) {
        const int64_t w = static_cast<int64_t>(win_);
        sl = static_cast<size_t>(((r % w) + w) % w);
        uint32_t b, e;
        bool has = idx_.row(r, b, e);
        if (slotRow_[sl] == r) return has;
        slotRow_[sl] = r;
        if (!has) return false;
        if (chain_)
            prepareChain(sl, b, e);
        else
            prepareFill(sl, b, e);
        return true;
    }

    void prepareChain(size_t sl, uint32_t b, uint32_t e) {
        // the row's own bit row: in the first group's row when that one does
        // not change it, else in the base row
        uint64_t* base = widths_[order_[0]] == 0 ? rowPtr(sl, order_[0]) : extraRow(0);
        std::fill(base, base + nw8_, 0);
        for (uint32_t k = b; k < e; ++k)
            fillBitsFast(base, static_cast<int64_t>(v_[k].cb) - xmin_, static_cast<int64_t>(v_[k].ce) - xmin_);
        const uint64_t* prev = base;
        int64_t w = 0;
        for (size_t g : order_) {
            uint64_t* dst = rowPtr(sl, g);
            const int64_t t = widths_[g];
            if (t == w) {
                if (dst != prev) std::copy(prev, prev + nw8_, dst);
            } else {
                const uint64_t* src = prev;
                while (w < t) {
                    const int64_t d = std::min<int64_t>({t - w, 2 * w + 1, 63});
                    uint64_t* o = w + d == t ? dst : (src == extraRow(1) ? extraRow(2) : extraRow(1));
                    simd::shiftStep(src, o, nw8_, static_cast<int>(d), sign_ > 0);
                    src = o;
                    w += d;
                }
            }
            range_[sl * spans_.size() + g] = {0, static_cast<int64_t>(nw_) - 1};
            prev = dst;
        }
    }

    void prepareFill(size_t sl, uint32_t b, uint32_t e) {
        for (size_t g = 0; g < spans_.size(); ++g) {
            uint64_t* bits = rowPtr(sl, g);
            auto& rg = range_[sl * spans_.size() + g];
            if (rg.first <= rg.second) std::fill(bits + rg.first, bits + rg.second + 1, 0);
            // widened runs that overlap are merged first: one fill each
            const auto [da, db] = spans_[g];
            int64_t cs = 0, ce = -2, first = INT64_MAX;
            for (uint32_t k = b; k < e; ++k) {
                const int64_t s0 = static_cast<int64_t>(v_[k].cb) + da - xmin_;
                const int64_t e0 = static_cast<int64_t>(v_[k].ce) + db - xmin_;
                if (s0 > e0) continue;
                first = std::min(first, s0);
                if (s0 <= ce + 1) {
                    ce = std::max(ce, e0);
                    continue;
                }
                if (ce >= cs) fillBitsFast(bits, cs, ce);
                cs = s0;
                ce = e0;
            }
            if (ce >= cs) {
                fillBitsFast(bits, cs, ce);
                rg = {first >> 6, ce >> 6};  // sorted runs: the last merged interval ends rightmost
            } else {
                rg = {0, -1};
            }
        }
    }

    const Runs& v_;
    const RowIndex& idx_;
    int sign_;
    int64_t xmin_;
    size_t nw_, nw8_, stride_;  // data words of a bit row, rounded to 8, words per stored row
    size_t win_ = 0;
    bool chain_ = false;
    std::vector<std::pair<int32_t, int32_t>> spans_;  // column span per group
    std::vector<int64_t> widths_;                     // half width per group (symmetric spans)
    std::vector<size_t> order_;                       // groups by growing width
    std::vector<std::pair<int32_t, size_t>> chords_;  // source row offset, group
    std::vector<uint64_t> bits_;                      // [slot][group] rows, then base and scratch rows
    std::vector<std::pair<int64_t, int64_t>> range_;  // used words per slot and group
    std::vector<int64_t> slotRow_;
    std::vector<uint64_t> acc_;
};

// The bit kernel pays per word of the columns spanned; sparse regions spread
// over a wide area are cheaper with the interval merge.
bool useBits(const Runs& v, const Chords& s, int64_t rows, int64_t width) {
    if (width > (1LL << 26)) return false;
    if (BitKernel::words(s, width) > (1u << 22)) return false;
    return rows * (width / 64 + 2) <= 16 * static_cast<int64_t>(v.size());
}

Region bitMorph(const Runs& v, const RowIndex& idx, const Chords& s, int sign, int64_t y0, int64_t y1, int64_t xmin,
                int64_t width) {
    BitKernel k(v, idx, s, sign, xmin, width);
    Runs out;
    out.reserve(v.size());
    for (int64_t y = y0; y <= y1; ++y) {
        k.row(y, out);
        check(static_cast<int64_t>(out.size()) <= kMaxRuns, KY_ERR_TOO_LARGE);
    }
    return Region(std::move(out));
}

}  // namespace

Region dilate(const Region& a, const Chords& s) {
    if (a.empty() || s.empty()) return Region();
    checkExtent(a, s);
    const Runs& v = a.runs();
    RowIndex idx(v);
    const Extent ex = extentOf(s);
    int32_t r1, c1, r2, c2;
    a.bbox(r1, c1, r2, c2);
    const int64_t y0 = static_cast<int64_t>(idx.rmin) + ex.dymin, y1 = static_cast<int64_t>(idx.rmax) + ex.dymax;
    const int64_t xmin = static_cast<int64_t>(c1) + ex.amin, xmax = static_cast<int64_t>(c2) + ex.bmax;
    // Every row of the result visits every chord of the element: a tall
    // element over a tall region is refused rather than run for minutes.
    check((y1 - y0 + 1) * static_cast<int64_t>(s.size()) <= kMaxMorphSteps, KY_ERR_TOO_LARGE);
    if (useBits(v, s, y1 - y0 + 1, xmax - xmin + 1)) return bitMorph(v, idx, s, +1, y0, y1, xmin, xmax - xmin + 1);
    Runs out;
    out.reserve(v.size() + v.size() / 2);
    std::vector<Iv> acc, tmp;
    for (int64_t y = y0; y <= y1; ++y) {
        acc.clear();
        for (const Chord& c : s) {
            uint32_t b, e;
            if (!idx.row(y - c.dy, b, e)) continue;
            uniteShifted(acc, &v[b], e - b, c.a, c.b, tmp);
            acc.swap(tmp);
        }
        for (const Iv& iv : acc) out.push_back({static_cast<int32_t>(y), iv.s, iv.e});
        check(static_cast<int64_t>(out.size()) <= kMaxRuns, KY_ERR_TOO_LARGE);
    }
    return Region(std::move(out));
}

Region erode(const Region& a, const Chords& s) {
    check(!s.empty(), KY_ERR_EMPTY_OBJECT);
    if (a.empty()) return Region();
    checkExtent(a, s);
    const Runs& v = a.runs();
    RowIndex idx(v);
    const Extent ex = extentOf(s);
    int32_t r1, c1, r2, c2;
    a.bbox(r1, c1, r2, c2);
    const int64_t y0 = static_cast<int64_t>(idx.rmin) - ex.dymin, y1 = static_cast<int64_t>(idx.rmax) - ex.dymax;
    if (y0 > y1) return Region();
    // the frame holds the input's own columns too: the shift chain starts
    // from the rows as they are
    const int64_t xmin = std::min<int64_t>(static_cast<int64_t>(c1) - ex.amax, c1);
    const int64_t xmax = std::max<int64_t>(static_cast<int64_t>(c2) - ex.bmin, c2);
    if (useBits(v, s, y1 - y0 + 1, xmax - xmin + 1)) return bitMorph(v, idx, s, -1, y0, y1, xmin, xmax - xmin + 1);
    // widest chords first: they remove the most
    Chords order(s);
    std::stable_sort(order.begin(), order.end(), [](const Chord& x, const Chord& y) { return x.b - x.a > y.b - y.a; });
    Runs out;
    out.reserve(v.size());
    std::vector<Iv> acc, tmp;
    for (int64_t y = y0; y <= y1; ++y) {
        bool first = true;
        for (const Chord& c : order) {
            uint32_t b, e;
            if (!idx.row(y + c.dy, b, e)) {
                acc.clear();
                break;
            }
            if (first) {
                acc.clear();
                for (uint32_t k = b; k < e; ++k) {
                    int32_t s0 = v[k].cb - c.a, e0 = v[k].ce - c.b;
                    if (s0 <= e0) acc.push_back({s0, e0});
                }
                first = false;
            } else {
                intersectNarrowed(acc, &v[b], e - b, c.a, c.b, tmp);
                acc.swap(tmp);
            }
            if (acc.empty()) break;
        }
        for (const Iv& iv : acc) out.push_back({static_cast<int32_t>(y), iv.s, iv.e});
    }
    return Region(std::move(out));
}

Region morph(const Region& a, const Chords& s, int32_t op) {
    switch (op) {
    case 0: return dilate(a, s);
    case 1: return erode(a, s);
    case 2: return opening(a, s);
    case 3: return closing(a, s);
    default: fail(KY_ERR_BAD_ARGUMENT);
    }
}

Region opening(const Region& a, const Chords& s) { return dilate(erode(a, s), s); }

Region closing(const Region& a, const Chords& s) { return erode(dilate(a, s), s); }

Region boundary(const Region& a, int type) {
    if (type == 0) {
        static const Chords cross{{-1, 0, 0}, {0, -1, 1}, {1, 0, 0}};
        return subtract(a, erode(a, cross));
    }
    check(type == 1, KY_ERR_BAD_ARGUMENT);
    return subtract(dilate(a, rectChords(3, 3)), a);
}

Region fillUp(const Region& a) { return unite(a, holesOf(a)); }

// ---------------------------------------------------------------- skeleton
namespace {

struct Grid {
    cv::Mat m;  // 1-pixel frame of background around the region
    int32_t r0 = 0, c0 = 0;
    explicit Grid(const Region& a) {
        int32_t r1, c1, r2, c2;
        if (!a.bbox(r1, c1, r2, c2)) return;
        r0 = r1 - 1;
        c0 = c1 - 1;
        toMask(a, m, r2 - r1 + 3, c2 - c1 + 3, r0, c0, 1);
    }
    // neighbours clockwise from north: N, NE, E, SE, S, SW, W, NW
    void ring(int y, int x, uint8_t p[8]) const {
        const uint8_t* up = m.ptr<uint8_t>(y - 1);
        const uint8_t* mid = m.ptr<uint8_t>(y);
        const uint8_t* dn = m.ptr<uint8_t>(y + 1);
        p[0] = up[x];
        p[1] = up[x + 1];
        p[2] = mid[x + 1];
        p[3] = dn[x + 1];
        p[4] = dn[x];
        p[5] = dn[x - 1];
        p[6] = mid[x - 1];
        p[7] = up[x - 1];
    }
};

int transitions(const uint8_t p[8]) {
    int t = 0;
    for (int i = 0; i < 8; ++i) t += (!p[i] && p[(i + 1) % 8]);
    return t;
}

}  // namespace

Region skeleton(const Region& a) {
    Grid g(a);
    if (g.m.empty()) return Region();
    std::vector<cv::Point> pts, del;
    for (const Run& r : a.runs())
        for (int32_t c = r.cb; c <= r.ce; ++c) pts.push_back({c - g.c0, r.r - g.r0});
    bool changed = true;
    while (changed) {
        changed = false;
        for (int sub = 0; sub < 2; ++sub) {
            del.clear();
            for (const cv::Point& q : pts) {
                if (!g.m.at<uint8_t>(q.y, q.x)) continue;
                uint8_t p[8];
                g.ring(q.y, q.x, p);
                int b = 0;
                for (int i = 0; i < 8; ++i) b += p[i];
                if (b < 2 || b > 6 || transitions(p) != 1) continue;
                bool ok = sub == 0 ? (!(p[0] && p[2] && p[4]) && !(p[2] && p[4] && p[6]))
                                   : (!(p[0] && p[2] && p[6]) && !(p[0] && p[4] && p[6]));
                if (ok) del.push_back(q);
            }
            for (const cv::Point& q : del) g.m.at<uint8_t>(q.y, q.x) = 0;
            if (!del.empty()) changed = true;
        }
        pts.erase(std::remove_if(pts.begin(), pts.end(), [&](const cv::Point& q) { return !g.m.at<uint8_t>(q.y, q.x); }),
                  pts.end());
    }
    return fromMask(g.m, g.r0, g.c0);
}

Region skeletonPoints(const Region& a, int kind) {
    check(kind == 0 || kind == 1, KY_ERR_BAD_ARGUMENT);
    Grid g(a);
    if (g.m.empty()) return Region();
    Runs out;
    for (const Run& r : a.runs())
        for (int32_t c = r.cb; c <= r.ce; ++c) {
            uint8_t p[8];
            g.ring(r.r - g.r0, c - g.c0, p);
            int n = 0;
            for (int i = 0; i < 8; ++i) n += p[i];
            int t = transitions(p);
            bool hit = kind == 0 ? t >= 3 : (n <= 1 || (n == 2 && t == 1));
            if (hit) out.push_back({r.r, c, c});
        }
    return fromUnsorted(std::move(out));
}

}  // namespace ky
