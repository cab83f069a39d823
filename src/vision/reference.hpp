// The reference of the vision commands for kernel-side programmers, made
// from the command table (docs/vision-commands.md).
#pragma once
#include <string>

namespace vision {

std::string reference_markdown();

}  // namespace vision
