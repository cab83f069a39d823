// Object files (the library's own format) and image files, behind the file
// (ky_file_) entry points. Paths are resolved against DataDir.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kyvision/core/core.hpp"

namespace ky {

// Object of an object file held in memory.
ObjPtr decodeObject(const uint8_t* data, size_t size);
// Reads an object file into the object of h (through a pointer object);
// want: the type the object must have, 0 for any.
void readObjectInto(KyHandle h, const char* path, int32_t want);
void writeObjectFrom(KyHandle h, const char* path, int32_t want);
// Type of the object stored in a file, 0 when the file holds none.
int32_t objectFileType(const std::string& path);
// Image file into the image object i of handle img: object files by their
// content, others through the codecs (flags 0 as stored, 1 grey,
// 2 colour); colour is kept in the order red, green, blue.
void readImageFile(KyHandle img, ImageObj& i, int32_t flags, const char* path);
// ".kyo" as an object file, other extensions through the codecs; quality
// for JPEG (0: default).
void writeImageFile(const std::shared_ptr<ImageObj>& i, int32_t quality, const char* path);

}  // namespace ky
