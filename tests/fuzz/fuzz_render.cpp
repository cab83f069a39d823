// Random scene records and primitive groups for host call 30, read from a
// kernel window the target lays out in this process. The input:
//   byte 0      display (bit 7: the byte as a signed number, else 0..7)
//   byte 1      scene (bit 7: the byte as a signed number, else 0..1)
//   byte 2      group count (0..3; the buffer holds two groups)
//   bytes 3..6  the display's target offset (folded onto the memory and a
//               little beyond), bytes 7..10 its pitch (bit 31 clear: 0..95)
//   byte 11     bit 0: scene geometry folded onto a few small sizes; bit 1:
//               passes and modes folded onto their meaningful values
//   then        the scene record's bytes, then per group its head up to the
//               material colour indexes, a primitive count and per
//               primitive its head and vertices, as long as the input lasts.
// After each input: the status is one the call answers, and nothing outside
// the image's rectangle of the target changed (nothing at all unless 0).
// FUZZ_TRACE=1 prints each status with the image size.
#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hostcall/call.hpp"
#include "hostcall/layout.hpp"
#include "platform/errors.hpp"
#include "render/records.hpp"
#include "render/render_service.hpp"
#include "rtlink/shared_block.hpp"

namespace {

using render::PrimitiveGroup;
using render::SceneRecord;

constexpr std::size_t kRefusedLow = 1u << 20;  // the kernel window's first MiB is never accepted
constexpr std::uint32_t kGroupSlots = 2;
constexpr std::uint32_t kSceneSlots = 2;
constexpr std::size_t kGroupsAt = kRefusedLow + 4096;
constexpr std::size_t kScenesAt = kGroupsAt + kGroupSlots * sizeof(PrimitiveGroup);
constexpr std::size_t kArenaSize = kScenesAt + kSceneSlots * sizeof(SceneRecord);
constexpr std::size_t kSharedSize = 64 * 1024;
constexpr std::uint8_t kCanary = 0xA5;

struct Fixture {
  std::vector<std::uint64_t> block_mem = std::vector<std::uint64_t>((sb::kMinSize + 0x1000) / 8);
  std::vector<std::uint8_t> arena = std::vector<std::uint8_t>(kArenaSize);
  std::vector<std::uint8_t> shared = std::vector<std::uint8_t>(kSharedSize);
  sb::View block{block_mem.data()};
  render::RenderService service;
  hc::Entry entry{};

  Fixture() {
    block.set(sb::kKernelWindowBase, sb::kKernelWindowAddress);
    block.set(sb::kKernelWindowSize, kArenaSize);
    block.set(sb::kKernelWindowHost, reinterpret_cast<std::uintptr_t>(arena.data()));
    block.set(sb::kDataWindowBase, sb::kDataWindowAddress);
    block.set(sb::kDataWindowSize, 0);
    service.attach(shared.data(), shared.size());
    entry.a[0] = sb::kKernelWindowAddress + kGroupsAt;
    entry.a[1] = sb::kKernelWindowAddress + kScenesAt;
    hostcall::Call c(entry, block);
    if (service.set_render_buffers(c) != 0) std::abort();
  }
};

// Reads the input front to back; past its end, zeros.
struct Input {
  const std::uint8_t* p;
  std::size_t n;
  std::size_t take(void* out, std::size_t want) {
    std::size_t k = std::min(want, n);
    std::memcpy(out, p, k);
    std::memset(static_cast<std::uint8_t*>(out) + k, 0, want - k);
    p += k;
    n -= k;
    return k;
  }
  template <class T>
  T get() {
    T t;
    take(&t, sizeof(T));
    return t;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture f;
  Input in{data, size};
  const auto display_byte = in.get<std::uint8_t>();
  const auto scene_byte = in.get<std::uint8_t>();
  const auto group_byte = in.get<std::uint8_t>();
  const auto offset_raw = in.get<std::uint32_t>();
  const auto pitch_raw = in.get<std::uint32_t>();
  const auto flags = in.get<std::uint8_t>();
  const bool fold_geometry = flags & 1, fold_values = flags & 2;

  std::int64_t display = display_byte & 0x80 ? static_cast<std::int8_t>(display_byte) : display_byte & 7;
  std::int64_t scene = scene_byte & 0x80 ? static_cast<std::int8_t>(scene_byte) : scene_byte & 1;
  const std::uint32_t offset = offset_raw % (kSharedSize + 256);
  const std::int32_t pitch = pitch_raw & 0x80000000u ? static_cast<std::int32_t>(pitch_raw)
                                                     : static_cast<std::int32_t>(pitch_raw % 96);
  for (std::size_t d = 0; d < render::kDisplayCount; ++d) {
    f.block.set(sb::kRenderTargetOffset, d, offset);
    f.block.set(sb::kRenderTargetPitch, d, static_cast<std::uint32_t>(pitch));
  }
  f.block.set(sb::kSolid3dMax, group_byte & 3u);

  // Both scene slots get the record, so that every accepted scene number
  // draws it.
  SceneRecord rec;
  in.take(&rec, sizeof(rec));
  if (fold_geometry) {
    // Eight sizes at most, so that the surfaces are made once.
    rec.x0 %= 48;
    rec.y0 %= 48;
    rec.width = rec.width < 0 ? rec.width % 4 : 1 + (rec.width & 3) * 7;
    rec.height = rec.height < 0 ? rec.height % 4 : 1 + (rec.height & 1) * 11;
  }
  for (std::uint32_t s = 0; s < kSceneSlots; ++s)
    std::memcpy(f.arena.data() + kScenesAt + s * sizeof(SceneRecord), &rec, sizeof(rec));

  std::memset(f.arena.data() + kGroupsAt, 0, kGroupSlots * sizeof(PrimitiveGroup));
  for (std::uint32_t g = 0; g < kGroupSlots && in.n > 0; ++g) {
    std::uint8_t* gp = f.arena.data() + kGroupsAt + g * sizeof(PrimitiveGroup);
    auto* group = reinterpret_cast<PrimitiveGroup*>(gp);
    in.take(gp, offsetof(render::GroupHead, colour_indexes) + sizeof(group->head.colour_indexes));
    group->head.primitive_count = in.get<std::int8_t>();
    if (fold_values) {
      group->head.pass %= 4;
      group->head.primitive_count = static_cast<std::int16_t>(group->head.primitive_count % 8);
    }
    for (std::size_t j = 0; j < render::kMaxPrimitives && in.n > 0; ++j) {
      render::Primitive& p = group->primitives[j];
      in.take(&p.head, sizeof(p.head));
      if (fold_values) {
        p.head.mode %= GL_POLYGON + 1;  // the modes of glBegin
        p.head.vertex_count = static_cast<std::int16_t>(p.head.vertex_count % 64);
      }
      std::size_t want = static_cast<std::size_t>(std::clamp<int>(p.head.vertex_count, 0, static_cast<int>(render::kMaxVertices)));
      in.take(p.vertices, std::min(want * sizeof(render::Vertex), in.n));
    }
  }

  std::fill(f.shared.begin(), f.shared.end(), kCanary);
  f.entry.v[0] = static_cast<std::uint64_t>(display);
  f.entry.v[1] = static_cast<std::uint64_t>(scene);
  hostcall::Call c(f.entry, f.block);
  const std::int32_t status = f.service.render_scene(c);
  static const bool trace = std::getenv("FUZZ_TRACE") != nullptr;
  if (trace) std::fprintf(stderr, "status %d %dx%d\n", status, rec.width, rec.height);
  if (status != err::kOk && status != err::kBadArgument && status != err::kRenderBadImageSize &&
      status != err::kRenderFailed) {
    std::fprintf(stderr, "fuzz_render: status %d\n", status);
    std::abort();
  }
  for (std::size_t b = 0; b < kSharedSize; ++b) {
    if (f.shared[b] == kCanary) continue;
    bool inside = false;
    if (status == err::kOk && b >= offset && pitch > 0) {
      std::int64_t pixel = static_cast<std::int64_t>((b - offset) / 4);
      std::int64_t row = pixel / pitch, col = pixel % pitch;
      inside = row >= rec.y0 && row < rec.y0 + rec.height && col >= rec.x0 && col < rec.x0 + rec.width;
    }
    if (!inside) {
      std::fprintf(stderr, "fuzz_render: byte %zu written outside the image (status %d)\n", b, status);
      std::abort();
    }
  }
  return 0;
}
