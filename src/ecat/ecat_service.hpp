// The EtherCAT raw frame service: the kernel's EtherCAT master reaches its
// network adapters through the host.
//
// Host call 23 opens an adapter by name into one of 16 adapter slots and
// answers its MAC address; from then on the adapter's receive thread
// delivers every EtherCAT frame it sees into queue 4 (frame_delivery.hpp),
// and host call 24 sends frames on it. Host call 24 answers what the send
// did: 0 sent, 18 the adapter is gone (its interface was removed or taken
// down; the adapter opens again by itself when the interface returns), 33
// the adapter refused the frame; an empty slot answers 0. Adapters stay open until the stop
// sequence (or the host's exit) closes them all; the stop writes each
// adapter's counters into the message view.
//
// The adapter table has a lock of its own: the stop may run while a
// dispatcher thread is still inside host call 23 or 24. Once the stop has
// begun, an open that finishes closes its adapter again instead of
// leaving it delivering into a region nobody serves.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ecat/frame_delivery.hpp"
#include "ecat/ndis_device.hpp"
#include "hostcall/call.hpp"
#include "hostcall/service.hpp"
#include "platform/thread_annotations.hpp"
#include "rtlink/host_messages.hpp"

namespace hostcall {
class Dispatcher;
}

namespace ecat {

// Host call 23's answer.
struct OpenResult {
  std::int64_t code = 0;  // R0: 0 or a code, sign-extended from 32 bits
  std::array<std::uint8_t, 6> mac{};
};

class EcatService : public hostcall::HostCallService {
 public:
  EcatService(hostcall::Dispatcher& queue4, rtlink::HostMessages& messages);
  ~EcatService() override;
  const char* name() const override { return "EtherCAT frame service"; }
  void register_calls(hostcall::Table& t) override;
  platform::Status start(const rtlink::Run& run) override;
  // Adapter teardown, with each adapter's counters in the message view.
  void stop() override;
  void teardown() override;
  // adapter<n>_<counter> for every slot opened since the host started (the
  // last adapter opened in that slot).
  void counters(std::vector<rtlink::Counter>& out) const override;

  // Host call 23: open EtherCAT adapter.
  std::int32_t open_adapter(hostcall::Call& c);
  // Host call 24: send EtherCAT frame.
  std::int32_t send_frame(hostcall::Call& c);

  // The work of the two calls with their arguments (the handlers, tests,
  // benchmarks).
  OpenResult open(std::int32_t number, const std::string& name);
  std::int64_t send(std::int32_t number, const void* frame, std::int32_t length);

  // Closes every open adapter and empties the slots; with report, each
  // adapter's counters go to the message view.
  void close_all(bool report);

  bool is_open(std::int32_t number);
  // The packet library adapters opened from now on load (empty: libpcap);
  // RTHOST_PACKET_LIBRARY when the service is made.
  void set_packet_library(std::string file);
  // The counters of the adapter opened last in the slot (nullptr when the
  // slot was never used).
  std::shared_ptr<const AdapterCounters> adapter_counters(std::int32_t number) const;

 private:
  struct Slot {
    std::shared_ptr<CEcNdisDevice> device;  // the open adapter, or none
    bool opening = false;                   // host call 23 is opening one
    std::shared_ptr<AdapterCounters> counters;
    std::string name;
  };
  static bool valid(std::int32_t n) { return n >= 0 && n < kAdapterSlots; }
  static bool valid_send(std::int32_t n, std::int32_t length) {
    return valid(n) && length >= 0 && static_cast<std::uint32_t>(length) <= kMaxSentFrame;
  }
  std::shared_ptr<CEcNdisDevice> device(std::int32_t n);

  hostcall::Dispatcher& queue4_;
  rtlink::HostMessages& messages_;
  mutable platform::Mutex mu_;
  std::array<Slot, kAdapterSlots> slots_ RT_GUARDED_BY(mu_);
  bool accepting_ RT_GUARDED_BY(mu_) = true;
  std::string packet_library_ RT_GUARDED_BY(mu_);
};

}  // namespace ecat
