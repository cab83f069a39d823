// The 3D solid rendering service: host call 29 names the kernel's primitive
// groups and scene records, host call 30 draws a scene off screen and copies
// the image upright into a display target in the host-shared memory.
//
// Everything the kernel hands over is bounded before it is used: display and
// scene numbers, the group count against the primitive buffer, and the
// image against the target and the host-shared memory (3206 when any does
// not fit, so that nothing is written outside the target). Renders are
// serialised: one surface cache, current on one dispatcher thread at a time.
#pragma once
#include <cstdint>

#include "hostcall/call.hpp"
#include "hostcall/service.hpp"
#include "platform/thread_annotations.hpp"
#include "render/draw.hpp"
#include "render/offscreen.hpp"

namespace render {

inline constexpr std::size_t kDisplayCount = 8;

class RenderService : public hostcall::HostCallService {
 public:
  const char* name() const override { return "render service"; }
  void register_calls(hostcall::Table& t) override;
  platform::Status start(const rtlink::Run& run) override;
  void stop() override;
  void teardown() override;

  // The host-shared memory the targets lie in (start() does this for a run).
  void attach(std::uint8_t* host_shared, std::uint64_t size);

  // Host call 29: set render buffers.
  std::int32_t set_render_buffers(hostcall::Call& c);
  // Host call 30: render scene.
  std::int32_t render_scene(hostcall::Call& c);

  // Surfaces kept (one per image size drawn).
  std::size_t surfaces();

 private:
  // A kernel buffer as host call 29 accepted it: its host address and the
  // bytes from there to the end of its window.
  struct KernelBuffer {
    const std::uint8_t* p = nullptr;
    std::uint64_t extent = 0;
  };
  struct State {
    KernelBuffer primitives;
    KernelBuffer scenes;
    std::uint8_t* host_shared = nullptr;
    std::uint64_t host_shared_size = 0;
  };
  State state();

  platform::Mutex state_mu_;
  State state_ RT_GUARDED_BY(state_mu_);
  platform::Mutex draw_mu_;
  SurfaceCache surfaces_ RT_GUARDED_BY(draw_mu_);
  DrawScratch scratch_ RT_GUARDED_BY(draw_mu_);
};

}  // namespace render
