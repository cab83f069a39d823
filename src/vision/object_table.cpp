#include "vision/object_table.hpp"

#include <thread>

#include "vision/codes.hpp"

namespace vision {

namespace {
KyHandle look_through(KyHandle h) {
  if (h == 0) return 0;
  KyHandle inner = ky_ptr_getObj(h);
  return inner ? inner : h;
}
}  // namespace

ObjectTable::ObjectTable() = default;
ObjectTable::~ObjectTable() { destroy(); }

std::int32_t ObjectTable::initialise() {
  destroy();
  for (std::int32_t r = 0; r < kRowCount; ++r) {
    KyHandle m = ky_obj_create(KY_TYPE_MUTEX);
    if (m == 0) {
      destroy();
      return code::kNoResources;
    }
    mutexes_[static_cast<std::size_t>(r)] = m;
  }
  return 0;
}

void ObjectTable::destroy() {
  for (std::int32_t r = 0; r < kRowCount; ++r) {
    Row& w = rows_[static_cast<std::size_t>(r)];
    if (w.handle != 0 && w.owner == kOwned) (void)ky_obj_release(&w.handle);
    w = Row{};
  }
  for (KyHandle& m : mutexes_)
    if (m != 0) (void)ky_obj_release(&m);
}

std::size_t ObjectTable::owned_count() const {
  std::size_t n = 0;
  for (const Row& w : rows_) n += w.handle != 0 && w.owner == kOwned;
  return n;
}

std::int32_t ObjectTable::clear(std::int32_t r) {
  if (!row_in_range(r)) return code::kRowOutOfRange;
  Row& w = row(r);
  if (w.handle != 0 && w.owner == kOwned) {
    w.element = kNoElement;
    return ky_obj_release(&w.handle);
  }
  set_empty(r);
  return 0;
}

KyHandle ObjectTable::resolve(std::int32_t r) {
  if (!row_in_range(r)) return 0;
  Row& w = row(r);
  if (w.handle == 0) return 0;
  if (w.owner < 0) return w.handle;
  KyHandle list = row_in_range(w.owner) ? row(w.owner).handle : 0;
  if (w.element != kNoElement) {
    list = look_through(list);
    if (list != 0 && ky_obj_type(list) == KY_TYPE_LIST) list = ky_list_get(list, w.element);
    if (list != w.handle) {
      set_empty(r);
      return 0;
    }
  } else if (list == 0) {
    set_empty(r);
    return 0;
  }
  return w.handle;
}

KyHandle ObjectTable::object_of(std::int32_t r) { return look_through(resolve(r)); }

KyHandle ObjectTable::get_or_create(std::int32_t r, std::int32_t type) {
  if (!row_in_range(r)) return 0;
  Row& w = row(r);
  if (w.owner != kOwned) set_empty(r);
  else if (w.handle != 0 && ky_obj_type(w.handle) != type) (void)clear(r);
  if (w.handle == 0) {
    w = Row{};
    w.handle = ky_obj_create(type);
  }
  return w.handle;
}

void ObjectTable::move(std::int32_t src, std::int32_t dst) {
  if (row_in_range(dst)) (void)clear(dst);
  if (!row_in_range(src) || !row_in_range(dst)) return;
  std::swap(row(src), row(dst));
}

void ObjectTable::reset_all() {
  for (KyHandle m : mutexes_) (void)ky_sys_lockMutex(m);
  for (std::int32_t r = 0; r < kRowCount; ++r) (void)clear(r);
  for (KyHandle m : mutexes_) (void)ky_sys_unlockMutex(m);
}

void ObjectTable::pass_set_list(std::int32_t r) {
  if (!row_in_range(r)) return;
  Row& w = row(r);
  if (w.handle != 0) w.handle = ky_ptr_setList(w.handle);
}

// The pointer list of a row (looking through a pointer object), or 0.
KyHandle ObjectTable::pointer_list_of(std::int32_t r) {
  KyHandle l = object_of(r);
  return l != 0 && ky_obj_type(l) == KY_TYPE_PTR_LIST ? l : 0;
}

std::int32_t ObjectTable::element_reference(std::int32_t l, std::int32_t r, std::int32_t i) {
  if (!row_in_range(r)) return code::kRowOutOfRange;
  if (std::int32_t c = clear(r); c != 0) return c;
  KyHandle list = object_of(l);
  if (list == 0) return code::kNoObject;
  if (ky_obj_type(list) == KY_TYPE_PTR_LIST) {
    KyHandle p = get_or_create(r, KY_TYPE_PTR_OBJ);
    if (p == 0) return code::kNoResources;
    return ky_ptr_listGet(list, p, i);
  }
  // The element index is kept in 16 bits: an index beyond them names no
  // element the row could refer to.
  if (i < 0 || i > kMaxElementIndex) return code::kNoElementAtIndex;
  KyHandle e = ky_list_get(list, i);
  if (e == 0) return code::kNoElementAtIndex;
  Row& w = row(r);
  w.handle = e;
  w.owner = static_cast<std::int16_t>(l);
  w.element = static_cast<std::int16_t>(i);
  return 0;
}

std::int32_t ObjectTable::list_insert(std::int32_t a, std::int32_t l, std::int32_t p) {
  if (resolve(a) == 0) return code::kNoObject;
  if (row(a).owner != kOwned) return code::kNotOwned;
  KyHandle list = pointer_list_of(l);
  if (list == 0 && (list = get_or_create(l, KY_TYPE_PTR_LIST)) == 0) return code::kNoResources;
  Row& w = row(a);
  if (ky_obj_type(w.handle) != KY_TYPE_PTR_OBJ) {
    KyHandle ptr = ky_ptr_setObj(w.handle);
    if (ptr == 0) return code::kNoResources;
    w.handle = ptr;
  }
  return ky_ptr_listInsert(w.handle, list, p);
}

std::int32_t ObjectTable::list_set(std::int32_t a, std::int32_t l, std::int32_t p) {
  if (resolve(a) == 0) return code::kNoObject;
  if (row(a).owner != kOwned) return code::kNotOwned;
  KyHandle list = pointer_list_of(l);
  if (list != 0) {
    std::int32_t d = ky_ptr_listDelete(list, p);
    if (d == code::kNoObject) return code::kNoElementAtPosition;
    if (d != 0) return d;
  } else if ((list = get_or_create(l, KY_TYPE_PTR_LIST)) == 0) {
    return code::kNoResources;
  }
  Row& w = row(a);
  if (ky_obj_type(w.handle) != KY_TYPE_PTR_OBJ) {
    KyHandle ptr = ky_ptr_setObj(w.handle);
    if (ptr == 0) return code::kNoResources;
    w.handle = ptr;
  }
  return ky_ptr_listInsert(w.handle, list, p);
}

std::int32_t ObjectTable::list_extend(std::int32_t a, std::int32_t l) {
  KyHandle src = object_of(a);
  KyHandle list = pointer_list_of(l);
  if (list == 0 && (list = get_or_create(l, KY_TYPE_PTR_LIST)) == 0) return code::kNoResources;
  return ky_ptr_listExtend(src, list);
}

std::int32_t ObjectTable::list_slice(std::int32_t a, std::int32_t r, std::int32_t start, std::int32_t end) {
  KyHandle src = object_of(a);
  KyHandle list = pointer_list_of(r);
  if (list == 0 && (list = get_or_create(r, KY_TYPE_PTR_LIST)) == 0) return code::kNoResources;
  return ky_ptr_listSlice(src, list, start, end);
}

std::int32_t ObjectTable::camera_frame(std::int32_t r, std::int32_t camera, bool get_fast, std::int32_t value,
                                       double x) {
  if (!row_in_range(r)) return code::kRowOutOfRange;
  if (std::int32_t c = clear(r); c != 0) return c;
  KyHandle frame = get_fast ? ky_cam_getFast(camera, value, x) : ky_cam_grabFast(camera);
  if (frame == 0) return code::kNoFrame;
  Row& w = row(r);
  w.handle = frame;
  w.owner = kBorrowed;
  w.element = kNoElement;
  return 0;
}

// ---------------------------------------------------------------- locking

RowLocks::RowLocks(ObjectTable& t, HeldLocks& held, std::span<const std::int32_t> rows) : t_(t), h_(held) {
  for (std::int32_t r : rows)
    if (r >= 0 && rows_n_ < kMaxRows) rows_[rows_n_++] = r;
  if (rows_n_ == 0) return;
  for (unsigned attempt = 0;; ++attempt) {
    if (attempt > 0) {
      // Another command holds one of the rows: let it finish.
      if (attempt < 16) std::this_thread::yield();
      else (void)ky_sys_sleep(1);
    }
    // Phase 1: the rows' own mutexes; only the first is waited for, with
    // nothing held.
    for (std::size_t k = 0; k < rows_n_; ++k) h_.list[k] = t_.row_mutex(rows_[k]);
    h_.n = 0;
    (void)ky_sys_lockMutex(h_.list[0]);
    h_.n = 1;
    if (!try_all(rows_n_)) continue;
    // Phase 2: what the rows' objects depend on, read under phase 1.
    std::size_t end = phase2();
    if (!try_all(end)) continue;
    return;
  }
}

std::size_t RowLocks::phase2() {
  std::size_t end = rows_n_;
  for (std::size_t k = 0; k < rows_n_ && end < kCapacity; ++k) {
    const Row& w = t_.row(rows_[k]);
    KyHandle m = 0;
    if (w.handle != 0 && w.owner >= 0) m = row_in_range(w.owner) ? t_.row_mutex(w.owner) : 0;
    else if (w.handle != 0) m = ky_ptr_getMutex(w.handle);
    if (m != 0) h_.list[end++] = m;
  }
  return end;
}

bool RowLocks::try_all(std::size_t end) {
  for (; h_.n < end; ++h_.n) {
    if (ky_sys_tryLockMutex(h_.list[h_.n]) == 0) {
      release();
      return false;
    }
  }
  return true;
}

void RowLocks::release() { h_.release_all(); }

void HeldLocks::release_all() {
  for (std::size_t k = 0; k < n; ++k) (void)ky_sys_unlockMutex(list[k]);
  n = 0;
}

void HeldLocks::release_after_fault() {
  release_all();
  if (other_release) other_release(other);
  other_release = nullptr;
  other = nullptr;
}

RowLocks::~RowLocks() { release(); }

}  // namespace vision
