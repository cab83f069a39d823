// Entry points of part location (ky_lp_): a shape handle is a shape model
// over the full circle of angles and scales 0.9 .. 1.1, searched by the
// shape engine of the match family.
#include "kyvision/match/match_api.hpp"

using namespace ky::match;

namespace {
constexpr double kPi = 3.14159265358979323846;
}

extern "C" KY_API int32_t ky_lp_shapeCreate(KyHandle templ, KyHandle shape, int32_t levels, double minContrast) {
    ShapeSettings s;
    s.levels = levels;
    s.angleStart = -kPi;
    s.angleExtent = 2 * kPi;
    s.minContrast = minContrast;
    s.scaleMin = 0.9;
    s.scaleMax = 1.1;
    return createModel(templ, 0, shape, KY_TYPE_SHAPE_HANDLE, s, false);
}

extern "C" KY_API int32_t ky_lp_shapeFind(KyHandle image, KyHandle shape, KyHandle matches, double minScore,
                                          int32_t maxMatches) {
    return findWith(image, shape, 0, 0, matches, minScore, maxMatches, KY_TYPE_SHAPE_HANDLE, true, false);
}
