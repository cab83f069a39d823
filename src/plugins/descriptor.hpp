// Plug-in descriptors: the XML file beside a plug-in library that declares
// its functions and the kind and type of every parameter.
//
//   <anything version="0.1">
//     <function name="blob">
//       <param name="image"><ptype>OBJECT</ptype><dtype>IMAGE</dtype></param>
//       <param name="out"><ptype>TABLE</ptype><dtype>DOUBLE</dtype>
//                         <length>3</length><isout>TRUE</isout></param>
//     </function>
//   </anything>
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/records.hpp"

namespace plugins {

struct ParamDesc {
  char name[KEXT_NAME_SIZE] = {};  // lower case, at most 31 characters
  std::int32_t ptype = 0;
  std::int32_t dtype = 0;
  std::uint16_t length = 0;
  std::uint8_t isout = 0;
};

struct FunctionRecord {
  std::string name;                 // upper case, 1 to 31 characters
  std::uint64_t entry = 0;          // host address of the function
  std::vector<ParamDesc> params;    // at most 20
};

struct Parsed {
  std::int32_t code = 0;            // 0, or the code the descriptor is refused with
  std::vector<FunctionRecord> functions;
};

// A descriptor file larger than this is refused (9965).
inline constexpr std::size_t kDescriptorLimit = std::size_t(1) << 20;

// The descriptor file at path; 9965 when it cannot be read or parsed, or
// is no regular file (a FIFO, a device).
Parsed parse_descriptor_file(const std::string& path);
// The same from a text in memory.
Parsed parse_descriptor_text(std::string_view xml);

// A version text "a.b": a * 100 + min(b, 99); nothing when the text has
// no point, or only at its start or end.
std::optional<std::int64_t> version_value(const char* text);

}  // namespace plugins
