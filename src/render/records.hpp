// Records the kernel keeps for the 3D views: scene records (the view of one
// image) and primitive groups (the geometry), both in kernel memory,
// little-endian, floats in IEEE single precision.
//
// The host reads them through these declarations only: fields are copied out
// with memcpy (the kernel's buffers need not be aligned, and a value checked
// once is never read again from memory the kernel may change). Bytes named
// reserved belong to the kernel and are not read.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace render {

static_assert(std::endian::native == std::endian::little, "records are read in place");

// ---- scene record ----

// Light i: the enabled flag and seven parameters of four floats each.
struct LightSlot {
  std::uint8_t reserved0[2];
  std::uint8_t enabled;
  std::uint8_t reserved3;
  float ambient[4];
  float diffuse[4];
  float specular[4];
  float position[4];
  float spot_direction[4];
  float spot_exponent[4];  // first float used
  float spot_cutoff[4];    // first float used
};
static_assert(sizeof(LightSlot) == 116);
static_assert(offsetof(LightSlot, enabled) == 2);
static_assert(offsetof(LightSlot, ambient) == 4);
static_assert(offsetof(LightSlot, spot_cutoff) == 4 + 6 * 16);

inline constexpr std::size_t kLightCount = 8;

struct SceneRecord {
  std::uint8_t valid;  // 0: no scene
  std::uint8_t reserved1[0x3F];
  float second_projection[16];  // column order
  std::uint8_t reserved80[0x18];
  float first_projection[16];  // column order
  std::int32_t x0;             // image's left edge in the target, pixels
  std::int32_t y0;             // image's top edge in the target, rows
  std::int32_t width;
  std::int32_t height;
  std::uint8_t reservedE8[0x48];
  float light_model_ambient[4];
  float light_model_local_viewer[4];  // first float used
  float light_model_two_side[4];      // first float used
  LightSlot lights[kLightCount];      // slot i starts 2 bytes before light i's flag
};
static_assert(sizeof(SceneRecord) == 1280);
static_assert(offsetof(SceneRecord, second_projection) == 0x040);
static_assert(offsetof(SceneRecord, first_projection) == 0x098);
static_assert(offsetof(SceneRecord, x0) == 0x0D8);
static_assert(offsetof(SceneRecord, y0) == 0x0DC);
static_assert(offsetof(SceneRecord, width) == 0x0E0);
static_assert(offsetof(SceneRecord, height) == 0x0E4);
static_assert(offsetof(SceneRecord, light_model_ambient) == 0x130);
static_assert(offsetof(SceneRecord, light_model_local_viewer) == 0x140);
static_assert(offsetof(SceneRecord, light_model_two_side) == 0x150);
static_assert(offsetof(SceneRecord, lights) + offsetof(LightSlot, enabled) == 0x162);
static_assert(offsetof(SceneRecord, lights) + offsetof(LightSlot, ambient) == 0x164);
static_assert(sizeof(SceneRecord) == offsetof(SceneRecord, lights) + kLightCount * sizeof(LightSlot));

// ---- primitive group ----

inline constexpr std::size_t kMaxVertices = 1024;
inline constexpr std::size_t kMaxPrimitives = 6;

// Vertex: position, normal, colour (red, green, blue on 0..255, alpha on 0..1).
struct Vertex {
  float position[3];
  float normal[3];
  float colour[4];
};
static_assert(sizeof(Vertex) == 40);

struct PrimitiveHead {
  std::uint8_t mode;  // the value given to glBegin
  std::uint8_t reserved1;
  std::int16_t vertex_count;  // at most kMaxVertices
};

struct Primitive {
  PrimitiveHead head;
  Vertex vertices[kMaxVertices];
};
static_assert(sizeof(Primitive) == 40964);
static_assert(offsetof(Primitive, head.vertex_count) == 2);
static_assert(offsetof(Primitive, vertices) == 4);

inline constexpr std::uint8_t kOpaquePass = 1;
inline constexpr std::uint8_t kTransparentPass = 2;
inline constexpr std::int32_t kStippledLines = 5;
// The material face is an offset from GL_FRONT.
inline constexpr std::int32_t kMaterialFaceBase = 0x404;

// Everything of a group before its primitives.
struct GroupHead {
  std::uint8_t reserved0[2];
  std::uint8_t pass;  // kOpaquePass, kTransparentPass, other: not drawn
  std::uint8_t reserved3[0x19];
  std::int32_t style;           // kStippledLines
  std::int16_t material_face;   // added to kMaterialFaceBase
  std::uint8_t reserved22[2];
  float ambient[4];
  float diffuse[4];
  float ambient_and_diffuse[4];
  float specular[4];
  float shininess[4];  // first float used
  float emission[4];
  float colour_indexes[4];
  std::uint8_t reserved94[0x1498 - 0x94];
  std::int16_t primitive_count;  // at most kMaxPrimitives
  std::uint8_t reserved149A[2];
};
static_assert(sizeof(GroupHead) == 0x149C);
static_assert(offsetof(GroupHead, pass) == 0x0002);
static_assert(offsetof(GroupHead, style) == 0x001C);
static_assert(offsetof(GroupHead, material_face) == 0x0020);
static_assert(offsetof(GroupHead, ambient) == 0x0024);
static_assert(offsetof(GroupHead, diffuse) == 0x0034);
static_assert(offsetof(GroupHead, ambient_and_diffuse) == 0x0044);
static_assert(offsetof(GroupHead, specular) == 0x0054);
static_assert(offsetof(GroupHead, shininess) == 0x0064);
static_assert(offsetof(GroupHead, emission) == 0x0074);
static_assert(offsetof(GroupHead, colour_indexes) == 0x0084);
static_assert(offsetof(GroupHead, primitive_count) == 0x1498);

struct PrimitiveGroup {
  GroupHead head;
  Primitive primitives[kMaxPrimitives];
  std::uint8_t reserved_tail[4];
};
static_assert(sizeof(PrimitiveGroup) == 251064);
static_assert(offsetof(PrimitiveGroup, primitives) == 0x149C);
static_assert(offsetof(PrimitiveGroup, primitives[1]) == 0x149C + 40964);

// Copies a record (or part of one) out of kernel memory.
template <class T>
T read_record(const std::uint8_t* p) {
  T t;
  std::memcpy(&t, p, sizeof(T));
  return t;
}

}  // namespace render
