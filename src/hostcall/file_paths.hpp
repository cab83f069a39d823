// Paths and buffers that the kernel passes to the file service.
//
// The kernel writes paths in the Windows manner: `\` separates as well as
// `/`, and a drive prefix "X:" names a root from the drive table. C: is `/`
// unless the host configures another root; D: to Z: are the removable
// drives in mount order unless configured. Paths without a drive prefix are
// used as they are (relative ones resolve against the process's current
// directory).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system.hpp"

namespace hostcall {

class PathMap {
 public:
  using RemovableSource = std::function<std::vector<platform::Drive>()>;

  PathMap();
  // Sets the root of a drive letter (either case); an empty root removes the
  // configured entry (C: then falls back to `/`, D:..Z: to removable drives).
  void set_drive(char letter, std::string root);
  // Where the removable drives come from (tests give a fixed list).
  void set_removable_source(RemovableSource src);
  // Back to the defaults: no configured drives, the machine's removable drives.
  void reset();

  // The host path for a kernel path; nullopt when the drive is unknown.
  std::optional<std::string> map(std::string_view kernel_path) const;

 private:
  std::optional<std::string> root_of(char upper_letter) const;
  mutable std::mutex mu_;
  std::map<char, std::string> drives_;
  RemovableSource removable_;
};

}  // namespace hostcall
