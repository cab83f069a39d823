// The part of a kernel start that the host-call ring needs, without the
// configuration and image loading of the full start sequence: windows with
// the translation fields, the kernel started, the region published, and
// optionally the three dispatcher threads. For tests and benchmarks.
#pragma once
#include <cstdint>
#include <string>

#include "platform/le.hpp"
#include "platform/rt_protocol.hpp"
#include "rtlink/driver_io.hpp"
#include "shell/host_context.hpp"

namespace testsupport {

struct MiniRun {
  void* host_shared = nullptr;
  void* region = nullptr;
  std::string error;
};

inline MiniRun mini_start(shell::HostContext& ctx, const std::string& driver_dir, bool threads) {
  MiniRun run;
  rtlink::Link& link = ctx.link;
  if (link.discover(driver_dir) != 0 || link.card_count < 1) return run.error = "discovery", run;
  sb::View v = link.shared_block();
  auto dev = link.device();
  if (!v || !dev) return run.error = "device", run;
  v.set(sb::kKernelWindowRequested, 0x4000000);
  v.set(sb::kDataWindowSize, 0x4000000);
  v.set(sb::kKernelWindowBase, sb::kKernelWindowAddress);
  v.set(sb::kDataWindowBase, sb::kDataWindowAddress);
  v.set(sb::kHostCallRegionOffset, 0);
  std::uint8_t out[32] = {};
  if (!rtlink::DeviceIoControl(*dev, rtproto::IOCTL_RT_MAP_HOST_SHARED, nullptr, 0, out, 32))
    return run.error = "host-shared", run;
  run.host_shared = reinterpret_cast<void*>(le::u64(out));
  if (!rtlink::DeviceIoControl(*dev, rtproto::IOCTL_RT_MAP_KERNEL_WINDOW, nullptr, 0, out, 32))
    return run.error = "windows", run;
  v.set(sb::kKernelWindowSize, v.get(sb::kKernelWindowRequested));
  v.set(sb::kKernelWindowHost, le::u64(out));
  if (!rtlink::DeviceIoControl(*dev, rtproto::IOCTL_RT_START_KERNEL, nullptr, 0, out, 32)) return run.error = "start", run;
  link.rt_running.store(true);
  std::uint64_t off = v.get(sb::kHostCallRegionOffset);
  if (off == 0) return run.error = "region", run;
  run.region = static_cast<std::uint8_t*>(run.host_shared) + off;
  if (!threads) {
    ctx.dispatcher.attach_region(run.region);
    return run;
  }
  rtlink::Run r{link, ctx.messages, ctx.control.settings, v, dev, static_cast<std::uint8_t*>(run.host_shared),
                run.region};
  if (!ctx.dispatcher.start(r).ok() || !ctx.dispatcher.serve(r).ok()) return run.error = "dispatchers", run;
  return run;
}

}  // namespace testsupport
