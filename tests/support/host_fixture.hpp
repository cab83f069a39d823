// A development driver in this process and a host context linked to it, for
// tests that play the kernel with the kernel-side API against the real host
// code.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "driver/driver.hpp"
#include "driver/kernel_api.hpp"
#include "hostcall/numbers.hpp"
#include "platform/le.hpp"
#include "platform/rt_protocol.hpp"
#include "rtlink/driver_io.hpp"
#include "shell/host_context.hpp"
#include "support/mini_start.hpp"
#include "support/temp_dir.hpp"

namespace testsupport {

class DriverHost : public ::testing::Test {
 protected:
  TempDir tmp;
  std::unique_ptr<rtsim::Driver> drv;
  rtlink::DebugView view;
  std::unique_ptr<shell::HostContext> ctx = std::make_unique<shell::HostContext>(view);
  void* host_shared = nullptr;
  void* region = nullptr;

  rtlink::Link& link() { return ctx->link; }
  hostcall::Table& table() { return ctx->table; }
  hostcall::Dispatcher& dispatcher() { return ctx->dispatcher; }
  filesvc::FileService& files() { return ctx->files; }
  rtlink::HostMessages& messages() { return ctx->messages; }
  rtsim::Kernel& kernel(std::size_t i = 0) { return drv->device(i).kernel(); }

  void start_driver(std::size_t devices = 1, rtsim::DeviceOptions d = {}) {
    rtsim::Options o;
    o.dir = tmp.path();
    o.devices.assign(devices, d);
    drv = std::make_unique<rtsim::Driver>(o);
  }

  // The part of a kernel start that the host-call ring needs: windows with
  // the translation fields, the kernel started, the region published.
  // With threads, the three dispatchers serve; without, tests call
  // serve_batch themselves.
  void run_kernel(bool threads = true) {
    MiniRun run = mini_start(*ctx, tmp.path(), threads);
    ASSERT_TRUE(run.error.empty()) << run.error;
    host_shared = run.host_shared;
    region = run.region;
  }

  hc::Queue& queue(unsigned q) { return *hc::queue_at(region, q); }

  void stop_kernel() {
    link().rt_running.store(false);
    link().wake_service_threads();
    for (int i = 0; i < 500 && link().active_service_threads.load() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (auto dev = link().device()) dev->simple(rtproto::IOCTL_RT_STOP_KERNEL);
  }

  void TearDown() override {
    stop_kernel();
    EXPECT_EQ(link().active_service_threads.load(), 0);
    (void)link().discover(tmp.file("none"));  // closes the device handle
    link().reset_cards();
    ctx.reset();
    drv.reset();
  }
};

}  // namespace testsupport
