// Entry points of the file family (ky_file_): object files and image files.
#include "kyvision/core/core.hpp"
#include "kyvision/core/objfile.hpp"

using namespace ky;

// Carries objects between handles and files or memory by running the core routines inside guard,
// whose result becomes the return code of nearly every entry point. The typed readers and writers
// share two helpers and differ only in the type code passed as want; the generic pair passes 0
// there.
static int32_t readInto(KyHandle h, const char* path, int32_t want) {
    return guard([&] { readObjectInto(h, path, want); });
}

static int32_t writeFrom(KyHandle h, const char* path, int32_t want) {
    return guard([&] { writeObjectFrom(h, path, want); });
}

extern "C" KY_API int32_t ky_file_objType(const char* path) {
    int32_t type = 0;
    // The result of guard is dropped, so a lookup that fails before the assignment shows up only
    // as type 0.
    guard([&] { type = objectFileType(resolvePath(path)); });
    return type;
}

extern "C" KY_API int32_t ky_file_readObject(KyHandle obj, const char* path) { return readInto(obj, path, 0); }
extern "C" KY_API int32_t ky_file_writeObject(KyHandle obj, const char* path) { return writeFrom(obj, path, 0); }
extern "C" KY_API int32_t ky_file_readList(KyHandle h, const char* path) { return readInto(h, path, KY_TYPE_LIST); }
extern "C" KY_API int32_t ky_file_writeList(KyHandle h, const char* path) { return writeFrom(h, path, KY_TYPE_LIST); }
extern "C" KY_API int32_t ky_file_readMatrix(KyHandle h, const char* path) { return readInto(h, path, KY_TYPE_MATRIX); }
extern "C" KY_API int32_t ky_file_writeMatrix(KyHandle h, const char* path) {
    return writeFrom(h, path, KY_TYPE_MATRIX);
}
extern "C" KY_API int32_t ky_file_readRegion(KyHandle h, const char* path) { return readInto(h, path, KY_TYPE_REGION); }
extern "C" KY_API int32_t ky_file_writeRegion(KyHandle h, const char* path) {
    return writeFrom(h, path, KY_TYPE_REGION);
}
extern "C" KY_API int32_t ky_file_readContour(KyHandle h, const char* path) {
    return readInto(h, path, KY_TYPE_CONTOUR);
}
extern "C" KY_API int32_t ky_file_writeContour(KyHandle h, const char* path) {
    return writeFrom(h, path, KY_TYPE_CONTOUR);
}

extern "C" KY_API int32_t ky_file_readObjectMem(const void* data, size_t size, KyHandle* obj) {
    if (!obj) return KY_ERR_NULL_POINTER;
    // Null data passes with size 0 and is left to decodeObject to judge.
    if (!data && size) return KY_ERR_NULL_POINTER;
    // The handle is stored only after decoding and registering have both returned, so an exception
    // from either leaves *obj as it was.
    return guard([&] { *obj = registerObject(decodeObject(static_cast<const uint8_t*>(data), size)); });
}

extern "C" KY_API int32_t ky_file_readImage(KyHandle img, int32_t flags, const char* path) {
    return guard([&] {
        auto i = getThrough<ImageObj>(img);
        // Tested after the handle lookup but before the file is read: 0, 1 and 2 pass, -1 or 3
        // does not.
        check(flags >= 0 && flags <= 2, KY_ERR_BAD_ARGUMENT);
        readImageFile(img, *i, flags, path);
    });
}

extern "C" KY_API int32_t ky_file_writeImage(KyHandle img, int32_t value, const char* path) {
    // filled runs before writeImageFile is entered, so if it throws, no writing has begun. The
    // value is handed on unchecked.
    return guard([&] { writeImageFile(filled<ImageObj>(img), value, path); });
}

// NCC models: the template, its domain and the search settings in an
// object file of their own type.
extern "C" KY_API int32_t ky_file_readNCCModel(KyHandle model, const char* path) {
    return readInto(model, path, KY_TYPE_NCC_MODEL);
}
extern "C" KY_API int32_t ky_file_writeNCCModel(KyHandle model, const char* path) {
    return writeFrom(model, path, KY_TYPE_NCC_MODEL);
}
