/*
 * Checks that a placed image stays inside the shared memory, then copies it there row by row,
 * flipped vertically. copy_upright checks no bounds itself, so fits must have accepted the
 * placement first.
 */
#include "render/copy.hpp"

#include <cstring>

namespace render {

bool fits(const Placement& p, std::uint64_t memory_size) {
  if (p.width <= 0 || p.height <= 0 || p.x0 < 0 || p.y0 < 0 || p.pitch <= 0) return false;
  if (p.x0 + p.width > p.pitch) return false;
  if (p.target_offset > memory_size) return false;
  // One past the image's last pixel, counted from the target's start.
  using Wide = unsigned __int128;
  // Row times pitch can exceed 64 bits, hence Wide. Pitch 100, x0 10, y0 5, width 20, height 10
  // give 14 * 100 + 30 = 1430 pixels, so 5720 bytes must follow the offset.
  Wide end_pixel = Wide(static_cast<std::uint64_t>(p.y0 + p.height - 1)) * static_cast<std::uint64_t>(p.pitch) +
                   static_cast<std::uint64_t>(p.x0 + p.width);
  return end_pixel <= (memory_size - p.target_offset) / 4;
}

void copy_upright(const std::uint8_t* image, std::size_t row_bytes, const Placement& p, std::uint8_t* memory) {
  std::uint8_t* target = memory + p.target_offset;
  for (std::int64_t y = 0; y < p.height; ++y) {
    const std::uint8_t* src = image + static_cast<std::size_t>(y) * row_bytes;
    std::uint8_t* dst = target + static_cast<std::size_t>(((p.y0 + p.height - 1 - y) * p.pitch + p.x0) * 4);
    for (std::int64_t x = 0; x < p.width; ++x) {
      std::uint32_t px;
      std::memcpy(&px, src + x * 4, 4);
      px &= 0x00FFFFFFu;  // blue, green, red, 0
      std::memcpy(dst + x * 4, &px, 4);
    }
  }
}

}  // namespace render
