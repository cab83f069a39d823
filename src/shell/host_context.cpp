#include "shell/host_context.hpp"

#include <chrono>
#include <thread>

namespace shell {

HostContext::HostContext(rtlink::MessageView& v) : view(v) {
  table.clear();
  add(dispatcher);
  add(rt_log);
  add(core_calls);
  add(files);
  add(ports);
  add(ecat);
  add(render);
  add(vision);
  control.set_services(services_);
}

HostContext::~HostContext() {
  // Service threads hold references into this context until they leave.
  link.rt_running.store(false, std::memory_order_release);
  link.wake_service_threads();
  (void)wait_service_threads(5000);
  for (auto it = services_.rbegin(); it != services_.rend(); ++it) (*it)->teardown();
}

bool HostContext::wait_service_threads(int timeout_ms) {
  for (int i = 0; i < timeout_ms / 5; ++i) {
    if (link.active_service_threads.load(std::memory_order_acquire) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return link.active_service_threads.load(std::memory_order_acquire) == 0;
}

}  // namespace shell
