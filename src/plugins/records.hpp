// The records shared with plug-ins and the RT kernel (declared in the SDK
// header, which plug-in authors code against), pinned here to their fixed
// layouts, and the plug-in layer's result codes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "rthost_plugin.h"

namespace plugins {

static_assert(sizeof(KextParam) == 16);
static_assert(offsetof(KextParam, value) == 0);
static_assert(offsetof(KextParam, ptype) == 8);
static_assert(offsetof(KextParam, dtype) == 10);
static_assert(offsetof(KextParam, length) == 12);
static_assert(offsetof(KextParam, isout) == 14);

static_assert(sizeof(KextParamList) == 16);
static_assert(offsetof(KextParamList, entry) == 0);
static_assert(offsetof(KextParamList, count) == 8);
static_assert(offsetof(KextParamList, params) == 16);

static_assert(sizeof(KextOutput) == 16);
static_assert(offsetof(KextOutput, count) == 4);
static_assert(offsetof(KextOutput, data) == 8);

static_assert(sizeof(KextResultBlock) == KEXT_AREA_SIZE);
static_assert(offsetof(KextResultBlock, error_code) == 4);
static_assert(offsetof(KextResultBlock, outputs) == 8);
static_assert(offsetof(KextResultBlock, error_text) == 328);
static_assert(offsetof(KextResultBlock, data) == KEXT_OUTPUT_DATA);

static_assert(sizeof(KextFuncEntry) == 40);
static_assert(offsetof(KextFuncEntry, name) == 8);
static_assert(sizeof(KextInfoBlock) == 3984);
static_assert(offsetof(KextInfoBlock, count) == 3960);
static_assert(offsetof(KextInfoBlock, major) == 3964);
static_assert(offsetof(KextInfoBlock, minor) == 3966);
static_assert(offsetof(KextInfoBlock, exit_function) == 3968);
static_assert(offsetof(KextInfoBlock, module) == 3976);

static_assert(sizeof(KextFuncInfo) == 368);
static_assert(offsetof(KextFuncInfo, entry) == 32);
static_assert(offsetof(KextFuncInfo, count) == 40);
static_assert(offsetof(KextFuncInfo, params) == 48);

inline constexpr std::size_t kNameMax = KEXT_NAME_SIZE - 1;   // 31 characters
inline constexpr std::size_t kPathSize = 256;                 // the plug-in directory, with its NUL
inline constexpr std::int32_t kApiVersion = KEXT_API_MAJOR * 100 + KEXT_API_MINOR;
inline constexpr std::size_t kRequestBase = 336;               // list header and 20 entries
inline constexpr std::size_t kResponseBase = KEXT_OUTPUT_DATA;
// Parameter entries that fit into the argument record.
inline constexpr std::int32_t kMaxListEntries = (KEXT_AREA_SIZE - 16) / 16;  // 126

namespace code {
inline constexpr std::int32_t kNotFoundInfo = 8396;    // ky_ext_getFuncInfo: no such function
inline constexpr std::int32_t kNotReady = 212;         // a registry change asked for from inside a plug-in
inline constexpr std::int32_t kLoadFailed = 9950;      // the library cannot be loaded
inline constexpr std::int32_t kNoEntry = 9951;         // no kext_pluginInit, a function missing, a lying table
inline constexpr std::int32_t kVersion = 9954;         // version value below the API's
inline constexpr std::int32_t kDescriptor = 9965;      // descriptor unreadable; no plug-in of that name
inline constexpr std::int32_t kStructure = 9966;       // root, version or function elements
inline constexpr std::int32_t kParam = 9967;           // a name, ptype, dtype or length
inline constexpr std::int32_t kDuplicate = 9969;       // plug-in or function of that name registered
inline constexpr std::int32_t kTooMany = 9970;         // more than 99 plug-ins in the tree
inline constexpr std::int32_t kCallFailed = 9980;      // command 8: the function failed or is not registered
}  // namespace code

// Element size of a data type in a request table (0 for an unknown type).
inline constexpr std::size_t element_size(int dtype) {
  switch (dtype) {
    case KEXT_CHAR: case KEXT_INT8: case KEXT_UINT8: return 1;
    case KEXT_INT16: case KEXT_UINT16: return 2;
    case KEXT_INT32: case KEXT_UINT32: case KEXT_FLOAT: return 4;
    case KEXT_DOUBLE: return 8;
    default: return 0;
  }
}

}  // namespace plugins
