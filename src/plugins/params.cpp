// The parameter functions plug-ins call: getters over the parameter list,
// the outputs and the extended error of the result block. Field reads and
// copies into the caller's slot; nothing allocates, stops or waits.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "plugins/exports.hpp"
#include "plugins/records.hpp"

namespace plugins {

namespace {

// Reads single entries out of a parameter list and appends outputs or an error text to a result
// block. The exported getters are thin instances of three templates, which test the addresses,
// fetch the entry through entry_at, check its kind and write the caller's slot last, so a refused
// call leaves that slot as it was. The two output setters share begin_output, which places new
// data right behind the previous output; they raise the block's count only once the data is
// written. Apart from the list and the block passed in, no state is kept between calls.
constexpr int kAnyDtype = -1;

// The entry at index into e, after the common checks (the list and the out
// addresses have been tested by the caller).
std::int32_t entry_at(const KextParamList* list, std::int32_t index, KextParam& e) {
  // The count and the entry are both copied out by byte offset, so e is a private copy and later
  // checks cannot be affected by changes to the list.
  std::int32_t n = 0;
  std::memcpy(&n, reinterpret_cast<const std::uint8_t*>(list) + offsetof(KextParamList, count), 4);
  // The list cannot hold more entries than its area; a larger count names
  // entries beyond it.
  if (n > kMaxListEntries) n = kMaxListEntries;
  // A zero or negative count refuses every index here. This test must come before the copy below,
  // which would otherwise read outside the list.
  if (index < 0 || index >= n) return KEXT_ERR_INDEX;
  // Entries are 16 bytes each behind a 16-byte head: index 3 is read from byte 64.
  std::memcpy(&e, reinterpret_cast<const std::uint8_t*>(list) + 16 + 16 * static_cast<std::size_t>(index), sizeof(e));
  return 0;
}

// Truncation toward zero into a 64-bit integer: values beyond its range
// (and NaN) give 0 instead of an undefined conversion.
std::int64_t truncated(double v) {
  // Both limits lie just inside the 64-bit range of about 9.22e18. The test is written as a
  // negated "inside" because every comparison with NaN is false, which sends NaN to the 0 as well.
  // Example: -3.7 passes and becomes -3.
  if (!(v > -9.2e18 && v < 9.2e18)) return 0;
  return static_cast<std::int64_t>(v);
}

// Reads a numeric entry as T. A fixed Dtype must match the entry's exactly, with no conversion
// between kinds; kAnyDtype takes each dtype up to KEXT_DOUBLE. The number is held as a double in
// the entry whatever its dtype, so an integer T needs the truncation and narrowing below.
template <class T, int Dtype, bool Wide>
std::int32_t get_value(const KextParamList* list, std::int32_t index, T* out) {
  if (!list || !out) return KEXT_ERR_NO_ADDRESS;
  KextParam e;
  if (std::int32_t r = entry_at(list, index, e); r != 0) return r;
  if (e.ptype != KEXT_VALUE || (Dtype != kAnyDtype && e.dtype != Dtype) || (Dtype == kAnyDtype && e.dtype > KEXT_DOUBLE))
    return KEXT_ERR_KIND;
  double v = e.value.number;
  // The branch has to be resolved at compile time: make_unsigned_t in the other one does not exist
  // for float or double.
  if constexpr (std::is_floating_point_v<T>) {
    *out = static_cast<T>(v);
  } else {
    // Signed kinds truncate into 32 bits, unsigned ones into 64; the low
    // bits are stored.
    std::int64_t w = truncated(v);
    // Going through the unsigned types keeps the low 32 bits and then reads them as signed:
    // 4294967297.0 gives 1. The store below narrows the same way, so 200.9 read as int8_t becomes
    // 200 and then -56.
    if (!Wide) w = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(w)));
    *out = static_cast<T>(static_cast<std::make_unsigned_t<T>>(static_cast<std::uint64_t>(w)));
  }
  return 0;
}

// Hands out the table's own address and length without copying, so the elements stay the property
// of whoever built the list. An entry marked as output is refused, since its value field holds a
// destination number instead of an address; kext_getParamTableOut reads those.
template <class T, int Dtype>
std::int32_t get_table(const KextParamList* list, std::int32_t index, const T** data, std::int32_t* count) {
  if (!list || !data || !count) return KEXT_ERR_NO_ADDRESS;
  KextParam e;
  if (std::int32_t r = entry_at(list, index, e); r != 0) return r;
  if (e.ptype != KEXT_TABLE || e.dtype != Dtype || e.isout != 0) return KEXT_ERR_KIND;
  *data = reinterpret_cast<const T*>(static_cast<std::uintptr_t>(e.value.address));
  *count = e.length;
  return 0;
}

// Kind is compared with the entry's dtype, which for objects tells the sort of object; kAnyDtype
// skips that comparison but still demands KEXT_OBJECT.
template <int Kind>
std::int32_t get_object(const KextParamList* list, std::int32_t index, KextHandle* out) {
  if (!list || !out) return KEXT_ERR_NO_ADDRESS;
  KextParam e;
  if (std::int32_t r = entry_at(list, index, e); r != 0) return r;
  if (e.ptype != KEXT_OBJECT || (Kind != kAnyDtype && e.dtype != Kind)) return KEXT_ERR_KIND;
  *out = e.value.object;
  return 0;
}

// Output offsets are counted in bytes from the block's start, so the arithmetic needs a byte
// pointer.
std::uint8_t* bytes(KextResultBlock* b) { return reinterpret_cast<std::uint8_t*>(b); }

// Starts output k = m: its destination and data address into descriptor k.
// The data offset from the block's start, or 0 when no output can be added.
std::size_t begin_output(KextResultBlock* b, std::int32_t destination) {
  // The count is read but not raised here. If the caller then finds no room, descriptor k stays
  // outside the count and the next output overwrites it.
  std::int32_t k = b->count;
  // Descriptors 0..19 only: a 21st output would run into the error text.
  if (k < 0 || k >= KEXT_MAX_OUTPUTS) return 0;
  std::size_t off = KEXT_OUTPUT_DATA;
  if (k > 0) {
    const KextOutput& prev = b->outputs[k - 1];
    // The end of the previous output is the start of this one: after a first output of 3 doubles,
    // the second begins at KEXT_OUTPUT_DATA + 24. The 8ull makes the product 64 bits wide. An end
    // exactly at KEXT_AREA_SIZE is accepted below, leaving the room check to the caller.
    std::uint64_t addr = prev.data + 8ull * prev.count;
    std::uint64_t base = reinterpret_cast<std::uintptr_t>(b);
    // A previous descriptor that does not point into this block leaves no
    // place to append to.
    if (addr < base + KEXT_OUTPUT_DATA || addr > base + KEXT_AREA_SIZE) return 0;
    off = static_cast<std::size_t>(addr - base);
  }
  b->outputs[k].destination = destination;
  b->outputs[k].data = reinterpret_cast<std::uintptr_t>(bytes(b) + off);
  return off;
}

}  // namespace

}  // namespace plugins

using plugins::get_object;
using plugins::get_table;
using plugins::get_value;
using plugins::kAnyDtype;

extern "C" {

// Reads a value of whichever numeric dtype as a double, where kext_getParamDouble insists on
// KEXT_DOUBLE. These extern "C" names are what plug-ins bind to, so renaming one breaks existing
// libraries.
RT_EXPORT int32_t kext_getParamVal(const KextParamList* l, int32_t i, double* v) { return get_value<double, kAnyDtype, false>(l, i, v); }
RT_EXPORT int32_t kext_getParamChar(const KextParamList* l, int32_t i, char* v) { return get_value<char, KEXT_CHAR, false>(l, i, v); }
RT_EXPORT int32_t kext_getParamInt8(const KextParamList* l, int32_t i, int8_t* v) { return get_value<int8_t, KEXT_INT8, false>(l, i, v); }
RT_EXPORT int32_t kext_getParamUInt8(const KextParamList* l, int32_t i, uint8_t* v) { return get_value<uint8_t, KEXT_UINT8, true>(l, i, v); }
RT_EXPORT int32_t kext_getParamInt16(const KextParamList* l, int32_t i, int16_t* v) { return get_value<int16_t, KEXT_INT16, false>(l, i, v); }
RT_EXPORT int32_t kext_getParamUInt16(const KextParamList* l, int32_t i, uint16_t* v) { return get_value<uint16_t, KEXT_UINT16, true>(l, i, v); }
RT_EXPORT int32_t kext_getParamInt32(const KextParamList* l, int32_t i, int32_t* v) { return get_value<int32_t, KEXT_INT32, false>(l, i, v); }
RT_EXPORT int32_t kext_getParamInt(const KextParamList* l, int32_t i, int32_t* v) { return get_value<int32_t, KEXT_INT32, false>(l, i, v); }
// The unsigned getters keep the 64-bit value until the final store: 3000000000.0 arrives
// unchanged, and -1.0 becomes 4294967295.
RT_EXPORT int32_t kext_getParamUInt32(const KextParamList* l, int32_t i, uint32_t* v) { return get_value<uint32_t, KEXT_UINT32, true>(l, i, v); }
RT_EXPORT int32_t kext_getParamUInt(const KextParamList* l, int32_t i, uint32_t* v) { return get_value<uint32_t, KEXT_UINT32, true>(l, i, v); }
RT_EXPORT int32_t kext_getParamFloat(const KextParamList* l, int32_t i, float* v) { return get_value<float, KEXT_FLOAT, false>(l, i, v); }
RT_EXPORT int32_t kext_getParamDouble(const KextParamList* l, int32_t i, double* v) { return get_value<double, KEXT_DOUBLE, false>(l, i, v); }

// The text is not copied; the pointer refers to the memory named in the entry and is usable only
// as long as that memory is.
RT_EXPORT int32_t kext_getParamString(const KextParamList* l, int32_t i, const char** text) {
  if (!l || !text) return KEXT_ERR_NO_ADDRESS;
  KextParam e;
  if (int32_t r = plugins::entry_at(l, i, e); r != 0) return r;
  if (e.ptype != KEXT_STRING) return KEXT_ERR_KIND;
  *text = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(e.value.address));
  return 0;
}

RT_EXPORT int32_t kext_getParamTableChar(const KextParamList* l, int32_t i, const char** d, int32_t* n) { return get_table<char, KEXT_CHAR>(l, i, d, n); }
RT_EXPORT int32_t kext_getParamTableInt8(const KextParamList* l, int32_t i, const int8_t** d, int32_t* n) { return get_table<int8_t, KEXT_INT8>(l, i, d, n); }
RT_EXPORT int32_t kext_getParamTableUint8(const KextParamList* l, int32_t i, const uint8_t** d, int32_t* n) { return get_table<uint8_t, KEXT_UINT8>(l, i, d, n); }
RT_EXPORT int32_t kext_getParamTablInt16(const KextParamList* l, int32_t i, const int16_t** d, int32_t* n) { return get_table<int16_t, KEXT_INT16>(l, i, d, n); }
RT_EXPORT int32_t kext_getParamTableUint16(const KextParamList* l, int32_t i, const uint16_t** d, int32_t* n) { return get_table<uint16_t, KEXT_UINT16>(l, i, d, n); }
RT_EXPORT int32_t kext_getParamTableInt32(const KextParamList* l, int32_t i, const int32_t** d, int32_t* n) { return get_table<int32_t, KEXT_INT32>(l, i, d, n); }
RT_EXPORT int32_t kext_getParamTableInt(const KextParamList* l, int32_t i, const int32_t** d, int32_t* n) { return get_table<int32_t, KEXT_INT32>(l, i, d, n); }
RT_EXPORT int32_t kext_getParamTableUInt32(const KextParamList* l, int32_t i, const uint32_t** d, int32_t* n) { return get_table<uint32_t, KEXT_UINT32>(l, i, d, n); }
RT_EXPORT int32_t kext_getParamTableUInt(const KextParamList* l, int32_t i, const uint32_t** d, int32_t* n) { return get_table<uint32_t, KEXT_UINT32>(l, i, d, n); }
RT_EXPORT int32_t kext_getParamTableFloat(const KextParamList* l, int32_t i, const float** d, int32_t* n) { return get_table<float, KEXT_FLOAT>(l, i, d, n); }
RT_EXPORT int32_t kext_getParamTableDouble(const KextParamList* l, int32_t i, const double** d, int32_t* n) { return get_table<double, KEXT_DOUBLE>(l, i, d, n); }

// The counterpart of get_table for entries marked as output: the destination is a number,
// truncated and cut to 32 bits, and the count is the entry's length. The dtype is not looked at.
RT_EXPORT int32_t kext_getParamTableOut(const KextParamList* l, int32_t i, int32_t* destination, int32_t* count) {
  if (!l || !destination || !count) return KEXT_ERR_NO_ADDRESS;
  KextParam e;
  if (int32_t r = plugins::entry_at(l, i, e); r != 0) return r;
  if (e.ptype != KEXT_TABLE || e.isout == 0) return KEXT_ERR_KIND;
  *destination = static_cast<int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(plugins::truncated(e.value.number))));
  *count = e.length;
  return 0;
}

RT_EXPORT int32_t kext_getParamObject(const KextParamList* l, int32_t i, KextHandle* h) { return get_object<kAnyDtype>(l, i, h); }
RT_EXPORT int32_t kext_getParamImage(const KextParamList* l, int32_t i, KextHandle* h) { return get_object<KEXT_IMAGE>(l, i, h); }
RT_EXPORT int32_t kext_getParamMatrix(const KextParamList* l, int32_t i, KextHandle* h) { return get_object<KEXT_MATRIX>(l, i, h); }
RT_EXPORT int32_t kext_getParamContour(const KextParamList* l, int32_t i, KextHandle* h) { return get_object<KEXT_CONTOUR>(l, i, h); }
RT_EXPORT int32_t kext_getParamRegion(const KextParamList* l, int32_t i, KextHandle* h) { return get_object<KEXT_REGION>(l, i, h); }
RT_EXPORT int32_t kext_getParamList(const KextParamList* l, int32_t i, KextHandle* h) { return get_object<KEXT_LIST>(l, i, h); }
RT_EXPORT int32_t kext_getParamHandle(const KextParamList* l, int32_t i, KextHandle* h) { return get_object<KEXT_HANDLE>(l, i, h); }

RT_EXPORT int32_t kext_setParamOut(KextResultBlock* b, int32_t destination, const double* values, uint32_t count) {
  if (!b || !values) return KEXT_ERR_NO_ADDRESS;
  std::size_t off = plugins::begin_output(b, destination);
  // An offset of 0 can mean failure because output data starts at KEXT_OUTPUT_DATA at the
  // earliest. The product is formed in 64 bits, so a huge count cannot wrap round and pass. A
  // count of 0 is accepted and adds an empty output.
  if (off == 0 || off + 8ull * count > KEXT_AREA_SIZE) return KEXT_ERR_NO_ROOM;
  std::memcpy(plugins::bytes(b) + off, values, 8ull * count);
  b->outputs[b->count].count = count;
  ++b->count;
  return 0;
}

RT_EXPORT int32_t kext_setParamOutStr(KextResultBlock* b, int32_t destination, const char* text, int32_t max_count) {
  if (!b || !text) return KEXT_ERR_NO_ADDRESS;
  std::size_t off = plugins::begin_output(b, destination);
  if (off == 0) return KEXT_ERR_NO_ROOM;
  // e elements of which the last is the 0.0: the whole text when it fits
  // below the maximum, else max - 1 characters (no characters for a
  // maximum of 0 or less).
  std::size_t x = max_count > 0 ? static_cast<std::size_t>(max_count) : 0;
  // At most x characters are examined, so a text without a terminator is fine if it has max_count
  // characters.
  std::size_t len = ::strnlen(text, x);
  std::size_t e = len < x ? len + 1 : x;
  // t is the number of characters stored before the closing 0.0. For "abc" with a maximum of 10, e
  // is 4 and t is 3; with a maximum of 3, e is 3 and t is 2, giving a, b, 0.0; with 0, only the
  // 0.0 is written.
  std::size_t t = e > 0 ? e - 1 : 0;
  // A text too long for the remaining area is refused whole; only max_count shortens it.
  if (off + 8 * (t + 1) > KEXT_AREA_SIZE) return KEXT_ERR_NO_ROOM;
  for (std::size_t i = 0; i <= t; ++i) {
    // Each character becomes one double. The cast to signed char fixes the sign on every platform:
    // byte 0xE9 is stored as -23.
    double v = i < t ? static_cast<double>(static_cast<signed char>(text[i])) : 0.0;
    std::memcpy(plugins::bytes(b) + off + 8 * i, &v, 8);
  }
  b->outputs[b->count].count = static_cast<uint32_t>(t + 1);
  ++b->count;
  return 0;
}

// Leaves the outputs and their count alone, and a later call replaces the earlier error. The text
// is cut to fit error_text and always terminated by snprintf. Code 212 yields "Error: 0X000000D4 -
// " followed by the text; the unsigned cast shows -1 as 0XFFFFFFFF.
RT_EXPORT int32_t kext_setExtendedErrorInfo(KextResultBlock* b, int32_t code, const char* text) {
  if (!b || !text) return KEXT_ERR_NO_ADDRESS;
  b->error_code = code;
  std::snprintf(b->error_text, sizeof(b->error_text), "Error: 0X%08X - %s", static_cast<unsigned>(code), text);
  return 0;
}

}  // extern "C"
