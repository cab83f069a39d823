// Entry points of the system family (ky_sys_): start-up, parameters, array
// views, files, commands and mutexes.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "kyvision/core/core.hpp"
#include "kyvision/core/sys_ops.hpp"

using namespace ky;

// Text into a caller's buffer of maxLen bytes, cut to fit.
static int32_t copyText(const std::string& s, char* buffer, int32_t maxLen) {
    if (!buffer) return KY_ERR_NULL_POINTER;
    // Must come before the subtraction below: a maxLen of 0 would wrap to a huge size.
    if (maxLen <= 0) return KY_ERR_BAD_ARGUMENT;
    // One byte is kept for the closing zero: "hello" with maxLen 4 gives "hel" and
    // KY_ERR_BUFFER_SMALL. The cut text is still written, so a caller may use it.
    size_t n = std::min(s.size(), static_cast<size_t>(maxLen) - 1);
    std::memcpy(buffer, s.data(), n);
    buffer[n] = 0;
    return n < s.size() ? KY_ERR_BUFFER_SMALL : KY_OK;
}

extern "C" KY_API int32_t ky_sys_init(const KySysInitParam* p) {
    // A null parameter block is allowed and hands a null directory to initialise.
    return guard([&] { initialise(p ? p->dataDir : nullptr); });
}

extern "C" KY_API int32_t ky_sys_exit(void) {
    shutdown();
    return KY_OK;
}

extern "C" KY_API int32_t ky_sys_reset(void) {
    return guard([&] { resetParams(); });
}

extern "C" KY_API int32_t ky_sys_sleep(int32_t ms) {
    // Zero is accepted and returns at once or after a brief yield; negative times are an error.
    if (ms < 0) return KY_ERR_BAD_ARGUMENT;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return KY_OK;
}

extern "C" KY_API double ky_sys_getTimeUs(void) {
    using namespace std::chrono;
    // The steady clock has no fixed relation to the time of day, so just differences between two
    // readings mean something. Counting in nanoseconds keeps the fraction: 1500 ns gives 1.5.
    return static_cast<double>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()) / 1000.0;
}

// -------------------------------------------------------------- parameters
extern "C" KY_API int32_t ky_sys_getParamInt(const char* name, int32_t* value) {
    if (!value) return KY_ERR_NULL_POINTER;
    // value is written after paramInt has returned, so a failed read leaves the caller's variable
    // as it was.
    return guard([&] { *value = paramInt(name); });
}

extern "C" KY_API int32_t ky_sys_setParamInt(const char* name, int32_t value) {
    return guard([&] { setParamInt(name, value); });
}

extern "C" KY_API int32_t ky_sys_getParamDouble(const char* name, double* value) {
    if (!value) return KY_ERR_NULL_POINTER;
    return guard([&] { *value = paramDouble(name); });
}

extern "C" KY_API int32_t ky_sys_setParamDouble(const char* name, double value) {
    return guard([&] { setParamDouble(name, value); });
}

// Fetches the text under guard first and copies it afterwards. A failed lookup returns its own
// code and leaves the buffer untouched.
extern "C" KY_API int32_t ky_sys_getParamString(const char* name, char* buffer, int32_t maxLen) {
    std::string s;
    if (int32_t rc = guard([&] { s = paramText(name); })) return rc;
    return copyText(s, buffer, maxLen);
}

extern "C" KY_API int32_t ky_sys_setParamString(const char* name, const char* text) {
    // Null is refused here, before it can reach setParamText; an empty text is passed on.
    if (!text) return KY_ERR_NULL_POINTER;
    return guard([&] { setParamText(name, text); });
}

// ------------------------------------------------------------------ arrays
extern "C" KY_API int32_t ky_sys_getArrayType(KyHandle h, int32_t* type) {
    return guard([&] {
        // The output pointer is tested before the handle, so with both bad the null pointer is
        // reported.
        check(type != nullptr, KY_ERR_NULL_POINTER);
        *type = arrayType(lookupOrFail(h));
    });
}

extern "C" KY_API int32_t ky_sys_getArraySize(KyHandle h, int32_t* size) {
    return guard([&] {
        check(size != nullptr, KY_ERR_NULL_POINTER);
        *size = arraySize(lookupOrFail(h));
    });
}

extern "C" KY_API int32_t ky_sys_getArrayString(KyHandle h, int32_t index, char* buffer, int32_t maxLen) {
    std::string s;
    // The same two steps as in ky_sys_getParamString: a bad handle or index is reported before the
    // buffer is looked at.
    if (int32_t rc = guard([&] { s = arrayText(lookupOrFail(h), index); })) return rc;
    return copyText(s, buffer, maxLen);
}

// Reads one number from a matrix by a flat, row-by-row index: in a 2 x 3 matrix, index 4 is row 1,
// column 1. Unlike ky_mat_getValue, the handle must name the matrix itself, not a pointer to it.
extern "C" KY_API int32_t ky_sys_getArrayValue(KyHandle h, int32_t index, double* value) {
    return guard([&] {
        check(value != nullptr, KY_ERR_NULL_POINTER);
        auto m = get<MatrixObj>(h);
        // The negative test comes first because the cast would turn -1 into a very large index.
        check(index >= 0 && static_cast<size_t>(index) < m->mat.total(), KY_ERR_OUT_OF_RANGE);
        *value = m->mat.ptr<double>()[index];
    });
}

// ------------------------------------------------------- files, commands
extern "C" KY_API int32_t ky_sys_pathExists2(const char* path) {
    int32_t out = 0;
    // Gives 0 when resolving or testing the path throws, since the status of guard is dropped.
    guard([&] { out = pathKind(resolvePath(path)); });
    return out;
}

extern "C" KY_API int32_t ky_sys_listFiles(KyHandle h, int32_t flags, const char* dir, const char* patterns) {
    return guard([&] {
        auto fl = get<FileListObj>(h);
        std::string root = resolvePath(dir);
        // The former paths are replaced after the listing is complete, so a failed one keeps them.
        fl->paths = listFiles(root, flags, patterns);
    });
}

extern "C" KY_API int32_t ky_sys_shellExec(const char* cmd) {
    if (!cmd) return KY_ERR_NULL_POINTER;
    // An empty command is refused here with its own code, so startShell gets at least one
    // character.
    if (!*cmd) return KY_ERR_BAD_ARGUMENT;
    return guard([&] { startShell(cmd); });
}

// ----------------------------------------------------------------- mutexes
extern "C" KY_API int32_t ky_sys_lockMutex(KyHandle h) {
    // Blocks until the mutex is free. The same thread may lock again, and then needs as many
    // unlocks as locks.
    return guard([&] { get<MutexObj>(h)->lock(); });
}

extern "C" KY_API int32_t ky_sys_tryLockMutex(KyHandle h) {
    int32_t got = 0;
    // 0 stands for both a mutex held by another thread and a handle that names no mutex.
    guard([&] { got = get<MutexObj>(h)->tryLock() ? 1 : 0; });
    return got;
}

extern "C" KY_API int32_t ky_sys_unlockMutex(KyHandle h) {
    // unlock returns false when nobody holds the mutex or another thread does, and both become
    // KY_ERR_NOT_OWNER.
    return guard([&] { check(get<MutexObj>(h)->unlock(), KY_ERR_NOT_OWNER); });
}
