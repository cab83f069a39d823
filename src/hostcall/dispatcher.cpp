#include "hostcall/dispatcher.hpp"

#include <errno.h>

#include <chrono>
#include <cstring>

#include "platform/errors.hpp"
#include "platform/event.hpp"
#include "platform/fault_guard.hpp"
#include "platform/le.hpp"
#include "platform/rt_protocol.hpp"
#include "platform/shm_atomic.hpp"
#include "platform/threads.hpp"
#include "rtlink/crash_dump.hpp"
#include "rtlink/driver_io.hpp"

namespace hostcall {

std::int32_t Dispatcher::run_handler(Call& c) {
  Slot* slot = table_.dispatchable(c.number());
  if (!slot) return err::kBadArgument;
  std::int32_t status = err::kHostCallFaulted;
  platform::FaultInfo fault;
  auto t0 = std::chrono::steady_clock::now();
  if (!platform::guarded([&] { status = slot->fn(slot->owner, c); }, &fault)) {
    rtlink::crash_dump_filter(messages_, fault);
    status = err::kHostCallFaulted;
  }
  slot->note_run(static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count()));
  return status;
}

// Writes the completion record when its tag matches. The record lives at a
// kernel-side address that the kernel chose; a bad one is caught by the
// guard like a faulting handler and only costs this record. A record that is
// not 4-byte aligned is written too, its 32-bit fields byte by byte, with the
// same order: tag read first, status stored before the done flag.
void Dispatcher::complete(hc::Queue& q, hc::Entry& e, const KernelMemory& mem, std::int32_t status) {
  std::uint64_t addr = e.completion;
  if (addr == 0) return;
  std::uint32_t tag = e.tag;
  platform::FaultInfo fault;
  auto* at = static_cast<std::uint8_t*>(mem.translate(addr));
  bool aligned = reinterpret_cast<std::uintptr_t>(at) % alignof(hc::CompletionRecord) == 0;
  bool ok = platform::guarded([&] {
    auto* rec = reinterpret_cast<hc::CompletionRecord*>(at);
    std::uint32_t rec_tag;
    if (aligned) {
      rec_tag = shm::load_acquire(&rec->tag);
    } else {
      std::memcpy(&rec_tag, at + offsetof(hc::CompletionRecord, tag), sizeof(rec_tag));
      shm::acquire_fence();
    }
    if (rec_tag != tag) return;
    if (shm::load_relaxed(at + offsetof(hc::CompletionRecord, mark_request)) != 0)
      shm::store_relaxed(&q.header.completion_mark, std::uint8_t{1});
    if (aligned) shm::store_relaxed(&rec->status, status);
    else std::memcpy(at + offsetof(hc::CompletionRecord, status), &status, sizeof(status));
    // Pairs with the kernel's acquire load of the done flag.
    shm::publish(at + offsetof(hc::CompletionRecord, done), std::uint8_t{1});
  }, &fault);
  if (!ok) rtlink::crash_dump_filter(messages_, fault);
}

std::size_t Dispatcher::serve_batch(hc::Queue& q, rtlinkio::RtDevice* dev) {
  std::size_t served = 0;
  sb::View block = link_.shared_block();
  std::uint32_t i = shm::load_relaxed(&q.header.read_index) % hc::kEntriesPerQueue;
  // Pairs with the kernel's publish of the posted flag after filling the entry.
  while (shm::load_acquire(&q.entries[i].posted) != 0) {
    hc::Entry& e = q.entries[i];
    Call c(e, block);
    std::int32_t status = run_handler(c);
    shm::full_barrier();
    complete(q, e, c.memory(), status);
    // The entry goes back to the kernel; pairs with its acquire load.
    shm::publish(&e.posted, std::uint32_t{0});
    i = (i + 1) % hc::kEntriesPerQueue;
    shm::store_release(&q.header.read_index, i);
    if (dev) rtlink::DeviceIoControl(*dev, rtproto::IOCTL_RT_NOTIFY, nullptr, 0, nullptr, 0);
    ++served;
  }
  return served;
}

void Dispatcher::loop(void* region, unsigned qn) {
  rtlink::ServiceThreadScope counted(link_);  // counted in by start()
  hc::Queue& q = *hc::queue_at(region, qn);
  auto dev = link_.device();
  platform::Event ev;
  if (!ev.valid() || !dev) {
    messages_.post_any_thread("CreateEvent Error[%d]\n", errno);
    return;
  }
  rtlink::WakeOnStop wake(link_, ev.fd());
  platform::raise_thread_priority();
  platform::keep_awake_acquire();
  {
    std::uint8_t wait[rtproto::kWaitInputSize];
    le::put32(wait, qn);
    le::put64(wait + 4, static_cast<std::uint64_t>(ev.fd()));
    while (link_.rt_running.load(std::memory_order_acquire)) {
      if (!rtlink::DeviceIoControl(*dev, rtproto::IOCTL_RT_WAIT_RING, wait, sizeof(wait), wait, sizeof(wait))) break;
      ev.wait(20);
      serve_batch(q, dev.get());
    }
  }
  platform::keep_awake_release();
}

platform::Status Dispatcher::prepare() {
  threads_.join_all();
  return {};
}

void Dispatcher::teardown() { threads_.join_all(); }

platform::Status Dispatcher::start(const rtlink::Run& run) {
  attach_region(run.region);
  return {};
}

void Dispatcher::stop() { attach_region(nullptr); }

platform::Status Dispatcher::serve(const rtlink::Run& run) {
  for (unsigned qn = 0; qn < hc::kServedQueues; ++qn)
    if (!threads_.spawn(&Dispatcher::loop, this, run.region, qn)) return err::kNoResources;
  return {};
}

bool Dispatcher::post_to_kernel(const std::function<void(hc::Entry&)>& fill, bool notify) {
  void* region = this->region();
  if (!region) return false;
  bool posted = false;
  {
    platform::MutexLock g(post_mu_);
    hc::Queue& q = *hc::queue_at(region, hc::kHostPostQueue);
    std::uint32_t w = shm::load_relaxed(&q.header.write_index) % hc::kEntriesPerQueue;
    hc::Entry& e = q.entries[w];
    if (shm::load_acquire(&e.posted) != 0) {
      post_refused_.fetch_add(1, std::memory_order_relaxed);
    } else {
      fill(e);
      e.reserved04 = 0;
      // The entry's own completion record: bytes 0x18..0x27, by host address.
      e.completion = reinterpret_cast<std::uintptr_t>(&e.reserved18[0]);
      // Pairs with the kernel's acquire load of the posted flag.
      shm::publish(&e.posted, std::uint32_t{1});
      shm::store_release(&q.header.write_index, (w + 1) % static_cast<std::uint32_t>(hc::kEntriesPerQueue));
      posted_.fetch_add(1, std::memory_order_relaxed);
      std::uint64_t busy = 0;
      for (const hc::Entry& x : q.entries) busy += shm::load_acquire(&x.posted) != 0 ? 1 : 0;
      if (busy > post_high_water_.load(std::memory_order_relaxed))
        post_high_water_.store(busy, std::memory_order_relaxed);
      posted = true;
    }
  }
  // Outside the lock, also after a refusal: the kernel that let its queue
  // fill up is woken to empty it.
  if (notify) notify_kernel();
  return posted;
}

void Dispatcher::counters(std::vector<rtlink::Counter>& out) const {
  out.push_back({"queue4_posted", posted_.load(std::memory_order_relaxed)});
  out.push_back({"queue4_full", post_refused_.load(std::memory_order_relaxed)});
  out.push_back({"queue4_high_water", post_high_water_.load(std::memory_order_relaxed)});
}

}  // namespace hostcall
