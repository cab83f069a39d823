// Entry points of the camera family (ky_cam_). No camera interface is built
// in yet: there is never a frame.
#include "kyvision/core/core.hpp"

extern "C" KY_API KyHandle ky_cam_grabFast(int32_t) { return 0; }
extern "C" KY_API KyHandle ky_cam_getFast(int32_t, int32_t, double) { return 0; }
