// Plug-in descriptors: any text is answered with a code, never a fault,
// and an accepted descriptor keeps every limit the registry relies on.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "plugins/descriptor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  plugins::Parsed p = plugins::parse_descriptor_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (p.code != 0) {
    if (!p.functions.empty()) std::abort();  // a refusal keeps nothing
    return 0;
  }
  if (p.functions.empty()) std::abort();
  for (const plugins::FunctionRecord& f : p.functions) {
    if (f.name.empty() || f.name.size() > plugins::kNameMax) std::abort();
    for (char c : f.name)
      if (std::islower(static_cast<unsigned char>(c))) std::abort();
    if (f.params.size() > KEXT_MAX_PARAMS) std::abort();
    std::size_t request = plugins::kRequestBase, response = plugins::kResponseBase, objects = 0;
    for (const plugins::ParamDesc& d : f.params) {
      if (std::memchr(d.name, '\0', sizeof(d.name)) == nullptr) std::abort();
      if (d.ptype < KEXT_VALUE || d.ptype > KEXT_OBJECT) std::abort();
      if (d.ptype == KEXT_STRING) request += 32;
      if (d.ptype == KEXT_TABLE) {
        if (d.isout) response += 8u * d.length;
        else request += plugins::element_size(d.dtype) * d.length;
      }
      if (d.ptype == KEXT_OBJECT) {
        ++objects;
        if (d.dtype < KEXT_IMAGE || d.dtype > KEXT_HANDLE || d.dtype == 37) std::abort();
      } else if (d.ptype != KEXT_STRING && (d.dtype < KEXT_CHAR || d.dtype > KEXT_DOUBLE)) {
        std::abort();
      }
    }
    if (request > KEXT_AREA_SIZE || response > KEXT_AREA_SIZE || objects > KEXT_MAX_OBJECTS) std::abort();
  }
  return 0;
}
