#include "plugins/manager.hpp"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/paths.hpp"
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

std::string stem_of(const std::string& path) { return std::filesystem::path(path).stem().string(); }

}  // namespace

thread_local const PluginManager* t_holder = nullptr;
thread_local int t_mode = 0;

PluginManager* exported_manager() { return g_exported.load(std::memory_order_acquire); }

// The exported functions live in their own files; this keeps them in every
// program that has a manager (plug-ins resolve them when they are loaded).
__attribute__((used)) void* const* const kKeepExports = kExportedEntryPoints;

bool PluginManager::inside() const { return t_holder == this && t_mode != 0; }

std::int32_t PluginManager::refused_inside(const char* what) {
  messages_.post_any_thread("%s refused: asked for from inside a plug-in\r\n", what);
  return code::kNotReady;
}

void release_registry_after_fault(void* p) RT_NO_THREAD_SAFETY_ANALYSIS {
  auto* m = static_cast<PluginManager*>(p);
  t_mode = 0;
  t_holder = nullptr;
  m->mu_.unlock_shared();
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
  Writer w(*this);
  while (registry_.size() > 1) {
    unload(registry_.back());
    registry_.pop_back();
  }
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
  std::error_code ec;
  if (dir_.empty() || !std::filesystem::is_directory(dir_, ec)) return 0;
  // The directory load (only the inner plug-in is registered now).
  return load_all();
}

// ---------------------------------------------------------------- loading

std::int32_t PluginManager::load_plugins() {
  if (inside()) return refused_inside("ky_ext_loadPlugins");
  Writer w(*this);
  if (registry_.size() > 1) return 0;
  return load_all();
}

std::int32_t PluginManager::load_all() {
  std::vector<Candidate> pairs;
  for (const Candidate& c : tree_.candidates(dir_))
    if (c.extension == ".dll" || c.extension == ".so") pairs.push_back(c);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i >= kMaxPlugins) return code::kTooMany;
    if (has_plugin(pairs[i].stem)) return code::kDuplicate;
    // A pair that fails to register is skipped.
    (void)register_pair(pairs[i].library, pairs[i].descriptor);
  }
  return 0;
}

std::int32_t PluginManager::load_plugin(std::string_view name) {
  if (inside()) return refused_inside("ky_ext_loadPlugin");
  Writer w(*this);
  if (has_plugin(name)) return code::kDuplicate;
  Candidate found;
  for (const Candidate& c : tree_.candidates(dir_))
    if (c.extension == ".dll" && c.stem == name) {
      found = c;
      break;
    }
  return register_pair(found.library, found.descriptor);
}

std::int32_t PluginManager::load_library(const std::string& path, KextInfoBlock& info, void*& module) {
  std::memset(&info, 0, sizeof(info));
  info.count = 0;
  info.major = 99;
  info.minor = 99;
  info.exit_function = nullptr;
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return code::kLoadFailed;
  auto* init = reinterpret_cast<std::int32_t (*)(KextInfoBlock*)>(::dlsym(h, "kext_pluginInit"));
  if (!init) {
    ::dlclose(h);
    return code::kNoEntry;
  }
  std::int32_t r = init(&info);
  // The block is the plug-in's word; only what it says about its own code
  // is ever called.
  const char* lie = nullptr;
  auto exit_ok = [&] {
    return info.exit_function == nullptr || in_code_of(h, reinterpret_cast<std::uintptr_t>(info.exit_function));
  };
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
  if (lie) {
    messages_.post_any_thread("plug-in %s refused: %s\r\n", path.c_str(), lie);
    if (exit_ok() && info.exit_function) info.exit_function();
    ::dlclose(h);
    return code::kNoEntry;
  }
  if (r != 0) {
    if (info.exit_function) info.exit_function();
    ::dlclose(h);
    return r;
  }
  info.module = reinterpret_cast<std::uintptr_t>(h);
  if (info.major * 100 + info.minor < kApiVersion) {
    if (info.exit_function) info.exit_function();
    ::dlclose(h);
    return code::kVersion;
  }
  module = h;
  return 0;
}

std::int32_t PluginManager::register_pair(const std::string& library, const std::string& descriptor) {
  Parsed parsed = parse_descriptor_file(descriptor);
  if (parsed.code != 0) return parsed.code;
  std::string name = lower(stem_of(descriptor));
  // The plug-in name field holds 31 characters.
  if (name.size() > kNameMax) return code::kParam;
  auto info = std::make_unique<KextInfoBlock>();
  void* module = nullptr;
  if (std::int32_t r = load_library(library, *info, module); r != 0) return r;
  PluginRecord rec;
  rec.name = name;
  rec.module = module;
  rec.exit = info->exit_function;
  rec.functions = std::move(parsed.functions);
  std::int32_t refused = 0;
  for (FunctionRecord& f : rec.functions) {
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
    if (f.entry == 0) {
      refused = code::kNoEntry;
      break;
    }
  }
  if (refused != 0) {
    unload(rec);
    return refused;
  }
  registry_.push_back(std::move(rec));
  reindex();
  return 0;
}

void PluginManager::unload(PluginRecord& r) {
  if (r.exit) r.exit();
  if (r.module) ::dlclose(r.module);
  r.exit = nullptr;
  r.module = nullptr;
}

std::int32_t PluginManager::unload_plugin(std::string_view name) {
  if (inside()) return refused_inside("ky_ext_unloadPlugin");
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
