// The vision service: the mailbox workers that serve the kernel's vision
// requests, the library's life around a kernel run (vision start in the
// start sequence, vision stop in the stop sequence), host call 27, the
// command table and the object table.
//
// Worker w serves mailbox slot base + w: it registers its event for the
// slot with IOCTL_RT_WAIT_VISION, waits at most 20 ms, takes a posted
// request when the previous answer was consumed, runs the command and
// answers in the same slot, then notifies the kernel.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostcall/service.hpp"
#include "platform/thread_annotations.hpp"
#include "rtlink/host_messages.hpp"
#include "rtlink/link.hpp"
#include "vision/command.hpp"
#include "vision/object_table.hpp"
#include "vision/plugin_hooks.hpp"

namespace vision {

inline constexpr unsigned kMaxWorkers = 8;
inline constexpr const char* kModuleName = "ky_app";
inline constexpr const char* kDataDirName = "flash/";
inline constexpr std::size_t kDataDirMax = 256;  // with its NUL
inline constexpr int kEventWaitMs = 20;
inline constexpr int kStopPolls = 3000;          // 1 ms each
// How long a join waits for a worker that does not leave (a plug-in
// function that never returns) before it goes on without it.
inline constexpr int kJoinLimitMs = 3000;

class VisionService : public hostcall::HostCallService {
 public:
  VisionService(rtlink::Link& link, rtlink::HostMessages& messages);
  ~VisionService() override;
  const char* name() const override { return "vision"; }

  // Vision start: 0, 212 (initialised already, or no shared block), or the
  // code of ky_task_init ("KY init failed." is reported).
  platform::Status prepare() override;
  // Keeps the run's mailbox area and RT device for the workers.
  platform::Status start(const rtlink::Run& run) override;
  // Workers serving, objects the kernel's rows own.
  void counters(std::vector<rtlink::Counter>& out) const override;
  // Vision stop: waits for the workers (at most 3 s), empties the object
  // table, exits the library. Harmless when not initialised.
  void stop() override;
  // Host exit: joins the workers (at most kJoinLimitMs; a worker that does
  // not leave is reported and left behind) and exits the library once more.
  void teardown() override;
  // Workers that have not ended, each with what it is busy with.
  void lingering(std::vector<std::string>& lines) const override;
  void register_calls(hostcall::Table& t) override;

  // Host call 27: base slot V0 (low 16 bits), count V1 (low 16 bits).
  std::int32_t create_workers(hostcall::Call& c);
  // The work of host call 27: 0, 8404, or 20006.
  std::int32_t create_workers(unsigned base, unsigned count);
  // Ends the current workers (they finish the command they serve) and
  // joins them, waiting at most limit_ms for each: true when none is left.
  // A worker that does not leave in time stays listed (lingering()).
  bool join_workers(int limit_ms = kJoinLimitMs);
  // Workers left behind by a join (still running).
  std::size_t stuck_workers() const;

  // ---- exported functions' work (ky_task_) ----
  std::int32_t task_init(std::int32_t max_threads);
  std::int32_t task_exit();

  // Tests attach a mailbox area and device without the start sequence.
  // block: the run's shared block (kernel-side addresses in records, the
  // display latch size); none outside a run.
  void attach(void* host_shared, std::shared_ptr<rtlinkio::RtDevice> dev, sb::View block = {});

  bool initialised() const { return initialised_.load(std::memory_order_acquire); }
  int active_workers() const { return active_workers_.load(std::memory_order_acquire); }
  ObjectTable& objects() { return objects_; }
  // Held by an inspection (inspector.hpp, try-locked) and by a vision stop
  // and the host's exit for their whole work: the object table and the
  // library do not end under an inspection.
  platform::Mutex& inspection_mutex() { return inspect_mu_; }
  CommandTable& commands() { return commands_; }
  KyHandle global_object() const { return global_.load(std::memory_order_acquire); }
  // The plug-in layer (nullptr: none). Set while no worker runs; ky_task_init
  // runs its initialisation after the object table is ready, commands 1
  // and 8 go to it.
  void set_plugins(PluginHooks* p) { plugins_.store(p, std::memory_order_release); }
  PluginHooks* plugins() const { return plugins_.load(std::memory_order_acquire); }
  // Serves one request in slot s as worker w (the worker loop calls it
  // after every wait; the fuzz target and tests call it too). True when a
  // request was answered.
  bool serve_slot(mbx::Slot& s, unsigned w, HeldLocks& held);

 private:
  void worker_main(unsigned w, unsigned slot, std::uint64_t generation);
  void release_global();

  rtlink::Link& link_;
  rtlink::HostMessages& messages_;
  ObjectTable objects_;
  CommandTable commands_;
  std::atomic<bool> initialised_{false};
  std::atomic<int> active_workers_{0};
  std::atomic<KyHandle> global_{0};
  std::atomic<bool> torn_down_{false};  // teardown() ran (it runs once)
  std::atomic<PluginHooks*> plugins_{nullptr};
  std::atomic<void*> host_shared_{nullptr};
  std::atomic<std::uint8_t*> block_{nullptr};
  std::atomic<std::uint64_t> generation_{0};  // workers of older generations leave
  platform::Mutex mu_;
  std::shared_ptr<rtlinkio::RtDevice> device_ RT_GUARDED_BY(mu_);
  unsigned base_ RT_GUARDED_BY(mu_) = 0;
  platform::Mutex join_mu_;  // one host call 27 or join at a time
  platform::Mutex inspect_mu_;
  struct Worker {
    std::thread thread;
    unsigned number = 0;
    unsigned slot = 0;
    std::shared_ptr<std::atomic<bool>> ended;  // set as the thread's last act
  };
  mutable platform::Mutex workers_mu_;
  std::vector<Worker> workers_ RT_GUARDED_BY(workers_mu_);
  std::array<WorkerNote, kMaxWorkers> notes_;
};

// The service the exported ky_task_ functions act on (the last one built).
VisionService* exported_service();

}  // namespace vision
