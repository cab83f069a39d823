// The inner plug-in: the 14 functions through which the kernel loads,
// unloads and queries plug-ins with command 8. Each has the plug-in
// function signature and reads and writes through the exported parameter
// functions, like any plug-in.
#include <cctype>
#include <cstring>
#include <string>

#include "plugins/exports.hpp"
#include "plugins/records.hpp"

namespace plugins {

namespace {

using Name = char[KEXT_NAME_SIZE];

// A STRING parameter holding a name, into a 32-byte buffer in the case
// wanted: 0, 9981, 9982, or 9983 (not a STRING, or longer than the buffer
// holds).
std::int32_t name_param(const KextParamList* P, std::int32_t index, bool upper, Name& out) {
  const char* text = nullptr;
  if (std::int32_t r = kext_getParamString(P, index, &text); r != 0) return r;
  if (!text) return KEXT_ERR_NO_ADDRESS;
  std::size_t len = ::strnlen(text, sizeof(Name));
  if (len > kNameMax) return KEXT_ERR_KIND;
  for (std::size_t i = 0; i <= len; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    out[i] = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
  }
  return 0;
}

// One number into the output the "tableid" parameter names.
std::int32_t number_out(const KextParamList* P, std::int32_t index, KextResultBlock* R, double v) {
  std::int32_t destination = 0, count = 0;
  if (std::int32_t r = kext_getParamTableOut(P, index, &destination, &count); r != 0) return r;
  return kext_setParamOut(R, destination, &v, 1);
}

// A text into the output the "tableid" parameter names, cut to its length.
std::int32_t text_out(const KextParamList* P, std::int32_t index, KextResultBlock* R, const char* text) {
  std::int32_t destination = 0, count = 0;
  if (std::int32_t r = kext_getParamTableOut(P, index, &destination, &count); r != 0) return r;
  return kext_setParamOutStr(R, destination, text, count);
}

std::int32_t load_plugin(KextParamList* P, KextResultBlock*) {
  Name n;
  if (std::int32_t r = name_param(P, 0, false, n); r != 0) return r;
  return ky_ext_loadPlugin(n);
}

std::int32_t load_plugins(KextParamList*, KextResultBlock*) { return ky_ext_loadPlugins(); }

std::int32_t unload_plugin(KextParamList* P, KextResultBlock*) {
  Name n;
  if (std::int32_t r = name_param(P, 0, false, n); r != 0) return r;
  return ky_ext_unloadPlugin(n);
}

std::int32_t unload_plugins(KextParamList*, KextResultBlock*) { return ky_ext_unloadPlugins(); }

std::int32_t plugin_count(KextParamList* P, KextResultBlock* R) {
  return number_out(P, 0, R, ky_ext_getPluginCount());
}

std::int32_t plugin_func_count(KextParamList* P, KextResultBlock* R) {
  Name n;
  if (std::int32_t r = name_param(P, 0, false, n); r != 0) return r;
  return number_out(P, 1, R, ky_ext_getPluginFuncCount(n));
}

std::int32_t inner_func_count(KextParamList* P, KextResultBlock* R) {
  return number_out(P, 0, R, ky_ext_getInnerFuncCount());
}

std::int32_t func_count(KextParamList* P, KextResultBlock* R) { return number_out(P, 0, R, ky_ext_getFuncCount()); }

std::int32_t plugin_valid(KextParamList* P, KextResultBlock* R) {
  Name n;
  if (std::int32_t r = name_param(P, 0, false, n); r != 0) return r;
  return number_out(P, 1, R, ky_ext_pluginVaild(n) ? 1.0 : 0.0);
}

std::int32_t func_valid(KextParamList* P, KextResultBlock* R) {
  Name n;
  if (std::int32_t r = name_param(P, 0, true, n); r != 0) return r;
  return number_out(P, 1, R, ky_ext_funcVaild(n) ? 1.0 : 0.0);
}

std::int32_t plugin_version(KextParamList* P, KextResultBlock* R) {
  return text_out(P, 0, R, ky_ext_getPluginMVersion());
}

std::int32_t func_plugin(KextParamList* P, KextResultBlock* R) {
  Name n;
  if (std::int32_t r = name_param(P, 0, true, n); r != 0) return r;
  std::string holder = ky_ext_getFuncPlugin(n);
  return text_out(P, 1, R, holder.c_str());
}

std::int32_t get_ext_path(KextParamList* P, KextResultBlock* R) {
  std::string dir = ky_ext_getExtPath();
  return text_out(P, 0, R, dir.c_str());
}

std::int32_t set_ext_path(KextParamList* P, KextResultBlock*) {
  const char* text = nullptr;
  if (std::int32_t r = kext_getParamString(P, 0, &text); r != 0) return r;
  if (!text) return KEXT_ERR_NO_ADDRESS;
  // The directory text holds 255 characters; a longer one is left unused.
  return ky_ext_setExtPath(std::string(text, ::strnlen(text, kPathSize)).c_str());
}

}  // namespace

const InnerFunction kInnerFunctions[14] = {
    {"KY_EXTLOADPLUGIN", &load_plugin},
    {"KY_EXTLOADPLUGINS", &load_plugins},
    {"KY_EXTUNLOADPLUGIN", &unload_plugin},
    {"KY_EXTUNLOADPLUGINS", &unload_plugins},
    {"KY_EXTPLUGINCOUNT", &plugin_count},
    {"KY_EXTPLUGINFUNCCOUNT", &plugin_func_count},
    {"KY_EXTINNERFUNCCOUNT", &inner_func_count},
    {"KY_EXTFUNCCOUNT", &func_count},
    {"KY_EXTPLUGINVAILD", &plugin_valid},
    {"KY_EXTFUNCVAILD", &func_valid},
    {"KY_EXTPLUGINMVERSION", &plugin_version},
    {"KY_EXTGETFUNCPLUGIN", &func_plugin},
    {"KY_EXTGETEXTPATH", &get_ext_path},
    {"KY_EXTSETEXTPATH", &set_ext_path},
};

}  // namespace plugins
