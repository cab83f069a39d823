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
// thread (a plug-in's function or exit function asking the manager) reads
// without locking again; a change asked for from there is refused (212), as
// it would wait for itself.
//
// Loading and unloading are serialised by a second lock, the load lock,
// held for a whole operation (a directory load, one load, an unload). A
// library is loaded and its kext_pluginInit run on a loader thread of its
// own, outside the registry lock, and the operation waits for it at most
// the load time limit: a library whose constructors or kext_pluginInit
// fault is refused with a crash report, one that does not return in time
// is reported and left behind, and until it returns every further load or
// unload is refused with 212 and a message naming it. Constructors are
// tried first in a child process (a fault or a hang there would otherwise
// leave the dynamic loader's own lock held), so only kext_pluginInit ever
// runs unfinished in the host.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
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
  bool try_lock_for(std::chrono::milliseconds t) RT_THREAD_ANNOTATION(try_acquire_capability(true)) {
    return mu_.try_lock_for(t);
  }

 private:
  std::shared_timed_mutex mu_;
};

struct PluginRecord {
  std::string name;                  // lower case; "inner" for record 0
  void* module = nullptr;            // dlopen handle; none for the inner plug-in
  KextExitFunction exit = nullptr;
  std::vector<FunctionRecord> functions;
};

inline constexpr std::size_t kMaxPlugins = 99;
// How long a load waits for one library: its constructors (trial load),
// dlopen and kext_pluginInit.
inline constexpr std::chrono::milliseconds kDefaultLoadLimit{10000};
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
  void release_after_fault() override;

  // The time limit of one library's load (tests shorten it).
  void set_load_limit(std::chrono::milliseconds limit) { load_limit_ms_.store(limit.count()); }
  // The plug-in whose loading has not returned, or empty.
  std::string stuck_load();

  // Registry names in order (tests, diagnostics).
  std::vector<std::string> plugin_names();

 private:
  class Reader;
  class Writer;
  class LoadLock;
  struct LoadJob;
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

  // The directory load: 0, 9969, 9970, or 212 when a library did not
  // return in time. Skipped pairs are reported in the message view.
  std::int32_t load_all() RT_REQUIRES(load_mu_);
  // A pair (library, descriptor) into the registry: 0 or the code.
  std::int32_t register_pair(const std::string& library, const std::string& descriptor) RT_REQUIRES(load_mu_);
  // Loads the library and runs its kext_pluginInit into info on a loader
  // thread, waiting at most the load time limit: 0 or the code.
  std::int32_t load_library(const std::string& path, KextInfoBlock& info, void*& module) RT_REQUIRES(load_mu_);
  // 0, or 212 (with a message) while a library's loading has not returned.
  std::int32_t refused_while_stuck(const char* what) RT_REQUIRES(load_mu_);
  void unload(PluginRecord& r) RT_REQUIRES(mu_);
  void register_inner() RT_REQUIRES(mu_);
  void reindex() RT_REQUIRES(mu_);
  const FunctionRecord* find_function(std::string_view name) RT_REQUIRES_SHARED(mu_);
  bool has_plugin(std::string_view name) RT_REQUIRES_SHARED(mu_);
  std::int32_t all_functions() RT_REQUIRES_SHARED(mu_);
  std::int32_t refused_inside(const char* what);
  bool inside() const;

  vision::VisionService& vision_;
  rtlink::HostMessages& messages_;
  SharedMutex mu_;
  std::vector<PluginRecord> registry_ RT_GUARDED_BY(mu_);
  // Entry address -> where the function is registered.
  std::unordered_map<std::uint64_t, Where> by_entry_ RT_GUARDED_BY(mu_);
  std::string dir_ RT_GUARDED_BY(mu_);
  // The directory tree's candidates, kept between searches.
  platform::Mutex tree_mu_;
  PluginTree tree_ RT_GUARDED_BY(tree_mu_);

  platform::Mutex load_mu_;
  std::shared_ptr<LoadJob> stuck_ RT_GUARDED_BY(load_mu_);
  std::atomic<std::int64_t> load_limit_ms_{kDefaultLoadLimit.count()};
};

}  // namespace plugins
