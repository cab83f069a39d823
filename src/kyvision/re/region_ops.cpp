// Region construction, selection and ordering on top of the region
// kernels: the work of the region entry points that is more than one
// kernel call.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "kyvision/core/core.hpp"
#include "kyvision/core/region.hpp"

namespace ky {

// ------------------------------------------------------------- generators
Region fromTriples(const int32_t* rbe, int32_t count) {
    // The array must hold 3 * count values, read as row, first column and last column, and count
    // must not be negative.
    Runs runs(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        Run r{rbe[3 * i], rbe[3 * i + 1], rbe[3 * i + 2]};
        check(r.cb <= r.ce, KY_ERR_BAD_ARGUMENT);
        // Widening to 64 bits before std::abs matters: the absolute value of INT32_MIN does not
        // fit in 32 bits.
        check(std::abs(static_cast<int64_t>(r.r)) <= kMaxCoord && std::abs(static_cast<int64_t>(r.cb)) <= kMaxCoord &&
                  std::abs(static_cast<int64_t>(r.ce)) <= kMaxCoord,
              KY_ERR_TOO_LARGE);
        runs[static_cast<size_t>(i)] = r;
    }
    // The triples may come in any row order, hence fromUnsorted rather than the plain Region
    // constructor.
    return fromUnsorted(std::move(runs));
}

// ellipse with half axes ra (along phi) and rb
Region ellipse(double row, double col, double phi, double ra, double rb) {
    // A NaN half axis fails the >= 0 test here; an infinite one is caught by the size limit below.
    check(std::isfinite(row) && std::isfinite(col) && std::isfinite(phi) && ra >= 0 && rb >= 0, KY_ERR_BAD_ARGUMENT);
    check(ra <= kMaxCoord && rb <= kMaxCoord, KY_ERR_TOO_LARGE);
    // The floor of 0.5 keeps the divisions below finite and leaves at least a dot. With ra = rb =
    // 0 at (10, 20), only row 10 is scanned, A = 4 and C = -1 give disc = 16, the roots are 19.5
    // and 20.5, and the run is the single column 20.
    ra = std::max(ra, 0.5);
    rb = std::max(rb, 0.5);
    // u and v are perpendicular unit vectors in (column, row) order. Rows grow downwards, so the
    // sine is negated to make a positive phi turn towards smaller rows.
    double ux = std::cos(phi), uy = -std::sin(phi), vx = -uy, vy = ux;
    // The ellipse is A x² + Bc x y + Cc y² = 1 around its centre. Fixing a row turns this into a
    // quadratic in x whose two roots bound that row's run.
    double A = ux * ux / (ra * ra) + vx * vx / (rb * rb);
    double Bc = 2 * (ux * uy / (ra * ra) + vx * vy / (rb * rb));
    double Cc = uy * uy / (ra * ra) + vy * vy / (rb * rb);
    double ext = std::max(ra, rb);
    Runs runs;
    // The larger half axis bounds the height at every angle. Rows of this range that miss a tilted
    // or flat ellipse show up as a negative discriminant and are skipped.
    for (int32_t y = static_cast<int32_t>(std::ceil(row - ext)); y <= static_cast<int32_t>(std::floor(row + ext)); ++y) {
        double dy = y - row;
        double B = Bc * dy, C = Cc * dy * dy - 1;
        double disc = B * B - 4 * A * C;
        if (disc < 0) continue;
        double s = std::sqrt(disc);
        double x0 = (-B - s) / (2 * A) + col, x1 = (-B + s) / (2 * A) + col;
        // The small tolerance keeps a pixel lying exactly on the outline when rounding puts the
        // root just beyond it.
        int32_t cb = static_cast<int32_t>(std::ceil(x0 - 1e-9)), ce = static_cast<int32_t>(std::floor(x1 + 1e-9));
        if (cb <= ce) runs.push_back({y, cb, ce});
    }
    // Rows were visited in ascending order with at most one run each, so no sorting is needed.
    return Region(std::move(runs));
}

Region rectangle2(double row, double col, double phi, double len1, double len2) {
    check(std::isfinite(row) && std::isfinite(col) && std::isfinite(phi) && len1 >= 0 && len2 >= 0, KY_ERR_BAD_ARGUMENT);
    check(len1 <= kMaxCoord && len2 <= kMaxCoord, KY_ERR_TOO_LARGE);
    // (row, col) directions of the two half axes
    double ur = -std::sin(phi), uc = std::cos(phi), vr = -uc, vc = -std::sin(phi);
    std::vector<cv::Point2d> p;
    // The sign pairs walk round the outline; another order could make its edges cross. For centre
    // (10, 20), phi = 0, len1 = 5 and len2 = 2 the corners are (8, 25), (8, 15), (12, 15) and (12,
    // 25).
    for (auto [s, t] : {std::pair{1, 1}, {-1, 1}, {-1, -1}, {1, -1}})
        p.emplace_back(row + s * len1 * ur + t * len2 * vr, col + s * len1 * uc + t * len2 * vc);
    return polygon(p);
}

// An empty region returns before type is looked at, so an unknown type raises an error only for
// non-empty input.
Region shapeTrans(const Region& a, int32_t type) {
    if (a.empty()) return Region();
    switch (type) {
    case 0: return convexHull(a);
    case 1: {
        CircleF c = smallestCircle(a);
        return circle(c.row, c.col, c.radius);
    }
    case 2: {
        CircleF c = innerCircle(a);
        return circle(c.row, c.col, c.radius);
    }
    case 3: {
        int32_t r1, c1, r2, c2;
        a.bbox(r1, c1, r2, c2);
        return rectangle(r1, c1, r2, c2);
    }
    case 4: {
        Rect2 r = smallestRect2(a);
        return rectangle2(r.row, r.col, r.phi, r.len1, r.len2);
    }
    case 5: {
        // The centroid is m01 / m00 for the row and m10 / m00 for the column; the early return for
        // empty regions keeps m00 from being zero.
        const Moments& m = a.moments();
        Ellipse e = ellipticAxis(a);
        return ellipse(m.m01 / m.m00, m.m10 / m.m00, e.phi, e.ra, e.rb);
    }
    default: fail(KY_ERR_BAD_ARGUMENT);
    }
}

// The radii may come in either order. A smaller radius of 0 gives the full disc, and two equal
// positive radii leave just the rim of the circle.
Region annulus(double row, double col, double r1, double r2) {
    if (r1 > r2) std::swap(r1, r2);
    Region inner = r1 > 0 ? circle(row, col, r1) : Region();
    Region outer = circle(row, col, r2);
    // the inner circle's rim stays part of the ring
    return r1 > 0 ? subtract(outer, subtract(inner, boundary(inner, 0))) : outer;
}

Region sector(double row, double col, double radius, double start, double end) {
    Region c = circle(row, col, radius);
    // The sector is decided pixel by pixel: a bounded number of them.
    check(c.area() <= (int64_t{1} << 22), KY_ERR_TOO_LARGE);
    const double two = 2 * CV_PI;
    // fmod keeps the sign of its first argument, so a negative span is lifted by one turn: start
    // 5.5 and end 0.5 give -5, then about 1.283. A whole turn folds to 0 and is restored below,
    // while equal angles keep a span of 0.
    double span = std::fmod(end - start, two);
    if (span < 0) span += two;
    if (span == 0 && end != start) span = two;
    Runs runs;
    for (const Run& r : c.runs())
        for (int32_t x = r.cb; x <= r.ce; ++x) {
            double dr = r.r - row, dc = x - col;
            // The centre has no direction of its own, so it is accepted without an angle test.
            bool in = dr * dr + dc * dc < 1e-18;
            if (!in) {
                double a = std::fmod(std::atan2(-dr, dc) - start, two);
                if (a < 0) a += two;
                in = a <= span + 1e-12;
            }
            if (in) runs.push_back({r.r, x, x});
        }
    return fromUnsorted(std::move(runs));
}

Region complementOf(const Region& a) {
    ClipSize c = clipSize();
    // Without a clip size the frame runs from (0, 0) to the region's own lower right corner: a
    // region in rows 2 to 5 and columns 3 to 9 is complemented within rows 0 to 5 and columns 0 to
    // 9.
    if (c.width > 0 && c.height > 0) return complementIn(a, 0, 0, c.height - 1, c.width - 1);
    int32_t r1, c1, r2, c2;
    if (!a.bbox(r1, c1, r2, c2)) return Region();
    return complementIn(a, 0, 0, std::max(r2, 0), std::max(c2, 0));
}

Region zoom(const Region& a, double sr, double sc) {
    check(std::isfinite(sr) && std::isfinite(sc) && sr > 0 && sc > 0, KY_ERR_BAD_ARGUMENT);
    const double h[6] = {sr, 0, 0, 0, sc, 0};
    return affine(a, h);
}

// ------------------------------------------------------------------ images
cv::Mat regionPoints(const Region& a) {
    int64_t n = a.area();
    // The limit of 2^24 points caps the matrix at 256 MiB, two doubles per point.
    check(n <= (1LL << 24), KY_ERR_TOO_LARGE);
    if (n == 0) return cv::Mat();
    cv::Mat out(static_cast<int>(n), 2, CV_64F);
    int k = 0;
    for (const Run& x : a.runs())
        for (int32_t c = x.cb; c <= x.ce; ++c, ++k) {
            out.at<double>(k, 0) = x.r;
            out.at<double>(k, 1) = c;
        }
    return out;
}

cv::Mat labelImage(const std::vector<const Region*>& parts, int32_t w, int32_t h) {
    // Part i is painted as i + 1 because 0 is the background, so 255 parts still fit in 8 bits.
    // Where parts overlap, the later one wins.
    cv::Mat m(h, w, parts.size() <= 255 ? CV_8UC1 : CV_16UC1, cv::Scalar(0));
    for (size_t i = 0; i < parts.size(); ++i) {
        for (const Run& r : parts[i]->runs()) {
            if (r.r < 0 || r.r >= h) continue;
            int32_t b = std::max(r.cb, 0), e = std::min(r.ce, w - 1);
            if (b > e) continue;
            if (m.depth() == CV_8U)
                std::fill(m.ptr<uint8_t>(r.r) + b, m.ptr<uint8_t>(r.r) + e + 1, static_cast<uint8_t>(i + 1));
            else
                std::fill(m.ptr<uint16_t>(r.r) + b, m.ptr<uint16_t>(r.r) + e + 1, static_cast<uint16_t>(i + 1));
        }
    }
    return m;
}

// -------------------------------------------------------------- features
std::vector<std::string> splitNames(const char* names) {
    check(names != nullptr, KY_ERR_NULL_POINTER);
    std::vector<std::string> out;
    std::string s(names), cur;
    // The loop runs one step past the last character so that the final name, which no comma
    // follows, is stored too.
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == ',') {
            // For a blank name the search returns npos and erase clears it all, so " area, ,row "
            // yields "area" and "row".
            cur.erase(0, cur.find_first_not_of(" \t"));
            while (!cur.empty() && (cur.back() == ' ' || cur.back() == '\t')) cur.pop_back();
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += s[i];
        }
    }
    check(!out.empty(), KY_ERR_BAD_ARGUMENT);
    return out;
}

double featureValue(const Region& r, const std::string& name) {
    double v = 0;
    check(feature(r, name, v), KY_ERR_UNKNOWN_FEATURE);
    return v;
}

cv::Mat featureMatrix(const std::vector<const Region*>& parts, const std::vector<std::string>& names) {
    // With no parts the names are never looked up, so an unknown one raises no error.
    if (parts.empty()) return cv::Mat();
    cv::Mat out(static_cast<int>(parts.size()), static_cast<int>(names.size()), CV_64F);
    for (size_t i = 0; i < parts.size(); ++i)
        for (size_t j = 0; j < names.size(); ++j)
            out.at<double>(static_cast<int>(i), static_cast<int>(j)) = featureValue(*parts[i], names[j]);
    return out;
}

// ------------------------------------------------------- select and order
std::vector<size_t> inRange(const std::vector<double>& key, double lo, double hi) {
    std::vector<size_t> keep;
    // Both bounds are inclusive, and a NaN key fails the comparisons and is dropped.
    for (size_t i = 0; i < key.size(); ++i)
        if (key[i] >= lo && key[i] <= hi) keep.push_back(i);
    return keep;
}

std::vector<size_t> sortedIndex(const std::vector<double>& key, int32_t descending) {
    std::vector<size_t> idx(key.size());
    std::iota(idx.begin(), idx.end(), 0);
    // Descending order swaps the comparison instead of reversing the result, so equal keys keep
    // their input order both ways. Keys must not be NaN, which would break the ordering
    // std::stable_sort relies on.
    std::stable_sort(idx.begin(), idx.end(),
                     [&](size_t a, size_t b) { return descending ? key[a] > key[b] : key[a] < key[b]; });
    return idx;
}

std::vector<size_t> positionOrder(const std::vector<const Region*>& parts, int32_t byColumn, int32_t descending) {
    std::vector<std::pair<int64_t, int64_t>> key;
    for (const Region* p : parts) {
        int32_t r1 = 0, c1 = 0, r2, c2;
        p->bbox(r1, c1, r2, c2);
        // Pairs compare by their first member, then the second, so the other coordinate settles
        // ties. By row, corners (5, 9), (5, 2) and (3, 7) give the order 2, 1, 0.
        key.push_back(byColumn ? std::pair<int64_t, int64_t>{c1, r1} : std::pair<int64_t, int64_t>{r1, c1});
    }
    std::vector<size_t> idx(parts.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(),
                     [&](size_t a, size_t b) { return descending ? key[a] > key[b] : key[a] < key[b]; });
    return idx;
}

std::vector<size_t> characterOrder(const std::vector<const Region*>& parts) {
    struct Box {
        int32_t r1, c1, r2, c2;
        size_t i;
    };
    std::vector<Box> boxes;
    for (size_t i = 0; i < parts.size(); ++i) {
        Box b{0, 0, 0, 0, i};
        if (!parts[i]->bbox(b.r1, b.c1, b.r2, b.c2)) continue;  // empty regions are dropped
        boxes.push_back(b);
    }
    // Sorting by top row lets one forward pass collect each line as a consecutive range.
    std::stable_sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.r1 < b.r1; });
    // lines: regions whose row extents overlap the line's extent
    std::vector<size_t> order;
    size_t k = 0;
    while (k < boxes.size()) {
        int32_t lr2 = boxes[k].r2;
        size_t e = k + 1;
        while (e < boxes.size() && boxes[e].r1 <= lr2) {
            // The line's bottom grows with each member, so overlap chains: rows 0 to 10, 8 to 18
            // and 17 to 25 form one line although the first and last do not touch.
            lr2 = std::max(lr2, boxes[e].r2);
            ++e;
        }
        std::stable_sort(boxes.begin() + static_cast<std::ptrdiff_t>(k), boxes.begin() + static_cast<std::ptrdiff_t>(e),
                         [](const Box& a, const Box& b) { return a.c1 < b.c1; });
        // The stored index refers to parts, not boxes, whose positions shift when empty regions
        // are left out; the result can therefore be shorter than parts.
        for (size_t j = k; j < e; ++j) order.push_back(boxes[j].i);
        k = e;
    }
    return order;
}

}  // namespace ky
