// The application's exit ends the vision library the same way whether or
// not a run initialised it: ky_sys_sleep(1), ky_sys_exit, and the global
// object released. The test build records the library calls by standing
// in front of them (the executable's definitions come first in symbol
// lookup) and forwarding to the library's own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "kyvision/kyvision.h"
#include "rtlink/host_messages.hpp"
#include "rtlink/link.hpp"
#include "vision/vision_service.hpp"

namespace {
std::atomic<int> g_exits{0};
std::atomic<int> g_sleeps_of_1{0};
template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" int32_t ky_sys_exit(void) {
  static auto real = next<int32_t (*)(void)>("ky_sys_exit");
  ++g_exits;
  return real ? real() : 0;
}
extern "C" int32_t ky_sys_sleep(int32_t ms) {
  static auto real = next<int32_t (*)(int32_t)>("ky_sys_sleep");
  if (ms == 1) ++g_sleeps_of_1;
  return real ? real(ms) : 0;
}

namespace {

TEST(VisionExit, EndsTheLibraryOnceWhetherOrNotARunInitialisedIt) {
  rtlink::Link link;
  rtlink::HostMessages messages;
  const int live = ky_obj_liveCount();
  {
    vision::VisionService service{link, messages};
    // Initialised outside a run (no shared block): the global object exists.
    ASSERT_EQ(service.task_init(1), 0);
    EXPECT_GT(ky_obj_liveCount(), live);
    // A run's stop would have ended it once already; the exit ends it
    // again, and the destructor after the exit does nothing more.
    const int exits = g_exits, sleeps = g_sleeps_of_1;
    service.teardown();
    EXPECT_EQ(g_exits - exits, 1);
    EXPECT_EQ(g_sleeps_of_1 - sleeps, 1);
    EXPECT_EQ(ky_obj_liveCount(), live) << "the global object and the table's objects are released";
  }
  {
    // Never initialised: the exit still ends the library.
    const int exits = g_exits;
    vision::VisionService service{link, messages};
    service.teardown();
    EXPECT_EQ(g_exits - exits, 1);
  }
}

}  // namespace
