// Entry points of the region family (ky_re_).
#include <cmath>
#include <functional>

#include "kyvision/core/core.hpp"
#include "kyvision/core/image_ops.hpp"
#include "kyvision/core/region.hpp"

using namespace ky;

namespace {

// The lookup can fail, so calls to it belong inside a guard block, where the failure becomes the
// entry point's return code. The shared pointer returned keeps the region alive while the caller
// works on it.
std::shared_ptr<RegionObj> regionObj(KyHandle h) { return getThrough<RegionObj>(h); }

// Input regions are read through a copy of the pointer so that an output
// that names the same object can be written afterwards.
const Region& regionIn(const std::shared_ptr<RegionObj>& r) { return r->re; }

// Results are cut to the clip size at the moment they are stored. The region is finished before
// the output object is looked up, so an output that is also an input has been read completely by
// then.
void setRegion(KyHandle out, Region r) { regionObj(out)->re = clipToSize(r); }

// The list returned is for reading. For a pointer list it is a temporary ListObj made here, not
// the object behind the handle, so results written to it would not go to the caller's list;
// outputs are looked up with listOut instead.
std::shared_ptr<ListObj> listObj(KyHandle h) {
    ObjPtr o = lookThrough(h);
    if (auto pl = std::dynamic_pointer_cast<PtrListObj>(o)) {
        // a pointer list is read through its elements
        auto l = std::make_shared<ListObj>();
        l->setView(pl->objects());
        return l;
    }
    // The cast gives null for an object of another type, which the check turns into
    // KY_ERR_WRONG_TYPE.
    auto l = std::dynamic_pointer_cast<ListObj>(o);
    check(l != nullptr, KY_ERR_WRONG_TYPE);
    return l;
}

std::shared_ptr<ListObj> listOut(KyHandle h) { return getThrough<ListObj>(h); }

// Elements come back in list order as shared pointers, so they outlive a later setItems on the
// same list. That is what lets a list be input and output of one call. An empty list gives an
// empty vector.
std::vector<std::shared_ptr<RegionObj>> regionsOf(KyHandle list) {
    std::vector<std::shared_ptr<RegionObj>> out;
    for (auto& o : listObj(list)->snapshot()) {
        auto r = std::dynamic_pointer_cast<RegionObj>(o);
        // One element that is not a region fails the whole call. Since callers gather their inputs
        // before they store results, the output list is still unchanged then.
        check(r != nullptr, KY_ERR_WRONG_TYPE);
        out.push_back(r);
    }
    return out;
}

// the regions of list elements
std::vector<const Region*> regionsIn(const std::vector<std::shared_ptr<RegionObj>>& parts) {
    // The pointers lead into the RegionObj elements of parts and own nothing, so parts has to live
    // for as long as the result is used.
    std::vector<const Region*> p;
    p.reserve(parts.size());
    for (auto& r : parts) p.push_back(&r->re);
    return p;
}

// The new object is independent of the region it came from and, as in setRegion, holds it already
// cut to the clip size.
ObjPtr wrap(Region r) {
    auto o = std::make_shared<RegionObj>();
    o->re = clipToSize(r);
    return o;
}

// The new elements are complete before setItems replaces the old ones in one step, so a failure
// while wrapping leaves the output list as it was.
void setList(KyHandle out, std::vector<Region> regions) {
    std::vector<ObjPtr> items;
    items.reserve(regions.size());
    for (auto& r : regions) items.push_back(wrap(std::move(r)));
    listOut(out)->setItems(std::move(items));
}

// Frame for operations from one region to one region: look up both handles, run f, store the
// clipped result. The error code of whatever fails on the way is the return value.
int32_t single(KyHandle in, KyHandle out, const std::function<Region(const Region&)>& f) {
    return guard([&] {
        auto a = regionObj(in);
        // Looking up the output before f runs makes a bad output handle fail without the cost of
        // the operation.
        auto o = regionObj(out);
        // f reads the input by reference and its result goes into a separate region first. With in
        // and out the same object, writing straight into o->re would change the input while it is
        // being read.
        Region r = f(regionIn(a));
        o->re = clipToSize(r);
    });
}

// The list counterpart of single: element i of the result is f of element i of the input, so
// length and order are kept, and a region that becomes empty still takes its place in the list.
int32_t listForm(KyHandle in, KyHandle out, const std::function<Region(const Region&)>& f) {
    return guard([&] {
        auto parts = regionsOf(in);
        // Looked up here so that a bad output handle fails before f has run on a possibly long
        // list; setList does its own lookup when it stores the results.
        auto o = listOut(out);
        std::vector<Region> res;
        res.reserve(parts.size());
        // The results collect in res while parts holds the inputs, so nothing is written until f
        // has succeeded for the whole list. This also covers in and out naming the same list.
        for (auto& p : parts) res.push_back(f(p->re));
        setList(out, std::move(res));
    });
}

// Zero selects the library's current default neighbourhood. The value taken from there passes the
// same check as an explicit one, so callers get 4 or 8 and nothing else.
int nbOf(int32_t nb) {
    if (nb == 0) nb = neighbourhoodDefault();
    check(nb == 4 || nb == 8, KY_ERR_BAD_ARGUMENT);
    return nb;
}

// Copying a cv::Mat copies its header and shares the pixels by reference count. No pixels are
// duplicated, and they stay valid through the call even if the image object is given another
// matrix meanwhile.
cv::Mat imageMat(KyHandle h) { return filled<ImageObj>(h)->mat; }

std::shared_ptr<ImageObj> imageOut(KyHandle h) { return getThrough<ImageObj>(h); }

// Hands its argument back so that the check can stand inside a call expression. The reference is
// no longer lived than the argument, which is why callers keep the shared pointer in a local
// variable.
const Region& nonEmpty(const Region& r) {
    check(!r.empty(), KY_ERR_EMPTY_OBJECT);
    return r;
}

// Value i belongs to parts[i]; the index lists made from these values by inRange and sortedIndex
// rely on that. For an empty list featureValue is not called, so the name is tested only for null.
std::vector<double> featureList(const std::vector<std::shared_ptr<RegionObj>>& parts, const char* name) {
    check(name != nullptr, KY_ERR_NULL_POINTER);
    std::vector<double> f;
    f.reserve(parts.size());
    for (auto& p : parts) f.push_back(featureValue(p->re, name));
    return f;
}

// Turns an index list into list items: idx both selects and orders, so {2, 0} gives parts[2]
// followed by parts[0]. With copy set the items are clones, for a separate output list; without it
// they are the same objects, for changing a list in place. The indices must be below parts.size().
std::vector<ObjPtr> objects(const std::vector<std::shared_ptr<RegionObj>>& parts, const std::vector<size_t>& idx,
                            bool copy) {
    std::vector<ObjPtr> out;
    out.reserve(idx.size());
    for (size_t i : idx) out.push_back(copy ? parts[i]->clone() : parts[i]);
    return out;
}

// The structuring element is converted to chords held by value, so the region behind se is no
// longer needed afterwards and the output of the operation may even be that same object.
Chords seChords(KyHandle se) {
    auto s = regionObj(se);
    check(!s->re.empty(), KY_ERR_EMPTY_OBJECT);
    return regionChords(s->re);
}

// Reads the first two rows in row-major order: out[0..2] is row 0 and out[3..5] is row 1, for
// example i = 4 reads element (1, 1). A 3 x 3 matrix is accepted too, but its last row is not
// looked at.
void homOf(KyHandle h, double out[6]) {
    auto m = getThrough<MatrixObj>(h);
    check((m->mat.rows == 2 || m->mat.rows == 3) && m->mat.cols == 3, KY_ERR_BAD_ARGUMENT);
    for (int i = 0; i < 6; ++i) out[i] = m->mat.at<double>(i / 3, i % 3);
}

}  // namespace

// ------------------------------------------------------------ access, clip
extern "C" KY_API int32_t ky_re_runsNum(KyHandle re, int32_t* count) {
    return guard([&] {
        check(count != nullptr, KY_ERR_NULL_POINTER);
        *count = static_cast<int32_t>(regionObj(re)->re.runs().size());
    });
}

extern "C" KY_API int32_t ky_re_runs(KyHandle re, int32_t index, int32_t* row, int32_t* cb, int32_t* ce) {
    return guard([&] {
        check(row && cb && ce, KY_ERR_NULL_POINTER);
        auto r = regionObj(re);
        // Indices start at zero. The sign is tested before the cast to size_t, so the cast sees
        // only values it can represent, and an empty region has no valid index.
        check(index >= 0 && static_cast<size_t>(index) < r->re.runs().size(), KY_ERR_OUT_OF_RANGE);
        // x refers into the region's own run storage; the local r keeps the object alive while the
        // three values are copied out.
        const Run& x = r->re.runs()[static_cast<size_t>(index)];
        *row = x.r;
        *cb = x.cb;
        *ce = x.ce;
    });
}

extern "C" KY_API int32_t ky_re_getRegionPoints(KyHandle re, KyHandle mat) {
    return guard([&] {
        auto r = regionObj(re);
        auto m = getThrough<MatrixObj>(mat);
        m->mat = regionPoints(r->re);
    });
}

extern "C" KY_API int32_t ky_re_genRuns(KyHandle out, int32_t count, const int32_t* rbe) {
    return guard([&] {
        check(count >= 0 && count <= kMaxRuns, KY_ERR_BAD_ARGUMENT);
        // A null array is accepted when count is 0, so a caller can make a region without runs and
        // needs no dummy pointer.
        check(rbe != nullptr || count == 0, KY_ERR_NULL_POINTER);
        setRegion(out, fromTriples(rbe, count));
    });
}

// Works without guard, as no handle is involved and the errors are returned directly. Zero is
// allowed for both sizes. Regions already stored are not touched here; the setting matters when
// later results are stored.
extern "C" KY_API int32_t ky_re_setClipSize(int32_t w, int32_t h) {
    // Negative sizes are tested first, so w = -1 with an h that is too large reports
    // KY_ERR_BAD_ARGUMENT and not KY_ERR_TOO_LARGE.
    if (w < 0 || h < 0) return KY_ERR_BAD_ARGUMENT;
    if (w > kMaxCoord || h > kMaxCoord) return KY_ERR_TOO_LARGE;
    setClipSize(w, h);
    return KY_OK;
}

extern "C" KY_API int32_t ky_re_getClipSize(int32_t* w, int32_t* h) {
    if (!w || !h) return KY_ERR_NULL_POINTER;
    // The setting is read once into a local, so width and height come from the same reading.
    ClipSize c = clipSize();
    *w = c.width;
    *h = c.height;
    return KY_OK;
}

extern "C" KY_API int32_t ky_re_clipRegion(KyHandle in, KyHandle out, int32_t r1, int32_t c1, int32_t r2, int32_t c2) {
    // The lambda captures the limits by reference, which is sound because single runs it before
    // returning and does not keep it.
    return single(in, out, [&](const Region& a) { return clip(a, r1, c1, r2, c2); });
}

extern "C" KY_API int32_t ky_re_clipList(KyHandle in, KyHandle out, int32_t r1, int32_t c1, int32_t r2, int32_t c2) {
    return listForm(in, out, [&](const Region& a) { return clip(a, r1, c1, r2, c2); });
}

// --------------------------------------------------------------- generators
extern "C" KY_API int32_t ky_re_genImageFull(KyHandle out, int32_t w, int32_t h) {
    return guard([&] {
        check(w > 0 && h > 0, KY_ERR_BAD_ARGUMENT);
        check(w <= kMaxCoord && h <= kMaxCoord, KY_ERR_TOO_LARGE);
        // Corner coordinates are inclusive, hence the minus one: w = 640 and h = 480 give rows
        // 0..479 and columns 0..639. The order is row before column, so h comes before w. Like
        // other generated regions, the result is still cut to the clip size.
        setRegion(out, rectangle(0, 0, h - 1, w - 1));
    });
}

extern "C" KY_API int32_t ky_re_genLine(KyHandle out, double r1, double c1, double r2, double c2) {
    return guard([&] {
        // isfinite rejects NaN and infinities, and the magnitude limit applies to both signs, so
        // end points may lie at negative coordinates.
        for (double v : {r1, c1, r2, c2}) check(std::isfinite(v) && std::fabs(v) <= kMaxCoord, KY_ERR_BAD_ARGUMENT);
        setRegion(out, line(r1, c1, r2, c2));
    });
}

extern "C" KY_API int32_t ky_re_genRectangle(KyHandle out, double r1, double c1, double r2, double c2) {
    return guard([&] {
        // This has to come before the rounding below: lround has no defined result for NaN or
        // values beyond its range, and the cast to int32_t needs a value that fits.
        for (double v : {r1, c1, r2, c2}) check(std::isfinite(v) && std::fabs(v) <= kMaxCoord, KY_ERR_BAD_ARGUMENT);
        // lround takes halves away from zero: 2.5 becomes 3 and -2.5 becomes -3. Fractional
        // corners therefore move to the nearest whole pixel before the rectangle is built.
        setRegion(out, rectangle(static_cast<int32_t>(std::lround(r1)), static_cast<int32_t>(std::lround(c1)),
                                 static_cast<int32_t>(std::lround(r2)), static_cast<int32_t>(std::lround(c2))));
    });
}

extern "C" KY_API int32_t ky_re_genRectangle2(KyHandle out, double row, double col, double phi, double len1, double len2) {
    return guard([&] { setRegion(out, rectangle2(row, col, phi, len1, len2)); });
}

extern "C" KY_API int32_t ky_re_genCircle(KyHandle out, double row, double col, double radius) {
    return guard([&] { setRegion(out, circle(row, col, radius)); });
}

extern "C" KY_API int32_t ky_re_genAnnular(KyHandle out, double row, double col, double r1, double r2) {
    return guard([&] {
        // The comparisons are false for NaN, so a NaN radius is rejected along with negative ones.
        // Which of the two is the larger is not tested here.
        check(r1 >= 0 && r2 >= 0, KY_ERR_BAD_ARGUMENT);
        setRegion(out, annulus(row, col, r1, r2));
    });
}

extern "C" KY_API int32_t ky_re_genSector(KyHandle out, double row, double col, double radius, double start, double end) {
    return guard([&] {
        // Only the angles are tested here; start may be larger than end.
        check(std::isfinite(start) && std::isfinite(end), KY_ERR_BAD_ARGUMENT);
        setRegion(out, sector(row, col, radius, start, end));
    });
}

extern "C" KY_API int32_t ky_re_genPolygon(KyHandle out, int32_t count, const KyPointRC* rc) {
    return guard([&] {
        // The count is limited to 1048576 points before the array is read, and a single point is
        // enough.
        check(count >= 1 && count <= (1 << 20), KY_ERR_BAD_ARGUMENT);
        check(rc != nullptr, KY_ERR_NULL_POINTER);
        std::vector<cv::Point2d> p;
        // The row goes into Point2d's x and the column into its y, the reverse of the usual OpenCV
        // convention. polygon is given the points in this order, so the two must be changed
        // together.
        for (int32_t i = 0; i < count; ++i) p.emplace_back(rc[i].row, rc[i].col);
        setRegion(out, polygon(p));
    });
}

// ---------------------------------------------------------------- threshold
extern "C" KY_API int32_t ky_re_threshold(KyHandle img, KyHandle out, double lo, double hi) {
    return guard([&] {
        cv::Mat m = imageMat(img);
        check(m.channels() == 1, KY_ERR_TYPE_MISMATCH);
        // Only NaN is refused, since comparisons with it are false for every pixel value; infinite
        // limits pass this check.
        check(!std::isnan(lo) && !std::isnan(hi), KY_ERR_BAD_ARGUMENT);
        auto o = regionObj(out);
        // The old runs are given up before the new region exists. That works here because the
        // input is an image, so the output region is not being read, unlike in single.
        o->re = clipToSize(threshold(m, lo, hi, o->re.takeRuns()));  // the output's storage is reused
    });
}

extern "C" KY_API int32_t ky_re_autoThreshold(KyHandle img, KyHandle out, int32_t light, int32_t* thr) {
    return guard([&] {
        cv::Mat m = imageMat(img);
        // Restricted to one 8-bit channel, which fits the fixed grey range 0..255 used for the two
        // classes below.
        check(m.type() == CV_8UC1, KY_ERR_TYPE_MISMATCH);
        const int t = otsuThreshold(m);
        // The threshold is optional for the caller. It is stored before the output region is
        // looked up, so it is set even when that lookup fails.
        if (thr) *thr = t;
        auto o = regionObj(out);
        // The threshold itself counts as dark, so the two choices split the grey range without gap
        // or overlap: t = 100 gives 101..255 for light and 0..100 otherwise.
        o->re = clipToSize(light ? threshold(m, t + 1, 255) : threshold(m, 0, t));
    });
}

// Stores one region object per connected component of the input, replacing what the list held
// before.
extern "C" KY_API int32_t ky_re_connection(KyHandle in, KyHandle outList, int32_t nb) {
    return guard([&] {
        int n = nbOf(nb);
        auto a = regionObj(in);
        auto o = listOut(outList);
        std::vector<Region> parts = connection(a->re, n);
        std::vector<ObjPtr> items;
        items.reserve(parts.size());
        for (auto& p : parts) {
            auto r = std::make_shared<RegionObj>();
            // The component is moved, so its runs are not copied. It is not cut to the clip size
            // as in wrap: a component cannot reach beyond the region it was taken from.
            r->re = std::move(p);
            items.push_back(std::move(r));
        }
        o->setItems(std::move(items));
    });
}

extern "C" KY_API int32_t ky_re_connectCount(KyHandle in, int32_t nb, int32_t* count) {
    return guard([&] {
        check(count != nullptr, KY_ERR_NULL_POINTER);
        int n = nbOf(nb);
        *count = static_cast<int32_t>(connectCount(regionObj(in)->re, n));
    });
}

// ----------------------------------------------------------- set operations
static int32_t binary(KyHandle a, KyHandle b, KyHandle out, Region (*f)(const Region&, const Region&)) {
    return guard([&] {
        auto x = regionObj(a);
        auto y = regionObj(b);
        // f returns a new region before anything is stored, so out may be the same object as a or
        // b. The operands keep their order, which matters for the difference.
        setRegion(out, f(x->re, y->re));
    });
}

static int32_t binaryList(KyHandle list, KyHandle b, KyHandle out, Region (*f)(const Region&, const Region&)) {
    return guard([&] {
        auto y = regionObj(b);
        // The second operand is copied once and the same copy is combined with each list element
        // below.
        Region other = y->re;
        auto parts = regionsOf(list);
        // Called only for its check: a bad output handle ends the call before the set operations
        // run.
        listOut(out);
        std::vector<Region> res;
        // The list element is the first operand and the region b the second, so for the difference
        // b is taken away from the element and not the other way round.
        for (auto& p : parts) res.push_back(f(p->re, other));
        setList(out, std::move(res));
    });
}

extern "C" KY_API int32_t ky_re_intersection2(KyHandle a, KyHandle b, KyHandle out) { return binary(a, b, out, intersect); }
extern "C" KY_API int32_t ky_re_union2(KyHandle a, KyHandle b, KyHandle out) { return binary(a, b, out, unite); }
extern "C" KY_API int32_t ky_re_difference2(KyHandle a, KyHandle b, KyHandle out) { return binary(a, b, out, subtract); }
extern "C" KY_API int32_t ky_re_intersectionList2(KyHandle l, KyHandle b, KyHandle out) {
    return binaryList(l, b, out, intersect);
}
extern "C" KY_API int32_t ky_re_unionList2(KyHandle l, KyHandle b, KyHandle out) { return binaryList(l, b, out, unite); }
extern "C" KY_API int32_t ky_re_differenceList2(KyHandle l, KyHandle b, KyHandle out) {
    return binaryList(l, b, out, subtract);
}

extern "C" KY_API int32_t ky_re_complement(KyHandle in, KyHandle out) { return single(in, out, complementOf); }
extern "C" KY_API int32_t ky_re_complementList(KyHandle in, KyHandle out) { return listForm(in, out, complementOf); }

extern "C" KY_API int32_t ky_re_unionRegions(KyHandle list, KyHandle out) {
    return guard([&] {
        // regionsIn returns pointers into the elements held by the temporary vector from
        // regionsOf. That vector lives until the end of this full expression, so uniteMany is done
        // before it goes; splitting the line would need a local variable for it.
        setRegion(out, uniteMany(regionsIn(regionsOf(list))));
    });
}

extern "C" KY_API int32_t ky_re_boundary(KyHandle in, KyHandle out, int32_t type) {
    return single(in, out, [&](const Region& a) { return boundary(a, type); });
}
extern "C" KY_API int32_t ky_re_boundaryList(KyHandle in, KyHandle out, int32_t type) {
    return listForm(in, out, [&](const Region& a) { return boundary(a, type); });
}
extern "C" KY_API int32_t ky_re_fillUp(KyHandle in, KyHandle out) { return single(in, out, fillUp); }
extern "C" KY_API int32_t ky_re_fillUpList(KyHandle in, KyHandle out) { return listForm(in, out, fillUp); }
extern "C" KY_API int32_t ky_re_shapeTrans(KyHandle in, KyHandle out, int32_t type) {
    return single(in, out, [&](const Region& a) { return shapeTrans(a, type); });
}
extern "C" KY_API int32_t ky_re_shapeTransList(KyHandle in, KyHandle out, int32_t type) {
    return listForm(in, out, [&](const Region& a) { return shapeTrans(a, type); });
}

extern "C" KY_API int32_t ky_re_distanceTransform2(KyHandle in, KyHandle img, int32_t metric, int32_t w, int32_t h) {
    return guard([&] {
        auto a = regionObj(in);
        auto o = imageOut(img);
        // sizes first: two negative ones multiply to a positive product
        check(w > 0 && h > 0, KY_ERR_BAD_ARGUMENT);
        // The product is formed in 64 bits because it can exceed int32_t: 65536 x 65536 is 2^32.
        // The limit is 2^28 pixels, so 16384 x 16384 just passes and needs 1 GiB at four bytes per
        // pixel.
        check(static_cast<int64_t>(w) * h <= (1LL << 28), KY_ERR_TOO_LARGE);  // 4-byte distances
        o->mat = distanceTransform(a->re, metric, w, h);
    });
}

// ----------------------------------------------------------------- features
extern "C" KY_API int32_t ky_re_area(KyHandle re, int32_t* area) {
    return guard([&] {
        check(area != nullptr, KY_ERR_NULL_POINTER);
        int64_t a = regionObj(re)->re.area();
        // An area that does not fit the 32-bit output is reported as an error instead of being cut
        // down to a wrong number.
        check(a <= INT32_MAX, KY_ERR_TOO_LARGE);
        *area = static_cast<int32_t>(a);
    });
}

extern "C" KY_API int32_t ky_re_areaCenter(KyHandle re, double* area, double* row, double* col) {
    // An empty region is not an error here, unlike for the axes or the orientation: with m00 = 0
    // the divisions are skipped and the centre is reported as (0, 0). The row comes from m01 and
    // the column from m10.
    return guard([&] {
        check(area && row && col, KY_ERR_NULL_POINTER);
        const Moments& m = regionObj(re)->re.moments();
        *area = m.m00;
        *row = m.m00 > 0 ? m.m01 / m.m00 : 0;
        *col = m.m00 > 0 ? m.m10 / m.m00 : 0;
    });
}

extern "C" KY_API int32_t ky_re_contlength(KyHandle re, double* len) {
    return guard([&] {
        check(len != nullptr, KY_ERR_NULL_POINTER);
        *len = contlength(regionObj(re)->re);
    });
}

extern "C" KY_API int32_t ky_re_ellipticAxis(KyHandle re, double* ra, double* rb, double* phi) {
    return guard([&] {
        check(ra && rb && phi, KY_ERR_NULL_POINTER);
        // Held in a local because nonEmpty returns a reference into this object.
        auto r = regionObj(re);
        // The ellipse is computed completely before an output is written, so a failure leaves the
        // caller's three values unchanged.
        Ellipse e = ellipticAxis(nonEmpty(r->re));
        *ra = e.ra;
        *rb = e.rb;
        *phi = e.phi;
    });
}

extern "C" KY_API int32_t ky_re_orientation(KyHandle re, double* phi) {
    return guard([&] {
        check(phi != nullptr, KY_ERR_NULL_POINTER);
        auto r = regionObj(re);
        *phi = orientation(nonEmpty(r->re));
    });
}

template <class F>
static int32_t scalarFeature(KyHandle re, double* out, F f) {
    return guard([&] {
        // Common frame of the shape features that yield one number: the output pointer, the handle
        // and the region's emptiness are checked in this order, and the output is written only
        // once f has returned.
        check(out != nullptr, KY_ERR_NULL_POINTER);
        auto r = regionObj(re);
        *out = f(nonEmpty(r->re));
    });
}

extern "C" KY_API int32_t ky_re_convexity(KyHandle re, double* v) { return scalarFeature(re, v, convexity); }
extern "C" KY_API int32_t ky_re_circularity(KyHandle re, double* v) { return scalarFeature(re, v, circularity); }
extern "C" KY_API int32_t ky_re_compactness(KyHandle re, double* v) { return scalarFeature(re, v, compactness); }
extern "C" KY_API int32_t ky_re_rectangularity(KyHandle re, double* v) { return scalarFeature(re, v, rectangularity); }

extern "C" KY_API int32_t ky_re_eccentricity(KyHandle re, double* an, double* bu, double* sf) {
    return guard([&] {
        check(an && bu && sf, KY_ERR_NULL_POINTER);
        auto r = regionObj(re);
        // The three values are asked for by name, so they agree with what ky_re_feature gives for
        // the same names.
        const Region& a = nonEmpty(r->re);
        *an = featureValue(a, "anisometry");
        *bu = featureValue(a, "bulkiness");
        *sf = featureValue(a, "struct_factor");
    });
}

extern "C" KY_API int32_t ky_re_holesCount(KyHandle re, int32_t* count) {
    return guard([&] {
        check(count != nullptr, KY_ERR_NULL_POINTER);
        // holes delivers number and area together; the area is not used here. A number beyond the
        // 32-bit range is reported as INT32_MAX, whereas ky_re_holesArea fails in the
        // corresponding case.
        int64_t n = 0, a = 0;
        holes(regionObj(re)->re, n, a);
        *count = static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
    });
}

extern "C" KY_API int32_t ky_re_holesArea(KyHandle re, int32_t* area) {
    return guard([&] {
        check(area != nullptr, KY_ERR_NULL_POINTER);
        int64_t n = 0, a = 0;
        holes(regionObj(re)->re, n, a);
        check(a <= INT32_MAX, KY_ERR_TOO_LARGE);
        *area = static_cast<int32_t>(a);
    });
}

extern "C" KY_API int32_t ky_re_moment2RelInvar(KyHandle re, double out[6]) {
    return guard([&] {
        // An array parameter is a plain pointer in C and C++: the size in the signature is not
        // enforced, so null can be tested but the caller has to provide room for the six values.
        check(out != nullptr, KY_ERR_NULL_POINTER);
        moment2(regionObj(re)->re, out);
    });
}

extern "C" KY_API int32_t ky_re_moment3Invar(KyHandle re, double out[4]) {
    return guard([&] {
        check(out != nullptr, KY_ERR_NULL_POINTER);
        moment3(regionObj(re)->re, out);
    });
}

extern "C" KY_API int32_t ky_re_momentCentral(KyHandle re, double out[4]) {
    return guard([&] {
        check(out != nullptr, KY_ERR_NULL_POINTER);
        auto r = regionObj(re);
        Central c = central(nonEmpty(r->re));
        // The order of the four values is part of the interface: mu30, mu21, mu12, mu03.
        out[0] = c.mu30;
        out[1] = c.mu21;
        out[2] = c.mu12;
        out[3] = c.mu03;
    });
}

extern "C" KY_API int32_t ky_re_smallestRect(KyHandle re, int32_t* r1, int32_t* c1, int32_t* r2, int32_t* c2) {
    return guard([&] {
        check(r1 && c1 && r2 && c2, KY_ERR_NULL_POINTER);
        // bbox returns false for an empty region, which becomes the error here. The corners it
        // delivers are inclusive, so the width is c2 - c1 + 1.
        check(regionObj(re)->re.bbox(*r1, *c1, *r2, *c2), KY_ERR_EMPTY_OBJECT);
    });
}

extern "C" KY_API int32_t ky_re_smallestRect2(KyHandle re, double* row, double* col, double* phi, double* l1, double* l2) {
    return guard([&] {
        check(row && col && phi && l1 && l2, KY_ERR_NULL_POINTER);
        auto r = regionObj(re);
        // The rectangle is complete in x before the five outputs are written, so they are set
        // together or not at all.
        Rect2 x = smallestRect2(nonEmpty(r->re));
        *row = x.row;
        *col = x.col;
        *phi = x.phi;
        *l1 = x.len1;
        *l2 = x.len2;
    });
}

extern "C" KY_API int32_t ky_re_smallestCircle(KyHandle re, double* row, double* col, double* radius) {
    return guard([&] {
        check(row && col && radius, KY_ERR_NULL_POINTER);
        auto r = regionObj(re);
        CircleF c = smallestCircle(nonEmpty(r->re));
        *row = c.row;
        *col = c.col;
        *radius = c.radius;
    });
}

extern "C" KY_API int32_t ky_re_innerCircle(KyHandle re, double* row, double* col, double* radius) {
    return guard([&] {
        check(row && col && radius, KY_ERR_NULL_POINTER);
        auto r = regionObj(re);
        CircleF c = innerCircle(nonEmpty(r->re));
        *row = c.row;
        *col = c.col;
        *radius = c.radius;
    });
}

extern "C" KY_API int32_t ky_re_feature(KyHandle re, const char* name, double* value) {
    return guard([&] {
        // Only the pointers are checked here. An empty region is passed on to featureValue, in
        // contrast to the scalar features above, which refuse it.
        check(name && value, KY_ERR_NULL_POINTER);
        *value = featureValue(regionObj(re)->re, name);
    });
}

extern "C" KY_API const char* ky_re_featureNames(void) { return featureNames(); }

extern "C" KY_API int32_t ky_re_features(KyHandle in, const char* names, KyHandle mat) {
    return guard([&] {
        std::vector<std::string> n = splitNames(names);
        // The input may be a single region or a list. The object behind the handle is looked at
        // first: a region is treated as a list of one, and anything else goes to regionsOf, which
        // reads lists and pointer lists and rejects other types.
        ObjPtr o = lookThrough(in);
        std::vector<std::shared_ptr<RegionObj>> parts;
        if (auto r = std::dynamic_pointer_cast<RegionObj>(o))
            parts.push_back(r);
        else
            parts = regionsOf(in);
        // The output matrix is looked up before the features are computed, so a wrong handle fails
        // early.
        auto m = getThrough<MatrixObj>(mat);
        m->mat = featureMatrix(regionsIn(parts), n);
    });
}

// --------------------------------------------------------------- transforms
extern "C" KY_API int32_t ky_re_affine(KyHandle in, KyHandle out, KyHandle hom) {
    return guard([&] {
        double h[6];
        // The coefficients are copied into h, so the transform no longer depends on the matrix
        // object.
        homOf(hom, h);
        auto a = regionObj(in);
        setRegion(out, affine(a->re, h));
    });
}

extern "C" KY_API int32_t ky_re_affineList(KyHandle in, KyHandle out, KyHandle hom) {
    double h[6];
    // listForm has a guard of its own, but this step runs before it. Without a guard here, a
    // failed check in homOf would leave the C interface as an exception. The matrix is read once
    // for the whole list.
    int32_t rc = guard([&] { homOf(hom, h); });
    if (rc) return rc;
    return listForm(in, out, [&](const Region& a) { return affine(a, h); });
}

extern "C" KY_API int32_t ky_re_zoom(KyHandle in, KyHandle out, double sr, double sc) {
    return single(in, out, [&](const Region& a) { return zoom(a, sr, sc); });
}
extern "C" KY_API int32_t ky_re_zoomList(KyHandle in, KyHandle out, double sr, double sc) {
    return listForm(in, out, [&](const Region& a) { return zoom(a, sr, sc); });
}
extern "C" KY_API int32_t ky_re_move(KyHandle in, KyHandle out, int32_t dr, int32_t dc) {
    return single(in, out, [&](const Region& a) { return translate(a, dr, dc); });
}
extern "C" KY_API int32_t ky_re_moveList(KyHandle in, KyHandle out, int32_t dr, int32_t dc) {
    return listForm(in, out, [&](const Region& a) { return translate(a, dr, dc); });
}

// --------------------------------------------------------- select and sort
extern "C" KY_API int32_t ky_re_filter(KyHandle list, const char* feature, double lo, double hi) {
    return guard([&] {
        auto l = listOut(list);
        auto parts = regionsOf(list);
        // The list keeps the very objects that pass, without copies, and the others are dropped
        // from it. The arguments are evaluated before setItems runs, so an unusable feature name
        // leaves the list unchanged.
        l->setItems(objects(parts, inRange(featureList(parts, feature), lo, hi), false));
    });
}

extern "C" KY_API int32_t ky_re_sort(KyHandle list, const char* feature, int32_t descending) {
    return guard([&] {
        auto l = listOut(list);
        auto parts = regionsOf(list);
        // Only the order changes: the same region objects go back into the list, so other
        // references to them remain attached to its elements.
        l->setItems(objects(parts, sortedIndex(featureList(parts, feature), descending), false));
    });
}

extern "C" KY_API int32_t ky_re_select(KyHandle list, KyHandle out, const char* feature, double lo, double hi) {
    return guard([&] {
        auto parts = regionsOf(list);
        auto o = listOut(out);
        // Clones are stored, so later changes to the output's regions do not reach the source
        // list. parts holds the source elements, so out may also be the source list itself.
        o->setItems(objects(parts, inRange(featureList(parts, feature), lo, hi), true));
    });
}

extern "C" KY_API int32_t ky_re_sorted(KyHandle list, KyHandle out, const char* feature, int32_t descending) {
    return guard([&] {
        auto parts = regionsOf(list);
        auto o = listOut(out);
        o->setItems(objects(parts, sortedIndex(featureList(parts, feature), descending), true));
    });
}

extern "C" KY_API int32_t ky_re_sortPos(KyHandle list, KyHandle out, int32_t byColumn, int32_t descending) {
    return guard([&] {
        auto parts = regionsOf(list);
        auto o = listOut(out);
        // The order is found on pointers to the original regions; cloning comes afterwards, in
        // objects.
        o->setItems(objects(parts, positionOrder(regionsIn(parts), byColumn, descending), true));
    });
}

extern "C" KY_API int32_t ky_re_sortCharacter(KyHandle list, KyHandle out) {
    return guard([&] {
        auto parts = regionsOf(list);
        auto o = listOut(out);
        o->setItems(objects(parts, characterOrder(regionsIn(parts)), true));
    });
}

extern "C" KY_API int32_t ky_re_testPoint(KyHandle re, int32_t row, int32_t col, int32_t* inside) {
    return guard([&] {
        check(inside != nullptr, KY_ERR_NULL_POINTER);
        *inside = regionObj(re)->re.contains(row, col) ? 1 : 0;
    });
}

// --------------------------------------------------------------- morphology
#define KY_MORPH_RECT(name, fn)                                                                              \
    extern "C" KY_API int32_t ky_re_##name(KyHandle in, KyHandle out, int32_t w, int32_t h) {                \
        Chords s;                                                                                            \
        int32_t rc = guard([&] { s = rectChords(w, h); });                                                   \
        return rc ? rc : single(in, out, [&](const Region& a) { return fn(a, s); });                         \
    }                                                                                                        \
    extern "C" KY_API int32_t ky_re_##name##List(KyHandle in, KyHandle out, int32_t w, int32_t h) {          \
        Chords s;                                                                                            \
        int32_t rc = guard([&] { s = rectChords(w, h); });                                                   \
        return rc ? rc : listForm(in, out, [&](const Region& a) { return fn(a, s); });                       \
    }                                                                                                        \
    extern "C" KY_API int32_t ky_re_##name##Circle(KyHandle in, KyHandle out, double r) {                    \
        Chords s;                                                                                            \
        int32_t rc = guard([&] { s = circleChords(r); });                                                    \
        return rc ? rc : single(in, out, [&](const Region& a) { return fn(a, s); });                         \
    }                                                                                                        \
    extern "C" KY_API int32_t ky_re_##name##CircleList(KyHandle in, KyHandle out, double r) {                \
        Chords s;                                                                                            \
        int32_t rc = guard([&] { s = circleChords(r); });                                                    \
        return rc ? rc : listForm(in, out, [&](const Region& a) { return fn(a, s); });                       \
    }

// One use defines four entry points, here ky_re_dilate, ky_re_dilateList, ky_re_dilateCircle and
// ky_re_dilateCircleList. The first macro argument forms the names and the second is the function
// called. The chords are built in a guard of their own, so bad sizes are returned before the
// region handles are looked up, and a list shares one set of chords.
KY_MORPH_RECT(dilate, dilate)
KY_MORPH_RECT(erode, erode)
KY_MORPH_RECT(opening, opening)
KY_MORPH_RECT(closing, closing)

extern "C" KY_API int32_t ky_re_morph(KyHandle in, KyHandle out, KyHandle se, int32_t op) {
    Chords s;
    // A separate guard, since single only protects its own work. s is declared outside so that the
    // chords survive this block and can be used by the lambda below.
    int32_t rc = guard([&] {
        s = seChords(se);
        check(op >= 0 && op <= 3, KY_ERR_BAD_ARGUMENT);
    });
    // A non-zero rc is an error code and is returned as it is; the operation runs only when the
    // structuring element and op were accepted.
    return rc ? rc : single(in, out, [&](const Region& a) { return morph(a, s, op); });
}

extern "C" KY_API int32_t ky_re_morphList(KyHandle in, KyHandle out, KyHandle se, int32_t op) {
    Chords s;
    int32_t rc = guard([&] {
        // Converted once, before the list is touched, so the structuring element may even be one
        // of the list's regions.
        s = seChords(se);
        check(op >= 0 && op <= 3, KY_ERR_BAD_ARGUMENT);
    });
    return rc ? rc : listForm(in, out, [&](const Region& a) { return morph(a, s, op); });
}

extern "C" KY_API int32_t ky_re_skeleton(KyHandle in, KyHandle out) { return single(in, out, skeleton); }
extern "C" KY_API int32_t ky_re_skeletonList(KyHandle in, KyHandle out) { return listForm(in, out, skeleton); }
extern "C" KY_API int32_t ky_re_skeletonJunction(KyHandle in, KyHandle out, int32_t kind) {
    return single(in, out, [&](const Region& a) { return skeletonPoints(a, kind); });
}
extern "C" KY_API int32_t ky_re_skeletonJunctionList(KyHandle in, KyHandle out, int32_t kind) {
    return listForm(in, out, [&](const Region& a) { return skeletonPoints(a, kind); });
}

// --------------------------------------------------------------- to images
extern "C" KY_API int32_t ky_re_toImage(KyHandle re, KyHandle img, int32_t w, int32_t h, int32_t value) {
    return guard([&] {
        check(w > 0 && h > 0, KY_ERR_BAD_ARGUMENT);
        // Multiplied in 64 bits, as the product of two valid int32_t sizes can overflow 32 bits
        // and slip under the limit.
        check(static_cast<int64_t>(w) * h <= kMaxPixels, KY_ERR_TOO_LARGE);
        auto r = regionObj(re);
        auto o = imageOut(img);
        cv::Mat m;
        // The value saturates to 8 bits: 300 is written as 255 and -5 as 0. The offsets 0, 0 make
        // region coordinates equal to image coordinates; cutCharacters passes the corner of its
        // window here instead.
        toMask(r->re, m, h, w, 0, 0, cv::saturate_cast<uint8_t>(value));
        o->mat = m;
    });
}

extern "C" KY_API int32_t ky_re_toImageList(KyHandle list, KyHandle img, int32_t w, int32_t h) {
    return guard([&] {
        check(w > 0 && h > 0, KY_ERR_BAD_ARGUMENT);
        // The pixel limit is half of the one in ky_re_toImage.
        check(static_cast<int64_t>(w) * h <= kMaxPixels / 2, KY_ERR_TOO_LARGE);
        auto parts = regionsOf(list);
        // Tested before the label image is made: 65535 regions pass and 65536 do not.
        check(parts.size() <= 65535, KY_ERR_TOO_LARGE);
        auto o = imageOut(img);
        o->mat = labelImage(regionsIn(parts), w, h);
    });
}
