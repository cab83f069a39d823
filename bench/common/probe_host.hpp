// A benchmark's host: the development driver in this process running the
// wake-probe kernel program, a host context, and the part of a start the
// host-call ring needs (dispatcher threads serving).
#pragma once
#include <cstdio>
#include <string>

#include "driver/driver.hpp"
#include "rtlink/messages.hpp"
#include "shell/host_context.hpp"
#include "support/mini_start.hpp"
#include "support/temp_dir.hpp"

namespace benchutil {

struct ProbeHost {
  testsupport::TempDir tmp;
  rtsim::Driver drv{options(tmp.path())};
  rtlink::DebugView view;
  shell::HostContext ctx{view};
  testsupport::MiniRun run = testsupport::mini_start(ctx, tmp.path(), true);

  // false (with a line naming the failing step) when the start failed.
  bool ok(const char* bench) const {
    if (run.error.empty()) return true;
    std::fprintf(stderr, "%s: start failed at %s\n", bench, run.error.c_str());
    return false;
  }
  rtsim::Kernel& kernel() { return drv.device(0).kernel(); }

 private:
  static rtsim::Options options(const std::string& dir) {
    rtsim::Options o;
    o.dir = dir;
    o.program = "wake-probe";
    return o;
  }
};

}  // namespace benchutil
