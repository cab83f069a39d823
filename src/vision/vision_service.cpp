#include "vision/vision_service.hpp"

#include <sys/stat.h>

#include <errno.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "hostcall/numbers.hpp"
#include "platform/errors.hpp"
#include "platform/event.hpp"
#include "platform/fault_guard.hpp"
#include "platform/le.hpp"
#include "platform/paths.hpp"
#include "platform/rt_protocol.hpp"
#include "platform/shm_atomic.hpp"
#include "platform/threads.hpp"
#include "rtlink/crash_dump.hpp"
#include "rtlink/driver_io.hpp"
#include "vision/exports.h"

namespace vision {

namespace {
// The service the exported ky_task_ functions act on: a C export called by
// a library loaded later cannot be handed a context.
std::atomic<VisionService*> g_exported{nullptr};
}  // namespace

VisionService* exported_service() { return g_exported.load(std::memory_order_acquire); }

VisionService::VisionService(rtlink::Link& link, rtlink::HostMessages& messages) : link_(link), messages_(messages) {
  commands_.fill_unassigned();
  g_exported.store(this, std::memory_order_release);
}

VisionService::~VisionService() {
  teardown();
  VisionService* self = this;
  g_exported.compare_exchange_strong(self, nullptr);
}

void VisionService::register_calls(hostcall::Table& t) {
  t.set<static_cast<std::int32_t (VisionService::*)(hostcall::Call&)>(&VisionService::create_workers)>(
      hostcall::call::kCreateVisionWorkers, "create vision workers", *this);
}

void VisionService::release_global() {
  KyHandle g = global_.exchange(0, std::memory_order_acq_rel);
  if (g != 0) (void)ky_obj_release(&g);
}

// ---------------------------------------------------------------- start, stop

platform::Status VisionService::prepare() {
  if (initialised() || !link_.shared_block()) return err::kNotReady;
  // The last run's workers have left (the start saw no service thread);
  // one that has not is named and the start refused.
  if (!join_workers()) {
    std::vector<std::string> lines;
    lingering(lines);
    for (const std::string& line : lines) messages_.post_any_thread("%s", line.c_str());
    return err::kNotReady;
  }
  std::int32_t r = task_init(static_cast<std::int32_t>(kMaxWorkers));
  if (r != 0) {
    objects_.destroy();
    (void)task_exit();
    messages_.post_any_thread("KY init failed.\r\n");
    return r;
  }
  initialised_.store(true, std::memory_order_release);
  return {};
}

platform::Status VisionService::start(const rtlink::Run& run) {
  attach(run.host_shared, run.device, run.block);
  return {};
}

void VisionService::counters(std::vector<rtlink::Counter>& out) const {
  out.push_back({"workers", static_cast<std::uint64_t>(active_workers())});
  out.push_back({"library_objects", static_cast<std::uint64_t>(ky_obj_liveCount())});
}

void VisionService::attach(void* host_shared, std::shared_ptr<rtlinkio::RtDevice> dev, sb::View block) {
  block_.store(block.base(), std::memory_order_release);
  host_shared_.store(host_shared, std::memory_order_release);
  platform::MutexLock g(mu_);
  device_ = std::move(dev);
}

void VisionService::stop() {
  if (!initialised()) return;
  platform::MutexLock inspection(inspect_mu_);
  for (int i = 0; i < kStopPolls && active_workers() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The table's objects are released while the library still runs; a
  // worker still inside a command keeps the table (and its objects).
  if (active_workers() == 0) objects_.destroy();
  else messages_.post_any_thread("vision stop: %d worker(s) still busy, object table kept\r\n", active_workers());
  (void)task_exit();
  host_shared_.store(nullptr, std::memory_order_release);
  block_.store(nullptr, std::memory_order_release);
  initialised_.store(false, std::memory_order_release);
}

void VisionService::teardown() {
  if (torn_down_.exchange(true, std::memory_order_acq_rel)) return;  // the host's exit, then the destructor
  if (!join_workers()) {
    // A worker that does not leave (a plug-in function that never returns)
    // is left behind (lingering() names it; the host's exit reports it and
    // ends without it). What it may still use (its rows, the library) is
    // left as it is.
    platform::MutexLock g(workers_mu_);
    for (Worker& w : workers_)
      if (w.thread.joinable()) w.thread.detach();
    return;
  }
  if (initialised()) stop();
  {
    platform::MutexLock inspection(inspect_mu_);
    objects_.destroy();
  }
  // The application's exit tells the library to end whether or not a run
  // is still initialised (a stop has already done so once).
  (void)task_exit();
}

void VisionService::lingering(std::vector<std::string>& lines) const {
  platform::MutexLock g(workers_mu_);
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch()).count();
  for (const Worker& w : workers_) {
    if (w.ended->load(std::memory_order_acquire)) continue;
    char line[256];
    const WorkerNote& note = notes_[w.number % kMaxWorkers];
    std::int32_t command = note.command.load(std::memory_order_acquire);
    if (command < 0) {
      std::snprintf(line, sizeof(line), "vision worker %u (slot %u) has not ended (between commands)\r\n", w.number,
                    w.slot);
    } else {
      std::string what = note.what();
      long long secs = (now - note.since_ns.load(std::memory_order_acquire)) / 1000000000;
      std::snprintf(line, sizeof(line), "vision worker %u (slot %u) has not ended: in command %d%s%s for %lld s\r\n",
                    w.number, w.slot, command, what.empty() ? "" : ", ", what.c_str(), secs);
    }
    lines.emplace_back(line);
  }
}

std::size_t VisionService::stuck_workers() const {
  platform::MutexLock g(workers_mu_);
  std::size_t n = 0;
  for (const Worker& w : workers_) n += w.ended->load(std::memory_order_acquire) ? 0 : 1;
  return n;
}

// ---------------------------------------------------------------- ky_task_

std::int32_t VisionService::task_init(std::int32_t max_threads) {
  if (max_threads > static_cast<std::int32_t>(kMaxWorkers)) return code::kTooManyWorkers;
  commands_.fill_unassigned();
  register_commands(commands_);
  std::string dir = platform::executable_dir();
  if (dir.empty() || dir.back() != '/') return code::kDataDirectory;
  dir += kDataDirName;
  if (dir.size() + 1 > kDataDirMax) return code::kDataDirectory;
  // Files the kernel names without a directory land here: it is made on
  // first use (a failure shows when such a file is written).
  (void)::mkdir(dir.c_str(), 0755);
  sb::View v = link_.shared_block();
  KySysInitParam p{};
  p.workerThreads = v ? static_cast<std::int32_t>(v.get(sb::kHostProcessorCount)) - 1 : 0;
  p.flags = 1;
  p.dataDir = dir.c_str();
  if (std::int32_t r = ky_sys_init(&p); r != 0) return r;
  if (std::int32_t r = objects_.initialise(); r != 0) return r;
  if (global_.load(std::memory_order_acquire) == 0) global_.store(ky_obj_create(KY_TYPE_MUTEX));
  if (PluginHooks* p = plugins())
    if (std::int32_t r = p->init(); r != 0) return r;
  if (std::int32_t r = ky_sys_setParamString("DataDir", dir.c_str()); r != 0) return r;
  return ky_sys_setParamString("DefDataDir", dir.c_str());
}

std::int32_t VisionService::task_exit() {
  (void)ky_sys_sleep(1);
  (void)ky_sys_exit();
  release_global();
  return 0;
}

// ---------------------------------------------------------------- workers

std::int32_t VisionService::create_workers(hostcall::Call& c) {
  std::int32_t r = create_workers(c.v_u32(0) & 0xffffu, c.v_u32(1) & 0xffffu);
  c.set_r0(r);
  return 0;
}

std::int32_t VisionService::create_workers(unsigned base, unsigned count) {
  // A slot number beyond the mailbox area would have no mailbox: such a
  // call is refused like a count above 8.
  if (count > kMaxWorkers || base + count > mbx::kSlotCount) return code::kTooManyWorkers;
  platform::MutexLock j(join_mu_);
  // A worker of the earlier call that does not leave keeps its slot: no
  // second worker is made beside it.
  if (!join_workers()) return code::kThreadFailed;
  std::uint64_t gen = generation_.load(std::memory_order_acquire);
  {
    platform::MutexLock g(mu_);
    base_ = base;
  }
  bool failed = false;
  for (unsigned w = 0; w < count; ++w) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // Counted in before it exists (the thread counts itself out).
    rtlink::ServiceThreadScope::count_in(link_);
    try {
      std::thread t([this, w, slot = base + w, gen, ended] {
        worker_main(w, slot, gen);
        ended->store(true, std::memory_order_release);
      });
      platform::MutexLock g(workers_mu_);
      workers_.push_back(Worker{std::move(t), w, base + w, std::move(ended)});
    } catch (...) {
      rtlink::ServiceThreadScope::count_out(link_);
      failed = true;
    }
  }
  return failed ? code::kThreadFailed : 0;
}

bool VisionService::join_workers(int limit_ms) {
  std::vector<Worker> list;
  {
    platform::MutexLock g(workers_mu_);
    if (workers_.empty()) return true;
    list.swap(workers_);
  }
  // Workers of the current generation leave after their current command.
  generation_.fetch_add(1, std::memory_order_acq_rel);
  link_.wake_service_threads();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  std::vector<Worker> left;
  for (Worker& w : list) {
    // One left behind by an earlier join is not waited for again.
    while (w.thread.joinable() && !w.ended->load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (w.ended->load(std::memory_order_acquire)) {
      if (w.thread.joinable()) w.thread.join();
    } else {
      left.push_back(std::move(w));
    }
  }
  if (left.empty()) return true;
  platform::MutexLock g(workers_mu_);
  for (Worker& w : left) workers_.push_back(std::move(w));
  return false;
}

bool VisionService::serve_slot(mbx::Slot& s, unsigned w, HeldLocks& held) {
  // Pairs with the kernel's publish of the request state after filling the
  // request; the answer must have been consumed (its publish of 0).
  if (shm::load_acquire(&s.request.state) != mbx::kStateReady) return false;
  if (shm::load_acquire(&s.response.state) != 0) return false;
  // Taken: only the kernel looks at it; ordering comes from the answer.
  shm::store_relaxed(&s.request.state, mbx::kStateTaken);
  shm::store_relaxed(&s.response.length, std::int32_t{0});
  std::int32_t number = shm::load_relaxed(&s.request.command);
  std::uint32_t sequence = shm::load_relaxed(&s.request.sequence);
  // Aligned for the doubles of inline arrays.
  alignas(8) std::uint8_t args[mbx::kDataSize];
  std::memcpy(args, s.request.args, sizeof(args));
  std::int32_t length = 0;
  Ctx c{objects_, w, args, s.request.args, s.response.data, &length, &held};
  c.plugins = plugins();
  WorkerNote* note = w < kMaxWorkers ? &notes_[w] : nullptr;
  c.note = note;
  if (note) {
    note->since_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch()).count(),
                         std::memory_order_release);
    note->command.store(number, std::memory_order_release);
  }
  // Pairs with the release store in attach().
  sb::View block(block_.load(std::memory_order_acquire));
  hostcall::KernelMemory memory(block);
  if (block) {
    c.memory = &memory;
    c.latch_size = reinterpret_cast<const sb::ConfigBlock*>(block.bytes(sb::kConfigBlock))->kylat_size;
  }
  std::int32_t result;
  if (Command* cmd = commands_.find(number)) {
    auto t0 = std::chrono::steady_clock::now();
    result = cmd->fn(c);
    cmd->note_run(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count()));
  } else {
    result = c.fail(code::kCommandOutOfRange, site::kOutOfRange);
  }
  if (note) note->command.store(-1, std::memory_order_release);
  if (result > 0) {
    shm::store_relaxed(&s.response.result, result);
    shm::store_relaxed(&s.response.length, length);
  } else {
    shm::store_relaxed(&s.response.result, std::int32_t{0});
    shm::store_relaxed(&s.response.length, -result);
  }
  shm::store_relaxed(&s.response.sequence, sequence);
  // Pairs with the kernel's acquire load of the response state.
  shm::publish(&s.response.state, mbx::kStateReady);
  return true;
}

void VisionService::worker_main(unsigned w, unsigned slot_no, std::uint64_t generation) {
  rtlink::ServiceThreadScope counted(link_);  // counted in by create_workers()
  std::shared_ptr<rtlinkio::RtDevice> dev;
  {
    platform::MutexLock g(mu_);
    dev = device_;
  }
  void* shared = host_shared_.load(std::memory_order_acquire);
  if (!dev || !shared) return;
  mbx::Slot& s = *mbx::slot_at(shared, slot_no);
  platform::Event ev;
  if (!ev.valid()) {
    messages_.post_any_thread("CreateEvent Error[%d]\n", errno);
    return;
  }
  rtlink::WakeOnStop wake(link_, ev.fd());
  platform::raise_thread_priority();
  platform::keep_awake_acquire();
  active_workers_.fetch_add(1, std::memory_order_acq_rel);
  HeldLocks held;
  platform::FaultInfo fault;
  bool ok = platform::guarded([&] {
    std::uint8_t wait[rtproto::kWaitInputSize];
    le::put32(wait, slot_no);
    le::put64(wait + 4, static_cast<std::uint64_t>(ev.fd()));
    while (link_.rt_running.load(std::memory_order_acquire) &&
           generation_.load(std::memory_order_acquire) == generation) {
      if (!rtlink::DeviceIoControl(*dev, rtproto::IOCTL_RT_WAIT_VISION, wait, sizeof(wait), wait, sizeof(wait)))
        break;
      ev.wait(kEventWaitMs);
      if (serve_slot(s, w, held)) (void)rtlink::DeviceIoControl(*dev, rtproto::IOCTL_RT_NOTIFY, nullptr, 0, nullptr, 0);
    }
  }, &fault);
  if (!ok) {
    // The request stays taken and unanswered; the rows it locked are given
    // back so that the other workers go on.
    held.release_after_fault();
    if (PluginHooks* p = plugins()) p->release_after_fault();
    rtlink::crash_dump_filter(messages_, fault);
  }
  active_workers_.fetch_sub(1, std::memory_order_acq_rel);
  platform::keep_awake_release();
}

}  // namespace vision

namespace vision {
// The exported functions live in their own file; this keeps them in every
// program that has the service (a library loaded later resolves them).
__attribute__((used)) void* const kExportedEntryPoints[] = {
    reinterpret_cast<void*>(&ky_task_init),          reinterpret_cast<void*>(&ky_task_exit),
    reinterpret_cast<void*>(&ky_task_setExitFlag),   reinterpret_cast<void*>(&ky_msg_createThread),
    reinterpret_cast<void*>(&ky_msg_waitExitThread), reinterpret_cast<void*>(&ky_msg_getNumThreads),
    reinterpret_cast<void*>(&ky_msg_getThreadId)};
}  // namespace vision
