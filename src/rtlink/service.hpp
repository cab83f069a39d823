// The service seam: what the start and stop sequences know of a service.
//
// The shell builds the list of services once (host context); the start
// sequence calls prepare() on each before the kernel gets its memory,
// start() on each once the kernel's host-call region is published and then
// serve() on each: nothing takes an entry from the kernel before every
// service has started (a call never meets a service of the run that is not
// ready yet); the stop
// sequence calls stop() on each after the RT-running flag is cleared; the
// host's exit calls teardown(). All four run on the user-interface thread.
// A service that serves host calls also registers them (hostcall/service.hpp).
#pragma once
#include <cstdint>
#include <vector>
#include <memory>
#include <string>

#include "platform/rt_device.hpp"
#include "platform/status.hpp"
#include "rtlink/shared_block.hpp"

namespace rtlink {

class Link;
class HostMessages;
struct HostSettings;

// One kernel run as the services see it, valid from start() to stop().
struct Run {
  Link& link;
  HostMessages& messages;
  const HostSettings& settings;
  sb::View block;
  std::shared_ptr<rtlinkio::RtDevice> device;
  std::uint8_t* host_shared = nullptr;  // host-shared memory
  void* region = nullptr;               // host-call region
};

// A named counter a service shows in the host's statistics.
struct Counter {
  const char* name;
  std::uint64_t value;
};

class Service {
 public:
  virtual ~Service() = default;
  virtual const char* name() const = 0;
  // Start sequence, before the kernel's memory is mapped: 0 or the code the
  // start returns (nothing to undo for the services before it).
  virtual platform::Status prepare() { return {}; }
  // Start sequence, once the host-call region is published: 0 or the code
  // the start returns after stopping.
  virtual platform::Status start(const Run&) { return {}; }
  // Start sequence, once every service has started: a service whose threads
  // take work from the kernel (the host-call dispatcher) begins them here.
  // 0 or the code the start returns after stopping.
  virtual platform::Status serve(const Run&) { return {}; }
  // Stop sequence, after the RT-running flag is cleared (also when the
  // kernel ended by itself). Must be harmless when nothing runs.
  virtual void stop() {}
  // Host exit.
  virtual void teardown() {}
  // Its counters for the statistics (any thread; brief).
  virtual void counters(std::vector<Counter>&) const {}
  // Lines naming its threads that still run after their run ended (a start
  // refused because of them shows these).
  virtual void lingering(std::vector<std::string>&) const {}
};

}  // namespace rtlink
