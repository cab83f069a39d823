// Drawing a scene with OpenGL on the current context: the initial state,
// the view, the lights, the opaque pass and the transparent pass.
#pragma once
#include <cstdint>
#include <vector>

#include "render/offscreen.hpp"
#include "render/records.hpp"

namespace render {

// One primitive as it is drawn: its group and pass, its mode and its
// vertices' place in the frame's vertex buffer. A group without primitives
// has one item without vertices: its material is still set.
struct DrawItem {
  std::uint32_t group = 0;
  std::uint8_t pass = 0;
  std::uint8_t mode = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// What a render keeps between calls so that drawing allocates nothing once
// it has seen the largest scene.
struct DrawScratch {
  std::vector<DrawItem> items;
};

// Draws the scene into the surface (current on this thread; viewport of the
// scene's size) and waits until the drawing has finished. groups: the first
// of group_count primitive groups, all of them readable; the scene's width
// and height are above 0. Every piece of state the drawing depends on is set
// here, so a context that drew other scenes before gives the same pixels.
// False when the vertices cannot be handed to the renderer.
bool draw_scene(Surface& surface, const SceneRecord& scene, const std::uint8_t* groups, std::uint32_t group_count,
                DrawScratch& scratch);

}  // namespace render
