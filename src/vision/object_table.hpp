// The object table: the rows through which the kernel names library
// objects, their row mutexes and the row-locking protocol.
//
// 16448 rows: 0..16383 belong to the kernel, 16384..16447 are temporary
// rows, eight per vision worker. A row is owned (-6: the row releases its
// object), borrowed (-1: someone else's object, e.g. a camera frame, only
// forgotten) or an element reference (owner = the row holding the list,
// element index into it). Every access to a row's fields happens while its
// row mutex is held (RowLocks), except reset_all (which holds every row
// mutex) and initialise/destroy (no worker runs).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kyvision/kyvision.h"

namespace vision {

inline constexpr std::int32_t kRowCount = 16448;
inline constexpr std::int32_t kKernelRows = 16384;
inline constexpr std::int32_t kTempRowsPerWorker = 8;
inline constexpr std::int16_t kOwned = -6;
inline constexpr std::int16_t kBorrowed = -1;
inline constexpr std::int16_t kNoElement = -1;
inline constexpr std::int32_t kMaxElementIndex = 32767;  // the element index is 16 bits

inline constexpr std::int32_t temp_row(unsigned worker, unsigned k) {
  return kKernelRows + static_cast<std::int32_t>(worker) * kTempRowsPerWorker + static_cast<std::int32_t>(k);
}
inline constexpr bool row_in_range(std::int32_t r) { return r >= 0 && r < kRowCount; }

struct Row {
  KyHandle handle = 0;
  std::int16_t owner = kOwned;
  std::int16_t element = kNoElement;
  bool empty() const { return handle == 0; }
};

class ObjectTable {
 public:
  ObjectTable();
  ~ObjectTable();
  ObjectTable(const ObjectTable&) = delete;
  ObjectTable& operator=(const ObjectTable&) = delete;

  // Every row empty, one row mutex per row: 0, or 8100 (nothing is left
  // created then). No worker may run.
  std::int32_t initialise();
  // Releases every owned object and the row mutexes (vision stop, host
  // exit). No worker may run. Harmless when not initialised.
  void destroy();
  bool initialised() const { return mutexes_[0] != 0; }

  KyHandle row_mutex(std::int32_t r) const { return mutexes_[static_cast<std::size_t>(r)]; }
  // Row fields (callers hold the row's mutex).
  Row& row(std::int32_t r) { return rows_[static_cast<std::size_t>(r)]; }

  // ---- operations (callers hold the row locks) ----
  KyHandle resolve(std::int32_t r);
  // resolve, then look through a pointer object.
  KyHandle object_of(std::int32_t r);
  KyHandle get_or_create(std::int32_t r, std::int32_t type);
  std::int32_t clear(std::int32_t r);
  void move(std::int32_t src, std::int32_t dst);
  // Locks every row mutex in ascending order, clears every row, unlocks.
  void reset_all();
  std::int32_t element_reference(std::int32_t list_row, std::int32_t dst, std::int32_t index);
  std::int32_t list_insert(std::int32_t obj_row, std::int32_t list_row, std::int32_t pos);
  std::int32_t list_set(std::int32_t obj_row, std::int32_t list_row, std::int32_t pos);
  std::int32_t list_extend(std::int32_t src_row, std::int32_t list_row);
  std::int32_t list_slice(std::int32_t src_row, std::int32_t dst, std::int32_t start, std::int32_t end);
  // Camera frame into a borrowed row: second form when get_fast.
  std::int32_t camera_frame(std::int32_t r, std::int32_t camera, bool get_fast, std::int32_t value, double x);
  // Replaces a row's handle by what ky_ptr_setList returns for it.
  void pass_set_list(std::int32_t r);

  // Owned objects in the kernel's and temporary rows (tests, diagnostics;
  // no worker may run).
  std::size_t owned_count() const;

 private:
  void set_empty(std::int32_t r) { rows_[static_cast<std::size_t>(r)] = Row{}; }
  KyHandle pointer_list_of(std::int32_t r);
  std::array<Row, kRowCount> rows_{};
  std::array<KyHandle, kRowCount> mutexes_{};
};

// The rows of one command, locked in two phases (row mutexes; then the
// owner rows of element references and the mutexes of pointer objects).
// Only the first entry of the list is ever waited for, and only while
// nothing else is held: every further entry is tried, and a failed try
// releases everything and starts again. So no two commands can wait for
// each other, whatever rows they name. Unlocks on destruction.
struct HeldLocks;

class RowLocks {
 public:
  // Commands name at most 8 rows and use at most as many temporary rows;
  // phase 2 adds at most one mutex
  // per row, so the list holds every case.
  static constexpr std::size_t kMaxRows = 16;  // up to 8 named rows and their temporary rows
  static constexpr std::size_t kCapacity = 2 * kMaxRows;

  // rows: the command's row numbers in record order; negative ones are
  // left out. Every row must be in range (checked before, 9997).
  // held: where the list lives while the command runs (the worker's, so
  // that a worker whose command faulted can still give the locks back).
  RowLocks(ObjectTable& t, HeldLocks& held, std::span<const std::int32_t> rows);
  ~RowLocks();
  RowLocks(const RowLocks&) = delete;
  RowLocks& operator=(const RowLocks&) = delete;

 private:
  bool try_all(std::size_t from);
  void release();
  std::size_t phase2();
  ObjectTable& t_;
  HeldLocks& h_;
  std::array<std::int32_t, kMaxRows> rows_{};
  std::size_t rows_n_ = 0;
};

// The lock list of the command a worker runs.
struct HeldLocks {
  std::array<KyHandle, RowLocks::kCapacity> list{};
  std::size_t n = 0;
  // Unlocks every entry in list order.
  void release_all();
  // What the command holds besides rows (the plug-in registry while a
  // plug-in function runs): set for that time by the command, given back
  // with the rows when the command faulted.
  void (*other_release)(void*) = nullptr;
  void* other = nullptr;
  // After a fault: the rows, then the other hold.
  void release_after_fault();
};

}  // namespace vision
