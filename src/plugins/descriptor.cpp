#include "plugins/descriptor.hpp"

#include <strings.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/home_file.hpp"

namespace plugins {

namespace {

// Leading decimal digits as atoi reads them (blanks, a sign), held within
// the range a version or length can sensibly take.
std::int64_t leading_number(const char* s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = *s++ == '-';
  std::int64_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) v = std::min<std::int64_t>(v * 10 + (*s - '0'), 1'000'000'000);
  return neg ? -v : v;
}

// The text of an element: its first child that is not a comment, when that
// is a text node.
const char* element_text(const tinyxml2::XMLElement* e) {
  if (!e) return nullptr;
  const tinyxml2::XMLNode* n = e->FirstChild();
  while (n && n->ToComment()) n = n->NextSibling();
  if (!n || !n->ToText()) return nullptr;
  return n->Value();
}

const char* child_text(const tinyxml2::XMLElement* e, const char* name) {
  return element_text(e->FirstChildElement(name));
}

bool length_1_to_31(const char* t) { return t && t[0] != '\0' && std::strlen(t) <= kNameMax; }

struct Named {
  const char* name;
  std::int32_t code;
};
constexpr Named kPtypes[] = {{"VALUE", KEXT_VALUE}, {"STRING", KEXT_STRING}, {"TABLE", KEXT_TABLE},
                             {"OBJECT", KEXT_OBJECT}};
constexpr Named kDtypes[] = {{"CHAR", KEXT_CHAR},     {"INT8", KEXT_INT8},     {"UINT8", KEXT_UINT8},
                             {"INT16", KEXT_INT16},   {"UINT16", KEXT_UINT16}, {"INT32", KEXT_INT32},
                             {"INT", KEXT_INT32},     {"UINT32", KEXT_UINT32}, {"UINT", KEXT_UINT32},
                             {"FLOAT", KEXT_FLOAT},   {"DOUBLE", KEXT_DOUBLE}};
constexpr Named kKinds[] = {{"IMAGE", KEXT_IMAGE}, {"MATRIX", KEXT_MATRIX}, {"CONTOUR", KEXT_CONTOUR},
                            {"REGION", KEXT_REGION}, {"LIST", KEXT_LIST},   {"HANDLE", KEXT_HANDLE}};

template <std::size_t N>
bool lookup(const Named (&table)[N], const char* text, std::int32_t& out) {
  if (!length_1_to_31(text)) return false;
  for (const Named& n : table)
    if (strcasecmp(n.name, text) == 0) {
      out = n.code;
      return true;
    }
  return false;
}

bool is_out(const tinyxml2::XMLElement* param) {
  const char* t = child_text(param, "isout");
  return t && strcasecmp(t, "TRUE") == 0;
}

// One "param" element into d: 0 or the code.
std::int32_t read_param(const tinyxml2::XMLElement* p, ParamDesc& d, std::size_t& request, std::size_t& response) {
  if (const char* n = p->Attribute("name")) {
    std::size_t len = std::min(std::strlen(n), kNameMax);
    for (std::size_t i = 0; i < len; ++i) d.name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(n[i])));
  }
  if (!lookup(kPtypes, child_text(p, "ptype"), d.ptype)) return code::kParam;
  switch (d.ptype) {
    case KEXT_VALUE:
      if (!lookup(kDtypes, child_text(p, "dtype"), d.dtype)) return code::kParam;
      break;
    case KEXT_STRING:
      request += 32;
      break;
    case KEXT_TABLE: {
      if (!lookup(kDtypes, child_text(p, "dtype"), d.dtype)) return code::kParam;
      const char* len = child_text(p, "length");
      if (!length_1_to_31(len)) return code::kParam;
      d.length = static_cast<std::uint16_t>(leading_number(len));
      d.isout = is_out(p) ? 1 : 0;
      if (d.isout) response += 8u * d.length;
      else request += element_size(d.dtype) * d.length;
      break;
    }
    case KEXT_OBJECT:
      if (!lookup(kKinds, child_text(p, "dtype"), d.dtype)) return code::kParam;
      d.isout = is_out(p) ? 1 : 0;
      break;
  }
  return 0;
}

Parsed parse(tinyxml2::XMLDocument& doc) {
  Parsed out;
  const tinyxml2::XMLElement* root = doc.FirstChildElement();
  const char* version = root ? root->Attribute("version") : nullptr;
  std::optional<std::int64_t> v = version ? version_value(version) : std::nullopt;
  if (!v) return {code::kStructure, {}};
  if (*v < kApiVersion) return {code::kVersion, {}};
  if (!root->FirstChildElement("function")) return {code::kStructure, {}};
  for (const tinyxml2::XMLElement* f = root->FirstChildElement("function"); f;
       f = f->NextSiblingElement("function")) {
    const char* name = f->Attribute("name");
    if (!length_1_to_31(name)) return {code::kParam, {}};
    FunctionRecord rec;
    rec.name = name;
    for (char& ch : rec.name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::size_t request = kRequestBase, response = kResponseBase;
    std::size_t objects = 0;
    for (const tinyxml2::XMLElement* p = f->FirstChildElement("param"); p; p = p->NextSiblingElement("param")) {
      // The function-info record and the parameter list hold 20 entries,
      // the call's working set 8 objects: a function beyond them is refused
      // here rather than overrun at a call.
      if (rec.params.size() == KEXT_MAX_PARAMS) return {KEXT_ERR_NO_ROOM, {}};
      ParamDesc d;
      if (std::int32_t c = read_param(p, d, request, response); c != 0) return {c, {}};
      if (d.ptype == KEXT_OBJECT && ++objects > KEXT_MAX_OBJECTS) return {KEXT_ERR_NO_ROOM, {}};
      if (request > KEXT_AREA_SIZE || response > KEXT_AREA_SIZE) return {KEXT_ERR_NO_ROOM, {}};
      rec.params.push_back(d);
    }
    out.functions.push_back(std::move(rec));
  }
  return out;
}

}  // namespace

std::optional<std::int64_t> version_value(const char* text) {
  const char* point = std::strchr(text, '.');
  std::size_t len = std::strlen(text);
  if (!point || point == text || point == text + len - 1) return std::nullopt;
  std::int64_t a = leading_number(text);
  std::int64_t b = std::min<std::int64_t>(leading_number(point + 1), 99);
  return a * 100 + b;
}

Parsed parse_descriptor_file(const std::string& path) {
  // Read as a regular file only, as every file of the home is: a FIFO or a
  // device put in a descriptor's place is refused, never waited on.
  std::string text;
  if (path.empty() || !platform::read_home_file(path, text, nullptr, kDescriptorLimit)) return {code::kDescriptor, {}};
  return parse_descriptor_text(text);
}

Parsed parse_descriptor_text(std::string_view xml) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return {code::kDescriptor, {}};
  return parse(doc);
}

}  // namespace plugins
