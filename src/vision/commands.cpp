// The commands the host serves: the table below (one line per library
// command, driven by wrap::run), the commands that work on rows, the text
// and array results with their limits, and the service commands.
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "kyvision/kyvision.h"
#include "vision/command.hpp"
#include "vision/wrap.hpp"

namespace vision {

namespace {

using namespace wrap;

// Every named row below kRowCount (negative rows name no object): 0, or
// 9997 reported.
bool rows_bounded(Ctx& c, std::initializer_list<std::int32_t> rows) {
  for (std::int32_t r : rows)
    if (r >= kRowCount) {
      c.report(code::kRowOutOfRange, site::kRowBound);
      return false;
    }
  return true;
}

std::int32_t reported(Ctx& c, std::int32_t r, std::int32_t site) {
  if (r > 0) c.report(r, site);
  return r;
}

// ---------------------------------------------------------------- rows

std::int32_t reset_rows(Ctx& c) {
  (void)ky_sys_reset();
  c.table.reset_all();
  return 0;
}

// The object of a row as 56 and 57 see it: a pointer list as a plain list.
KyHandle plain_view(ObjectTable& t, std::int32_t r) {
  KyHandle h = r >= 0 ? t.object_of(r) : 0;
  if (h != 0 && ky_obj_type(h) == KY_TYPE_PTR_LIST) h = ky_ptr_getList(h);
  return h;
}

template <bool Empty>
std::int32_t object_query(Ctx& c) {
  std::int32_t r = c.i32(0);
  if (!rows_bounded(c, {r})) return code::kRowOutOfRange;
  RowLocks l(c.table, *c.held, std::array{r});
  KyHandle h = plain_view(c.table, r);
  c.put<std::int32_t>(0, Empty ? ky_obj_isEmpty(h) : ky_obj_type(h));
  return -4;
}

std::int32_t holds_object(Ctx& c) {
  std::int32_t r = c.i32(0);
  if (!rows_bounded(c, {r})) return code::kRowOutOfRange;
  RowLocks l(c.table, *c.held, std::array{r});
  c.put<std::int32_t>(0, row_in_range(r) && c.table.row(r).handle != 0 ? 1 : 0);
  return -4;
}

std::int32_t copy_object(Ctx& c) {
  std::int32_t s = c.i32(0), d = c.i32(4);
  if (!rows_bounded(c, {s, d})) return code::kRowOutOfRange;
  if (s == d) return 0;
  RowLocks l(c.table, *c.held, std::array{s, d});
  KyHandle src = c.table.object_of(s);
  if (src == 0) return c.fail(code::kNoObject, site::kRowCommand);
  KyHandle dst = c.table.get_or_create(d, ky_obj_type(src));
  return reported(c, ky_obj_copy(src, dst), site::kRowCommand);
}

std::int32_t clear_object(Ctx& c) {
  std::int32_t r = c.i32(0);
  if (!rows_bounded(c, {r})) return code::kRowOutOfRange;
  RowLocks l(c.table, *c.held, std::array{r});
  KyHandle h = c.table.object_of(r);
  if (h == 0) return 0;
  if (c.table.row(r).owner == kBorrowed) return c.fail(code::kBorrowedRow, site::kRowCommand);
  return reported(c, ky_obj_clear(h), site::kRowCommand);
}

std::int32_t detach(Ctx& c) {
  std::int32_t r = c.i32(0);
  if (!rows_bounded(c, {r})) return code::kRowOutOfRange;
  if (r < 0) return 0;
  RowLocks l(c.table, *c.held, std::array{r});
  Row& w = c.table.row(r);
  if (w.handle == 0) return 0;
  if (w.owner == kOwned && ky_ptr_detach(w.handle) == 0) return 0;
  return reported(c, c.table.clear(r), site::kRowCommand);
}

template <bool GetFast>
std::int32_t camera(Ctx& c) {
  std::int32_t r = c.i32(0);
  if (!rows_bounded(c, {r})) return code::kRowOutOfRange;
  RowLocks l(c.table, *c.held, std::array{r});
  return reported(c, c.table.camera_frame(r, c.i32(4), GetFast, c.i32(8), c.f64(16)), site::kRowCommand);
}

std::int32_t list_count(Ctx& c) {
  std::int32_t r = c.i32(0);
  if (!rows_bounded(c, {r})) return code::kRowOutOfRange;
  RowLocks l(c.table, *c.held, std::array{r});
  KyHandle h = r >= 0 ? c.table.object_of(r) : 0;
  std::int32_t n = h == 0 ? 0 : ky_obj_type(h) == KY_TYPE_PTR_LIST ? ky_ptr_listCount(h) : ky_list_count_o(h);
  c.put<std::int32_t>(0, n);
  return -4;
}

// Where 1916 and 1921 build their destination: the worker's first
// temporary row when it is the list row or holds a list.
std::int32_t build_row(Ctx& c, std::int32_t list_row, std::int32_t dst) {
  if (dst < 0) return dst;
  KyHandle cur = c.table.object_of(dst);
  if (dst == list_row || (cur != 0 && ky_obj_type(cur) == KY_TYPE_LIST)) return temp_row(c.worker, 0);
  return dst;
}

std::int32_t element_reference(Ctx& c) {
  std::int32_t l = c.i32(0), d = c.i32(4), i = c.i32(8);
  if (!rows_bounded(c, {l, d})) return code::kRowOutOfRange;
  RowLocks lk(c.table, *c.held, std::array{l, d, temp_row(c.worker, 0)});
  std::int32_t b = build_row(c, l, d);
  std::int32_t r = c.table.element_reference(l, b, i);
  if (r == 0 && b != d) c.table.move(b, d);
  c.table.pass_set_list(d);
  return reported(c, r, site::kRowCommand);
}

template <bool Set>
std::int32_t list_put(Ctx& c) {
  std::int32_t a = c.i32(0), l = c.i32(4), p = c.i32(8);
  if (!rows_bounded(c, {a, l})) return code::kRowOutOfRange;
  if (a == l) return c.fail(code::kSameRows, site::kRowCommand);
  RowLocks lk(c.table, *c.held, std::array{a, l});
  return reported(c, Set ? c.table.list_set(a, l, p) : c.table.list_insert(a, l, p), site::kRowCommand);
}

std::int32_t list_delete(Ctx& c) {
  std::int32_t l = c.i32(0);
  if (!rows_bounded(c, {l})) return code::kRowOutOfRange;
  RowLocks lk(c.table, *c.held, std::array{l});
  return reported(c, ky_ptr_listDelete(l >= 0 ? c.table.object_of(l) : 0, c.i32(4)), site::kRowCommand);
}

std::int32_t list_extend(Ctx& c) {
  std::int32_t a = c.i32(0), l = c.i32(4);
  if (!rows_bounded(c, {a, l})) return code::kRowOutOfRange;
  RowLocks lk(c.table, *c.held, std::array{a, l});
  if (a == l) {
    KyHandle h = l >= 0 ? c.table.object_of(l) : 0;
    if (h == 0 || ky_obj_type(h) != KY_TYPE_PTR_LIST) return c.fail(code::kSameRows, site::kRowCommand);
  }
  return reported(c, c.table.list_extend(a, l), site::kRowCommand);
}

std::int32_t list_slice(Ctx& c) {
  std::int32_t a = c.i32(0), d = c.i32(4);
  if (!rows_bounded(c, {a, d})) return code::kRowOutOfRange;
  RowLocks lk(c.table, *c.held, std::array{a, d, temp_row(c.worker, 0)});
  std::int32_t b = build_row(c, a, d);
  std::int32_t r = b >= 0 ? c.table.list_slice(a, b, c.i32(8), c.i32(12)) : code::kRowOutOfRange;
  if (r == 0 && b != d) c.table.move(b, d);
  c.table.pass_set_list(d);
  return reported(c, r, site::kRowCommand);
}

// ---------------------------------------------------------------- limits

// 14: parameter name (32 bytes) at 0, largest length at 32; the text with
// its NUL.
std::int32_t get_param_string(Ctx& c) {
  std::int32_t limit = c.i32(32);
  if (limit < 0 || limit > static_cast<std::int32_t>(mbx::kDataSize)) return c.fail(code::kLengthTooLarge, site::kLimits);
  auto name = c.text(0, 32);
  if (!name) return c.fail(code::kBadRecord, site::kRecord);
  char* buf = reinterpret_cast<char*>(c.out);
  std::int32_t r = ky_sys_getParamString(name->data(), buf, limit);
  if (r != 0) return c.fail(r, site::kLimits);
  return -static_cast<std::int32_t>(::strnlen(buf, static_cast<std::size_t>(limit)) + 1);
}

// 162: matrix row at 0, row index at 4, element limit at 8 (-1..253). The
// column count, 4 bytes, then the row's values.
constexpr std::int32_t kMaxArrayElements = static_cast<std::int32_t>((mbx::kDataSize - 8) / 8);  // 253
std::int32_t mat_get_row(Ctx& c) {
  std::int32_t m = c.i32(0), limit = c.i32(8);
  if (limit < -1 || limit > kMaxArrayElements) return c.fail(code::kLengthTooLarge, site::kLimits);
  if (!rows_bounded(c, {m})) return code::kRowOutOfRange;
  RowLocks lk(c.table, *c.held, std::array{m});
  KyHandle h = m >= 0 ? c.table.object_of(m) : 0;
  std::int32_t cols = ky_mat_cols(h);
  // "No limit" still ends at the response area.
  std::int32_t max = limit == -1 ? kMaxArrayElements : limit;
  std::int32_t r = ky_mat_getRow(h, c.i32(4), reinterpret_cast<double*>(c.out + 8), max);
  if (r != 0) return c.fail(r, site::kLimits);
  c.put<std::int32_t>(0, cols);
  c.put<std::int32_t>(4, 0);
  return -(8 + 8 * cols);
}

// 163: matrix row at 0, row index at 4, value count at 8, doubles from 16.
std::int32_t mat_set_row(Ctx& c) {
  std::int32_t m = c.i32(0), count = c.i32(8);
  if (count < 0 || count > kMaxArrayElements - 1) return c.fail(code::kBadRecord, site::kRecord);
  if (!rows_bounded(c, {m})) return code::kRowOutOfRange;
  RowLocks lk(c.table, *c.held, std::array{m});
  KyHandle h = m >= 0 ? c.table.object_of(m) : 0;
  if (count < ky_mat_cols(h)) return c.fail(code::kTooFewValues, site::kLimits);
  double values[kMaxArrayElements];
  std::memcpy(values, c.args + 16, 8 * static_cast<std::size_t>(count));
  return reported(c, ky_mat_setRow(h, c.i32(4), values, count), site::kLimits);
}

// ---------------------------------------------------------------- service

std::int32_t no_operation(Ctx&) { return 0; }

// 2041: n >= 0 measures a sleep of n ms in microseconds; -2 runs a fixed
// floating-point load; other negative n answer 0.
std::int32_t timing_test(Ctx& c) {
  std::int32_t n = c.i32(0);
  c.put<std::int32_t>(0, 0);
  if (n >= 0) {
    double t0 = ky_sys_getTimeUs();
    if (n != 0) (void)ky_sys_sleep(n);
    c.put<std::int32_t>(0, static_cast<std::int32_t>(ky_sys_getTimeUs() - t0));
  } else if (n == -2) {
    volatile double x = 2.0;
    for (int pass = 0; pass < 4000000; ++pass)
      for (int i = 0; i < 10; ++i) x = x * 1.000002;
    double v = x / 1000000.0;
    // Outside the 32-bit range the answer is the most negative value (a
    // plain conversion would be undefined).
    c.put<std::int32_t>(0, std::isfinite(v) && v >= INT32_MIN && v <= INT32_MAX ? static_cast<std::int32_t>(v)
                                                                                 : INT32_MIN);
  }
  return -4;
}

}  // namespace

void register_commands(CommandTable& t) {
  struct Line {
    std::int32_t number;
    const char* name;
    Handler fn;
  };
  static constexpr Line kLines[] = {
      // rows and lists
      {cmd::kReset, "ky_sys_reset", &reset_rows},
      {cmd::kObjectType, "object type", &object_query<false>},
      {cmd::kIsEmpty, "ky_obj_isEmpty", &object_query<true>},
      {cmd::kHoldsObject, "row holds an object", &holds_object},
      {cmd::kCopyObject, "ky_obj_copy", &copy_object},
      {cmd::kClearObject, "ky_obj_clear", &clear_object},
      {cmd::kDetach, "ky_ptr_detach", &detach},
      {cmd::kCameraGrabFast, "ky_cam_grabFast", &camera<false>},
      {cmd::kCameraGetFast, "ky_cam_getFast", &camera<true>},
      {cmd::kListCount, "ky_ptr_listCount", &list_count},
      {cmd::kElementReference, "ky_list_get", &element_reference},
      {cmd::kListInsert, "ky_ptr_listInsert", &list_put<false>},
      {cmd::kListDelete, "ky_ptr_listDelete", &list_delete},
      {cmd::kListExtend, "ky_ptr_listExtend", &list_extend},
      {cmd::kListSet, "ky_ptr_listSet", &list_put<true>},
      {cmd::kListSlice, "ky_ptr_listSlice", &list_slice},
      // library parameters, text and array results
      {cmd::kGetParamString, "ky_sys_getParamString", &get_param_string},
      {cmd::kSetParamString, "ky_sys_setParamString", &run<&ky_sys_setParamString, kNoSetList, Text<0, 32>, Text<32>>},
      {cmd::kMatGetRow, "ky_mat_getRow", &mat_get_row},
      {cmd::kMatSetRow, "ky_mat_setRow", &mat_set_row},
      // library operations in the common shape
      {cmd::kImageGenConst, "ky_img_genConst",
       &run<&ky_img_genConst, kNoSetList, Out<0, KY_TYPE_IMAGE>, I32<4>, I32<8>, I32<12>, I32<16>, F64<24>>},
      {cmd::kImageSplit3, "ky_img_split3",
       &run<&ky_img_split3, kNoSetList, In<0>, Out<4, KY_TYPE_IMAGE>, Out<8, KY_TYPE_IMAGE>, Out<12, KY_TYPE_IMAGE>>},
      {cmd::kMatGenConst, "ky_mat_genConst", &run<&ky_mat_genConst, kNoSetList, Out<0, KY_TYPE_MATRIX>, I32<4>, I32<8>, F64<16>>},
      {cmd::kRegionThreshold, "ky_re_threshold", &run<&ky_re_threshold, kSetList, In<0>, Out<4, KY_TYPE_REGION>, F64<8>, F64<16>>},
      {cmd::kRegionConnectCount, "ky_re_connectCount", &run<&ky_re_connectCount, kSetList, In<0>, I32<4>, RetI32<0>>},
      {cmd::kErode, "ky_ip_erode", &run<&ky_ip_erode, kSetList, In<0>, Out<4, KY_TYPE_IMAGE>, I32<8>, I32<12>>},
      // service commands
      {cmd::kNoOperation, "no operation", &no_operation},
      {cmd::kTimingTest, "timing test", &timing_test},
  };
  for (const Line& l : kLines) t.set(l.number, l.name, l.fn);
}

}  // namespace vision
