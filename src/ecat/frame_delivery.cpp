#include "ecat/frame_delivery.hpp"

#include <array>
#include <cstring>
#include <string>

#include "hostcall/dispatcher.hpp"
#include "hostcall/numbers.hpp"

namespace ecat {

namespace {

constexpr std::array<const char*, 11> kCounterNames = {"received",     "delivered",       "queue_full",
                                                       "too_long",     "not_ethercat",    "capture_dropped",
                                                       "sent",         "send_failed",     "longest_batch_us",
                                                       "lost",         "reopened"};

// "adapter<n>_<counter>" for every slot, made once (counter names must live
// as long as the host).
const std::string& counter_name(int adapter, std::size_t k) {
  static const auto names = [] {
    std::array<std::array<std::string, kCounterNames.size()>, kAdapterSlots> t;
    for (int a = 0; a < kAdapterSlots; ++a)
      for (std::size_t i = 0; i < kCounterNames.size(); ++i)
        t[static_cast<std::size_t>(a)][i] = "adapter" + std::to_string(a) + "_" + kCounterNames[i];
    return t;
  }();
  return names[static_cast<std::size_t>(adapter)][k];
}

}  // namespace

void AdapterCounters::report(int adapter, std::vector<rtlink::Counter>& out) const {
  if (adapter < 0 || adapter >= kAdapterSlots) return;
  const std::atomic<std::uint64_t>* values[] = {&received, &delivered,   &queue_full,
                                                &too_long, &not_ethercat, &capture_dropped,
                                                &sent,     &send_failed,  &longest_batch_us,
                                                &lost,     &reopened};
  static_assert(std::size(values) == kCounterNames.size());
  for (std::size_t i = 0; i < kCounterNames.size(); ++i)
    out.push_back({counter_name(adapter, i).c_str(), values[i]->load(std::memory_order_relaxed)});
}

Delivery deliver_frame(hostcall::Dispatcher& queue4, std::int32_t adapter, const CapturedFrame& frame,
                       AdapterCounters& counters, bool notify) {
  counters.received.fetch_add(1, std::memory_order_relaxed);
  // A frame that does not fit the entry, or that the capture cut short,
  // would reach the kernel incomplete.
  if (frame.captured > kMaxDeliveredFrame || frame.on_wire > frame.captured) {
    counters.too_long.fetch_add(1, std::memory_order_relaxed);
    return Delivery::TooLong;
  }
  // Other traffic costs no shared-memory work: filtered before the lock.
  if (frame.captured < kEthernetHeaderBytes ||
      ((std::uint16_t{frame.data[12]} << 8) | frame.data[13]) != kEthercatType) {
    counters.not_ethercat.fetch_add(1, std::memory_order_relaxed);
    return Delivery::NotEthercat;
  }
  // The filler holds one pointer, so that the function object is made
  // without an allocation for every frame.
  struct Post {
    std::int32_t adapter;
    const CapturedFrame& frame;
  } post{adapter, frame};
  bool posted = queue4.post_to_kernel(
      [p = &post](hc::Entry& e) {
        const std::uint32_t n = p->frame.captured;
        e.number = hostcall::call::kSendEthercatFrame;
        e.data_length = n;
        e.v[0] = static_cast<std::uint64_t>(static_cast<std::int64_t>(p->adapter));
        e.v[2] = n;
        std::memcpy(e.d, p->frame.data, n);
      },
      notify);
  if (!posted) {
    counters.queue_full.fetch_add(1, std::memory_order_relaxed);
    return Delivery::QueueFull;
  }
  counters.delivered.fetch_add(1, std::memory_order_relaxed);
  return Delivery::Delivered;
}

}  // namespace ecat
