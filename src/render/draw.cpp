#include "render/draw.hpp"

#include <GL/gl.h>

#include <algorithm>
#include <cstddef>

namespace render {

namespace {

// The initial state of a scene.
void set_initial_state() {
  glDisable(GL_LIGHTING);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClearDepth(1.0);
  glFrontFace(GL_CCW);
  glCullFace(GL_BACK);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_TRUE);
  // Left by nothing below, set for a context that drew before.
  glDisable(GL_LINE_STIPPLE);
  glDisable(GL_COLOR_MATERIAL);
}

void set_view(const SceneRecord& s) {
  glViewport(0, 0, s.width, s.height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMultMatrixf(s.first_projection);
  glMultMatrixf(s.second_projection);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void set_lights(const SceneRecord& s) {
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, s.light_model_ambient);
  glLightModelf(GL_LIGHT_MODEL_TWO_SIDE, s.light_model_two_side[0]);
  glLightModelf(GL_LIGHT_MODEL_LOCAL_VIEWER, s.light_model_local_viewer[0]);
  for (std::size_t i = 0; i < kLightCount; ++i) {
    const LightSlot& l = s.lights[i];
    GLenum light = GL_LIGHT0 + static_cast<GLenum>(i);
    if (l.enabled == 0) {
      glDisable(light);
      continue;
    }
    glLightfv(light, GL_AMBIENT, l.ambient);
    glLightfv(light, GL_DIFFUSE, l.diffuse);
    glLightfv(light, GL_SPECULAR, l.specular);
    glLightfv(light, GL_POSITION, l.position);
    glLightfv(light, GL_SPOT_DIRECTION, l.spot_direction);
    glLightfv(light, GL_SPOT_EXPONENT, l.spot_exponent);
    glLightfv(light, GL_SPOT_CUTOFF, l.spot_cutoff);
    glEnable(GL_LIGHTING);
    glEnable(light);
  }
}

// One primitive: its vertices as interleaved arrays (colour on 0..1), drawn
// as glBegin(mode) with colour, normal and position per vertex would draw
// them.
void draw_primitive(const std::uint8_t* p, DrawScratch& scratch) {
  const auto head = read_record<PrimitiveHead>(p + offsetof(Primitive, head));
  int count = std::clamp<int>(head.vertex_count, 0, static_cast<int>(kMaxVertices));
  if (count == 0) return;
  const std::uint8_t* src = p + offsetof(Primitive, vertices);
  float* out = scratch.vertices.data();
  for (int v = 0; v < count; ++v, src += sizeof(Vertex), out += 10) {
    const auto vx = read_record<Vertex>(src);
    out[0] = vx.colour[0] / 255.0f;
    out[1] = vx.colour[1] / 255.0f;
    out[2] = vx.colour[2] / 255.0f;
    out[3] = vx.colour[3];
    out[4] = vx.normal[0];
    out[5] = vx.normal[1];
    out[6] = vx.normal[2];
    out[7] = vx.position[0];
    out[8] = vx.position[1];
    out[9] = vx.position[2];
  }
  glDrawArrays(head.mode, 0, count);
}

void draw_group(const std::uint8_t* g, DrawScratch& scratch) {
  const auto head = read_record<GroupHead>(g);
  glPushMatrix();
  GLenum face = static_cast<GLenum>(kMaterialFaceBase + head.material_face);
  glMaterialfv(face, GL_AMBIENT, head.ambient);
  glMaterialfv(face, GL_DIFFUSE, head.diffuse);
  glMaterialfv(face, GL_AMBIENT_AND_DIFFUSE, head.ambient_and_diffuse);
  glMaterialfv(face, GL_SPECULAR, head.specular);
  glMaterialfv(face, GL_SHININESS, head.shininess);
  glMaterialfv(face, GL_EMISSION, head.emission);
  glMaterialfv(face, GL_COLOR_INDEXES, head.colour_indexes);
  bool stippled = head.style == kStippledLines;
  if (stippled) {
    glEnable(GL_LINE_STIPPLE);
    glLineStipple(4, 0xAAAA);
  }
  int count = std::clamp<int>(head.primitive_count, 0, static_cast<int>(kMaxPrimitives));
  for (int j = 0; j < count; ++j)
    draw_primitive(g + offsetof(PrimitiveGroup, primitives) + static_cast<std::size_t>(j) * sizeof(Primitive), scratch);
  if (stippled) glDisable(GL_LINE_STIPPLE);
  glPopMatrix();
}

void draw_pass(const std::uint8_t* groups, std::uint32_t group_count, std::uint8_t pass, DrawScratch& scratch) {
  for (std::uint32_t k = 0; k < group_count; ++k) {
    const std::uint8_t* g = groups + static_cast<std::size_t>(k) * sizeof(PrimitiveGroup);
    if (g[offsetof(GroupHead, pass)] == pass) draw_group(g, scratch);
  }
}

}  // namespace

void draw_scene(const SceneRecord& scene, const std::uint8_t* groups, std::uint32_t group_count,
                DrawScratch& scratch) {
  set_initial_state();
  set_view(scene);
  set_lights(scene);
  glEnable(GL_COLOR_MATERIAL);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glLoadIdentity();
  // The arrays stay where they are; each primitive refills them.
  glInterleavedArrays(GL_C4F_N3F_V3F, 0, scratch.vertices.data());
  draw_pass(groups, group_count, kOpaquePass, scratch);
  glDepthMask(GL_FALSE);
  draw_pass(groups, group_count, kTransparentPass, scratch);
  glDepthMask(GL_TRUE);
  glFinish();
}

}  // namespace render
