#include "rtlink/kernel_control.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/errors.hpp"
#include "platform/home_file.hpp"
#include "platform/le.hpp"
#include "platform/rt_protocol.hpp"
#include "platform/system.hpp"
#include "rtlink/acpi_madt.hpp"
#include "rtlink/driver_io.hpp"
#include "rtlink/rt_log.hpp"

namespace rtlink {

using platform::Status;

namespace {

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Size values of three card models, by their type codes.
struct CardSize {
  std::uint32_t type_code;
  std::uint32_t size;
};
constexpr CardSize kCardSizes[] = {{4201, 0x3C000}, {4202, 0x28000}, {4203, 0x14000}};

// Polling limits of the start sequence (1 ms apart).
constexpr int kRegionPolls = 2000;
constexpr int kReadyPolls = 3000;
constexpr int kStartedPolls = 10000;

}  // namespace

Status KernelControl::stop_and_return(Status code) {
  (void)stop();  // the start's own code is what the caller needs
  return code;
}

Status KernelControl::memory_configuration() {
  Link& l = link_;
  if (l.card_count != 1) return err::kNotOneDevice;
  if (l.cards[0].version_mismatch) return err::kLayoutMismatch;
  if (!l.cards[0].handle_kept) return err::kNoDevice;
  sb::View v = l.shared_block();
  CardRecord& r = l.cards[0];
  if (r.virtual_count > kMaxVirtualCards || !v) return err::kBadArgument;

  platform::MemoryStatus mem = platform::memory_status();
  std::uint64_t m = static_cast<std::uint64_t>(settings.memory);
  std::uint64_t p = std::max(v.get(sb::kDriverMemorySize), previous_data_window_);
  if (m >= mem.total / 4 || m >= (p + mem.available) * 3 / 4) return err::kConfigRefused;

  v.set(sb::kKernelErrorCode, 0);
  v.set_text(sb::kExecutableDir, settings.exe_dir);
  v.set(sb::kDataWindowSize, m);
  v.set(sb::kKernelTickBase, sb::kStartKernelTickBase);
  v.set(sb::kCpuUsage, settings.cpuusage);
  v.set(sb::kLastHostProcessorIndex, v.get(sb::kHostProcessorCount) - 1);
  std::memcpy(v.bytes(sb::kConfigBlock), &settings.config_block, sizeof(sb::ConfigBlock));
  for (std::size_t i = 0; i < 16; ++i) v.set(sb::kSerialPorts, i, settings.comports[i]);

  v.set(sb::kVirtualCardCount, r.virtual_count);
  for (std::size_t k = 0; k < kMaxVirtualCards; ++k) {
    std::memcpy(v.text(sb::kVirtualCardNames, k), r.virtual_name[k], 128);
    v.set(sb::kVirtualCardTypeIds, k, r.virtual_type[k]);
    v.set(sb::kVirtualCardSetValues, k, r.virtual_set[k]);
    v.set(sb::kVirtualCardSlots, k, r.virtual_set[8 + k]);  // the remaining set values (zeros)
  }
  std::uint32_t real = v.get(sb::kRealCardCount);
  std::uint32_t total = real + r.virtual_count;
  v.set(sb::kTotalCardCount, total);
  if (total > 16) return err::kBadArgument;
  for (std::uint32_t i = 0; i < real; ++i) {
    v.set(sb::kKernelCardNumber, i, i);
    v.set(sb::kCardSlotIndex, i, i);
    v.set(sb::kSlotZero, i, 0);
    std::uint32_t code = v.get(sb::kCardTypeCode, i);
    for (const CardSize& cs : kCardSizes)
      if (cs.type_code == code) {
        v.set(sb::kCardSizeValue, i, cs.size);
        break;
      }
  }
  for (std::uint32_t s = real; s < total; ++s) {
    std::uint32_t k = s - real;
    v.set(sb::kVirtualCardSlots, k, s);
    v.set(sb::kKernelCardNumber, s, 0x80000000u + k);
    v.set(sb::kSlotZero, s, 0);
  }
  return {};
}

void KernelControl::removable_drive_list() {
  sb::View v = link_.shared_block();
  if (!v) return;
  for (std::size_t i = 0; i < sb::kRemovableDrives.count; ++i)
    std::memset(v.text(sb::kRemovableDrives, i), 0, sb::kRemovableDrives.width);
  std::size_t slot = 0;
  for (const platform::Drive& d : platform::removable_drives(settings.mounts, settings.sys_block)) {
    if (slot == sb::kRemovableDrives.count) break;
    char root[4] = {d.letter, ':', '\\', 0};
    std::memcpy(v.text(sb::kRemovableDrives, slot++), root, 4);
  }
}

// Steps 1 and 2: the RT processor and the fixed layout fields.
Status KernelControl::write_layout(sb::View v) {
  if (acpi::select_rt_processor(v, view_) != 0) return err::kConfigRefused;
  v.set(sb::kMaxBootImageSize, sb::kStartMaxBootImageSize);
  v.set(sb::kProcessorReserved, sb::kStartProcessorReserved);
  v.set(sb::kKernelUpperBase, sb::kStartKernelUpperBase);
  v.set(sb::kKernelWindowStart, sb::kKernelWindowAddress);
  v.set(sb::kKernelWindowBase, sb::kKernelWindowAddress);
  v.set(sb::kBootPageBase, 0);
  v.set(sb::kBootTableAddress, 0);
  v.set(sb::kBootTablePage, 0);
  v.set(sb::kKernelAreaSize0, sb::kStartKernelAreaSize0);
  v.set(sb::kKernelAreaSize1, sb::kStartKernelAreaSize1);
  v.set(sb::kKernelAreaSize2, sb::kStartKernelAreaSize2);
  v.set(sb::kDataWindowStart, sb::kDataWindowAddress);
  v.set(sb::kKernelWindowRequested, sb::kStartKernelWindowRequest);
  v.set(sb::kMailboxSlotCount, sb::kStartMailboxSlotCount);
  v.set(sb::kDataWindowBase, sb::kDataWindowAddress);
  v.set(sb::kDataWindowAlias, sb::kDataWindowAddress);
  v.set(sb::kLayoutMarker, sb::kStartLayoutMarker);
  return {};
}

// Steps 8 to 11: the host-shared memory, the VR area and its snapshot.
Status KernelControl::map_host_shared(rtlinkio::RtDevice& dev, sb::View v) {
  std::uint8_t out[32] = {};
  if (!DeviceIoControl(dev, rtproto::IOCTL_RT_MAP_HOST_SHARED, nullptr, 0, out, 32))
    return stop_and_return(err::kDriverRequestFailed);
  auto* hs = reinterpret_cast<std::uint8_t*>(le::u64(out));
  host_shared_.store(hs, std::memory_order_release);
  previous_data_window_ = v.get(sb::kDataWindowSize);
  v.set(sb::kRegionReserved, 0);
  v.set(sb::kVrAreaOffset, kVrAreaOffset);
  v.set(sb::kVrAreaSize, kVrAreaSize);
  v.set(sb::kHostSharedReserve, sb::kStartHostSharedReserve);
  restore_vr(hs);
  v.set(sb::kVrSaveRequest, 0);
  return {};
}

// Step 10. A missing snapshot is no error. One that exists but cannot be
// read (not a regular file, no permission, a read error) is never replaced
// by this run: the stop saves beside it. One of another size is loaded as
// far as it goes, with a warning.
void KernelControl::restore_vr(std::uint8_t* hs) {
  std::memset(hs + kVrAreaOffset, 0, kVrAreaSize);
  vr_unreadable_.store(false, std::memory_order_release);
  std::string path = vr_path();
  auto warn = [&](const std::string& text) {
    view_.add_ui_thread(text);
    if (settings.rtlogsave) (void)append_rt_log(settings.exe_dir, text, true);
  };
  platform::HomeFile f = platform::open_home_read(path);
  if (!f) {
    if (f.missing()) return;
    vr_unreadable_.store(true, std::memory_order_release);
    warn("file:" + path + " cannot be read (" + f.reason() + "), VR data starts empty and is saved to " +
         kVrAsideFileName + ".\r\n");
    return;
  }
  std::size_t got = 0;
  bool failed = false;
  while (got < kVrAreaSize) {
    ssize_t r = ::read(f.fd, hs + kVrAreaOffset + got, kVrAreaSize - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) failed = true;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  struct stat st {};
  bool longer = ::fstat(f.fd, &st) == 0 && st.st_size > static_cast<off_t>(kVrAreaSize);
  int error = errno;
  ::close(f.fd);
  if (failed) {
    std::memset(hs + kVrAreaOffset, 0, kVrAreaSize);
    vr_unreadable_.store(true, std::memory_order_release);
    warn("file:" + path + " cannot be read (" + std::strerror(error) + "), VR data starts empty and is saved to " +
         kVrAsideFileName + ".\r\n");
  } else if (got != kVrAreaSize || longer) {
    char line[160];
    std::snprintf(line, sizeof(line), " holds %lld bytes, not %u: VR data may be damaged.\r\n",
                  static_cast<long long>(longer ? st.st_size : static_cast<off_t>(got)), kVrAreaSize);
    warn("file:" + path + line);
  }
}

// Steps 12 to 16: the kernel package, the kernel window and its image, the
// boot image.
Status KernelControl::load_images(rtlinkio::RtDevice& dev, sb::View v) {
  // The package's own code is not the start's result: without a package
  // the ELF or flat kernel is tried. The loader keeps it for the messages.
  (void)image_.load_package(settings.exe_dir, settings.kfmname, v.get(sb::kKernelWindowRequested), view_);
  if (image_.elf_loaded()) {
    std::uint64_t extent = image_.extent();
    if (extent > v.get(sb::kKernelWindowRequested)) v.set(sb::kKernelWindowRequested, extent);
  }
  std::uint8_t out[32] = {};
  if (!DeviceIoControl(dev, rtproto::IOCTL_RT_MAP_KERNEL_WINDOW, nullptr, 0, out, 32))
    return stop_and_return(err::kDriverRequestFailed);
  v.set(sb::kKernelWindowSize, v.get(sb::kKernelWindowRequested));
  kernel_window_ = reinterpret_cast<std::uint8_t*>(le::u64(out));
  v.set(sb::kKernelWindowHost, le::u64(out));
  int r = image_.elf_loaded()
              ? image_.copy_elf(kernel_window_, v.get(sb::kKernelWindowSize))
              : kimage::copy_flat_kernel(settings.exe_dir, v.get(sb::kKernelWindowRequested), kernel_window_,
                                         v.get(sb::kKernelWindowSize));
  if (r != 0) {
    // A package that was there but could not be used says why.
    if (image_.package_code() != 0 && image_.package_code() != err::kNoKernelFile)
      view_.addf_ui_thread("%s cannot be used (%d).\r\n", settings.kfmname.c_str(), image_.package_code());
    return stop_and_return(r);
  }
  if (int b = kimage::load_boot_image(settings.exe_dir, v, dev); b != 0) return stop_and_return(b);
  return {};
}

// Steps 17 to 20: the rings, the start request, the RT-running flag.
Status KernelControl::start_kernel(rtlinkio::RtDevice& dev, sb::View v) {
  messages_.attach_ring(v);
  v.set(sb::kLogRead, v.get(sb::kLogWrite) % sb::kRingSize);
  v.set(sb::kHostCallRegionOffset, 0);
  std::uint8_t out[32] = {};
  if (!DeviceIoControl(dev, rtproto::IOCTL_RT_START_KERNEL, nullptr, 0, out, 32))
    return stop_and_return(err::kIoctlFailed);
  if (v.get(sb::kRtState) == 0) return stop_and_return(err::kNoDevice);
  link_.rt_running.store(true, std::memory_order_release);
  return {};
}

// Step 21: the host-call region.
Status KernelControl::wait_for_ring(sb::View v) {
  std::uint64_t off = 0;
  for (int i = 0; i < kRegionPolls && (off = v.get(sb::kHostCallRegionOffset)) == 0; ++i) sleep_ms(1);
  if (off == 0) return stop_and_return(err::kKernelTimeout);
  region_.store(static_cast<std::uint8_t*>(host_shared()) + off, std::memory_order_release);
  return {};
}

// Step 22: the services of the run. Every service is started before the
// dispatcher threads serve: an entry the kernel posted early never meets a
// service that is not ready (host call 23 answering 212, host call 30 8022).
Status KernelControl::start_services(const std::shared_ptr<rtlinkio::RtDevice>& dev, sb::View v) {
  Run run{link_, messages_, settings, v, dev, static_cast<std::uint8_t*>(host_shared()), region()};
  for (Service* s : services_)
    if (Status r = s->start(run); !r.ok()) return stop_and_return(r);
  for (Service* s : services_)
    if (Status r = s->serve(run); !r.ok()) return stop_and_return(r);
  return {};
}

// Steps 23 to 26. Failures here leave the kernel running.
Status KernelControl::wait_until_started(rtlinkio::RtDevice& dev, sb::View v) {
  for (int i = 0; i < kReadyPolls; ++i) {
    bool ready = false;
    for (std::size_t k = 0; k < sb::kProcessorReady.count && !ready; ++k) ready = v.get(sb::kProcessorReady, k) == 1;
    if (ready) break;
    sleep_ms(1);
  }
  std::uint8_t out[32] = {};
  if (!DeviceIoControl(dev, rtproto::IOCTL_RT_SERVICES_READY, nullptr, 0, out, 32)) return err::kDriverRequestFailed;
  bool started = false;
  for (int i = 0; i < kStartedPolls && !(started = v.get(sb::kKernelStarted) != 0); ++i) sleep_ms(1);
  if (!started) return err::kKernelTimeout;
  std::uint32_t state = v.get(sb::kRtState);
  link_.cards[0].rt_state = state;
  if (settings.write_running) settings.write_running(state);
  return {};
}

Status KernelControl::start() {
  sb::View v = link_.shared_block();
  if (!v) return err::kNoDevice;
  // A service thread of the last run that has not left (a worker stuck in a
  // plug-in function) may still read the shared block: refuse before
  // anything is written into it.
  if (link_.active_service_threads.load(std::memory_order_acquire) != 0) {
    std::vector<std::string> lines;
    for (Service* s : services_) s->lingering(lines);
    for (const std::string& line : lines) view_.add_ui_thread(line);
    return err::kNotReady;
  }
  if (Status r = write_layout(v); !r.ok()) return r;
  if (Status r = memory_configuration(); !r.ok()) return r;
  for (Service* s : services_)
    if (Status r = s->prepare(); !r.ok()) return r;
  auto dev = link_.device();
  if (!link_.cards[0].handle_kept || !dev) return err::kNoDevice;
  removable_drive_list();
  // No thread of an earlier run is left (step 4): what it kept mapped goes.
  (void)release_run_memory();
  if (Status r = map_host_shared(*dev, v); !r.ok()) return r;
  if (Status r = load_images(*dev, v); !r.ok()) return r;
  if (Status r = start_kernel(*dev, v); !r.ok()) return r;
  if (Status r = wait_for_ring(v); !r.ok()) return r;
  if (Status r = start_services(dev, v); !r.ok()) return r;
  return wait_until_started(*dev, v);
}

void KernelControl::end_run_services() {
  link_.rt_running.store(false, std::memory_order_release);
  link_.wake_service_threads();
  for (Service* s : services_) s->stop();
  release_pending_ = true;
}

namespace {
// How long the end of a run waits for its woken service threads before it
// leaves the unmapping to the user-interface tick.
constexpr int kReleaseWaitMs = 100;
}  // namespace

bool KernelControl::release_run_memory() {
  if (!release_pending_) return true;
  if (link_.active_service_threads.load(std::memory_order_acquire) != 0) return false;
  host_shared_.store(nullptr, std::memory_order_release);
  region_.store(nullptr, std::memory_order_release);
  kernel_window_ = nullptr;
  (void)rtlinkio::drop_run_mappings();
  release_pending_ = false;
  return true;
}

// The end of every run: the woken threads get a moment to leave, then the
// run's memory is unmapped (or, with a thread still inside a call, by the
// tick once it has left; at the latest by the next start).
void KernelControl::release_after_stop() {
  for (int i = 0; i < kReleaseWaitMs && link_.active_service_threads.load(std::memory_order_acquire) != 0; ++i)
    sleep_ms(1);
  (void)release_run_memory();
}

Status KernelControl::stop() {
  Link& l = link_;
  sb::View v = l.shared_block();
  if (!v || l.card_count == 0) return err::kNotReady;
  if (v.get(sb::kRtState) == 0) {
    l.cards[0].rt_state = 0;
    // The kernel is gone already (a fatal error, or a failed start): the
    // service loops must end too, or no later start could pass.
    messages_.detach_ring();
    end_run_services();
    release_after_stop();
    return {};
  }
  view_.add_ui_thread("RT stop.\r\n");
  messages_.detach_ring();
  Status result;
  auto dev = l.device();
  std::uint8_t out[32];
  if (!dev || !DeviceIoControl(*dev, rtproto::IOCTL_RT_STOP_KERNEL, nullptr, 0, out, 32)) result = err::kIoctlFailed;
  end_run_services();
  std::uint32_t state = v.get(sb::kRtState);
  l.cards[0].rt_state = state;
  if (settings.write_running) settings.write_running(state);
  if (v.get(sb::kVrSaveRequest) != 0) {
    VrSave s = save_vr_snapshot();
    if (!s.saved && !s.busy) {
      if (!s.opened)
        view_.addf_ui_thread("file:%s open failed, can not save VR data.\r\n", s.path.c_str());
      else
        view_.addf_ui_thread("file:%s write failed (%s), can not save VR data.\r\n", s.path.c_str(),
                             std::strerror(s.error));
    } else if (s.saved && s.path != vr_path()) {
      view_.addf_ui_thread("file:%s could not be read at the start; VR data saved to %s.\r\n", vr_path().c_str(),
                           s.path.c_str());
    }
  }
  release_after_stop();
  return result;
}

void KernelControl::driver_lost() {
  if (!link_.rt_running.load(std::memory_order_acquire)) return;
  std::string line = "RT driver lost, the kernel run has ended.\r\n";
  view_.add_ui_thread(line);
  if (settings.rtlogsave) (void)append_rt_log(settings.exe_dir, line, true);
  messages_.detach_ring();
  end_run_services();
  link_.cards[0].rt_state = 0;
  if (settings.write_running) settings.write_running(0);
  release_after_stop();
}

Status KernelControl::test() {
  if (!link_.shared_block() || link_.card_count == 0) return err::kNotReady;
  view_.add_ui_thread("RT test.\r\n");
  auto dev = link_.device();
  std::uint8_t out[32];
  if (dev && DeviceIoControl(*dev, rtproto::IOCTL_RT_TEST, nullptr, 0, out, 32)) return {};
  return err::kIoctlFailed;
}

VrSave KernelControl::save_vr_snapshot() {
  VrSave res;
  if (vr_busy_.exchange(true, std::memory_order_acq_rel)) {
    res.busy = true;
    return res;
  }
  struct Release {
    std::atomic<bool>& b;
    ~Release() { b.store(false, std::memory_order_release); }
  } release{vr_busy_};
  bool aside = vr_unreadable_.load(std::memory_order_acquire);
  res.path = aside ? settings.exe_dir + kVrAsideFileName : vr_path();
  sb::View v = link_.shared_block();
  auto* hs = static_cast<std::uint8_t*>(host_shared());
  if (!v || !hs) {
    res.opened = false;
    return res;
  }
  std::uint64_t off = v.get(sb::kVrAreaOffset);
  std::uint32_t size = v.get(sb::kVrAreaSize);
  // The area must lie inside the VR area the host set up; the kernel owns
  // these fields too, and a wrong value must not read past the mapping.
  if (off != kVrAreaOffset || size > kVrAreaSize) {
    res.error = EINVAL;
    return res;
  }
  // Written beside the snapshot and renamed over it: a crash in the middle
  // leaves the old snapshot or the new one, never a mix. The temporary file
  // is made anew, exclusively, and never through a link someone put there.
  std::string tmp = res.path + ".tmp";
  ::unlink(tmp.c_str());  // a leftover (or a planted link) goes; its target is untouched
  platform::HomeFile f = platform::create_home_exclusive(tmp, 0644);
  if (!f) {
    res.opened = false;
    res.error = f.error;
    return res;
  }
  bool ok = platform::write_all(f.fd, hs + off, size);
  ok = ok && ::fsync(f.fd) == 0;
  int error = errno;
  ok = ::close(f.fd) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), res.path.c_str()) != 0) {
    res.error = ok ? errno : error;
    ::unlink(tmp.c_str());
    return res;
  }
  // The directory entry too, so that the rename survives a power loss.
  std::string dir = settings.exe_dir.empty() ? "." : settings.exe_dir;
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  v.set(sb::kVrSaveRequest, 0);
  res.saved = true;
  return res;
}

}  // namespace rtlink
