// Entry points of the object families: objects (ky_obj_), pointer objects
// and pointer lists (ky_ptr_) and plain lists (ky_list_).
#include "kyvision/core/core.hpp"

using namespace ky;

// --------------------------------------------------------------------- obj
extern "C" KY_API KyHandle ky_obj_create(int32_t type) {
    // Stays 0 when the type is unknown or creation fails, and 0 is never a valid handle.
    KyHandle h = 0;
    guard([&] {
        ObjPtr o = createObject(type);
        if (o) h = registerObject(o);
    });
    return h;
}

extern "C" KY_API int32_t ky_obj_release(KyHandle* h) {
    if (!h) return KY_ERR_NULL_POINTER;
    return guard([&] {
        ObjPtr o = lookupOrFail(*h);
        // An element of a list or the target of a pointer belongs to its container and goes with
        // it, so releasing it directly is refused.
        check(o->owner.load() == nullptr, KY_ERR_OWNED);
        // Gives up the local reference first, so that the table's reference can be the last one
        // and the object is destroyed inside unregister.
        o.reset();
        // Another thread may have released the handle since the lookup; then unregister returns
        // false and the caller's handle is left unchanged.
        check(unregister(*h), KY_ERR_INVALID_HANDLE);
        *h = 0;
    });
}

extern "C" KY_API int32_t ky_obj_type(KyHandle h) {
    // Uses the plain lookup, so a pointer object reports its own type and not that of its target.
    // A dead handle gives 0.
    ObjPtr o = lookup(h);
    return o ? o->type() : 0;
}

extern "C" KY_API int32_t ky_obj_copy(KyHandle src, KyHandle dst) {
    return guard([&] {
        ObjPtr s = lookupOrFail(src), d = lookupOrFail(dst);
        if (s == d) return;
        // Several type numbers share the class ModelObj, so the C++ class alone would not tell
        // them apart. Pointers are not followed: two pointer objects are copied as pointer
        // objects.
        check(s->type() == d->type(), KY_ERR_WRONG_TYPE);
        d->assign(*s);
    });
}

// Empties the object but keeps it registered, so the handle can be filled again.
extern "C" KY_API int32_t ky_obj_clear(KyHandle h) {
    return guard([&] { lookupOrFail(h)->clear(); });
}

extern "C" KY_API int32_t ky_obj_isEmpty(KyHandle h) {
    ObjPtr o = lookup(h);
    // A handle that names nothing counts as empty, not as an error.
    return (!o || o->empty()) ? 1 : 0;
}

// Counts registered objects; a list element that has not yet been given a handle is not included.
extern "C" KY_API int32_t ky_obj_liveCount(void) { return liveCount(); }

// --------------------------------------------------------------------- ptr
extern "C" KY_API KyHandle ky_ptr_setObj(KyHandle h) {
    KyHandle out = 0;
    guard([&] {
        ObjPtr o = lookupOrFail(h);
        // A pointer object is handed back as it is, so the call does not build a pointer to a
        // pointer.
        if (o->type() == KY_TYPE_PTR_OBJ) {
            out = h;
            return;
        }
        // pointerTo refuses an object that already has an owner, and out stays 0. On success the
        // new cell owns the object: its old handle still works, but ky_obj_release now answers
        // KY_ERR_OWNED for it.
        if (auto p = pointerTo(o)) out = registerObject(p);
    });
    return out;
}

// The cell of a pointer object; nullptr for any other handle.
static CellPtr cellOf(KyHandle h) {
    auto p = std::dynamic_pointer_cast<PtrObj>(lookup(h));
    return p ? p->getCell() : nullptr;
}

extern "C" KY_API KyHandle ky_ptr_getObj(KyHandle h) {
    KyHandle out = 0;
    guard([&] {
        CellPtr c = cellOf(h);
        // The target gets a handle on first request and the same one on later calls.
        if (c && c->obj) out = ensureHandle(c->obj);
    });
    return out;
}

extern "C" KY_API KyHandle ky_ptr_getMutex(KyHandle h) {
    KyHandle out = 0;
    guard([&] {
        // The mutex belongs to the cell, so pointers that share a cell get the same mutex handle
        // and can lock against each other.
        if (CellPtr c = cellOf(h)) out = c->mutexHandle();
    });
    return out;
}

extern "C" KY_API KyHandle ky_ptr_getList(KyHandle h) {
    KyHandle out = 0;
    guard([&] {
        ObjPtr o = lookup(h);
        if (!o) return;
        auto pl = std::dynamic_pointer_cast<PtrListObj>(o);
        // A pointer list answers with its plain-list view, refilled on this call; any other live
        // object is its own answer.
        out = pl ? ensureHandle(pl->listView()) : h;
    });
    return out;
}

extern "C" KY_API KyHandle ky_ptr_setList(KyHandle h) {
    // Preset to the input, so whatever is not a plain list without an owner comes back unchanged.
    KyHandle out = h;
    guard([&] {
        auto l = std::dynamic_pointer_cast<ListObj>(lookup(h));
        if (!l || l->owner.load() != nullptr) return;
        // The elements move into the new pointer list without being copied. The old list's handle
        // is dropped afterwards, so the caller must go on with the returned one.
        KyHandle nh = registerObject(pointerListFrom(*l));
        unregister(h);
        out = nh;
    });
    return out;
}

// Gives the pointer, or each element of the pointer list, its own copy where the cell is shared.
// Other object types are left alone and count as success.
extern "C" KY_API int32_t ky_ptr_detach(KyHandle h) {
    return guard([&] {
        ObjPtr o = lookupOrFail(h);
        if (auto p = std::dynamic_pointer_cast<PtrObj>(o))
            p->detach();
        else if (auto pl = std::dynamic_pointer_cast<PtrListObj>(o))
            pl->detach();
    });
}

extern "C" KY_API int32_t ky_ptr_listGet(KyHandle list, KyHandle ptrObj, int32_t index) {
    return guard([&] {
        auto pl = get<PtrListObj>(list);
        auto p = get<PtrObj>(ptrObj);
        // The pointer now shares the list's cell: changes made to the object through it show in
        // the list, and no copy is made.
        p->setCell(pl->cellAt(index));
    });
}

extern "C" KY_API int32_t ky_ptr_listInsert(KyHandle ptrObj, KyHandle list, int32_t pos) {
    return guard([&] {
        auto p = get<PtrObj>(ptrObj);
        auto pl = get<PtrListObj>(list);
        CellPtr c = p->getCell();
        check(c != nullptr, KY_ERR_EMPTY_OBJECT);
        // The list shares the pointer's cell. A position of -1 appends.
        pl->insertCell(std::move(c), pos);
    });
}

extern "C" KY_API int32_t ky_ptr_listDelete(KyHandle list, int32_t pos) {
    // Removes the cell from this list; a pointer object that shares it keeps the element alive.
    return guard([&] { get<PtrListObj>(list)->eraseCell(pos); });
}

extern "C" KY_API int32_t ky_ptr_listExtend(KyHandle src, KyHandle list) {
    return guard([&] {
        auto pl = get<PtrListObj>(list);
        // Source 0 adds nothing, but the list handle has still been checked. Cells of pointer
        // lists and pointers are shared, while other objects are cloned by cellsOf.
        if (src != 0) pl->appendCells(cellsOf(lookupOrFail(src)));
    });
}

// Replaces the list's content with the half-open range start..end of src. With 5 elements, start 1
// and end 3 give elements 1 and 2; start 1 and end -1 give 1 to 4.
extern "C" KY_API int32_t ky_ptr_listSlice(KyHandle src, KyHandle list, int32_t start, int32_t end) {
    return guard([&] {
        auto pl = get<PtrListObj>(list);
        // A vector apart from the list, so src and list may be the same object. With src 0 it
        // stays empty and just start 0 with end 0 or below passes, which empties the list.
        std::vector<CellPtr> all;
        if (src != 0) all = cellsOf(lookupOrFail(src));
        const int64_t n = static_cast<int64_t>(all.size());
        int64_t e = end < 0 ? n : end;
        check(start >= 0 && start <= e && e <= n, KY_ERR_OUT_OF_RANGE);
        pl->setCells(std::vector<CellPtr>(all.begin() + start, all.begin() + e));
    });
}

extern "C" KY_API int32_t ky_ptr_listCount(KyHandle h) {
    auto pl = std::dynamic_pointer_cast<PtrListObj>(lookup(h));
    return pl ? static_cast<int32_t>(pl->count()) : 0;
}

// -------------------------------------------------------------------- list
extern "C" KY_API KyHandle ky_list_get(KyHandle h, int32_t index) {
    KyHandle out = 0;
    guard([&] {
        auto l = std::dynamic_pointer_cast<ListObj>(lookup(h));
        if (!l || index < 0) return;
        // at gives null past the end and ensureHandle turns null into 0, so a bad index is
        // answered with 0. The element still belongs to the list.
        out = ensureHandle(l->at(static_cast<size_t>(index)));
    });
    return out;
}

// Lists count their elements; any other object counts as one, or as none when it is empty or the
// handle is dead.
extern "C" KY_API int32_t ky_list_count_o(KyHandle h) {
    ObjPtr o = lookup(h);
    if (!o) return 0;
    if (auto l = std::dynamic_pointer_cast<ListObj>(o)) return static_cast<int32_t>(l->size());
    if (o->type() == KY_TYPE_PTR_LIST) return ky_ptr_listCount(h);
    return o->empty() ? 0 : 1;
}

extern "C" KY_API int32_t ky_list_append(KyHandle list, KyHandle obj) {
    return guard([&] {
        auto l = get<ListObj>(list);
        ObjPtr o = lookupOrFail(obj);
        // The list takes a clone, so the caller's object stays independent and keeps its handle.
        // Appending a list to itself adds a copy of its earlier state and closes no cycle.
        l->push(o->clone());
    });
}
