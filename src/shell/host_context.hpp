// The host context: everything the host's layers share, owned by the shell
// and handed by reference to what needs it. There is no process-wide host
// state besides the crash reporter's prepared path (a signal handler cannot
// be handed a context) and the home directory setting of platform/paths.
//
// The services are listed once, in the order the start and stop sequences
// drive them. Adding a service: its own directory or files, a member here,
// and one add() line in the constructor.
#pragma once
#include <chrono>
#include <vector>

#include "ecat/ecat_service.hpp"
#include "hostcall/core_calls.hpp"
#include "hostcall/dispatcher.hpp"
#include "hostcall/file_service.hpp"
#include "hostcall/service.hpp"
#include "hostcall/table.hpp"
#include "netio/port_service.hpp"
#include "rtlink/host_messages.hpp"
#include "rtlink/kernel_control.hpp"
#include "rtlink/link.hpp"
#include "rtlink/messages.hpp"
#include "render/render_service.hpp"
#include "rtlink/rt_log.hpp"
#include "plugins/manager.hpp"
#include "vision/vision_service.hpp"

namespace shell {

class HostContext {
 public:
  // view: the message view of the user interface (user-interface thread).
  explicit HostContext(rtlink::MessageView& view);
  ~HostContext();
  HostContext(const HostContext&) = delete;
  HostContext& operator=(const HostContext&) = delete;

  rtlink::MessageView& view;
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  rtlink::HostMessages messages;
  rtlink::Link link;
  rtlink::KernelControl control{link, messages, view};
  hostcall::Table table;

  // The services, in start order.
  hostcall::Dispatcher dispatcher{link, table, messages};
  rtlink::RtLog rt_log{control, messages};
  hostcall::CoreCalls core_calls{table, rt_log};
  filesvc::FileService files{messages};
  netio::PortService ports{link, messages};
  ecat::EcatService ecat{dispatcher, messages};
  render::RenderService render;
  vision::VisionService vision{link, messages};
  // The plug-in layer, hooked into the vision service (its initialisation
  // at every vision start, commands 1 and 8).
  plugins::PluginManager plugins{vision, messages};

  const std::vector<rtlink::Service*>& services() const { return services_; }
  // Waits until every service thread of the last run has left (at most
  // timeout_ms); true when none is left.
  bool wait_service_threads(int timeout_ms);

 private:
  void add(rtlink::Service& s) { services_.push_back(&s); }
  void add(hostcall::HostCallService& s) {
    services_.push_back(&s);
    s.register_calls(table);
  }
  std::vector<rtlink::Service*> services_;
};

}  // namespace shell
