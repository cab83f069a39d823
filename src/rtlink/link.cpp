/*
 * Finds the driver's devices, records them in cards and keeps the first one as the shared device
 * for later requests. discover fills the records and publishes the device and its shared block
 * under dev_mu_; card_refresh then rereads card data from that block without enumerating again.
 * Other methods take their own reference through device(), so a concurrent reset cannot destroy
 * the device during a call. The wake descriptors are a separate list with its own mutex.
 */
#include "rtlink/link.hpp"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/errors.hpp"
#include "platform/le.hpp"
#include "platform/rt_protocol.hpp"
#include "rtlink/driver_io.hpp"

namespace rtlink {


// The descriptor is stored as given, not duplicated. Remove it before closing it, or a later wake
// writes to a closed or reused number.
void Link::add_wake_event(int fd) {
  platform::MutexLock g(wake_mu_);
  wake_fds_.push_back(fd);
}

void Link::remove_wake_event(int fd) {
  platform::MutexLock g(wake_mu_);
  // Erases every equal entry, so one removal undoes repeated additions.
  std::erase(wake_fds_, fd);
}

void Link::wake_service_threads() {
  platform::MutexLock g(wake_mu_);
  // Eight bytes, the size an eventfd takes. The mutex is held while writing, so once
  // remove_wake_event returns no write to that descriptor is under way.
  std::uint64_t one = 1;
  for (int fd : wake_fds_) {
    ssize_t r = ::write(fd, &one, sizeof(one));
    (void)r;
  }
}

bool Link::device_lost() const {
  auto d = device();
  return d && d->probe_lost();
}

std::uintptr_t translate(sb::View sb, std::uint64_t a) {
  // The subtraction is unsigned, so one comparison tests both ends. With base 0x100000 and size
  // 0x4000, address 0x100010 gives 0x10 and is inside, while 0xFF000 wraps to a huge value and
  // takes the outside offset.
  std::uint64_t d = a - sb.get(sb::kKernelWindowBase);
  if (d < sb.get(sb::kKernelWindowSize)) return static_cast<std::uintptr_t>(sb.get(sb::kKernelWindowHost) + d);
  return static_cast<std::uintptr_t>(a + sb.get(sb::kOutsideWindowOffset));
}

void Link::reset_cards() {
  for (auto& c : cards) c = CardRecord{};
  card_count = 0;
}

std::shared_ptr<rtlinkio::RtDevice> Link::device() const {
  std::lock_guard<std::mutex> g(dev_mu_);
  return device_;
}

int Link::notify_kernel() const {
  auto d = device();
  if (!d) return err::kIoctlFailed;
  return DeviceIoControl(*d, rtproto::IOCTL_RT_NOTIFY, nullptr, 0, nullptr, 0) ? 0 : err::kIoctlFailed;
}

namespace {

void copy_card_arrays(CardRecord& r, sb::View v) {
  std::uint32_t n = v.get(sb::kRealCardCount);
  r.real_count = n;
  // Copies the full arrays whatever the count says, so the loop bound does not depend on a value
  // from shared memory.
  for (std::size_t i = 0; i < kMaxPhysicalCards; ++i) {
    r.type_code[i] = v.get(sb::kCardTypeCode, i);
    r.sub_id[i] = v.get(sb::kCardSubId, i);
    r.board_number[i] = v.get(sb::kBoardNumber, i);
    r.error_flag[i] = v.get(sb::kCardErrorFlag, i);
    r.serial_number[i] = v.get(sb::kSerialNumber, i);
  }
}

}  // namespace

int Link::discover(const std::string& driver_dir) {
  // A running system keeps its device; enumerating again would drop the handle in use.
  if (rt_running.load(std::memory_order_acquire)) return card_refresh();
  if (card_count > 0 && cards[0].handle_kept) {
    cards[0].device.reset();
    cards[0].handle_kept = 0;
    std::lock_guard<std::mutex> g(dev_mu_);
    device_.reset();
  }
  // Released before the scan, which acquires the lock anew for the first device.
  device_lock_.release();
  card_count = 0;
  auto list = rtlinkio::enumerate_interfaces(driver_dir.empty() ? rtproto::driver_dir() : driver_dir);
  if (!list.ok) return err::kNotOneDevice;
  // A failure inside the loop ends the scan but keeps the records made so far, and the result is
  // still 0. Callers learn from card_count whether anything was found.
  for (std::size_t i = 0; i < list.paths.size() && i < kMaxInterfaces; ++i) {
    auto dev = rtlinkio::RtDevice::open(list.paths[i]);
    if (!dev) break;
    std::uint8_t out[8] = {};
    if (!DeviceIoControl(*dev, rtproto::IOCTL_RT_GET_IDENTITY, nullptr, 0, out, 8)) break;
    std::uint64_t identity = le::u64(out);
    bool same = false;
    for (std::uint32_t k = 0; k < card_count; ++k) same = same || cards[k].identity == identity;
    if (same) break;
    if (!DeviceIoControl(*dev, rtproto::IOCTL_RT_MAP_SHARED_BLOCK, nullptr, 0, out, 8)) break;
    void* block = reinterpret_cast<void*>(le::u64(out));
    sb::View v(block);
    CardRecord& r = cards[card_count];
    r.interface_index = static_cast<std::uint32_t>(i);
    r.magic = v.get(sb::kLayoutMagic);
    r.identity = identity;
    r.present = 1;
    // Only the device this host drives is written to; another host's is
    // listed and left alone.
    r.driven_elsewhere = card_count == 0 && !device_lock_.acquire(list.paths[i], identity) ? 1 : 0;
    // The lock is tried for the first record alone. If another host holds it, the scan ends with
    // that one listed record and no shared device.
    if (r.driven_elsewhere) {
      r.version_mismatch = r.magic == sb::kSharedLayoutMagic ? 0 : 1;
      r.rt_state = r.version_mismatch ? 0 : v.get(sb::kRtState);
      r.real_count = r.total_count = 0;
      r.handle_kept = 0;
      r.device.reset();
      r.shared_block = nullptr;
      {
        std::lock_guard<std::mutex> g(dev_mu_);
        device_.reset();
        shared_block_.store(nullptr, std::memory_order_release);
      }
      ++card_count;
      break;
    }
    if (r.magic == sb::kSharedLayoutMagic) {
      v.set(sb::kHostMagic, sb::kHostInterfaceMagic);
      v.set(sb::kBuildStamp, 0);
      r.version_mismatch = 0;
      r.rt_state = v.get(sb::kRtState);
      copy_card_arrays(r, v);
      r.total_count = v.get(sb::kRealCardCount) + v.get(sb::kVirtualCardCount);
    } else {
      // Not our layout: nothing is written into this block.
      r.version_mismatch = 1;
      r.real_count = r.virtual_count = r.total_count = 0;
    }
    // The first device is kept even when its layout does not match. Later ones are listed, and
    // their handle is dropped at the end of the pass.
    if (card_count == 0) {
      dev->reserve(kDeviceConnections);
      r.handle_kept = 1;
      r.device = dev;
      r.shared_block = block;
      std::lock_guard<std::mutex> g(dev_mu_);
      device_ = dev;
      // The release store makes the writes above visible to a thread that loads the pointer with
      // acquire order.
      shared_block_.store(block, std::memory_order_release);
    } else {
      r.handle_kept = 0;
      r.device.reset();
      r.shared_block = nullptr;
    }
    if (++card_count == kMaxCardRecords) break;
  }
  return 0;
}

int Link::card_refresh() {
  sb::View v = shared_block();
  if (!v) return err::kNoDevice;
  // With a foreign layout the field positions mean nothing, so the block is not read.
  if (cards[0].version_mismatch) return err::kLayoutMismatch;
  copy_card_arrays(cards[0], v);
  return 0;
}

}  // namespace rtlink
