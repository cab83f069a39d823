// Ordered access to memory shared with the RT kernel.
//
// Every word that the host and the kernel hand over to each other is read
// and written through these helpers, never through plain loads/stores and
// never through volatile. Bulk data (ring text, entry payloads) is plain
// memory; it is published by a release store of the index or state word
// that follows it, and consumed after an acquire load of that word.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace shm {

template <class T>
concept Word = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint32_t> ||
               std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::uint64_t> ||
               std::is_same_v<T, std::int64_t>;

template <Word T>
inline std::atomic_ref<T> ref(T* p) {
  static_assert(std::atomic_ref<T>::is_always_lock_free, "shared words must be lock-free");
  return std::atomic_ref<T>(*p);
}

template <Word T>
inline T load_relaxed(const T* p) { return ref(const_cast<T*>(p)).load(std::memory_order_relaxed); }
template <Word T>
inline T load_acquire(const T* p) { return ref(const_cast<T*>(p)).load(std::memory_order_acquire); }
template <Word T>
inline void store_relaxed(T* p, T v) { ref(p).store(v, std::memory_order_relaxed); }
template <Word T>
inline void store_release(T* p, T v) { ref(p).store(v, std::memory_order_release); }
// A full barrier followed by the store: the "write data, full barrier, write
// the state word" hand-over. A sequentially consistent store orders every
// earlier write before it on x86 and on the memory model alike.
template <Word T>
inline void publish(T* p, T v) { ref(p).store(v, std::memory_order_seq_cst); }

// Words inside byte buffers (the shared block) located by offset.
template <Word T>
inline T* at(void* base, std::size_t off) { return reinterpret_cast<T*>(static_cast<std::uint8_t*>(base) + off); }
template <Word T>
inline const T* at(const void* base, std::size_t off) {
  return reinterpret_cast<const T*>(static_cast<const std::uint8_t*>(base) + off);
}

// 64-bit fields that the layout puts on 4-byte boundaries (some even cross a
// cache line) cannot be accessed as one atomic word. They are split into two
// 32-bit halves: the writer stores the high half first and the low half with
// release; the reader loads the low half with acquire, then the high half.
inline std::uint64_t load_u64_split(const void* base, std::size_t off) {
  std::uint32_t lo = load_acquire(at<std::uint32_t>(base, off));
  std::uint32_t hi = load_relaxed(at<std::uint32_t>(base, off + 4));
  return (std::uint64_t{hi} << 32) | lo;
}
inline void store_u64_split(void* base, std::size_t off, std::uint64_t v) {
  store_relaxed(at<std::uint32_t>(base, off + 4), static_cast<std::uint32_t>(v >> 32));
  store_release(at<std::uint32_t>(base, off), static_cast<std::uint32_t>(v));
}

inline void full_barrier() { std::atomic_thread_fence(std::memory_order_seq_cst); }
// After plain reads of a record the other side published: pairs with its
// release (or full barrier) before the publishing store.
inline void acquire_fence() { std::atomic_thread_fence(std::memory_order_acquire); }

}  // namespace shm
