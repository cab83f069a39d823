// Object files (the library's own format) and image files, behind the file
// (ky_file_) entry points. Paths are resolved against DataDir.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kyvision/core/core.hpp"

namespace ky {

// Payload writer for an object kind registered by a family folder.
class ObjWriter {
public:
    template <class T>
    void put(T v) {
        uint8_t tmp[sizeof(T)];
        std::memcpy(tmp, &v, sizeof(T));
        b.insert(b.end(), tmp, tmp + sizeof(T));
    }
    void bytes(const void* p, size_t n) {
        const uint8_t* q = static_cast<const uint8_t*>(p);
        b.insert(b.end(), q, q + n);
    }
    // A nested object (image, region, contour, matrix, list, ...) with its
    // type and size in front.
    void object(const ObjPtr& o);

    std::vector<uint8_t> b;
    int depth = 0;
};

// Payload reader: every read is checked against the bytes present
// (KY_ERR_FILE_FORMAT when short).
class ObjReader {
public:
    ObjReader(const uint8_t* p, size_t n, int depth) : p_(p), n_(n), depth(depth) {}
    size_t left() const { return n_ - at_; }
    template <class T>
    T get() {
        check(left() >= sizeof(T), KY_ERR_FILE_FORMAT);
        T v;
        std::memcpy(&v, p_ + at_, sizeof(T));
        at_ += sizeof(T);
        return v;
    }
    const uint8_t* take(uint64_t k) {
        check(k <= left(), KY_ERR_FILE_FORMAT);
        const uint8_t* q = p_ + at_;
        at_ += static_cast<size_t>(k);
        return q;
    }
    // A nested object written by ObjWriter::object; want: the type it must
    // have, 0 for any.
    ObjPtr object(int32_t want);

private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;

public:
    int depth;
};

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
