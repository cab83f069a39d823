// Entry points of the image-processing family (ky_ip_).
#include "kyvision/core.hpp"
#include "kyvision/image_ops.hpp"

using namespace ky;

// Erodes a filled image by a rectangle of the given width and height and stores the result through
// the output handle.
extern "C" KY_API int32_t ky_ip_erode(KyHandle in, KyHandle out, int32_t width, int32_t height) {
    return guard([&] {
        auto src = filled<ImageObj>(in);
        auto dst = getThrough<ImageObj>(out);
        dst->mat = erodeRect(src->mat, width, height);
    });
}
