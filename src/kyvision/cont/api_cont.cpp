// Contours: their points, their conversion to and from matrices, the
// boundary contours of regions, and the basic measures (area, centre,
// length).
//
// Boundary contours are traced with the border following of Suzuki and Abe
// ("Topological structural analysis of digitized binary images by border
// following", CVGIP 30(1), 1985), as OpenCV's findContours implements it:
// the region is painted into a mask with a free border of one pixel, every
// border is followed through the 8-neighbourhood and each border pixel is
// one contour point, at the pixel's centre (integer row and column). Outer
// borders run one way round, hole borders the other; mode 0 keeps the
// outer borders only.
//
// Area and centre are those of the closed polygon (the shoelace formula
// and its first moments); a contour of fewer than three points encloses
// nothing.
#include <opencv2/imgproc.hpp>

#include <cmath>

#include "kyvision/core/core.hpp"
#include "kyvision/core/region.hpp"

using namespace ky;

namespace {

std::shared_ptr<ContourObj> contourIn(KyHandle h) { return getThrough<ContourObj>(h); }

std::shared_ptr<ContourObj> filledContour(KyHandle h) {
    auto c = contourIn(h);
    check(!c->empty(), KY_ERR_EMPTY_OBJECT);
    return c;
}

std::vector<ObjPtr> boundaries(const Region& re, int32_t mode, int32_t minPoints) {
    check(mode == 0 || mode == 1, KY_ERR_BAD_ARGUMENT);
    check(minPoints >= 0, KY_ERR_BAD_ARGUMENT);
    std::vector<ObjPtr> out;
    int32_t r1, c1, r2, c2;
    if (!re.bbox(r1, c1, r2, c2)) return out;
    const int64_t rows = int64_t{r2} - r1 + 3, cols = int64_t{c2} - c1 + 3;
    check(rows <= INT32_MAX && cols <= INT32_MAX && rows * cols <= (int64_t{1} << 31), KY_ERR_TOO_LARGE);
    cv::Mat mask;
    toMask(re, mask, static_cast<int32_t>(rows), static_cast<int32_t>(cols), r1 - 1, c1 - 1);
    std::vector<std::vector<cv::Point>> found;
    cv::findContours(mask, found, mode == 0 ? cv::RETR_EXTERNAL : cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    out.reserve(found.size());
    for (auto& f : found) {
        if (static_cast<int64_t>(f.size()) < minPoints) continue;
        auto c = std::make_shared<ContourObj>();
        c->points.reserve(f.size());
        for (const cv::Point& p : f) c->points.emplace_back(p.x + c1 - 1, p.y + r1 - 1);
        c->closed = true;
        out.push_back(std::move(c));
    }
    return out;
}

// Signed area (rows down, columns right: positive for a clockwise turn as seen
// on the screen) and first moments of the closed polygon.
struct PolygonMoments {
    double area2 = 0, sumRow = 0, sumCol = 0;
};
PolygonMoments polygonMoments(const std::vector<cv::Point2d>& p) {
    PolygonMoments m;
    const size_t n = p.size();
    for (size_t i = 0; i < n; ++i) {
        const cv::Point2d& a = p[i];
        const cv::Point2d& b = p[(i + 1) % n];
        double cross = a.x * b.y - b.x * a.y;
        m.area2 += cross;
        m.sumCol += (a.x + b.x) * cross;
        m.sumRow += (a.y + b.y) * cross;
    }
    return m;
}

}  // namespace

extern "C" KY_API int32_t ky_cont_count(KyHandle contour, int32_t* count) {
    return guard([&] {
        check(count != nullptr, KY_ERR_NULL_POINTER);
        auto c = contourIn(contour);
        check(c->points.size() <= INT32_MAX, KY_ERR_TOO_LARGE);
        *count = static_cast<int32_t>(c->points.size());
    });
}

extern "C" KY_API int32_t ky_cont_getPoint(KyHandle contour, int32_t index, double* row, double* col) {
    return guard([&] {
        check(row != nullptr && col != nullptr, KY_ERR_NULL_POINTER);
        auto c = contourIn(contour);
        check(index >= 0 && static_cast<size_t>(index) < c->points.size(), KY_ERR_OUT_OF_RANGE);
        *row = c->points[static_cast<size_t>(index)].y;
        *col = c->points[static_cast<size_t>(index)].x;
    });
}

extern "C" KY_API int32_t ky_cont_getPointsRange(KyHandle contour, int32_t first, int32_t maxCount, int32_t* count,
                                                 double* rowCol) {
    return guard([&] {
        check(count != nullptr, KY_ERR_NULL_POINTER);
        check(maxCount >= 0 && first >= 0, KY_ERR_BAD_ARGUMENT);
        check(maxCount == 0 || rowCol != nullptr, KY_ERR_NULL_POINTER);
        auto c = contourIn(contour);
        const size_t n = c->points.size();
        check(static_cast<size_t>(first) <= n, KY_ERR_OUT_OF_RANGE);
        size_t k = std::min(n - static_cast<size_t>(first), static_cast<size_t>(maxCount));
        for (size_t i = 0; i < k; ++i) {
            rowCol[2 * i] = c->points[first + i].y;
            rowCol[2 * i + 1] = c->points[first + i].x;
        }
        *count = static_cast<int32_t>(k);
    });
}

extern "C" KY_API int32_t ky_cont_toMatrix(KyHandle contour, KyHandle points) {
    return guard([&] {
        auto c = contourIn(contour);
        cv::Mat m(static_cast<int>(c->points.size()), 2, CV_64F);
        for (int i = 0; i < m.rows; ++i) {
            m.at<double>(i, 0) = c->points[static_cast<size_t>(i)].y;
            m.at<double>(i, 1) = c->points[static_cast<size_t>(i)].x;
        }
        auto out = getThrough<MatrixObj>(points);
        out->mat = c->points.empty() ? cv::Mat() : m;
    });
}

extern "C" KY_API int32_t ky_cont_fromMatrix(KyHandle points, KyHandle contour, int32_t closed) {
    return guard([&] {
        auto m = getThrough<MatrixObj>(points);
        check(m->mat.empty() || m->mat.cols == 2, KY_ERR_TYPE_MISMATCH);
        std::vector<cv::Point2d> p;
        p.reserve(static_cast<size_t>(m->mat.rows));
        for (int i = 0; i < m->mat.rows; ++i) {
            double r = m->mat.at<double>(i, 0), c = m->mat.at<double>(i, 1);
            check(std::isfinite(r) && std::isfinite(c), KY_ERR_BAD_ARGUMENT);
            p.emplace_back(c, r);
        }
        auto out = contourIn(contour);
        out->points = std::move(p);
        out->closed = closed != 0;
    });
}

extern "C" KY_API int32_t ky_cont_gen(KyHandle region, KyHandle contours, int32_t mode) {
    return guard([&] {
        auto re = getThrough<RegionObj>(region);
        auto out = getThrough<ListObj>(contours);
        out->setItems(boundaries(re->re, mode, 0));
    });
}

extern "C" KY_API int32_t ky_cont_genEx(KyHandle region, KyHandle contours, int32_t mode, int32_t minPoints) {
    return guard([&] {
        auto re = getThrough<RegionObj>(region);
        auto out = getThrough<ListObj>(contours);
        out->setItems(boundaries(re->re, mode, minPoints));
    });
}

extern "C" KY_API int32_t ky_cont_area(KyHandle contour, double* area) {
    return guard([&] {
        check(area != nullptr, KY_ERR_NULL_POINTER);
        auto c = filledContour(contour);
        *area = c->points.size() < 3 ? 0.0 : std::abs(polygonMoments(c->points).area2) / 2;
    });
}

extern "C" KY_API int32_t ky_cont_center(KyHandle contour, double* row, double* col) {
    return guard([&] {
        check(row != nullptr && col != nullptr, KY_ERR_NULL_POINTER);
        auto c = filledContour(contour);
        PolygonMoments m = c->points.size() < 3 ? PolygonMoments{} : polygonMoments(c->points);
        if (std::abs(m.area2) < 1e-12) {
            // no area: the mean of the points
            double sr = 0, sc = 0;
            for (auto& p : c->points) sr += p.y, sc += p.x;
            *row = sr / static_cast<double>(c->points.size());
            *col = sc / static_cast<double>(c->points.size());
            return;
        }
        *row = m.sumRow / (3 * m.area2);
        *col = m.sumCol / (3 * m.area2);
    });
}

extern "C" KY_API int32_t ky_cont_length(KyHandle contour, double* length) {
    return guard([&] {
        check(length != nullptr, KY_ERR_NULL_POINTER);
        auto c = contourIn(contour);
        const auto& p = c->points;
        double s = 0;
        for (size_t i = 1; i < p.size(); ++i) s += cv::norm(p[i] - p[i - 1]);
        if (c->closed && p.size() > 2) s += cv::norm(p.front() - p.back());
        *length = s;
    });
}
