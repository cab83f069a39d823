// Entry points of the error family (ky_err_): texts of result codes.
#include <cstdio>

#include "kyvision/core/sys_ops.hpp"

using namespace ky;

// Looks up the text of a result code, either handed back as is or set into a status line in the
// caller's buffer.
extern "C" KY_API const char* ky_err_text(int32_t code) { return errorText(code); }

extern "C" KY_API int32_t ky_err_checkStatus(char* buffer, int32_t size, int32_t code, const char* module,
                                             const char* second, int32_t site) {
    if (!buffer) return KY_ERR_NULL_POINTER;
    if (size <= 0) return KY_ERR_BAD_ARGUMENT;
    char tail[64] = "";
    if (site > 0) std::snprintf(tail, sizeof tail, " [%d]", site);
    // A null module or second takes its separator with it; longer text is cut to size - 1
    // characters plus the terminator.
    std::snprintf(buffer, static_cast<size_t>(size), "%s%s%s (%d)%s%s%s", module ? module : "", module ? ": " : "",
                  errorText(code), code, second ? ": " : "", second ? second : "", tail);
    return KY_OK;
}
