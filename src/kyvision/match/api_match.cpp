// Entry points of shape-based matching (ky_match_shape..., ky_match_cont...,
// ky_match_pattern..., ky_match_fast...), their object files and the
// drawing of matches.
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "kyvision/core/core.hpp"
#include "kyvision/core/objfile.hpp"
#include "kyvision/match/shape_model.hpp"
#include "kyvision/match/shape_ops.hpp"
#include "kyvision/match/match_api.hpp"

using namespace ky;
using namespace ky::match;

namespace {

// Scale limits are not set here, so they keep the defaults of ShapeSettings unless the caller
// changes them afterwards, as ky_match_contCreateScale does. Nothing is checked either:
// createModel and createContModel both run checkSettings on the result.
ShapeSettings settings(int32_t levels, double a0, double ext, double minContrast) {
    ShapeSettings s;
    s.levels = levels;
    s.angleStart = a0;
    s.angleExtent = ext;
    s.minContrast = minContrast;
    return s;
}

// The contours of a handle for a contour-based model: one contour, or a
// list of them; nullopt when the handle holds something else (a template
// image).
std::optional<std::vector<ModelContour>> contoursOf(KyHandle h) {
    // A null object fails both casts below and so gives nullopt, which leaves the handle to
    // createModel.
    ObjPtr o = lookThrough(h);
    std::vector<ObjPtr> items;
    // A single contour is handled as a list of one, so the loop below serves both cases.
    if (auto c = std::dynamic_pointer_cast<ContourObj>(o)) items.push_back(c);
    else if (auto l = std::dynamic_pointer_cast<ListObj>(o)) items = l->snapshot();
    else return std::nullopt;
    std::vector<ModelContour> out;
    for (const ObjPtr& i : items) {
        auto c = std::dynamic_pointer_cast<ContourObj>(i);
        if (!c) {
            // A list of images stays the template's business (and its error).
            if (out.empty()) return std::nullopt;
            // Once a contour has been read, any other object makes the list a mixed one. For
            // example, (contour, image) fails here, while (image, contour) has already returned
            // nullopt at its first item.
            fail(KY_ERR_WRONG_TYPE);
        }
        ModelContour m;
        m.pts = c->points;
        m.closed = c->closed;
        // The second value of an edge entry is an angle in radians. Its sine is negated because
        // image rows grow downwards: pi/2 gives (0, -1), which points up. Without edge data, dir
        // stays empty.
        if (c->hasEdge())
            for (const cv::Vec2d& e : c->edge) m.dir.emplace_back(std::cos(e[1]), -std::sin(e[1]));
        out.push_back(std::move(m));
    }
    // Only an empty list gets here with nothing collected. It is an error of its own and does not
    // fall through to the template image path.
    check(!out.empty(), KY_ERR_EMPTY_OBJECT);
    return out;
}

// A contour-based model of contours, or of the edges of a template image.
int32_t createContModel(KyHandle templ, KyHandle model, ShapeSettings s, bool autoContrast) {
    // The guarded part returns KY_OK in two cases: the model was built from contours, or the
    // handle held no contours. This flag tells them apart after the guard.
    bool ofContours = false;
    const int32_t rc = guard([&] {
        checkSettings(s);  // before the contours are read
        auto cs = contoursOf(templ);
        if (!cs) return;
        ofContours = true;
        // The false lets a model that is still empty through, since it is about to be filled.
        auto m = shapeModel(model, KY_TYPE_SHAPE_MODEL, false);
        cv::Mat t;
        // t goes in empty and comes back as the template image that belongs to the contours. Its
        // size is needed for the domain, so the domain must be built before t is moved into the
        // model.
        ShapeData d = createShapeFromContours(*cs, s, t);
        Region domain = rectangle(0, 0, t.rows - 1, t.cols - 1);
        m->set(std::move(d), std::move(t), std::move(domain));
        // A clutter region set for the previous template would otherwise still be reported by
        // getClutter for the new one.
        m->clutterRegion = Region();
    });
    // Errors end the call here too, so a bad list is not tried again as an image.
    if (ofContours || rc != KY_OK) return rc;
    // createModel has a guard of its own and is therefore called outside the one above.
    // autoContrast matters only on this path; contours use s.minContrast as it was passed in.
    return createModel(templ, 0, model, KY_TYPE_SHAPE_MODEL, s, autoContrast);
}

}  // namespace

namespace ky::match {

// A region of 0 means the whole template image. The settings come by value, so the automatic
// contrast stays local to this call. The new shape is built completely before m->set, so a
// template or region that is refused leaves the model's previous content in place.
int32_t createModel(KyHandle templ, KyHandle region, KyHandle model, int32_t type, ShapeSettings s, bool autoContrast) {
    return guard([&] {
        checkSettings(s);  // before the template is touched
        auto m = shapeModel(model, type, false);
        auto t = filled<ImageObj>(templ);
        cv::Mat mask;
        cv::Mat grey = greyOf(t->mat);
        // This must come before createShape, which reads the contrast from s. The value passed by
        // the caller is dropped.
        if (autoContrast) s.minContrast = autoMinContrast(grey);
        Region domain = rectangle(0, 0, grey.rows - 1, grey.cols - 1);
        if (region != 0) {
            auto r = filled<RegionObj>(region);
            // The mask has the size of the template, so parts of the region outside the image are
            // lost. A region of rows 90 to 120 on a 100-row image keeps rows 90 to 99.
            toMask(r->re, mask, grey.rows, grey.cols);
            // A region can hold points and still miss the image completely, which would leave no
            // pixels to build a shape from.
            check(cv::countNonZero(mask) > 0, KY_ERR_EMPTY_OBJECT);
            // The domain is taken back from the mask, so the model stores the clipped region and
            // not the one passed in.
            domain = fromMask(mask);
        }
        // Without a region the mask is still an empty matrix here, and the domain is the full
        // rectangle.
        ShapeData d = createShape(grey, mask, s);
        // Copying a cv::Mat shares its pixels, so the template is cloned. Otherwise drawing into
        // the template image later would also change the picture kept in the model.
        m->set(std::move(d), t->mat.clone(), std::move(domain));
        m->clutterRegion = Region();
    });
}

namespace {
// The models of a handle: one model, or a list (or pointer list) of them.
std::vector<std::shared_ptr<ShapeModelObj>> modelsOf(KyHandle h, int32_t type) {
    // The order of the items is kept all the way to the result, because a match names its model by
    // its position in this list.
    ObjPtr o = lookThrough(h);
    check(o != nullptr, KY_ERR_INVALID_HANDLE);
    std::vector<std::shared_ptr<ShapeModelObj>> out;
    std::vector<ObjPtr> items;
    if (auto l = std::dynamic_pointer_cast<ListObj>(o)) items = l->snapshot();
    else if (auto pl = std::dynamic_pointer_cast<PtrListObj>(o)) items = pl->objects();
    else items.push_back(o);
    check(!items.empty(), KY_ERR_EMPTY_OBJECT);
    // One search takes at most 256 models; a list of 257 is refused before any of them is looked
    // at.
    check(items.size() <= 256, KY_ERR_TOO_LARGE);
    for (const ObjPtr& i : items) {
        auto m = std::dynamic_pointer_cast<ShapeModelObj>(i);
        // Each model must carry the type tag of the calling operation. A list with one fast model
        // among shape models is refused as a whole, not searched in part.
        check(m != nullptr && m->type() == type, KY_ERR_WRONG_TYPE);
        check(!m->empty(), KY_ERR_EMPTY_OBJECT);
        out.push_back(m);
    }
    // The shared pointers keep the models alive while find works with plain pointers to their
    // data.
    return out;
}

// Arguments of one search, gathered so that the many entry points can share find. A handle of 0
// means "not used" for region and state only; the image, models and matches are always fetched.
struct FindCall {
    KyHandle image = 0, models = 0, region = 0, state = 0, matches = 0;
    double minScore = 0.5;
    int32_t maxMatches = 1;
    int32_t type = KY_TYPE_SHAPE_MODEL;
    bool withScale = false;   // a scale column
    bool withIndex = false;   // a model index column
};

// All handles are resolved before the search, so a wrong output handle fails before the costly
// part. The match matrix is replaced only at the end, and a failed search leaves its old rows.
int32_t find(const FindCall& c) {
    return guard([&] {
        check(std::isfinite(c.minScore) && c.minScore >= 0 && c.minScore <= 1, KY_ERR_BAD_ARGUMENT);
        check(c.maxMatches >= 1 && c.maxMatches <= 10000, KY_ERR_BAD_ARGUMENT);
        auto img = filled<ImageObj>(c.image);
        auto models = modelsOf(c.models, c.type);
        auto out = getThrough<MatrixObj>(c.matches);
        std::shared_ptr<ImageObj> state;
        if (c.state != 0) state = getThrough<ImageObj>(c.state);
        cv::Mat grey = greyOf(img->mat);
        cv::Mat mask;
        SearchOptions opt;
        opt.minScore = c.minScore;
        opt.maxMatches = c.maxMatches;
        if (c.region != 0) {
            auto r = filled<RegionObj>(c.region);
            // The mask is given the size of the searched image. The options keep only its address,
            // so mask has to stay in scope until findShapes returns.
            toMask(r->re, mask, grey.rows, grey.cols);
            opt.searchMask = &mask;
        }
        std::vector<const ShapeData*> data;
        for (auto& m : models) data.push_back(&m->data);
        std::vector<Match> found = findShapes(grey, data, opt);
        // Four columns are always there: row, column, angle and score. With both options a row has
        // six: row, column, angle, scale, score, model index.
        const int cols = 4 + (c.withScale ? 1 : 0) + (c.withIndex ? 1 : 0);
        // With no match this is a matrix of zero rows, and the call still succeeds.
        cv::Mat r(static_cast<int>(found.size()), cols, CV_64F);
        for (int i = 0; i < r.rows; ++i) {
            const Match& f = found[static_cast<size_t>(i)];
            double* row = r.ptr<double>(i);
            int k = 0;
            row[k++] = f.y;
            row[k++] = f.x;
            row[k++] = f.angle;
            // The scale goes in front of the score and moves it from column 3 to column 4. The
            // column numbers stored in the boxes below and the layouts read by rowsOf depend on
            // this order.
            if (c.withScale) row[k++] = f.scale;
            row[k++] = f.score;
            if (c.withIndex) row[k++] = f.model;
        }
        // The state picture has the size of the searched image and is drawn from the same list of
        // matches that fills the matrix.
        if (state) state->mat = stateImage(grey.size(), data, found);
        // These notes travel with the matrix so that ky_match_selectNoOverlap can read its columns
        // without knowing which search made it. A column number of -1 marks a column that is
        // absent. With scale and index they are 2, 3, 4 and 5; with neither they are 2, -1, 3 and
        // -1.
        auto boxes = std::make_shared<MatchBoxes>();
        boxes->angleCol = 2;
        boxes->scaleCol = c.withScale ? 3 : -1;
        boxes->scoreCol = c.withScale ? 4 : 3;
        boxes->modelCol = c.withIndex ? cols - 1 : -1;
        // One box per model, in the order of data, so the model index of a match is also the index
        // of its box.
        for (const ShapeData* d : data) boxes->boxes.push_back(reportedBox(*d));
        out->mat = r;
        out->setMatchBoxes(std::move(boxes));
    });
}

}  // namespace

// find accepts 0 for region and state, so an operation that promises to use one of them has to ask
// for it through the two last flags. The first two flags choose the extra result columns.
int32_t findWith(KyHandle image, KyHandle model, KyHandle region, KyHandle state, KyHandle matches, double minScore,
                int32_t maxMatches, int32_t type, bool withScale, bool withIndex, bool regionRequired,
                bool stateRequired) {
    if (regionRequired && region == 0) return KY_ERR_INVALID_HANDLE;
    if (stateRequired && state == 0) return KY_ERR_INVALID_HANDLE;
    FindCall c;
    c.image = image;
    c.models = model;
    c.region = region;
    c.state = state;
    c.matches = matches;
    c.minScore = minScore;
    c.maxMatches = maxMatches;
    c.type = type;
    c.withScale = withScale;
    c.withIndex = withIndex;
    return find(c);
}

}  // namespace ky::match

// ------------------------------------------------------------ create
extern "C" KY_API int32_t ky_match_shapeCreate(KyHandle templ, KyHandle model, int32_t levels, double angleStart,
                                               double angleExtent, double minContrast) {
    return createModel(templ, 0, model, KY_TYPE_SHAPE_MODEL, settings(levels, angleStart, angleExtent, minContrast), false);
}
extern "C" KY_API int32_t ky_match_shapeCreateRe(KyHandle templ, KyHandle region, KyHandle model, int32_t levels,
                                                 double angleStart, double angleExtent, double minContrast) {
    // createModel would take 0 as "no region" and use the whole image without an error.
    if (region == 0) return KY_ERR_INVALID_HANDLE;
    return createModel(templ, region, model, KY_TYPE_SHAPE_MODEL, settings(levels, angleStart, angleExtent, minContrast),
                  false);
}
extern "C" KY_API int32_t ky_match_contCreate(KyHandle templ, KyHandle model, int32_t levels, double angleStart,
                                              double angleExtent, double minContrast) {
    return createContModel(templ, model, settings(levels, angleStart, angleExtent, minContrast), false);
}
extern "C" KY_API int32_t ky_match_contCreateScale(KyHandle templ, KyHandle model, int32_t levels, double angleStart,
                                                   double angleExtent, double scaleMin, double scaleMax) {
    // The caller gives no contrast. For a template image the 20 is replaced by the automatic
    // value, but for contours it is the contrast that is used.
    ShapeSettings s = settings(levels, angleStart, angleExtent, 20);
    s.scaleMin = scaleMin;
    s.scaleMax = scaleMax;
    return createContModel(templ, model, s, true);
}
extern "C" KY_API int32_t ky_match_patternCreate(KyHandle templ, KyHandle model, int32_t levels, double angleStart,
                                                 double angleExtent) {
    // No contrast is asked for, so it is always measured from the template. The type tag ties the
    // model to the pattern operations: a shape search refuses it.
    return createModel(templ, 0, model, KY_TYPE_PATTERN_MODEL, settings(levels, angleStart, angleExtent, 20), true);
}
extern "C" KY_API int32_t ky_match_fastCreate(KyHandle templ, KyHandle model, int32_t levels, double angleStart,
                                              double angleExtent) {
    // Built just like a pattern model; only the type tag differs, and with it the operations that
    // accept the model.
    return createModel(templ, 0, model, KY_TYPE_FAST_MODEL, settings(levels, angleStart, angleExtent, 20), true);
}

// ------------------------------------------------------------ find
extern "C" KY_API int32_t ky_match_shapeFind(KyHandle image, KyHandle model, KyHandle matches, double minScore,
                                             int32_t maxMatches) {
    return findWith(image, model, 0, 0, matches, minScore, maxMatches, KY_TYPE_SHAPE_MODEL, false, false);
}
extern "C" KY_API int32_t ky_match_shapeFinds(KyHandle image, KyHandle models, KyHandle matches, double minScore,
                                              int32_t maxMatches) {
    // The index column tells which model of the list a row belongs to, counted from 0.
    return findWith(image, models, 0, 0, matches, minScore, maxMatches, KY_TYPE_SHAPE_MODEL, false, true);
}
extern "C" KY_API int32_t ky_match_shapeFindState(KyHandle image, KyHandle model, KyHandle state, KyHandle matches,
                                                  double minScore, int32_t maxMatches) {
    // The flags stand for scale, index, region required and state required, in this order; here
    // only the state is required.
    return findWith(image, model, 0, state, matches, minScore, maxMatches, KY_TYPE_SHAPE_MODEL, false, false, false,
                   true);
}
extern "C" KY_API int32_t ky_match_shapeFindsState(KyHandle image, KyHandle models, KyHandle state, KyHandle matches,
                                                   double minScore, int32_t maxMatches) {
    return findWith(image, models, 0, state, matches, minScore, maxMatches, KY_TYPE_SHAPE_MODEL, false, true, false,
                   true);
}
extern "C" KY_API int32_t ky_match_contFind(KyHandle image, KyHandle model, KyHandle matches, double minScore,
                                            int32_t maxMatches) {
    // Contour models carry the same type tag as shape models, so either kind can be searched here.
    // What differs from ky_match_shapeFind is the scale column, which makes five columns.
    return findWith(image, model, 0, 0, matches, minScore, maxMatches, KY_TYPE_SHAPE_MODEL, true, false);
}
extern "C" KY_API int32_t ky_match_contFindRe(KyHandle image, KyHandle model, KyHandle region, KyHandle matches,
                                              double minScore, int32_t maxMatches) {
    return findWith(image, model, region, 0, matches, minScore, maxMatches, KY_TYPE_SHAPE_MODEL, true, false, true);
}
extern "C" KY_API int32_t ky_match_contFindState(KyHandle image, KyHandle model, KyHandle state, KyHandle matches,
                                                 double minScore, int32_t maxMatches) {
    return findWith(image, model, 0, state, matches, minScore, maxMatches, KY_TYPE_SHAPE_MODEL, true, false, false,
                   true);
}
extern "C" KY_API int32_t ky_match_contFindReState(KyHandle image, KyHandle model, KyHandle region, KyHandle state,
                                                   KyHandle matches, double minScore, int32_t maxMatches) {
    // Both handles are required, so a 0 in either one ends the call before the image is read.
    return findWith(image, model, region, state, matches, minScore, maxMatches, KY_TYPE_SHAPE_MODEL, true, false, true,
                   true);
}
extern "C" KY_API int32_t ky_match_contFinds(KyHandle image, KyHandle models, KyHandle matches, double minScore,
                                             int32_t maxMatches) {
    // Rows have the full six columns here, with the scale before the score and the model index
    // last.
    return findWith(image, models, 0, 0, matches, minScore, maxMatches, KY_TYPE_SHAPE_MODEL, true, true);
}
extern "C" KY_API int32_t ky_match_contFindsRe(KyHandle image, KyHandle models, KyHandle region, KyHandle matches,
                                               double minScore, int32_t maxMatches) {
    return findWith(image, models, region, 0, matches, minScore, maxMatches, KY_TYPE_SHAPE_MODEL, true, true, true);
}
extern "C" KY_API int32_t ky_match_contFindsState(KyHandle image, KyHandle models, KyHandle state, KyHandle matches,
                                                  double minScore, int32_t maxMatches) {
    return findWith(image, models, 0, state, matches, minScore, maxMatches, KY_TYPE_SHAPE_MODEL, true, true, false,
                   true);
}
extern "C" KY_API int32_t ky_match_contFindsReState(KyHandle image, KyHandle models, KyHandle region, KyHandle state,
                                                    KyHandle matches, double minScore, int32_t maxMatches) {
    return findWith(image, models, region, state, matches, minScore, maxMatches, KY_TYPE_SHAPE_MODEL, true, true, true,
                   true);
}
extern "C" KY_API int32_t ky_match_contFindsLoop(KyHandle image, KyHandle models, KyHandle state, KyHandle matches,
                                                 double minScore, int32_t maxMatches) {
    // The arguments are those of ky_match_contFindsState, so both give the same result.
    return findWith(image, models, 0, state, matches, minScore, maxMatches, KY_TYPE_SHAPE_MODEL, true, true, false,
                   true);
}
extern "C" KY_API int32_t ky_match_contFindLoop(KyHandle image, KyHandle models, KyHandle state, KyHandle matches,
                                                double minScore, int32_t maxMatches) {
    // Unlike ky_match_contFindsLoop, this one writes no index column, so its rows have five
    // columns.
    return findWith(image, models, 0, state, matches, minScore, maxMatches, KY_TYPE_SHAPE_MODEL, true, false, false,
                   true);
}
extern "C" KY_API int32_t ky_match_patternFind(KyHandle image, KyHandle model, KyHandle matches, double minScore,
                                               int32_t maxMatches) {
    return findWith(image, model, 0, 0, matches, minScore, maxMatches, KY_TYPE_PATTERN_MODEL, false, false);
}
extern "C" KY_API int32_t ky_match_fastFindReState(KyHandle image, KyHandle model, KyHandle region, KyHandle state,
                                                   KyHandle matches, double minScore, int32_t maxMatches) {
    // Fast models are searched only with a region and a state image, and the rows have four
    // columns without a scale.
    return findWith(image, model, region, state, matches, minScore, maxMatches, KY_TYPE_FAST_MODEL, false, false, true,
                   true);
}

// ------------------------------------------------------------ selection
// The rows of a matrix of matches, best first, whose boxes overlap no
// better kept row's by more than maxOverlap. The boxes are those the find
// operation left with the matrix; a matrix without them (built or changed
// by other operations) answers KY_ERR_NO_MATCH_BOXES.
extern "C" KY_API int32_t ky_match_selectNoOverlap(KyHandle matches, KyHandle selected, double maxOverlap) {
    return guard([&] {
        check(std::isfinite(maxOverlap) && maxOverlap >= 0 && maxOverlap <= 1, KY_ERR_BAD_ARGUMENT);
        auto in = getThrough<MatrixObj>(matches);
        auto out = getThrough<MatrixObj>(selected);
        const MatchBoxes* b = in->matchBoxes();
        if (!b) {
            // An empty matrix gets the more exact error; KY_ERR_NO_MATCH_BOXES is left for a
            // matrix that has rows but no boxes.
            check(!in->empty(), KY_ERR_EMPTY_OBJECT);
            fail(KY_ERR_NO_MATCH_BOXES);
        }
        // The output may be the same object as the input. The copy keeps the boxes independent of
        // the input when the result is stored.
        const std::shared_ptr<const MatchBoxes> keep = std::make_shared<MatchBoxes>(*b);
        const cv::Mat& m = in->mat;
        std::vector<Match> rows;
        for (int i = 0; i < m.rows; ++i) {
            const double* r = m.ptr<double>(i);
            Match x;
            x.y = r[0];
            x.x = r[1];
            // Absent columns get neutral values: angle 0, scale 1 and, below, the first model.
            x.angle = b->angleCol >= 0 ? r[b->angleCol] : 0;
            x.scale = b->scaleCol >= 0 ? r[b->scaleCol] : 1;
            x.score = r[b->scoreCol];
            const double model = b->modelCol >= 0 ? r[b->modelCol] : 0;
            // The index is tested while it is still a double, before the cast. With two boxes 0
            // and 1 pass and 2 fails; NaN fails as well, as it compares false.
            check(model >= 0 && model < static_cast<double>(b->boxes.size()), KY_ERR_INTERNAL);
            x.model = static_cast<int32_t>(model);
            // Sorting moves the rows, so each one remembers where it came from.
            x.index = i;
            rows.push_back(x);
        }
        // A stable sort keeps rows of equal score in the order of the matrix, which makes the
        // choice between them repeatable.
        std::stable_sort(rows.begin(), rows.end(), [](const Match& p, const Match& q) { return p.score > q.score; });
        // Passing the number of rows as the limit means that only overlap can drop a row.
        std::vector<Match> kept = selectNoOverlap(rows, b->boxes, maxOverlap, rows.size());
        cv::Mat r(static_cast<int>(kept.size()), m.cols, CV_64F);
        // Whole rows are copied from the input, so the column layout stays the same. With scores
        // 0.6, 0.9 and 0.8, where the third overlaps the second too much, the result is input row
        // 1 followed by row 0.
        for (int i = 0; i < r.rows; ++i) m.row(kept[static_cast<size_t>(i)].index).copyTo(r.row(i));
        out->mat = r;
        // The result keeps its boxes and can be selected again, for instance with a smaller
        // maxOverlap.
        out->setMatchBoxes(keep);
    });
}

// ------------------------------------------------------------ files
extern "C" KY_API int32_t ky_file_readShapeModel(KyHandle model, const char* path) {
    return guard([&] {
        // Type 0 accepts each kind of model, and the handle's own type is then what the file is
        // read as. The model may be empty, as reading fills it.
        auto m = shapeModel(model, 0, false);
        readObjectInto(model, path, m->type());
    });
}
extern "C" KY_API int32_t ky_file_writeShapeModel(KyHandle model, const char* path) {
    return guard([&] {
        // Writing passes true, as a model needs content before it can be saved.
        auto m = shapeModel(model, 0, true);
        writeObjectFrom(model, path, m->type());
    });
}
