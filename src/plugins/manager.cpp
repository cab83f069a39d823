#include "plugins/manager.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/fault_guard.hpp"
#include "platform/paths.hpp"
#include "rtlink/crash_dump.hpp"
#include "plugins/exports.hpp"
#include "plugins/registry_lock.hpp"
#include "plugins/tree_walk.hpp"

namespace plugins {

namespace {

std::atomic<PluginManager*> g_exported{nullptr};

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// True when addr lies in an executable segment of the loaded library.
bool in_code_of(void* module, std::uint64_t addr) {
  link_map* lm = nullptr;
  if (::dlinfo(module, RTLD_DI_LINKMAP, &lm) != 0 || !lm) return false;
  struct Query {
    const link_map* lm;
    std::uint64_t addr;
    bool found;
  } q{lm, addr, false};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* p) -> int {
        auto* q = static_cast<Query*>(p);
        if (info->dlpi_addr != q->lm->l_addr || !info->dlpi_name || !q->lm->l_name ||
            std::strcmp(info->dlpi_name, q->lm->l_name) != 0)
          return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
          std::uint64_t lo = info->dlpi_addr + ph.p_vaddr;
          if (q->addr >= lo && q->addr < lo + ph.p_memsz) q->found = true;
        }
        return 1;
      },
      &q);
  return q.found;
}

bool is_library(const Candidate& c) { return c.extension == ".dll" || c.extension == ".so"; }

// What a load code means, for the message view.
const char* load_code_text(std::int32_t code) {
  switch (code) {
    case code::kNotReady: return "its loading did not return in time";
    case code::kLoadFailed: return "the library cannot be loaded";
    case code::kNoEntry: return "no kext_pluginInit, or a descriptor function it does not name";
    case code::kVersion: return "its version is below 0.1";
    case code::kDescriptor: return "the descriptor cannot be read or parsed";
    case code::kStructure: return "the descriptor has no root, version or function element";
    case code::kParam: return "a name, ptype, dtype or length of the descriptor";
    case code::kDuplicate: return "a plug-in or function of that name is registered";
    case KEXT_ERR_NO_ROOM: return "a function's parameters do not fit the mailbox";
    default: return "kext_pluginInit refused the load";
  }
}

std::string stem_of(const std::string& path) { return std::filesystem::path(path).stem().string(); }

}  // namespace

thread_local const PluginManager* t_holder = nullptr;
thread_local int t_mode = 0;
thread_local PluginManager* t_load_holder = nullptr;

PluginManager* exported_manager() { return g_exported.load(std::memory_order_acquire); }

// The exported functions live in their own files; this keeps them in every
// program that has a manager (plug-ins resolve them when they are loaded).
__attribute__((used)) void* const* const kKeepExports = kExportedEntryPoints;

bool PluginManager::inside() const { return t_holder == this && t_mode != 0; }

std::int32_t PluginManager::refused_inside(const char* what) {
  messages_.post_any_thread("%s refused: asked for from inside a plug-in\r\n", what);
  return code::kNotReady;
}

// The holders' destructors never ran: what the thread-locals say this
// thread holds is given back.
void PluginManager::release_after_fault() RT_NO_THREAD_SAFETY_ANALYSIS {
  if (t_holder == this) {
    if (t_mode == kHeldShared) mu_.unlock_shared();
    else if (t_mode == kHeldExclusive) mu_.unlock();
    t_mode = 0;
    t_holder = nullptr;
  }
  if (t_load_holder == this) {
    t_load_holder = nullptr;
    load_mu_.unlock();
  }
}

// ---------------------------------------------------------------- life

PluginManager::PluginManager(vision::VisionService& vision, rtlink::HostMessages& messages)
    : vision_(vision), messages_(messages) {
  vision_.set_plugins(this);
  g_exported.store(this, std::memory_order_release);
}

PluginManager::~PluginManager() {
  if (vision_.plugins() == this) vision_.set_plugins(nullptr);
  PluginManager* self = this;
  g_exported.compare_exchange_strong(self, nullptr);
  // A worker stuck inside a plug-in function holds the registry shared:
  // its libraries then stay loaded rather than the host waiting for it.
  if (!mu_.try_lock_for(std::chrono::milliseconds(500))) {
    messages_.post_any_thread("plug-ins left loaded: a plug-in function has not returned\r\n");
    return;
  }
  t_holder = this;
  t_mode = kHeldExclusive;
  while (registry_.size() > 1) {
    unload(registry_.back());
    registry_.pop_back();
  }
  t_mode = 0;
  t_holder = nullptr;
  mu_.unlock();
}

void PluginManager::reindex() {
  by_entry_.clear();
  for (std::size_t p = 0; p < registry_.size(); ++p)
    for (std::size_t f = 0; f < registry_[p].functions.size(); ++f)
      by_entry_.emplace(registry_[p].functions[f].entry, Where{p, f});
}

void PluginManager::register_inner() {
  PluginRecord inner;
  inner.name = kInnerName;
  auto param = [](const char* name, std::int32_t ptype, std::int32_t dtype, std::uint16_t length, bool out) {
    ParamDesc d;
    std::strncpy(d.name, name, kNameMax);
    for (char& c : d.name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    d.ptype = ptype;
    d.dtype = dtype;
    d.length = length;
    d.isout = out ? 1 : 0;
    return d;
  };
  const ParamDesc name = param("pluginName", KEXT_STRING, 0, 0, false);
  const ParamDesc count = param("tableid", KEXT_TABLE, KEXT_INT32, 1, true);
  const ParamDesc text = param("tableid", KEXT_TABLE, KEXT_CHAR, 32, true);
  const std::vector<ParamDesc> params[14] = {
      {name}, {}, {name}, {}, {count}, {name, count}, {count}, {count}, {name, count}, {name, count},
      {text}, {param("funcName", KEXT_STRING, 0, 0, false), text}, {text}, {param("path", KEXT_STRING, 0, 0, false)}};
  for (std::size_t i = 0; i < 14; ++i) {
    FunctionRecord f;
    f.name = kInnerFunctions[i].name;
    f.entry = reinterpret_cast<std::uintptr_t>(kInnerFunctions[i].fn);
    f.params = params[i];
    inner.functions.push_back(std::move(f));
  }
  registry_.push_back(std::move(inner));
}

std::int32_t PluginManager::manager_init() {
  if (inside()) return refused_inside("kext_managerInit");
  LoadLock l(*this);
  if (std::int32_t r = refused_while_stuck("the plug-in load of this start"); r != 0) return r;
  std::string dir;
  {
    Writer w(*this);
    // The records of the last run are dropped as they are: their libraries
    // stay loaded and load again as the copy already in memory.
    registry_.clear();
    if (dir_.empty()) {
      std::string exe = platform::executable_dir();
      if (!exe.empty() && exe.back() == '/' && exe.size() < kPathSize) dir_ = exe;
    }
    register_inner();
    reindex();
    dir = dir_;
  }
  std::error_code ec;
  if (dir.empty() || !std::filesystem::is_directory(dir, ec)) return 0;
  // The directory load (only the inner plug-in is registered now).
  return load_all();
}

// ---------------------------------------------------------------- loading

std::int32_t PluginManager::load_plugins() {
  if (inside()) return refused_inside("ky_ext_loadPlugins");
  LoadLock l(*this);
  if (std::int32_t r = refused_while_stuck("ky_ext_loadPlugins"); r != 0) return r;
  {
    Reader r(*this);
    if (registry_.size() > 1) return 0;
  }
  return load_all();
}

std::int32_t PluginManager::load_all() {
  std::string dir;
  {
    Reader r(*this);
    dir = dir_;
  }
  std::vector<Candidate> pairs, all;
  {
    platform::MutexLock g(tree_mu_);
    all = tree_.candidates(dir);
  }
  for (const Candidate& c : all) {
    if (!is_library(c)) continue;
    if (c.described) pairs.push_back(c);
    else messages_.post_any_thread("plug-in %s skipped: no descriptor %s\r\n", c.library.c_str(), c.descriptor.c_str());
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i >= kMaxPlugins) {
      messages_.post_any_thread("plug-in load stopped at %s: more than %zu plug-ins (9970)\r\n",
                                pairs[i].library.c_str(), kMaxPlugins);
      return code::kTooMany;
    }
    bool duplicate = false;
    {
      Reader r(*this);
      duplicate = has_plugin(pairs[i].stem);
    }
    if (duplicate) {
      messages_.post_any_thread("plug-in load stopped at %s: a plug-in named %s is loaded (9969)\r\n",
                                pairs[i].library.c_str(), pairs[i].stem.c_str());
      return code::kDuplicate;
    }
    // A pair that fails to register is skipped (register_pair says why);
    // one whose loading does not return ends the load.
    if (register_pair(pairs[i].library, pairs[i].descriptor) == code::kNotReady) return code::kNotReady;
  }
  return 0;
}

std::int32_t PluginManager::load_plugin(std::string_view name) {
  if (inside()) return refused_inside("ky_ext_loadPlugin");
  LoadLock l(*this);
  if (std::int32_t r = refused_while_stuck("ky_ext_loadPlugin"); r != 0) return r;
  std::string dir;
  {
    Reader r(*this);
    if (has_plugin(name)) return code::kDuplicate;
    dir = dir_;
  }
  Candidate found;
  {
    platform::MutexLock g(tree_mu_);
    for (const Candidate& c : tree_.candidates(dir))
      if (c.extension == ".dll" && c.stem == name && c.described) {
        found = c;
        break;
      }
  }
  return register_pair(found.library, found.descriptor);
}

// One library's load, shared by the operation that waits for it and the
// loader thread that does it; the thread outlives a wait that gave up.
struct PluginManager::LoadJob {
  std::string path;
  std::chrono::steady_clock::time_point deadline;
  rtlink::HostMessages* messages = nullptr;
  const PluginManager* owner = nullptr;
  KextInfoBlock info{};
  void* module = nullptr;
  std::int32_t code = 0;
  const char* why = nullptr;  // a refusal the view is told about
  char detail[128] = {};      // and what the trial load saw
  std::atomic<const char*> step{"the trial load of its constructors"};
  std::atomic<bool> in_trial{true};
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;       // the result is ready (mu)
  bool abandoned = false;  // the operation gave up waiting (mu)
  std::atomic<bool> finished{false};  // the thread has let go of everything

  void run();
  bool trial_load();
  void refuse(std::int32_t c, const char* text) {
    code = c;
    why = text;
  }
};

// The constructors of a library that is not loaded yet run first in a
// child process: a fault or a hang there costs the child, not the host
// (unwinding out of the dynamic loader would leave its lock held). False
// with the refusal set when the library must not be loaded here.
bool PluginManager::LoadJob::trial_load() {
  if (void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    ::dlclose(h);
    return true;  // loaded already: no constructor runs again
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return true;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return true;
  }
  if (pid == 0) {
    ::close(fds[0]);
    void* h = nullptr;
    platform::FaultInfo fault;
    if (!platform::guarded([&] { h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }, &fault)) {
      (void)!::write(fds[1], &fault, sizeof(fault));
      ::_exit(3);
    }
    ::_exit(h ? 0 : 1);
  }
  ::close(fds[1]);
  platform::FaultInfo fault;
  std::size_t got = 0;
  bool in_time = true;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      in_time = false;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 100)));
    if (n <= 0) continue;
    ssize_t r = ::read(fds[0], reinterpret_cast<char*>(&fault) + got, sizeof(fault) - got);
    if (r > 0) got += static_cast<std::size_t>(r);
    else if (r == 0 || errno != EINTR) break;  // the child ended
  }
  ::close(fds[0]);
  if (!in_time) ::kill(pid, SIGKILL);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (!in_time) {
    refuse(code::kLoadFailed, "its constructors did not return in time (trial load)");
    return false;
  }
  if ((WIFEXITED(st) && WEXITSTATUS(st) == 3) || WIFSIGNALED(st)) {
    int signo = got == sizeof(fault) ? fault.signo : (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    std::snprintf(detail, sizeof(detail), "its library faults while it is loaded (signal %d at 0x%llx)", signo,
                  static_cast<unsigned long long>(fault.address));
    refuse(code::kLoadFailed, "its constructors fault (trial load)");
    return false;
  }
  return true;
}

void PluginManager::LoadJob::run() {
  t_holder = owner;
  t_mode = kLoaderThread;
  std::memset(&info, 0, sizeof(info));
  info.count = 0;
  info.major = 99;
  info.minor = 99;
  info.exit_function = nullptr;
  void* h = nullptr;
  std::int32_t r = 0;
  bool faulted = false;
  platform::FaultInfo fault;
  bool tried = trial_load();
  in_trial.store(false);
  if (tried) {
    step.store("dlopen");
    h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto* init = h ? reinterpret_cast<std::int32_t (*)(KextInfoBlock*)>(::dlsym(h, "kext_pluginInit")) : nullptr;
    if (!h) {
      refuse(code::kLoadFailed, nullptr);
    } else if (!init) {
      ::dlclose(h);
      h = nullptr;
      refuse(code::kNoEntry, nullptr);
    } else {
      step.store("kext_pluginInit");
      faulted = !platform::guarded([&] { r = init(&info); }, &fault);
    }
  }
  step.store("the checks of its information block");
  if (faulted) {
    // Nothing of the library runs again: not its exit function, not its
    // destructors (it stays mapped, unused).
    refuse(code::kLoadFailed, "its kext_pluginInit faults");
    std::lock_guard<std::mutex> g(mu);
    if (!abandoned) rtlink::crash_dump_filter(*messages, fault);
    h = nullptr;
  } else if (h) {
    // The block is the plug-in's word; only what it says about its own code
    // is ever called.
    auto exit_ok = [&] {
      return info.exit_function == nullptr || in_code_of(h, reinterpret_cast<std::uintptr_t>(info.exit_function));
    };
    const char* lie = nullptr;
    if (!exit_ok()) {
      lie = "its exit function lies outside the library";
    } else if (r == 0) {
      if (info.count < 0 || info.count > KEXT_MAX_FUNCS) {
        lie = "its function count is outside 0..99";
      } else {
        for (std::int32_t k = 0; k < info.count && !lie; ++k) {
          const KextFuncEntry& e = info.funcs[k];
          if (std::memchr(e.name, '\0', sizeof(e.name)) == nullptr) lie = "a function name has no end within its field";
          else if (e.address && !in_code_of(h, reinterpret_cast<std::uintptr_t>(e.address)))
            lie = "a function address lies outside the library";
        }
      }
    }
    std::int32_t c = 0;
    if (lie) c = code::kNoEntry;
    else if (r != 0) c = r;
    else if (info.major * 100 + info.minor < kApiVersion) c = code::kVersion;
    if (c != 0) {
      refuse(c, lie);
      if (exit_ok() && info.exit_function) {
        step.store("its exit function");
        (void)platform::guarded([&] { info.exit_function(); });
      }
      ::dlclose(h);
      h = nullptr;
    } else {
      info.module = reinterpret_cast<std::uintptr_t>(h);
    }
  }
  module = h;
  bool given_up;
  {
    std::lock_guard<std::mutex> g(mu);
    done = true;
    given_up = abandoned;
  }
  cv.notify_all();
  if (given_up && module) {
    // Nobody registers it any more.
    if (info.exit_function) (void)platform::guarded([&] { info.exit_function(); });
    ::dlclose(module);
  }
  t_mode = 0;
  t_holder = nullptr;
  finished.store(true, std::memory_order_release);
}

std::int32_t PluginManager::refused_while_stuck(const char* what) {
  if (!stuck_) return 0;
  if (stuck_->finished.load(std::memory_order_acquire)) {
    if (what) messages_.post_any_thread("plug-in %s: its loading has returned at last\r\n", stuck_->path.c_str());
    stuck_.reset();
    return 0;
  }
  if (what) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - stuck_->began);
    messages_.post_any_thread("%s refused: plug-in %s has been in %s for %lld s\r\n", what, stuck_->path.c_str(),
                              stuck_->step.load(), static_cast<long long>(secs.count()));
  }
  return code::kNotReady;
}

std::string PluginManager::stuck_load() {
  LoadLock l(*this);
  (void)refused_while_stuck(nullptr);
  return stuck_ ? stuck_->path : std::string();
}

std::int32_t PluginManager::load_library(const std::string& path, KextInfoBlock& info, void*& module) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(load_limit_ms_.load());
  auto job = std::make_shared<LoadJob>();
  job->path = path;
  job->deadline = deadline;
  job->messages = &messages_;
  job->owner = this;
  std::thread t;
  try {
    t = std::thread([job] { job->run(); });
  } catch (...) {
    return code::kLoadFailed;
  }
  {
    std::unique_lock<std::mutex> lk(job->mu);
    bool done = job->cv.wait_until(lk, deadline, [&] { return job->done; });
    // The trial load ends itself at the deadline (its child is killed):
    // that little while more is waited for, so that it reports.
    if (!done && job->in_trial.load())
      done = job->cv.wait_until(lk, deadline + std::chrono::seconds(1), [&] { return job->done; });
    if (!done) {
      job->abandoned = true;
      lk.unlock();
      t.detach();
      stuck_ = job;
      messages_.post_any_thread("plug-in %s: %s has not returned within %lld ms; loading and unloading "
                                "are refused until it does\r\n",
                                path.c_str(), job->step.load(), static_cast<long long>(load_limit_ms_.load()));
      return code::kNotReady;
    }
  }
  t.join();
  if (job->detail[0]) messages_.post_any_thread("plug-in %s: %s\r\n", path.c_str(), job->detail);
  if (job->why) messages_.post_any_thread("plug-in %s refused: %s\r\n", path.c_str(), job->why);
  if (job->code != 0) return job->code;
  std::memcpy(&info, &job->info, sizeof(info));
  module = job->module;
  return 0;
}

std::int32_t PluginManager::register_pair(const std::string& library, const std::string& descriptor) {
  auto skipped = [&](std::int32_t c) {
    if (c != code::kNotReady)
      messages_.post_any_thread("plug-in %s skipped: %s (%d)\r\n", library.empty() ? "(none found)" : library.c_str(),
                                load_code_text(c), c);
    return c;
  };
  Parsed parsed = parse_descriptor_file(descriptor);
  if (parsed.code != 0) return skipped(parsed.code);
  std::string name = lower(stem_of(descriptor));
  // The plug-in name field holds 31 characters.
  if (name.size() > kNameMax) return skipped(code::kParam);
  auto info = std::make_unique<KextInfoBlock>();
  void* module = nullptr;
  if (std::int32_t r = load_library(library, *info, module); r != 0) return skipped(r);
  PluginRecord rec;
  rec.name = name;
  rec.module = module;
  rec.exit = info->exit_function;
  rec.functions = std::move(parsed.functions);
  std::int32_t refused = 0;
  Writer w(*this);
  if (has_plugin(name)) refused = code::kDuplicate;
  for (FunctionRecord& f : rec.functions) {
    if (refused != 0) break;
    if (find_function(f.name)) {
      refused = code::kDuplicate;
      break;
    }
    for (std::int32_t k = 0; k < info->count; ++k) {
      const KextFuncEntry& e = info->funcs[k];
      if (e.address && f.name == e.name) {
        f.entry = reinterpret_cast<std::uintptr_t>(e.address);
        break;
      }
    }
    if (f.entry == 0) refused = code::kNoEntry;
  }
  if (refused != 0) {
    unload(rec);
    return skipped(refused);
  }
  registry_.push_back(std::move(rec));
  reindex();
  return 0;
}

void PluginManager::unload(PluginRecord& r) {
  // A fault in the exit function is contained here (the registry lock is
  // held); the library then stays mapped, unused.
  platform::FaultInfo fault;
  bool ok = true;
  if (r.exit) ok = platform::guarded([&] { r.exit(); }, &fault);
  if (!ok) {
    rtlink::crash_dump_filter(messages_, fault);
    messages_.post_any_thread("plug-in %s: its exit function faults; the library stays loaded\r\n", r.name.c_str());
  } else if (r.module) {
    ::dlclose(r.module);
  }
  r.exit = nullptr;
  r.module = nullptr;
}

std::int32_t PluginManager::unload_plugin(std::string_view name) {
  if (inside()) return refused_inside("ky_ext_unloadPlugin");
  LoadLock l(*this);
  if (std::int32_t r = refused_while_stuck("ky_ext_unloadPlugin"); r != 0) return r;
  Writer w(*this);
  for (std::size_t i = 1; i < registry_.size(); ++i) {
    if (registry_[i].name != name) continue;
    unload(registry_[i]);
    registry_.erase(registry_.begin() + static_cast<std::ptrdiff_t>(i));
    reindex();
    break;
  }
  return 0;
}

std::int32_t PluginManager::unload_plugins() {
  if (inside()) return refused_inside("ky_ext_unloadPlugins");
  LoadLock l(*this);
  if (std::int32_t r = refused_while_stuck("ky_ext_unloadPlugins"); r != 0) return r;
  Writer w(*this);
  while (registry_.size() > 1) {
    unload(registry_.back());
    registry_.pop_back();
  }
  reindex();
  return 0;
}

// ---------------------------------------------------------------- queries

const FunctionRecord* PluginManager::find_function(std::string_view name) {
  for (const PluginRecord& p : registry_)
    for (const FunctionRecord& f : p.functions)
      if (f.name == name) return &f;
  return nullptr;
}

bool PluginManager::has_plugin(std::string_view name) {
  return std::any_of(registry_.begin(), registry_.end(), [&](const PluginRecord& p) { return p.name == name; });
}

std::int32_t PluginManager::all_functions() {
  std::size_t n = 0;
  for (const PluginRecord& p : registry_) n += p.functions.size();
  return static_cast<std::int32_t>(n);
}

std::int32_t PluginManager::plugin_count() {
  Reader r(*this);
  return registry_.empty() ? 0 : static_cast<std::int32_t>(registry_.size() - 1);
}

std::int32_t PluginManager::plugin_func_count(std::string_view name) {
  Reader r(*this);
  for (const PluginRecord& p : registry_)
    if (p.name == name) return static_cast<std::int32_t>(p.functions.size());
  return 0;
}

std::int32_t PluginManager::inner_func_count() {
  Reader r(*this);
  return registry_.empty() ? 0 : static_cast<std::int32_t>(registry_[0].functions.size());
}

std::int32_t PluginManager::func_count() {
  Reader r(*this);
  std::size_t n = 0;
  for (std::size_t i = 1; i < registry_.size(); ++i) n += registry_[i].functions.size();
  return static_cast<std::int32_t>(n);
}

bool PluginManager::func_valid(std::string_view name) {
  Reader r(*this);
  return find_function(name) != nullptr;
}

bool PluginManager::plugin_valid(std::string_view name) {
  Reader r(*this);
  return has_plugin(name);
}

std::string PluginManager::func_plugin(std::string_view name) {
  Reader r(*this);
  for (const PluginRecord& p : registry_)
    for (const FunctionRecord& f : p.functions)
      if (f.name == name) return p.name;
  return {};
}

std::string PluginManager::ext_path() {
  Reader r(*this);
  return dir_;
}

std::int32_t PluginManager::set_ext_path(std::string_view path) {
  if (inside()) return refused_inside("ky_ext_setExtPath");
  std::error_code ec;
  // The directory text holds 255 characters.
  if (path.size() >= kPathSize || !std::filesystem::is_directory(std::string(path), ec)) return 0;
  Writer w(*this);
  dir_ = path;
  return 0;
}

std::vector<std::string> PluginManager::plugin_names() {
  Reader r(*this);
  std::vector<std::string> v;
  for (const PluginRecord& p : registry_) v.push_back(p.name);
  return v;
}

namespace {

// n parameter entries (value -1.0) at dst, each leaving its last byte as
// it was.
void write_entries(std::uint8_t* dst, const std::vector<ParamDesc>& params) {
  for (const ParamDesc& d : params) {
    const double minus_one = -1.0;
    const std::int16_t ptype = static_cast<std::int16_t>(d.ptype);
    const std::uint16_t dtype = static_cast<std::uint16_t>(d.dtype);
    std::memcpy(dst, &minus_one, 8);
    std::memcpy(dst + 8, &ptype, 2);
    std::memcpy(dst + 10, &dtype, 2);
    std::memcpy(dst + 12, &d.length, 2);
    dst[14] = d.isout;
    dst += 16;
  }
}

void write_template(std::uint8_t* dst, const FunctionRecord& f) {
  const std::int32_t n = static_cast<std::int32_t>(f.params.size());
  std::memcpy(dst, &f.entry, 8);
  std::memcpy(dst + 8, &n, 4);
  write_entries(dst + 16, f.params);
}

}  // namespace

std::int32_t PluginManager::func_info(std::string_view name, KextParamList* t) {
  Reader r(*this);
  const FunctionRecord* f = find_function(name);
  if (!f) return code::kNotFoundInfo;
  if (t) write_template(reinterpret_cast<std::uint8_t*>(t), *f);
  return 0;
}

std::int32_t PluginManager::func_info_all(KextFuncInfo* records, std::int32_t max) {
  Reader r(*this);
  std::int32_t written = 0;
  if (!records) return 0;
  auto* out = reinterpret_cast<std::uint8_t*>(records);
  for (const PluginRecord& p : registry_)
    for (const FunctionRecord& f : p.functions) {
      if (written >= max) return written;
      std::uint8_t* rec = out + sizeof(KextFuncInfo) * static_cast<std::size_t>(written);
      std::memcpy(rec, f.name.c_str(), f.name.size() + 1);
      write_template(rec + offsetof(KextFuncInfo, entry), f);
      ++written;
    }
  return written;
}

}  // namespace plugins
