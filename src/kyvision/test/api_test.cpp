// Entry points of the comparison family (ky_test_): two objects compared
// by type and content.
#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "kyvision/core/core.hpp"
#include "kyvision/core/region.hpp"

using namespace ky;

namespace {

// Running totals of one comparison, passed by reference through the recursion: counts add up and
// the largest difference is kept across list elements. Once comparable is false, the entry point
// ignores the other two fields.
struct Result {
    bool comparable = true;  // same type and shape
    int64_t differences = 0;
    double maxDifference = 0;
};

void values(const cv::Mat& a, const cv::Mat& b, double tol, Result& r) {
    if (a.size() != b.size() || a.type() != b.type()) {
        r.comparable = false;
        return;
    }
    if (a.empty()) return;
    cv::Mat d;
    // Channels become columns, since minMaxLoc and countNonZero need single-channel input here. A
    // colour pixel that is off in two channels therefore counts as 2 differences.
    cv::absdiff(a.reshape(1), b.reshape(1), d);
    d.convertTo(d, CV_64F);
    double mx = 0;
    cv::minMaxLoc(d, nullptr, &mx);
    r.maxDifference = std::max(r.maxDifference, mx);
    // Strictly greater: with tol 2, a difference of exactly 2 shows in maxDifference but is not
    // counted.
    r.differences += cv::countNonZero(d > tol);
}

void compare(const ObjPtr& a, const ObjPtr& b, double tol, Result& r, int depth) {
    check(depth <= 8, KY_ERR_TOO_LARGE);
    // Equal types are what make the static_casts of b below valid, since only a is tested with a
    // dynamic cast.
    if (a->type() != b->type()) {
        r.comparable = false;
        return;
    }
    if (auto x = std::dynamic_pointer_cast<ImageObj>(a)) return values(x->mat, static_cast<ImageObj&>(*b).mat, tol, r);
    if (auto x = std::dynamic_pointer_cast<MatrixObj>(a))
        return values(x->mat, static_cast<MatrixObj&>(*b).mat, tol, r);
    if (auto x = std::dynamic_pointer_cast<RegionObj>(a)) {
        // pixels in one region and not the other
        const Region& p = x->re;
        const Region& q = static_cast<RegionObj&>(*b).re;
        // Both directions are needed: regions of 10 and 12 pixels sharing 8 give 2 + 4 = 6. The
        // tolerance plays no part.
        const int64_t n = subtract(p, q).area() + subtract(q, p).area();
        r.differences += n;
        if (n) r.maxDifference = std::max(r.maxDifference, 1.0);
        return;
    }
    if (auto x = std::dynamic_pointer_cast<ContourObj>(a)) {
        const auto& y = static_cast<ContourObj&>(*b);
        if (x->closed != y.closed || x->points.size() != y.points.size()) {
            r.comparable = false;
            return;
        }
        for (size_t i = 0; i < x->points.size(); ++i) {
            const double d = cv::norm(x->points[i] - y.points[i]);
            r.maxDifference = std::max(r.maxDifference, d);
            // Written as a negation so that a NaN distance counts as a difference; std::max above
            // leaves maxDifference unchanged for it.
            if (!(d <= tol)) ++r.differences;
        }
        return;
    }
    if (auto x = std::dynamic_pointer_cast<ListObj>(a)) {
        auto p = x->snapshot(), q = static_cast<ListObj&>(*b).snapshot();
        if (p.size() != q.size()) {
            r.comparable = false;
            return;
        }
        // Elements are paired by position, so the same objects in another order differ. The loop
        // ends at the first pair that cannot be compared.
        for (size_t i = 0; i < p.size() && r.comparable; ++i) compare(p[i], q[i], tol, r, depth + 1);
        return;
    }
    if (auto x = std::dynamic_pointer_cast<NccModelObj>(a)) {
        auto& y = static_cast<NccModelObj&>(*b);
        if (x->empty() || y.empty()) {
            r.comparable = x->empty() == y.empty();
            return;
        }
        if (x->levels() != y.levels() || x->angleStart() != y.angleStart() || x->angleExtent() != y.angleExtent()) {
            r.comparable = false;
            return;
        }
        values(x->templ(), y.templ(), tol, r);
        // The regions are wrapped as objects to reuse the region branch above, which takes one
        // more level of the depth limit.
        auto ra = std::make_shared<RegionObj>(), rb = std::make_shared<RegionObj>();
        ra->re = x->region();
        rb->re = y.region();
        if (r.comparable) compare(ra, rb, tol, r, depth + 1);
        return;
    }
    fail(KY_ERR_NOT_SUPPORTED);
}

}  // namespace

extern "C" KY_API int32_t ky_test_objComp(KyHandle a, KyHandle b, double tolerance, int32_t* equal,
                                          int32_t* differences, double* maxDifference) {
    return guard([&] {
        check(equal && differences && maxDifference, KY_ERR_NULL_POINTER);
        ObjPtr x = lookThrough(a), y = lookThrough(b);
        check(x != nullptr && y != nullptr, KY_ERR_INVALID_HANDLE);
        check(std::isfinite(tolerance) && tolerance >= 0, KY_ERR_BAD_ARGUMENT);
        Result r;
        // The outputs are written after this returns, so a failed check in the comparison leaves
        // them untouched.
        compare(x, y, tolerance, r, 0);
        *equal = r.comparable && r.differences == 0 ? 1 : 0;
        *differences = r.comparable ? static_cast<int32_t>(std::min<int64_t>(r.differences, INT32_MAX)) : -1;
        *maxDifference = r.comparable ? r.maxDifference : 0.0;
    });
}
