// Entry points of the defect family (ky_def_): surface defects against the
// image's own background or a model learned from good parts, defects along
// a measurer or a contour, and the getters of a defect result.
//
// A defect result holds its defects in order of size (surface: largest
// area first; path: along the path), each with an object (surface: its
// region; path: the contour of its edge points) and values (defects.hpp),
// and the named information "regions" (all defects as one region),
// "contours" (a list of one contour per defect: the outer border of a
// surface defect), "scores" (a matrix of the values, one defect per row),
// "image" (surface: the deviation from the reference, float) and "profile"
// (path: 1 x positions, the edge displacement per position, NaN where no
// edge was found or none was checked).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include <opencv2/imgproc.hpp>

#include "kyvision/core/core.hpp"
#include "kyvision/def/defects.hpp"

using namespace ky;
using namespace ky::def;

namespace ky::def {

// Checks the type before touching anything, so a wrong source leaves this result as it was. The
// self test matters because items.clear() would otherwise empty the very list being copied. Each
// item's object is cloned and both matrices are cloned, since assigning a cv::Mat only shares its
// pixels.
void DefectResultObj::assign(const Object& src) {
    auto s = dynamic_cast<const DefectResultObj*>(&src);
    check(s != nullptr, KY_ERR_WRONG_TYPE);
    if (s == this) return;
    kind = s->kind;
    items.clear();
    for (const DefectItem& i : s->items) items.push_back({i.object->clone(), i.region, i.values});
    deviation = s->deviation.clone();
    profile = s->profile.clone();
}

// Deep copy on which the model entry points rely: they build or change a separate model and assign
// it back as their last step, so a failure on the way leaves the caller's model untouched. The
// measurer is cloned when there is one, and the two images are cloned because plain cv::Mat
// assignment would share their pixels.
void DefectModelObj::assign(const Object& src) {
    auto s = dynamic_cast<const DefectModelObj*>(&src);
    check(s != nullptr, KY_ERR_WRONG_TYPE);
    if (s == this) return;
    p = s->p;
    mean = s->mean.clone();
    variance = s->variance.clone();
    images = s->images;
    hasPath = s->hasPath;
    measure = s->measure ? std::static_pointer_cast<MeasureObj>(s->measure->clone()) : nullptr;
    contour = s->contour;
    closed = s->closed;
    path = s->path;
}

}  // namespace ky::def

namespace {

// The factories make objects in their empty state: a result of kind 0, a model without a mean
// image.
const ObjectKindRegistration kResultKind{
    ObjectKind{KY_TYPE_DEFECT_RESULT, [] { return ObjPtr(std::make_shared<DefectResultObj>()); }, nullptr, nullptr}};
const ObjectKindRegistration kModelKind{
    ObjectKind{KY_TYPE_DEFECT_MODEL, [] { return ObjPtr(std::make_shared<DefectModelObj>()); }, nullptr, nullptr}};

// Empty means kind 0, a result never filled. A path result with no defects has kind 2 and an empty
// item list, so it passes here and the getters report zero defects instead of failing.
std::shared_ptr<DefectResultObj> resultIn(KyHandle h) {
    auto r = getThrough<DefectResultObj>(h);
    check(!r->empty(), KY_ERR_EMPTY_OBJECT);
    return r;
}

void checkMode(int32_t mode) { check(mode >= kDark && mode <= kBoth, KY_ERR_BAD_ARGUMENT); }

// The grey images of an image or of a list of images of one size.
std::vector<cv::Mat> goodImages(KyHandle h) {
    // A single image is treated as a list of one, so the callers always see a vector with at least
    // one entry.
    ObjPtr o = lookThrough(h);
    std::vector<ObjPtr> items;
    if (auto l = std::dynamic_pointer_cast<ListObj>(o)) items = l->snapshot();
    else if (auto pl = std::dynamic_pointer_cast<PtrListObj>(o)) items = pl->objects();
    else items.push_back(o);
    check(!items.empty(), KY_ERR_EMPTY_OBJECT);
    std::vector<cv::Mat> out;
    for (auto& i : items) {
        auto img = std::dynamic_pointer_cast<ImageObj>(i);
        check(img != nullptr, KY_ERR_WRONG_TYPE);
        check(!img->mat.empty(), KY_ERR_EMPTY_OBJECT);
        // Sizes are compared with the first image only, which is enough to make them all equal.
        // Channel counts may differ, because greyOf brings each image to one float channel.
        check(out.empty() || img->mat.size() == out[0].size(), KY_ERR_TYPE_MISMATCH);
        out.push_back(greyOf(img->mat));
    }
    return out;
}

// Takes over just what surfaceDefects reads. The tolerance, least length, threshold and search
// settings belong to paths and are read from the model itself by buildPath and pathDefects.
SurfaceSettings settingsOf(const DefectParams& p) {
    SurfaceSettings s;
    s.sensitivity = p.sensitivity;
    s.factor = p.factor;
    s.minArea = p.minArea;
    s.smooth = p.smooth;
    s.shift = p.shift;
    s.mode = p.mode;
    return s;
}

// Stores a result computed aside into the output object.
void store(KyHandle h, const DefectResultObj& r) { getThrough<DefectResultObj>(h)->assign(r); }

// Traces the outer border of a region in image coordinates. An empty region gives a contour
// without points that is not marked closed.
std::shared_ptr<ContourObj> borderOf(const Region& re) {
    auto c = std::make_shared<ContourObj>();
    int32_t r1, c1, r2, c2;
    if (!re.bbox(r1, c1, r2, c2)) return c;
    cv::Mat mask;
    // The mask is the bounding box with a frame of one pixel, so the region never touches the
    // mask's edge. For rows 10 to 12 it has 12 - 10 + 3 = 5 rows starting at image row 9; a border
    // point in mask row 1 goes back to 1 + 10 - 1 = 10.
    toMask(re, mask, r2 - r1 + 3, c2 - c1 + 3, r1 - 1, c1 - 1);
    std::vector<std::vector<cv::Point>> found;
    // External retrieval ignores holes, and without chain approximation each border pixel stays a
    // point, so the number of points measures the border's length.
    cv::findContours(mask, found, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    size_t best = 0;
    // A region in several pieces yields several borders; the one with the most points is kept,
    // which is not necessarily the piece of largest area. On a tie the first one found stays.
    for (size_t i = 1; i < found.size(); ++i)
        if (found[i].size() > found[best].size()) best = i;
    if (!found.empty())
        for (const cv::Point& p : found[best]) c->points.emplace_back(p.x + c1 - 1, p.y + r1 - 1);
    c->closed = true;
    return c;
}

// A path defect already carries its contour, which is cloned so that the caller's list does not
// share an object with the result. A surface defect carries a region, so its contour is traced
// anew at each call.
std::shared_ptr<ContourObj> contourOf(const DefectItem& i) {
    if (auto c = std::dynamic_pointer_cast<ContourObj>(i.object)) return std::static_pointer_cast<ContourObj>(c->clone());
    return borderOf(i.region);
}

// Type of a named information of a result, 0 when it holds none.
int32_t infoType(const DefectResultObj& r, std::string_view name) {
    // The answer 0 covers both an unknown name and a name that this kind of result does not hold;
    // ky_def_getInfo uses knownInfo to tell the two apart.
    if (name == "regions") return KY_TYPE_REGION;
    if (name == "contours") return KY_TYPE_LIST;
    if (name == "scores") return KY_TYPE_MATRIX;
    if (name == "image") return r.kind == 1 ? KY_TYPE_IMAGE : 0;
    if (name == "profile") return r.kind == 2 ? KY_TYPE_MATRIX : 0;
    return 0;
}

// Must list the same names as infoType: a name added only there would be refused by ky_def_getInfo
// as a bad argument.
bool knownInfo(std::string_view name) {
    return name == "regions" || name == "contours" || name == "scores" || name == "image" || name == "profile";
}

// ---- parameters
double* paramOf(DefectParams& p, std::string_view name) {
    // The pointer leads into the given parameters, so writing through it changes the model. "mode"
    // is absent because it is an integer; the setter and getter handle it before coming here.
    if (name == "sensitivity") return &p.sensitivity;
    if (name == "factor") return &p.factor;
    if (name == "min_area") return &p.minArea;
    if (name == "smooth") return &p.smooth;
    if (name == "shift") return &p.shift;
    if (name == "tolerance") return &p.tolerance;
    if (name == "min_length") return &p.minLength;
    if (name == "threshold") return &p.threshold;
    if (name == "search") return &p.search;
    return nullptr;
}

// A name known to paramOf but missing here could be read yet never set, since the last line
// refuses it. NaN and infinities are sorted out first, so the ranges only see finite values.
bool acceptable(std::string_view name, double v) {
    if (!std::isfinite(v)) return false;
    if (name == "sensitivity" || name == "tolerance" || name == "threshold") return v > 0 && v <= 1e6;
    if (name == "factor") return v >= 0 && v <= 1000;
    if (name == "min_area" || name == "min_length") return v >= 1 && v <= 1e9;
    if (name == "smooth") return v >= 0 && v <= 20;
    if (name == "shift") return v >= 0 && v <= 20;
    if (name == "search") return v >= 1 && v <= 1000;
    return false;
}

// Learns a model aside and assigns it at the end. A contour handle of 0 makes a surface model, any
// other a path model. Reusing a model keeps its parameters except the mode, but drops its earlier
// images, contour and measurer.
int32_t createModel(KyHandle image, KyHandle contour, KyHandle model, int32_t mode) {
    return guard([&] {
        checkMode(mode);
        auto m = getThrough<DefectModelObj>(model);
        std::shared_ptr<ContourObj> path;
        if (contour) {
            path = getThrough<ContourObj>(contour);
            check(path->points.size() >= 2, KY_ERR_EMPTY_OBJECT);
            // In contourRegions a NaN point would make its segments vanish silently, and an
            // infinite one would give a segment that is filled with positions until the limit is
            // hit.
            for (auto& q : path->points) check(std::isfinite(q.x) && std::isfinite(q.y), KY_ERR_BAD_ARGUMENT);
        }
        DefectModelObj fresh;
        fresh.p = m->p;
        fresh.p.mode = mode;
        const std::vector<cv::Mat> good = goodImages(image);
        // Has to come before buildPath, which looks for the reference edges in the mean image and
        // fails without one.
        learnReference(good, fresh.mean, fresh.variance);
        fresh.images = static_cast<int32_t>(good.size());
        if (path) {
            fresh.contour = path->points;
            // With two points the closing segment would run back over the first one and place
            // positions on the same line twice.
            fresh.closed = path->closed && path->points.size() > 2;
            buildPath(fresh);
        }
        m->assign(fresh);
    });
}

}  // namespace

// The code returned by guard is dropped, so a bad handle, an empty result and an index out of
// range all show as type 0.
extern "C" KY_API int32_t ky_def_getObjectType(KyHandle result, int32_t index) {
    int32_t type = 0;
    guard([&] {
        auto r = resultIn(result);
        if (index >= 0 && static_cast<size_t>(index) < r->items.size())
            type = r->items[static_cast<size_t>(index)].object->type();
    });
    return type;
}

extern "C" KY_API int32_t ky_def_getObject(KyHandle result, KyHandle object, int32_t index) {
    return guard([&] {
        auto r = resultIn(result);
        check(index >= 0 && static_cast<size_t>(index) < r->items.size(), KY_ERR_OUT_OF_RANGE);
        const DefectItem& item = r->items[static_cast<size_t>(index)];
        ObjPtr dst = lookThrough(object);
        // The destination must already be of the defect's own type: a region for a surface result,
        // a contour for a path result. ky_def_getObjectType tells which.
        check(dst->type() == item.object->type(), KY_ERR_WRONG_TYPE);
        dst->assign(*item.object);
    });
}

// A short buffer is still filled: with the eight values of a path defect and maxCount 3, the first
// three are written, count becomes 3 and the call fails with KY_ERR_BUFFER_SMALL. Count is thus
// the number written, not the number needed. A null buffer is accepted only with maxCount 0.
extern "C" KY_API int32_t ky_def_getValue(KyHandle result, int32_t index, int32_t maxCount, int32_t* count,
                                          double* values) {
    return guard([&] {
        check(count != nullptr, KY_ERR_NULL_POINTER);
        check(maxCount >= 0, KY_ERR_BAD_ARGUMENT);
        check(values != nullptr || maxCount == 0, KY_ERR_NULL_POINTER);
        auto r = resultIn(result);
        check(index >= 0 && static_cast<size_t>(index) < r->items.size(), KY_ERR_OUT_OF_RANGE);
        const auto& v = r->items[static_cast<size_t>(index)].values;
        const int32_t n = std::min(maxCount, static_cast<int32_t>(v.size()));
        std::copy(v.begin(), v.begin() + n, values);
        *count = n;
        // Comes after the copy on purpose, so that the caller has the partial values and their
        // count despite the error.
        check(n == static_cast<int32_t>(v.size()), KY_ERR_BUFFER_SMALL);
    });
}

extern "C" KY_API int32_t ky_def_getInfoType(KyHandle result, const char* name) {
    int32_t type = 0;
    guard([&] {
        check(name != nullptr, KY_ERR_NULL_POINTER);
        type = infoType(*resultIn(result), name);
    });
    return type;
}

extern "C" KY_API int32_t ky_def_getInfo(KyHandle result, KyHandle info, const char* name) {
    return guard([&] {
        check(name != nullptr, KY_ERR_NULL_POINTER);
        auto r = resultIn(result);
        const std::string_view n(name);
        // Separates two errors: "profile" asked of a surface result is a known name and fails
        // below as not supported, while a misspelt name fails here as a bad argument.
        check(knownInfo(n), KY_ERR_BAD_ARGUMENT);
        const int32_t type = infoType(*r, n);
        check(type != 0, KY_ERR_NOT_SUPPORTED);  // not held by this kind of result
        ObjPtr dst = lookThrough(info);
        // The static casts in the branches below rest on this test; each branch must cast to the
        // class that belongs to the type infoType gives for its name.
        check(dst->type() == type, KY_ERR_WRONG_TYPE);
        if (n == "regions") {
            // These point into the result's items, which r keeps alive until the union is made.
            std::vector<const Region*> parts;
            for (const DefectItem& i : r->items) parts.push_back(&i.region);
            std::static_pointer_cast<RegionObj>(dst)->re = uniteMany(parts);
        } else if (n == "contours") {
            std::vector<ObjPtr> items;
            for (const DefectItem& i : r->items) items.push_back(contourOf(i));
            std::static_pointer_cast<ListObj>(dst)->setItems(std::move(items));
        } else if (n == "scores") {
            // Without defects the matrix stays empty, with neither rows nor columns.
            cv::Mat s;
            if (!r->items.empty()) {
                s.create(static_cast<int>(r->items.size()), kValueCount, CV_64F);
                // Every item has to hold at least kValueCount values, as the indexing does not
                // check it.
                for (int i = 0; i < s.rows; ++i)
                    for (int j = 0; j < kValueCount; ++j)
                        s.at<double>(i, j) = r->items[static_cast<size_t>(i)].values[static_cast<size_t>(j)];
            }
            std::static_pointer_cast<MatrixObj>(dst)->mat = s;
        } else if (n == "image") {
            // Cloned because assigning the matrix alone would let the caller's image share pixels
            // with the result.
            std::static_pointer_cast<ImageObj>(dst)->mat = r->deviation.clone();
        } else {
            std::static_pointer_cast<MatrixObj>(dst)->mat = r->profile.clone();
        }
    });
}

extern "C" KY_API int32_t ky_def_detectSurface(KyHandle image, KyHandle region, KyHandle result, double sensitivity,
                                               int32_t mode) {
    return guard([&] {
        // Written so that NaN and infinity are refused along with zero and negative values.
        check(std::isfinite(sensitivity) && sensitivity > 0, KY_ERR_BAD_ARGUMENT);
        checkMode(mode);
        auto img = filled<ImageObj>(image);
        getThrough<DefectResultObj>(result);  // the output's type before the work
        const cv::Mat grey = greyOf(img->mat);
        cv::Mat mask;
        // A region handle of 0 stands for the whole image.
        if (region == 0) mask = cv::Mat(grey.size(), CV_8U, cv::Scalar(255));
        else toMask(getThrough<RegionObj>(region)->re, mask, grey.rows, grey.cols);
        // Also catches a region that has no pixel inside the image.
        check(cv::countNonZero(mask) > 0, KY_ERR_EMPTY_OBJECT);
        // Only the sensitivity and the mode come from the caller; factor, least area, smoothing
        // and shift keep the defaults of SurfaceSettings.
        SurfaceSettings s;
        s.sensitivity = sensitivity;
        s.mode = mode;
        DefectResultObj r;
        // The two empty matrices select the image's own background as the reference. The defects
        // go to a local result, so the caller's object changes only once the detection has
        // succeeded.
        surfaceDefects(grey, mask, cv::Mat(), cv::Mat(), s, r);
        store(result, r);
    });
}

extern "C" KY_API int32_t ky_def_createMr(KyHandle image, KyHandle model, int32_t mode) {
    return createModel(image, 0, model, mode);
}

extern "C" KY_API int32_t ky_def_createMrCont2(KyHandle image, KyHandle contour, KyHandle model, int32_t mode) {
    // Refused here because createModel reads 0 as "no contour" and would quietly learn a surface
    // model.
    if (contour == 0) return KY_ERR_INVALID_HANDLE;
    return createModel(image, contour, model, mode);
}

extern "C" KY_API int32_t ky_def_setParamMr(KyHandle model, const char* name, double value) {
    return guard([&] {
        check(name != nullptr, KY_ERR_NULL_POINTER);
        auto m = getThrough<DefectModelObj>(model);
        const std::string_view n(name);
        if (n == "mode") {
            check(value == std::floor(value), KY_ERR_BAD_ARGUMENT);
            // Converting a double outside the int32_t range is undefined, so the value is clamped
            // first. Both limits are themselves invalid modes: 1e12 becomes 3 and is refused. NaN
            // has already failed the whole-number test above.
            checkMode(static_cast<int32_t>(std::clamp(value, -1.0, 3.0)));
            m->p.mode = static_cast<int32_t>(value);
            return;
        }
        double* p = paramOf(m->p, n);
        // Tested before the range, since acceptable refuses unknown names too and would turn this
        // into a bad argument.
        check(p != nullptr, KY_ERR_UNKNOWN_PARAM);
        check(acceptable(n, value), KY_ERR_BAD_ARGUMENT);
        // the reference edges depend on these: found again
        if ((n == "threshold" || n == "search") && m->hasPath && !m->empty()) {
            // The path is rebuilt on a copy so that a failing buildPath leaves the model with its
            // old value and old edges. Other parameters are read only when the model is applied,
            // so storing them is enough.
            DefectModelObj copy;
            copy.assign(*m);
            *paramOf(copy.p, n) = value;
            buildPath(copy);
            m->assign(copy);
            return;
        }
        *p = value;
    });
}

extern "C" KY_API int32_t ky_def_getParamMr(KyHandle model, const char* name, double* value) {
    return guard([&] {
        check(name != nullptr && value != nullptr, KY_ERR_NULL_POINTER);
        auto m = getThrough<DefectModelObj>(model);
        const std::string_view n(name);
        // Besides the parameters, the images, positions, width and height can be read but not set;
        // ky_def_setParamMr answers them with KY_ERR_UNKNOWN_PARAM. They are 0 for a model that
        // has learnt nothing.
        if (n == "mode") *value = m->p.mode;
        else if (n == "images") *value = m->images;
        else if (n == "positions") *value = static_cast<double>(m->path.size());
        else if (n == "width") *value = m->mean.cols;
        else if (n == "height") *value = m->mean.rows;
        else {
            double* p = paramOf(m->p, n);
            check(p != nullptr, KY_ERR_UNKNOWN_PARAM);
            *value = *p;
        }
    });
}

// Gives a learnt model a path along a measurer, replacing any earlier path. The images must be
// learnt first, both because the reference edges are found in the mean and because createModel
// drops the measurer.
extern "C" KY_API int32_t ky_def_setMrHandleMr(KyHandle model, KyHandle measure) {
    return guard([&] {
        auto m = getThrough<DefectModelObj>(model);
        auto meas = getThrough<MeasureObj>(measure);
        check(!m->empty(), KY_ERR_EMPTY_OBJECT);
        check(!meas->empty(), KY_ERR_EMPTY_OBJECT);
        check(meas->kind >= 1 && meas->kind <= 5, KY_ERR_WRONG_TYPE);  // a measurer, not a single region
        DefectModelObj copy;
        copy.assign(*m);
        // The model keeps its own clone, which also supplies the edge sigma and tells whether the
        // path is closed.
        copy.measure = std::static_pointer_cast<MeasureObj>(meas->clone());
        copy.contour.clear();
        buildPath(copy);
        m->assign(copy);
    });
}

extern "C" KY_API int32_t ky_def_applyMr(KyHandle image, KyHandle model, KyHandle result) {
    return guard([&] {
        auto img = filled<ImageObj>(image);
        auto m = getThrough<DefectModelObj>(model);
        check(!m->empty(), KY_ERR_EMPTY_OBJECT);  // no good part learnt yet
        getThrough<DefectResultObj>(result);
        const cv::Mat grey = greyOf(img->mat);
        // The learnt mean and the path positions are in the pixel coordinates of the good images,
        // so an image of another size cannot be compared.
        check(grey.size() == m->mean.size(), KY_ERR_TYPE_MISMATCH);
        DefectResultObj r;
        // A model with a path checks only the path; surface deviations elsewhere in the image are
        // not looked for.
        if (m->hasPath) pathDefects(grey, *m, r);
        else {
            const cv::Mat all(grey.size(), CV_8U, cv::Scalar(255));
            surfaceDefects(grey, all, m->mean, m->variance, settingsOf(m->p), r);
        }
        store(result, r);
    });
}

// Lists one object per defect in the order of the result, so a list index is also the index for
// ky_def_getValue. Kind 0 gives regions, for a path defect its measuring regions; kind 1 gives the
// same contours as the information "contours".
extern "C" KY_API int32_t ky_def_getResult(KyHandle result, KyHandle defects, int32_t kind) {
    return guard([&] {
        check(kind == 0 || kind == 1, KY_ERR_BAD_ARGUMENT);
        auto r = resultIn(result);
        auto out = getThrough<ListObj>(defects);
        std::vector<ObjPtr> items;
        for (const DefectItem& i : r->items) {
            if (kind == 1) items.push_back(contourOf(i));
            else {
                auto re = std::make_shared<RegionObj>();
                re->re = i.region;
                items.push_back(re);
            }
        }
        // Set only after all items are built; a result without defects replaces the list's content
        // with nothing.
        out->setItems(std::move(items));
    });
}
