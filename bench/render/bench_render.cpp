// Render service figures with the real dispatcher threads and the real
// off-screen renderer, the kernel side played by this process against the
// development driver:
//   render_fps_640x480         host call 30 per second for a 640x480 scene of
//                              128 groups (96 opaque, 32 transparent) of 6
//                              triangle strips of 1024 vertices, one light
//   render_copy_overhead_pct   the upright copy of a 640x480 image into the
//                              target against the rest of a render (the draw
//                              and the call), in percent
//   render_bare_fps_640x480    the same scene drawn by a bare program: its own
//                              OSMesa context, the vertices already in
//                              OpenGL's layout, one upload per frame and the
//                              same drawing state, no host around it, on a
//                              thread at the dispatcher threads' priority
//   render_vs_bare             host frames per second over bare frames per
//                              second (rounds of both alternate in the same
//                              run, so a slower minute of the machine counts
//                              against both; goal >= 0.95)
//   render_minor_faults_per_frame  page faults the process took per host
//                              render (the allocator settings of the host's
//                              start keep this near 0; RTHOST_MALLOC_TUNING=0
//                              shows the defaults)
// Usage: bench_render [frames, default 120]
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/osmesa.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/stats.hpp"
#include "driver/driver.hpp"
#include "driver/kernel_api.hpp"
#include "hostcall/numbers.hpp"
#include "platform/memory_settings.hpp"
#include "platform/threads.hpp"
#include "render/copy.hpp"
#include "render/records.hpp"
#include "support/mini_start.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int32_t kWidth = 640, kHeight = 480;
constexpr std::uint32_t kGroups = 128;
constexpr std::uint32_t kTargetOffset = 0x100000;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Column-order perspective projection (vertical field of view fov_y).
void perspective(float* m, float fov_y, float aspect, float near, float far) {
  std::memset(m, 0, 16 * sizeof(float));
  float f = 1.0f / std::tan(fov_y / 2);
  m[0] = f / aspect;
  m[5] = f;
  m[10] = (far + near) / (near - far);
  m[11] = -1;
  m[14] = 2 * far * near / (near - far);
}

// Group k: a small solid in a 16 x 8 grid, six bands of a tube, each band
// a strip of 1024 vertices winding around it.
void fill_group(render::PrimitiveGroup& g, std::uint32_t k) {
  std::memset(&g.head, 0, sizeof(g.head));
  g.head.pass = k % 4 == 3 ? render::kTransparentPass : render::kOpaquePass;
  g.head.material_face = GL_FRONT_AND_BACK - render::kMaterialFaceBase;
  const float spec[4] = {0.3f, 0.3f, 0.3f, 1}, shine[4] = {16, 0, 0, 0};
  std::memcpy(g.head.specular, spec, sizeof(spec));
  std::memcpy(g.head.shininess, shine, sizeof(shine));
  g.head.primitive_count = render::kMaxPrimitives;
  const float cx = -7.5f + static_cast<float>(k % 16), cy = -3.5f + static_cast<float>(k / 16), cz = -14.0f;
  const float alpha = g.head.pass == render::kTransparentPass ? 0.5f : 1.0f;
  for (std::size_t j = 0; j < render::kMaxPrimitives; ++j) {
    render::Primitive& p = g.primitives[j];
    p.head.mode = GL_TRIANGLE_STRIP;
    p.head.vertex_count = static_cast<std::int16_t>(render::kMaxVertices);
    for (std::size_t v = 0; v < render::kMaxVertices; ++v) {
      float a = static_cast<float>(v / 2) * 2 * 3.14159265f / 511.0f;
      float z = (static_cast<float>(j) + static_cast<float>(v % 2)) * 0.12f - 0.36f;
      render::Vertex& vx = p.vertices[v];
      vx = {{cx + 0.4f * std::cos(a), cy + 0.4f * std::sin(a), cz + z},
            {std::cos(a), std::sin(a), 0},
            {static_cast<float>(k * 37 % 256), static_cast<float>(j * 40), 200, alpha}};
    }
  }
}

long minor_faults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// The scene drawn the plain way, as a program of its own would: a context
// of the image's size, the vertices converted once into the interleaved
// layout, then per frame the state, one upload, the two passes and glFinish.
class BareDrawing {
 public:
  BareDrawing(const render::PrimitiveGroup* groups, std::uint32_t count, const render::SceneRecord& scene)
      : scene_(scene), pixels_(static_cast<std::size_t>(kWidth) * kHeight * 4) {
    for (std::uint8_t pass : {render::kOpaquePass, render::kTransparentPass})
      for (std::uint32_t k = 0; k < count; ++k) {
        const render::PrimitiveGroup& g = groups[k];
        if (g.head.pass != pass) continue;
        Group out{&g, pass, {}};
        for (int j = 0; j < g.head.primitive_count; ++j) {
          const render::Primitive& p = g.primitives[j];
          out.strips.push_back({p.head.mode, static_cast<GLint>(vertices_.size() / 10), p.head.vertex_count});
          for (int v = 0; v < p.head.vertex_count; ++v) {
            const render::Vertex& x = p.vertices[v];
            const float f[10] = {x.colour[0] / 255.0f, x.colour[1] / 255.0f, x.colour[2] / 255.0f, x.colour[3],
                                 x.normal[0],          x.normal[1],          x.normal[2],          x.position[0],
                                 x.position[1],        x.position[2]};
            vertices_.insert(vertices_.end(), f, f + 10);
          }
        }
        groups_.push_back(std::move(out));
      }
    ctx_ = OSMesaCreateContextExt(OSMESA_BGRA, 32, 0, 0, nullptr);
  }
  ~BareDrawing() {
    if (ctx_) OSMesaDestroyContext(ctx_);
  }
  bool draw() {
    if (!ctx_ || !OSMesaMakeCurrent(ctx_, pixels_.data(), GL_UNSIGNED_BYTE, kWidth, kHeight)) return false;
    glDisable(GL_LIGHTING);
    glClearColor(0, 0, 0, 1);
    glClearDepth(1.0);
    glFrontFace(GL_CCW);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glViewport(0, 0, kWidth, kHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMultMatrixf(scene_.first_projection);
    glMultMatrixf(scene_.second_projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const render::LightSlot& l = scene_.lights[0];
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, scene_.light_model_ambient);
    glLightfv(GL_LIGHT0, GL_AMBIENT, l.ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, l.diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, l.specular);
    glLightfv(GL_LIGHT0, GL_POSITION, l.position);
    glLightfv(GL_LIGHT0, GL_SPOT_DIRECTION, l.spot_direction);
    glLightfv(GL_LIGHT0, GL_SPOT_CUTOFF, l.spot_cutoff);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_COLOR_MATERIAL);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (buffer_ == 0) glGenBuffers(1, &buffer_);
    glBindBuffer(GL_ARRAY_BUFFER, buffer_);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices_.size() * sizeof(float)), vertices_.data(),
                 GL_STREAM_DRAW);
    glInterleavedArrays(GL_C4F_N3F_V3F, 0, nullptr);
    for (std::uint8_t pass : {render::kOpaquePass, render::kTransparentPass}) {
      glDepthMask(pass == render::kOpaquePass ? GL_TRUE : GL_FALSE);
      for (const Group& g : groups_) {
        if (g.pass != pass) continue;
        const GLenum face = static_cast<GLenum>(render::kMaterialFaceBase + g.group->head.material_face);
        glMaterialfv(face, GL_SPECULAR, g.group->head.specular);
        glMaterialfv(face, GL_SHININESS, g.group->head.shininess);
        for (const Strip& st : g.strips) glDrawArrays(st.mode, st.first, st.count);
      }
    }
    glDepthMask(GL_TRUE);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glFinish();
    OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
    return true;
  }
  // Something was drawn: not all background.
  bool lit() const {
    for (std::size_t i = 0; i < pixels_.size(); i += 4)
      if (pixels_[i] != 0) return true;
    return false;
  }

 private:
  struct Strip {
    GLenum mode;
    GLint first;
    GLsizei count;
  };
  struct Group {
    const render::PrimitiveGroup* group;
    std::uint8_t pass;
    std::vector<Strip> strips;
  };
  const render::SceneRecord& scene_;
  std::vector<float> vertices_;
  std::vector<Group> groups_;
  std::vector<std::uint8_t> pixels_;
  OSMesaContext ctx_ = nullptr;
  GLuint buffer_ = 0;
};

// The bare drawing on a thread of its own at the priority the host's
// dispatcher threads take (the renderer's threads inherit it from the
// thread that makes the context), so that both sides are scheduled alike.
class BareThread {
 public:
  BareThread(const render::PrimitiveGroup* groups, std::uint32_t count, const render::SceneRecord& scene)
      : thread_([this, groups, count, &scene] { run(groups, count, scene); }) {}
  ~BareThread() {
    {
      std::lock_guard<std::mutex> g(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // Draws n frames; false when a drawing failed.
  bool draw(int n) {
    std::unique_lock<std::mutex> g(mu_);
    todo_ = n;
    cv_.notify_all();
    cv_.wait(g, [&] { return todo_ == 0; });
    return ok_;
  }
  bool lit() {
    std::lock_guard<std::mutex> g(mu_);
    return lit_;
  }

 private:
  void run(const render::PrimitiveGroup* groups, std::uint32_t count, const render::SceneRecord& scene) {
    platform::raise_thread_priority();
    BareDrawing bare(groups, count, scene);
    std::unique_lock<std::mutex> g(mu_);
    for (;;) {
      cv_.wait(g, [&] { return quit_ || todo_ > 0; });
      if (quit_) return;
      const int n = todo_;
      g.unlock();
      bool ok = true;
      for (int i = 0; i < n; ++i) ok = bare.draw() && ok;
      const bool lit = bare.lit();
      g.lock();
      ok_ = ok;
      lit_ = lit;
      todo_ = 0;
      cv_.notify_all();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  int todo_ = 0;
  bool quit_ = false, ok_ = true, lit_ = false;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::atoi(argv[1]) : 120;
  if (frames < 1) frames = 1;
  // As the host sets them at its start (RTHOST_MALLOC_TUNING=0 to compare).
  std::fprintf(stderr, "bench_render: %s\n", platform::apply_memory_settings().describe().c_str());

  testsupport::TempDir tmp;
  rtsim::Options o;
  o.dir = tmp.path();
  rtsim::DeviceOptions d;
  d.host_shared_size = 4u << 20;
  o.devices.assign(1, d);
  rtsim::Driver drv(o);
  rtlink::DebugView view;
  shell::HostContext ctx(view);
  testsupport::MiniRun run = testsupport::mini_start(ctx, tmp.path(), true);
  if (!run.error.empty()) {
    std::fprintf(stderr, "bench_render: start failed at %s\n", run.error.c_str());
    return 1;
  }
  ctx.render.attach(static_cast<std::uint8_t*>(run.host_shared), ctx.link.device()->host_shared_size());
  rtsim::Kernel& k = drv.device(0).kernel();

  std::uint64_t groups = k.alloc(kGroups * sizeof(render::PrimitiveGroup));
  std::uint64_t scenes = k.alloc(sizeof(render::SceneRecord));
  if (!groups || !scenes) return std::fprintf(stderr, "bench_render: kernel memory\n"), 1;
  auto* g = reinterpret_cast<render::PrimitiveGroup*>(k.ptr(groups));
  for (std::uint32_t i = 0; i < kGroups; ++i) fill_group(g[i], i);
  auto* s = reinterpret_cast<render::SceneRecord*>(k.ptr(scenes));
  std::memset(s, 0, sizeof(*s));
  s->valid = 1;
  s->width = kWidth;
  s->height = kHeight;
  perspective(s->first_projection, 0.9f, static_cast<float>(kWidth) / kHeight, 1.0f, 100.0f);
  for (int i = 0; i < 16; i += 5) s->second_projection[i] = 1;
  const float ambient[4] = {0.2f, 0.2f, 0.2f, 1};
  std::memcpy(s->light_model_ambient, ambient, sizeof(ambient));
  render::LightSlot& l = s->lights[0];
  l.enabled = 1;
  const float white[4] = {1, 1, 1, 1}, pos[4] = {0.3f, 0.5f, 1, 0}, dir[4] = {0, 0, -1, 0}, cutoff[4] = {180, 0, 0, 0};
  std::memcpy(l.diffuse, white, sizeof(white));
  std::memcpy(l.specular, white, sizeof(white));
  std::memcpy(l.position, pos, sizeof(pos));
  std::memcpy(l.spot_direction, dir, sizeof(dir));
  std::memcpy(l.spot_cutoff, cutoff, sizeof(cutoff));
  sb::View block = ctx.link.shared_block();
  block.set(sb::kSolid3dMax, kGroups);
  block.set(sb::kRenderTargetOffset, 0, kTargetOffset);
  block.set(sb::kRenderTargetPitch, 0, kWidth);

  auto call = [&k](std::uint32_t n, std::uint64_t a0, std::uint64_t a1, std::uint64_t v0, std::uint64_t v1) {
    rtsim::HostCall c;
    c.number = n;
    c.a[0] = a0;
    c.a[1] = a1;
    c.v[0] = v0;
    c.v[1] = v1;
    rtsim::Completion done = k.call(0, c, 60000);
    if (!done.done || done.status != 0) {
      std::fprintf(stderr, "bench_render: host call %u failed (status %d)\n", n, done.status);
      std::exit(1);
    }
  };
  call(hostcall::call::kSetRenderBuffers, groups, scenes, 0, 0);
  for (int i = 0; i < 3; ++i) call(hostcall::call::kRenderScene, 0, 0, 0, 0);  // surface made, shaders compiled

  BareThread bare(g, kGroups, *s);
  if (!bare.draw(3)) return std::fprintf(stderr, "bench_render: bare drawing failed\n"), 1;
  if (!bare.lit()) return std::fprintf(stderr, "bench_render: bare drawing drew nothing\n"), 1;

  // Rounds of host renders and bare drawings alternate.
  constexpr int kRounds = 6;
  const int per_round = std::max(1, frames / kRounds);
  double host_seconds = 0, bare_seconds = 0;
  long host_faults = 0;
  for (int r = 0; r < kRounds; ++r) {
    long f0 = minor_faults();
    auto t0 = Clock::now();
    for (int i = 0; i < per_round; ++i) call(hostcall::call::kRenderScene, 0, 0, 0, 0);
    host_seconds += seconds_since(t0);
    host_faults += minor_faults() - f0;
    t0 = Clock::now();
    (void)bare.draw(per_round);
    bare_seconds += seconds_since(t0);
  }
  const int host_frames = per_round * kRounds;
  double per_render = host_seconds / host_frames;
  double bare_per_render = bare_seconds / host_frames;
  // Something was drawn: the picture is not all background.
  const std::uint8_t* target = k.host_shared() + kTargetOffset;
  std::size_t lit = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(kWidth) * kHeight; ++i) lit += target[4 * i] != 0;
  if (lit == 0) return std::fprintf(stderr, "bench_render: nothing drawn\n"), 1;

  // The copy alone, from an image of the same size into the same target.
  std::vector<std::uint8_t> image(static_cast<std::size_t>(kWidth) * kHeight * 4);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
  render::Placement at{kTargetOffset, kWidth, 0, 0, kWidth, kHeight};
  const int copies = 400;
  auto t0 = Clock::now();
  for (int i = 0; i < copies; ++i) render::copy_upright(image.data(), kWidth * 4, at, k.host_shared());
  double per_copy = seconds_since(t0) / copies;

  benchutil::figure("render_fps_640x480", 1.0 / per_render);
  benchutil::figure("render_copy_overhead_pct", 100.0 * per_copy / (per_render - per_copy));
  benchutil::figure("render_bare_fps_640x480", 1.0 / bare_per_render);
  benchutil::figure("render_vs_bare", bare_per_render / per_render);
  benchutil::figure("render_minor_faults_per_frame", static_cast<double>(host_faults) / host_frames);
  ctx.link.rt_running.store(false);
  return 0;
}
