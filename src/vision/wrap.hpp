// The common shape of a vision command, driven by a declaration: the
// library operation and its parameters in order, each naming where its
// value comes from in the argument record (or where a result goes in the
// response). One line per command in the command table; this template does
// the rest:
//   1. row numbers read and bounded (9997 before any lock); texts checked
//      for their NUL (8424);
//   2. the rows (and the worker's temporary rows of the outputs) locked;
//   3. each output built in its own row, or, when that row is also an
//      input, the row of a later output, or holds a list, in its temporary
//      row 16384 + 8w + k (decided from the last output to the first);
//   4. inputs resolved (through pointer objects), outputs got-or-created;
//   5. the operation called; a failure reported, else the temporary rows
//      moved to their output rows from the last to the first;
//   6. output rows passed through ky_ptr_setList where the command says so;
//   7. the locks given back; the result or minus the response length.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <span>
#include <utility>

#include "vision/command.hpp"

namespace vision::wrap {

enum class Kind { In, Out, I32, U32, F64, Text, RetI32, RetF64 };

// Input object row at Off.
template <std::size_t Off>
struct In { static constexpr Kind kind = Kind::In; static constexpr std::size_t off = Off; };
// Output object row at Off, created with Type.
template <std::size_t Off, std::int32_t Type>
struct Out {
  static constexpr Kind kind = Kind::Out;
  static constexpr std::size_t off = Off;
  static constexpr std::int32_t type = Type;
};
template <std::size_t Off>
struct I32 { static constexpr Kind kind = Kind::I32; static constexpr std::size_t off = Off; };
template <std::size_t Off>
struct U32 { static constexpr Kind kind = Kind::U32; static constexpr std::size_t off = Off; };
template <std::size_t Off>
struct F64 { static constexpr Kind kind = Kind::F64; static constexpr std::size_t off = Off; };
// NUL-terminated text at Off, Width bytes (0: to the end of the record).
template <std::size_t Off, std::size_t Width = 0>
struct Text {
  static constexpr Kind kind = Kind::Text;
  static constexpr std::size_t off = Off;
  static constexpr std::size_t width = Width;
};
// Values the library writes at Off of the response data area.
template <std::size_t Off>
struct RetI32 { static constexpr Kind kind = Kind::RetI32; static constexpr std::size_t off = Off; };
template <std::size_t Off>
struct RetF64 { static constexpr Kind kind = Kind::RetF64; static constexpr std::size_t off = Off; };

template <class P>
constexpr bool is_row = P::kind == Kind::In || P::kind == Kind::Out;

// Response bytes: the end of the furthest result value.
template <class... P>
constexpr std::size_t response_size() {
  std::size_t n = 0;
  ((n = P::kind == Kind::RetI32 ? std::max(n, P::off + 4) : P::kind == Kind::RetF64 ? std::max(n, P::off + 8) : n),
   ...);
  return n;
}

struct SetList { bool on; };
inline constexpr SetList kSetList{true};
inline constexpr SetList kNoSetList{false};

template <std::size_t N>
struct State {
  std::array<std::int32_t, N> row{};    // record row number per parameter (-1: none)
  std::array<std::int32_t, N> build{};  // where an output is built
  std::array<KyHandle, N> handle{};
};

template <class P, std::size_t I, std::size_t N>
auto value(Ctx& c, State<N>& st) {
  if constexpr (P::kind == Kind::In || P::kind == Kind::Out) return st.handle[I];
  else if constexpr (P::kind == Kind::I32) return c.i32(P::off);
  else if constexpr (P::kind == Kind::U32) return c.u32(P::off);
  else if constexpr (P::kind == Kind::F64) return c.f64(P::off);
  else if constexpr (P::kind == Kind::Text) return reinterpret_cast<const char*>(c.args + P::off);
  else if constexpr (P::kind == Kind::RetI32) return reinterpret_cast<std::int32_t*>(c.out + P::off);
  else return reinterpret_cast<double*>(c.out + P::off);
}

template <class P>
bool text_present(const Ctx& c) {
  if constexpr (P::kind == Kind::Text) return c.text(P::off, P::width).has_value();
  else return true;
}

template <auto Fn, SetList S, class... P>
std::int32_t run(Ctx& c) {
  constexpr std::size_t N = sizeof...(P);
  static_assert(((P::kind == Kind::RetI32 ? P::off % 4 == 0 : P::kind == Kind::RetF64 ? P::off % 8 == 0 : true) &&
                 ...), "results are naturally aligned");
  static_assert(response_size<P...>() <= mbx::kDataSize);
  constexpr std::array<Kind, N> kinds{P::kind...};
  State<N> st;
  // 1. Rows and texts.
  bool text_ok = (text_present<P>(c) && ...);
  std::size_t idx = 0;
  ((st.row[idx] = is_row<P> ? c.i32(P::off) : -1, ++idx), ...);
  for (std::size_t i = 0; i < N; ++i)
    if (st.row[i] >= kRowCount) return c.fail(code::kRowOutOfRange, site::kRowBound);
  if (!text_ok) return c.fail(code::kBadRecord, site::kRecord);
  // 2. Locks: the rows in record order, then the outputs' temporary rows.
  std::array<std::int32_t, 2 * N> lock_rows{};
  std::size_t nl = 0, k = 0;
  for (std::size_t i = 0; i < N; ++i) {
    if (kinds[i] == Kind::In || kinds[i] == Kind::Out) lock_rows[nl++] = st.row[i];
  }
  for (std::size_t i = 0; i < N; ++i)
    if (kinds[i] == Kind::Out) lock_rows[nl++] = temp_row(c.worker, static_cast<unsigned>(k++));
  RowLocks locks(c.table, *c.held, std::span<const std::int32_t>(lock_rows.data(), nl));
  // 3. Where each output is built, from the last output to the first.
  std::array<std::size_t, N> out_k{};
  k = 0;
  for (std::size_t i = 0; i < N; ++i)
    if (kinds[i] == Kind::Out) out_k[i] = k++;
  for (std::size_t i = N; i-- > 0;) {
    if (kinds[i] != Kind::Out) continue;
    std::int32_t r = st.row[i];
    bool temp = false;
    for (std::size_t j = 0; j < N && !temp; ++j)
      temp = r >= 0 && ((kinds[j] == Kind::In && st.row[j] == r) || (kinds[j] == Kind::Out && j > i && st.row[j] == r));
    if (!temp && r >= 0) {
      KyHandle cur = c.table.object_of(r);
      temp = cur != 0 && ky_obj_type(cur) == KY_TYPE_LIST;
    }
    st.build[i] = temp ? temp_row(c.worker, static_cast<unsigned>(out_k[i])) : r;
  }
  // 4. Inputs, then outputs.
  idx = 0;
  ((P::kind == Kind::In ? (st.handle[idx] = st.row[idx] >= 0 ? c.table.object_of(st.row[idx]) : 0) : 0, ++idx), ...);
  idx = 0;
  (([&] {
     if constexpr (P::kind == Kind::Out)
       st.handle[idx] = st.build[idx] >= 0 ? c.table.get_or_create(st.build[idx], P::type) : 0;
   }(), ++idx), ...);
  // 5. The operation.
  std::int32_t r = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return Fn(value<P, I>(c, st)...);
  }(std::index_sequence_for<P...>{});
  if (r != 0) {
    c.report(r, site::kWrapper);
  } else {
    for (std::size_t i = N; i-- > 0;)
      if (kinds[i] == Kind::Out && st.build[i] != st.row[i]) c.table.move(st.build[i], st.row[i]);
  }
  // 6. ky_ptr_setList on the output rows.
  if constexpr (S.on)
    for (std::size_t i = 0; i < N; ++i)
      if (kinds[i] == Kind::Out && st.row[i] >= 0) c.table.pass_set_list(st.row[i]);
  return r != 0 ? r : -static_cast<std::int32_t>(response_size<P...>());
}

}  // namespace vision::wrap
