// One host call as a handler sees it: the entry's arguments read through
// bounded readers, and the return fields written through one writer.
//
// Kernel-side addresses are translated with the shared block of the run the
// dispatcher serves (never a process-wide one). Addresses that are not
// guarded may point anywhere; touching them can fault, and the dispatcher's
// guard then ends the call with 287. Handlers therefore touch the kernel
// memory a call uses (texts, probes) before they open, allocate or lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "hostcall/layout.hpp"
#include "rtlink/shared_block.hpp"

namespace hostcall {

// Longest path or text a service reads from kernel memory, NUL included.
inline constexpr std::size_t kMaxKernelText = 4096;

struct KernelText {
  const char* p = nullptr;
  std::size_t len = 0;
  bool terminated = false;  // a NUL within the bound
  std::string_view view() const { return {p, len}; }
};

// The kernel's memory through the translation fields of one shared block.
class KernelMemory {
 public:
  explicit KernelMemory(sb::View block) : block_(block) {}
  sb::View block() const { return block_; }
  // Address translation (kernel window, else outside-window offset).
  void* translate(std::uint64_t kaddr) const;
  // Guarded translation: accepts an address in the kernel window beyond its
  // first 1 MiB, or inside the data window; nullptr when refused.
  void* guarded(std::uint64_t kaddr) const;
  // The guard for a buffer of n bytes: the whole range inside the accepted
  // part of one window (n = 0 checks the start only).
  void* guarded_range(std::uint64_t kaddr, std::uint64_t n) const;
  // How many bytes from kaddr lie inside the accepted part of its window
  // (0 when kaddr itself is refused).
  std::uint64_t guarded_extent(std::uint64_t kaddr) const;
  // Translates and scans a NUL-terminated text (at most limit bytes).
  KernelText text(std::uint64_t kaddr, std::size_t limit = kMaxKernelText) const;

 private:
  sb::View block_;
};

// Touches every page of a kernel buffer: reads (and for writable, adds zero
// atomically) so that a bad buffer faults here and not halfway through.
void probe_readable(const void* p, std::uint64_t n);
void probe_writable(void* p, std::uint64_t n);

class Call {
 public:
  Call(hc::Entry& e, sb::View block) : e_(e), mem_(block) {}

  hc::Entry& entry() { return e_; }
  std::uint32_t number() const { return e_.number; }
  const KernelMemory& memory() const { return mem_; }

  // ---- value arguments V0..V4, with the width the call needs ----
  std::uint64_t v(int i) const { return e_.v[i]; }
  std::int64_t v_i64(int i) const { return static_cast<std::int64_t>(e_.v[i]); }
  std::int32_t v_i32(int i) const { return low<std::int32_t>(e_.v[i]); }
  std::uint32_t v_u32(int i) const { return low<std::uint32_t>(e_.v[i]); }

  // ---- address arguments A0..A3 ----
  std::uint64_t a(int i) const { return e_.a[i]; }
  void* address(int i) const { return mem_.translate(e_.a[i]); }
  template <class T>
  T* address_as(int i) const { return static_cast<T*>(address(i)); }
  // A buffer of n bytes that must lie whole in one window; nullptr when not.
  void* buffer(int i, std::uint64_t n) const { return mem_.guarded_range(e_.a[i], n); }
  // A text with its bound.
  KernelText text(int i, std::size_t limit = kMaxKernelText) const { return mem_.text(e_.a[i], limit); }

  // ---- return fields ----
  // R0 as a signed 64-bit result (sign-extended).
  void set_r0(std::int64_t v) { e_.r[0] = static_cast<std::uint64_t>(v); }
  // Only the low 32 bits of R0 (results stated as unsigned 32-bit).
  void set_r0_u32(std::uint32_t v) { std::memcpy(&e_.r[0], &v, sizeof(v)); }
  void set_r(int i, std::uint64_t v) { e_.r[i] = v; }

 private:
  template <class T>
  static T low(std::uint64_t v) {
    T t;
    std::memcpy(&t, &v, sizeof(t));
    return t;
  }
  hc::Entry& e_;
  KernelMemory mem_;
};

}  // namespace hostcall
