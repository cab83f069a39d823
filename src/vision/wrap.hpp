// The common shape of a vision command, driven by a declaration.
//
// A command is declared by a signature: one token per parameter of its
// library operation, in the operation's order, each saying where the value
// comes from (the argument record) or where a result goes (the response
// data area), optionally followed by ":name". After a '|' come flags.
//
//   rows (record, first, 4 bytes each in token order)
//     i       input object row
//     o<T>    output object row created with type T (a number), oF: the
//             type of the first input, oL: the type the library reports
//     b<T>    output row filled with a copy (ky_obj_copy) of an object the
//             library hands back (KyHandle*); bi<T> the same copied with
//             ky_img_copy
//     w       a row the command fills itself (hand-written commands only)
//   record values (after the rows, in token order, naturally aligned)
//     n int32  u uint32  c colour (uint32, red and blue exchanged)
//     l int64  d double  k 64-bit kernel-side address, passed unchanged
//     s name (32 bytes)  P path (260 bytes)  p text to the end of the record
//     # element count of the inline array that follows
//     D inline doubles   I inline int32 values  F4 four inline doubles
//     D<N>, I<N> inline groups of N values (D2: (row, column) points); the
//             count names groups, and the operation's parameter type says
//             how many values it reads per element (checked at compile time)
//     L largest length of the text or array result
//     x 4 reserved bytes (hand-written commands only)
//   response values (consecutive from offset 0, naturally aligned)
//     ri int32  rl int64  rd double  rd<N>/ri<N> N of them
//     t text (the length L limits it)
//     ac element count of an array result; av its doubles (after 8 bytes)
//   flags
//     keep    output rows are not passed through ky_ptr_setList
//     nul     a text result counts its NUL in the response length
//     value   the operation returns the last ri value itself (accessors,
//             counts): no error status, nothing reported
//     list    outputs are lists when the deciding input is a list (the
//             list rule)
//     counted the response is a byte count and that many bytes after it
//     filled  every named input row must hold an object (else 8601)
//
// The handler (shape<>) does, for every command alike:
//   1. lengths checked (8423), rows bounded (9997 before any lock), texts
//      checked for their NUL and inline arrays for the record's end (8424);
//   2. the rows (and the outputs' temporary rows) locked;
//   3. each output built in its own row, or in its temporary row
//      16384 + 8w + k when its row is an input, the row of a later output,
//      or holds a list (decided from the last output to the first);
//   4. inputs resolved (through pointer objects), the operation chosen
//      (list rule, model kind), outputs got-or-created with their type;
//   5. the operation called; a failure reported, else handed-back objects
//      copied and the temporary rows moved to their output rows from the
//      last to the first;
//   6. output rows passed through ky_ptr_setList unless the command keeps
//      them; 7. the locks given back; the result or minus the response
//      length.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kyvision/kyvision.h"
#include "vision/command.hpp"

namespace vision::wrap {

// A string literal as a template argument.
template <std::size_t N>
struct Sig {
  char s[N]{};
  constexpr Sig(const char (&v)[N]) {  // NOLINT: implicit on purpose
    for (std::size_t i = 0; i < N; ++i) s[i] = v[i];
  }
  constexpr std::string_view view() const { return {s, N - 1}; }
};

enum class K : std::uint8_t {
  In, Out, Back, Row,                                   // rows
  I32, U32, Colour, I64, F64, Addr, Name, Path, Text,   // record values
  Count, ArrF64, ArrI32, Fixed4, Limit, Skip,
  RI32, RI64, RF64, RText, RCount, RArr,                // response values
};

inline constexpr std::int32_t kTypeFirstInput = -1;
inline constexpr std::int32_t kTypeFromLibrary = -2;

struct Tok {
  K kind{};
  std::int32_t type = 0;     // output type (rows o/b)
  bool image_copy = false;   // bi<T>: the handed-back object copied with ky_img_copy
  std::uint16_t n = 1;       // elements (rd<N>, ri<N>), values per element (D<N>, I<N>)
  std::uint16_t off = 0;     // record or response offset
  std::uint16_t size = 0;    // bytes
  std::string_view name{};
};

constexpr bool is_row(K k) { return k == K::In || k == K::Out || k == K::Back || k == K::Row; }
constexpr bool is_output(K k) { return k == K::Out || k == K::Back; }
constexpr bool is_array(K k) { return k == K::ArrF64 || k == K::ArrI32; }
// Values per element of an inline array (1 for every other token).
constexpr std::uint16_t width(const Tok& t) { return is_array(t.kind) ? t.n : 1; }
// Bytes per element of an inline array: what the operation reads for each
// element the count names.
constexpr std::int64_t element_bytes(const Tok& t) {
  return (t.kind == K::ArrF64 ? 8 : 4) * static_cast<std::int64_t>(t.n);
}
constexpr bool is_response(K k) {
  return k == K::RI32 || k == K::RI64 || k == K::RF64 || k == K::RText || k == K::RCount || k == K::RArr;
}

struct Layout {
  static constexpr std::size_t kMax = 24;
  std::array<Tok, kMax> tok{};
  std::size_t count = 0;
  std::size_t outputs = 0;
  std::size_t response = 0;     // fixed response bytes (before a text or array)
  bool keep = false, nul = false, value = false, list = false, counted = false, filled = false;
  bool text_result = false, array_result = false;
  std::size_t limit_at = kMax;  // token index of L
  const char* error = nullptr;  // set when the signature is malformed
};

namespace detail {
constexpr bool digit(char ch) { return ch >= '0' && ch <= '9'; }
constexpr std::int32_t number(std::string_view s, std::size_t from) {
  std::int32_t v = 0;
  for (std::size_t i = from; i < s.size(); ++i) {
    if (!digit(s[i])) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return from < s.size() ? v : -1;
}
constexpr std::size_t align(std::size_t v, std::size_t a) { return (v + a - 1) / a * a; }
}  // namespace detail

// Parses a signature; Layout::error names what is wrong.
constexpr Layout parse(std::string_view s) {
  Layout L;
  std::size_t i = 0;
  bool flags = false;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size()) break;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    std::string_view w = s.substr(i, j - i);
    i = j;
    if (w == "|") { flags = true; continue; }
    if (flags) {
      if (w == "keep") L.keep = true;
      else if (w == "nul") L.nul = true;
      else if (w == "value") L.value = true;
      else if (w == "list") L.list = true;
      else if (w == "counted") L.counted = true;
      else if (w == "filled") L.filled = true;
      else L.error = "unknown flag";
      continue;
    }
    if (L.count == Layout::kMax) { L.error = "too many parameters"; return L; }
    Tok t;
    // (An index loop: the sanitizer builds cannot evaluate find() on a
    // template argument's text at compile time.)
    std::size_t colon = 0;
    while (colon < w.size() && w[colon] != ':') ++colon;
    std::string_view code = w.substr(0, colon);
    if (colon < w.size()) t.name = w.substr(colon + 1);
    if (code == "i") t.kind = K::In;
    else if (code == "w") t.kind = K::Row;
    else if (code.size() > 1 && (code[0] == 'o' || code[0] == 'b')) {
      t.kind = code[0] == 'o' ? K::Out : K::Back;
      t.image_copy = code[0] == 'b' && code[1] == 'i';
      t.type = code == "oF" ? kTypeFirstInput : code == "oL" ? kTypeFromLibrary
                                                             : detail::number(code, t.image_copy ? 2 : 1);
      if (t.type == -1 && code != "oF") L.error = "bad output type";
    }
    else if (code == "n") t.kind = K::I32;
    else if (code == "u") t.kind = K::U32;
    else if (code == "c") t.kind = K::Colour;
    else if (code == "l") t.kind = K::I64;
    else if (code == "d") t.kind = K::F64;
    else if (code == "k") t.kind = K::Addr;
    else if (code == "s") t.kind = K::Name;
    else if (code == "P") t.kind = K::Path;
    else if (code == "p") t.kind = K::Text;
    else if (code == "#") t.kind = K::Count;
    else if (code.size() >= 1 && (code[0] == 'D' || code[0] == 'I')) {
      t.kind = code[0] == 'D' ? K::ArrF64 : K::ArrI32;
      if (code.size() > 1) {
        std::int32_t n = detail::number(code, 1);
        if (n <= 0 || n > 16) L.error = "bad group width";
        else t.n = static_cast<std::uint16_t>(n);
      }
    }
    else if (code == "F4") t.kind = K::Fixed4;
    else if (code == "L") t.kind = K::Limit;
    else if (code == "x") t.kind = K::Skip;
    else if (code == "t") t.kind = K::RText;
    else if (code == "ac") t.kind = K::RCount;
    else if (code == "av") t.kind = K::RArr;
    else if (code == "rl") t.kind = K::RI64;
    else if (code.size() >= 2 && code[0] == 'r' && (code[1] == 'd' || code[1] == 'i')) {
      t.kind = code[1] == 'd' ? K::RF64 : K::RI32;
      if (code.size() > 2) {
        std::int32_t n = detail::number(code, 2);
        if (n <= 0) L.error = "bad element count";
        else t.n = static_cast<std::uint16_t>(n);
      }
    } else {
      L.error = "unknown token";
    }
    L.tok[L.count++] = t;
  }
  // Record: the rows first, then the values in order.
  std::size_t off = 0;
  for (std::size_t k = 0; k < L.count; ++k) {
    Tok& t = L.tok[k];
    if (!is_row(t.kind)) continue;
    t.off = static_cast<std::uint16_t>(off);
    t.size = 4;
    off += 4;
    if (is_output(t.kind)) ++L.outputs;
  }
  bool open_end = false;  // a value that runs to the end of the record came
  for (std::size_t k = 0; k < L.count; ++k) {
    Tok& t = L.tok[k];
    std::size_t a = 0, n = 0;
    switch (t.kind) {
      case K::I32: case K::U32: case K::Colour: case K::Count: case K::Limit: case K::Skip: a = 4; n = 4; break;
      case K::I64: case K::F64: case K::Addr: a = 8; n = 8; break;
      case K::Name: a = 1; n = 32; break;
      case K::Path: a = 1; n = 260; break;
      case K::Fixed4: a = 8; n = 32; break;
      case K::Text: case K::ArrF64: case K::ArrI32:
        a = t.kind == K::ArrF64 ? 8 : t.kind == K::ArrI32 ? 4 : 1;
        n = 0;
        break;
      default: continue;
    }
    if (open_end) L.error = "a value follows one that runs to the end of the record";
    off = detail::align(off, a);
    t.off = static_cast<std::uint16_t>(off);
    if (n == 0) {
      open_end = true;
      if ((t.kind == K::ArrF64 || t.kind == K::ArrI32) &&
          (k == 0 || (L.tok[k - 1].kind != K::Count && L.tok[k - 1].kind != K::I32)))
        L.error = "an inline array follows its count (or its dimensions)";
      n = off < mbx::kDataSize ? mbx::kDataSize - off : 0;
    }
    t.size = static_cast<std::uint16_t>(n);
    off += n;
    if (t.kind == K::Limit) L.limit_at = k;
  }
  if (off > mbx::kDataSize) L.error = "the record is larger than the request area";
  // Response: consecutive from 0.
  std::size_t r = 0;
  for (std::size_t k = 0; k < L.count; ++k) {
    Tok& t = L.tok[k];
    switch (t.kind) {
      case K::RI32: r = detail::align(r, 4); t.off = static_cast<std::uint16_t>(r); t.size = static_cast<std::uint16_t>(4 * t.n); break;
      case K::RI64: r = detail::align(r, 8); t.off = static_cast<std::uint16_t>(r); t.size = 8; break;
      case K::RF64: r = detail::align(r, 8); t.off = static_cast<std::uint16_t>(r); t.size = static_cast<std::uint16_t>(8 * t.n); break;
      case K::RText:
        L.text_result = true;
        t.off = static_cast<std::uint16_t>(r);
        break;
      case K::RCount:
        r = detail::align(r, 8);
        t.off = static_cast<std::uint16_t>(r);
        t.size = 8;
        break;
      case K::RArr:
        L.array_result = true;
        if (k == 0 || L.tok[k - 1].kind != K::RCount) L.error = "an array result follows its count";
        t.off = static_cast<std::uint16_t>(r + 8);
        break;
      default: continue;
    }
    if (t.kind == K::RText || t.kind == K::RArr) {
      if (L.limit_at == Layout::kMax) L.error = "a text or array result needs its length L";
      for (std::size_t m = k + 1; m < L.count; ++m)
        if (is_response(L.tok[m].kind)) L.error = "a text or array result comes last";
    } else {
      r += t.size;
    }
  }
  L.response = r;
  if (L.response > mbx::kDataSize) L.error = "the response is larger than the response area";
  if (L.outputs > 8) L.error = "more outputs than temporary rows";
  if (L.value && (L.count == 0 || L.tok[L.count - 1].kind != K::RI32)) L.error = "value needs a last ri";
  return L;
}

// The C type each token stands for; W: the values per element of an inline
// array (an operation that reads points takes them as KyPointRC).
template <K k, std::uint16_t W = 1>
struct CType;
template <> struct CType<K::In> { using type = KyHandle; };
template <> struct CType<K::Out> { using type = KyHandle; };
template <> struct CType<K::Back> { using type = KyHandle*; };
template <> struct CType<K::I32> { using type = std::int32_t; };
template <> struct CType<K::Count> { using type = std::int32_t; };
template <> struct CType<K::Limit> { using type = std::int32_t; };
template <> struct CType<K::U32> { using type = std::uint32_t; };
template <> struct CType<K::Colour> { using type = std::uint32_t; };
template <> struct CType<K::I64> { using type = std::int64_t; };
template <> struct CType<K::F64> { using type = double; };
template <> struct CType<K::Addr> { using type = std::uint64_t; };
template <> struct CType<K::Name> { using type = const char*; };
template <> struct CType<K::Path> { using type = const char*; };
template <> struct CType<K::Text> { using type = const char*; };
template <> struct CType<K::ArrF64> { using type = const double*; };
template <> struct CType<K::Fixed4> { using type = const double*; };
template <> struct CType<K::ArrF64, 2> { using type = const KyPointRC*; };
template <> struct CType<K::ArrI32> { using type = const std::int32_t*; };
template <> struct CType<K::RI32> { using type = std::int32_t*; };
template <> struct CType<K::RCount> { using type = std::int32_t*; };
template <> struct CType<K::RI64> { using type = std::int64_t*; };
template <> struct CType<K::RF64> { using type = double*; };
template <> struct CType<K::RArr> { using type = double*; };
template <> struct CType<K::RText> { using type = char*; };

template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using result = R;
  using args = std::tuple<A...>;
  static constexpr std::size_t arity = sizeof...(A);
};

// ---- how a command picks its operation ----

// One operation.
template <auto Fn>
struct Op {
  using F = decltype(Fn);
  static constexpr std::array<F, 1> fns{Fn};
  static constexpr int kDecider = -1;  // no input decides
  static int choose(KyHandle) { return 0; }
  static std::int32_t out_type(int, std::int32_t declared) { return declared; }
};

// A list form and a single form: the list form when the deciding input
// (the D-th input row) is a list, with outputs of type ListOut (0: the
// declared type).
// ListCallee: when the list form is a host-side adapter, the library
// operation it calls (what the line names).
template <auto ListFn, auto SingleFn, int D = 0, std::int32_t ListOut = KY_TYPE_LIST, auto ListCallee = nullptr>
struct ListRule {
  static constexpr bool kListOutputs = ListOut == KY_TYPE_LIST;
  using F = decltype(SingleFn);
  static_assert(std::is_same_v<decltype(ListFn), F>, "list and single forms take the same parameters");
  static constexpr std::array<F, 2> fns{ListFn, SingleFn};
  static constexpr auto kListCallee = ListCallee;
  static constexpr int kDecider = D;
  static int choose(KyHandle h) { return h != 0 && ky_obj_type(h) == KY_TYPE_LIST ? 0 : 1; }
  static std::int32_t out_type(int choice, std::int32_t declared) {
    return choice == 0 && ListOut != 0 ? ListOut : declared;
  }
};

// The form for the kind of model in the first input row: shape, fast or
// pattern model (a missing form: the shape form, which refuses the type).
template <auto ShapeFn, auto FastFn, auto PatternFn = ShapeFn>
struct ByModel {
  using F = decltype(ShapeFn);
  static constexpr std::array<F, 3> fns{ShapeFn, FastFn, PatternFn};
  static constexpr int kDecider = 0;
  static int choose(KyHandle h) {
    std::int32_t t = h != 0 ? ky_obj_type(h) : 0;
    return t == KY_TYPE_FAST_MODEL ? 1 : t == KY_TYPE_PATTERN_MODEL ? 2 : 0;
  }
  static std::int32_t out_type(int, std::int32_t declared) { return declared; }
};

// The form an accessor of the D-th input names (1, 2, 3: the first,
// second, third form; anything else: the first, which refuses the object).
template <auto Accessor, int D, auto Fn1, auto Fn2, auto Fn3>
struct ByAccessor {
  static constexpr auto kAccessor = Accessor;
  using F = decltype(Fn1);
  static constexpr std::array<F, 3> fns{Fn1, Fn2, Fn3};
  static constexpr int kDecider = D;
  static int choose(KyHandle h) {
    std::int32_t k = h != 0 ? Accessor(h) : 0;
    return k >= 1 && k <= 3 ? k - 1 : 0;
  }
  static std::int32_t out_type(int, std::int32_t declared) { return declared; }
};

// ---- the handler ----

// How a handed-back object reaches its row.
constexpr auto copy_of(const Tok& t) { return t.image_copy ? &ky_img_copy : &ky_obj_copy; }

// The functions a policy can pick (an accessor that decides first).
template <class Policy>
constexpr std::size_t policy_calls() {
  if constexpr (requires { Policy::kAccessor; }) return Policy::fns.size() + 1;
  else return Policy::fns.size();
}

template <class Policy>
constexpr bool list_outputs() {
  if constexpr (requires { Policy::kListOutputs; }) return Policy::kListOutputs;
  else return false;
}

template <Sig S, class Policy>
struct Shape {
  static constexpr Layout L = parse(S.view());
  static constexpr std::size_t N = L.count;
  using Traits = FnTraits<typename Policy::F>;

  template <std::size_t... I>
  static constexpr bool types_match(std::index_sequence<I...>) {
    return (std::is_same_v<typename CType<L.tok[I].kind, width(L.tok[I])>::type,
                           std::tuple_element_t<I, typename Traits::args>> &&
            ...);
  }
  static constexpr bool check() {
    if (L.error) return false;
    // Here an inline array follows its count.
    for (std::size_t i = 1; i < N; ++i)
      if ((L.tok[i].kind == K::ArrF64 || L.tok[i].kind == K::ArrI32) && L.tok[i - 1].kind != K::Count) return false;
    std::size_t params = L.value ? N - 1 : N;
    if (params != Traits::arity) return false;
    return types_match(std::make_index_sequence<L.value ? N - 1 : N>{});
  }

  struct State {
    std::array<std::int32_t, N + 1> row{};    // record row per token (-1: none)
    std::array<std::int32_t, N + 1> build{};  // where an output is built
    std::array<KyHandle, N + 1> handle{};
    std::array<KyHandle, N + 1> back{};       // handed back by the library
    std::int32_t limit = 0;
  };

  template <std::size_t I>
  static auto value(Ctx& c, State& st) {
    constexpr Tok t = L.tok[I];
    if constexpr (t.kind == K::In || t.kind == K::Out) return st.handle[I];
    else if constexpr (t.kind == K::Back) return &st.back[I];
    else if constexpr (t.kind == K::I32 || t.kind == K::Count) return c.i32(t.off);
    else if constexpr (t.kind == K::Limit) return st.limit;
    else if constexpr (t.kind == K::U32) return c.u32(t.off);
    else if constexpr (t.kind == K::Colour) return swap_red_blue(c.u32(t.off));
    else if constexpr (t.kind == K::I64) return c.i64(t.off);
    else if constexpr (t.kind == K::F64) return c.f64(t.off);
    else if constexpr (t.kind == K::Addr) return c.get<std::uint64_t>(t.off);
    else if constexpr (t.kind == K::Name || t.kind == K::Path || t.kind == K::Text)
      return reinterpret_cast<const char*>(c.args + t.off);
    else if constexpr (t.kind == K::ArrF64 && t.n == 2) return reinterpret_cast<const KyPointRC*>(c.args + t.off);
    else if constexpr (t.kind == K::ArrF64 || t.kind == K::Fixed4) return reinterpret_cast<const double*>(c.args + t.off);
    else if constexpr (t.kind == K::ArrI32) return reinterpret_cast<const std::int32_t*>(c.args + t.off);
    else if constexpr (t.kind == K::RI32 || t.kind == K::RCount) return reinterpret_cast<std::int32_t*>(c.out + t.off);
    else if constexpr (t.kind == K::RI64) return reinterpret_cast<std::int64_t*>(c.out + t.off);
    else if constexpr (t.kind == K::RF64 || t.kind == K::RArr) return reinterpret_cast<double*>(c.out + t.off);
    else return reinterpret_cast<char*>(c.out + t.off);
  }

  template <std::size_t... I>
  static std::int32_t call(typename Policy::F f, Ctx& c, State& st, std::index_sequence<I...>) {
    return f(value<I>(c, st)...);
  }

  // Step 1: everything that is answered before any lock is taken.
  static std::int32_t precheck(Ctx& c, State& st) {
    if constexpr (L.limit_at != Layout::kMax) {
      constexpr Tok lt = L.tok[L.limit_at];
      std::int32_t v = c.i32(lt.off);
      if constexpr (L.text_result) {
        constexpr std::int32_t room = static_cast<std::int32_t>(mbx::kDataSize - L.response);
        if (v < 0 || v > room) return c.fail(code::kLengthTooLarge, site::kTextLimit);
      } else {
        constexpr std::int32_t room = static_cast<std::int32_t>((mbx::kDataSize - L.response - 8) / 8);
        if (v < -1 || v > room) return c.fail(code::kLengthTooLarge, site::kArrayLimit);
        if (v == -1) v = room;
      }
      st.limit = v;
    }
    for (std::size_t i = 0; i < N; ++i) {
      const Tok& t = L.tok[i];
      st.row[i] = is_row(t.kind) ? c.i32(t.off) : -1;
      if (st.row[i] >= kRowCount) return c.fail(code::kRowOutOfRange, site::kRowBound);
    }
    for (std::size_t i = 0; i < N; ++i) {
      const Tok& t = L.tok[i];
      if ((t.kind == K::Name || t.kind == K::Path || t.kind == K::Text) && !c.text(t.off, t.size))
        return c.fail(code::kBadRecord, site::kTextRecord);
      if (is_array(t.kind)) {
        // The count names elements of the operation's width: the same
        // width the compile-time check matched against its parameter type.
        std::int64_t n = c.i32(L.tok[i - 1].off);
        if (n < 0 || n * element_bytes(t) > t.size) return c.fail(code::kBadRecord, site::kArrayRecord);
      }
    }
    return 0;
  }

  static std::int32_t run(Ctx& c) {
    static_assert(L.error == nullptr, "malformed signature");
    static_assert(check(), "the signature does not match the operation's parameters");
    static_assert(L.list == list_outputs<Policy>(), "the list flag says whether the list rule makes lists");
    State st;
    if (std::int32_t r = precheck(c, st); r != 0) return r;
    // 2. Locks: the rows in record order, then the outputs' temporary rows.
    std::array<std::int32_t, 2 * N + 1> lock_rows{};
    std::size_t nl = 0;
    for (std::size_t i = 0; i < N; ++i)
      if (is_row(L.tok[i].kind)) lock_rows[nl++] = st.row[i];
    std::array<unsigned, N + 1> out_k{};
    unsigned k = 0;
    for (std::size_t i = 0; i < N; ++i)
      if (is_output(L.tok[i].kind)) {
        out_k[i] = k;
        lock_rows[nl++] = temp_row(c.worker, k++);
      }
    RowLocks locks(c.table, *c.held, std::span<const std::int32_t>(lock_rows.data(), nl));
    // 3. Where each output is built, from the last output to the first.
    for (std::size_t i = N; i-- > 0;) {
      if (!is_output(L.tok[i].kind)) continue;
      std::int32_t r = st.row[i];
      bool temp = false;
      for (std::size_t j = 0; j < N && !temp && r >= 0; ++j)
        temp = st.row[j] == r && (L.tok[j].kind == K::In || (is_output(L.tok[j].kind) && j > i));
      if (!temp && r >= 0) {
        KyHandle cur = c.table.object_of(r);
        temp = cur != 0 && ky_obj_type(cur) == KY_TYPE_LIST;
      }
      st.build[i] = temp ? temp_row(c.worker, out_k[i]) : r;
    }
    // 4. Inputs; the deciding input seen as a plain list; the operation.
    int input_no = 0;
    KyHandle decider = 0, first_input = 0;
    for (std::size_t i = 0; i < N; ++i) {
      if (L.tok[i].kind != K::In) continue;
      KyHandle h = st.row[i] >= 0 ? c.table.object_of(st.row[i]) : 0;
      if (input_no == Policy::kDecider && h != 0 && ky_obj_type(h) == KY_TYPE_PTR_LIST) h = ky_ptr_getList(h);
      if (input_no == Policy::kDecider) decider = h;
      if (input_no == 0) first_input = h;
      st.handle[i] = h;
      ++input_no;
    }
    if constexpr (L.filled) {
      for (std::size_t i = 0; i < N; ++i)
        if (L.tok[i].kind == K::In && st.row[i] >= 0 && st.handle[i] == 0)
          return c.fail(code::kNoObject, site::kEmptyInput);
    }
    int choice = Policy::choose(decider);
    for (std::size_t i = 0; i < N; ++i) {
      const Tok& t = L.tok[i];
      if (!is_output(t.kind)) continue;
      std::int32_t type = t.type;
      if (type == kTypeFirstInput) {
        std::int32_t ft = first_input != 0 ? ky_obj_type(first_input) : 0;
        type = ft == KY_TYPE_MATRIX ? KY_TYPE_MATRIX : KY_TYPE_IMAGE;
      }
      type = Policy::out_type(choice, type);
      st.handle[i] = st.build[i] >= 0 ? c.table.get_or_create(st.build[i], type) : 0;
    }
    // 5. The operation.
    std::int32_t r = call(Policy::fns[static_cast<std::size_t>(choice)], c, st, std::make_index_sequence<L.value ? N - 1 : N>{});
    if constexpr (L.value) {
      *reinterpret_cast<std::int32_t*>(c.out + L.tok[N - 1].off) = r;
      r = 0;
    } else if (r != 0) {
      c.report(r, site::kOperation);
    }
    if (r == 0) {
      for (std::size_t i = 0; i < N && r == 0; ++i) {
        if (L.tok[i].kind != K::Back) continue;
        if (st.back[i] == 0) r = c.fail(code::kNotImage, site::kNothingHandedBack);
        else if (st.handle[i] == 0) r = c.fail(code::kNoObject, site::kNoOutputRow);
        else if (std::int32_t e = copy_of(L.tok[i])(st.back[i], st.handle[i]); e != 0)
          r = c.fail(e, site::kHandedBackCopy);
      }
    }
    if (r == 0)
      for (std::size_t i = N; i-- > 0;)
        if (is_output(L.tok[i].kind) && st.build[i] != st.row[i]) c.table.move(st.build[i], st.row[i]);
    // 6. ky_ptr_setList on the output rows.
    if constexpr (!L.keep)
      for (std::size_t i = 0; i < N; ++i)
        if (is_output(L.tok[i].kind) && st.row[i] >= 0) c.table.pass_set_list(st.row[i]);
    if (r != 0) return r;
    return -static_cast<std::int32_t>(response_length(c, st));
  }

  static std::size_t response_length(Ctx& c, const State& st) {
    if constexpr (L.text_result) {
      const char* text = reinterpret_cast<const char*>(c.out + L.response);
      std::size_t room = static_cast<std::size_t>(st.limit);
      std::size_t n = 0;
      while (n < room && text[n] != '\0') ++n;
      if (n == room && room > 0) {  // no NUL within the limit: cut
        --n;
        c.out[L.response + n] = 0;
      }
      return L.response + n + (L.nul ? 1 : 0);
    } else if constexpr (L.array_result) {
      std::int32_t count = 0;
      std::memcpy(&count, c.out + L.response, 4);
      count = std::clamp(count, 0, st.limit);
      std::memcpy(c.out + L.response, &count, 4);
      std::memset(c.out + L.response + 4, 0, 4);
      return L.response + 8 + 8 * static_cast<std::size_t>(count);
    } else {
      (void)c;
      (void)st;
      return L.response;
    }
  }
};

template <Sig S, class Policy>
std::int32_t shape(Ctx& c) {
  return Shape<S, Policy>::run(c);
}

// The library functions shape<S, Policy> can call for the operation: the
// accessor that decides, every form the policy can pick, and the copy of
// each handed-back object (ky_ptr_setList, which every output row passes
// through unless the line keeps it, is the table's own step and not named
// among a line's operations).
template <Sig S, class Policy>
std::span<void* const> calls() {
  using Sh = Shape<S, Policy>;
  static const auto list = [] {
    std::array<void*, policy_calls<Policy>() + Sh::N> a{};
    std::size_t n = 0;
    if constexpr (requires { Policy::kAccessor; }) a[n++] = reinterpret_cast<void*>(Policy::kAccessor);
    for (auto f : Policy::fns) a[n++] = reinterpret_cast<void*>(f);
    // (Decided on the type: the sanitizer builds cannot compare a
    // function's address at compile time.)
    if constexpr (requires { Policy::kListCallee; })
      if constexpr (!std::is_null_pointer_v<std::remove_cv_t<decltype(Policy::kListCallee)>>)
        a[0] = reinterpret_cast<void*>(Policy::kListCallee);
    for (std::size_t i = 0; i < Sh::N; ++i)
      if (Sh::L.tok[i].kind == K::Back) a[n++] = reinterpret_cast<void*>(copy_of(Sh::L.tok[i]));
    return std::pair{a, n};
  }();
  return {list.first.data(), list.second};
}

}  // namespace vision::wrap
