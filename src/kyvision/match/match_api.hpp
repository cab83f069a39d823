// Shared steps of the entry points on shape-engine models (the match and lp
// families): creating a model of a template and searching with one model
// or a list of them into a result matrix.
#pragma once

#include <cstdint>

#include "kyvision/kyvision.h"
#include "kyvision/match/shape_engine.hpp"

namespace ky::match {

// Model of the template (inside the region when nonzero) into the model
// object, which must have the type; autoContrast: the edge contrast is
// chosen from the template.
int32_t createModel(KyHandle templ, KyHandle region, KyHandle model, int32_t type, ShapeSettings s,
                    bool autoContrast);

// Matches as rows (row, col, angle[, scale], score[, model index]), best
// first; region and state optional unless required (0: KY_ERR_INVALID_HANDLE).
int32_t findWith(KyHandle image, KyHandle models, KyHandle region, KyHandle state, KyHandle matches,
                 double minScore, int32_t maxMatches, int32_t type, bool withScale, bool withIndex,
                 bool regionRequired = false, bool stateRequired = false);

}  // namespace ky::match
