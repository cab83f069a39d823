// A development driver in this process, a host context with the vision
// service started on it (vision start, mailbox area attached) and vision
// workers created by host call 27, played from the kernel side.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kyvision/kyvision.h"
#include "support/host_fixture.hpp"
#include "vision/codes.hpp"
#include "vision/vision_service.hpp"

namespace testsupport {

// An argument record built field by field at fixed offsets.
struct Record {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(mbx::kDataSize, 0);
  template <class T>
  Record& at(std::size_t off, T v) {
    std::memcpy(bytes.data() + off, &v, sizeof(T));
    return *this;
  }
  Record& text(std::size_t off, const char* s) {
    std::memcpy(bytes.data() + off, s, std::strlen(s) + 1);
    return *this;
  }
};

class VisionHost : public DriverHost {
 protected:
  std::int32_t live_before = 0;
  std::uint32_t seq = 100;

  vision::VisionService& vision() { return ctx->vision; }
  vision::ObjectTable& rows() { return ctx->vision.objects(); }
  // Rows are read and written under their row mutex, as the workers do.
  vision::Row row_at(std::int32_t r) {
    KyHandle m = rows().row_mutex(r);
    (void)ky_sys_lockMutex(m);
    vision::Row w = rows().row(r);
    (void)ky_sys_unlockMutex(m);
    return w;
  }
  void set_row(std::int32_t r, const vision::Row& w) {
    KyHandle m = rows().row_mutex(r);
    (void)ky_sys_lockMutex(m);
    rows().row(r) = w;
    (void)ky_sys_unlockMutex(m);
  }

  void SetUp() override {
    live_before = ky_obj_liveCount();
    start_driver();
    run_kernel();
    ASSERT_TRUE(vision().prepare().ok());
    vision().attach(host_shared, link().device(), link().shared_block());
  }

  // Host call 27 from the kernel: R0.
  std::int64_t create_workers(std::uint64_t base, std::uint64_t count) {
    rtsim::HostCall c;
    c.number = hostcall::call::kCreateVisionWorkers;
    c.v[0] = base;
    c.v[1] = count;
    rtsim::Completion done = kernel().call(0, c, 10000);
    EXPECT_TRUE(done.done);
    return static_cast<std::int64_t>(done.r[0]);
  }

  rtsim::VisionAnswer command(std::int32_t number, const Record& r = {}, unsigned slot = 0) {
    EXPECT_TRUE(kernel().post_vision(slot, number, ++seq, r.bytes.data(), r.bytes.size()));
    rtsim::VisionAnswer a = kernel().wait_vision(slot, 10000);
    EXPECT_TRUE(a.answered) << "command " << number;
    EXPECT_EQ(a.sequence, seq);
    return a;
  }
  static std::string text_of(const rtsim::VisionAnswer& a) {
    return std::string(a.data.begin(), a.data.end());
  }
  static std::int32_t i32_of(const rtsim::VisionAnswer& a, std::size_t off = 0) {
    std::int32_t v = 0;
    if (a.data.size() >= off + 4) std::memcpy(&v, a.data.data() + off, 4);
    return v;
  }

  void TearDown() override {
    stop_kernel();
    vision().stop();
    vision().join_workers();
    EXPECT_EQ(ky_obj_liveCount(), live_before) << "objects leaked";
    DriverHost::TearDown();
  }
};

}  // namespace testsupport
