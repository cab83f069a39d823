// What the vision service asks of the plug-in layer. The plug-in manager
// sits above the vision service and hands itself down through this
// interface (VisionService::set_plugins); without it the service runs with
// an empty plug-in registry.
#pragma once
#include <cstdint>

namespace vision {

struct Ctx;

class PluginHooks {
 public:
  virtual ~PluginHooks() = default;
  // Vision start, once the object table is ready: 0, or the code the start
  // fails with.
  virtual std::int32_t init() = 0;
  // Command 1 (the function list) and command 8 (a call of a registered
  // function), with the result of a command handler.
  virtual std::int32_t list(Ctx& c) = 0;
  virtual std::int32_t call(Ctx& c) = 0;
  // A fault ended the calling worker inside a command: whatever lock of the
  // plug-in layer this thread held is given back.
  virtual void release_after_fault() {}
};

}  // namespace vision
