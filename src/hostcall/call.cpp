/*
 * Translates kernel addresses into host pointers, checks ranges against the two memory windows and
 * touches buffers ahead of use. The guarded functions rest on guarded_extent(), while text() and
 * the probes access memory directly and can fault on a bad address.
 */
#include "hostcall/call.hpp"

#include "platform/shm_atomic.hpp"
#include "rtlink/link.hpp"

namespace hostcall {

namespace {
inline constexpr std::uint64_t kRefusedLow = 0x100000;
inline constexpr std::uintptr_t kPage = 4096;
}  // namespace

void* KernelMemory::translate(std::uint64_t a) const { return reinterpret_cast<void*>(rtlink::translate(block_, a)); }

std::uint64_t KernelMemory::guarded_extent(std::uint64_t p) const {
  if (!block_) return 0;
  std::uint64_t ks = block_.get(sb::kKernelWindowSize), ds = block_.get(sb::kDataWindowSize);
  // Unsigned subtraction wraps for an address below the base, giving a huge offset that the size
  // check refuses. In a window of 0x400000 bytes, offset 0x300000 leaves 0x100000; offset 0x100000
  // itself is still refused.
  std::uint64_t d = p - block_.get(sb::kKernelWindowBase);
  if (d < ks && d > kRefusedLow) return ks - d;
  std::uint64_t e = p - block_.get(sb::kDataWindowBase);
  if (e < ds) return ds - e;
  return 0;
}

void* KernelMemory::guarded(std::uint64_t p) const { return guarded_extent(p) ? translate(p) : nullptr; }

void* KernelMemory::guarded_range(std::uint64_t p, std::uint64_t n) const {
  std::uint64_t ext = guarded_extent(p);
  // Comparing with the remaining length avoids computing p + n, which could overflow.
  if (ext == 0 || n > ext) return nullptr;
  return translate(p);
}

KernelText KernelMemory::text(std::uint64_t kaddr, std::size_t limit) const {
  KernelText t;
  t.p = static_cast<const char*>(translate(kaddr));
  t.len = strnlen(t.p, limit);
  // A length equal to the limit means no NUL was found within it.
  t.terminated = t.len < limit;
  return t;
}

void probe_readable(const void* p, std::uint64_t n) {
  if (n == 0) return;
  auto a = reinterpret_cast<std::uintptr_t>(p);
  std::uintptr_t last = a + (n - 1);
  // Steps to each following page start: 4 bytes from 0x1FFE touch 0x1FFE, 0x2000 and lastly
  // 0x2001.
  for (std::uintptr_t q = a;; q = (q & ~(kPage - 1)) + kPage) {
    (void)shm::load_relaxed(reinterpret_cast<const std::uint8_t*>(q));
    if ((q & ~(kPage - 1)) == (last & ~(kPage - 1))) break;
  }
  (void)shm::load_relaxed(reinterpret_cast<const std::uint8_t*>(last));
}

void probe_writable(void* p, std::uint64_t n) {
  if (n == 0) return;
  auto a = reinterpret_cast<std::uintptr_t>(p);
  // The address of the last byte, not one past it, so a buffer ending on a page boundary never
  // touches the next page.
  std::uintptr_t last = a + (n - 1);
  // An atomic add of zero: the page must take a write, and a byte the
  // kernel writes at the same moment keeps the kernel's value.
  auto touch = [](std::uintptr_t q) {
    shm::ref(reinterpret_cast<std::uint8_t*>(q)).fetch_add(0, std::memory_order_relaxed);
  };
  for (std::uintptr_t q = a;; q = (q & ~(kPage - 1)) + kPage) {
    touch(q);
    if ((q & ~(kPage - 1)) == (last & ~(kPage - 1))) break;
  }
  touch(last);
}

}  // namespace hostcall
