/*
 * Records the buffers the kernel names in one host call and draws scenes from them in later ones.
 * A render works on a copy of the recorded state, checks the kernel's numbers against the buffer
 * extents, and only then takes the drawing lock to draw, read back and copy the image out. The two
 * mutexes are never held together: one covers brief access to the addresses, the other the whole
 * use of a surface.
 */
#include "render/render_service.hpp"

#include "hostcall/numbers.hpp"
#include "hostcall/table.hpp"
#include "platform/errors.hpp"
#include "render/copy.hpp"
#include "render/records.hpp"
#include "rtlink/service.hpp"

namespace render {

void RenderService::register_calls(hostcall::Table& t) {
  t.set<&RenderService::set_render_buffers>(hostcall::call::kSetRenderBuffers, "set render buffers", *this);
  t.set<&RenderService::render_scene>(hostcall::call::kRenderScene, "render scene", *this);
}

platform::Status RenderService::start(const rtlink::Run& run) {
  attach(run.host_shared, run.device ? run.device->host_shared_size() : 0);
  return {};
}

// A render that begins after this returns before drawing, because its copy of host_shared is null.
// The primitive and scene buffers stay recorded.
void RenderService::stop() { attach(nullptr, 0); }

void RenderService::teardown() {
  // Waits for a render in progress, whose surface the clear would otherwise destroy.
  platform::MutexLock g(draw_mu_);
  surfaces_.clear();
}

void RenderService::attach(std::uint8_t* host_shared, std::uint64_t size) {
  platform::MutexLock g(state_mu_);
  state_.host_shared = host_shared;
  state_.host_shared_size = host_shared ? size : 0;
}

std::size_t RenderService::surfaces() {
  platform::MutexLock g(draw_mu_);
  return surfaces_.size();
}

RenderService::State RenderService::state() {
  platform::MutexLock g(state_mu_);
  return state_;
}

std::int32_t RenderService::set_render_buffers(hostcall::Call& c) {
  const hostcall::KernelMemory& m = c.memory();
  KernelBuffer primitives{static_cast<const std::uint8_t*>(m.guarded(c.a(0))), m.guarded_extent(c.a(0))};
  if (!primitives.p) return err::kBadArgument;
  {
    platform::MutexLock g(state_mu_);
    state_.primitives = primitives;
  }
  KernelBuffer scenes{static_cast<const std::uint8_t*>(m.guarded(c.a(1))), m.guarded_extent(c.a(1))};
  if (!scenes.p) return err::kBadArgument;  // the new primitive buffer stays
  platform::MutexLock g(state_mu_);
  state_.scenes = scenes;
  return err::kOk;
}

std::int32_t RenderService::render_scene(hostcall::Call& c) {
  // One copy under the lock keeps each pointer with its own extent for the whole render, even if
  // new buffers are set meanwhile.
  const State st = state();
  if (!st.primitives.p || !st.scenes.p) return err::kRenderFailed;

  // The display target and the scene record, both bounded.
  std::int32_t display = static_cast<std::int16_t>(c.v_u32(0));
  // Only the low 16 bits count, taken as signed: 0xFFFF becomes -1 and is refused below.
  std::int32_t number = static_cast<std::int16_t>(c.v_u32(1));
  if (display < 0 || static_cast<std::size_t>(display) >= kDisplayCount) return err::kBadArgument;
  // The whole record must lie inside the buffer: at 1280 bytes each, an extent of 4096 admits
  // numbers 0 to 2, since number 3 would end at 5120.
  if (number < 0 || (static_cast<std::uint64_t>(number) + 1) * sizeof(SceneRecord) > st.scenes.extent)
    return err::kBadArgument;
  const auto scene = read_record<SceneRecord>(st.scenes.p + static_cast<std::size_t>(number) * sizeof(SceneRecord));
  // An unused record counts as success, and the target keeps its old image.
  if (scene.valid == 0) return err::kOk;
  if (scene.width <= 0 || scene.height <= 0) return err::kRenderBadImageSize;

  sb::View block = c.memory().block();
  Placement at;
  at.target_offset = block.get(sb::kRenderTargetOffset, static_cast<std::size_t>(display));
  at.pitch = static_cast<std::int32_t>(block.get(sb::kRenderTargetPitch, static_cast<std::size_t>(display)));
  at.x0 = scene.x0;
  at.y0 = scene.y0;
  at.width = scene.width;
  at.height = scene.height;
  if (!st.host_shared) return err::kRenderFailed;
  if (!fits(at, st.host_shared_size)) return err::kBadArgument;

  // Every group up to the configured count must lie in the primitive buffer.
  std::uint32_t groups = block.get(sb::kSolid3dMax);
  // The division drops a partial group at the end: 1000000 bytes hold 3 groups of 251064, so a
  // count of 4 is refused.
  if (groups > st.primitives.extent / sizeof(PrimitiveGroup)) return err::kBadArgument;

  // A buffer that faults does so here, before the drawing takes its lock.
  const std::uint64_t group_bytes = static_cast<std::uint64_t>(groups) * sizeof(PrimitiveGroup);
  hostcall::probe_readable(st.primitives.p, group_bytes);

  platform::MutexLock g(draw_mu_);
  Surface* s = surfaces_.get(scene.width, scene.height);
  if (!s) return err::kRenderFailed;
  if (!s->make_current()) {
    Surface::release_current();
    return err::kRenderFailed;
  }
  const bool drawn = draw_scene(*s, scene, st.primitives.p, groups, scratch_);
  const std::uint8_t* image = drawn ? s->read_back() : nullptr;
  if (image) copy_upright(image, s->row_bytes(), at, st.host_shared);
  // Unbound before the lock is released, since the next render may run on another thread and use
  // the same surface.
  Surface::release_current();
  return image ? err::kOk : err::kRenderFailed;
}

}  // namespace render
