// The command table's lines, one array per family of commands
// (table_*.cpp); commands.cpp adds the hand-written handlers.
#pragma once
#include <cstddef>
#include <iterator>

#include "kyvision/kyvision.h"
#include "vision/command.hpp"
#include "vision/wrap.hpp"

// One line of a family's table: number, operations, signature, and how
// the handler picks its operation (wrap.hpp).
#define OP(n, ops, sig, ...) \
  ::vision::Line { n, ops, sig, &::vision::wrap::shape<sig, __VA_ARGS__>, &::vision::wrap::calls<sig, __VA_ARGS__> }

namespace vision::table {

extern const Line kContours[];
extern const std::size_t kContoursCount;
extern const Line kImages[];
extern const std::size_t kImagesCount;
extern const Line kProcessing[];
extern const std::size_t kProcessingCount;
extern const Line kMatching[];
extern const std::size_t kMatchingCount;
extern const Line kMeasuring[];
extern const std::size_t kMeasuringCount;
extern const Line kRegions[];
extern const std::size_t kRegionsCount;
extern const Line kSystem[];
extern const std::size_t kSystemCount;

}  // namespace vision::table
