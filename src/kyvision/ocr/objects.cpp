// The character recognition objects and their object-file payloads.
//
// Payloads (little-endian):
//   segmentation parameters  i32 method, min width, max width, min height,
//                            max height
//   sample set   u32 count; per sample u32 class length and its bytes,
//                f64 row, column, phi, len1, len2, the image (8-bit grey)
//                as a nested object
//   classifier   u32 kind (1 SVM, 2 network), u32 width, height,
//                gradients (0 or 1), hidden units, cells, bins; u32 class
//                count, per class u32 length and its bytes, then per class
//                f32 least, largest and median log aspect ratio; u64 model text
//                length and the text (cv::FileStorage YAML)
// Every size is checked against the bytes present, and the model against
// the settings and classes, before anything is built from it.
#include <cmath>
#include <set>

#include "kyvision/core/objfile.hpp"
#include "kyvision/ocr/ocr.hpp"

namespace ky::ocr {

namespace {

// Checked downcast used by the assign and encode functions. The pointer form of dynamic_cast
// yields null for another type, which becomes KY_ERR_WRONG_TYPE instead of std::bad_cast. The
// result refers to src itself, so it must not outlive it.
template <class T>
const T& same(const Object& src) {
    auto p = dynamic_cast<const T*>(&src);
    if (!p) fail(KY_ERR_WRONG_TYPE);
    return *p;
}

// Applied when a payload is read: getText refuses longer strings with KY_ERR_FILE_FORMAT.
constexpr uint32_t kMaxName = 255;
// Bounds both the segmentation sizes and the sides of a sample image.
constexpr int32_t kMaxSample = 4096;

void putText(ObjWriter& w, const std::string& s) {
    w.put<uint32_t>(static_cast<uint32_t>(s.size()));
    w.bytes(s.data(), s.size());
}
// Counterpart of putText. The length is tested before any bytes are taken, so a damaged length is
// refused early. Sample labels may be empty, class names may not.
std::string getText(ObjReader& r, bool allowEmpty) {
    const uint32_t n = r.get<uint32_t>();
    check(n <= kMaxName && (allowEmpty || n > 0), KY_ERR_FILE_FORMAT);
    const uint8_t* p = r.take(n);
    return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

// ------------------------------------------------------------ parameters
ObjPtr SegParamObj::clone() const {
    auto o = std::make_shared<SegParamObj>();
    o->s = s;
    return o;
}
// A wrong type fails inside same, before s is touched.
void SegParamObj::assign(const Object& src) { s = same<SegParamObj>(src).s; }

// ------------------------------------------------------------ samples
SamplesObj::~SamplesObj() {
    // An image can outlive the set through another shared pointer, so each is detached first.
    for (auto& x : items) drop(x);
}
void SamplesObj::drop(Sample& x) {
    // A handed-out image leaves the object table with its sample.
    if (!x.image) return;
    // owner was set to this set by imageHandle and would dangle once the set or the sample is
    // gone.
    x.image->owner = nullptr;
    // Taking the handle and zeroing it in one step means it is unregistered once, even if drop
    // runs again; zero means that no handle is held.
    if (KyHandle h = x.image->handle.exchange(0)) (void)unregister(h);
}
ObjPtr SamplesObj::clone() const {
    auto o = std::make_shared<SamplesObj>();
    o->assign(*this);
    return o;
}
void SamplesObj::assign(const Object& src) {
    const auto& s = same<SamplesObj>(src);
    // Going on would replace the images and so invalidate handles already given out for them.
    if (&s == this) return;
    // Copying the vector still shares the image pointers. The loop therefore gives each sample a
    // fresh ImageObj with its own pixels, so neither set sees changes to the other's images.
    std::vector<Sample> copy = s.items;
    for (auto& x : copy) {
        auto i = std::make_shared<ImageObj>();
        i->mat = x.image->mat.clone();
        x.image = std::move(i);
    }
    // Old samples go only once the copy is complete, so a failure while cloning leaves the set as
    // it was.
    clear();
    items = std::move(copy);
}
void SamplesObj::clear() {
    for (auto& x : items) drop(x);
    items.clear();
}
// i must be below items.size(). Later samples move down by one index.
void SamplesObj::remove(size_t i) {
    drop(items[i]);
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
}
// i must be a valid index. The owner set here is what drop clears again.
KyHandle SamplesObj::imageHandle(size_t i) {
    auto& img = items[i].image;
    img->owner = this;
    return ensureHandle(img);
}

// ------------------------------------------------------------ classifier
ObjPtr ClassifierObj::clone() const {
    auto o = std::make_shared<ClassifierObj>();
    o->assign(*this);
    return o;
}
// Also the last step of train, which builds a complete classifier aside and copies it in here.
void ClassifierObj::assign(const Object& src) {
    const auto& s = same<ClassifierObj>(src);
    if (&s == this) return;
    kind = s.kind;
    feat = s.feat;
    hidden = s.hidden;
    classes = s.classes;
    aspect = s.aspect;
    model = s.model;  // trained models are never changed: shared
    modelText = s.modelText;
    // Shared like the model: setModel builds new tables and swaps the pointer, it does not edit
    // existing ones.
    svm = s.svm;
}
// Releases only this object's references; classifiers that share the model keep theirs. With the
// kind back at None, train and classify refuse the object.
void ClassifierObj::clear() {
    kind = Kind::None;
    feat = FeatureSettings{};
    hidden = 0;
    classes.clear();
    aspect.clear();
    model.reset();
    modelText.clear();
    svm.reset();
}

namespace {

// ------------------------------------------------------------ payloads
void encodeParam(const Object& o, ObjWriter& w) {
    // The order of the fields must match decodeParam.
    const SegSettings& s = same<SegParamObj>(o).s;
    for (int32_t v : {s.method, s.minWidth, s.maxWidth, s.minHeight, s.maxHeight}) w.put<int32_t>(v);
}
ObjPtr decodeParam(ObjReader& r) {
    auto o = std::make_shared<SegParamObj>();
    SegSettings& s = o->s;
    s.method = r.get<int32_t>();
    s.minWidth = r.get<int32_t>();
    s.maxWidth = r.get<int32_t>();
    s.minHeight = r.get<int32_t>();
    s.maxHeight = r.get<int32_t>();
    // The chained comparisons put all four sizes within 1..kMaxSample: a minimum of 5 with a
    // maximum of 4 is refused.
    check((s.method == 0 || s.method == 1) && s.minWidth >= 1 && s.minWidth <= s.maxWidth && s.maxWidth <= kMaxSample &&
              s.minHeight >= 1 && s.minHeight <= s.maxHeight && s.maxHeight <= kMaxSample,
          KY_ERR_FILE_FORMAT);
    return o;
}

void encodeSamples(const Object& o, ObjWriter& w) {
    const auto& s = same<SamplesObj>(o);
    w.put<uint32_t>(static_cast<uint32_t>(s.items.size()));
    for (const Sample& x : s.items) {
        putText(w, x.cls);
        for (double v : {x.row, x.col, x.phi, x.len1, x.len2}) w.put<double>(v);
        w.object(x.image);
    }
}
ObjPtr decodeSamples(ObjReader& r) {
    const uint32_t count = r.get<uint32_t>();
    // A sample takes at least its class length, five doubles and a framed
    // image header.
    check(count <= r.left() / (4 + 40 + 12 + 16), KY_ERR_FILE_FORMAT);
    auto o = std::make_shared<SamplesObj>();
    // The count was bounded by the bytes left, so this cannot reserve for samples that the payload
    // has no room for: 720 bytes allow at most 720 / 72 = 10.
    o->items.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        Sample x;
        // An unlabelled sample may be stored; train is what rejects it.
        x.cls = getText(r, true);
        x.row = r.get<double>();
        x.col = r.get<double>();
        x.phi = r.get<double>();
        x.len1 = r.get<double>();
        x.len2 = r.get<double>();
        check(std::isfinite(x.row) && std::isfinite(x.col) && std::isfinite(x.phi) && std::isfinite(x.len1) &&
                  std::isfinite(x.len2) && x.len1 >= 0 && x.len2 >= 0,
              KY_ERR_FILE_FORMAT);
        // The static cast checks nothing itself and relies on the type requested from r.object.
        x.image = std::static_pointer_cast<ImageObj>(r.object(KY_TYPE_IMAGE));
        const cv::Mat& m = x.image->mat;
        // features reads the pixels as single bytes, so any other pixel type would be misread.
        check(!m.empty() && m.type() == CV_8UC1 && m.cols <= kMaxSample && m.rows <= kMaxSample, KY_ERR_FILE_FORMAT);
        o->items.push_back(std::move(x));
    }
    return o;
}

void encodeClassifier(const Object& o, ObjWriter& w) {
    const auto& c = same<ClassifierObj>(o);
    check(c.kind != Kind::None && c.trained(), KY_ERR_EMPTY_OBJECT);
    w.put<uint32_t>(static_cast<uint32_t>(c.kind));
    // Cells and bins are compile-time constants, stored so that decodeClassifier can refuse a
    // model trained on another histogram layout.
    for (int32_t v : {c.feat.width, c.feat.height, c.feat.gradients, c.hidden, FeatureSettings::kCells, FeatureSettings::kBins})
        w.put<uint32_t>(static_cast<uint32_t>(v));
    w.put<uint32_t>(static_cast<uint32_t>(c.classes.size()));
    for (const auto& n : c.classes) putText(w, n);
    for (const auto& a : c.aspect) {
        w.put<float>(a[0]);
        w.put<float>(a[1]);
        w.put<float>(a[2]);
    }
    // The text kept from training or loading is written, so the model is not serialised again.
    w.put<uint64_t>(c.modelText.size());
    w.bytes(c.modelText.data(), c.modelText.size());
}
ObjPtr decodeClassifier(ObjReader& r) {
    auto o = std::make_shared<ClassifierObj>();
    const uint32_t kind = r.get<uint32_t>();
    const uint32_t width = r.get<uint32_t>(), height = r.get<uint32_t>(), gradients = r.get<uint32_t>();
    const uint32_t hidden = r.get<uint32_t>(), cells = r.get<uint32_t>(), bins = r.get<uint32_t>();
    check(kind == 1 || kind == 2, KY_ERR_FILE_FORMAT);
    check(width >= 4 && width <= 64 && height >= 4 && height <= 64 && gradients <= 1, KY_ERR_FILE_FORMAT);
    check(cells == FeatureSettings::kCells && bins == FeatureSettings::kBins, KY_ERR_FILE_FORMAT);
    // An SVM has no hidden layer, so its field must be 0; a network needs 1 to 1024 units and
    // gradient features.
    check(kind == 1 ? hidden == 0 : (hidden >= 1 && hidden <= 1024 && gradients == 1), KY_ERR_FILE_FORMAT);
    const uint32_t count = r.get<uint32_t>();
    // Two classes are the least that classify can handle, as it divides votes by n - 1. Each name
    // takes at least 5 bytes, a 4-byte length and one character, so 100 bytes left allow at most
    // 20 classes.
    check(count >= 2 && count <= 4096 && count <= r.left() / 5, KY_ERR_FILE_FORMAT);
    std::set<std::string> seen;
    for (uint32_t i = 0; i < count; ++i) {
        std::string n = getText(r, false);
        // A repeated name makes insert report false; with the order check below, names are
        // strictly ascending.
        check(seen.insert(n).second, KY_ERR_FILE_FORMAT);
        o->classes.push_back(std::move(n));
    }
    // Classes are kept in byte order (the ids training gives them).
    check(std::is_sorted(o->classes.begin(), o->classes.end()), KY_ERR_FILE_FORMAT);
    // Three 4-byte floats per class.
    check(count <= r.left() / 12, KY_ERR_FILE_FORMAT);
    for (uint32_t i = 0; i < count; ++i) {
        const float lo = r.get<float>(), hi = r.get<float>(), mid = r.get<float>();
        // Stored as least, largest, median, the order in which fits reads the first two.
        check(std::isfinite(lo) && std::isfinite(hi) && std::isfinite(mid) && lo <= mid && mid <= hi, KY_ERR_FILE_FORMAT);
        o->aspect.emplace_back(lo, hi, mid);
    }
    const uint64_t len = r.get<uint64_t>();
    check(len >= 1 && len <= r.left(), KY_ERR_FILE_FORMAT);
    std::string text(reinterpret_cast<const char*>(r.take(len)), static_cast<size_t>(len));
    check(text.find('\0') == std::string::npos, KY_ERR_FILE_FORMAT);
    o->kind = static_cast<Kind>(kind);
    o->feat.width = static_cast<int32_t>(width);
    o->feat.height = static_cast<int32_t>(height);
    o->feat.gradients = static_cast<int32_t>(gradients);
    o->hidden = static_cast<int32_t>(hidden);
    // feat must be filled by now, since the feature count depends on it: 8 x 10 pixels with
    // gradients give 80 ink values, 1 aspect value and 4 x 4 x 8 = 128 histogram values, 209 in
    // all.
    auto model = modelFromText(text, o->kind, o->feat.count(), o->hidden, static_cast<int32_t>(count));
    // Needs kind and classes in place: for an SVM it reads one decision function per pair of
    // classes, 6 for 4 classes.
    setModel(*o, std::move(model), std::move(text));
    return o;
}

// Namespace-scope constants, constructed during static initialisation. Each ties a type code to a
// maker of empty objects and an encode/decode pair, which must change together.
const ObjectKindRegistration paramKind({KY_TYPE_OCR_SEG_PARAM, [] { return ObjPtr(std::make_shared<SegParamObj>()); },
                                        encodeParam, decodeParam});
const ObjectKindRegistration samplesKind({KY_TYPE_OCR_SAMPLES, [] { return ObjPtr(std::make_shared<SamplesObj>()); },
                                          encodeSamples, decodeSamples});
const ObjectKindRegistration classifierKind({KY_TYPE_OCR_CLASSIFIER,
                                             [] { return ObjPtr(std::make_shared<ClassifierObj>()); }, encodeClassifier,
                                             decodeClassifier});

}  // namespace

}  // namespace ky::ocr
