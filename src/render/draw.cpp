/*
 * Draws one scene with fixed-function OpenGL from packed group records. draw_scene lists the
 * primitives of both passes, sets state, view and lights, uploads all vertices into one buffer,
 * then draws the opaque groups before the transparent ones. The item list ties these steps
 * together: list_items fixes each primitive's vertex range, fill_vertices writes in that same
 * order, and draw_groups walks the list with one index shared by both passes. The GL calls act on
 * the context current on the calling thread.
 */
#include "render/draw.hpp"

// Has to stand before the GL headers, or glext.h leaves out the prototypes of the buffer functions
// used below.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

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
  // glClear obeys the depth mask, so it must be on before draw_scene clears the depth buffer.
  glDepthMask(GL_TRUE);
  // Left by nothing below, set for a context that drew before.
  glDisable(GL_LINE_STIPPLE);
  glDisable(GL_COLOR_MATERIAL);
}

void set_view(const SceneRecord& s) {
  glViewport(0, 0, s.width, s.height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The product is first * second, so a vertex goes through second_projection before
  // first_projection.
  glMultMatrixf(s.first_projection);
  glMultMatrixf(s.second_projection);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

// GL_LIGHTING, off since set_initial_state, comes on only with an enabled light; a scene with none
// shows the plain vertex colours. GL transforms light positions and spot directions by the current
// modelview matrix, so set_view must have loaded the identity before this runs.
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

// The drawn form of a vertex: colour on 0..1, normal, position, as the
// interleaved arrays of GL_C4F_N3F_V3F take it.
constexpr std::size_t kDrawnFloats = 10;
constexpr std::size_t kDrawnBytes = kDrawnFloats * sizeof(float);

const std::uint8_t* group_at(const std::uint8_t* groups, std::uint32_t k) {
  return groups + static_cast<std::size_t>(k) * sizeof(PrimitiveGroup);
}
const std::uint8_t* primitive_at(const std::uint8_t* g, std::size_t j) {
  return g + offsetof(PrimitiveGroup, primitives) + j * sizeof(Primitive);
}
// Clamped so that a bad count in the record can't lead past the primitives array: -1 gives 0.
int primitive_count(const std::uint8_t* g) {
  const auto n = read_record<std::int16_t>(g + offsetof(GroupHead, primitive_count));
  return std::clamp<int>(n, 0, static_cast<int>(kMaxPrimitives));
}
bool in_pass(const std::uint8_t* g, std::uint8_t pass) { return g[offsetof(GroupHead, pass)] == pass; }

// The primitives of both passes in drawing order, each with its vertices'
// place in the frame's vertex buffer; the vertex total.
std::size_t list_items(const std::uint8_t* groups, std::uint32_t group_count, std::vector<DrawItem>& items) {
  items.clear();
  std::size_t first = 0;
  for (std::uint8_t pass : {kOpaquePass, kTransparentPass}) {
    for (std::uint32_t k = 0; k < group_count; ++k) {
      const std::uint8_t* g = group_at(groups, k);
      if (!in_pass(g, pass)) continue;
      int n = primitive_count(g);
      // A group without primitives still gets an item, with count 0, so draw_groups applies its
      // material, which GL keeps for whatever is drawn next.
      if (n == 0) items.push_back({k, pass, 0, static_cast<std::uint32_t>(first), 0});
      for (int j = 0; j < n; ++j) {
        const auto head = read_record<PrimitiveHead>(primitive_at(g, static_cast<std::size_t>(j)));
        auto count = static_cast<std::uint32_t>(std::clamp<int>(head.vertex_count, 0, static_cast<int>(kMaxVertices)));
        items.push_back({k, pass, head.mode, static_cast<std::uint32_t>(first), count});
        // Primitives of 4 and 3 vertices get first 0 and 4, and the total becomes 7.
        first += count;
      }
    }
  }
  return first;
}

// Converts every listed primitive's vertices into the mapped buffer.
void fill_vertices(const std::uint8_t* groups, const std::vector<DrawItem>& items, float* out) {
  std::uint32_t group = ~0u;
  int j = 0;
  for (const DrawItem& it : items) {
    // An item doesn't store its primitive's index. The items of one group stand together in record
    // order, so j counts up within a group and restarts at 0 when the group changes.
    j = it.group == group ? j + 1 : 0;
    group = it.group;
    const std::uint8_t* src = primitive_at(group_at(groups, it.group), static_cast<std::size_t>(j)) + offsetof(Primitive, vertices);
    for (std::uint32_t v = 0; v < it.count; ++v, src += sizeof(Vertex), out += kDrawnFloats) {
      const auto vx = read_record<Vertex>(src);
      out[0] = vx.colour[0] / 255.0f;
      out[1] = vx.colour[1] / 255.0f;
      out[2] = vx.colour[2] / 255.0f;
      // Alpha isn't divided like the other three components; it is taken as already on the 0..1
      // scale.
      out[3] = vx.colour[3];
      out[4] = vx.normal[0];
      out[5] = vx.normal[1];
      out[6] = vx.normal[2];
      out[7] = vx.position[0];
      out[8] = vx.position[1];
      out[9] = vx.position[2];
    }
  }
}

// Hands the frame's vertices to the renderer through the surface's vertex
// buffer (made or grown as needed, then reused): one upload for the frame
// instead of one per primitive. False when the buffer cannot be had.
bool upload_vertices(Surface& surface, const std::uint8_t* groups, const std::vector<DrawItem>& items,
                     std::size_t vertices) {
  if (surface.vertex_buffer == 0) {
    GLuint name = 0;
    glGenBuffers(1, &name);
    if (name == 0) return false;
    surface.vertex_buffer = name;
    surface.vertex_buffer_bytes = 0;
  }
  glBindBuffer(GL_ARRAY_BUFFER, surface.vertex_buffer);
  // Room for at least one vertex (40 bytes), so that a scene without vertices still has a buffer
  // that can be mapped.
  const std::size_t bytes = std::max<std::size_t>(vertices, 1) * kDrawnBytes;
  if (bytes > surface.vertex_buffer_bytes) {
    // Drains older errors, so that the check after glBufferData reports on that call alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_DRAW);
    if (glGetError() != GL_NO_ERROR) {
      // With the size back at 0, the next frame allocates again instead of relying on storage that
      // was never made.
      surface.vertex_buffer_bytes = 0;
      return false;
    }
    surface.vertex_buffer_bytes = bytes;
  }
  auto* out = static_cast<float*>(glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY));
  if (!out) return false;
  fill_vertices(groups, items, out);
  // GL returns false when the buffer's contents were lost while it was mapped, so the frame isn't
  // drawn from them.
  if (!glUnmapBuffer(GL_ARRAY_BUFFER)) return false;
  // Offsets into the bound buffer.
  glInterleavedArrays(GL_C4F_N3F_V3F, 0, nullptr);
  return true;
}

void set_group_state(const std::uint8_t* g) {
  const auto head = read_record<GroupHead>(g);
  GLenum face = static_cast<GLenum>(kMaterialFaceBase + head.material_face);
  glMaterialfv(face, GL_AMBIENT, head.ambient);
  glMaterialfv(face, GL_DIFFUSE, head.diffuse);
  glMaterialfv(face, GL_AMBIENT_AND_DIFFUSE, head.ambient_and_diffuse);
  glMaterialfv(face, GL_SPECULAR, head.specular);
  glMaterialfv(face, GL_SHININESS, head.shininess);
  glMaterialfv(face, GL_EMISSION, head.emission);
  glMaterialfv(face, GL_COLOR_INDEXES, head.colour_indexes);
  if (head.style == kStippledLines) {
    glEnable(GL_LINE_STIPPLE);
    // Each pattern bit covers 4 fragments, lowest bit first, so 0xAAAA gives 4 off, 4 on, and so
    // on along the line.
    glLineStipple(4, 0xAAAA);
  }
}

// A group: its material and style, then its primitives, each as glBegin
// with colour, normal and position per vertex would draw it.
void draw_groups(const std::uint8_t* groups, const std::vector<DrawItem>& items, std::size_t& next, std::uint8_t pass) {
  while (next < items.size()) {
    // next is left at the first item of the other pass, where the second call carries on.
    if (items[next].pass != pass) return;
    const std::uint32_t k = items[next].group;
    const std::uint8_t* g = group_at(groups, k);
    glPushMatrix();
    set_group_state(g);
    for (; next < items.size() && items[next].group == k; ++next)
      if (items[next].count > 0)
        glDrawArrays(items[next].mode, static_cast<GLint>(items[next].first), static_cast<GLsizei>(items[next].count));
    // The matrix stack doesn't hold the stipple switch, so it is turned off here or the next group
    // would be stippled too.
    glDisable(GL_LINE_STIPPLE);
    glPopMatrix();
  }
}

}  // namespace

bool draw_scene(Surface& surface, const SceneRecord& scene, const std::uint8_t* groups, std::uint32_t group_count,
                DrawScratch& scratch) {
  const std::size_t vertices = list_items(groups, group_count, scratch.items);
  set_initial_state();
  set_view(scene);
  set_lights(scene);
  glEnable(GL_COLOR_MATERIAL);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glLoadIdentity();
  bool uploaded = upload_vertices(surface, groups, scratch.items, vertices);
  if (uploaded) {
    std::size_t next = 0;
    draw_groups(groups, scratch.items, next, kOpaquePass);
    // Transparent groups are still tested against the opaque depths but write none, so they don't
    // hide one another.
    glDepthMask(GL_FALSE);
    draw_groups(groups, scratch.items, next, kTransparentPass);
    glDepthMask(GL_TRUE);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // Waits until GL has completed the frame, so its pixels are final on return. After a failed
  // upload the surface has only been cleared.
  glFinish();
  return uploaded;
}

}  // namespace render
