// Shape, pattern, fast and part-location models: the object, its kind and
// its payload in object files.
//
// Payload: "KSM1", the settings (levels, angle start, extent, step, scale
// range, contrast, metric as i32/f64), reference point, origin, box, template
// size, clutter (on, contrast, weight, its origin, the count and points),
// the level count and per level its steps and points (x, y, dx, dy as f32),
// then the template image, its domain and the clutter region as nested
// objects. Every count is checked against the bytes left before anything is
// allocated, and the data are validated as a whole (validate()).
#include "kyvision/match/shape_model.hpp"

#include "kyvision/core/objfile.hpp"

namespace ky::match {

// Keeps a model's engine data together with its template image and domain, and carries the whole
// to and from object files. assign(), clear() and decode() install a model through set(), which
// first withdraws the handles given out for the old template and domain; the clutter region and
// its origin lie outside set() and are filled in after it. encode() and decode() have to agree
// field by field in order and width. The registrations at the end tie the four type codes to these
// functions.
ShapeModelObj::~ShapeModelObj() { dropHandles(); }

// exchange(0) takes the handle out of the object in the same step, so a second call finds 0 and
// unregisters nothing. Both set() and the destructor rely on this.
void ShapeModelObj::dropHandles() {
    // Handed-out template and domain leave the object table with the model.
    if (KyHandle h = templ_->handle.exchange(0)) (void)unregister(h);
    if (KyHandle h = region_->handle.exchange(0)) (void)unregister(h);
}

// The new object gets the same type code, without which assign() would refuse the source.
ObjPtr ShapeModelObj::clone() const {
    auto o = std::make_shared<ShapeModelObj>(type_);
    o->assign(*this);
    return o;
}

void ShapeModelObj::assign(const Object& src) {
    check(src.type() == type_, KY_ERR_WRONG_TYPE);
    const auto* s = dynamic_cast<const ShapeModelObj*>(&src);
    check(s != nullptr, KY_ERR_WRONG_TYPE);
    // Going on with itself would drop the handed-out handles and swap the template for a copy.
    if (s == this) return;
    set(s->data, s->templ_->mat.clone(), s->region_->re);
    // set() does not touch these two, so they are copied by hand.
    clutterRegion = s->clutterRegion;
    clutterAt = s->clutterAt;
}

// The type code stays: a cleared pattern model can still only be assigned from a pattern model.
void ShapeModelObj::clear() {
    set(ShapeData(), cv::Mat(), Region());
    clutterRegion = Region();
    clutterAt = {0, 0};
}

// A cv::Mat argument shares its pixels with the caller's matrix, which is why assign() passes a
// clone.
void ShapeModelObj::set(ShapeData d, cv::Mat templ, Region domain) {
    // Must come before the pointers are replaced, because the handles are stored in the old
    // objects. New objects are made instead of overwriting the old ones, so a holder of the old
    // template keeps its pixels.
    dropHandles();
    auto t = std::make_shared<ImageObj>();
    t->mat = std::move(templ);
    auto r = std::make_shared<RegionObj>();
    r->re = std::move(domain);
    templ_ = std::move(t);
    region_ = std::move(r);
    data = std::move(d);
}

// The handle belongs to the present template object; after set(), clear() or an assignment from
// another model it is gone and has to be asked for again.
KyHandle ShapeModelObj::templateHandle() { return ensureHandle(templ_); }
KyHandle ShapeModelObj::regionHandle() { return ensureHandle(region_); }

std::shared_ptr<ShapeModelObj> shapeModel(KyHandle h, int32_t type, bool mustBeFilled) {
    ObjPtr o = lookThrough(h);
    check(o != nullptr, KY_ERR_INVALID_HANDLE);
    auto m = std::dynamic_pointer_cast<ShapeModelObj>(o);
    // The cast alone cannot tell a shape model from a pattern or fast model, since they share this
    // class; the type code decides.
    check(m != nullptr && (type == 0 || m->type() == type), KY_ERR_WRONG_TYPE);
    check(!mustBeFilled || !m->empty(), KY_ERR_EMPTY_OBJECT);
    return m;
}

namespace {

// Low byte first, the value is 4b 53 4d 31, the characters K, S, M, 1.
constexpr uint32_t kMagic = 0x314d534bu;  // "KSM1"

void encode(const Object& o, ObjWriter& w) {
    const auto& m = dynamic_cast<const ShapeModelObj&>(o);
    const ShapeData& d = m.data;
    w.put<uint32_t>(kMagic);
    // An empty model ends after this flag, and decode() stops at the same place.
    w.put<uint8_t>(d.empty() ? 0 : 1);
    if (d.empty()) return;
    w.put<int32_t>(d.set.levels);
    w.put<double>(d.set.angleStart);
    w.put<double>(d.set.angleExtent);
    w.put<double>(d.set.angleStep);
    w.put<double>(d.set.scaleMin);
    w.put<double>(d.set.scaleMax);
    w.put<double>(d.set.minContrast);
    w.put<int32_t>(d.set.metric);
    for (double v : {d.ref.x, d.ref.y, d.origin.x, d.origin.y, d.box.x, d.box.y, d.box.width, d.box.height})
        w.put<double>(v);
    w.put<int32_t>(d.templW);
    w.put<int32_t>(d.templH);
    w.put<uint8_t>(d.clutterOn ? 1 : 0);
    w.put<double>(d.clutterContrast);
    w.put<double>(d.clutterWeight);
    w.put<double>(m.clutterAt.x);
    w.put<double>(m.clutterAt.y);
    w.put<uint32_t>(static_cast<uint32_t>(d.clutter.size()));
    for (const cv::Point2f& q : d.clutter) {
        w.put<float>(q.x);
        w.put<float>(q.y);
    }
    w.put<uint32_t>(static_cast<uint32_t>(d.level.size()));
    for (const ShapeLevel& L : d.level) {
        w.put<double>(L.angleStep);
        w.put<double>(L.scaleStep);
        w.put<uint32_t>(static_cast<uint32_t>(L.pts.size()));
        for (const ModelPoint& p : L.pts) {
            w.put<float>(p.x);
            w.put<float>(p.y);
            w.put<float>(p.dx);
            w.put<float>(p.dy);
        }
    }
    // The wrapper shares the template's pixels and does not carry the handle of the model's own
    // image object.
    auto t = std::make_shared<ImageObj>();
    t->mat = m.templ();
    w.object(t);
    auto r = std::make_shared<RegionObj>();
    r->re = m.region();
    w.object(r);
    auto c = std::make_shared<RegionObj>();
    c->re = m.clutterRegion;
    w.object(c);
}

template <int32_t Type>
ObjPtr decode(ObjReader& r) {
    // Fields go into a local ShapeData first; the object receives them once all checks have
    // passed.
    auto m = std::make_shared<ShapeModelObj>(Type);
    check(r.get<uint32_t>() == kMagic, KY_ERR_FILE_FORMAT);
    uint8_t filled = r.get<uint8_t>();
    check(filled <= 1, KY_ERR_FILE_FORMAT);
    if (!filled) return m;
    ShapeData d;
    d.set.levels = r.get<int32_t>();
    d.set.angleStart = r.get<double>();
    d.set.angleExtent = r.get<double>();
    d.set.angleStep = r.get<double>();
    d.set.scaleMin = r.get<double>();
    d.set.scaleMax = r.get<double>();
    d.set.minContrast = r.get<double>();
    d.set.metric = r.get<int32_t>();
    d.ref.x = r.get<double>();
    d.ref.y = r.get<double>();
    d.origin.x = r.get<double>();
    d.origin.y = r.get<double>();
    d.box.x = r.get<double>();
    d.box.y = r.get<double>();
    d.box.width = r.get<double>();
    d.box.height = r.get<double>();
    d.templW = r.get<int32_t>();
    d.templH = r.get<int32_t>();
    uint8_t on = r.get<uint8_t>();
    check(on <= 1, KY_ERR_FILE_FORMAT);
    d.clutterOn = on != 0;
    d.clutterContrast = r.get<double>();
    d.clutterWeight = r.get<double>();
    cv::Point2d at;
    at.x = r.get<double>();
    at.y = r.get<double>();
    uint32_t nc = r.get<uint32_t>();
    // A point takes two f32, 8 bytes, so 80 bytes left admit at most 10 points. Dividing the
    // remainder avoids a product that in 32 bits would wrap to 0 for a count of 0x20000000.
    check(nc <= r.left() / 8, KY_ERR_FILE_FORMAT);
    d.clutter.resize(nc);
    for (cv::Point2f& q : d.clutter) {
        q.x = r.get<float>();
        q.y = r.get<float>();
    }
    uint32_t nl = r.get<uint32_t>();
    // Zero levels would contradict the flag, as a model without levels counts as empty.
    check(nl >= 1 && nl <= 10, KY_ERR_FILE_FORMAT);
    d.level.resize(nl);
    for (ShapeLevel& L : d.level) {
        L.angleStep = r.get<double>();
        L.scaleStep = r.get<double>();
        uint32_t np = r.get<uint32_t>();
        // Four f32 per point, 16 bytes.
        check(np <= r.left() / 16, KY_ERR_FILE_FORMAT);
        L.pts.resize(np);
        for (ModelPoint& p : L.pts) {
            p.x = r.get<float>();
            p.y = r.get<float>();
            p.dx = r.get<float>();
            p.dy = r.get<float>();
        }
    }
    // Also supplies the levels' radii, which the payload does not hold. The clutter origin is not
    // part of ShapeData and is checked separately below.
    validate(d);
    check(std::isfinite(at.x) && std::isfinite(at.y), KY_ERR_FILE_FORMAT);
    auto t = std::dynamic_pointer_cast<ImageObj>(r.object(KY_TYPE_IMAGE));
    auto re = std::dynamic_pointer_cast<RegionObj>(r.object(KY_TYPE_REGION));
    auto cl = std::dynamic_pointer_cast<RegionObj>(r.object(KY_TYPE_REGION));
    check(t && re && cl, KY_ERR_FILE_FORMAT);
    check(t->mat.cols == d.templW && t->mat.rows == d.templH, KY_ERR_FILE_FORMAT);
    m->set(std::move(d), t->mat, re->re);
    m->clutterRegion = cl->re;
    m->clutterAt = at;
    return m;
}

template <int32_t Type>
ObjPtr make() {
    return std::make_shared<ShapeModelObj>(Type);
}

// The payload does not name the type, so make and decode are instantiated per type code while
// encode is shared.
const ObjectKindRegistration regShape({KY_TYPE_SHAPE_MODEL, &make<KY_TYPE_SHAPE_MODEL>, &encode,
                                       &decode<KY_TYPE_SHAPE_MODEL>});
const ObjectKindRegistration regPattern({KY_TYPE_PATTERN_MODEL, &make<KY_TYPE_PATTERN_MODEL>, &encode,
                                         &decode<KY_TYPE_PATTERN_MODEL>});
const ObjectKindRegistration regFast({KY_TYPE_FAST_MODEL, &make<KY_TYPE_FAST_MODEL>, &encode,
                                      &decode<KY_TYPE_FAST_MODEL>});
const ObjectKindRegistration regHandle({KY_TYPE_SHAPE_HANDLE, &make<KY_TYPE_SHAPE_HANDLE>, &encode,
                                        &decode<KY_TYPE_SHAPE_HANDLE>});

}  // namespace
}  // namespace ky::match
