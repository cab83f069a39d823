// Kernel start and stop with the development driver and the demonstration
// kernel (which starts the RT log thread):
//   start_to_running_ms  start command until the start sequence returns 0
//   stop_to_idle_ms      stop command until the last service thread is gone
//   start_to_running_ms_100k_files   the same start with 100,000 vision
//                        files under flash/ in the home (the plug-in tree)
//   plugin_tree_walk_ms_100k_files   one walk of that tree from nothing
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/stats.hpp"
#include "driver/driver.hpp"
#include "platform/paths.hpp"
#include "plugins/tree_walk.hpp"
#include "rtlink/kernel_control.hpp"
#include "rtlink/link.hpp"
#include "shell/host_core.hpp"
#include "support/temp_dir.hpp"

namespace {
class QuietUi : public shell::Ui {
 public:
  void append_view(std::string_view) override {}
  void message_box(std::string_view t) override { std::fprintf(stderr, "message: %.*s\n", (int)t.size(), t.data()); }
  bool ask_yes_no(std::string_view) override { return false; }
  void show_card_tree(const shell::CardTree&) override {}
};
double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

int main() {
  testsupport::TempDir tmp;
  std::string home = tmp.file("home");
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(tmp.file("run"));
  for (const char* f : {"rtkernel.kfm", "rtboot.dat", "rtkernel.key"})
    std::filesystem::copy_file(std::string(RTHOST_BINARY_DIR) + "/demo-home/" + f, home + "/" + f);
  ::setenv("XDG_RUNTIME_DIR", tmp.file("run").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", tmp.file("config").c_str(), 1);
  platform::set_home(home);
  rtsim::Options o;
  o.dir = tmp.file("driver");
  o.program = "demo";
  rtsim::Driver drv(o);
  QuietUi ui;
  shell::Host host(ui);
  host.initialise(o.dir);
  rtlink::Link& link = host.link();
  rtlink::KernelControl& control = host.ctx().control;
  std::vector<double> start_ms, stop_ms;
  for (int i = 0; i < 7; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    int r = control.start().code();
    if (r != 0) {
      std::fprintf(stderr, "bench_startstop: start failed with %d\n", r);
      return 1;
    }
    start_ms.push_back(ms_since(t0));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the kernel asks for its RT log thread
    t0 = std::chrono::steady_clock::now();
    (void)control.stop();
    while (link.active_service_threads.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    stop_ms.push_back(ms_since(t0));
  }
  benchutil::figure("start_to_running_ms", benchutil::percentile(start_ms, 50));
  benchutil::figure("stop_to_idle_ms", benchutil::percentile(stop_ms, 50));

  // A home with many vision files: the plug-in tree is the home.
  for (int d = 0; d < 100; ++d) {
    std::string dir = home + "/flash/set" + std::to_string(d);
    std::filesystem::create_directories(dir);
    for (int f = 0; f < 1000; ++f)
      if (std::FILE* fp = std::fopen((dir + "/p" + std::to_string(f) + ".png").c_str(), "w")) std::fclose(fp);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // older than the tree's trust margin
  auto t_walk = std::chrono::steady_clock::now();
  plugins::PluginTree fresh;
  (void)fresh.candidates(home + "/");
  benchutil::figure("plugin_tree_walk_ms_100k_files", ms_since(t_walk));
  std::vector<double> big_ms;
  for (int i = 0; i < 5; ++i) {
    while (link.active_service_threads.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    auto t0 = std::chrono::steady_clock::now();
    if (int r = control.start().code(); r != 0) {
      std::fprintf(stderr, "bench_startstop: start with many files failed with %d\n", r);
      return 1;
    }
    big_ms.push_back(ms_since(t0));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    (void)control.stop();
  }
  benchutil::figure("start_to_running_ms_100k_files", benchutil::percentile(big_ms, 50));
  platform::set_home("");
  return 0;
}
