/*
 * Gives drawing code OSMesa contexts that render into memory owned by the surface, and keeps
 * recent ones for reuse. A caller takes a surface from the cache, makes it current, draws, reads
 * back the pixels and releases the context. The cache owns its surfaces, so a pointer it returned
 * ends with eviction or a clear.
 */
#include "render/offscreen.hpp"

#include <GL/osmesa.h>

#include <new>

namespace render {

namespace {
// RGBA with 8 bits a channel (24 colour bits drawn, alpha unused), a 32-bit
// depth buffer, no stencil or accumulation buffer.
constexpr GLint kDepthBits = 32;
}  // namespace

std::unique_ptr<Surface> Surface::create(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  // Widened before multiplying: 40000 by 20000 pixels take 3.2 billion bytes, more than a 32-bit
  // int holds.
  std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  std::unique_ptr<std::uint8_t[]> buf(new (std::nothrow) std::uint8_t[bytes]);
  if (!buf) return nullptr;
  OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_BGRA, kDepthBits, 0, 0, nullptr);
  if (!ctx) return nullptr;
  std::unique_ptr<Surface> s(new (std::nothrow) Surface(ctx, std::move(buf), width, height));
  if (!s) OSMesaDestroyContext(ctx);
  return s;
}

Surface::~Surface() {
  // Unbound first, since the buffer the context draws into is freed right after this body.
  if (OSMesaGetCurrentContext() == static_cast<OSMesaContext>(ctx_)) release_current();
  OSMesaDestroyContext(static_cast<OSMesaContext>(ctx_));
}

bool Surface::make_current() {
  if (!OSMesaMakeCurrent(static_cast<OSMesaContext>(ctx_), buf_.get(), GL_UNSIGNED_BYTE, width_, height_))
    return false;
  // Bottom row first, as the copy into the target expects.
  OSMesaPixelStore(OSMESA_Y_UP, 1);
  return true;
}

const std::uint8_t* Surface::read_back() const {
  GLint w = 0, h = 0, format = 0;
  void* p = nullptr;
  if (!OSMesaGetColorBuffer(static_cast<OSMesaContext>(ctx_), &w, &h, &format, &p)) return nullptr;
  if (p != buf_.get() || w != width_ || h != height_ || format != OSMESA_BGRA) return nullptr;
  return buf_.get();
}

void Surface::release_current() { OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0); }

Surface* SurfaceCache::get(int width, int height) {
  for (auto it = surfaces_.begin(); it != surfaces_.end(); ++it) {
    if ((*it)->width() == width && (*it)->height() == height) {
      // Relinks the node without moving the surface, so pointers handed out earlier stay valid.
      surfaces_.splice(surfaces_.begin(), surfaces_, it);
      return surfaces_.front().get();
    }
  }
  std::unique_ptr<Surface> s = Surface::create(width, height);
  if (!s) return nullptr;
  // Evicts only once the new surface exists, so a failed creation leaves the cache unchanged.
  if (surfaces_.size() >= kMaxSizes) surfaces_.pop_back();
  surfaces_.push_front(std::move(s));
  return surfaces_.front().get();
}

}  // namespace render
