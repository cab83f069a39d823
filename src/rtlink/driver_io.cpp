#include "rtlink/driver_io.hpp"

#include <unistd.h>

#include "platform/le.hpp"
#include "platform/rt_protocol.hpp"
#include "rtlink/shared_block.hpp"

namespace rtlink {

namespace {
void close_all(rtlinkio::IoResult& r) {
  for (int k = 0; k < r.nfds; ++k) ::close(r.fds[k]);
  r.nfds = 0;
}
}  // namespace

bool DeviceIoControl(rtlinkio::RtDevice& dev, std::uint32_t code, const void* in, std::uint32_t in_len, void* out,
                     std::uint32_t out_len, std::uint32_t* returned) {
  using namespace rtproto;
  if (returned) *returned = 0;
  auto* o = static_cast<std::uint8_t*>(out);
  switch (code) {
    case IOCTL_RT_MAP_SHARED_BLOCK: {
      if (out_len < 8) return false;
      rtlinkio::IoResult r = dev.ioctl(code, nullptr, 0, out, out_len);
      void* p = nullptr;
      std::uint64_t len = 0;
      if (r.ok && r.nfds >= 1 && r.returned >= 8) {
        len = le::u64(o);
        if (len >= sb::kMinSize) p = rtlinkio::map_shared(r.fds[0], len, 0);
      }
      close_all(r);
      if (!p) return false;
      dev.set_shared_block(p, len);
      le::put64(o, reinterpret_cast<std::uintptr_t>(p));
      if (returned) *returned = 8;
      return true;
    }
    case IOCTL_RT_MAP_HOST_SHARED: {
      if (out_len < 16) return false;
      rtlinkio::IoResult r = dev.ioctl(code, nullptr, 0, out, out_len);
      void* p = nullptr;
      if (r.ok && r.nfds >= 1 && r.returned >= 16) {
        std::uint64_t len = le::u64(o);
        std::uintptr_t fixed = le::u64(o + 8);
        if (fixed) rtlinkio::drop_run_mappings_overlapping(fixed, len);
        p = rtlinkio::map_shared(r.fds[0], len, fixed);
        if (p) {
          rtlinkio::record_run_mapping(p, len);
          dev.set_host_shared_size(len);
        }
      }
      std::uint32_t n = r.returned;
      close_all(r);
      if (!p) return false;
      le::put64(o, reinterpret_cast<std::uintptr_t>(p));
      if (returned) *returned = n;
      return true;
    }
    case IOCTL_RT_MAP_KERNEL_WINDOW: {
      if (out_len < 16) return false;
      void* sbp = dev.shared_block();
      rtlinkio::IoResult r = dev.ioctl(code, nullptr, 0, out, out_len);
      void* kw = nullptr;
      void* dw = nullptr;
      if (r.ok && r.nfds >= 2 && r.returned >= 16 && sbp) {
        std::uint64_t klen = le::u64(o), dlen = le::u64(o + 8);
        std::uintptr_t at = static_cast<std::uintptr_t>(0xC40000000ull + sb::View(sbp).get(sb::kOutsideWindowOffset));
        rtlinkio::drop_run_mappings_overlapping(at, dlen);
        kw = rtlinkio::map_shared(r.fds[0], klen, 0);
        if (kw) dw = rtlinkio::map_shared(r.fds[1], dlen, at);
        if (kw && dw) {
          rtlinkio::record_run_mapping(kw, klen);
          rtlinkio::record_run_mapping(dw, dlen);
        } else if (kw) {
          rtlinkio::record_run_mapping(kw, klen);
          kw = nullptr;
        }
      }
      std::uint32_t n = r.returned;
      close_all(r);
      if (!kw) return false;
      le::put64(o, reinterpret_cast<std::uintptr_t>(kw));
      if (returned) *returned = n;
      return true;
    }
    case IOCTL_RT_WAIT_RING:
    case IOCTL_RT_WAIT_VISION: {
      if (in_len != kWaitInputSize) return false;
      std::uint64_t handle = le::u64(static_cast<const std::uint8_t*>(in) + 4);
      if (handle > 0x7fffffff) return false;
      rtlinkio::IoResult r = dev.ioctl(code, in, in_len, out, out_len, static_cast<int>(handle));
      close_all(r);
      if (returned) *returned = r.returned;
      return r.ok;
    }
    default: {
      rtlinkio::IoResult r = dev.ioctl(code, in, in_len, out, out_len);
      close_all(r);
      if (returned) *returned = r.returned;
      return r.ok;
    }
  }
}

}  // namespace rtlink
