// The driver's eventfd wake-up floor: the kernel program "wake-probe" stamps
// the time and signals its ring wait id; the client wakes on its registered
// eventfd and takes the difference. Returns microseconds per wake-up.
#pragma once
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "driver/driver.hpp"
#include "platform/le.hpp"
#include "platform/rt_device.hpp"
#include "platform/rt_protocol.hpp"
#include "platform/shm_atomic.hpp"
#include "rtlink/driver_io.hpp"

namespace benchutil {

inline std::uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// pause_us: a busy pause before each sample, so that a measurement it is
// compared with (which pauses as long) meets the same processor state.
inline std::vector<double> measure_wake_floor(rtlinkio::RtDevice& dev, std::uint8_t* host_shared, int n,
                                              int pause_us = 0) {
  std::vector<double> us;
  int ev = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::uint8_t in[12];
  le::put32(in, rtsim::kProbeWaitId);
  le::put64(in + 4, static_cast<std::uint64_t>(ev));
  if (!rtlink::DeviceIoControl(dev, rtproto::IOCTL_RT_WAIT_RING, in, 12, in, 12)) return us;
  auto* p = reinterpret_cast<std::uint64_t*>(host_shared + rtsim::kProbeOffset);
  std::uint64_t req = shm::load_acquire(&p[0]);
  for (int i = 0; i < n; ++i) {
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(pause_us);
    while (std::chrono::steady_clock::now() < until) {}
    shm::publish(&p[0], ++req);
    dev.simple(rtproto::IOCTL_RT_NOTIFY);
    pollfd pf{ev, POLLIN, 0};
    if (::poll(&pf, 1, 1000) != 1) break;
    std::uint64_t t1 = now_ns();
    std::uint64_t v;
    ssize_t r = ::read(ev, &v, sizeof(v));
    (void)r;
    while (shm::load_acquire(&p[2]) != req) {}
    us.push_back(static_cast<double>(t1 - shm::load_relaxed(&p[1])) / 1000.0);
  }
  ::close(ev);
  return us;
}

}  // namespace benchutil
