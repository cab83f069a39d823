// Received frames into queue 4: the frame delivery against a host-call
// region in this process, with the kernel's side taking entries when the
// input says so. The input is a list of steps:
//   byte s      bit 7: the kernel takes the oldest posted entry (nothing else);
//               bit 6: bytes 12 and 13 of the frame become 0x88A4;
//               bit 5: the frame was longer on the wire than captured;
//               bits 0..4 with the next byte: a length of 0..8191 bytes
//               (multiplied into 0..9000 when bit 4 is set)
//   byte a      the adapter number (as a signed byte)
//   then        the frame's bytes, taken from the input and repeated.
// After each step the delivery did what the model says (delivered, queue 4
// full, too long, not EtherCAT), the entry holds the frame, and at the end no
// byte of the region (or of the guards around it) that the delivery may not
// write has changed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ecat/frame_delivery.hpp"
#include "hostcall/dispatcher.hpp"
#include "hostcall/layout.hpp"
#include "hostcall/numbers.hpp"
#include "hostcall/table.hpp"
#include "platform/shm_atomic.hpp"
#include "rtlink/host_messages.hpp"
#include "rtlink/link.hpp"

namespace {

constexpr std::uint8_t kPattern = 0xEE;
constexpr std::size_t kGuard = 4096;

struct Host {
  rtlink::Link link;
  hostcall::Table table;
  rtlink::HostMessages messages;
  hostcall::Dispatcher dispatcher{link, table, messages};
  std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(hc::kRegionSize + 2 * kGuard + 64);
  std::uint8_t* region = nullptr;
  Host() {
    auto at = reinterpret_cast<std::uintptr_t>(memory.data() + kGuard + 63) & ~std::uintptr_t{63};
    region = reinterpret_cast<std::uint8_t*>(at);
    dispatcher.attach_region(region);
  }
};

[[noreturn]] void fail(const char* what, std::size_t at = 0) {
  std::fprintf(stderr, "fuzz_ecat_delivery: %s (%zu)\n", what, at);
  std::abort();
}

// Offsets inside an entry the delivery writes, the frame's bytes aside.
bool field_byte(std::size_t i) {
  auto in = [i](std::size_t at, std::size_t n) { return i >= at && i < at + n; };
  return in(offsetof(hc::Entry, posted), 12) || in(offsetof(hc::Entry, completion), 8) ||
         in(offsetof(hc::Entry, data_length), 4) || in(offsetof(hc::Entry, v), 8) ||
         in(offsetof(hc::Entry, v) + 16, 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Host h;
  std::memset(h.memory.data(), kPattern, h.memory.size());
  hc::Queue& q = *hc::queue_at(h.region, hc::kHostPostQueue);
  q.header.write_index = 0;
  for (hc::Entry& e : q.entries) e.posted = 0;

  ecat::AdapterCounters counters;
  std::size_t longest[hc::kEntriesPerQueue] = {};  // the most frame bytes each entry was given
  unsigned write = 0, read = 0, busy = 0;
  std::vector<std::uint8_t> frame;
  std::size_t p = 0;
  while (p < size) {
    const std::uint8_t s = data[p++];
    if (s & 0x80) {  // the kernel takes an entry
      if (busy == 0) continue;
      hc::Entry& e = q.entries[read];
      if (shm::load_acquire(&e.posted) == 0) fail("a posted entry is not marked posted", read);
      shm::publish(&e.posted, std::uint32_t{0});
      read = (read + 1) % hc::kEntriesPerQueue;
      --busy;
      continue;
    }
    if (p + 2 > size) break;
    std::size_t len = (static_cast<std::size_t>(s & 0x1F) << 8) | data[p++];
    if (s & 0x10) len = len * 9000 / 8191;
    const std::int32_t adapter = static_cast<std::int8_t>(data[p++]);
    frame.assign(len, 0);
    for (std::size_t i = 0; i < len; ++i) frame[i] = p < size ? data[p + i % (size - p)] : static_cast<std::uint8_t>(i);
    p = std::min(size, p + len);
    if ((s & 0x40) && len >= 14) frame[12] = 0x88, frame[13] = 0xA4;
    const std::uint32_t wire = static_cast<std::uint32_t>(len) + ((s & 0x20) ? 1 : 0);

    // What the delivery must do.
    ecat::Delivery want;
    if (len > ecat::kMaxDeliveredFrame || wire > len) want = ecat::Delivery::TooLong;
    else if (len < 14 || frame[12] != 0x88 || frame[13] != 0xA4) want = ecat::Delivery::NotEthercat;
    else if (busy == hc::kEntriesPerQueue) want = ecat::Delivery::QueueFull;
    else want = ecat::Delivery::Delivered;

    ecat::CapturedFrame f{frame.data(), static_cast<std::uint32_t>(len), wire};
    ecat::Delivery got = ecat::deliver_frame(h.dispatcher, adapter, f, counters);
    if (got != want) fail("the delivery did not do what the model says", len);
    if (got != ecat::Delivery::Delivered) continue;
    const hc::Entry& e = q.entries[write];
    if (e.posted != 1 || e.reserved04 != 0 || e.number != hostcall::call::kSendEthercatFrame ||
        e.completion != reinterpret_cast<std::uintptr_t>(&e.reserved18[0]) || e.data_length != len ||
        e.v[0] != static_cast<std::uint64_t>(static_cast<std::int64_t>(adapter)) || e.v[2] != len ||
        std::memcmp(e.d, frame.data(), len) != 0)
      fail("the entry does not hold the frame", write);
    longest[write] = std::max(longest[write], len);
    write = (write + 1) % hc::kEntriesPerQueue;
    ++busy;
    if (q.header.write_index != write) fail("the write index did not advance", write);
  }

  // Nothing the delivery may not write has changed: guards, other queues,
  // queue 4's header (its write index aside), every entry's other bytes.
  const std::uint8_t* entries = reinterpret_cast<const std::uint8_t*>(&q.entries[0]);
  const std::uint8_t* header = reinterpret_cast<const std::uint8_t*>(&q.header);
  for (std::size_t i = 0; i < h.memory.size(); ++i) {
    const std::uint8_t* b = h.memory.data() + i;
    if (b >= header && b < header + sizeof q.header) {
      std::size_t k = static_cast<std::size_t>(b - header);
      if (k >= sizeof q.header.write_index && *b != kPattern) fail("queue 4's header was written", k);
      continue;
    }
    if (b >= entries && b < entries + sizeof q.entries) {
      std::size_t k = static_cast<std::size_t>(b - entries);
      std::size_t n = k / sizeof(hc::Entry), in = k % sizeof(hc::Entry);
      bool allowed = field_byte(in) ||
                     (in >= offsetof(hc::Entry, d) && in < offsetof(hc::Entry, d) + longest[n]);
      if (!allowed && *b != kPattern) fail("an entry byte outside the frame and the fields was written", k);
      continue;
    }
    if (*b != kPattern) fail("a byte outside queue 4 was written", i);
  }
  const std::uint64_t outcomes = counters.delivered + counters.queue_full + counters.too_long + counters.not_ethercat;
  if (counters.received != outcomes) fail("a frame was not counted");
  return 0;
}
