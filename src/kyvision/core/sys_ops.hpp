// Library state and services behind the system (ky_sys_) and error
// (ky_err_) entry points: named parameters, paths, file lists, commands and
// error texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kyvision/core/core.hpp"

namespace ky {

// ---------------------------------------------------------------- state
// Data directory given at start-up (may be null); marks the library as
// initialised.
void initialise(const char* dataDir);
void shutdown();
// Parameters back to their defaults; the data directories stay.
void resetParams();

// ----------------------------------------------------------- parameters
// Each parameter has the value type of its first setting; reading an
// unknown name fails with KY_ERR_UNKNOWN_PARAM, reading or setting with
// another type with KY_ERR_PARAM_TYPE. "ClipWidth" and "ClipHeight" stand
// for the region clipping size.
int32_t paramInt(const char* name);
void setParamInt(const char* name, int32_t value);
double paramDouble(const char* name);
void setParamDouble(const char* name, double value);
std::string paramText(const char* name);
void setParamText(const char* name, const char* text);

// ---------------------------------------------------------------- arrays
// Array view of a file list (type 1, texts) or a matrix (type 0, values in
// row order); other objects fail with KY_ERR_WRONG_TYPE.
int32_t arrayType(const ObjPtr& o);
int32_t arraySize(const ObjPtr& o);
std::string arrayText(const ObjPtr& o, int32_t index);

// ----------------------------------------------------------------- files
// 0: nothing there, 1: a file, 2: a directory.
int32_t pathKind(const std::string& path);
// Case-insensitive wildcard match with '*' and '?'.
bool wildMatch(const char* pattern, const char* text);
// Sorted paths below root matching one of the ';'-separated patterns;
// flags bit 0 descends, bit 1 lists directories too.
std::vector<std::string> listFiles(const std::string& root, int32_t flags, const char* patterns);
// Starts the command line with the shell and does not wait for it.
void startShell(const char* commandLine);

// ---------------------------------------------------------------- errors
// Static text of a result code.
const char* errorText(int32_t code);

}  // namespace ky
