// Starting and stopping the RT kernel: the start sequence, the memory
// configuration, the removable drive list, the stop sequence, the test
// command and the VR (retained variable) snapshot.
//
// Everything here runs on the user-interface thread, except the VR save,
// which the RT log thread also runs (a busy flag keeps two saves apart).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/status.hpp"
#include "rtlink/host_messages.hpp"
#include "rtlink/kernel_image.hpp"
#include "rtlink/link.hpp"
#include "rtlink/messages.hpp"
#include "rtlink/service.hpp"

namespace rtlink {

inline constexpr std::uint64_t kVrAreaOffset = 0x14000;
inline constexpr std::uint32_t kVrAreaSize = 64000;
inline constexpr const char* kVrFileName = "ksimuvr.dat";
// Where a stop saves the snapshot when the existing one could not be read
// at the start (it is never replaced then).
inline constexpr const char* kVrAsideFileName = "ksimuvr.dat.new";
inline constexpr const char* kRtLogFileName = "rtlog.txt";

// What the kernel run takes from the configuration; the host keeps it
// current (configuration read at start-up, the configuration dialog).
struct HostSettings {
  std::string exe_dir;                   // with trailing '/'
  std::int64_t memory = 268435456;       // data window size
  std::uint32_t cpuusage = 1000;
  sb::ConfigBlock config_block{};
  std::array<std::uint32_t, 16> comports{};
  std::string kfmname = "rtkernel.kfm";
  bool rtlogsave = false;
  // Persists the RT state as "Running" (unset: nothing is persisted).
  std::function<void(std::uint32_t)> write_running;
  // Overrides for tests: the removable drive source.
  std::string mounts = "/proc/self/mounts";
  std::string sys_block = "/sys/block";
};

// The outcome of a VR save.
struct VrSave {
  bool saved = false;
  bool busy = false;        // another save was under way
  bool opened = true;       // false: the file could not be created
  int error = 0;            // errno of the failure
  std::string path;         // where it went (or was meant to go)
};

class KernelControl {
 public:
  KernelControl(Link& link, HostMessages& messages, MessageView& view)
      : link_(link), messages_(messages), view_(view) {}

  HostSettings settings;

  // The services the sequences drive, in order (the host context sets it once).
  void set_services(std::vector<Service*> services) { services_ = std::move(services); }

  // The sequences; results as documented in the error code table.
  platform::Status start();
  platform::Status stop();
  platform::Status test();
  platform::Status memory_configuration();
  void removable_drive_list();
  // The driver went away under a running kernel: ends the run as a stop
  // would, without asking the driver anything (user-interface thread).
  void driver_lost();
  // Saves the VR area into ksimuvr.dat (exclusive temporary file, flush,
  // fsync, rename); into ksimuvr.dat.new when the snapshot could not be read
  // at the start.
  VrSave save_vr_snapshot();

  // Unmaps the run's memory (host-shared memory, kernel and data windows)
  // once no service thread of the run is left; until then it stays mapped
  // and a later call (the user-interface tick) finishes it. True when
  // nothing of an ended run is mapped any more.
  bool release_run_memory();
  bool run_memory_pending() const { return release_pending_; }

  // After a start (nullptr once the run's memory is released).
  void* host_shared() const { return host_shared_.load(std::memory_order_acquire); }
  void* region() const { return region_.load(std::memory_order_acquire); }
  kimage::KernelImage& image() { return image_; }
  const kimage::KernelImage& image() const { return image_; }
  std::string vr_path() const { return settings.exe_dir + kVrFileName; }
  Link& link() { return link_; }

 private:
  // The start sequence's parts, in order.
  platform::Status write_layout(sb::View v);
  platform::Status map_host_shared(rtlinkio::RtDevice& dev, sb::View v);
  void restore_vr(std::uint8_t* host_shared);
  platform::Status load_images(rtlinkio::RtDevice& dev, sb::View v);
  platform::Status start_kernel(rtlinkio::RtDevice& dev, sb::View v);
  platform::Status wait_for_ring(sb::View v);
  platform::Status start_services(const std::shared_ptr<rtlinkio::RtDevice>& dev, sb::View v);
  platform::Status wait_until_started(rtlinkio::RtDevice& dev, sb::View v);
  // The services' side of every stop.
  void end_run_services();
  void release_after_stop();
  platform::Status stop_and_return(platform::Status code);

  Link& link_;
  HostMessages& messages_;
  MessageView& view_;
  std::vector<Service*> services_;
  std::atomic<void*> host_shared_{nullptr};
  std::atomic<void*> region_{nullptr};
  std::uint64_t previous_data_window_ = 0;
  std::uint8_t* kernel_window_ = nullptr;
  bool release_pending_ = false;  // an ended run's memory is still mapped
  kimage::KernelImage image_;
  std::atomic<bool> vr_busy_{false};
  // The snapshot existed at the last start but could not be read: it is
  // never replaced by this run's data.
  std::atomic<bool> vr_unreadable_{false};
};

}  // namespace rtlink
