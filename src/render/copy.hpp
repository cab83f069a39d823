// The upright copy of a drawn image into a display target.
#pragma once
#include <cstddef>
#include <cstdint>

#include "render/records.hpp"

namespace render {

// Where an image lands in the host-shared memory: the target's offset and
// row pitch (pixels) and the image's place and size in it.
struct Placement {
  std::uint64_t target_offset = 0;
  std::int64_t pitch = 0;
  std::int64_t x0 = 0, y0 = 0, width = 0, height = 0;
};

// True when every pixel of the image lies in the target's rows (0 <= x0,
// x0 + width <= pitch, 0 <= y0) and the last one inside the host-shared
// memory of `memory_size` bytes. width and height are above 0.
bool fits(const Placement& p, std::uint64_t memory_size);

// Copies a drawn image (BGRA bytes, bottom row first, row_bytes apart) into
// the target as 0x00RRGGBB pixels, upright: the image's bottom row becomes
// row y0 + height - 1. The placement fits the memory at `memory`.
void copy_upright(const std::uint8_t* image, std::size_t row_bytes, const Placement& p, std::uint8_t* memory);

}  // namespace render
