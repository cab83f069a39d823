// The plug-in manager: the registry of plug-ins and their functions, the
// plug-in directory, loading (descriptor, library, information block,
// registration) and unloading, the queries behind the exported ky_ext_
// functions, and commands 1 and 8 for the vision service.
//
// Record 0 of the registry is the inner plug-in ("inner", the 14 functions
// through which the kernel manages plug-ins); loaded plug-ins follow in load
// order. Registry changes take the registry lock exclusively; readers and
// every call of a plug-in function hold it shared, so no library is unloaded
// while a function of it runs. Code running inside the lock on the same
// thread (a plug-in's kext_pluginInit or function asking the manager)
// reads without locking again; a change asked for from there is refused
// (212), as it would wait for itself.
#pragma once
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/thread_annotations.hpp"
#include "plugins/descriptor.hpp"
#include "plugins/tree_walk.hpp"
#include "rtlink/host_messages.hpp"
#include "vision/plugin_hooks.hpp"
#include "vision/vision_service.hpp"

#define RT_ACQUIRE_SHARED(...) RT_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RT_RELEASE_SHARED(...) RT_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RT_RELEASE_GENERIC(...) RT_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define RT_REQUIRES_SHARED(...) RT_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))

namespace plugins {

class RT_CAPABILITY("mutex") SharedMutex {
 public:
  void lock() RT_ACQUIRE() { mu_.lock(); }
  void unlock() RT_RELEASE() { mu_.unlock(); }
  void lock_shared() RT_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() RT_RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

struct PluginRecord {
  std::string name;                  // lower case; "inner" for record 0
  void* module = nullptr;            // dlopen handle; none for the inner plug-in
  KextExitFunction exit = nullptr;
  std::vector<FunctionRecord> functions;
};

inline constexpr std::size_t kMaxPlugins = 99;
inline constexpr const char* kInnerName = "inner";

class PluginManager final : public vision::PluginHooks {
 public:
  PluginManager(vision::VisionService& vision, rtlink::HostMessages& messages);
  ~PluginManager() override;
  PluginManager(const PluginManager&) = delete;
  PluginManager& operator=(const PluginManager&) = delete;

  // ---- the operations behind the exported functions ----
  std::int32_t manager_init();
  std::int32_t load_plugin(std::string_view name);
  std::int32_t load_plugins();
  std::int32_t unload_plugin(std::string_view name);
  std::int32_t unload_plugins();
  std::int32_t plugin_count();
  std::int32_t plugin_func_count(std::string_view name);
  std::int32_t inner_func_count();
  std::int32_t func_count();
  bool func_valid(std::string_view name);
  bool plugin_valid(std::string_view name);
  std::string func_plugin(std::string_view name);
  std::string ext_path();
  std::int32_t set_ext_path(std::string_view path);
  std::int32_t func_info(std::string_view name, KextParamList* list_template);
  std::int32_t func_info_all(KextFuncInfo* records, std::int32_t max);

  // ---- vision::PluginHooks ----
  std::int32_t init() override { return manager_init(); }
  std::int32_t list(vision::Ctx& c) override;
  std::int32_t call(vision::Ctx& c) override;

  // Registry names in order (tests, diagnostics).
  std::vector<std::string> plugin_names();

 private:
  class Reader;
  class Writer;
  struct ObjectParam {
    std::int32_t row = 0;
    std::int32_t work = 0;  // the row, or a temporary row of the worker
    bool out = false;
    std::int32_t index = 0;
  };
  // Command 8 from the row locks on (steps 2 to 8).
  static std::int32_t run_call(vision::Ctx& c, KextParamList* P, ObjectParam* objs, std::size_t m, std::int32_t t);
  struct Where {
    std::size_t plugin;
    std::size_t function;
  };

  // The directory load: 0, 9969 or 9970.
  std::int32_t load_all() RT_REQUIRES(mu_);
  // A pair (library, descriptor) into the registry: 0 or the code.
  std::int32_t register_pair(const std::string& library, const std::string& descriptor) RT_REQUIRES(mu_);
  // Loads the library and runs its kext_pluginInit into info: 0 or the code.
  std::int32_t load_library(const std::string& path, KextInfoBlock& info, void*& module) RT_REQUIRES(mu_);
  void unload(PluginRecord& r) RT_REQUIRES(mu_);
  void register_inner() RT_REQUIRES(mu_);
  void reindex() RT_REQUIRES(mu_);
  const FunctionRecord* find_function(std::string_view name) RT_REQUIRES_SHARED(mu_);
  bool has_plugin(std::string_view name) RT_REQUIRES_SHARED(mu_);
  std::int32_t all_functions() RT_REQUIRES_SHARED(mu_);
  std::int32_t refused_inside(const char* what);
  bool inside() const;
  friend void release_registry_after_fault(void* manager);

  vision::VisionService& vision_;
  rtlink::HostMessages& messages_;
  SharedMutex mu_;
  std::vector<PluginRecord> registry_ RT_GUARDED_BY(mu_);
  // Entry address -> where the function is registered.
  std::unordered_map<std::uint64_t, Where> by_entry_ RT_GUARDED_BY(mu_);
  std::string dir_ RT_GUARDED_BY(mu_);
  // The directory tree's candidates, kept between searches.
  PluginTree tree_ RT_GUARDED_BY(mu_);
};

}  // namespace plugins
