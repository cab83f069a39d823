/*
 * Keeps the objects behind the C handles: it creates them by type number, enters them in a slot
 * table, turns handles back into shared pointers and drops them. On top of that sit the copy rules
 * of the object types and the containers. A container marks its elements as owned and takes their
 * handles out of the table when it lets them go. Pointer objects and pointer lists instead share
 * cells, each with one target and one mutex. Inserting, appending or replacing cells takes the
 * link mutex first and the list's own mutex second.
 */
#include "kyvision/core/core.hpp"

#include <array>
#include <deque>
#include <unordered_set>

namespace ky {

// ------------------------------------------------------------ handle table
//
// A handle is magic (8 bits) | generation (24 bits) | slot index (32 bits).
// Slots live in fixed chunks that are never moved, so a reader finds its
// slot without the allocation lock; the slot itself is guarded by one of a
// set of striped mutexes. A released slot's generation moves on, so old
// handles stop matching; freed slots are reused first-in first-out.
namespace {

// Stands in the top byte of a handle, so 0 and ordinary small integers are refused before the
// table is touched.
constexpr uint64_t kMagic = 0xA5;
// Splits a slot index into chunk and place: index 70000 is chunk 1, place 70000 - 65536 = 4464.
constexpr uint32_t kChunkBits = 16;
constexpr uint32_t kChunkSize = 1u << kChunkBits;
constexpr uint32_t kMaxChunks = 256;  // 16M objects
// The stripe is the index modulo this number, so slots 5 and 133 share a mutex. Code that holds
// one stripe must not touch another slot, which may need the same lock.
constexpr uint32_t kStripes = 128;

// An empty obj marks a free slot. gen starts at 1 and skips 0 when it wraps; both fields are read
// and written under the slot's stripe.
struct Slot {
    uint32_t gen = 1;
    ObjPtr obj;
};

// Three kinds of protection: chunk pointers are atomic and set once, a slot's content is under its
// stripe, and freeList and used are under allocM. The functions below do not hold allocM and a
// stripe together, so the two have no lock order to keep.
struct Table {
    std::array<std::atomic<Slot*>, kMaxChunks> chunks{};
    std::array<std::mutex, kStripes> stripes;
    std::mutex allocM;
    std::deque<uint32_t> freeList;
    uint32_t used = 0;  // slots handed out so far (under allocM)
    // Changed outside both locks, so during a registration or release it can briefly differ from
    // the number of filled slots.
    std::atomic<int32_t> live{0};

    Slot* slot(uint32_t idx) {
        // The acquire pairs with the release store in registerObject: a thread that sees the chunk
        // pointer also sees its slots constructed. A chunk not yet allocated gives null.
        Slot* c = chunks[idx >> kChunkBits].load(std::memory_order_acquire);
        return c ? &c[idx & (kChunkSize - 1)] : nullptr;
    }
};

Table& table() {
    static Table* t = new Table();  // never destroyed: objects may outlive static destruction
    return *t;
}

// Tests the form of a handle, not whether it is alive. 0xA500000100000005 gives gen 1 and idx 5.
// The limit on idx keeps the chunk number inside the array.
bool decode(KyHandle h, uint32_t& idx, uint32_t& gen) {
    if ((h >> 56) != kMagic) return false;
    gen = static_cast<uint32_t>((h >> 32) & 0xFFFFFF);
    idx = static_cast<uint32_t>(h & 0xFFFFFFFF);
    return idx < kMaxChunks * kChunkSize;
}

}  // namespace

// obj must not be null. An object that already has a handle would get a second slot, since no test
// is made here; ensureHandle makes it. The new reference in the table keeps the object alive until
// unregister.
KyHandle registerObject(const ObjPtr& obj) {
    Table& t = table();
    uint32_t idx;
    {
        std::lock_guard lk(t.allocM);
        // A freed slot waits until more than 1024 are queued, or the table is full: with 1024
        // waiting a new slot is taken, with 1025 the oldest is reused. The delay makes a slot's
        // generations advance slowly, so an old handle takes far longer to match again.
        if (!t.freeList.empty() && (t.freeList.size() > 1024 || t.used >= kMaxChunks * kChunkSize)) {
            idx = t.freeList.front();
            t.freeList.pop_front();
        } else {
            if (t.used >= kMaxChunks * kChunkSize) fail(KY_ERR_NO_MEMORY);
            idx = t.used;
            uint32_t ci = idx >> kChunkBits;
            // Allocated before used is advanced, so if memory runs out no slot number is lost.
            if (!t.chunks[ci].load()) t.chunks[ci].store(new Slot[kChunkSize], std::memory_order_release);
            ++t.used;
        }
    }
    Slot* s = t.slot(idx);
    uint32_t gen;
    {
        // obj and gen are handled under one lock, so the handle built below carries the generation
        // that belongs to this object.
        std::lock_guard lk(t.stripes[idx % kStripes]);
        s->obj = obj;
        gen = s->gen;
    }
    KyHandle h = (kMagic << 56) | (static_cast<uint64_t>(gen) << 32) | idx;
    obj->handle.store(h);
    t.live.fetch_add(1);
    return h;
}

KyHandle ensureHandle(const ObjPtr& obj) {
    if (!obj) return 0;
    KyHandle h = obj->handle.load();
    if (h) return h;
    static std::mutex m;  // two threads must not register one element twice
    std::lock_guard lk(m);
    // Read again under the lock: another thread may have registered the object while this one
    // waited.
    h = obj->handle.load();
    return h ? h : registerObject(obj);
}

// Null covers a malformed handle, a chunk not yet allocated, a free slot and a generation that has
// moved on.
ObjPtr lookup(KyHandle h) {
    uint32_t idx, gen;
    if (!decode(h, idx, gen)) return nullptr;
    Table& t = table();
    Slot* s = t.slot(idx);
    if (!s) return nullptr;
    // The shared pointer is copied under the stripe, so the object stays alive for the caller even
    // if another thread releases the handle right after.
    std::lock_guard lk(t.stripes[idx % kStripes]);
    if (s->gen != gen || !s->obj) return nullptr;
    return s->obj;
}

ObjPtr lookupOrFail(KyHandle h) {
    ObjPtr o = lookup(h);
    if (!o) fail(KY_ERR_INVALID_HANDLE);
    return o;
}

bool unregister(KyHandle h) {
    uint32_t idx, gen;
    if (!decode(h, idx, gen)) return false;
    Table& t = table();
    Slot* s = t.slot(idx);
    if (!s) return false;
    ObjPtr dropped;
    {
        std::lock_guard lk(t.stripes[idx % kStripes]);
        if (s->gen != gen || !s->obj) return false;
        // Moved out so that the object is not destroyed under the stripe. Its destructor may
        // unregister elements whose slots share this stripe, and locking a std::mutex twice in one
        // thread would hang.
        dropped = std::move(s->obj);
        s->obj.reset();
        // Kept to the 24 bits a handle has room for: after 0xFFFFFF comes 0, which is replaced by
        // 1.
        s->gen = (s->gen + 1) & 0xFFFFFF;
        if (s->gen == 0) s->gen = 1;
    }
    KyHandle expected = h;
    // Clears the object's own record just if it still names this handle; a newer registration is
    // left in place.
    dropped->handle.compare_exchange_strong(expected, 0);
    {
        // The slot is queued after it has been emptied and its generation moved on, so
        // registerObject cannot get a slot that is still in use.
        std::lock_guard lk(t.allocM);
        t.freeList.push_back(idx);
    }
    t.live.fetch_sub(1);
    dropped.reset();  // may run destructors that unregister contained objects
    return true;
}

// Follows one pointer object to its target, so image or matrix calls can work on either. It goes
// one step, not through a chain. A pointer without a target gives KY_ERR_EMPTY_OBJECT, not an
// invalid handle.
ObjPtr lookThrough(KyHandle h) {
    ObjPtr o = lookupOrFail(h);
    if (auto p = std::dynamic_pointer_cast<PtrObj>(o)) {
        CellPtr c = p->getCell();
        check(c && c->obj, KY_ERR_EMPTY_OBJECT);
        return c->obj;
    }
    return o;
}

int32_t liveCount() { return table().live.load(); }

namespace {
constexpr int32_t kMaxKindType = 128;
std::array<ObjectKind, kMaxKindType>& kinds() {
    // A local static is built on first use, so registrations from other source files work whatever
    // order their static objects are initialised in.
    static std::array<ObjectKind, kMaxKindType> k{};
    return k;
}
}  // namespace

// Registrations run while the library is loaded, before any call into it.
ObjectKindRegistration::ObjectKindRegistration(const ObjectKind& kind) {
    // A type outside 1..127 or a kind without make is ignored without an error. A second
    // registration of a type replaces the first.
    if (kind.type > 0 && kind.type < kMaxKindType && kind.make) kinds()[static_cast<size_t>(kind.type)] = kind;
}

// The pointer leads into the static table, so it needs no release and stays valid.
const ObjectKind* objectKind(int32_t type) {
    if (type <= 0 || type >= kMaxKindType) return nullptr;
    const ObjectKind& k = kinds()[static_cast<size_t>(type)];
    return k.make ? &k : nullptr;
}

ObjPtr createObject(int32_t type) {
    // Registered kinds come first, so a registration also takes precedence over a type in the
    // switch below.
    if (const ObjectKind* k = objectKind(type)) return k->make();
    switch (type) {
    case KY_TYPE_IMAGE: return std::make_shared<ImageObj>();
    case KY_TYPE_MATRIX: return std::make_shared<MatrixObj>();
    case KY_TYPE_REGION: return std::make_shared<RegionObj>();
    case KY_TYPE_CONTOUR: return std::make_shared<ContourObj>();
    case KY_TYPE_LIST: return std::make_shared<ListObj>();
    case KY_TYPE_FILE_LIST: return std::make_shared<FileListObj>();
    case KY_TYPE_MUTEX: return std::make_shared<MutexObj>();
    case KY_TYPE_PTR_LIST: return std::make_shared<PtrListObj>();
    case KY_TYPE_PTR_OBJ: return std::make_shared<PtrObj>();
    case KY_TYPE_NCC_MODEL: return std::make_shared<NccModelObj>();
    case KY_TYPE_CORRECTION: return std::make_shared<CorrectionObj>();
    case KY_TYPE_MEASURE: return std::make_shared<MeasureObj>();
    case KY_TYPE_CAMERA_PARAM:
    case KY_TYPE_SHAPE_MODEL:
    case KY_TYPE_PATTERN_MODEL:
    case KY_TYPE_FAST_MODEL:
    case KY_TYPE_COLOUR_MODEL:
    case KY_TYPE_OCR_SEG_PARAM:
    case KY_TYPE_OCR_SAMPLES:
    case KY_TYPE_OCR_CLASSIFIER:
    case KY_TYPE_DEFECT_RESULT:
    case KY_TYPE_DEFECT_MODEL:
    // These types share one class; the number passed in is what tells them apart later.
    case KY_TYPE_SHAPE_HANDLE: return std::make_shared<ModelObj>(type);
    default: return nullptr;
    }
}

// ------------------------------------------------------------ simple types
template <class T>
static const T& same(const Object& src) {
    // The assign functions call this before they change a member, so a wrong source type leaves
    // the target as it was.
    auto p = dynamic_cast<const T*>(&src);
    if (!p) fail(KY_ERR_WRONG_TYPE);
    return *p;
}

ObjPtr ImageObj::clone() const {
    auto o = std::make_shared<ImageObj>();
    // Copying a cv::Mat shares its pixels; clone is what makes the new object independent.
    o->mat = mat.clone();
    return o;
}
void ImageObj::assign(const Object& src) {
    const auto& s = same<ImageObj>(src);
    if (&s != this) mat = s.mat.clone();
}
ObjPtr MatrixObj::clone() const {
    auto o = std::make_shared<MatrixObj>();
    o->mat = mat.clone();
    // The box data and its companion value travel with the matrix values, here and in assign, so
    // the copy is in the same state as the source.
    o->boxes_ = boxes_;
    o->boxesOf_ = boxesOf_;
    return o;
}
void MatrixObj::assign(const Object& src) {
    const auto& s = same<MatrixObj>(src);
    if (&s == this) return;
    mat = s.mat.clone();
    boxes_ = s.boxes_;
    boxesOf_ = s.boxesOf_;
}
uint64_t MatrixObj::valuesHash() const {
    // FNV-1a over the size and the values' bytes.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const unsigned char* b, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    // The size goes in first, so a 2 x 3 and a 3 x 2 matrix with the same values get different
    // input.
    const int dims[2] = {mat.rows, mat.cols};
    mix(reinterpret_cast<const unsigned char*>(dims), sizeof dims);
    // Row by row, leaving out padding between rows, so equal matrices hash alike whatever their
    // row step. It works on bytes: 0.0 and -0.0 give different hashes.
    for (int r = 0; r < mat.rows; ++r) mix(mat.ptr<unsigned char>(r), static_cast<size_t>(mat.cols) * mat.elemSize());
    return h;
}
// Copies member by member, so a setting added to the class needs a line here or it keeps its old
// value after a copy.
void MeasureObj::assign(const Object& src) {
    const auto& s = same<MeasureObj>(src);
    if (&s == this) return;
    kind = s.kind;
    shape = s.shape;
    regions = s.regions;
    path = s.path;
    interpolation = s.interpolation;
    sigma = s.sigma, threshold = s.threshold;
    transition = s.transition, select = s.select;
    method = s.method, iterations = s.iterations;
    clipping = s.clipping, minScore = s.minScore;
    length = s.length, width = s.width;
}
ObjPtr CorrectionObj::clone() const {
    auto o = std::make_shared<CorrectionObj>();
    o->method = method;
    // coef is a matrix and would be shared by plain assignment; the other members are copied by
    // value.
    o->coef = coef.clone();
    o->origin = origin;
    o->scale = scale;
    return o;
}
void CorrectionObj::assign(const Object& src) {
    const auto& s = same<CorrectionObj>(src);
    if (&s == this) return;
    method = s.method;
    coef = s.coef.clone();
    origin = s.origin;
    scale = s.scale;
}
ObjPtr RegionObj::clone() const {
    auto o = std::make_shared<RegionObj>();
    o->re = re;
    return o;
}
void RegionObj::assign(const Object& src) { re = same<RegionObj>(src).re; }
ObjPtr ContourObj::clone() const {
    auto o = std::make_shared<ContourObj>();
    o->points = points;
    o->closed = closed;
    // edge and edgeOf are copied together with the points, in assign too, so that a copied contour
    // keeps the edge data of its source.
    o->edge = edge;
    o->edgeOf = edgeOf;
    return o;
}
void ContourObj::assign(const Object& src) {
    const auto& s = same<ContourObj>(src);
    if (&s == this) return;
    points = s.points;
    closed = s.closed;
    edge = s.edge;
    edgeOf = s.edgeOf;
}
ObjPtr FileListObj::clone() const {
    auto o = std::make_shared<FileListObj>();
    o->paths = paths;
    return o;
}
void FileListObj::assign(const Object& src) {
    const auto& s = same<FileListObj>(src);
    if (&s != this) paths = s.paths;
}

// ------------------------------------------------------------------- mutex
void MutexObj::lock() {
    auto me = std::this_thread::get_id();
    std::unique_lock lk(m_);
    // A nested lock by the holder just raises the depth; waiting here would block the thread on
    // itself.
    if (depth_ > 0 && holder_ == me) {
        ++depth_;
        return;
    }
    // wait gives up m_ while it sleeps, so the holder can get into unlock, and the condition is
    // tested again after every wake-up.
    cv_.wait(lk, [&] { return depth_ == 0; });
    holder_ = me;
    depth_ = 1;
}

bool MutexObj::tryLock() {
    auto me = std::this_thread::get_id();
    std::lock_guard lk(m_);
    if (depth_ > 0 && holder_ != me) return false;
    holder_ = me;
    // Covers both cases: a free mutex goes from 0 to 1, a nested lock from n to n + 1.
    ++depth_;
    return true;
}

bool MutexObj::unlock() {
    std::lock_guard lk(m_);
    if (depth_ == 0 || holder_ != std::this_thread::get_id()) return false;
    // After two locks the first unlock goes from 2 to 1 and wakes nobody; the second reaches 0 and
    // frees the mutex. One waiter is woken because just one can take it.
    if (--depth_ == 0) {
        holder_ = {};
        cv_.notify_one();
    }
    return true;
}

// -------------------------------------------------------------------- list
static void dropOwned(std::vector<ObjPtr>& items, const void* self, const std::vector<ObjPtr>* keep = nullptr) {
    // Elements that are also in keep are passed over: they hold the same owner mark and would
    // otherwise lose mark and handle while still in use.
    std::unordered_set<const Object*> kept;
    if (keep)
        for (auto& o : *keep) kept.insert(o.get());
    for (auto& o : items) {
        if (kept.count(o.get())) continue;
        const void* expected = self;
        // Succeeds just if self still owns the element. Elements that a view shows belong to
        // someone else, so their mark and handle are left alone. The exchange also makes sure that
        // one container alone drops the handle.
        if (o && o->owner.compare_exchange_strong(expected, nullptr)) {
            KyHandle h = o->handle.load();
            if (h) unregister(h);
        }
    }
    items.clear();
}

ListObj::~ListObj() { dropOwned(items_, this); }

// Works on items_ without taking m_, which is not recursive.
void ListObj::dropLocked() { dropOwned(items_, this); }

ObjPtr ListObj::clone() const {
    auto o = std::make_shared<ListObj>();
    std::vector<ObjPtr> copies;
    // Loops over a snapshot, so the list is not locked while its elements are cloned; an element
    // may itself be a large container.
    for (auto& e : snapshot()) copies.push_back(e->clone());
    o->setItems(std::move(copies));
    return o;
}

void ListObj::assign(const Object& src) {
    const auto& s = same<ListObj>(src);
    if (&s == this) return;
    // The copies are complete before setItems is called, so if cloning one element throws, this
    // list keeps its content.
    std::vector<ObjPtr> copies;
    for (auto& e : s.snapshot()) copies.push_back(e->clone());
    setItems(std::move(copies));
}

// Swaps the elements out under the lock and drops them after it, because dropping may run
// destructors that take locks of their own.
void ListObj::clear() {
    std::vector<ObjPtr> old;
    {
        std::lock_guard lk(m_);
        old.swap(items_);
    }
    dropOwned(old, this);
}

bool ListObj::empty() const {
    std::lock_guard lk(m_);
    return items_.empty();
}

// Copies the pointers, not the elements: the caller sees the same objects, kept alive by the copy.
std::vector<ObjPtr> ListObj::snapshot() const {
    std::lock_guard lk(m_);
    return items_;
}

size_t ListObj::size() const {
    std::lock_guard lk(m_);
    return items_.size();
}

ObjPtr ListObj::at(size_t i) const {
    std::lock_guard lk(m_);
    // Null past the end; callers such as ky_list_get rely on this instead of an exception.
    return i < items_.size() ? items_[i] : nullptr;
}

void ListObj::push(ObjPtr o) {
    // o must not be null. The mark is set before the element becomes visible in the list, so a
    // thread that finds it there cannot release it as ownerless.
    o->owner.store(this);
    std::lock_guard lk(m_);
    items_.push_back(std::move(o));
}

void ListObj::setItems(std::vector<ObjPtr> items) {
    for (auto& o : items) o->owner.store(this);
    // keep is taken before items is moved away. Going from [a, b] to [b, c] drops a alone; b keeps
    // its mark and its handle.
    std::vector<ObjPtr> old, keep(items);
    {
        std::lock_guard lk(m_);
        old.swap(items_);
        items_ = std::move(items);
    }
    dropOwned(old, this, &keep);
}

// Shows elements without owning them: no owner mark is set, unlike setItems. When old elements are
// dropped, their marks name another owner, so their handles survive.
void ListObj::setView(std::vector<ObjPtr> items) {
    std::vector<ObjPtr> old;
    {
        std::lock_guard lk(m_);
        old.swap(items_);
        items_ = std::move(items);
    }
    dropOwned(old, this);
}

// Hands the elements over with their handles intact and their owner mark cleared, ready for a new
// owner; the list is left empty.
std::vector<ObjPtr> ListObj::takeItems() {
    std::vector<ObjPtr> out;
    {
        std::lock_guard lk(m_);
        out.swap(items_);
    }
    for (auto& o : out) {
        const void* expected = this;
        // Cleared just where this list is the owner, so elements of a view keep their real one.
        o->owner.compare_exchange_strong(expected, nullptr);
    }
    return out;
}

// ---------------------------------------------------------- pointer cells
PtrCell::PtrCell(ObjPtr o) : obj(std::move(o)), mutex(std::make_shared<MutexObj>()) {
    // The cell takes over the target without asking for a former owner; callers pass a new clone
    // or an object they know to be free. From here on the mark makes ky_obj_release refuse the
    // target and the mutex.
    if (obj) obj->owner.store(this);
    mutex->owner.store(this);
}

// Runs when the last pointer object, list or local reference lets go of the cell. It takes the
// handles of target and mutex out of the table, so neither outlives the cell as a table entry.
PtrCell::~PtrCell() {
    if (obj) {
        const void* expected = this;
        if (obj->owner.compare_exchange_strong(expected, nullptr)) {
            KyHandle h = obj->handle.load();
            if (h) unregister(h);
        }
    }
    KyHandle mh = mutex->handle.load();
    if (mh) unregister(mh);
}

KyHandle PtrCell::mutexHandle() {
    std::lock_guard lk(m);
    return ensureHandle(mutex);
}

ObjPtr PtrObj::clone() const {
    auto o = std::make_shared<PtrObj>();
    CellPtr c = getCell();
    // The copy gets a new cell with its own target and mutex, so it shares neither data nor lock
    // with the original. A pointer without a target is copied as an empty pointer.
    if (c && c->obj) o->setCell(std::make_shared<PtrCell>(c->obj->clone()));
    return o;
}

void PtrObj::assign(const Object& src) {
    const auto& s = same<PtrObj>(src);
    if (&s == this) return;
    CellPtr c = s.getCell();
    setCell(c && c->obj ? std::make_shared<PtrCell>(c->obj->clone()) : nullptr);
}

// Clears the target and keeps the cell, so every pointer and list that shares the cell sees the
// cleared object.
void PtrObj::clear() {
    CellPtr c = getCell();
    if (c && c->obj) c->obj->clear();
}

bool PtrObj::empty() const {
    CellPtr c = getCell();
    return !c || !c->obj || c->obj->empty();
}

// Returns a further reference to the cell, which raises its use count; detach reckons with that.
CellPtr PtrObj::getCell() const {
    std::lock_guard lk(m_);
    return cell_;
}

void PtrObj::setCell(CellPtr c) {
    // Declared outside the locked block, so the old cell is destroyed after m_ is free; that can
    // set off a chain of destructors.
    CellPtr old;
    {
        std::lock_guard lk(m_);
        old = std::move(cell_);
        cell_ = std::move(c);
    }
}

PtrListObj::~PtrListObj() {
    // The view is marked as owned by this list and cannot be released by the caller, so its handle
    // has to leave the table here.
    if (view) {
        KyHandle h = view->handle.load();
        if (h) unregister(h);
    }
}

namespace {

// Structural changes of pointer lists, one at a time: the check that a
// change closes no cycle and the change itself are one step, so that two
// inserts on two workers (31 into 30, 30 into 31) cannot both pass.
std::mutex& linkMutex() {
    static std::mutex m;
    return m;
}

// The objects directly inside o: a pointer list's elements, a pointer
// object's target, a plain list's items. Each container is locked on its
// own, never two at a time.
void childrenOf(const ObjPtr& o, std::vector<ObjPtr>& out) {
    if (auto* pl = dynamic_cast<PtrListObj*>(o.get())) {
        std::lock_guard lk(pl->m);
        for (auto& c : pl->cells)
            if (c && c->obj) out.push_back(c->obj);
    } else if (auto* p = dynamic_cast<PtrObj*>(o.get())) {
        if (CellPtr c = p->getCell(); c && c->obj) out.push_back(c->obj);
    } else if (auto* l = dynamic_cast<ListObj*>(o.get())) {
        for (auto& e : l->snapshot()) out.push_back(e);
    }
}

// Whether list lies inside the objects of cells (or is one of them).
bool reaches(const std::vector<CellPtr>& cells, const Object* list) {
    // An explicit stack, so deeply nested lists do not use up the call stack.
    std::vector<ObjPtr> todo;
    for (auto& c : cells)
        if (c && c->obj) todo.push_back(c->obj);
    std::unordered_set<const Object*> seen;
    while (!todo.empty()) {
        ObjPtr o = std::move(todo.back());
        todo.pop_back();
        if (o.get() == list) return true;
        // An object reached by two ways is opened once, which saves work and lets the walk end
        // even inside a loop.
        if (seen.insert(o.get()).second) childrenOf(o, todo);
    }
    return false;
}

// The pointer lists this thread is copying: meeting one again means the
// list holds itself, which is refused instead of recursing for ever.
thread_local std::vector<const PtrListObj*> t_copying;

// Enters a list for the duration of its copy. A list that appears twice side by side passes, since
// the first copy has ended by then; one met inside its own copy is refused.
struct CopyingList {
    explicit CopyingList(const PtrListObj* l) {
        // Throws before the entry is added. The destructor does not run for a failed constructor,
        // so pop_back always removes this object's own entry.
        for (const PtrListObj* x : t_copying) check(x != l, KY_ERR_LIST_CYCLE);
        t_copying.push_back(l);
    }
    ~CopyingList() { t_copying.pop_back(); }
    CopyingList(const CopyingList&) = delete;
    CopyingList& operator=(const CopyingList&) = delete;
};

std::vector<CellPtr> deepCells(const std::vector<CellPtr>& cells) {
    std::vector<CellPtr> out;
    out.reserve(cells.size());
    // A cell without a target keeps its place as an empty cell, so positions match the source.
    // Each copy also gets a new mutex.
    for (auto& c : cells) out.push_back(std::make_shared<PtrCell>(c->obj ? c->obj->clone() : nullptr));
    return out;
}

}  // namespace

// Copies take the list's cells under its lock and copy the elements after
// it: an element that leads back to a list being copied never meets a
// lock its own thread holds.
ObjPtr PtrListObj::clone() const {
    CopyingList copying(this);
    std::vector<CellPtr> now;
    {
        std::lock_guard lk(const_cast<std::mutex&>(m));
        now = cells;
    }
    auto o = std::make_shared<PtrListObj>();
    // Set without a lock, since no other thread can see the new list yet.
    o->cells = deepCells(now);
    return o;
}

// Holds one list's lock at a time: the source's while its cells are read, then this list's for the
// swap. Two threads that assign in opposite directions therefore cannot block each other. The
// copies are new objects, so they cannot contain this list and need no cycle check.
void PtrListObj::assign(const Object& src) {
    auto& s = const_cast<PtrListObj&>(same<PtrListObj>(src));
    if (&s == this) return;
    std::vector<CellPtr> copy;
    {
        CopyingList copying(&s);
        std::vector<CellPtr> now;
        {
            std::lock_guard lk(s.m);
            now = s.cells;
        }
        copy = deepCells(now);
    }
    // Outlives the locked block below, so the former cells are destroyed after the lock is free.
    std::vector<CellPtr> old;
    {
        std::lock_guard lk(m);
        old.swap(cells);
        cells = std::move(copy);
    }
}

void PtrListObj::clear() {
    // Declared before the lock on purpose: locals go in reverse order, so the cells are released
    // after m.
    std::vector<CellPtr> old;
    std::lock_guard lk(m);
    old.swap(cells);
}

bool PtrListObj::empty() const {
    std::lock_guard lk(const_cast<std::mutex&>(m));
    return cells.empty();
}

// The caller must hold m. Cells without a target are left out, so a position in the result can be
// lower than in cells.
std::vector<ObjPtr> PtrListObj::objectsLocked() const {
    std::vector<ObjPtr> items;
    items.reserve(cells.size());
    for (auto& c : cells)
        if (c->obj) items.push_back(c->obj);
    return items;
}

std::vector<ObjPtr> PtrListObj::objects() {
    std::lock_guard lk(m);
    return objectsLocked();
}

// One view object serves the list for life, so its handle stays the same, but its content is as of
// the latest call. setView is used so that the elements stay owned by their cells.
std::shared_ptr<ListObj> PtrListObj::listView() {
    std::lock_guard lk(m);
    if (!view) {
        view = std::make_shared<ListObj>();
        view->owner.store(this);
    }
    view->setView(objectsLocked());
    return view;
}

size_t PtrListObj::count() {
    std::lock_guard lk(m);
    return cells.size();
}

// Hands out the cell, not just its target, so the caller shares the element and its mutex with the
// list.
CellPtr PtrListObj::cellAt(int32_t index) {
    std::lock_guard lk(m);
    check(index >= 0 && static_cast<size_t>(index) < cells.size(), KY_ERR_OUT_OF_RANGE);
    return cells[static_cast<size_t>(index)];
}

void PtrListObj::insertCell(CellPtr c, int32_t pos) {
    std::lock_guard link(linkMutex());
    // Checked before m is taken, because the walk locks other lists one by one. The link mutex
    // stays held to the end, so the answer is still true when the cell goes in.
    check(!reaches({c}, this), KY_ERR_LIST_CYCLE);
    std::lock_guard lk(m);
    const int64_t n = static_cast<int64_t>(cells.size());
    // -1 appends: with 3 elements it becomes 3, and 0 to 3 are valid positions.
    if (pos == -1) pos = static_cast<int32_t>(n);
    check(pos >= 0 && pos <= n, KY_ERR_OUT_OF_RANGE);
    cells.insert(cells.begin() + pos, std::move(c));
}

void PtrListObj::eraseCell(int32_t pos) {
    CellPtr gone;  // released after the lock
    std::lock_guard lk(m);
    check(pos >= 0 && static_cast<size_t>(pos) < cells.size(), KY_ERR_NO_ELEMENT);
    gone = std::move(cells[static_cast<size_t>(pos)]);
    cells.erase(cells.begin() + pos);
}

// Shares the given cells in their order. The cycle check covers the whole group before the first
// is added, so the list takes either all of them or none.
void PtrListObj::appendCells(const std::vector<CellPtr>& add) {
    std::lock_guard link(linkMutex());
    check(!reaches(add, this), KY_ERR_LIST_CYCLE);
    std::lock_guard lk(m);
    cells.insert(cells.end(), add.begin(), add.end());
}

void PtrListObj::setCells(std::vector<CellPtr> c) {
    std::vector<CellPtr> old;  // released after the locks
    std::lock_guard link(linkMutex());
    // Checked before the old cells are swapped out, so a refused change leaves the list as it was.
    check(!reaches(c, this), KY_ERR_LIST_CYCLE);
    std::lock_guard lk(m);
    old.swap(cells);
    cells = std::move(c);
}

void PtrListObj::detach() {
    // Copied outside the lock (as clone does); a cell is swapped only where
    // the list still holds it.
    CopyingList copying(this);
    std::vector<CellPtr> now;
    {
        std::lock_guard lk(m);
        now = cells;
    }
    // Pairs of shared cell and private copy. The list and now hold one reference each, so a count
    // above 2 means that someone else has the cell too; unshared cells are not copied.
    std::vector<std::pair<CellPtr, CellPtr>> fresh;
    for (auto& c : now)
        if (c.use_count() > 2 && c->obj) fresh.emplace_back(c, std::make_shared<PtrCell>(c->obj->clone()));
    now.clear();
    std::vector<CellPtr> old;  // released after the lock
    std::lock_guard lk(m);
    for (auto& [was, copy] : fresh)
        for (auto& c : cells)
            if (c == was) {
                // Parked in old so that the last release of a replaced cell cannot happen under
                // the lock.
                old.push_back(std::move(c));
                c = copy;
                // One place per pair: a cell that is in the list twice also has two pairs, and
                // each place gets its own copy.
                break;
            }
}

void PtrObj::detach() {
    CellPtr c = getCell();
    // cell_ and the local c make two references, so a third belongs to another pointer or list. A
    // cell used here alone stays, together with its mutex.
    if (c && c.use_count() > 2 && c->obj) setCell(std::make_shared<PtrCell>(c->obj->clone()));
}

// ------------------------------------------------------ sharing objects
std::shared_ptr<PtrObj> pointerTo(const ObjPtr& o) {
    // An object has one owner at most, so an element of a list or the target of another cell is
    // turned down with null.
    if (o->owner.load() != nullptr) return nullptr;
    auto p = std::make_shared<PtrObj>();
    p->setCell(std::make_shared<PtrCell>(o));
    return p;
}

// Empties l and keeps the order. The elements are the same objects, so handles given out for them
// stay valid; just their owner changes from the list to the cells.
std::shared_ptr<PtrListObj> pointerListFrom(ListObj& l) {
    auto pl = std::make_shared<PtrListObj>();
    for (auto& o : l.takeItems()) pl->cells.push_back(std::make_shared<PtrCell>(o));
    return pl;
}

// Pointer lists and pointers give their own cells, so the result shares their elements. Plain
// lists and single objects are cloned into new cells, since their originals stay with their
// present owner.
std::vector<CellPtr> cellsOf(const ObjPtr& o) {
    std::vector<CellPtr> out;
    if (auto pl = std::dynamic_pointer_cast<PtrListObj>(o)) {
        std::lock_guard lk(pl->m);
        out = pl->cells;
    } else if (auto p = std::dynamic_pointer_cast<PtrObj>(o)) {
        if (CellPtr c = p->getCell()) out.push_back(c);
    } else if (auto l = std::dynamic_pointer_cast<ListObj>(o)) {
        for (auto& e : l->snapshot()) out.push_back(std::make_shared<PtrCell>(e->clone()));
    } else {
        out.push_back(std::make_shared<PtrCell>(o->clone()));
    }
    return out;
}

}  // namespace ky

namespace ky {

// ------------------------------------------------------------ NCC model
NccModelObj::~NccModelObj() { dropHandles(); }
// exchange(0) takes the handle out of the object in one step, so two calls cannot both unregister
// it.
void NccModelObj::dropHandles() {
    // The handed-out template and domain leave the object table with the
    // model (their handles then name nothing).
    if (KyHandle h = templ_->handle.exchange(0)) (void)unregister(h);
    if (KyHandle h = region_->handle.exchange(0)) (void)unregister(h);
}
ObjPtr NccModelObj::clone() const {
    auto o = std::make_shared<NccModelObj>();
    // Goes through set, so the copy gets its own template pixels and objects without handles.
    o->set(templ_->mat.clone(), region_->re, levels_, angleStart_, angleExtent_);
    return o;
}
void NccModelObj::assign(const Object& src) {
    const auto& s = same<NccModelObj>(src);
    if (&s != this) set(s.templ_->mat.clone(), s.region_->re, s.levels_, s.angleStart_, s.angleExtent_);
}
// An empty model is one with an empty template; set also drops the handles that were given out
// before.
void NccModelObj::clear() { set(cv::Mat(), Region(), 0, 0, 0); }
// The template alone decides; domain, levels and angles are not asked.
bool NccModelObj::empty() const { return templ_->mat.empty(); }
// dropHandles must run while templ_ and region_ still point to the old objects; after the
// replacement their table entries could no longer be reached from here.
void NccModelObj::set(cv::Mat templ, Region domain, int32_t levels, double angleStart, double angleExtent) {
    // Handed-out objects keep what they showed; the model gets new ones.
    dropHandles();
    auto t = std::make_shared<ImageObj>();
    t->mat = std::move(templ);
    auto r = std::make_shared<RegionObj>();
    r->re = std::move(domain);
    templ_ = std::move(t);
    region_ = std::move(r);
    levels_ = levels;
    angleStart_ = angleStart;
    angleExtent_ = angleExtent;
}
// The same handle is returned until set, assign or clear replaces the template; after that it is
// dead and has to be fetched again.
KyHandle NccModelObj::templateHandle() { return ensureHandle(templ_); }
KyHandle NccModelObj::regionHandle() { return ensureHandle(region_); }

}  // namespace ky
