// Operation families not yet in a folder of their own: packages, display
// latches, and the operations declared but not computed yet
// (pending_ops.inc).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <zlib.h>

#include "kyvision/core/core.hpp"
#include "kyvision/core/image_ops.hpp"

using namespace ky;

// ------------------------------------------------------------ pending ops
#define KY_PENDING(name, params) \
    extern "C" KY_API int32_t name params { return KY_ERR_NOT_AVAILABLE; }
#define KY_PENDING_VALUE(name, params) \
    extern "C" KY_API int32_t name params { return 0; }
#include "kyvision/pending_ops.inc"
#undef KY_PENDING
#undef KY_PENDING_VALUE

namespace {
// An empty name closes the list, which may otherwise be empty.
constexpr std::string_view kPending[] = {
#define KY_PENDING(name, params) #name,
#define KY_PENDING_VALUE(name, params) #name,
#include "kyvision/pending_ops.inc"
#undef KY_PENDING
#undef KY_PENDING_VALUE
    std::string_view{}};
}  // namespace

extern "C" KY_API int32_t ky_sys_operationAvailable(const char* name) {
    if (!name) return 0;
    std::string_view n(name);
    const auto end = std::end(kPending) - 1;
    return std::find(std::begin(kPending), end, n) == end ? 1 : 0;
}

// ------------------------------------------------------------ packages
// A package file: "KPK1", the data length and its CRC-32 (little-endian
// 32-bit each), then the data.
namespace {
constexpr char kPackageMagic[4] = {'K', 'P', 'K', '1'};
struct PackageHeader {
    char magic[4];
    uint32_t length;
    uint32_t crc;
};
static_assert(sizeof(PackageHeader) == 12);

bool readHeader(std::ifstream& f, PackageHeader& h) {
    f.read(reinterpret_cast<char*>(&h), sizeof h);
    return f.gcount() == static_cast<std::streamsize>(sizeof h) && std::memcmp(h.magic, kPackageMagic, 4) == 0;
}
}  // namespace

extern "C" KY_API int32_t ky_file_kpkPack(int32_t length, const void* data, int32_t* written, const char* path) {
    return guard([&] {
        check(path != nullptr && written != nullptr && (data != nullptr || length == 0), KY_ERR_NULL_POINTER);
        check(length >= 0, KY_ERR_BAD_ARGUMENT);
        std::string p = resolvePath(path);
        std::string tmp = p + ".part";
        PackageHeader h{};
        std::memcpy(h.magic, kPackageMagic, 4);
        h.length = static_cast<uint32_t>(length);
        h.crc = static_cast<uint32_t>(crc32(0L, static_cast<const Bytef*>(data), static_cast<uInt>(length)));
        {
            std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
            check(f.good(), KY_ERR_FILE_OPEN);
            f.write(reinterpret_cast<const char*>(&h), sizeof h);
            f.write(static_cast<const char*>(data), length);
            f.flush();
            check(f.good(), KY_ERR_FILE_WRITE);
        }
        // The old package stays whole until the new one is complete.
        check(std::rename(tmp.c_str(), p.c_str()) == 0, KY_ERR_FILE_WRITE);
        *written = length;
    });
}

extern "C" KY_API int32_t ky_file_kpkUnpack(int32_t capacity, void* data, int32_t* length, const char* path) {
    return guard([&] {
        check(path != nullptr && length != nullptr && (data != nullptr || capacity == 0), KY_ERR_NULL_POINTER);
        std::ifstream f(resolvePath(path), std::ios::binary);
        check(f.good(), KY_ERR_FILE_OPEN);
        PackageHeader h{};
        check(readHeader(f, h), KY_ERR_FILE_FORMAT);
        check(capacity >= 0 && h.length <= static_cast<uint32_t>(capacity), KY_ERR_BUFFER_SMALL);
        std::vector<char> buf(h.length);
        f.read(buf.data(), static_cast<std::streamsize>(h.length));
        check(f.gcount() == static_cast<std::streamsize>(h.length), KY_ERR_FILE_READ);
        uint32_t crc = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(buf.data()),
                                                   static_cast<uInt>(buf.size())));
        check(crc == h.crc, KY_ERR_FILE_CHECKSUM);
        if (!buf.empty()) std::memcpy(data, buf.data(), buf.size());
        *length = static_cast<int32_t>(h.length);
    });
}

extern "C" KY_API int32_t ky_file_kpkGetInfo(char* info, int32_t maxLen, const char* path) {
    return guard([&] {
        check(info != nullptr && path != nullptr, KY_ERR_NULL_POINTER);
        check(maxLen > 0, KY_ERR_BUFFER_SMALL);
        std::ifstream f(resolvePath(path), std::ios::binary);
        check(f.good(), KY_ERR_FILE_OPEN);
        PackageHeader h{};
        check(readHeader(f, h), KY_ERR_FILE_FORMAT);
        char text[64];
        int n = std::snprintf(text, sizeof text, "KPK1 %u bytes crc %08x", h.length, h.crc);
        check(n > 0 && n < maxLen, KY_ERR_BUFFER_SMALL);
        std::memcpy(info, text, static_cast<size_t>(n) + 1);
    });
}

// ------------------------------------------------------------ display latches
namespace {
struct Latch {
    int32_t width = 0, height = 0, frame = 0;
    std::vector<uint8_t> pixels;  // blue, green, red, alpha
};
std::mutex& latchMutex() {
    static std::mutex m;
    return m;
}
std::map<uint64_t, Latch>& latches() {
    static std::map<uint64_t, Latch> l;
    return l;
}
// The image as 4 bytes per pixel, 8-bit.
cv::Mat toBgra(const cv::Mat& m) {
    cv::Mat u8;
    if (m.depth() == CV_8U) u8 = m;
    else if (m.depth() == CV_16U) m.convertTo(u8, CV_8U, 1.0 / 256.0);
    else m.convertTo(u8, CV_8U);
    cv::Mat out;
    switch (u8.channels()) {
    case 1: cv::cvtColor(u8, out, cv::COLOR_GRAY2BGRA); break;
    case 3: cv::cvtColor(u8, out, cv::COLOR_RGB2BGRA); break;
    case 4: cv::cvtColor(u8, out, cv::COLOR_RGBA2BGRA); break;
    default: {
        std::vector<cv::Mat> ch;
        cv::split(u8, ch);
        cv::Mat g = ch[0];
        cv::cvtColor(g, out, cv::COLOR_GRAY2BGRA);
    }
    }
    return out;
}
}  // namespace

extern "C" KY_API int32_t ky_hmi_latchConvertImage(KyHandle image, int32_t* frame, int32_t* bytes, int32_t width,
                                                   int32_t height, uint32_t colour, int64_t* stamp,
                                                   uint64_t latch) {
    return guard([&] {
        check(frame != nullptr && bytes != nullptr && stamp != nullptr, KY_ERR_NULL_POINTER);
        check(width > 0 && height > 0 && width <= 4096 && height <= 4096, KY_ERR_TOO_LARGE);
        auto img = filled<ImageObj>(image);
        // Scaled to fit, aspect kept, centred on the colour.
        cv::Mat src = toBgra(img->mat);
        double f = std::min(static_cast<double>(width) / src.cols, static_cast<double>(height) / src.rows);
        int w = std::max(1, static_cast<int>(src.cols * f)), h = std::max(1, static_cast<int>(src.rows * f));
        cv::Mat scaled;
        cv::resize(src, scaled, cv::Size(w, h), 0, 0, cv::INTER_AREA);
        cv::Scalar fill(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, (colour >> 24) & 0xFF);
        cv::Mat canvas(height, width, CV_8UC4, fill);
        scaled.copyTo(canvas(cv::Rect((width - w) / 2, (height - h) / 2, w, h)));
        std::lock_guard lk(latchMutex());
        Latch& l = latches()[latch];
        l.width = width;
        l.height = height;
        l.pixels.assign(canvas.data, canvas.data + canvas.total() * 4);
        *frame = ++l.frame;
        *bytes = width * height * 4;
        *stamp = std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
    });
}

extern "C" KY_API int32_t ky_hmi_drawConvertImage(KyHandle image, int32_t dw, int32_t dh, int32_t x1, int32_t y1,
                                                  int32_t x2, int32_t y2, uint64_t latch) {
    return guard([&] {
        check(dw > 0 && dh > 0 && dw <= 4096 && dh <= 4096, KY_ERR_TOO_LARGE);
        auto img = filled<ImageObj>(image);
        cv::Rect part = cv::Rect(x1, y1, x2 - x1 + 1, y2 - y1 + 1) & cv::Rect(0, 0, dw, dh) &
                        cv::Rect(0, 0, img->mat.cols, img->mat.rows);
        check(!part.empty(), KY_ERR_OUT_OF_RANGE);
        cv::Mat src = toBgra(img->mat(part));
        std::lock_guard lk(latchMutex());
        Latch& l = latches()[latch];
        if (l.width != dw || l.height != dh) {
            l.width = dw;
            l.height = dh;
            l.pixels.assign(static_cast<size_t>(dw) * static_cast<size_t>(dh) * 4, 0);
        }
        cv::Mat canvas(dh, dw, CV_8UC4, l.pixels.data());
        src.copyTo(canvas(part));
        ++l.frame;
    });
}

// The copy is taken under the latch lock: the reader gets one whole frame,
// never one that a conversion is rewriting or has just resized.
extern "C" KY_API int32_t ky_hmi_latchCopy(uint64_t latch, uint8_t* pixels, int64_t capacity, int32_t* width,
                                           int32_t* height, int32_t* frame) {
    return guard([&] {
        check(width != nullptr && height != nullptr, KY_ERR_NULL_POINTER);
        std::lock_guard lk(latchMutex());
        auto it = latches().find(latch);
        check(it != latches().end(), KY_ERR_EMPTY_OBJECT);
        const Latch& l = it->second;
        *width = l.width;
        *height = l.height;
        if (frame) *frame = l.frame;
        check(capacity >= 0 && static_cast<uint64_t>(capacity) >= l.pixels.size(), KY_ERR_BUFFER_SMALL);
        check(pixels != nullptr || l.pixels.empty(), KY_ERR_NULL_POINTER);
        if (!l.pixels.empty()) std::memcpy(pixels, l.pixels.data(), l.pixels.size());
    });
}

extern "C" KY_API int32_t ky_hmi_releaseLatches(void) {
    std::lock_guard lk(latchMutex());
    latches().clear();
    return KY_OK;
}

