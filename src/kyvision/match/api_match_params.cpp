// Entry points reading and changing shape-engine models: parameters, the
// template, domain and edges, the origin, the clutter check; and the drawing
// of matches (ky_dra_shapeMatch, ky_dra_shapesMatch).
#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "kyvision/core/core.hpp"
#include "kyvision/dra/draw.hpp"
#include "kyvision/match/shape_model.hpp"
#include "kyvision/match/shape_ops.hpp"

using namespace ky;
using namespace ky::match;

namespace {

// The level counts from 0 here. The list gets its new items in one step after all contours are
// built, and its former items are replaced.
void contoursInto(KyHandle list, const ShapeData& d, int32_t level) {
    auto l = getThrough<ListObj>(list);
    std::vector<ObjPtr> items;
    for (auto& chain : modelChains(d, level)) {
        auto c = std::make_shared<ContourObj>();
        // Only the points are filled in; the contours carry no edge data.
        c->points = std::move(chain);
        items.push_back(c);
    }
    l->setItems(std::move(items));
}

// Type 0 stands for any kind of model. The pointers are tested first and written last, so a failed
// call leaves the caller's variables alone.
int32_t templSize(KyHandle model, int32_t type, int32_t* width, int32_t* height) {
    return guard([&] {
        check(width && height, KY_ERR_NULL_POINTER);
        auto m = shapeModel(model, type);
        *width = m->data.templW;
        *height = m->data.templH;
    });
}
int32_t templOf(KyHandle model, int32_t type, KyHandle* templ) {
    return guard([&] {
        check(templ != nullptr, KY_ERR_NULL_POINTER);
        // The false admits an empty model, which is answered with handle 0 and KY_OK instead of an
        // error.
        auto m = shapeModel(model, type, false);
        *templ = m->empty() ? 0 : m->templateHandle();
    });
}
int32_t regionOf(KyHandle model, int32_t type, KyHandle* region) {
    return guard([&] {
        check(region != nullptr, KY_ERR_NULL_POINTER);
        // As in templOf, an empty model is a valid question here and gives handle 0.
        auto m = shapeModel(model, type, false);
        *region = m->empty() ? 0 : m->regionHandle();
    });
}
int32_t clutterEnable(KyHandle model, int32_t type, int32_t enable) {
    // Only the switch changes. The clutter points and their contrast stay stored, so the check can
    // be turned off and on again without setting it anew.
    return guard([&] { shapeModel(model, type)->data.clutterOn = enable != 0; });
}
// The region is given relative to the model's origin. Its pixels are turned into points in the
// frame of the model points, and the check is switched on as part of the call.
int32_t setClutter(KyHandle model, int32_t type, KyHandle region, double contrast) {
    return guard([&] {
        check(std::isfinite(contrast) && contrast > 0, KY_ERR_BAD_ARGUMENT);
        auto m = shapeModel(model, type);
        auto r = getThrough<RegionObj>(region);
        // The limit comes before regionPoints, which makes a row of two doubles per pixel: four
        // million pixels already need 64 MB.
        check(r->re.area() <= 4'000'000, KY_ERR_TOO_LARGE);
        cv::Mat pts = regionPoints(r->re);  // rows of (row, col)
        std::vector<cv::Point2f> q;
        q.reserve(static_cast<size_t>(pts.rows));
        const ShapeData& d = m->data;
        for (int i = 0; i < pts.rows; ++i) {
            double row = pts.at<double>(i, 0), col = pts.at<double>(i, 1);
            // Adding the origin undoes the shift that ky_match_patternFeatures applies to model
            // points. The order changes from (row, col) to (x, y): with the origin at row 10,
            // column 20, the pixel (-3, 5) becomes the point (25, 7).
            q.emplace_back(static_cast<float>(col + d.origin.x), static_cast<float>(row + d.origin.y));
        }
        // The model is changed only from here on, after the steps that can refuse the input.
        m->data.clutter = std::move(q);
        m->data.clutterContrast = contrast;
        m->data.clutterOn = true;
        // The region is kept as it was given, because the points above are shifted and could not
        // be handed back by getClutter.
        m->clutterRegion = r->re;
        // This point holds the row in x and the column in y, against the usual order, and
        // getClutter reads it the same way. With ref (x 40, y 30) and origin (x 20, y 10) it
        // becomes (40, 60): row 40, column 60.
        m->clutterAt = cv::Point2d(d.ref.y + d.origin.y, d.ref.x + d.origin.x);
    });
}
// The answer is what setClutter stored, whether the check is switched on or not. Creating a model
// clears the region, so without a setClutter call afterwards it comes back empty.
int32_t getClutter(KyHandle model, int32_t type, KyHandle region, double* contrast, double* weight, double* row,
                   double* col) {
    return guard([&] {
        check(contrast && weight && row && col, KY_ERR_NULL_POINTER);
        auto m = shapeModel(model, type);
        auto r = getThrough<RegionObj>(region);
        // The caller's region object is overwritten; no new handle is made.
        r->re = m->clutterRegion;
        *contrast = m->data.clutterContrast;
        *weight = m->data.clutterWeight;
        *row = m->clutterAt.x;
        *col = m->clutterAt.y;
    });
}

// Rows of a match matrix: position, angle, scale and the model index.
struct Row {
    // The score is not kept, as drawing has no use for it.
    double row, col, angle, scale;
    int32_t model;
};
// The number of columns alone does not settle the layout, so the caller has to say whether there
// is an index. Five columns mean a scale without an index, but an index and no scale when
// withIndex is set.
std::vector<Row> rowsOf(const cv::Mat& mt, bool withIndex) {
    // Layouts: (row, col, angle, score), (row, col, angle, scale, score),
    // each optionally followed by the model index.
    const int base = mt.cols - (withIndex ? 1 : 0);
    // The index column is taken off before the test, so four to six columns can be valid,
    // depending on withIndex.
    check(base == 4 || base == 5, KY_ERR_BAD_ARGUMENT);
    std::vector<Row> out;
    for (int i = 0; i < mt.rows; ++i) {
        const double* p = mt.ptr<double>(i);
        // A missing scale counts as 1 and a missing index as model 0. The index is stored as a
        // double and is rounded to the nearest whole number; drawMatches checks its range.
        Row r{p[0], p[1], p[2], base == 5 ? p[3] : 1.0, withIndex ? static_cast<int32_t>(std::lround(p[mt.cols - 1])) : 0};
        check(std::isfinite(r.row) && std::isfinite(r.col) && std::isfinite(r.angle), KY_ERR_BAD_ARGUMENT);
        // Matrices can come from other sources than a search, so positions are limited before they
        // are turned into drawing coordinates.
        check(std::abs(r.row) <= kMaxDrawCoord && std::abs(r.col) <= kMaxDrawCoord, KY_ERR_BAD_ARGUMENT);
        check(std::isfinite(r.scale) && r.scale > 0 && r.scale <= 100, KY_ERR_BAD_ARGUMENT);
        out.push_back(r);
    }
    return out;
}

// The matches are drawn straight into the given image. Models of different types may be mixed,
// because only their being filled is checked and not their type tag.
int32_t drawMatches(KyHandle image, KyHandle models, KyHandle matches, uint32_t colour, bool several) {
    return guard([&] {
        auto img = filled<ImageObj>(image);
        auto mt = getThrough<MatrixObj>(matches);
        std::vector<std::shared_ptr<ShapeModelObj>> ms;
        ObjPtr o = lookThrough(models);
        check(o != nullptr, KY_ERR_INVALID_HANDLE);
        std::vector<ObjPtr> items;
        if (auto l = std::dynamic_pointer_cast<ListObj>(o)) items = l->snapshot();
        else if (auto pl = std::dynamic_pointer_cast<PtrListObj>(o)) items = pl->objects();
        else items.push_back(o);
        for (const ObjPtr& i : items) {
            auto m = std::dynamic_pointer_cast<ShapeModelObj>(i);
            check(m != nullptr, KY_ERR_WRONG_TYPE);
            check(!m->empty(), KY_ERR_EMPTY_OBJECT);
            ms.push_back(m);
        }
        check(!ms.empty(), KY_ERR_EMPTY_OBJECT);
        // No matches is a normal outcome and leaves the image as it is. The test must come before
        // rowsOf, which would refuse a matrix without columns.
        if (mt->mat.empty()) return;
        auto rows = rowsOf(mt->mat, several);
        // All rows are checked before the first is drawn, so a bad index in the last row does not
        // leave a half-drawn image.
        for (const Row& r : rows) check(r.model >= 0 && static_cast<size_t>(r.model) < ms.size(), KY_ERR_OUT_OF_RANGE);
        cv::Scalar c = colourOf(colour, img->mat);
        // OpenCV smooths lines only on 8-bit images, so the line type in use applies to those and
        // other depths get plain lines.
        int lt = img->mat.depth() == CV_8U ? lineType() : cv::LINE_8;
        for (const Row& r : rows)
            drawMatch(img->mat, ms[static_cast<size_t>(r.model)]->data, r.row, r.col, r.angle, r.scale, c, lt);
    });
}

}  // namespace

// ------------------------------------------------------------ parameters
extern "C" KY_API int32_t ky_match_shapeAllParams(KyHandle model, double* angleStart, double* angleExtent,
                                                  double* angleStep, double* scaleMin, double* scaleMax,
                                                  double* scaleStep, int32_t* levels, int32_t* metric,
                                                  double* minContrast, int32_t* contrast, int32_t* points) {
    return guard([&] {
        check(angleStart && angleExtent && angleStep && scaleMin && scaleMax && scaleStep && levels && metric &&
                  minContrast && contrast && points,
              KY_ERR_NULL_POINTER);
        // Type 0 accepts each kind of model. It has to be filled, because the step sizes and the
        // point count are read from level[0].
        auto m = shapeModel(model, 0);
        // The contrast is returned twice: halved as minContrast and rounded as contrast. A stored
        // 30.4 gives 15.2 and 30. The scale step is reported as 0 when the model covers a single
        // scale.
        const ShapeData& d = m->data;
        *angleStart = d.set.angleStart;
        *angleExtent = d.set.angleExtent;
        *angleStep = d.level[0].angleStep;
        *scaleMin = d.set.scaleMin;
        *scaleMax = d.set.scaleMax;
        *scaleStep = d.set.scaleMax > d.set.scaleMin ? d.level[0].scaleStep : 0.0;
        *levels = static_cast<int32_t>(d.level.size());
        *metric = d.set.metric;
        *minContrast = 0.5 * d.set.minContrast;
        *contrast = static_cast<int32_t>(std::lround(d.set.minContrast));
        *points = static_cast<int32_t>(d.level[0].pts.size());
    });
}
extern "C" KY_API int32_t ky_match_shapeParams(KyHandle model, double* angleStart, double* angleExtent,
                                               double* angleStep, double* minContrast, int32_t* levels,
                                               int32_t* points) {
    return guard([&] {
        check(angleStart && angleExtent && angleStep && minContrast && levels && points, KY_ERR_NULL_POINTER);
        auto m = shapeModel(model, 0);
        // Here minContrast is the stored value itself, not half of it as in
        // ky_match_shapeAllParams: a stored 30 is returned as 30.
        const ShapeData& d = m->data;
        *angleStart = d.set.angleStart;
        *angleExtent = d.set.angleExtent;
        *angleStep = d.level[0].angleStep;
        *minContrast = d.set.minContrast;
        *levels = static_cast<int32_t>(d.level.size());
        *points = static_cast<int32_t>(d.level[0].pts.size());
    });
}
extern "C" KY_API int32_t ky_match_shapeDefParams(KyHandle templ, double* angleStep, double* minContrast,
                                                  int32_t* levels, int32_t* points) {
    return guard([&] {
        check(angleStep && minContrast && levels && points, KY_ERR_NULL_POINTER);
        // This works on a template image, so the values can be looked at before a model is
        // created.
        auto t = filled<ImageObj>(templ);
        cv::Mat g = greyOf(t->mat);
        // The contrast is found first because the other defaults depend on it. It is the same
        // measurement createModel makes when its contrast is automatic.
        double c = autoMinContrast(g);
        // The three results are written directly into the caller's variables.
        defaultParams(g, c, *angleStep, *levels, *points);
        *minContrast = c;
    });
}
extern "C" KY_API int32_t ky_match_shapeTemplSize(KyHandle model, int32_t* width, int32_t* height) {
    // Type 0 makes this work for each kind of model, while the fast and pattern variants below
    // insist on their own.
    return templSize(model, 0, width, height);
}
extern "C" KY_API int32_t ky_match_fastImageSize(KyHandle model, int32_t* width, int32_t* height) {
    return templSize(model, KY_TYPE_FAST_MODEL, width, height);
}
extern "C" KY_API int32_t ky_match_patternGetImageSize(KyHandle model, int32_t* width, int32_t* height) {
    return templSize(model, KY_TYPE_PATTERN_MODEL, width, height);
}
extern "C" KY_API int32_t ky_match_shapeTempl(KyHandle model, KyHandle* templ) { return templOf(model, 0, templ); }
extern "C" KY_API int32_t ky_match_fastImage(KyHandle model, KyHandle* image) {
    return templOf(model, KY_TYPE_FAST_MODEL, image);
}
extern "C" KY_API int32_t ky_match_patternGetImage(KyHandle model, KyHandle* image) {
    return templOf(model, KY_TYPE_PATTERN_MODEL, image);
}
extern "C" KY_API int32_t ky_match_shapeRegion(KyHandle model, KyHandle* region) {
    return regionOf(model, 0, region);
}
extern "C" KY_API int32_t ky_match_fastRegion(KyHandle model, KyHandle* region) {
    return regionOf(model, KY_TYPE_FAST_MODEL, region);
}
extern "C" KY_API int32_t ky_match_patternGetRegion(KyHandle model, KyHandle* region) {
    return regionOf(model, KY_TYPE_PATTERN_MODEL, region);
}
extern "C" KY_API int32_t ky_match_shapeContours(KyHandle model, KyHandle contours, int32_t level) {
    return guard([&] {
        auto m = shapeModel(model, 0);
        // Callers count levels from 1, the model from 0. A model of four levels accepts 1 to 4 and
        // passes on 0 to 3.
        check(level >= 1 && level <= static_cast<int32_t>(m->data.level.size()), KY_ERR_OUT_OF_RANGE);
        contoursInto(contours, m->data, level - 1);
    });
}
extern "C" KY_API int32_t ky_match_fastContours(KyHandle model, KyHandle contours) {
    // There is no level argument; the contours are those that ky_match_shapeContours gives for
    // level 1.
    return guard([&] { contoursInto(contours, shapeModel(model, KY_TYPE_FAST_MODEL)->data, 0); });
}
extern "C" KY_API int32_t ky_match_fastParams(KyHandle model, int32_t* levels, int32_t* width, int32_t* height) {
    return guard([&] {
        check(levels && width && height, KY_ERR_NULL_POINTER);
        // The size is that of the stored template, the same values templSize returns.
        auto m = shapeModel(model, KY_TYPE_FAST_MODEL);
        *levels = static_cast<int32_t>(m->data.level.size());
        *width = m->data.templW;
        *height = m->data.templH;
    });
}
extern "C" KY_API int32_t ky_match_patternParams(KyHandle model, int32_t* levels, int32_t* features, int32_t* points) {
    return guard([&] {
        check(levels && features && points, KY_ERR_NULL_POINTER);
        // features counts the model points of the first level, while points is the pixel area of
        // the domain. The area is a 64-bit number and is cut to INT32_MAX so that it fits the
        // output.
        auto m = shapeModel(model, KY_TYPE_PATTERN_MODEL);
        *levels = static_cast<int32_t>(m->data.level.size());
        *features = static_cast<int32_t>(m->data.level[0].pts.size());
        *points = static_cast<int32_t>(std::min<int64_t>(m->region().area(), INT32_MAX));
    });
}
extern "C" KY_API int32_t ky_match_patternFeatures(KyHandle model, KyHandle features) {
    return guard([&] {
        auto m = shapeModel(model, KY_TYPE_PATTERN_MODEL);
        auto out = getThrough<MatrixObj>(features);
        const ShapeData& d = m->data;
        const auto& pts = d.level[0].pts;
        cv::Mat r(static_cast<int>(pts.size()), 4, CV_64F);
        for (int i = 0; i < r.rows; ++i) {
            const ModelPoint& p = pts[static_cast<size_t>(i)];
            // Positions are given relative to the origin, so they change when
            // ky_match_shapeSetOrigin moves it.
            r.at<double>(i, 0) = p.y - d.origin.y;
            r.at<double>(i, 1) = p.x - d.origin.x;
            // dy is negated because rows grow downwards, the reverse of what contoursOf does: a
            // direction of (0, -1) gives pi/2.
            r.at<double>(i, 2) = std::atan2(-p.dy, p.dx);
            // All points weigh the same and the weights add up to 1; with 200 points each gets
            // 0.005.
            r.at<double>(i, 3) = 1.0 / static_cast<double>(pts.size());
        }
        out->mat = r;
    });
}

// ------------------------------------------------------------ origin
extern "C" KY_API int32_t ky_match_shapeSetOrigin(KyHandle model, double row, double col) {
    return guard([&] {
        check(std::isfinite(row) && std::isfinite(col) && std::abs(row) <= 1e5 && std::abs(col) <= 1e5,
              KY_ERR_BAD_ARGUMENT);
        auto m = shapeModel(model, 0);
        // The row goes into y and the column into x. Clutter points set earlier are not
        // recomputed, so they keep their place on the template.
        m->data.origin = cv::Point2d(col, row);
    });
}
extern "C" KY_API int32_t ky_match_shapeGetOrigin(KyHandle model, double* row, double* col) {
    return guard([&] {
        check(row && col, KY_ERR_NULL_POINTER);
        // The origin is read from a filled model only; an empty one is an error here, unlike in
        // templOf.
        auto m = shapeModel(model, 0);
        *row = m->data.origin.y;
        *col = m->data.origin.x;
    });
}

// ------------------------------------------------------------ clutter
extern "C" KY_API int32_t ky_match_shapeClutterEnable(KyHandle model, int32_t enable) {
    // The type tag limits this to shape models, which include those made from contours; the fast
    // variants below accept only fast models.
    return clutterEnable(model, KY_TYPE_SHAPE_MODEL, enable);
}
extern "C" KY_API int32_t ky_match_fastClutterEnable(KyHandle model, int32_t enable) {
    return clutterEnable(model, KY_TYPE_FAST_MODEL, enable);
}
extern "C" KY_API int32_t ky_match_shapeSetClutter(KyHandle model, KyHandle region, double contrast) {
    return setClutter(model, KY_TYPE_SHAPE_MODEL, region, contrast);
}
extern "C" KY_API int32_t ky_match_fastSetClutter(KyHandle model, KyHandle region, double contrast) {
    return setClutter(model, KY_TYPE_FAST_MODEL, region, contrast);
}
extern "C" KY_API int32_t ky_match_shapeGetClutter(KyHandle model, KyHandle region, double* contrast, double* weight,
                                                   double* row, double* col) {
    return getClutter(model, KY_TYPE_SHAPE_MODEL, region, contrast, weight, row, col);
}
extern "C" KY_API int32_t ky_match_fastGetClutter(KyHandle model, KyHandle region, double* contrast, double* weight,
                                                  double* row, double* col) {
    return getClutter(model, KY_TYPE_FAST_MODEL, region, contrast, weight, row, col);
}

// ------------------------------------------------------------ drawing
extern "C" KY_API int32_t ky_dra_shapeMatch(KyHandle image, KyHandle model, KyHandle matches, uint32_t colour) {
    // With several off, the last column is not taken as an index and each row is drawn with the
    // first model. A matrix of five columns is read as one with a scale.
    return drawMatches(image, model, matches, colour, false);
}
extern "C" KY_API int32_t ky_dra_shapesMatch(KyHandle image, KyHandle models, KyHandle matches, uint32_t colour) {
    // The last column must be the model index here, as the operations that search several models
    // with an index write it, and the list must be in the same order as in the search.
    return drawMatches(image, models, matches, colour, true);
}
