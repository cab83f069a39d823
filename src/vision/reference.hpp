// The reference of the vision commands for kernel-side programmers, made
// from the command table (docs/vision-commands.md).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vision {

// What the library header (kyvision.h) says about one operation.
struct OpComment {
  int line = 0;      // line of the declaration, counted from 1
  std::string text;  // its comment as one paragraph, empty when it has none
};

// The operations declared in the header text, by name. A declaration's
// comment is the block comment right above the group of declarations it
// belongs to (declarations on consecutive lines), plus any comment on its
// own line. Section markers ("/* ---- name */") are no operation's comment.
std::map<std::string, OpComment, std::less<>> header_comments(std::string_view header);

// A library object type's name for people (KY_TYPE_...); nullptr for a
// code that names no type. The reference and the inspector use it.
const char* object_type_name(std::int32_t type);

// The reference; each command lists its operations with their comments
// from the header text and a link to their declaration.
std::string reference_markdown(std::string_view header);

}  // namespace vision
