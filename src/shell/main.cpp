// rthost: the RT host.
//
//   rthost [--headless] [--home DIR] [--verbose] [autorun]
//
// With a display (and the window built in) it shows the main window;
// --headless, or no display, runs the same host without widgets.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/debug_log.hpp"
#include "platform/memory_settings.hpp"
#include "platform/paths.hpp"
#include "shell/config/config.hpp"
#include "shell/headless.hpp"

#if defined(RTHOST_WITH_GUI)
#include "shell/gui/gui_main.hpp"
#endif

int main(int argc, char** argv) {
  // Descriptors: the soft limit up to the hard one (a service manager
  // starts the host with a soft limit of 1024). Nothing here waits with
  // select(), so descriptors above 1023 are safe.
  if (rlimit rl{}; ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &rl);
  }
  // Before any thread: the allocator and memory settings of the process.
  const platform::MemorySettings memory = platform::apply_memory_settings();
  shell::RunOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--headless") o.headless = true;
    else if (a == "--verbose") platform::set_verbose(true);
    else if (a == "--home" && i + 1 < argc) platform::set_home(argv[++i]);
    else if (a == "--help" || a == "-h") {
      std::printf("usage: rthost [--headless] [--home DIR] [--verbose] [autorun]\n");
      return 0;
    }
    if (a.find("autorun") != std::string::npos) o.autorun_word = true;
  }
  platform::debug_output("memory settings: " + memory.describe());
  if (memory.lock_requested && !memory.locked)
    std::fprintf(stderr, "rthost: RTHOST_MLOCKALL=1 but memory cannot be locked: %s\n", std::strerror(memory.lock_error));
#if defined(RTHOST_WITH_GUI)
  bool display = (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) ||
                 (std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY")) ||
                 (std::getenv("QT_QPA_PLATFORM") && *std::getenv("QT_QPA_PLATFORM"));
  if (!o.headless && display) return shell::run_gui(argc, argv, o);
#endif
  return shell::run_headless(o);
}
