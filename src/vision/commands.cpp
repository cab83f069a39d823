// The commands the host serves: the table below (one line per library
// command, driven by wrap::run), the commands that work on rows, the text
// and array results with their limits, and the service commands.
#include <climits>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

#include "kyvision/kyvision.h"
#include "vision/command.hpp"
#include "vision/table.hpp"
#include "vision/wrap.hpp"

namespace vision {

namespace {

using namespace wrap;

// Every named row below kRowCount (negative rows name no object): 0, or
// 9997 reported.
bool rows_bounded(Ctx& c, std::initializer_list<std::int32_t> rows) {
  for (std::int32_t r : rows)
    if (r >= kRowCount) {
      c.report(code::kRowOutOfRange, site::kHandRowBound);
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
  if (src == 0) return c.fail(code::kNoObject, site::kCopySourceEmpty);
  KyHandle dst = c.table.get_or_create(d, ky_obj_type(src));
  return reported(c, ky_obj_copy(src, dst), site::kCopyObject);
}

std::int32_t clear_object(Ctx& c) {
  std::int32_t r = c.i32(0);
  if (!rows_bounded(c, {r})) return code::kRowOutOfRange;
  RowLocks l(c.table, *c.held, std::array{r});
  KyHandle h = c.table.object_of(r);
  if (h == 0) return 0;
  if (c.table.row(r).owner == kBorrowed) return c.fail(code::kBorrowedRow, site::kClearBorrowed);
  return reported(c, ky_obj_clear(h), site::kClearObject);
}

std::int32_t detach(Ctx& c) {
  std::int32_t r = c.i32(0);
  if (!rows_bounded(c, {r})) return code::kRowOutOfRange;
  if (r < 0) return 0;
  RowLocks l(c.table, *c.held, std::array{r});
  Row& w = c.table.row(r);
  if (w.handle == 0) return 0;
  if (w.owner == kOwned && ky_ptr_detach(w.handle) == 0) return 0;
  return reported(c, c.table.clear(r), site::kDetach);
}

template <bool GetFast>
std::int32_t camera(Ctx& c) {
  std::int32_t r = c.i32(0);
  if (!rows_bounded(c, {r})) return code::kRowOutOfRange;
  RowLocks l(c.table, *c.held, std::array{r});
  return reported(c, c.table.camera_frame(r, c.i32(4), GetFast, c.i32(8), c.f64(16)), site::kCameraFrame);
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
  return reported(c, r, site::kElementReference);
}

template <bool Set>
std::int32_t list_put(Ctx& c) {
  std::int32_t a = c.i32(0), l = c.i32(4), p = c.i32(8);
  if (!rows_bounded(c, {a, l})) return code::kRowOutOfRange;
  if (a == l) return c.fail(code::kSameRows, site::kListSameRow);
  RowLocks lk(c.table, *c.held, std::array{a, l});
  return reported(c, Set ? c.table.list_set(a, l, p) : c.table.list_insert(a, l, p), site::kListPut);
}

std::int32_t list_delete(Ctx& c) {
  std::int32_t l = c.i32(0);
  if (!rows_bounded(c, {l})) return code::kRowOutOfRange;
  RowLocks lk(c.table, *c.held, std::array{l});
  return reported(c, ky_ptr_listDelete(l >= 0 ? c.table.object_of(l) : 0, c.i32(4)), site::kListDelete);
}

std::int32_t list_extend(Ctx& c) {
  std::int32_t a = c.i32(0), l = c.i32(4);
  if (!rows_bounded(c, {a, l})) return code::kRowOutOfRange;
  RowLocks lk(c.table, *c.held, std::array{a, l});
  if (a == l) {
    KyHandle h = l >= 0 ? c.table.object_of(l) : 0;
    if (h == 0 || ky_obj_type(h) != KY_TYPE_PTR_LIST) return c.fail(code::kSameRows, site::kListExtendSource);
  }
  return reported(c, c.table.list_extend(a, l), site::kListExtend);
}

std::int32_t list_slice(Ctx& c) {
  std::int32_t a = c.i32(0), d = c.i32(4);
  if (!rows_bounded(c, {a, d})) return code::kRowOutOfRange;
  RowLocks lk(c.table, *c.held, std::array{a, d, temp_row(c.worker, 0)});
  std::int32_t b = build_row(c, a, d);
  std::int32_t r = b >= 0 ? c.table.list_slice(a, b, c.i32(8), c.i32(12)) : code::kRowOutOfRange;
  if (r == 0 && b != d) c.table.move(b, d);
  c.table.pass_set_list(d);
  return reported(c, r, site::kListSlice);
}

// ---------------------------------------------------------------- limits

constexpr std::int32_t kMaxArrayElements = static_cast<std::int32_t>((mbx::kDataSize - 8) / 8);  // 253

// An array result of the matrix commands: the count, 4 bytes, the values.
// limit: -1..253 (else 8423, answered before anything else).
template <bool Row>
std::int32_t mat_get_line(Ctx& c) {
  std::int32_t m = c.i32(0), limit = c.i32(8);
  if (limit < -1 || limit > kMaxArrayElements) return c.fail(code::kLengthTooLarge, site::kMatLineLimit);
  if (!rows_bounded(c, {m})) return code::kRowOutOfRange;
  RowLocks lk(c.table, *c.held, std::array{m});
  KyHandle h = m >= 0 ? c.table.object_of(m) : 0;
  std::int32_t n = Row ? ky_mat_cols(h) : ky_mat_rows(h);
  // "No limit" still ends at the response area.
  std::int32_t max = limit == -1 ? kMaxArrayElements : limit;
  auto* values = reinterpret_cast<double*>(c.out + 8);
  std::int32_t r = Row ? ky_mat_getRow(h, c.i32(4), values, max) : ky_mat_getCol(h, c.i32(4), values, max);
  if (r != 0) return c.fail(r, site::kMatGetLine);
  n = std::min(n, max);
  c.put<std::int32_t>(0, n);
  c.put<std::int32_t>(4, 0);
  return -(8 + 8 * n);
}

// 163 / 165: matrix row at 0, index at 4, value count at 8, doubles from 16;
// fewer values than the matrix's columns (rows) answer 8700.
template <bool Row>
std::int32_t mat_set_line(Ctx& c) {
  std::int32_t m = c.i32(0), count = c.i32(8);
  if (count < 0 || count > kMaxArrayElements - 1) return c.fail(code::kBadRecord, site::kMatSetLineRecord);
  if (!rows_bounded(c, {m})) return code::kRowOutOfRange;
  RowLocks lk(c.table, *c.held, std::array{m});
  KyHandle h = m >= 0 ? c.table.object_of(m) : 0;
  if (count < (Row ? ky_mat_cols(h) : ky_mat_rows(h))) return c.fail(code::kTooFewValues, site::kMatSetLineFew);
  const auto* values = reinterpret_cast<const double*>(c.args + 16);
  return reported(c, Row ? ky_mat_setRow(h, c.i32(4), values, count) : ky_mat_setCol(h, c.i32(4), values, count),
                  site::kMatSetLine);
}

// 168: matrix row at 0, first element at 4, element limit at 8 (-1: up to
// the end of the matrix); the count, 4 bytes, the values.
std::int32_t mat_get_range(Ctx& c) {
  std::int32_t m = c.i32(0), first = c.i32(4), limit = c.i32(8);
  if (limit < -1 || limit > kMaxArrayElements) return c.fail(code::kLengthTooLarge, site::kMatRangeLimit);
  if (!rows_bounded(c, {m})) return code::kRowOutOfRange;
  RowLocks lk(c.table, *c.held, std::array{m});
  KyHandle h = m >= 0 ? c.table.object_of(m) : 0;
  std::int32_t n = limit;
  if (n == -1) {
    std::int64_t left = static_cast<std::int64_t>(ky_mat_rows(h)) * ky_mat_cols(h) - first;
    n = static_cast<std::int32_t>(std::clamp<std::int64_t>(left, 0, kMaxArrayElements));
  }
  std::int32_t r = ky_mat_getRange(h, first, n, reinterpret_cast<double*>(c.out + 8));
  if (r != 0) return c.fail(r, site::kMatGetRange);
  c.put<std::int32_t>(0, n);
  c.put<std::int32_t>(4, 0);
  return -(8 + 8 * n);
}

// ---------------------------------------------------------------- outputs

// One output row of a hand-written command: built in the worker's first
// temporary row when the row is one of the inputs or holds a list, moved to
// its row after success. Callers hold the locks of the row and the
// temporary row.
struct Output {
  std::int32_t row, build;
  Output(Ctx& c, std::int32_t r, std::initializer_list<std::int32_t> inputs) : row(r), build(r) {
    if (r < 0) return;
    bool temp = std::find(inputs.begin(), inputs.end(), r) != inputs.end();
    KyHandle cur = c.table.object_of(r);
    temp = temp || (cur != 0 && ky_obj_type(cur) == KY_TYPE_LIST);
    if (temp) build = temp_row(c.worker, 0);
  }
  KyHandle create(Ctx& c, std::int32_t type) const { return build >= 0 ? c.table.get_or_create(build, type) : 0; }
  // After the operation: the result moved on success; the row through
  // ky_ptr_setList unless the command keeps it.
  std::int32_t finish(Ctx& c, std::int32_t r, bool set_list) const {
    if (r == 0 && build != row) c.table.move(build, row);
    if (set_list && row >= 0) c.table.pass_set_list(row);
    return r;
  }
};

// 52: row at 0, path at 4; the row's type from the file (0: 8503).
std::int32_t read_object(Ctx& c) {
  std::int32_t r = c.i32(0);
  if (!rows_bounded(c, {r})) return code::kRowOutOfRange;
  auto path = c.text(4);
  if (!path) return c.fail(code::kBadRecord, site::kReadObjectPath);
  std::int32_t type = ky_file_objType(path->data());
  if (type <= 0) return c.fail(code::kUnknownFileObject, site::kReadObjectType);
  RowLocks lk(c.table, *c.held, std::array{r, temp_row(c.worker, 0)});
  Output o(c, r, {});
  std::int32_t e = ky_file_readObject(o.create(c, type), path->data());
  if (e != 0) c.report(e, site::kReadObject);
  return o.finish(c, e, true);
}

// 931 / 933: result row at 0, output row at 4, index (931) or name (933)
// at 8; the output's type as the library reports it.
template <bool Info>
std::int32_t defect_object(Ctx& c) {
  std::int32_t res = c.i32(0), out = c.i32(4);
  if (!rows_bounded(c, {res, out})) return code::kRowOutOfRange;
  auto name = Info ? c.text(8, 32) : std::optional<std::string_view>("");
  if (!name) return c.fail(code::kBadRecord, site::kDefectName);
  RowLocks lk(c.table, *c.held, std::array{res, out, temp_row(c.worker, 0)});
  KyHandle h = res >= 0 ? c.table.object_of(res) : 0;
  std::int32_t type = Info ? ky_def_getInfoType(h, name->data()) : ky_def_getObjectType(h, c.i32(8));
  if (type <= 0)
    return c.fail(ky_sys_operationAvailable(Info ? "ky_def_getInfoType" : "ky_def_getObjectType")
                      ? code::kUnknownFileObject
                      : KY_ERR_NOT_AVAILABLE,
                  site::kDefectType);
  Output o(c, out, {res});
  KyHandle dst = o.create(c, type);
  std::int32_t e = Info ? ky_def_getInfo(h, dst, name->data()) : ky_def_getObject(h, dst, c.i32(8));
  if (e != 0) c.report(e, site::kDefectObject);
  return o.finish(c, e, true);
}

// 172: matrix row at 0, rows at 4, columns at 8, the doubles from 16.
std::int32_t mat_gen_data(Ctx& c) {
  std::int32_t m = c.i32(0), rows = c.i32(4), cols = c.i32(8);
  std::int64_t n = static_cast<std::int64_t>(rows) * cols;
  // (Compared as an element count: rows x columns x 8 may not fit 64 bits.)
  if (rows < 0 || cols < 0 || n > static_cast<std::int64_t>((mbx::kDataSize - 16) / 8))
    return c.fail(code::kBadRecord, site::kGenDataRecord);
  if (!rows_bounded(c, {m})) return code::kRowOutOfRange;
  RowLocks lk(c.table, *c.held, std::array{m, temp_row(c.worker, 0)});
  Output o(c, m, {});
  std::int32_t e = ky_mat_genData(o.create(c, KY_TYPE_MATRIX), rows, cols, reinterpret_cast<const double*>(c.args + 16));
  if (e != 0) c.report(e, site::kGenData);
  return o.finish(c, e, false);
}

// 1011 / 1012: point rows at 0 and 4, transformation row at 8, largest
// byte count at 12; the byte count the library reports, then its data.
template <bool Affine>
std::int32_t estimate(Ctx& c) {
  std::int32_t p1 = c.i32(0), p2 = c.i32(4), hom = c.i32(8), limit = c.i32(12);
  if (limit < 0 || limit > static_cast<std::int32_t>(mbx::kDataSize - 4))
    return c.fail(code::kLengthTooLarge, site::kEstimateLimit);
  if (!rows_bounded(c, {p1, p2, hom})) return code::kRowOutOfRange;
  RowLocks lk(c.table, *c.held, std::array{p1, p2, hom, temp_row(c.worker, 0)});
  KyHandle a = p1 >= 0 ? c.table.object_of(p1) : 0, b = p2 >= 0 ? c.table.object_of(p2) : 0;
  if (ky_mat_rows(a) * 8 > limit && ky_mat_rows(a) > 0) return c.fail(code::kLengthTooLarge, site::kEstimateRoom);
  Output o(c, hom, {p1, p2});
  KyHandle h = o.create(c, KY_TYPE_MATRIX);
  std::int32_t bytes = 0;
  std::int32_t e = Affine ? ky_tk_estimateAffine(a, b, h, limit, &bytes, c.out + 4)
                          : ky_tk_estimateSimilarity(a, b, h, limit, &bytes, c.out + 4);
  if (e != 0) c.report(e, site::kEstimate);
  o.finish(c, e, false);
  if (e != 0) return e;
  bytes = std::clamp(bytes, 0, limit);
  c.put<std::int32_t>(0, bytes);
  return -(4 + bytes);
}

// 1961: matrix row at 0, position at 4, values at 8 and 12, value count at
// 16, values from 24; whole rows only: the library receives the number of
// rows, count / columns.
std::int32_t insert_rows(Ctx& c) {
  std::int32_t m = c.i32(0), count = c.i32(16);
  if (count < 0 || static_cast<std::int64_t>(count) * 8 > static_cast<std::int64_t>(mbx::kDataSize - 24))
    return c.fail(code::kBadRecord, site::kInsertRowsRecord);
  if (!rows_bounded(c, {m})) return code::kRowOutOfRange;
  RowLocks lk(c.table, *c.held, std::array{m});
  KyHandle h = m >= 0 ? c.table.object_of(m) : 0;
  std::int32_t cols = ky_mat_cols(h);
  if (cols <= 0) return c.fail(code::kTooFewValues, site::kInsertRowsNoColumns);
  if (count % cols != 0) return c.fail(code::kNoElementAtIndex, site::kInsertRowsDivide);
  return reported(c,
                  ky_frm_insertMatrixRows(h, c.i32(4), c.i32(8), c.i32(12), count / cols,
                                          reinterpret_cast<const double*>(c.args + 24)),
                  site::kInsertRows);
}

// ---------------------------------------------------------------- values

// 75: width, height, channels, value type and value size of an image.
std::int32_t image_information(Ctx& c) {
  std::int32_t r = c.i32(0);
  if (!rows_bounded(c, {r})) return code::kRowOutOfRange;
  RowLocks lk(c.table, *c.held, std::array{r});
  KyHandle h = r >= 0 ? c.table.object_of(r) : 0;
  c.put<std::int32_t>(0, ky_img_width(h));
  c.put<std::int32_t>(4, ky_img_height(h));
  c.put<std::int32_t>(8, ky_img_channels(h));
  c.put<std::int32_t>(12, ky_img_dataType(h));
  c.put<std::int32_t>(16, ky_img_valueSize(h));
  return -20;
}

// 80: the six values of ky_img_info and the value size.
std::int32_t image_info(Ctx& c) {
  std::int32_t r = c.i32(0);
  if (!rows_bounded(c, {r})) return code::kRowOutOfRange;
  RowLocks lk(c.table, *c.held, std::array{r});
  KyHandle h = r >= 0 ? c.table.object_of(r) : 0;
  auto* v = reinterpret_cast<std::int32_t*>(c.out);
  std::int32_t e = ky_img_info(h, v, v + 1, v + 2, v + 3, v + 4, v + 5);
  if (e != 0) return c.fail(e, site::kImageInfo);
  c.put<std::int32_t>(24, ky_img_valueSize(h));
  return -28;
}

// 156: rows, columns and element count of a matrix.
std::int32_t matrix_size(Ctx& c) {
  std::int32_t r = c.i32(0);
  if (!rows_bounded(c, {r})) return code::kRowOutOfRange;
  RowLocks lk(c.table, *c.held, std::array{r});
  KyHandle h = r >= 0 ? c.table.object_of(r) : 0;
  std::int32_t rows = ky_mat_rows(h), cols = ky_mat_cols(h);
  c.put<std::int32_t>(0, rows);
  c.put<std::int32_t>(4, cols);
  c.put<std::int32_t>(8, rows * cols);
  return -12;
}

// 16: path at 0; the low byte of the library's answer, nothing reported.
std::int32_t path_exists(Ctx& c) {
  auto path = c.text(0);
  if (!path) return c.fail(code::kBadRecord, site::kPathExistsPath);
  c.put<std::int32_t>(0, ky_sys_pathExists2(path->data()) & 0xFF);
  return -4;
}

// 599: target row at 0, distribution at 4 (0: uniform, else normal), two
// doubles at 8 and 16 (low/high or mean/deviation).
std::int32_t random_fill(Ctx& c) {
  std::int32_t r = c.i32(0);
  if (!rows_bounded(c, {r})) return code::kRowOutOfRange;
  RowLocks lk(c.table, *c.held, std::array{r});
  KyHandle h = r >= 0 ? c.table.object_of(r) : 0;
  std::int32_t e = c.i32(4) == 0 ? ky_arith_randomFillU(h, c.f64(8), c.f64(16)) : ky_arith_randomFillN(h, c.f64(8), c.f64(16));
  return reported(c, e, site::kRandomFill);
}

// ---------------------------------------------------------------- packages

// 48 / 49: byte count (48) or capacity (49) at 0, the kernel-side address
// of the data at 8 and of a 32-bit count at 16, path at 24. Both addresses
// must lie whole in the kernel's memory.
template <bool Pack>
std::int32_t package(Ctx& c) {
  std::int32_t n = c.i32(0);
  auto path = c.text(24);
  if (!path) return c.fail(code::kBadRecord, site::kPackagePath);
  if (n < 0) return c.fail(KY_ERR_BAD_ARGUMENT, site::kPackageLength);
  void* data = c.memory ? c.memory->guarded_range(c.get<std::uint64_t>(8), static_cast<std::uint64_t>(n)) : nullptr;
  void* count = c.memory ? c.memory->guarded_range(c.get<std::uint64_t>(16), 4) : nullptr;
  if (!data || !count) return c.fail(KY_ERR_NULL_POINTER, site::kPackageBuffer);
  std::int32_t len = 0;
  std::int32_t e = Pack ? ky_file_kpkPack(n, data, &len, path->data()) : ky_file_kpkUnpack(n, data, &len, path->data());
  if (e != 0) return c.fail(e, site::kPackage);
  std::memcpy(count, &len, 4);
  return 0;
}

// ---------------------------------------------------------------- display

constexpr std::int32_t kDefaultDisplayWidth = 640;
constexpr std::int32_t kDefaultDisplayHeight = 480;

// 6: image row at 0, two values at 8 and 12 the library may change, display
// width and height at 16 and 20, colour at 24, a 64-bit value at 32 the
// library may change, the latch address at 48.
std::int32_t latch_convert(Ctx& c) {
  std::int32_t r = c.i32(0), w = c.i32(16), h = c.i32(20);
  if (!rows_bounded(c, {r})) return code::kRowOutOfRange;
  if (w == 0 || h == 0) {
    w = kDefaultDisplayWidth;
    h = kDefaultDisplayHeight;
    std::memcpy(c.record + 16, &w, 4);
    std::memcpy(c.record + 20, &h, 4);
  }
  // 4 bytes per pixel must fit into the configured latch.
  if (c.latch_size != 0 && w > 0 && h > 0) {
    double f = (static_cast<double>(c.latch_size) / 4.0) / (static_cast<double>(w) * static_cast<double>(h));
    if (f < 1.0) {
      std::int32_t nw = static_cast<std::int32_t>(std::sqrt(f) * w) / 4 * 4;
      h = static_cast<std::int32_t>(static_cast<std::int64_t>(h) * nw / w);
      w = nw;
    }
  }
  RowLocks lk(c.table, *c.held, std::array{r});
  KyHandle img = r >= 0 ? c.table.object_of(r) : 0;
  std::int32_t v1 = c.i32(8), v2 = c.i32(12);
  std::int64_t v3 = c.i64(32);
  std::int32_t e = ky_hmi_latchConvertImage(img, &v1, &v2, w, h, swap_red_blue(c.u32(24)), &v3,
                                            c.get<std::uint64_t>(48));
  if (e != 0) return c.fail(e, site::kLatchConvert);
  std::memcpy(c.record + 8, &v1, 4);
  std::memcpy(c.record + 12, &v2, 4);
  std::memcpy(c.record + 32, &v3, 8);
  c.put<std::int32_t>(0, v1);
  c.put<std::int32_t>(4, v2);
  c.put<std::int32_t>(8, w);
  c.put<std::int32_t>(12, h);
  c.put<std::int32_t>(16, ky_img_width(img));
  c.put<std::int32_t>(20, ky_img_height(img));
  c.put<std::int64_t>(24, v3);
  return -32;
}

// 7: image row at 0, display size at 4 and 8, window (x1, y1, x2, y2) at
// 12..24, source rectangle at 28..40, latch address at 48. The source is
// clipped against the window and the display.
std::int32_t draw_convert(Ctx& c) {
  std::int32_t r = c.i32(0), dw = c.i32(4), dh = c.i32(8);
  if (!rows_bounded(c, {r})) return code::kRowOutOfRange;
  std::int32_t x1 = std::max({c.i32(28), c.i32(12), 0});
  std::int32_t y1 = std::max({c.i32(32), c.i32(16), 0});
  std::int32_t x2 = std::min({c.i32(36), c.i32(20), dw - 1});
  std::int32_t y2 = std::min({c.i32(40), c.i32(24), dh - 1});
  RowLocks lk(c.table, *c.held, std::array{r});
  KyHandle img = r >= 0 ? c.table.object_of(r) : 0;
  if (img == 0 || ky_obj_type(img) != KY_TYPE_IMAGE) return c.fail(code::kNotImage, site::kDrawNotImage);
  if (x1 > x2 || y1 > y2) return c.fail(code::kEmptyClip, site::kDrawEmptyClip);
  std::int32_t e = ky_hmi_drawConvertImage(img, dw, dh, x1, y1, x2, y2, c.get<std::uint64_t>(48));
  if (e != 0) return c.fail(e, site::kDrawConvert);
  c.put<std::int32_t>(0, ky_img_width(img));
  c.put<std::int32_t>(4, ky_img_height(img));
  return -8;
}

// ---------------------------------------------------------------- plug-ins

// 1: the functions of the plug-in registry (mode 1 fetches records into a
// kernel buffer, any other mode counts) and 8: a call of a registered
// function. Both belong to the plug-in layer; without one the registry is
// empty: no function is listed and no address is ever called.
std::int32_t plugin_list(Ctx& c) {
  if (c.plugins) return c.plugins->list(c);
  c.put<std::int32_t>(0, 0);
  return -4;
}

std::int32_t plugin_call(Ctx& c) { return c.plugins ? c.plugins->call(c) : code::kPluginCallFailed; }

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

#define HW(n, ops, sig, fn) Line{n, ops, sig, fn}
// The commands the table cannot say: their signatures describe what the
// handlers read and write.
// clang-format off
const Line kHandWritten[] = {
    HW(1, "", "n:mode n:max k:records ri:count", &plugin_list),
    HW(5, "ky_sys_reset", "", &reset_rows),
    HW(6, "ky_hmi_latchConvertImage ky_img_width ky_img_height", "i:image x n:value1 n:value2 n:width n:height c:colour l:value3 x x k:latch ri:value1 ri:value2 ri:width ri:height ri:imageWidth ri:imageHeight rl:value3", &latch_convert),
    HW(7, "ky_hmi_drawConvertImage ky_img_width ky_img_height", "i:image n:displayWidth n:displayHeight n:wx1 n:wy1 n:wx2 n:wy2 n:x1 n:y1 n:x2 n:y2 k:latch ri:imageWidth ri:imageHeight", &draw_convert),
    HW(8, "", "", &plugin_call),  // a plug-in parameter list and result block (the SDK header)
    HW(16, "ky_sys_pathExists2", "p:path ri:exists", &path_exists),
    HW(48, "ky_file_kpkPack", "n:length k:data k:written p:path", &package<true>),
    HW(49, "ky_file_kpkUnpack", "n:capacity k:data k:length p:path", &package<false>),
    HW(52, "ky_file_objType ky_file_readObject", "oL:object p:path", &read_object),
    HW(56, "", "i:object ri:type", &object_query<false>),
    HW(57, "ky_obj_isEmpty", "i:object ri:empty", &object_query<true>),
    HW(58, "", "i:object ri:holds", &holds_object),
    HW(59, "ky_obj_copy", "i:source i:target", &copy_object),
    HW(60, "ky_obj_clear", "i:object", &clear_object),
    HW(61, "ky_ptr_detach", "i:object", &detach),
    HW(75, "ky_img_width ky_img_height ky_img_channels ky_img_dataType ky_img_valueSize", "i:image ri:width ri:height ri:channels ri:dataType ri:valueSize", &image_information),
    HW(80, "ky_img_info ky_img_valueSize", "i:image ri:width ri:height ri:channels ri:dataType ri:rowBytes ri:totalBytes ri:valueSize", &image_info),
    HW(156, "ky_mat_rows ky_mat_cols", "i:matrix ri:rows ri:cols ri:elements", &matrix_size),
    HW(162, "ky_mat_cols ky_mat_getRow", "i:matrix n:row L:maxCount ac:count av:values", &mat_get_line<true>),
    HW(163, "ky_mat_cols ky_mat_setRow", "i:matrix n:row #:count D:values", &mat_set_line<true>),
    HW(164, "ky_mat_rows ky_mat_getCol", "i:matrix n:col L:maxCount ac:count av:values", &mat_get_line<false>),
    HW(165, "ky_mat_rows ky_mat_setCol", "i:matrix n:col #:count D:values", &mat_set_line<false>),
    HW(168, "ky_mat_getRange", "i:matrix n:first L:maxCount ac:count av:values", &mat_get_range),
    HW(172, "ky_mat_genData", "o2:matrix n:rows n:cols D:values | keep", &mat_gen_data),
    HW(227, "ky_cam_grabFast", "i:image n:camera", &camera<false>),
    HW(228, "ky_cam_getFast", "i:image n:camera n:value d:timeout", &camera<true>),
    HW(599, "ky_arith_randomFillU ky_arith_randomFillN", "i:target n:normal d:a d:b", &random_fill),
    HW(931, "ky_def_getObjectType ky_def_getObject", "i:result oL:object n:index", &defect_object<false>),
    HW(933, "ky_def_getInfoType ky_def_getInfo", "i:result oL:info s:name", &defect_object<true>),
    HW(1011, "ky_mat_rows ky_tk_estimateSimilarity", "i:points1 i:points2 o2:hom L:maxBytes ri:bytes | keep counted", &estimate<false>),
    HW(1012, "ky_mat_rows ky_tk_estimateAffine", "i:points1 i:points2 o2:hom L:maxBytes ri:bytes | keep counted", &estimate<true>),
    HW(1915, "ky_ptr_listCount ky_list_count_o", "i:list ri:count", &list_count),
    HW(1916, "ky_list_get ky_ptr_listGet", "i:list w:element n:index", &element_reference),
    HW(1917, "ky_ptr_listInsert", "i:object i:list n:position", &list_put<false>),
    HW(1918, "ky_ptr_listDelete", "i:list n:position", &list_delete),
    HW(1919, "ky_ptr_listExtend", "i:source i:list", &list_extend),
    HW(1920, "ky_ptr_listDelete ky_ptr_listInsert", "i:object i:list n:position", &list_put<true>),
    HW(1921, "ky_ptr_listSlice", "i:source w:slice n:start n:end", &list_slice),
    HW(1961, "ky_mat_cols ky_frm_insertMatrixRows", "i:matrix n:position n:flags n:reserved #:count D:values", &insert_rows),
    HW(2040, "", "", &no_operation),
    HW(2041, "", "n:milliseconds ri:value", &timing_test),
};
// clang-format on
#undef HW

std::vector<Line> all_lines() {
  std::vector<Line> v(std::begin(kHandWritten), std::end(kHandWritten));
  auto add = [&](const Line* l, std::size_t n) { v.insert(v.end(), l, l + n); };
  add(table::kSystem, table::kSystemCount);
  add(table::kImages, table::kImagesCount);
  add(table::kRegions, table::kRegionsCount);
  add(table::kContours, table::kContoursCount);
  add(table::kProcessing, table::kProcessingCount);
  add(table::kMatching, table::kMatchingCount);
  add(table::kMeasuring, table::kMeasuringCount);
  std::sort(v.begin(), v.end(), [](const Line& a, const Line& b) { return a.number < b.number; });
  return v;
}

}  // namespace

std::span<const Line> command_lines() {
  static const std::vector<Line> lines = all_lines();
  return lines;
}

void register_commands(CommandTable& t) {
  for (const Line& l : command_lines()) t.set(l.number, l.ops, l.fn);
}

}  // namespace vision
