// The host's statistics: the kernel's state, each service's counters, per
// host call and per vision command its count and run times. Collected from
// the host context (any thread: everything read is atomic) and shown by the
// statistics socket (rthostctl stats), the window's statistics dialog and
// rthostctl status.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class HostContext;

struct CallStats {
  std::uint32_t number = 0;
  std::string name;
  std::uint64_t count = 0;
  std::uint64_t longest_ns = 0;
  std::uint64_t mean_ns = 0;
};

struct ServiceStats {
  std::string name;
  std::vector<std::pair<std::string, std::uint64_t>> counters;
};

struct Statistics {
  bool driver = false;         // an RT device is open
  bool kernel_running = false;
  std::uint32_t cards = 0;
  std::uint64_t uptime_s = 0;  // since the host started
  int vision_workers = 0;
  std::vector<ServiceStats> services;
  std::vector<CallStats> host_calls;       // the ones called at least once
  std::vector<CallStats> vision_commands;  // the same
};

Statistics collect_statistics(HostContext& ctx);
// One JSON object (stable key order; numbers as integers).
std::string statistics_json(const Statistics& s);
// A terminal page; status_only: the first lines (state and services).
std::string statistics_text(const Statistics& s, bool status_only = false);
// The statistics socket's answer to a request line: "json", "text",
// "status", or the vision inspector's requests (vision/inspector.hpp);
// empty for anything else.
std::string statistics_answer(HostContext& ctx, std::string_view request);

}  // namespace shell
