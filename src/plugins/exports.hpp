// The exported C functions of the plug-in layer (declared in the SDK
// header): plain names, C linkage, exported from the host executable so
// that plug-in libraries resolve them when they are loaded.
#pragma once
#include "rthost_plugin.h"

#define RT_EXPORT __attribute__((visibility("default")))

namespace plugins {

class PluginManager;
// The manager the exported ky_ext_ functions act on (the last one built;
// nullptr when there is none): a library loaded later can only find it
// through a C export.
PluginManager* exported_manager();

// Keeps the exported functions in every program that has a manager.
extern void* const kExportedEntryPoints[];

// The inner plug-in's functions, in registration order.
struct InnerFunction {
  const char* name;
  KextFunction fn;
};
extern const InnerFunction kInnerFunctions[14];

}  // namespace plugins
