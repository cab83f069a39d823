/*
 * Builds, combines, converts and splits pixel regions held as lists of row runs. The merging,
 * searching and labelling code walks these lists in sorted order, so each result has to be
 * canonical again before it becomes a Region. Code that produces runs in order wraps them
 * directly, while polygon, line and uniteMany collect them in any order and go through normalize
 * first. Area and first moments are computed on first use under the region's mutex, and the
 * central moments build on them. Holes come from labelling the complement inside a slightly larger
 * rectangle.
 */
#include "kyvision/core/region.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "kyvision/core/core.hpp"
#include "kyvision/core/simd.hpp"

namespace ky {

// ------------------------------------------------------------------ basics
// Sums over the integers a..b of (x - c)^k for k = 1..3, written with the
// run's mean m and n values: the odd powers of the offsets from the mean
// cancel, the square sums to n(n^2 - 1)/12.
static inline void runSums(double a, double b, double c, double& n, double& s1, double& s2, double& s3) {
    // For a = 2, b = 4, c = 1 the offsets are 1, 2, 3: n = 3, m = 2 and q = 2 give s1 = 6, s2 = 12
    // + 2 = 14 and s3 = 24 + 12 = 36.
    n = b - a + 1;
    double m = (a + b) * 0.5 - c;
    double q = n * (n * n - 1) / 12.0;
    s1 = n * m;
    s2 = n * m * m + q;
    s3 = n * m * m * m + 3 * m * q;
}

// The lock covers both the test and the computation, so concurrent readers of a const region do
// the sums once. The returned reference points into the cache, so it must not be kept across an
// assignment to the region or takeRuns.
const Region::Basic& Region::basic() const {
    std::lock_guard lk(cacheM_);
    if (!haveBasic_) {
        int64_t n = 0, sr = 0, sc2 = 0;
        simd::pixelSums(runs_.data(), runs_.size(), n, sr, sc2);
        basic_.area = n;
        basic_.sumRow = static_cast<double>(sr);
        // The kernel delivers twice the column sum, which stays an integer for each run: columns
        // 2..5 give (2 + 5) * 4 = 28, halved to 14.
        basic_.sumCol = static_cast<double>(sc2) * 0.5;
        haveBasic_ = true;
    }
    return basic_;
}

// Moments about the centroid, summed run by run. The row offset y is constant within a run, so
// each mixed moment is a column sum from runSums times a power of y.
Central central(const Region& a) {
    Central c{};
    const Moments& m = a.moments();
    // An empty region returns all zeros here, before the division by its area.
    if (m.m00 <= 0) return c;
    double xc = m.m10 / m.m00, yc = m.m01 / m.m00;
    for (const Run& r : a.runs()) {
        double n, s1, s2, s3;
        runSums(r.cb, r.ce, xc, n, s1, s2, s3);
        double y = r.r - yc;
        c.mu20 += s2;
        c.mu11 += s1 * y;
        c.mu02 += n * y * y;
        c.mu30 += s3;
        c.mu21 += s2 * y;
        c.mu12 += s1 * y * y;
        c.mu03 += n * y * y * y;
    }
    return c;
}

// The first and last rows follow from the sort order, but the column range needs a pass over all
// runs. On an empty region the outputs are left untouched.
bool Region::bbox(int32_t& r1, int32_t& c1, int32_t& r2, int32_t& c2) const {
    if (runs_.empty()) return false;
    r1 = runs_.front().r;
    r2 = runs_.back().r;
    c1 = INT32_MAX;
    c2 = INT32_MIN;
    for (const Run& r : runs_) {
        c1 = std::min(c1, r.cb);
        c2 = std::max(c2, r.ce);
    }
    return true;
}

bool Region::contains(int32_t r, int32_t c) const {
    // Finds the first run that begins after (r, c). The run before it is the only candidate,
    // because runs of a row are disjoint: with 2..4 and 8..9, column 6 lands on 8..9, and stepping
    // back to 2..4 shows that it is not covered.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), Run{r, c, c},
                               [](const Run& x, const Run& y) { return x.r < y.r || (x.r == y.r && x.cb < y.cb); });
    if (it == runs_.begin()) return false;
    --it;
    return it->r == r && it->cb <= c && c <= it->ce;
}

void normalize(Runs& runs) {
    if (runs.empty()) return;
    // A linear check first, so that lists already in order skip the sort.
    bool sorted = true;
    for (size_t i = 1; i < runs.size() && sorted; ++i) {
        const Run &p = runs[i - 1], &q = runs[i];
        if (p.r > q.r || (p.r == q.r && p.cb > q.cb)) sorted = false;
    }
    if (!sorted)
        std::sort(runs.begin(), runs.end(),
                  [](const Run& x, const Run& y) { return x.r < y.r || (x.r == y.r && x.cb < y.cb); });
    // Compacts in place: o is the last run kept and stays behind i, so no run is overwritten
    // before it is read.
    size_t o = 0;
    for (size_t i = 1; i < runs.size(); ++i) {
        Run& cur = runs[o];
        const Run& n = runs[i];
        // The + 1 also joins runs that merely touch, so 2..4 and 5..7 become 2..7. It is done in
        // 64 bits so that a last column of INT32_MAX cannot overflow. The maximum matters when a
        // run lies inside the current one, as 3..5 does in 2..9.
        if (n.r == cur.r && static_cast<int64_t>(n.cb) <= static_cast<int64_t>(cur.ce) + 1) {
            cur.ce = std::max(cur.ce, n.ce);
        } else {
            runs[++o] = n;
        }
    }
    runs.resize(o + 1);
}

Region fromUnsorted(Runs runs) {
    normalize(runs);
    return Region(std::move(runs));
}

// --------------------------------------------------------------- threshold
template <class T>
static void scanRow(const T* p, int32_t w, T lo, T hi, int32_t y, Runs& out) {
    // Both loops test for being inside the range, so a NaN pixel fails the comparisons and ends a
    // run. Each run extends as far as it can, so runs of a row never touch.
    int32_t x = 0;
    while (x < w) {
        while (x < w && !(p[x] >= lo && p[x] <= hi)) ++x;
        if (x >= w) break;
        int32_t s = x;
        while (x < w && p[x] >= lo && p[x] <= hi) ++x;
        out.push_back({y, s, x - 1});
    }
}

// 8-bit rows: the row kernel writes the run edges into `edges`, the edge
// kernel turns them into runs appended to `out`.
static void scanRow8(const uint8_t* p, int32_t w, uint8_t lo, uint8_t hi, int32_t y, std::vector<int32_t>& edges,
                     Runs& out) {
    // The buffer only grows, so one vector serves all rows of an image.
    if (edges.size() < static_cast<size_t>(w) + 72) edges.resize(static_cast<size_t>(w) + 72);
    int32_t* e = edges.data();
    const int32_t n = simd::rowEdges(p, w, lo, hi, e);
    // Each run takes two edges, hence n / 2 new entries. Run's constructor leaves them unset until
    // the edge kernel fills them, and the target pointer is taken after the resize because that
    // may move the storage.
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(n / 2));
    simd::edgesToRuns(e, n, y, out.data() + at);
}

Region threshold(const cv::Mat& img, double lo, double hi, Runs runs) {
    runs.clear();
    // Written as a negation so that a NaN bound also gives an empty region.
    if (img.empty() || !(lo <= hi)) return Region();
    const int32_t w = img.cols;
    switch (img.depth()) {
    case CV_8U: {
        // Integer pixels allow the bounds to be rounded inwards: 10.2..12.9 selects 11 and 12,
        // while 10.2..10.8 gives 11 > 10 and selects nothing. Ranges wholly outside the pixel type
        // are rejected before the clamp, which would otherwise pull them onto 0 or 255.
        double l = std::ceil(lo), h = std::floor(hi);
        if (l > 255 || h < 0 || l > h) return Region();
        uint8_t l8 = static_cast<uint8_t>(std::max(0.0, l)), h8 = static_cast<uint8_t>(std::min(255.0, h));
        std::vector<int32_t> edges;
        for (int32_t y = 0; y < img.rows; ++y) scanRow8(img.ptr<uint8_t>(y), w, l8, h8, y, edges, runs);
        break;
    }
    case CV_16U: {
        double l = std::ceil(lo), h = std::floor(hi);
        if (l > 65535 || h < 0 || l > h) return Region();
        uint16_t l16 = static_cast<uint16_t>(std::max(0.0, l)), h16 = static_cast<uint16_t>(std::min(65535.0, h));
        for (int32_t y = 0; y < img.rows; ++y) scanRow(img.ptr<uint16_t>(y), w, l16, h16, y, runs);
        break;
    }
    case CV_32F: {
        // An infinite bound on the open side becomes 1e38 in magnitude, which a float can hold.
        // Pixels beyond that magnitude are then not selected.
        float l = static_cast<float>(std::max(lo, -1e38)), h = static_cast<float>(std::min(hi, 1e38));
        for (int32_t y = 0; y < img.rows; ++y) scanRow(img.ptr<float>(y), w, l, h, y, runs);
        break;
    }
    default: fail(KY_ERR_TYPE_MISMATCH);
    }
    return Region(std::move(runs));
}

// Every non-zero byte is foreground, as the range is 1..255. The mask must be 8-bit with one
// channel, since its rows are read as plain bytes.
Region fromMask(const cv::Mat& mask, int32_t r0, int32_t c0) {
    Runs runs;
    std::vector<int32_t> edges;
    for (int32_t y = 0; y < mask.rows; ++y) {
        size_t first = runs.size();
        scanRow8(mask.ptr<uint8_t>(y), mask.cols, 1, 255, y + r0, edges, runs);
        // Only the runs added for this row are shifted; earlier rows already have their offset.
        if (c0)
            for (size_t i = first; i < runs.size(); ++i) {
                runs[i].cb += c0;
                runs[i].ce += c0;
            }
    }
    return Region(std::move(runs));
}

void toMask(const Region& re, cv::Mat& mask, int32_t rows, int32_t cols, int32_t r0, int32_t c0, uint8_t value) {
    // The product is formed in 64 bits, so large sizes are refused instead of wrapping around.
    check(rows >= 0 && cols >= 0 && static_cast<int64_t>(rows) * cols <= kMaxPixels, KY_ERR_TOO_LARGE);
    mask.create(rows, cols, CV_8UC1);
    // create keeps an existing buffer of the same size and type, so old contents must be cleared.
    mask.setTo(0);
    for (const Run& r : re.runs()) {
        int64_t y = static_cast<int64_t>(r.r) - r0;
        if (y < 0 || y >= rows) continue;
        // Window coordinates are computed in 64 bits because the offset could push a 32-bit value
        // over its range. Runs partly outside are trimmed, and those wholly to the left or right
        // end up with b > e.
        int64_t b = std::max<int64_t>(static_cast<int64_t>(r.cb) - c0, 0);
        int64_t e = std::min<int64_t>(static_cast<int64_t>(r.ce) - c0, cols - 1);
        if (b > e) continue;
        std::memset(mask.ptr<uint8_t>(static_cast<int>(y)) + b, value, static_cast<size_t>(e - b + 1));
    }
}

// -------------------------------------------------------------- generators
static int32_t clampCoord(double v) {
    // NaN is the one value unequal to itself. It has to be refused because clamp would pass it on
    // to the integer conversion, whereas infinities clamp to the limit.
    if (!(v == v)) fail(KY_ERR_BAD_ARGUMENT);
    return static_cast<int32_t>(std::clamp(v, -static_cast<double>(kMaxCoord), static_cast<double>(kMaxCoord)));
}

Region rectangle(int32_t r1, int32_t c1, int32_t r2, int32_t c2) {
    if (r1 > r2) std::swap(r1, r2);
    if (c1 > c2) std::swap(c1, c2);
    // Clamping also bounds the number of rows, and so the reservation below, to 2 * kMaxCoord + 1.
    r1 = std::clamp(r1, -kMaxCoord, kMaxCoord);
    r2 = std::clamp(r2, -kMaxCoord, kMaxCoord);
    c1 = std::clamp(c1, -kMaxCoord, kMaxCoord);
    c2 = std::clamp(c2, -kMaxCoord, kMaxCoord);
    Runs runs;
    runs.reserve(static_cast<size_t>(r2 - r1 + 1));
    for (int32_t r = r1; r <= r2; ++r) runs.push_back({r, c1, c2});
    return Region(std::move(runs));
}

// Takes the pixels whose centres lie in the disc. For radius 5 about the origin, row 3 has q = 25
// - 9 = 16 and d = 4, so it covers columns -4..4. A small radius between pixel centres can give an
// empty region.
Region circle(double row, double col, double radius) {
    if (!(radius >= 0) || !std::isfinite(row) || !std::isfinite(col)) fail(KY_ERR_BAD_ARGUMENT);
    check(radius <= kMaxCoord && std::fabs(row) <= kMaxCoord && std::fabs(col) <= kMaxCoord, KY_ERR_TOO_LARGE);
    const double eps = 1e-9;
    Runs runs;
    // The tolerance keeps centres lying exactly on the circle from being lost to rounding. It can
    // also admit a row whose q is slightly negative, which is why q is raised to 0 before the
    // root.
    int32_t rb = static_cast<int32_t>(std::ceil(row - radius - eps)), re = static_cast<int32_t>(std::floor(row + radius + eps));
    double r2 = radius * radius;
    for (int32_t r = rb; r <= re; ++r) {
        double dy = r - row;
        double q = r2 - dy * dy;
        if (q < -eps) continue;
        double d = std::sqrt(std::max(0.0, q));
        int32_t cb = static_cast<int32_t>(std::ceil(col - d - eps)), ce = static_cast<int32_t>(std::floor(col + d + eps));
        if (cb <= ce) runs.push_back({r, cb, ce});
    }
    return Region(std::move(runs));
}

// Bresenham's line with both end pixels, one single-pixel run per step. The runs come in walking
// order, so callers must normalize them.
static void lineRuns(double r1, double c1, double r2, double c2, Runs& out) {
    int32_t y0 = clampCoord(std::round(r1)), x0 = clampCoord(std::round(c1));
    int32_t y1 = clampCoord(std::round(r2)), x1 = clampCoord(std::round(c2));
    int64_t dx = std::abs(static_cast<int64_t>(x1) - x0), dy = -std::abs(static_cast<int64_t>(y1) - y0);
    int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int64_t err = dx + dy;
    for (;;) {
        out.push_back({y0, x0, x0});
        if (x0 == x1 && y0 == y1) break;
        // Both tests use the error from before this step, so a diagonal move can change row and
        // column together. From (0, 0) to row 1, column 2 the error starts at 1 and the pixels are
        // (0, 0), (1, 1) and (1, 2).
        int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// Here x holds the row and y the column. The last point connects back to the first, so a single
// point yields one pixel.
Region polygon(const std::vector<cv::Point2d>& pts) {
    Runs runs;
    if (pts.empty()) return Region();
    for (auto& p : pts)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > kMaxCoord || std::fabs(p.y) > kMaxCoord)
            fail(KY_ERR_BAD_ARGUMENT);
    const size_t n = pts.size();
    double rmin = pts[0].x, rmax = pts[0].x;
    for (auto& p : pts) {
        rmin = std::min(rmin, p.x);
        rmax = std::max(rmax, p.x);
    }
    // even-odd scanline fill at pixel centres
    std::vector<double> xs;
    for (int32_t y = static_cast<int32_t>(std::ceil(rmin)); y <= static_cast<int32_t>(std::floor(rmax)); ++y) {
        xs.clear();
        for (size_t i = 0; i < n; ++i) {
            const cv::Point2d &p = pts[i], &q = pts[(i + 1) % n];
            double y0 = p.x, y1 = q.x;
            // The interval is half open, so a vertex shared by two edges counts once where the
            // outline passes through and twice or not at all at a tip, which keeps the crossings
            // paired. Edges along a row never match, so y1 - y0 is not zero. The edge from (0, 0)
            // to (4, 8) crosses row 1 at column 0 + 1 * 8 / 4 = 2.
            if ((y0 <= y && y < y1) || (y1 <= y && y < y0)) xs.push_back(p.y + (y - y0) * (q.y - p.y) / (y1 - y0));
        }
        std::sort(xs.begin(), xs.end());
        for (size_t i = 0; i + 1 < xs.size(); i += 2) {
            int32_t cb = static_cast<int32_t>(std::ceil(xs[i] - 1e-9)), ce = static_cast<int32_t>(std::floor(xs[i + 1] + 1e-9));
            if (cb <= ce) runs.push_back({y, cb, ce});
        }
    }
    // the outline belongs to the polygon
    for (size_t i = 0; i < n; ++i) lineRuns(pts[i].x, pts[i].y, pts[(i + 1) % n].x, pts[(i + 1) % n].y, runs);
    check(static_cast<int64_t>(runs.size()) <= kMaxRuns, KY_ERR_TOO_LARGE);
    // Fill and outline overlap and the outline is out of order, so sorting and merging is
    // required.
    return fromUnsorted(std::move(runs));
}

Region line(double r1, double c1, double r2, double c2) {
    Runs runs;
    lineRuns(r1, c1, r2, c2, runs);
    return fromUnsorted(std::move(runs));
}

Region clip(const Region& re, int32_t r1, int32_t c1, int32_t r2, int32_t c2) {
    Runs out;
    const Runs& in = re.runs();
    // Skips straight to the first row inside the window. Reversed bounds need no test, since they
    // leave either no rows or no columns.
    auto it = std::lower_bound(in.begin(), in.end(), r1, [](const Run& x, int32_t r) { return x.r < r; });
    for (; it != in.end() && it->r <= r2; ++it) {
        int32_t b = std::max(it->cb, c1), e = std::min(it->ce, c2);
        if (b <= e) out.push_back({it->r, b, e});
    }
    return Region(std::move(out));
}

Region clipToSize(Region re) {
    ClipSize cs = clipSize();
    if (cs.width <= 0 || cs.height <= 0) return re;
    int32_t r1, c1, r2, c2;
    if (!re.bbox(r1, c1, r2, c2)) return re;
    // A region already inside is handed back without rebuilding its runs.
    if (r1 >= 0 && c1 >= 0 && r2 < cs.height && c2 < cs.width) return re;
    return clip(re, 0, 0, cs.height - 1, cs.width - 1);
}

// ---------------------------------------------------------- set operations
namespace {
// Iterates the rows of a run list.
struct RowCursor {
    const Runs& v;
    size_t i = 0;
    explicit RowCursor(const Runs& runs) : v(runs) {}
    bool done() const { return i >= v.size(); }
    int32_t row() const { return v[i].r; }
    size_t rowEnd() const {
        size_t j = i;
        while (j < v.size() && v[j].r == v[i].r) ++j;
        return j;
    }
};
}  // namespace

Region unite(const Region& a, const Region& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const Runs &x = a.runs(), &y = b.runs();
    Runs out;
    out.reserve(x.size() + y.size());
    size_t i = 0, j = 0;
    auto less = [](const Run& p, const Run& q) { return p.r < q.r || (p.r == q.r && p.cb < q.cb); };
    while (i < x.size() || j < y.size()) {
        // Takes the smaller head of the two lists. On equal starts the order is irrelevant,
        // because the merge below keeps the larger end.
        const Run& n = (j >= y.size() || (i < x.size() && less(x[i], y[j]))) ? x[i++] : y[j++];
        if (!out.empty() && out.back().r == n.r && static_cast<int64_t>(n.cb) <= static_cast<int64_t>(out.back().ce) + 1)
            out.back().ce = std::max(out.back().ce, n.ce);
        else
            out.push_back(n);
    }
    return Region(std::move(out));
}

Region intersect(const Region& a, const Region& b) {
    const Runs &x = a.runs(), &y = b.runs();
    Runs out;
    size_t i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        if (x[i].r < y[j].r) {
            ++i;
            continue;
        }
        if (y[j].r < x[i].r) {
            ++j;
            continue;
        }
        int32_t b0 = std::max(x[i].cb, y[j].cb), e0 = std::min(x[i].ce, y[j].ce);
        if (b0 <= e0) out.push_back({x[i].r, b0, e0});
        // Drops the run that ends first, since the other may still meet the next one. With 0..9
        // against 2..3 and 6..12 this yields 2..3 and then 6..9.
        if (x[i].ce < y[j].ce)
            ++i;
        else
            ++j;
    }
    return Region(std::move(out));
}

Region subtract(const Region& a, const Region& b) {
    if (b.empty() || a.empty()) return a;
    const Runs &x = a.runs(), &y = b.runs();
    Runs out;
    out.reserve(x.size());
    size_t j = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const Run& r = x[i];
        while (j < y.size() && (y[j].r < r.r || (y[j].r == r.r && y[j].ce < r.cb))) ++j;
        int32_t cur = r.cb;
        // A separate index, because one run of b can reach into several runs of a; j passes only
        // runs that end before the current one.
        size_t k = j;
        while (k < y.size() && y[k].r == r.r && y[k].cb <= r.ce) {
            if (y[k].cb > cur) out.push_back({r.r, cur, y[k].cb - 1});
            cur = std::max(cur, y[k].ce + 1);
            if (y[k].ce >= r.ce) break;
            ++k;
        }
        if (cur <= r.ce) out.push_back({r.r, cur, r.ce});
    }
    return Region(std::move(out));
}

Region complementIn(const Region& a, int32_t r1, int32_t c1, int32_t r2, int32_t c2) {
    return subtract(rectangle(r1, c1, r2, c2), a);
}

// Sorts all runs once instead of merging pair by pair. The total is checked before anything is
// allocated, and the pointers must not be null.
Region uniteMany(const std::vector<const Region*>& parts) {
    size_t n = 0;
    for (auto* p : parts) n += p->runs().size();
    check(static_cast<int64_t>(n) <= kMaxRuns, KY_ERR_TOO_LARGE);
    Runs all;
    all.reserve(n);
    for (auto* p : parts) all.insert(all.end(), p->runs().begin(), p->runs().end());
    return fromUnsorted(std::move(all));
}

Region translate(const Region& a, int32_t dr, int32_t dc) {
    int32_t r1, c1, r2, c2;
    if (!a.bbox(r1, c1, r2, c2)) return a;
    // One low and one high value cover both axes. Checking them in 64 bits first ensures that the
    // 32-bit additions below cannot overflow, and an equal shift for all runs keeps them
    // canonical.
    int64_t lo = std::min<int64_t>(static_cast<int64_t>(r1) + dr, static_cast<int64_t>(c1) + dc);
    int64_t hi = std::max<int64_t>(static_cast<int64_t>(r2) + dr, static_cast<int64_t>(c2) + dc);
    check(lo >= -2LL * kMaxCoord && hi <= 2LL * kMaxCoord, KY_ERR_TOO_LARGE);
    Runs out(a.runs());
    for (Run& r : out) {
        r.r += dr;
        r.cb += dc;
        r.ce += dc;
    }
    return Region(std::move(out));
}

// -------------------------------------------------------------- connection
namespace {
// Disjoint sets over run indices. join hangs the larger root under the smaller, so a root is the
// smallest index of its set, which the numbering in labelRuns depends on.
struct UnionFind {
    std::vector<uint32_t> p;
    explicit UnionFind(size_t n) : p(n) { std::iota(p.begin(), p.end(), 0u); }
    uint32_t find(uint32_t x) {
        while (p[x] != x) {
            // Points x at its grandparent, shortening the path for later lookups.
            p[x] = p[p[x]];
            x = p[x];
        }
        return x;
    }
    void join(uint32_t a, uint32_t b) {
        a = find(a);
        b = find(b);
        if (a == b) return;
        if (a < b)
            p[b] = a;
        else
            p[a] = b;
    }
};

// Labels runs: runs touching (4: sharing a column, 8: also diagonally) in
// neighbouring rows join. Returns the component of each run, numbered in
// order of the first run of each component.
std::vector<uint32_t> labelRuns(const Runs& v, int nb, uint32_t& count) {
    // Column slack for touching: 2..4 above 5..7 joins with d = 1, as 4 is not below 5 - 1, but
    // not with d = 0. A value of nb other than 4 acts as 8.
    const int32_t d = nb == 4 ? 0 : 1;
    UnionFind uf(v.size());
    size_t prevB = 0, prevE = 0;  // runs of the previous row
    size_t i = 0;
    while (i < v.size()) {
        int32_t row = v[i].r;
        size_t e = i;
        while (e < v.size() && v[e].r == row) ++e;
        // An empty row in between breaks the link, so the previous runs count only when directly
        // above.
        if (prevE > prevB && v[prevB].r == row - 1) {
            // j only moves forward, as later runs of this row lie further right. The inner scan
            // has its own index because one run above may touch several below.
            size_t j = prevB;
            for (size_t k = i; k < e; ++k) {
                while (j < prevE && v[j].ce < v[k].cb - d) ++j;
                for (size_t jj = j; jj < prevE && v[jj].cb <= v[k].ce + d; ++jj) uf.join(static_cast<uint32_t>(k), static_cast<uint32_t>(jj));
            }
        }
        prevB = i;
        prevE = e;
        i = e;
    }
    std::vector<uint32_t> label(v.size());
    count = 0;
    for (size_t k = 0; k < v.size(); ++k) {
        uint32_t root = uf.find(static_cast<uint32_t>(k));
        // roots are the smallest index of their set, so they are seen first
        if (root == k)
            label[k] = count++;
        else
            label[k] = label[root];
    }
    return label;
}
}  // namespace

std::vector<Region> connection(const Region& a, int nb) {
    const Runs& v = a.runs();
    uint32_t count = 0;
    std::vector<uint32_t> label = labelRuns(v, nb, count);
    // Sizes are counted first so that each part is allocated once. Runs are then handed out in
    // their original order, so every part is already canonical.
    std::vector<uint32_t> sizes(count, 0);
    for (uint32_t l : label) ++sizes[l];
    std::vector<Runs> parts(count);
    for (uint32_t c = 0; c < count; ++c) parts[c].reserve(sizes[c]);
    for (size_t k = 0; k < v.size(); ++k) parts[label[k]].push_back(v[k]);
    std::vector<Region> out;
    out.reserve(count);
    for (auto& p : parts) out.emplace_back(std::move(p));
    return out;
}

int64_t connectCount(const Region& a, int nb) {
    uint32_t count = 0;
    labelRuns(a.runs(), nb, count);
    return count;
}

Region holesOf(const Region& a) {
    int32_t r1, c1, r2, c2;
    if (!a.bbox(r1, c1, r2, c2)) return Region();
    // The margin of one pixel links all background around the region into one component. For a 3 x
    // 3 ring with an empty centre, the frame is 5 x 5 and the centre pixel is the only other
    // component. Background is joined without diagonals, so an outline connected only by corners
    // still encloses a hole.
    Region bg = complementIn(a, r1 - 1, c1 - 1, r2 + 1, c2 + 1);
    uint32_t count = 0;
    std::vector<uint32_t> label = labelRuns(bg.runs(), 4, count);
    // the first run is the frame row above the region: the outside
    const uint32_t outside = label[0];
    Runs h;
    for (size_t k = 0; k < label.size(); ++k)
        if (label[k] != outside) h.push_back(bg.runs()[k]);
    return Region(std::move(h));
}

}  // namespace ky
