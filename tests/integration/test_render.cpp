// The 3D solid rendering service through the development driver: the kernel
// keeps primitive groups and scene records in its memory, names them with
// host call 29 and asks for scenes with host call 30; the images land in a
// display target of the host-shared memory, drawn by the real off-screen
// renderer. Pixels are checked exactly where the drawing rules fix them.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/errors.hpp"
#include "platform/le.hpp"
#include "render/records.hpp"
#include "render/render_service.hpp"
#include "rtlink/shared_block.hpp"
#include "support/host_fixture.hpp"

namespace {

using render::PrimitiveGroup;
using render::SceneRecord;
using render::Vertex;
using testsupport::DriverHost;
namespace calls = hostcall::call;

constexpr std::uint64_t kHostSharedSize = 4u << 20;
constexpr std::uint64_t kDataWindowSize = 0x4000000;  // as the mini start sets it
constexpr std::uint32_t kTargetOffset = 0x100000;     // display 0, beyond the host-call region
constexpr std::int32_t kPitch = 64;
constexpr std::uint32_t kTargetRows = 64;
constexpr std::uint32_t kCanary = 0xDEADBEEF;
constexpr std::uint32_t kGroups = 4;
constexpr std::uint32_t kScenes = 4;
constexpr std::uint32_t kBlack = 0x00000000, kRed = 0x00FF0000, kGreen = 0x0000FF00, kBlue = 0x000000FF;

struct Rgba {
  float r, g, b, a;  // red, green, blue on 0..255, alpha on 0..1
};
constexpr Rgba kOpaqueRed{255, 0, 0, 1}, kOpaqueGreen{0, 255, 0, 1}, kOpaqueBlue{0, 0, 255, 1};

Vertex vertex(float x, float y, float z, Rgba c, std::array<float, 3> n = {0, 0, 1}) {
  return Vertex{{x, y, z}, {n[0], n[1], n[2]}, {c.r, c.g, c.b, c.a}};
}

struct Prim {
  std::uint8_t mode = GL_QUADS;
  std::vector<Vertex> vertices;
};

// An axis-aligned quad in normalised device coordinates (identity
// projections), counter-clockwise.
Prim quad(float x0, float y0, float x1, float y1, float z, Rgba c, std::array<float, 3> n = {0, 0, 1}) {
  return {GL_QUADS, {vertex(x0, y0, z, c, n), vertex(x1, y0, z, c, n), vertex(x1, y1, z, c, n), vertex(x0, y1, z, c, n)}};
}

struct Group {
  std::uint8_t pass = render::kOpaquePass;
  std::int32_t style = 0;
  std::vector<Prim> prims;
};

struct Scene {
  std::int32_t x0 = 0, y0 = 0, width = 16, height = 16;
  std::array<float, 16> first = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::array<float, 16> second = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  int light = -1;                     // the one enabled light, or none
  std::array<float, 4> light_position = {0, 0, 1, 0};
};

class Render : public DriverHost {
 protected:
  std::uint64_t groups_k = 0, scenes_k = 0;

  void SetUp() override {
    DriverHost::SetUp();
    rtsim::DeviceOptions d;
    d.host_shared_size = kHostSharedSize;
    start_driver(1, d);
    run_kernel();
    auto dev = link().device();
    ASSERT_TRUE(dev);
    ASSERT_EQ(dev->host_shared_size(), kHostSharedSize);
    ctx->render.attach(static_cast<std::uint8_t*>(host_shared), dev->host_shared_size());
    groups_k = kernel().alloc(kGroups * sizeof(PrimitiveGroup));
    scenes_k = kernel().alloc(kScenes * sizeof(SceneRecord));
    ASSERT_NE(groups_k, 0u);
    ASSERT_NE(scenes_k, 0u);
    block().set(sb::kSolid3dMax, kGroups);
    set_target(0, kTargetOffset, kPitch);
    fill_target();
  }

  sb::View block() { return link().shared_block(); }
  void set_target(std::size_t display, std::uint32_t offset, std::int32_t pitch) {
    block().set(sb::kRenderTargetOffset, display, offset);
    block().set(sb::kRenderTargetPitch, display, static_cast<std::uint32_t>(pitch));
  }
  std::uint8_t* target() { return kernel().host_shared() + kTargetOffset; }
  void fill_target() {
    for (std::uint32_t i = 0; i < kPitch * kTargetRows; ++i) le::put32(target() + 4 * i, kCanary);
  }
  // Target pixel (x, y) of display 0, as the kernel reads it.
  std::uint32_t pixel(std::int64_t x, std::int64_t y) { return le::u32(target() + 4 * (y * kPitch + x)); }
  bool target_untouched() {
    for (std::uint32_t i = 0; i < kPitch * kTargetRows; ++i)
      if (le::u32(target() + 4 * i) != kCanary) return false;
    return true;
  }

  void put_group(std::uint32_t k, const Group& g) {
    std::uint8_t* p = kernel().ptr(groups_k) + k * sizeof(PrimitiveGroup);
    auto* rec = reinterpret_cast<PrimitiveGroup*>(p);
    std::memset(p, 0, sizeof(PrimitiveGroup));
    rec->head.pass = g.pass;
    rec->head.style = g.style;
    rec->head.material_face = GL_FRONT_AND_BACK - render::kMaterialFaceBase;
    rec->head.primitive_count = static_cast<std::int16_t>(g.prims.size());
    for (std::size_t j = 0; j < g.prims.size(); ++j) {
      rec->primitives[j].head.mode = g.prims[j].mode;
      rec->primitives[j].head.vertex_count = static_cast<std::int16_t>(g.prims[j].vertices.size());
      std::memcpy(rec->primitives[j].vertices, g.prims[j].vertices.data(), g.prims[j].vertices.size() * sizeof(Vertex));
    }
  }
  void put_scene(std::uint32_t n, const Scene& s, std::uint8_t valid = 1) {
    auto* rec = reinterpret_cast<SceneRecord*>(kernel().ptr(scenes_k) + n * sizeof(SceneRecord));
    std::memset(rec, 0, sizeof(SceneRecord));
    rec->valid = valid;
    std::memcpy(rec->first_projection, s.first.data(), sizeof(rec->first_projection));
    std::memcpy(rec->second_projection, s.second.data(), sizeof(rec->second_projection));
    rec->x0 = s.x0;
    rec->y0 = s.y0;
    rec->width = s.width;
    rec->height = s.height;
    if (s.light >= 0) {
      render::LightSlot& l = rec->lights[s.light];
      l.enabled = 1;
      const float white[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 1};
      std::memcpy(l.ambient, none, sizeof(none));
      std::memcpy(l.diffuse, white, sizeof(white));
      std::memcpy(l.specular, none, sizeof(none));
      std::memcpy(l.position, s.light_position.data(), sizeof(l.position));
      l.spot_direction[2] = -1;
      l.spot_cutoff[0] = 180;
      const float ambient[4] = {0, 0, 0, 1};
      std::memcpy(rec->light_model_ambient, ambient, sizeof(ambient));
    }
  }

  std::int32_t set_buffers(std::uint64_t groups, std::uint64_t scenes) {
    rtsim::HostCall c;
    c.number = calls::kSetRenderBuffers;
    c.a[0] = groups;
    c.a[1] = scenes;
    rtsim::Completion done = kernel().call(0, c);
    EXPECT_TRUE(done.done);
    return done.status;
  }
  std::int32_t render(std::int64_t display, std::int64_t scene, unsigned q = 0) {
    rtsim::HostCall c;
    c.number = calls::kRenderScene;
    c.v[0] = static_cast<std::uint64_t>(display);
    c.v[1] = static_cast<std::uint64_t>(scene);
    rtsim::Completion done = kernel().call(q, c, 20000);
    EXPECT_TRUE(done.done);
    return done.status;
  }
  void use_buffers() { ASSERT_EQ(set_buffers(groups_k, scenes_k), 0); }

  // The image of a scene drawn at the target's top-left corner.
  std::vector<std::uint32_t> image(const Scene& s) {
    std::vector<std::uint32_t> out;
    for (std::int32_t y = 0; y < s.height; ++y)
      for (std::int32_t x = 0; x < s.width; ++x) out.push_back(pixel(s.x0 + x, s.y0 + y));
    return out;
  }
};

// The channels of a pixel within 1 of the expected ones (rounding of the
// blend differs by one between renderers).
::testing::AssertionResult near_pixel(std::uint32_t got, std::uint32_t want) {
  for (int shift : {0, 8, 16}) {
    int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
    if (a - b > 1 || b - a > 1 || (got >> 24) != 0)
      return ::testing::AssertionFailure() << std::hex << "pixel 0x" << got << ", expected about 0x" << want;
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- host call 29

TEST_F(Render, SetRenderBuffersRefusesAddressesOutsideTheWindows) {
  const std::uint64_t low_kernel = rtsim::kKernelWindowBase + 0x1000;  // first MiB of the kernel window
  const std::uint64_t outside = rtsim::kDataWindowBase + kDataWindowSize;
  put_scene(0, Scene{});
  struct Case {
    std::uint64_t groups, scenes;
    std::int32_t status;
  } cases[] = {{0, scenes_k, err::kBadArgument},          {low_kernel, scenes_k, err::kBadArgument},
               {outside, scenes_k, err::kBadArgument},    {groups_k, 0, err::kBadArgument},
               {groups_k, outside, err::kBadArgument},    {groups_k, low_kernel, err::kBadArgument}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.groups << " " << c.scenes);
    EXPECT_EQ(set_buffers(c.groups, c.scenes), c.status);
    // Never both set by a refused call: the render still has no buffers.
    EXPECT_EQ(render(0, 0), err::kRenderFailed);
  }
  EXPECT_TRUE(target_untouched());
  EXPECT_EQ(set_buffers(groups_k, scenes_k), 0);
  EXPECT_EQ(render(0, 0), 0);
}

// A refused scene table leaves the new primitive buffer in place.
TEST_F(Render, RefusedSceneTableKeepsTheNewPrimitiveBuffer) {
  std::uint64_t other = kernel().alloc(kGroups * sizeof(PrimitiveGroup));
  use_buffers();
  put_scene(0, Scene{});
  Group red{render::kOpaquePass, 0, {quad(-1, -1, 1, 1, 0, kOpaqueRed)}};
  auto* rec = reinterpret_cast<PrimitiveGroup*>(kernel().ptr(other));
  put_group(0, red);
  std::memcpy(rec, kernel().ptr(groups_k), sizeof(PrimitiveGroup));
  put_group(0, Group{render::kOpaquePass, 0, {quad(-1, -1, 1, 1, 0, kOpaqueGreen)}});
  EXPECT_EQ(set_buffers(other, 0), err::kBadArgument);
  ASSERT_EQ(render(0, 0), 0);
  EXPECT_EQ(pixel(8, 8), kRed);  // drawn from the new buffer with the old scene table
}

// ---------------------------------------------------------------- host call 30

TEST_F(Render, RenderBeforeBuffersAreSetFails) {
  EXPECT_EQ(render(0, 0), err::kRenderFailed);
  EXPECT_TRUE(target_untouched());
}

TEST_F(Render, SceneNotValidAnswersZeroAndLeavesTheTarget) {
  use_buffers();
  put_group(0, Group{render::kOpaquePass, 0, {quad(-1, -1, 1, 1, 0, kOpaqueRed)}});
  put_scene(1, Scene{}, 0);
  EXPECT_EQ(render(0, 1), 0);
  EXPECT_TRUE(target_untouched());
}

// No group in pass 1 or 2: the cleared background, black, and only the
// image's rectangle of the target written.
TEST_F(Render, BackgroundIsBlackAndOnlyTheImageIsWritten) {
  use_buffers();
  put_group(0, Group{3, 0, {quad(-1, -1, 1, 1, 0, kOpaqueRed)}});
  put_group(1, Group{0, 0, {quad(-1, -1, 1, 1, 0, kOpaqueGreen)}});
  Scene s;
  s.x0 = 5;
  s.y0 = 7;
  s.width = 10;
  s.height = 6;
  put_scene(0, s);
  ASSERT_EQ(render(0, 0), 0);
  for (std::int64_t y = 0; y < kTargetRows; ++y)
    for (std::int64_t x = 0; x < kPitch; ++x) {
      bool inside = x >= s.x0 && x < s.x0 + s.width && y >= s.y0 && y < s.y0 + s.height;
      ASSERT_EQ(pixel(x, y), inside ? kBlack : kCanary) << x << "," << y;
    }
}

// The image's top-left pixel lands at y0 * pitch + x0, its bottom-right at
// (y0 + height - 1) * pitch + x0 + width - 1: the picture is upright.
TEST_F(Render, ImageLandsUprightAtItsPlace) {
  use_buffers();
  Scene s;
  s.x0 = 3;
  s.y0 = 2;
  s.width = 8;
  s.height = 4;
  const float px = 2.0f / s.width, py = 2.0f / s.height;  // one pixel in device coordinates
  put_group(0, Group{render::kOpaquePass, 0,
                     {quad(-1, 1 - py, -1 + px, 1, 0, kOpaqueRed),       // top-left pixel
                      quad(1 - px, -1, 1, -1 + py, 0, kOpaqueGreen)}});  // bottom-right pixel
  put_scene(0, s);
  ASSERT_EQ(render(0, 0), 0);
  EXPECT_EQ(le::u32(target() + 4 * (s.y0 * kPitch + s.x0)), kRed);
  EXPECT_EQ(pixel(s.x0 + s.width - 1, s.y0 + s.height - 1), kGreen);
  EXPECT_EQ(pixel(s.x0 + 1, s.y0), kBlack);
  EXPECT_EQ(pixel(s.x0, s.y0 + 1), kBlack);
  EXPECT_EQ(pixel(s.x0, s.y0 + s.height - 1), kBlack);
  EXPECT_EQ(pixel(s.x0 - 1, s.y0), kCanary);
  EXPECT_EQ(pixel(s.x0, s.y0 - 1), kCanary);
  EXPECT_EQ(pixel(s.x0 + s.width, s.y0 + s.height - 1), kCanary);
  EXPECT_EQ(pixel(s.x0, s.y0 + s.height), kCanary);
}

// A half-transparent red triangle (pass 2) over an opaque blue quad (pass 1)
// blends to half red, half blue whatever the order of the groups; a pass-3
// group in front of both is not drawn.
TEST_F(Render, TransparentPassBlendsOverTheOpaquePassInAnyOrder) {
  const Prim triangle{GL_TRIANGLES,
                      {vertex(-1, -1, -0.5f, {255, 0, 0, 0.5f}), vertex(1, -1, -0.5f, {255, 0, 0, 0.5f}),
                       vertex(-1, 1, -0.5f, {255, 0, 0, 0.5f})}};
  const Group blue{render::kOpaquePass, 0, {quad(-1, -1, 1, 1, 0.5f, kOpaqueBlue)}};
  const Group red{render::kTransparentPass, 0, {triangle}};
  const Group hidden{3, 0, {quad(-1, -1, 1, 1, -0.9f, kOpaqueGreen)}};
  const std::vector<std::vector<Group>> orders = {{blue, red, hidden}, {red, blue, hidden}, {hidden, red, blue}};
  use_buffers();
  put_scene(0, Scene{});
  for (std::size_t o = 0; o < orders.size(); ++o) {
    SCOPED_TRACE(o);
    for (std::uint32_t k = 0; k < kGroups; ++k) put_group(k, k < orders[o].size() ? orders[o][k] : Group{0, 0, {}});
    fill_target();
    ASSERT_EQ(render(0, 0), 0);
    // Inside the triangle (the lower left half of the picture) and outside.
    EXPECT_TRUE(near_pixel(pixel(0, 8), 0x00800080));
    EXPECT_TRUE(near_pixel(pixel(2, 13), 0x00800080));
    EXPECT_EQ(pixel(13, 2), kBlue);
    EXPECT_EQ(pixel(15, 8), kBlue);
  }
}

// Width or height not above 0: 8021 and nothing written; no target memory:
// 8022 and nothing written.
TEST_F(Render, ImageSizesThatCannotBeDrawnAreRefused) {
  use_buffers();
  put_group(0, Group{render::kOpaquePass, 0, {quad(-1, -1, 1, 1, 0, kOpaqueRed)}});
  struct Case {
    std::int32_t width, height, status;
  } cases[] = {{0, 16, err::kRenderBadImageSize},  {16, 0, err::kRenderBadImageSize},
               {-5, 16, err::kRenderBadImageSize}, {16, -1, err::kRenderBadImageSize},
               {0, 0, err::kRenderBadImageSize}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    Scene s;
    s.width = c.width;
    s.height = c.height;
    put_scene(0, s);
    EXPECT_EQ(render(0, 0), c.status);
    EXPECT_TRUE(target_untouched());
  }
  // Once the run's host-shared memory is gone there is no target to draw
  // into.
  Scene s;
  put_scene(0, s);
  ctx->render.stop();
  EXPECT_EQ(render(0, 0), err::kRenderFailed);
  EXPECT_TRUE(target_untouched());
}

// Display and scene numbers, group counts and images that do not fit are
// refused with 3206 before anything is drawn or written.
TEST_F(Render, NumbersAndPlacesOutsideTheirBoundsAreRefused) {
  // A scene table whose third record would cross the end of the data window,
  // and a primitive buffer holding exactly two groups before it.
  const std::uint64_t window_end = rtsim::kDataWindowBase + kDataWindowSize;
  const std::uint64_t short_scenes = window_end - 2 * sizeof(SceneRecord);
  const std::uint64_t short_groups = window_end - 2 * sizeof(PrimitiveGroup) - 2 * sizeof(SceneRecord);
  ASSERT_EQ(set_buffers(short_groups, short_scenes), 0);
  for (std::uint64_t n : {0, 1}) {
    auto* rec = reinterpret_cast<SceneRecord*>(kernel().ptr(short_scenes) + n * sizeof(SceneRecord));
    rec->valid = 1;
    rec->width = rec->height = 4;
    rec->first_projection[0] = rec->first_projection[5] = rec->first_projection[10] = rec->first_projection[15] = 1;
    rec->second_projection[0] = rec->second_projection[5] = rec->second_projection[10] = rec->second_projection[15] = 1;
  }
  auto* second = reinterpret_cast<SceneRecord*>(kernel().ptr(short_scenes) + sizeof(SceneRecord));
  block().set(sb::kSolid3dMax, 2);
  set_target(1, static_cast<std::uint32_t>(kHostSharedSize - 4 * 4 * kPitch), kPitch);  // exactly 4 rows
  set_target(2, static_cast<std::uint32_t>(kHostSharedSize - 4 * 3 * kPitch), kPitch);  // 3 rows
  set_target(3, kTargetOffset, 0);
  set_target(4, kTargetOffset, -kPitch);
  set_target(5, kTargetOffset, 3);
  set_target(6, 0xFFFFFFFF, kPitch);
  ASSERT_EQ(render(0, 0), 0);
  ASSERT_EQ(render(1, 1), 0);  // the last scene into the last rows of the memory
  fill_target();
  struct Case {
    const char* what;
    std::int64_t display, scene;
    std::uint32_t groups;
    std::int32_t x0, y0;
  } cases[] = {
      {"display -1", -1, 0, 2, 0, 0},        {"display 8", 8, 0, 2, 0, 0},
      {"display 0x10000", 0x10000 + 8, 0, 2, 0, 0},
      {"scene -1", 0, 0xFFFF, 2, 0, 0},      {"scene 2", 0, 2, 2, 0, 0},
      {"three groups", 0, 0, 3, 0, 0},       {"all groups", 0, 0, 0xFFFFFFFF, 0, 0},
      {"left of the target", 0, 1, 2, -1, 0}, {"above the target", 0, 1, 2, 0, -1},
      {"beyond the pitch", 0, 1, 2, kPitch - 3, 0},
      {"beyond the memory", 2, 1, 2, 0, 0}, {"pitch 0", 3, 1, 2, 0, 0},
      {"negative pitch", 4, 1, 2, 0, 0},     {"pitch below the width", 5, 1, 2, 0, 0},
      {"offset beyond the memory", 6, 1, 2, 0, 0},
      {"rows beyond the memory", 1, 1, 2, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    block().set(sb::kSolid3dMax, c.groups);
    second->x0 = c.x0;
    second->y0 = c.y0;
    EXPECT_EQ(render(c.display, c.scene), err::kBadArgument);
    EXPECT_TRUE(target_untouched());
  }
}

// The projection is the first matrix times the second: a vertex is scaled
// by the second (x / 2), then moved by the first (+ 0.5), so a full-width
// quad covers the right half only.
TEST_F(Render, ProjectionIsTheFirstMatrixTimesTheSecond) {
  use_buffers();
  put_group(0, Group{render::kOpaquePass, 0, {quad(-1, -1, 1, 1, 0, kOpaqueRed)}});
  Scene s;
  s.first[12] = 0.5f;  // translate x (column order)
  s.second[0] = 0.5f;  // scale x
  put_scene(0, s);
  ASSERT_EQ(render(0, 0), 0);
  EXPECT_EQ(pixel(7, 8), kBlack);   // x in device coordinates -0.06: left of 0
  EXPECT_EQ(pixel(8, 8), kRed);
  EXPECT_EQ(pixel(15, 8), kRed);
}

// One light (at index 5) on: a face turned to it shows its vertex colour
// (colour material, no ambient), one turned away is black.
TEST_F(Render, LightsShadeByTheNormals) {
  use_buffers();
  put_group(0, Group{render::kOpaquePass, 0,
                     {quad(-1, -1, 0, 1, 0, kOpaqueRed, {0, 0, 1}), quad(0, -1, 1, 1, 0, kOpaqueRed, {0, 0, -1})}});
  Scene s;
  s.light = 5;
  put_scene(0, s);
  ASSERT_EQ(render(0, 0), 0);
  EXPECT_TRUE(near_pixel(pixel(4, 8), kRed));
  EXPECT_EQ(pixel(12, 8), kBlack);
  // The same light turned to the other side.
  s.light_position = {0, 0, -1, 0};
  put_scene(0, s);
  ASSERT_EQ(render(0, 0), 0);
  EXPECT_EQ(pixel(4, 8), kBlack);
  EXPECT_TRUE(near_pixel(pixel(12, 8), kRed));
}

// Style 5 draws lines stippled (factor 4, pattern 0xAAAA): runs of four
// pixels on and off; other styles draw them whole.
TEST_F(Render, StyleFiveStipplesLines) {
  use_buffers();
  Scene s;
  s.width = 32;
  s.height = 4;
  put_scene(0, s);
  // Through the second row from the top, across the whole width.
  const Prim line{GL_LINES, {vertex(-1.5f, 0.3f, 0, kOpaqueGreen), vertex(1.5f, 0.3f, 0, kOpaqueGreen)}};
  for (std::int32_t style : {0, render::kStippledLines}) {
    SCOPED_TRACE(style);
    put_group(0, Group{render::kOpaquePass, style, {line}});
    ASSERT_EQ(render(0, 0), 0);
    int lit = 0;
    std::vector<int> runs{1};  // lengths of the runs of equal pixels
    for (int x = 0; x < s.width; ++x) {
      lit += pixel(x, 1) == kGreen;
      if (x > 0) pixel(x, 1) == pixel(x - 1, 1) ? ++runs.back() : (runs.push_back(1), 0);
    }
    if (style == 0) {
      EXPECT_EQ(lit, s.width);
    } else {
      EXPECT_EQ(lit, s.width / 2);
      ASSERT_GE(runs.size(), 3u);
      for (std::size_t i = 1; i + 1 < runs.size(); ++i) EXPECT_EQ(runs[i], 4) << i;
    }
  }
}

// Contexts are made once per image size and reused, and a context that drew
// a lit, stippled scene draws the next scene as a fresh one would.
TEST_F(Render, SurfacesAreReusedAndStateIsSetAfresh) {
  use_buffers();
  const Group plain{render::kOpaquePass, 0, {quad(-1, -1, 1, 1, 0, {255, 128, 0, 1}, {0, 0, -1})}};
  put_group(0, plain);
  Scene s;
  put_scene(0, s);
  ASSERT_EQ(render(0, 0), 0);
  const std::vector<std::uint32_t> fresh = image(s);
  EXPECT_EQ(fresh[0], 0x00FF8000u);
  EXPECT_EQ(ctx->render.surfaces(), 1u);

  Scene lit = s;
  lit.light = 2;
  put_scene(1, lit);
  put_group(1, Group{render::kTransparentPass, render::kStippledLines,
                     {{GL_LINES, {vertex(-1, 0, 0, kOpaqueGreen), vertex(1, 0, 0, kOpaqueGreen)}}}});
  ASSERT_EQ(render(0, 1), 0);
  put_group(1, Group{0, 0, {}});
  fill_target();
  ASSERT_EQ(render(0, 0), 0);
  EXPECT_EQ(image(s), fresh);
  EXPECT_EQ(ctx->render.surfaces(), 1u);

  Scene other = s;
  other.width = 9;
  put_scene(2, other);
  ASSERT_EQ(render(0, 2), 0);
  EXPECT_EQ(ctx->render.surfaces(), 2u);
  for (std::int32_t size = 1; size <= static_cast<std::int32_t>(render::SurfaceCache::kMaxSizes) + 2; ++size) {
    other.width = size;
    put_scene(2, other);
    ASSERT_EQ(render(0, 2), 0);
  }
  EXPECT_EQ(ctx->render.surfaces(), render::SurfaceCache::kMaxSizes);
}

// Renders posted on the three queues at once, of two sizes into two
// displays: every one answers 0 with its own picture.
TEST_F(Render, RendersFromSeveralDispatcherThreads) {
  use_buffers();
  put_group(0, Group{render::kOpaquePass, 0, {quad(-1, -1, 1, 1, 0, kOpaqueBlue)}});
  Scene a, b;
  b.x0 = 32;
  b.width = 24;
  b.height = 20;
  put_scene(0, a);
  put_scene(1, b);
  std::vector<std::thread> posters;
  std::atomic<int> failures{0};
  for (unsigned q = 0; q < 3; ++q)  // the three dispatched queues
    posters.emplace_back([&, q] {
      for (int i = 0; i < 20; ++i) {
        rtsim::HostCall c;
        c.number = calls::kRenderScene;
        c.v[1] = (q + static_cast<unsigned>(i)) % 2;
        rtsim::Completion done = kernel().call(q, c, 20000);
        if (!done.done || done.status != 0) ++failures;
      }
    });
  for (auto& t : posters) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(pixel(0, 0), kBlue);
  EXPECT_EQ(pixel(b.x0 + b.width - 1, b.height - 1), kBlue);
  EXPECT_EQ(pixel(b.x0 + b.width, 0), kCanary);
  EXPECT_EQ(pixel(0, b.height), kCanary);
}

}  // namespace
