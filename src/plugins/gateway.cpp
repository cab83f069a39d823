// Commands 1 (the function list) and 8 (the plug-in call gateway).
#include <array>
#include <cstdio>
#include <cstring>

#include "kyvision/kyvision.h"
#include "platform/errors.hpp"
#include "plugins/manager.hpp"
#include "plugins/registry_lock.hpp"
#include "vision/command.hpp"

namespace plugins {

std::int32_t PluginManager::list(vision::Ctx& c) {
  Reader r(*this);
  std::int32_t total = all_functions();
  if (c.i32(0) != 1) {
    c.put<std::int32_t>(0, total);
    return -4;
  }
  std::int32_t n = std::max(0, std::min(total, c.i32(4)));
  KextFuncInfo* records = nullptr;
  if (n > 0) {
    // The whole buffer must lie in the kernel's memory.
    void* p = c.memory ? c.memory->guarded_range(c.get<std::uint64_t>(8), sizeof(KextFuncInfo) * static_cast<std::uint64_t>(n))
                       : nullptr;
    if (!p) return c.fail(err::kBadArgument, vision::site::kPluginListBuffer);
    records = static_cast<KextFuncInfo*>(p);
  }
  c.put<std::int32_t>(0, records ? func_info_all(records, n) : 0);
  return -4;
}

namespace {

// The library type an output object of a kind is prepared with.
std::int32_t library_type(std::uint16_t kind) {
  switch (kind) {
    case KEXT_IMAGE: return KY_TYPE_IMAGE;
    case KEXT_MATRIX: return KY_TYPE_MATRIX;
    case KEXT_CONTOUR: return KY_TYPE_CONTOUR;
    case KEXT_REGION: return KY_TYPE_REGION;
    case KEXT_LIST: return KY_TYPE_LIST;
    case KEXT_HANDLE: return KY_TYPE_SHAPE_HANDLE;
    default: return 0;
  }
}

}  // namespace

std::int32_t PluginManager::call(vision::Ctx& c) {
  // The parameter list as the function will see it: the worker's copy of
  // the record, with object handles written over the OBJECT values. Data
  // that STRING and TABLE values point to stay where the kernel put them.
  alignas(16) std::uint8_t list[KEXT_AREA_SIZE];
  std::memcpy(list, c.args, sizeof(list));
  auto* P = reinterpret_cast<KextParamList*>(list);
  const std::int32_t n = P->count;
  if (n < 0 || n > kMaxListEntries) return c.fail(vision::code::kBadRecord, vision::site::kPluginCallCount);
  auto entry = [&](std::int32_t k) { return reinterpret_cast<KextParam*>(list + 16 + 16 * static_cast<std::size_t>(k)); };

  // 1. The OBJECT parameters; a negative row ends the call before anything
  //    is locked or changed.
  std::array<ObjectParam, KEXT_MAX_OBJECTS> objs{};  // the working set
  std::size_t m = 0;
  bool too_many = false, beyond = false;
  for (std::int32_t k = 0; k < n; ++k) {
    const KextParam* e = entry(k);
    if (e->ptype != KEXT_OBJECT) continue;
    std::int32_t row = 0;
    std::memcpy(&row, &e->value, 4);
    if (row < 0) return vision::code::kRowOutOfRange;
    if (row >= vision::kRowCount) beyond = true;
    if (m == objs.size()) {
      too_many = true;
      continue;
    }
    objs[m++] = ObjectParam{row, row, e->isout != 0, k};
  }
  if (beyond) return c.fail(vision::code::kRowOutOfRange, vision::site::kPluginCallRow);
  // The working set holds 8 objects and the worker has 8 temporary rows:
  // a call beyond them is refused, not overrun.
  if (too_many) return c.fail(vision::code::kBadRecord, vision::site::kPluginCallObjects);

  // 3. Temporary rows for outputs whose row an earlier object uses.
  std::int32_t t = 0;
  for (std::size_t k = 0; k < m; ++k) {
    if (!objs[k].out) continue;
    for (std::size_t j = 0; j < k; ++j) {
      if (objs[j].work != objs[k].row) continue;
      if (t == vision::kTempRowsPerWorker) return c.fail(vision::code::kBadRecord, vision::site::kPluginCallTemp);
      objs[k].work = vision::temp_row(c.worker, static_cast<unsigned>(t++));
    }
  }

  // Only a registered entry address is ever called. An inner function is
  // host code and manages the registry itself: it runs outside the lock. A
  // plug-in's function runs inside it, so its library stays loaded.
  const std::uint64_t address = P->entry;
  bool inner = false;
  {
    Reader r(*this);
    auto it = by_entry_.find(address);
    if (it == by_entry_.end()) return code::kCallFailed;
    inner = it->second.plugin == 0;
  }
  if (inner) return run_call(c, P, objs.data(), m, t);
  // A fault inside the function ends the worker; its fault path gives the
  // registry back (release_after_fault).
  Reader r(*this);
  auto it = by_entry_.find(address);
  if (it == by_entry_.end()) return code::kCallFailed;  // unloaded in between
  if (c.note) {
    // Named in the report of a worker that does not come back.
    const PluginRecord& p = registry_[it->second.plugin];
    char what[80];
    std::snprintf(what, sizeof(what), "%s of plug-in %s", p.functions[it->second.function].name.c_str(),
                  p.name.c_str());
    c.note->set_what(what);
  }
  std::int32_t result = run_call(c, P, objs.data(), m, t);
  if (c.note) c.note->set_what({});
  return result;
}

std::int32_t PluginManager::run_call(vision::Ctx& c, KextParamList* P, ObjectParam* objs, std::size_t m,
                                     std::int32_t t) {
  auto* R = reinterpret_cast<KextResultBlock*>(c.out);
  auto* list = reinterpret_cast<std::uint8_t*>(P);
  auto entry = [&](std::int32_t k) { return reinterpret_cast<KextParam*>(list + 16 + 16 * static_cast<std::size_t>(k)); };
  std::int32_t result;
  {
    // 2. The rows and the temporary rows in use, in one lock list.
    std::array<std::int32_t, 2 * KEXT_MAX_OBJECTS> rows{};
    std::size_t nrows = 0;
    for (std::size_t k = 0; k < m; ++k) rows[nrows++] = objs[k].row;
    for (std::int32_t k = 0; k < t; ++k) rows[nrows++] = vision::temp_row(c.worker, static_cast<unsigned>(k));
    vision::RowLocks locks(c.table, *c.held, std::span<const std::int32_t>(rows.data(), nrows));

    // 4. The values: input objects as the library sees them, outputs
    //    prepared in their working rows.
    for (std::size_t k = 0; k < m; ++k) {
      KextParam* e = entry(objs[k].index);
      KyHandle h = 0;
      if (!objs[k].out) {
        h = c.table.object_of(objs[k].work);
        if (h != 0 && ky_obj_type(h) == KY_TYPE_PTR_LIST) h = ky_ptr_getList(h);
      } else {
        h = c.table.get_or_create(objs[k].work, library_type(e->dtype));
      }
      std::memcpy(&e->value, &h, 8);
    }

    // 5. The call.
    R->count = 0;
    result = reinterpret_cast<KextFunction>(static_cast<std::uintptr_t>(P->entry))(P, R);

    // 6. Outputs committed, last to first.
    if (result == 0) {
      for (std::size_t k = m; k-- > 0;) {
        if (!objs[k].out) continue;
        c.table.pass_set_list(objs[k].work);
        if (objs[k].work != objs[k].row) c.table.move(objs[k].work, objs[k].row);
      }
    }
  }  // 7. Unlocked.
  if (result != 0) return code::kCallFailed;
  // 8. The fixed part and every output's data. A function that wrote the
  //    block itself is held to its 20 descriptors and its area.
  std::int32_t outputs = std::min<std::int32_t>(std::max<std::int32_t>(R->count, 0), KEXT_MAX_OUTPUTS);
  std::uint64_t s = 0;
  for (std::int32_t k = 0; k < outputs; ++k) s += R->outputs[k].count;
  std::uint64_t length = std::min<std::uint64_t>(KEXT_OUTPUT_DATA + 8 * s, KEXT_AREA_SIZE);
  return -static_cast<std::int32_t>(length);
}

}  // namespace plugins
