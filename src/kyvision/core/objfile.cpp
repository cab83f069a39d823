// Object files and image files.
//
// Object file layout (little-endian):
//   header, 32 bytes: magic "KYOBJ\0\r\n", u16 version, u16 type, u32 flags
//   (0), u64 payload size, u32 CRC-32 of the payload, u32 CRC-32 of the
//   header's first 28 bytes;
//   payload by type:
//     image    u32 width, height, channels, value type; rows packed
//     matrix   u32 rows, cols; doubles in row order
//     region   u64 run count; runs as i32 row, first, last column, sorted,
//              runs of a row separated by at least one column
//     contour  u32 closed, u64 point count; doubles column, row per point
//     list     u32 count; per element u16 type, u16 0, u64 size, payload
//     file list u32 count; per path u32 length and its bytes
//     NCC model u32 pyramid levels, f64 angle start, f64 angle extent, the
//              template as an image payload, its domain as a region
//              payload (in template coordinates)
//     other types: the payload that their family's registered object kind
//              writes; nested objects framed as list elements
// A reader checks every size against the bytes present before it allocates.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <zlib.h>

#include "kyvision/core/objfile.hpp"

using namespace ky;

namespace {

// Turns objects into checksummed byte files and back, and moves images to and from ordinary image
// formats through OpenCV. Writing goes from writeObjectFrom through encodeFile and the recursive
// encode to writeAll. Reading goes from readObjectInto through readAll and decodeFile, which
// checks the header and the checksums before decode builds a new object. encode and decode must
// agree field by field, in the same order and at the same nesting depth. Image reading picks its
// path by the file's first bytes, image writing by the extension.
constexpr char kMagic[8] = {'K', 'Y', 'O', 'B', 'J', 0, '\r', '\n'};
constexpr uint16_t kVersion = 1;
constexpr size_t kHeader = 32;
constexpr uint64_t kMaxFile = 1ULL << 31;
// The outermost object has depth 0, so depth 8 is the deepest one accepted. encode and decode
// apply the same limit, which also bounds their recursion on nested lists.
constexpr int kMaxDepth = 8;

// CRC-32 (IEEE 802.3, the zip/PNG polynomial) of n bytes.
uint32_t crc32(const uint8_t* p, size_t n) {
    uLong c = ::crc32(0L, Z_NULL, 0);
    while (n) {
        // zlib takes the length as uInt, which can be narrower than size_t, so long input is fed
        // in slices of at most 1 GiB while c carries the running checksum.
        const uInt step = n > (1u << 30) ? (1u << 30) : static_cast<uInt>(n);
        c = ::crc32(c, p, step);
        p += step;
        n -= step;
    }
    return static_cast<uint32_t>(c);
}

// ------------------------------------------------------------------ writer
using Writer = ObjWriter;

// A pointer list has no file type of its own and is tagged as a plain list. Type checks against a
// wanted type go through this mapping too.
int32_t storedType(const ObjPtr& o) {
    int32_t t = o->type();
    return t == KY_TYPE_PTR_LIST ? KY_TYPE_LIST : t;
}

void encode(const ObjPtr& o, Writer& w, int depth);

std::vector<ObjPtr> elementsOf(const ObjPtr& o) {
    if (auto l = std::dynamic_pointer_cast<ListObj>(o)) return l->snapshot();
    auto pl = std::dynamic_pointer_cast<PtrListObj>(o);
    std::vector<ObjPtr> out;
    // The lock covers only the copying of the pointers and is released before the elements are
    // encoded. Cells without an object are left out, so three cells with one empty are stored as
    // two elements.
    std::lock_guard lk(pl->m);
    for (auto& c : pl->cells)
        if (c->obj) out.push_back(c->obj);
    return out;
}

void encode(const ObjPtr& o, Writer& w, int depth) {
    check(depth <= kMaxDepth, KY_ERR_TOO_LARGE);
    switch (storedType(o)) {
    case KY_TYPE_IMAGE: {
        const cv::Mat& m = static_cast<ImageObj&>(*o).mat;
        int32_t t = m.depth() == CV_8U ? KY_U8 : m.depth() == CV_16U ? KY_U16 : KY_F32;
        w.put<uint32_t>(static_cast<uint32_t>(m.cols));
        w.put<uint32_t>(static_cast<uint32_t>(m.rows));
        // An empty image is written as four zeros, the one form with zero sizes that decode
        // accepts.
        w.put<uint32_t>(m.empty() ? 0u : static_cast<uint32_t>(m.channels()));
        w.put<uint32_t>(m.empty() ? 0u : static_cast<uint32_t>(t));
        // Rows are written one at a time because a matrix may have gaps between its rows, which
        // must not reach the file.
        for (int y = 0; y < m.rows; ++y) w.bytes(m.ptr(y), m.cols * m.elemSize());
        break;
    }
    case KY_TYPE_MATRIX: {
        const cv::Mat& m = static_cast<MatrixObj&>(*o).mat;
        w.put<uint32_t>(static_cast<uint32_t>(m.rows));
        w.put<uint32_t>(static_cast<uint32_t>(m.cols));
        for (int y = 0; y < m.rows; ++y) w.bytes(m.ptr(y), m.cols * sizeof(double));
        break;
    }
    case KY_TYPE_REGION: {
        const Runs& r = static_cast<RegionObj&>(*o).re.runs();
        w.put<uint64_t>(r.size());
        for (const Run& x : r) {
            w.put<int32_t>(x.r);
            w.put<int32_t>(x.cb);
            w.put<int32_t>(x.ce);
        }
        break;
    }
    case KY_TYPE_CONTOUR: {
        auto& c = static_cast<ContourObj&>(*o);
        w.put<uint32_t>(c.closed ? 1u : 0u);
        w.put<uint64_t>(c.points.size());
        for (auto& p : c.points) {
            w.put<double>(p.x);
            w.put<double>(p.y);
        }
        break;
    }
    case KY_TYPE_LIST: {
        std::vector<ObjPtr> items = elementsOf(o);
        w.put<uint32_t>(static_cast<uint32_t>(items.size()));
        for (auto& e : items) {
            w.put<uint16_t>(static_cast<uint16_t>(storedType(e)));
            w.put<uint16_t>(0);
            // The payload size is unknown until the element is encoded, so eight zero bytes hold
            // its place and are overwritten afterwards. The position is kept as an index because
            // the buffer can move as it grows. With at = 20 the payload starts at 28; if the
            // buffer ends at 68, the size is 40.
            size_t at = w.b.size();
            w.put<uint64_t>(0);
            encode(e, w, depth + 1);
            uint64_t size = w.b.size() - at - 8;
            std::memcpy(&w.b[at], &size, 8);
        }
        break;
    }
    case KY_TYPE_FILE_LIST: {
        auto& f = static_cast<FileListObj&>(*o);
        w.put<uint32_t>(static_cast<uint32_t>(f.paths.size()));
        for (auto& p : f.paths) {
            w.put<uint32_t>(static_cast<uint32_t>(p.size()));
            w.bytes(p.data(), p.size());
        }
        break;
    }
    case KY_TYPE_NCC_MODEL: {
        auto& m = static_cast<NccModelObj&>(*o);
        // Unlike an empty image, an empty model has no stored form and fails.
        check(!m.empty(), KY_ERR_EMPTY_OBJECT);
        w.put<uint32_t>(static_cast<uint32_t>(m.levels()));
        w.put<double>(m.angleStart());
        w.put<double>(m.angleExtent());
        // Template and domain are wrapped in temporary objects to reuse the image and region
        // encoders. They carry no type or size of their own, so decode must read them in this
        // order.
        auto t = std::make_shared<ImageObj>();
        t->mat = m.templ();
        encode(t, w, depth + 1);
        auto r = std::make_shared<RegionObj>();
        r->re = m.region();
        encode(r, w, depth + 1);
        break;
    }
    default: {
        const ObjectKind* k = objectKind(storedType(o));
        check(k && k->encode, KY_ERR_NOT_SUPPORTED);
        // The kind's encoder receives only the writer, so the nesting level travels in w.depth,
        // from which ObjWriter::object counts on. The old value is restored for whatever the
        // caller writes next.
        const int saved = w.depth;
        w.depth = depth;
        k->encode(*o, w);
        w.depth = saved;
        break;
    }
    }
}

// Nested objects: u16 type, u16 0, u64 size, payload (as list elements).
void encodeFramed(const ObjPtr& o, Writer& w, int depth) {
    w.put<uint16_t>(static_cast<uint16_t>(storedType(o)));
    w.put<uint16_t>(0);
    size_t at = w.b.size();
    w.put<uint64_t>(0);
    encode(o, w, depth);
    uint64_t size = w.b.size() - at - 8;
    std::memcpy(&w.b[at], &size, 8);
}

std::vector<uint8_t> encodeFile(const ObjPtr& o) {
    // The payload is encoded first because the header in front of it needs its size and checksum.
    Writer body;
    encode(o, body, 0);
    Writer w;
    w.bytes(kMagic, 8);
    w.put<uint16_t>(kVersion);
    w.put<uint16_t>(static_cast<uint16_t>(storedType(o)));
    w.put<uint32_t>(0);
    w.put<uint64_t>(body.b.size());
    w.put<uint32_t>(crc32(body.b.data(), body.b.size()));
    // At this point w holds exactly 28 bytes (8 + 2 + 2 + 4 + 8 + 4), the part that the header
    // checksum covers. Fields added before this line would break that.
    w.put<uint32_t>(crc32(w.b.data(), 28));
    w.bytes(body.b.data(), body.b.size());
    // w.b is a member, so without the move it would be copied on return.
    return std::move(w.b);
}

// ------------------------------------------------------------------ reader
using Reader = ObjReader;

ObjPtr decode(uint16_t type, Reader& r, int depth) {
    check(depth <= kMaxDepth, KY_ERR_FILE_FORMAT);
    switch (type) {
    case KY_TYPE_IMAGE: {
        uint32_t w = r.get<uint32_t>(), h = r.get<uint32_t>(), ch = r.get<uint32_t>(), t = r.get<uint32_t>();
        auto o = std::make_shared<ImageObj>();
        if (w == 0 && h == 0 && ch == 0 && t == 0) return o;
        check(w > 0 && h > 0 && ch >= 1 && ch <= 4 && w <= (1u << 20) && h <= (1u << 20), KY_ERR_FILE_FORMAT);
        int d = t == KY_U8 ? CV_8U : t == KY_U16 ? CV_16U : t == KY_F32 ? CV_32F : -1;
        check(d >= 0, KY_ERR_FILE_FORMAT);
        // With sides up to 2^20, 4 channels and 4 bytes per value, row * h is at most 2^44 and
        // cannot wrap in 64 bits.
        uint64_t row = static_cast<uint64_t>(w) * ch * CV_ELEM_SIZE1(d);
        check(row * h <= r.left(), KY_ERR_FILE_FORMAT);
        const uint8_t* src = r.take(row * h);
        o->mat.create(static_cast<int>(h), static_cast<int>(w), CV_MAKETYPE(d, static_cast<int>(ch)));
        for (uint32_t y = 0; y < h; ++y) std::memcpy(o->mat.ptr(static_cast<int>(y)), src + y * row, row);
        return o;
    }
    case KY_TYPE_MATRIX: {
        uint32_t rows = r.get<uint32_t>(), cols = r.get<uint32_t>();
        auto o = std::make_shared<MatrixObj>();
        if (rows == 0 || cols == 0) {
            check(rows == 0 && cols == 0, KY_ERR_FILE_FORMAT);
            return o;
        }
        // Limiting each side first keeps the 64-bit byte count at or below 2^53, so the comparison
        // with r.left() is meaningful.
        check(rows <= (1u << 25) && cols <= (1u << 25), KY_ERR_FILE_FORMAT);
        uint64_t bytes = static_cast<uint64_t>(rows) * cols * 8;
        check(bytes <= r.left(), KY_ERR_FILE_FORMAT);
        const uint8_t* src = r.take(bytes);
        o->mat.create(static_cast<int>(rows), static_cast<int>(cols), CV_64F);
        // A newly created matrix has no gaps between rows, so one copy fills it.
        std::memcpy(o->mat.data, src, bytes);
        return o;
    }
    case KY_TYPE_REGION: {
        uint64_t count = r.get<uint64_t>();
        // A run takes 12 bytes. Dividing the remaining bytes avoids the overflow that count * 12
        // could have with a huge count.
        check(count <= r.left() / 12, KY_ERR_FILE_FORMAT);
        Runs runs(static_cast<size_t>(count));
        for (uint64_t i = 0; i < count; ++i) {
            // Braced initialisers are evaluated left to right, which guarantees the order row,
            // first, last column.
            Run x{r.get<int32_t>(), r.get<int32_t>(), r.get<int32_t>()};
            check(x.cb <= x.ce, KY_ERR_FILE_FORMAT);
            // The values are widened before std::abs because the smallest 32-bit integer has no
            // positive counterpart.
            check(std::abs(static_cast<int64_t>(x.r)) <= 4LL * kMaxCoord && std::abs(static_cast<int64_t>(x.cb)) <= 4LL * kMaxCoord &&
                      std::abs(static_cast<int64_t>(x.ce)) <= 4LL * kMaxCoord,
                  KY_ERR_FILE_FORMAT);
            if (i) {
                const Run& p = runs[i - 1];
                // After a run ending at column 5, the next one in that row may start at 7 but not
                // at 6, where the two would have to be a single run.
                check(p.r < x.r || (p.r == x.r && static_cast<int64_t>(p.ce) + 1 < x.cb), KY_ERR_FILE_FORMAT);
            }
            runs[i] = x;
        }
        auto o = std::make_shared<RegionObj>();
        o->re = Region(std::move(runs));
        return o;
    }
    case KY_TYPE_CONTOUR: {
        uint32_t closed = r.get<uint32_t>();
        uint64_t count = r.get<uint64_t>();
        // A point takes two doubles, 16 bytes, so the count is bounded before the vector is
        // resized.
        check(closed <= 1 && count <= r.left() / 16, KY_ERR_FILE_FORMAT);
        auto o = std::make_shared<ContourObj>();
        o->closed = closed == 1;
        o->points.resize(static_cast<size_t>(count));
        for (auto& p : o->points) {
            p.x = r.get<double>();
            p.y = r.get<double>();
        }
        return o;
    }
    case KY_TYPE_LIST: {
        uint32_t count = r.get<uint32_t>();
        // Even an element with an empty payload takes 12 bytes for type, zero field and size.
        check(count <= r.left() / 12, KY_ERR_FILE_FORMAT);
        std::vector<ObjPtr> items;
        items.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint16_t t = r.get<uint16_t>();
            check(r.get<uint16_t>() == 0, KY_ERR_FILE_FORMAT);
            uint64_t size = r.get<uint64_t>();
            // The element gets a reader limited to its own bytes, so it cannot read into the next
            // one. The check after decoding also rejects an element that leaves bytes over.
            Reader sub(r.take(size), static_cast<size_t>(size), depth + 1);
            items.push_back(decode(t, sub, depth + 1));
            check(sub.left() == 0, KY_ERR_FILE_FORMAT);
        }
        auto o = std::make_shared<ListObj>();
        o->setItems(std::move(items));
        return o;
    }
    case KY_TYPE_FILE_LIST: {
        uint32_t count = r.get<uint32_t>();
        check(count <= r.left() / 4, KY_ERR_FILE_FORMAT);
        auto o = std::make_shared<FileListObj>();
        o->paths.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t len = r.get<uint32_t>();
            const uint8_t* s = r.take(len);
            o->paths.emplace_back(reinterpret_cast<const char*>(s), len);
        }
        return o;
    }
    case KY_TYPE_NCC_MODEL: {
        const uint32_t levels = r.get<uint32_t>();
        const double a0 = r.get<double>(), ext = r.get<double>();
        // The angles are tested with isfinite because a stored double may be NaN or infinite.
        check(levels <= 8 && std::isfinite(a0) && std::isfinite(ext), KY_ERR_FILE_FORMAT);
        auto t = std::static_pointer_cast<ImageObj>(decode(KY_TYPE_IMAGE, r, depth + 1));
        auto d = std::static_pointer_cast<RegionObj>(decode(KY_TYPE_REGION, r, depth + 1));
        check(t->mat.cols >= 3 && t->mat.rows >= 3 && !d->re.empty(), KY_ERR_FILE_FORMAT);
        int32_t r1, c1, r2, c2;
        d->re.bbox(r1, c1, r2, c2);
        // The domain's bounding box must lie inside the template: with 100 template rows, r2 may
        // be 99 at most.
        check(r1 >= 0 && c1 >= 0 && r2 < t->mat.rows && c2 < t->mat.cols, KY_ERR_FILE_FORMAT);
        auto o = std::make_shared<NccModelObj>();
        o->set(t->mat, d->re, static_cast<int32_t>(levels), a0, ext);
        return o;
    }
    default: {
        const ObjectKind* k = objectKind(type);
        check(k && k->decode, KY_ERR_FILE_FORMAT);
        // Mirrors the depth handling in encode, so objects nested by the kind's decoder count
        // towards the same limit.
        const int saved = r.depth;
        r.depth = depth;
        ObjPtr o = k->decode(r);
        r.depth = saved;
        // Callers cast and assign by type(), so the decoder must return an object of the stored
        // type.
        check(o && o->type() == type, KY_ERR_FILE_FORMAT);
        return o;
    }
    }
}

// Header check; returns the stored type.
uint16_t readHeader(const uint8_t* p, size_t n, uint64_t& payload) {
    check(n >= kHeader, KY_ERR_FILE_FORMAT);
    check(std::memcmp(p, kMagic, 8) == 0, KY_ERR_FILE_FORMAT);
    uint32_t hcrc;
    std::memcpy(&hcrc, p + 28, 4);
    // The checksum comes before the single fields, so a damaged header is reported as such and not
    // as an unknown version.
    check(crc32(p, 28) == hcrc, KY_ERR_FILE_CHECKSUM);
    uint16_t version, type;
    uint32_t flags;
    std::memcpy(&version, p + 8, 2);
    std::memcpy(&type, p + 10, 2);
    std::memcpy(&flags, p + 12, 4);
    std::memcpy(&payload, p + 16, 8);
    // Version 0 is a format error, while a number above kVersion gets its own error code.
    check(version >= 1, KY_ERR_FILE_FORMAT);
    check(version <= kVersion, KY_ERR_FILE_VERSION);
    check(flags == 0, KY_ERR_FILE_FORMAT);
    return type;
}

ObjPtr decodeFile(const uint8_t* p, size_t n) {
    uint64_t payload = 0;
    uint16_t type = readHeader(p, n, payload);
    // readHeader has ensured n >= kHeader, so the subtraction cannot wrap. If the header announces
    // 100 bytes and 80 follow, the file is cut short and gives KY_ERR_FILE_READ; 120 give
    // KY_ERR_FILE_FORMAT.
    check(payload == n - kHeader, n - kHeader < payload ? KY_ERR_FILE_READ : KY_ERR_FILE_FORMAT);
    uint32_t pcrc;
    std::memcpy(&pcrc, p + 24, 4);
    check(crc32(p + kHeader, static_cast<size_t>(payload)) == pcrc, KY_ERR_FILE_CHECKSUM);
    Reader r(p + kHeader, static_cast<size_t>(payload), 0);
    ObjPtr o = decode(type, r, 0);
    // Bytes that no decoder consumed make the file invalid even when its checksum matches.
    check(r.left() == 0, KY_ERR_FILE_FORMAT);
    return o;
}

std::vector<uint8_t> readAll(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    check(f != nullptr, KY_ERR_FILE_OPEN);
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t k;
    bool ok = true;
    while ((k = std::fread(buf, 1, sizeof buf, f)) > 0) {
        // The limit is tested before the block is appended, so the buffer never exceeds kMaxFile.
        // The failure is only noted here, because the file has to be closed first.
        if (data.size() + k > kMaxFile) {
            ok = false;
            break;
        }
        data.insert(data.end(), buf, buf + k);
    }
    bool err = std::ferror(f);
    std::fclose(f);
    check(ok, KY_ERR_TOO_LARGE);
    check(!err, KY_ERR_FILE_READ);
    return data;
}

void writeAll(const std::string& path, const std::vector<uint8_t>& data) {
    // The data goes to a neighbouring file that is renamed at the end, so a failed write does not
    // leave a half-written file under path.
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    check(f != nullptr, KY_ERR_FILE_WRITE);
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose stands first so that it runs even after a short write. Its result matters because
    // buffered data may reach the disk only then.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        fail(KY_ERR_FILE_WRITE);
    }
}

}  // namespace

namespace ky {

void ObjWriter::object(const ObjPtr& o) {
    check(o != nullptr, KY_ERR_EMPTY_OBJECT);
    encodeFramed(o, *this, depth + 1);
}

// A want of 0 accepts any type. The frame read here is the one encodeFramed writes, and the inner
// reader must end exactly at the stored size.
ObjPtr ObjReader::object(int32_t want) {
    const uint16_t type = get<uint16_t>();
    check(get<uint16_t>() == 0, KY_ERR_FILE_FORMAT);
    const uint64_t size = get<uint64_t>();
    check(want == 0 || type == want, KY_ERR_FILE_FORMAT);
    ObjReader inner(take(size), static_cast<size_t>(size), depth + 1);
    ObjPtr o = decode(type, inner, depth + 1);
    check(inner.left() == 0, KY_ERR_FILE_FORMAT);
    return o;
}

// Expects a complete file image with its header, not a bare payload.
ObjPtr decodeObject(const uint8_t* data, size_t size) { return decodeFile(data, size); }

static ObjPtr readObjectFile(const char* path) {
    std::vector<uint8_t> d = readAll(resolvePath(path));
    return decodeFile(d.data(), d.size());
}

// A pointer list receives the elements of a stored list as its own cells.
void readObjectInto(KyHandle h, const char* path, int32_t want) {
    ObjPtr target = lookThrough(h);
    if (want) check(storedType(target) == want, KY_ERR_WRONG_TYPE);
    // The file is read and decoded completely before the target changes, so a damaged file leaves
    // the target as it was.
    ObjPtr o = readObjectFile(path);
    if (target->type() == KY_TYPE_PTR_LIST && o->type() == KY_TYPE_LIST) {
        std::vector<CellPtr> cells;
        for (auto& e : std::static_pointer_cast<ListObj>(o)->takeItems()) cells.push_back(std::make_shared<PtrCell>(e));
        std::static_pointer_cast<PtrListObj>(target)->setCells(std::move(cells));
        return;
    }
    // Compares the real types, as the pointer list case has been handled above.
    check(target->type() == o->type(), KY_ERR_WRONG_TYPE);
    target->assign(*o);
}

void writeObjectFrom(KyHandle h, const char* path, int32_t want) {
    ObjPtr o = lookThrough(h);
    if (want) check(storedType(o) == want, KY_ERR_WRONG_TYPE);
    std::string p = resolvePath(path);
    // Encoding finishes before writeAll opens anything, so an object that cannot be stored creates
    // no file.
    writeAll(p, encodeFile(o));
}

int32_t objectFileType(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    uint8_t h[kHeader];
    // A file that cannot be opened or is shorter than a header gives 0, whereas a full-length but
    // invalid header fails in readHeader. The payload is not examined.
    if (!f.read(reinterpret_cast<char*>(h), kHeader)) return 0;
    uint64_t payload = 0;
    return readHeader(h, kHeader, payload);
}

static bool hasObjectExtension(const std::string& p) {
    if (p.size() < 4) return false;
    std::string e = p.substr(p.size() - 4);
    // The extension is compared without regard to case. The lambda takes unsigned char because
    // std::tolower is undefined for negative values other than EOF.
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
    return e == ".kyo";
}

void readImageFile(KyHandle img, ImageObj& i, int32_t flags, const char* path) {
    std::string p = resolvePath(path);
    {
        std::ifstream f(p, std::ios::binary);
        check(f.good(), KY_ERR_FILE_OPEN);
        char m[8] = {};
        f.read(m, 8);
        // The content decides, not the name: an object file is recognised under any extension.
        // gcount guards against files shorter than the magic.
        if (f.gcount() == 8 && std::memcmp(m, kMagic, 8) == 0) {
            readObjectInto(img, path, KY_TYPE_IMAGE);
            return;
        }
    }
    int mode = flags == 1 ? cv::IMREAD_GRAYSCALE : flags == 2 ? cv::IMREAD_COLOR : cv::IMREAD_UNCHANGED;
    cv::Mat m;
    try {
        m = cv::imread(p, mode);
    } catch (const cv::Exception&) {
        fail(KY_ERR_IMAGE_CODEC);
    }
    check(!m.empty(), KY_ERR_IMAGE_CODEC);
    check(m.channels() >= 1 && m.channels() <= 4, KY_ERR_IMAGE_CODEC);
    // Other depths, such as double, become float because images hold only three value types. This
    // has to precede cvtColor, which does not accept every depth.
    if (m.depth() != CV_8U && m.depth() != CV_16U && m.depth() != CV_32F) m.convertTo(m, CV_32F);
    // OpenCV delivers blue first, while image objects keep red first. One and two channels need no
    // reordering.
    if (m.channels() == 3)
        cv::cvtColor(m, m, cv::COLOR_BGR2RGB);
    else if (m.channels() == 4)
        cv::cvtColor(m, m, cv::COLOR_BGRA2RGBA);
    // Assigned only after every step has succeeded, so a failed read keeps the old image.
    i.mat = m;
}

void writeImageFile(const std::shared_ptr<ImageObj>& i, int32_t quality, const char* path) {
    std::string p = resolvePath(path);
    if (hasObjectExtension(p)) {
        writeAll(p, encodeFile(i));
        return;
    }
    cv::Mat m;  // never converted in place: the object keeps its order
    if (i->mat.channels() == 3)
        cv::cvtColor(i->mat, m, cv::COLOR_RGB2BGR);
    else if (i->mat.channels() == 4)
        cv::cvtColor(i->mat, m, cv::COLOR_RGBA2BGRA);
    else
        m = i->mat;
    std::vector<int> params;
    // Without a positive quality the codec's default applies; 150 is lowered to 100.
    if (quality > 0) params = {cv::IMWRITE_JPEG_QUALITY, std::min(quality, 100)};
    bool ok = false;
    try {
        ok = cv::imwrite(p, m, params);
    } catch (const cv::Exception&) {
        fail(KY_ERR_IMAGE_CODEC);
    }
    check(ok, KY_ERR_FILE_WRITE);
}

}  // namespace ky
