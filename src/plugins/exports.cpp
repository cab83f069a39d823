// The exported plug-in manager functions (ky_ext_, kext_managerInit) and
// the two a plug-in calls while it is loaded (kext_initInfo, kext_addFunc).
#include "plugins/exports.hpp"

#include <array>
#include <cctype>
#include <cstring>
#include <string>

#include "plugins/manager.hpp"

namespace {

using plugins::exported_manager;

std::string_view text_of(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// A text handed back to the caller: the thread's own copy, so that a
// registry change on another thread cannot pull it away.
template <std::size_t N>
const char* hand_back(std::array<char, N>& buf, const std::string& s) {
  std::size_t n = std::min(s.size(), N - 1);
  std::memcpy(buf.data(), s.data(), n);
  buf[n] = '\0';
  return buf.data();
}

}  // namespace

extern "C" {

RT_EXPORT int32_t kext_managerInit(void) {
  plugins::PluginManager* m = exported_manager();
  return m ? m->manager_init() : 0;
}

RT_EXPORT int32_t ky_ext_loadPlugin(const char* name) {
  plugins::PluginManager* m = exported_manager();
  return m ? m->load_plugin(text_of(name)) : plugins::code::kDescriptor;
}

RT_EXPORT int32_t ky_ext_loadPlugins(void) {
  plugins::PluginManager* m = exported_manager();
  return m ? m->load_plugins() : 0;
}

RT_EXPORT int32_t ky_ext_unloadPlugin(const char* name) {
  if (plugins::PluginManager* m = exported_manager()) (void)m->unload_plugin(text_of(name));
  return 0;
}

RT_EXPORT int32_t ky_ext_unloadPlugins(void) {
  if (plugins::PluginManager* m = exported_manager()) (void)m->unload_plugins();
  return 0;
}

RT_EXPORT int32_t ky_ext_getPluginCount(void) {
  plugins::PluginManager* m = exported_manager();
  return m ? m->plugin_count() : 0;
}

RT_EXPORT int32_t ky_ext_getPluginFuncCount(const char* name) {
  plugins::PluginManager* m = exported_manager();
  return m ? m->plugin_func_count(text_of(name)) : 0;
}

RT_EXPORT int32_t ky_ext_getInnerFuncCount(void) {
  plugins::PluginManager* m = exported_manager();
  return m ? m->inner_func_count() : 0;
}

RT_EXPORT int32_t ky_ext_getFuncCount(void) {
  plugins::PluginManager* m = exported_manager();
  return m ? m->func_count() : 0;
}

RT_EXPORT int32_t ky_ext_funcVaild(const char* name) {
  plugins::PluginManager* m = exported_manager();
  return m && m->func_valid(text_of(name)) ? 1 : 0;
}

RT_EXPORT int32_t ky_ext_pluginVaild(const char* name) {
  plugins::PluginManager* m = exported_manager();
  return m && m->plugin_valid(text_of(name)) ? 1 : 0;
}

RT_EXPORT const char* ky_ext_getFuncPlugin(const char* name) {
  thread_local std::array<char, KEXT_NAME_SIZE> buf;
  plugins::PluginManager* m = exported_manager();
  return hand_back(buf, m ? m->func_plugin(text_of(name)) : std::string());
}

RT_EXPORT const char* ky_ext_getPluginMVersion(void) {
  static const std::string version = std::to_string(KEXT_API_MAJOR) + "." + std::to_string(KEXT_API_MINOR);
  return version.c_str();
}

RT_EXPORT const char* ky_ext_getExtPath(void) {
  thread_local std::array<char, plugins::kPathSize> buf;
  plugins::PluginManager* m = exported_manager();
  return hand_back(buf, m ? m->ext_path() : std::string());
}

RT_EXPORT int32_t ky_ext_setExtPath(const char* path) {
  if (plugins::PluginManager* m = exported_manager(); m && path) (void)m->set_ext_path(path);
  return 0;
}

RT_EXPORT int32_t ky_ext_getFuncInfo(const char* name, KextParamList* list_template) {
  plugins::PluginManager* m = exported_manager();
  return m ? m->func_info(text_of(name), list_template) : plugins::code::kNotFoundInfo;
}

RT_EXPORT int32_t ky_ext_getFuncInfoAll(KextFuncInfo* records, int32_t max) {
  plugins::PluginManager* m = exported_manager();
  return m ? m->func_info_all(records, max) : 0;
}

RT_EXPORT void kext_initInfo(KextInfoBlock* info, uint16_t major, uint16_t minor, KextExitFunction exit_function) {
  if (!info) return;
  info->major = major;
  info->minor = minor;
  info->count = 0;
  info->module = 0;
  info->exit_function = exit_function;
}

RT_EXPORT int32_t kext_addFunc(KextInfoBlock* info, const char* name, KextFunction function) {
  if (!info || !name || !function) return 0;
  std::size_t len = ::strnlen(name, KEXT_NAME_SIZE);
  if (len == 0 || len > plugins::kNameMax) return KEXT_ERR_NAME;
  // The table has 99 entries: a 100th function is refused, not written
  // past it.
  if (info->count < 0 || info->count >= KEXT_MAX_FUNCS) return KEXT_ERR_NAME;
  KextFuncEntry& e = info->funcs[info->count];
  e.address = function;
  for (std::size_t i = 0; i <= len; ++i) e.name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  ++info->count;
  return 0;
}

}  // extern "C"

namespace plugins {
void* const kExportedEntryPoints[] = {
    reinterpret_cast<void*>(&kext_managerInit),        reinterpret_cast<void*>(&ky_ext_loadPlugin),
    reinterpret_cast<void*>(&ky_ext_loadPlugins),      reinterpret_cast<void*>(&ky_ext_unloadPlugin),
    reinterpret_cast<void*>(&ky_ext_unloadPlugins),    reinterpret_cast<void*>(&ky_ext_getPluginCount),
    reinterpret_cast<void*>(&ky_ext_getPluginFuncCount), reinterpret_cast<void*>(&ky_ext_getInnerFuncCount),
    reinterpret_cast<void*>(&ky_ext_getFuncCount),     reinterpret_cast<void*>(&ky_ext_funcVaild),
    reinterpret_cast<void*>(&ky_ext_pluginVaild),      reinterpret_cast<void*>(&ky_ext_getFuncPlugin),
    reinterpret_cast<void*>(&ky_ext_getPluginMVersion), reinterpret_cast<void*>(&ky_ext_getExtPath),
    reinterpret_cast<void*>(&ky_ext_setExtPath),       reinterpret_cast<void*>(&ky_ext_getFuncInfo),
    reinterpret_cast<void*>(&ky_ext_getFuncInfoAll),   reinterpret_cast<void*>(&kext_initInfo),
    reinterpret_cast<void*>(&kext_addFunc),
    // The parameter functions (params.cpp).
    reinterpret_cast<void*>(&kext_getParamVal),        reinterpret_cast<void*>(&kext_getParamChar),
    reinterpret_cast<void*>(&kext_getParamInt8),       reinterpret_cast<void*>(&kext_getParamUInt8),
    reinterpret_cast<void*>(&kext_getParamInt16),      reinterpret_cast<void*>(&kext_getParamUInt16),
    reinterpret_cast<void*>(&kext_getParamInt32),      reinterpret_cast<void*>(&kext_getParamInt),
    reinterpret_cast<void*>(&kext_getParamUInt32),     reinterpret_cast<void*>(&kext_getParamUInt),
    reinterpret_cast<void*>(&kext_getParamFloat),      reinterpret_cast<void*>(&kext_getParamDouble),
    reinterpret_cast<void*>(&kext_getParamString),     reinterpret_cast<void*>(&kext_getParamTableChar),
    reinterpret_cast<void*>(&kext_getParamTableInt8),  reinterpret_cast<void*>(&kext_getParamTableUint8),
    reinterpret_cast<void*>(&kext_getParamTablInt16),  reinterpret_cast<void*>(&kext_getParamTableUint16),
    reinterpret_cast<void*>(&kext_getParamTableInt32), reinterpret_cast<void*>(&kext_getParamTableInt),
    reinterpret_cast<void*>(&kext_getParamTableUInt32), reinterpret_cast<void*>(&kext_getParamTableUInt),
    reinterpret_cast<void*>(&kext_getParamTableFloat), reinterpret_cast<void*>(&kext_getParamTableDouble),
    reinterpret_cast<void*>(&kext_getParamTableOut),   reinterpret_cast<void*>(&kext_getParamObject),
    reinterpret_cast<void*>(&kext_getParamImage),      reinterpret_cast<void*>(&kext_getParamMatrix),
    reinterpret_cast<void*>(&kext_getParamContour),    reinterpret_cast<void*>(&kext_getParamRegion),
    reinterpret_cast<void*>(&kext_getParamList),       reinterpret_cast<void*>(&kext_getParamHandle),
    reinterpret_cast<void*>(&kext_setParamOut),        reinterpret_cast<void*>(&kext_setParamOutStr),
    reinterpret_cast<void*>(&kext_setExtendedErrorInfo)};
}  // namespace plugins
