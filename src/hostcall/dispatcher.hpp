// Host-call dispatcher: one thread per queue 0, 1, 2 of the host-call region.
//
// Each thread registers its event for its queue with the RT driver, waits at
// most 20 ms, then serves every posted entry from the read index on, in ring
// order, writing each completion and notifying the kernel once per entry.
// The threads are not joined by the stop (they leave once the RT-running
// flag is clear); the next start and the host's exit collect them.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "hostcall/layout.hpp"
#include "hostcall/table.hpp"
#include "platform/thread_annotations.hpp"
#include "rtlink/host_messages.hpp"
#include "rtlink/link.hpp"
#include "rtlink/service.hpp"

namespace hostcall {

class Dispatcher : public rtlink::Service {
 public:
  Dispatcher(rtlink::Link& link, Table& table, rtlink::HostMessages& messages)
      : link_(link), table_(table), messages_(messages) {}
  const char* name() const override { return "host-call dispatcher"; }

  platform::Status prepare() override;
  // Attaches the run's region (queue 4 posts go there from now on).
  platform::Status start(const rtlink::Run& run) override;
  // Once every service has started: creates the three dispatcher threads on
  // the run's region: 0, or 20006 when a thread cannot be made.
  platform::Status serve(const rtlink::Run& run) override;
  // Detaches the region: nothing is posted into a run that has ended.
  void stop() override;
  void teardown() override;
  // Queue 4: entries posted, posts refused because the entry at the write
  // index was still busy (queue full), the most entries busy at once.
  void counters(std::vector<rtlink::Counter>& out) const override;

  // Serves the entries posted at the read index of queue q. Returns how many.
  // The threads call it after every wait; tests and benchmarks call it too.
  std::size_t serve_batch(hc::Queue& q, rtlinkio::RtDevice* dev);

  // Posts into queue 4 (host -> kernel) under the frame-delivery lock:
  // fill() writes the entry, then the posted flag and the write index are
  // published. The kernel is notified after the lock is released, also when
  // the entry at the write index was still busy (then false, nothing
  // written). false without a notification when no region is attached.
  // With notify false the caller notifies (notify_kernel) once for several
  // posts.
  bool post_to_kernel(const std::function<void(hc::Entry&)>& fill, bool notify = true);
  // IOCTL_RT_NOTIFY; a failed notify is seen by the kernel as a late one.
  void notify_kernel() { (void)link_.notify_kernel(); }

  // The region of the current run (nullptr before); start() sets it, tests
  // that serve by hand attach it themselves.
  void* region() const { return region_.load(std::memory_order_acquire); }
  void attach_region(void* region) { region_.store(region, std::memory_order_release); }

 private:
  void loop(void* region, unsigned qn);
  std::int32_t run_handler(Call& c);
  void complete(hc::Queue& q, hc::Entry& e, const KernelMemory& mem, std::int32_t status);

  rtlink::Link& link_;
  Table& table_;
  rtlink::HostMessages& messages_;
  std::atomic<void*> region_{nullptr};
  platform::Mutex post_mu_;  // one writer of queue 4's write index
  std::atomic<std::uint64_t> posted_{0}, post_refused_{0}, post_high_water_{0};
  rtlink::ServiceThreads threads_{link_};
};

}  // namespace hostcall
