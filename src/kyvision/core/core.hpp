// Object model and handle table of the vision library.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "kyvision/kyvision.h"
#include "kyvision/core/region.hpp"

namespace ky {

// Thrown inside the library and turned into a result code at the entry
// point.
struct Error {
    int32_t code;
};
[[noreturn]] inline void fail(int32_t code) { throw Error{code}; }
inline void check(bool ok, int32_t code) {
    if (!ok) fail(code);
}

class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;
    virtual int32_t type() const = 0;
    virtual std::shared_ptr<Object> clone() const = 0;
    // Deep copy of an object of the same type into this one.
    virtual void assign(const Object& src) = 0;
    virtual void clear() = 0;
    virtual bool empty() const = 0;

    // Handle under which the object is registered, 0 when it has none.
    std::atomic<KyHandle> handle{0};
    // Container that owns the object (list, pointer cell); the object
    // cannot be released on its own while set.
    std::atomic<const void*> owner{nullptr};
};
using ObjPtr = std::shared_ptr<Object>;

// ------------------------------------------------------------ handle table
KyHandle registerObject(const ObjPtr& obj);
// Registers the object unless it has a handle already; returns the handle.
KyHandle ensureHandle(const ObjPtr& obj);
ObjPtr lookup(KyHandle h);  // nullptr when invalid
// Removes the handle; the object lives on while others hold it.
bool unregister(KyHandle h);
int32_t liveCount();

ObjPtr lookupOrFail(KyHandle h);
template <class T>
std::shared_ptr<T> get(KyHandle h) {
    ObjPtr o = lookupOrFail(h);
    auto t = std::dynamic_pointer_cast<T>(o);
    if (!t) fail(KY_ERR_WRONG_TYPE);
    return t;
}
ObjPtr createObject(int32_t type);  // nullptr for an unknown type

// Object types whose class lives in a family folder (models, parameters,
// results) register their kind once, at load time, with a static
// ObjectKindRegistration in that folder: how to make an empty object and,
// where the type is stored in object files, how its payload is written and
// read (ObjWriter and ObjReader, objfile.hpp). A reader checks every size
// against the bytes present before it allocates.
class ObjWriter;
class ObjReader;
struct ObjectKind {
    int32_t type = 0;
    ObjPtr (*make)() = nullptr;
    void (*encode)(const Object&, ObjWriter&) = nullptr;  // null: not stored in files
    ObjPtr (*decode)(ObjReader&) = nullptr;
};
// The registered kind of a type, or nullptr.
const ObjectKind* objectKind(int32_t type);
struct ObjectKindRegistration {
    explicit ObjectKindRegistration(const ObjectKind& kind);
};
// The object of a handle, looking through a pointer object.
ObjPtr lookThrough(KyHandle h);

// ------------------------------------------------------------ object types
class ImageObj final : public Object {
public:
    cv::Mat mat;  // CV_8U, CV_16U or CV_32F with 1..4 channels
    int32_t type() const override { return KY_TYPE_IMAGE; }
    ObjPtr clone() const override;
    void assign(const Object& src) override;
    void clear() override { mat.release(); }
    bool empty() const override { return mat.empty(); }
};

// Where a matrix holds the matches a find operation of the matching family
// gave: which columns hold the angle, the scale, the score and the model
// index (-1: none), and the box of each model relative to the point a match
// reports, at angle 0 and scale 1 (x = column, y = row). With it, matches
// can be compared by their overlap later.
struct MatchBoxes {
    int32_t angleCol = -1, scaleCol = -1, scoreCol = 2, modelCol = -1;
    std::vector<cv::Rect2d> boxes;  // per model index
};

class MatrixObj final : public Object {
public:
    cv::Mat mat;  // CV_64FC1
    int32_t type() const override { return KY_TYPE_MATRIX; }
    ObjPtr clone() const override;
    void assign(const Object& src) override;
    void clear() override {
        mat.release();
        boxes_.reset();
    }
    bool empty() const override { return mat.empty(); }

    // The matches' boxes, kept by copies; read only while the matrix holds
    // the values they were set with (any other operation that writes the
    // matrix leaves them behind).
    void setMatchBoxes(std::shared_ptr<const MatchBoxes> b) {
        boxes_ = std::move(b);
        boxesOf_ = boxes_ ? valuesHash() : 0;
    }
    const MatchBoxes* matchBoxes() const {
        return boxes_ && boxesOf_ == valuesHash() ? boxes_.get() : nullptr;
    }

private:
    uint64_t valuesHash() const;
    std::shared_ptr<const MatchBoxes> boxes_;
    uint64_t boxesOf_ = 0;
};

class RegionObj final : public Object {
public:
    Region re;
    int32_t type() const override { return KY_TYPE_REGION; }
    ObjPtr clone() const override;
    void assign(const Object& src) override;
    void clear() override { re = Region(); }
    bool empty() const override { return re.empty(); }
};

class ContourObj final : public Object {
public:
    std::vector<cv::Point2d> points;  // x = column, y = row
    bool closed = false;
    // Per point, for contours taken from an image: the edge's amplitude and
    // the direction of its gradient (radians, towards the brighter side, as
    // angles are measured everywhere). Empty otherwise; operations that
    // change the points leave them behind: they are read only while the
    // points are the ones they were taken with (edgeOf).
    std::vector<cv::Vec2d> edge;
    uint64_t edgeOf = 0;  // pointsHash(points) when edge was set
    static uint64_t pointsHash(const std::vector<cv::Point2d>& p) {
        uint64_t h = 1469598103934665603ull;  // FNV-1a over the coordinates' bytes
        const auto* b = reinterpret_cast<const unsigned char*>(p.data());
        for (size_t i = 0; i < p.size() * sizeof(cv::Point2d); ++i) h = (h ^ b[i]) * 1099511628211ull;
        return h ^ p.size();
    }
    bool hasEdge() const { return !points.empty() && edge.size() == points.size() && edgeOf == pointsHash(points); }
    int32_t type() const override { return KY_TYPE_CONTOUR; }
    ObjPtr clone() const override;
    void assign(const Object& src) override;
    void clear() override {
        points.clear();
        edge.clear();
        closed = false;
    }
    bool empty() const override { return points.empty(); }
};

// A correction map from measured to true (row, col) points: method 0
// affine, 1 projective (3 x 3 homogeneous, rows of (row, col, 1)), 2
// polynomial of degree 2 (2 x 6: row' and col' as c . (1, r, c, r^2, r c,
// c^2) of the points centred on `origin` and divided by `scale`).
class CorrectionObj final : public Object {
public:
    int32_t method = -1;  // -1: empty
    cv::Mat coef;         // CV_64F
    cv::Point2d origin{0, 0};
    double scale = 1;
    int32_t type() const override { return KY_TYPE_CORRECTION; }
    ObjPtr clone() const override;
    void assign(const Object& src) override;
    void clear() override {
        method = -1;
        coef.release();
    }
    bool empty() const override { return method < 0; }
};

// A measuring object: one region along which a grey profile is taken (the
// 1D measuring of ky_meas_gen...), or a measurer of many regions placed
// across a path whose edges are fitted (line, circle, rectangle, ellipse,
// contour). Each region is a rotated rectangle: profiles run from
// centre - len1 dir(phi) to centre + len1 dir(phi), averaged across 2 len2.
struct MeasureRegion {
    double row = 0, col = 0, phi = 0, len1 = 0, len2 = 0;
};
class MeasureObj final : public Object {
public:
    // 0 empty; measurers 1 line, 2 circle, 3 rectangle, 4 ellipse, 5
    // contour (ky_meas_mrType); single regions 10 rectangle, 11 rotated
    // rectangle, 12 arc.
    int32_t kind = 0;
    std::vector<double> shape;  // the shape's parameters as given
    std::vector<MeasureRegion> regions;
    std::vector<cv::Point2d> path;  // contour measurers (x = column, y = row)
    int32_t interpolation = 1;
    double sigma = 1.0, threshold = 20.0;
    int32_t transition = 0, select = 0;
    int32_t method = 0, iterations = 3;
    double clipping = 3.0, minScore = 0.5;
    double length = 0, width = 0;
    int32_t type() const override { return KY_TYPE_MEASURE; }
    ObjPtr clone() const override {
        auto o = std::make_shared<MeasureObj>();
        o->assign(*this);
        return o;
    }
    void assign(const Object& src) override;
    void clear() override {
        kind = 0;
        shape.clear();
        regions.clear();
        path.clear();
    }
    bool empty() const override { return kind == 0; }
};

class FileListObj final : public Object {
public:
    std::vector<std::string> paths;
    int32_t type() const override { return KY_TYPE_FILE_LIST; }
    ObjPtr clone() const override;
    void assign(const Object& src) override;
    void clear() override { paths.clear(); }
    bool empty() const override { return paths.empty(); }
};

// Re-entrant mutex with try-lock; unlocking by a thread that does not hold
// it is refused.
// A model or parameter object the library does not compute yet: it has its
// type and is empty.
class ModelObj : public Object {
public:
    explicit ModelObj(int32_t type) : type_(type) {}
    int32_t type() const override { return type_; }
    ObjPtr clone() const override { return std::make_shared<ModelObj>(type_); }
    void assign(const Object& src) override {
        if (src.type() != type_) fail(KY_ERR_WRONG_TYPE);
    }
    void clear() override {}
    bool empty() const override { return true; }

private:
    int32_t type_;
};

// An NCC model: the template (its domain cut out) and its search settings.
// The template image and domain region are handed out under handles of
// their own, released with the model.
class NccModelObj final : public Object {
public:
    ~NccModelObj() override;
    int32_t type() const override { return KY_TYPE_NCC_MODEL; }
    ObjPtr clone() const override;
    void assign(const Object& src) override;
    void clear() override;
    bool empty() const override;
    void set(cv::Mat templ, Region domain, int32_t levels, double angleStart, double angleExtent);
    const cv::Mat& templ() const { return templ_->mat; }
    const Region& region() const { return region_->re; }
    int32_t levels() const { return levels_; }
    double angleStart() const { return angleStart_; }
    double angleExtent() const { return angleExtent_; }
    KyHandle templateHandle();
    KyHandle regionHandle();

private:
    void dropHandles();
    std::shared_ptr<ImageObj> templ_ = std::make_shared<ImageObj>();
    std::shared_ptr<RegionObj> region_ = std::make_shared<RegionObj>();
    int32_t levels_ = 0;
    double angleStart_ = 0, angleExtent_ = 0;
};

class MutexObj final : public Object {
public:
    int32_t type() const override { return KY_TYPE_MUTEX; }
    ObjPtr clone() const override { return std::make_shared<MutexObj>(); }
    void assign(const Object&) override {}
    void clear() override {}
    bool empty() const override { return false; }
    void lock();
    bool tryLock();
    bool unlock();

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::thread::id holder_{};
    int depth_ = 0;
};

// Plain list. Elements the list owns carry owner == this; a list that only
// views elements of someone else (the view of a pointer list) does not.
class ListObj final : public Object {
public:
    ~ListObj() override;
    int32_t type() const override { return KY_TYPE_LIST; }
    ObjPtr clone() const override;
    void assign(const Object& src) override;
    void clear() override;
    bool empty() const override;

    std::vector<ObjPtr> snapshot() const;
    size_t size() const;
    ObjPtr at(size_t i) const;  // nullptr when out of range
    // Takes ownership of a fresh object (not registered, no owner).
    void push(ObjPtr o);
    // Replaces all elements with fresh objects.
    void setItems(std::vector<ObjPtr> items);
    // View elements owned by others.
    void setView(std::vector<ObjPtr> items);
    // Takes the elements out (ownership passes to the caller).
    std::vector<ObjPtr> takeItems();

private:
    void dropLocked();
    mutable std::mutex m_;
    std::vector<ObjPtr> items_;
};

// Shared cell behind pointer objects: the wrapped object and its mutex.
struct PtrCell {
    explicit PtrCell(ObjPtr o);
    ~PtrCell();
    KyHandle mutexHandle();
    ObjPtr obj;
    std::shared_ptr<MutexObj> mutex;
    std::mutex m;
};
using CellPtr = std::shared_ptr<PtrCell>;

class PtrObj final : public Object {
public:
    int32_t type() const override { return KY_TYPE_PTR_OBJ; }
    ObjPtr clone() const override;
    void assign(const Object& src) override;
    void clear() override;
    bool empty() const override;
    CellPtr getCell() const;
    void setCell(CellPtr c);
    // Gives the object a private copy when its cell is shared.
    void detach();

private:
    mutable std::mutex m_;
    CellPtr cell_;
};

class PtrListObj final : public Object {
public:
    ~PtrListObj() override;
    int32_t type() const override { return KY_TYPE_PTR_LIST; }
    ObjPtr clone() const override;
    void assign(const Object& src) override;
    void clear() override;
    bool empty() const override;
    // The wrapped objects, in order.
    std::vector<ObjPtr> objects();
    // The plain view handed out for the list, brought up to date.
    std::shared_ptr<ListObj> listView();
    size_t count();
    CellPtr cellAt(int32_t index);  // KY_ERR_OUT_OF_RANGE outside
    // position -1 appends
    void insertCell(CellPtr c, int32_t pos);
    void eraseCell(int32_t pos);  // KY_ERR_NO_ELEMENT outside
    void appendCells(const std::vector<CellPtr>& add);
    void setCells(std::vector<CellPtr> c);
    // Gives every shared element a private copy.
    void detach();
    std::vector<CellPtr> cells;
    std::shared_ptr<ListObj> view;  // plain view handed out by ky_ptr_getList
    std::mutex m;

private:
    std::vector<ObjPtr> objectsLocked() const;
};

// A new pointer object sharing o; nullptr when o belongs to a container.
std::shared_ptr<PtrObj> pointerTo(const ObjPtr& o);
// A pointer list taking over the elements of l.
std::shared_ptr<PtrListObj> pointerListFrom(ListObj& l);
// Cells standing for the elements of an object: shared where it shares
// (pointer list, pointer object), fresh copies otherwise (list elements, a
// single object).
std::vector<CellPtr> cellsOf(const ObjPtr& o);

// The object of a handle, looking through a pointer object, as type T.
template <class T>
std::shared_ptr<T> getThrough(KyHandle h) {
    auto t = std::dynamic_pointer_cast<T>(lookThrough(h));
    check(t != nullptr, KY_ERR_WRONG_TYPE);
    return t;
}
// The same for an object that must not be empty.
template <class T>
std::shared_ptr<T> filled(KyHandle h) {
    auto t = getThrough<T>(h);
    check(!t->empty(), KY_ERR_EMPTY_OBJECT);
    return t;
}

// -------------------------------------------------------------- parameters
struct ClipSize {
    int32_t width = 0, height = 0;
};
ClipSize clipSize();
void setClipSize(int32_t w, int32_t h);
std::string dataDir();
// Path as given, '\\' turned into '/', relative paths under DataDir.
std::string resolvePath(const char* path);
// "Neighborhood" parameter (4 or 8)
int32_t neighbourhoodDefault();

// Runs f and turns exceptions into result codes.
template <class F>
int32_t guard(F&& f) noexcept {
    try {
        f();
        return KY_OK;
    } catch (const Error& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return KY_ERR_NO_MEMORY;
    } catch (const std::length_error&) {
        return KY_ERR_NO_MEMORY;
    } catch (const cv::Exception& e) {
        return e.code == cv::Error::StsNoMem ? KY_ERR_NO_MEMORY : KY_ERR_INTERNAL;
    } catch (...) {
        return KY_ERR_INTERNAL;
    }
}

}  // namespace ky
