// The host's link to the RT driver: discovery of RT devices, the card
// records, the RT device and its shared block, notify, address translation;
// and the run state every service loop reads (RT-running flag, active
// service thread count), which the start and stop sequences own.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <vector>

#include "platform/device_lock.hpp"
#include "platform/rt_device.hpp"
#include "platform/thread_annotations.hpp"
#include "rtlink/shared_block.hpp"

namespace rtlink {

inline constexpr std::size_t kMaxCardRecords = 4;
inline constexpr std::size_t kMaxInterfaces = 16;
inline constexpr std::size_t kMaxPhysicalCards = 16;
inline constexpr std::size_t kMaxVirtualCards = 8;
inline constexpr std::uint32_t kVirtualEthercat = 60002;
inline constexpr std::uint32_t kVirtualCan = 60003;
// Connections the RT device keeps open from its discovery on: one each for
// the three dispatcher threads, the RT log thread, the user-interface thread
// and one to spare.
inline constexpr std::size_t kDeviceConnections = 6;

struct CardRecord {
  std::uint32_t magic = 0;
  std::uint8_t present = 0;
  std::uint8_t handle_kept = 0;
  std::uint8_t version_mismatch = 0;
  std::uint8_t driven_elsewhere = 0;           // first record: another host drives this device
  std::shared_ptr<rtlinkio::RtDevice> device;  // null: the invalid handle value
  std::uint32_t rt_state = 0;
  void* shared_block = nullptr;                // first record only
  std::uint64_t identity = 0;
  std::uint32_t interface_index = 0;
  std::uint32_t real_count = 0;
  std::uint32_t virtual_count = 0;
  std::uint32_t total_count = 0;
  std::uint32_t type_code[kMaxPhysicalCards] = {};
  std::uint32_t sub_id[kMaxPhysicalCards] = {};
  std::uint32_t board_number[kMaxPhysicalCards] = {};
  std::uint32_t error_flag[kMaxPhysicalCards] = {};
  std::uint32_t serial_number[kMaxPhysicalCards] = {};
  char virtual_name[kMaxVirtualCards][128] = {};
  std::uint32_t virtual_type[kMaxVirtualCards] = {};
  std::uint32_t virtual_set[16] = {};
  char adapter_description[kMaxVirtualCards][128] = {};
};

class Link {
 public:
  // ---- card records (user-interface thread) ----
  CardRecord cards[kMaxCardRecords];
  std::uint32_t card_count = 0;

  // Zeroes the card records and the card count (host initialisation).
  void reset_cards();
  // Discovers the RT devices of the driver in driver_dir (default: the
  // driver directory of the environment). 0, 20025, or card refresh's
  // result while the kernel runs.
  // The first device is driven only when this host holds its device lock;
  // when another host does, the record says so (driven_elsewhere) and
  // nothing is written into its shared block.
  [[nodiscard]] int discover(const std::string& driver_dir = {});
  // Copies card data from the shared block into the first record: 0, 225, 20027.
  [[nodiscard]] int card_refresh();

  // ---- the RT device and its shared block (any thread) ----
  std::shared_ptr<rtlinkio::RtDevice> device() const;
  sb::View shared_block() const { return sb::View(shared_block_.load(std::memory_order_acquire)); }
  // IOCTL_RT_NOTIFY: 0, or 20023 when it fails (also without a device).
  [[nodiscard]] int notify_kernel() const;

  // The driver went away under the RT device (see RtDevice::lost).
  bool device_lost() const;

  // ---- run state ----
  std::atomic<bool> rt_running{false};
  std::atomic<int> active_service_threads{0};

  // Service threads register their event here (ServiceThreadScope) so that
  // a stop wakes them at once.
  void add_wake_event(int fd);
  void remove_wake_event(int fd);
  // Signals the events of every counted service thread (the stop sequence,
  // after clearing the RT-running flag).
  void wake_service_threads();

 private:
  mutable std::mutex dev_mu_;
  std::shared_ptr<rtlinkio::RtDevice> device_;
  std::atomic<void*> shared_block_{nullptr};
  platform::DeviceLock device_lock_;
  platform::Mutex wake_mu_;
  std::vector<int> wake_fds_ RT_GUARDED_BY(wake_mu_);
};

// Address translation of a kernel-side address with the fields of shared
// block sb: inside the kernel window -> window host address + offset, else
// address + outside-window offset (both modulo 2^64).
std::uintptr_t translate(sb::View sb, std::uint64_t kaddr);

// The active service thread count covers a service thread from the moment
// its creator decides to make it: the creator counts it in (and out again
// when the thread cannot be made), so a stop right after the creation can
// never miss it. The thread holds this scope from its first line on; it
// counts the thread out when the thread ends. With an event (wake_with), the
// thread is also woken when a stop clears the RT-running flag, so that it
// leaves its loop at once instead of after its wait.
class ServiceThreadScope {
 public:
  static void count_in(Link& l) { l.active_service_threads.fetch_add(1, std::memory_order_acq_rel); }
  static void count_out(Link& l) { l.active_service_threads.fetch_sub(1, std::memory_order_acq_rel); }

  explicit ServiceThreadScope(Link& l) : l_(l) {}
  // The thread's last touch of the link: after this a host that waits for
  // the count to reach 0 may go away.
  ~ServiceThreadScope() { count_out(l_); }
  ServiceThreadScope(const ServiceThreadScope&) = delete;
  ServiceThreadScope& operator=(const ServiceThreadScope&) = delete;

 private:
  Link& l_;
};

// The threads a service makes for its runs. spawn() counts a thread in
// before it exists (the thread holds a ServiceThreadScope from its first
// line); join_all() collects them: by the next start's prepare() (the start
// has seen the count at 0, so nothing waits long) and at the host's exit.
class ServiceThreads {
 public:
  explicit ServiceThreads(Link& l) : l_(l) {}
  ~ServiceThreads() { join_all(); }
  ServiceThreads(const ServiceThreads&) = delete;
  ServiceThreads& operator=(const ServiceThreads&) = delete;

  // false when the thread cannot be made (then it is not counted).
  template <class F, class... Args>
  bool spawn(F&& f, Args&&... args) {
    platform::MutexLock g(mu_);
    ServiceThreadScope::count_in(l_);
    try {
      threads_.emplace_back(std::forward<F>(f), std::forward<Args>(args)...);
    } catch (...) {
      ServiceThreadScope::count_out(l_);
      return false;
    }
    return true;
  }
  bool empty() {
    platform::MutexLock g(mu_);
    return threads_.empty();
  }
  void join_all() {
    std::vector<std::thread> done;
    {
      platform::MutexLock g(mu_);
      done.swap(threads_);
    }
    for (auto& t : done)
      if (t.joinable()) t.join();
  }

 private:
  Link& l_;
  platform::Mutex mu_;
  std::vector<std::thread> threads_ RT_GUARDED_BY(mu_);
};

// A service thread's event on the link's wake list, for as long as this
// lives: declare it after the event, so that the event leaves the list before
// it is closed (a stop must never signal a closed or reused descriptor).
class WakeOnStop {
 public:
  WakeOnStop(Link& l, int event_fd) : l_(l), fd_(event_fd) { l_.add_wake_event(fd_); }
  ~WakeOnStop() { l_.remove_wake_event(fd_); }
  WakeOnStop(const WakeOnStop&) = delete;
  WakeOnStop& operator=(const WakeOnStop&) = delete;

 private:
  Link& l_;
  int fd_;
};

}  // namespace rtlink
