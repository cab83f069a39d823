// Off-screen OpenGL drawing: our own small layer over OSMesa.
//
// A surface is a rendering context with its colour buffer (BGRA bytes, the
// bottom row first) and a depth buffer, of one size. Surfaces are made once
// per size and reused by later renders; the drawing code sets all of its
// state afresh on every use. A surface is current on one thread at a time:
// callers serialise their use of a cache.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

namespace render {

class Surface {
 public:
  // nullptr when the context or the buffer cannot be made for this size.
  static std::unique_ptr<Surface> create(int width, int height);
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  // Binds the context and its buffer to the calling thread.
  bool make_current();
  // The colour buffer as drawn, once the drawing has finished (glFinish):
  // nullptr when the context does not hand back this surface's buffer.
  const std::uint8_t* read_back() const;
  std::size_t row_bytes() const { return static_cast<std::size_t>(width_) * 4; }

  // Objects the drawing keeps in this context between renders: the vertex
  // buffer and its size in bytes (0: none yet). They end with the context.
  unsigned vertex_buffer = 0;
  std::size_t vertex_buffer_bytes = 0;

  // Leaves the calling thread without a current context.
  static void release_current();

 private:
  Surface(void* ctx, std::unique_ptr<std::uint8_t[]> buf, int w, int h)
      : ctx_(ctx), buf_(std::move(buf)), width_(w), height_(h) {}
  void* ctx_;
  std::unique_ptr<std::uint8_t[]> buf_;
  int width_;
  int height_;
};

// Surfaces by size, most recently used first. At most kMaxSizes are kept
// (one per display target); a further size drops the least recently used.
class SurfaceCache {
 public:
  static constexpr std::size_t kMaxSizes = 8;
  // The surface of this size, made on first use; nullptr when it cannot be
  // made.
  Surface* get(int width, int height);
  std::size_t size() const { return surfaces_.size(); }
  void clear() { surfaces_.clear(); }

 private:
  std::list<std::unique_ptr<Surface>> surfaces_;
};

}  // namespace render
