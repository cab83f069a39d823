// Drawing a scene with OpenGL on the current context: the initial state,
// the view, the lights, the opaque pass and the transparent pass.
#pragma once
#include <cstdint>
#include <vector>

#include "render/records.hpp"

namespace render {

// Interleaved vertex arrays for one primitive (colour, normal, position),
// kept between renders so that drawing allocates nothing.
struct DrawScratch {
  std::vector<float> vertices = std::vector<float>(kMaxVertices * 10);
};

// Draws the scene into the current context's buffer (viewport of the
// scene's size) and waits until the drawing has finished. groups: the first
// of group_count primitive groups, all of them readable; the scene's width
// and height are above 0. Every piece of state the drawing depends on is set
// here, so a context that drew other scenes before gives the same pixels.
void draw_scene(const SceneRecord& scene, const std::uint8_t* groups, std::uint32_t group_count,
                DrawScratch& scratch);

}  // namespace render
