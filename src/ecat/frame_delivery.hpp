// Frame delivery: a received EtherCAT frame into queue 4 of the host-call
// region, as an entry with host call number 24.
//
// Entry written (the other bytes of the entry are left as they were):
//   0x00 posted flag 1, written last      0x04 0
//   0x08 host call number 24             0x10 host address of the entry's own byte 0x18
//   0x2C frame length (32-bit)           0x58 adapter number, sign-extended
//   0x68 frame length (64-bit)           0x98 the frame from its destination address on
// The dispatcher's queue 4 lock is the frame-delivery lock: receive threads
// of every adapter take it, so that the check of the entry, its filling and
// the advance of the write index are one step.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "ecat/packet.hpp"
#include "rtlink/service.hpp"

namespace hostcall {
class Dispatcher;
}

namespace ecat {

inline constexpr std::uint16_t kEthercatType = 0x88A4;
inline constexpr std::uint32_t kEthernetHeaderBytes = 14;
inline constexpr std::uint32_t kMaxDeliveredFrame = 2048;  // the entry's inline data
inline constexpr std::uint32_t kMaxSentFrame = 1518;
inline constexpr int kAdapterSlots = 16;

// What one adapter did with frames; any thread reads them.
struct AdapterCounters {
  std::atomic<std::uint64_t> received{0};         // frames the capture handed over
  std::atomic<std::uint64_t> delivered{0};        // posted into queue 4
  std::atomic<std::uint64_t> queue_full{0};       // dropped: the entry at the write index was still posted
  std::atomic<std::uint64_t> too_long{0};         // dropped: longer than 2048 bytes or cut short
  std::atomic<std::uint64_t> not_ethercat{0};     // ignored: another EtherType, or shorter than a header
  std::atomic<std::uint64_t> capture_dropped{0};  // dropped by the capture buffer (no room) before the host saw them
  std::atomic<std::uint64_t> sent{0};             // frames host call 24 sent
  std::atomic<std::uint64_t> send_failed{0};      // frames the adapter refused
  std::atomic<std::uint64_t> longest_batch_us{0}; // longest time from a read event to the kernel's notification
  std::atomic<std::uint64_t> lost{0};             // times the adapter went away (its interface removed or down)
  std::atomic<std::uint64_t> reopened{0};         // times it was opened again when its interface returned

  // Appends them as "adapter<n>_<name>" counters.
  void report(int adapter, std::vector<rtlink::Counter>& out) const;
};

enum class Delivery { Delivered, QueueFull, TooLong, NotEthercat };

// Counts the frame as received and delivers it or drops it (counted). With
// notify false the caller notifies the kernel once after several frames
// (when any of them came to queue 4: Delivered or QueueFull).
Delivery deliver_frame(hostcall::Dispatcher& queue4, std::int32_t adapter, const CapturedFrame& frame,
                       AdapterCounters& counters, bool notify = true);

}  // namespace ecat
