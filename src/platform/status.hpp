// The result of a host operation: 0 (ok) or one of the codes of errors.hpp.
// A Status cannot be dropped silently: the class is [[nodiscard]], so every
// function returning one warns when a caller ignores it.
#pragma once

#include "platform/errors.hpp"

namespace platform {

class [[nodiscard]] Status {
 public:
  constexpr Status() = default;
  // From a code of errors.hpp (0 is ok).
  constexpr Status(int code) : code_(code) {}  // NOLINT(google-explicit-constructor)
  static constexpr Status ok_status() { return Status(); }

  constexpr bool ok() const { return code_ == 0; }
  constexpr int code() const { return code_; }
  constexpr bool operator==(const Status&) const = default;
  constexpr bool operator==(int code) const { return code_ == code; }

 private:
  int code_ = 0;
};

}  // namespace platform
