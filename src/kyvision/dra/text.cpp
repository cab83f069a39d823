// Text of the drawing family, rendered through FreeType.
//
// The font is the file named by the library parameter "DrawFont" when it
// is set, otherwise the first TrueType or OpenType file found under the
// system font folders (DejaVu Sans first, from the Debian font package),
// looked up when text is first drawn. Without a font every text operation
// answers KY_ERR_NO_FONT. One face is kept for the library, under a lock
// (a FreeType face serves one thread at a time).
//
// Glyphs are rendered as 8-bit coverage and blended into the image:
// pixel + (colour - pixel) * coverage / 255, per channel. Without
// anti-aliasing a pixel takes the colour where the coverage is at least
// half. The pen position is carried in 1/64 pixel, and the fraction of
// each glyph's position is handed to FreeType as an offset, so text lands
// at sub-pixel positions.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <opencv2/imgproc.hpp>

#include "kyvision/core/sys_ops.hpp"
#include "kyvision/dra/draw.hpp"

namespace ky {
namespace {

constexpr int32_t kMinFont = 4, kMaxFont = 1024;
constexpr size_t kMaxText = 4096;  // bytes of one text

std::string findSystemFont() {
    namespace fs = std::filesystem;
    const char* preferred = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    std::error_code ec;
    if (fs::is_regular_file(preferred, ec)) return preferred;
    std::vector<std::string> found;
    for (const char* root : {"/usr/share/fonts", "/usr/local/share/fonts"}) {
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::string ext = it->path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
            if ((ext == ".ttf" || ext == ".otf") && it->is_regular_file(ec)) found.push_back(it->path().string());
        }
        ec.clear();
    }
    std::sort(found.begin(), found.end());
    return found.empty() ? std::string() : found.front();
}

struct Font {
    std::mutex m;
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    std::string key;  // "DrawFont" value the face was loaded for

    // The face at fontSize pixels; call with m held.
    FT_Face at(int32_t fontSize) {
        std::string wanted = paramText("DrawFont");
        if (!face || wanted != key) {
            drop();
            if (!lib) check(FT_Init_FreeType(&lib) == 0, KY_ERR_INTERNAL);
            std::string path = wanted.empty() ? findSystemFont() : resolvePath(wanted.c_str());
            check(!path.empty(), KY_ERR_NO_FONT);
            check(FT_New_Face(lib, path.c_str(), 0, &face) == 0, KY_ERR_NO_FONT);
            if (!FT_IS_SCALABLE(face)) {
                drop();
                fail(KY_ERR_NO_FONT);
            }
            key = wanted;
        }
        check(FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(fontSize)) == 0, KY_ERR_BAD_ARGUMENT);
        return face;
    }
    void drop() {
        if (face) FT_Done_Face(face);
        face = nullptr;
        key.clear();
    }
};
Font& font() {
    static Font* f = new Font();  // kept to the end of the process
    return *f;
}

// Code points of UTF-8 text; malformed bytes become U+FFFD.
std::vector<char32_t> decode(const char* s) {
    const size_t n = std::strlen(s);
    check(n <= kMaxText, KY_ERR_BAD_ARGUMENT);
    std::vector<char32_t> out;
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        bool ok = len > 0 && i + static_cast<size_t>(len) <= n;
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            ok = (d >> 6) == 2;
            cp = (cp << 6) | (d & 0x3F);
        }
        out.push_back(ok ? cp : U'\uFFFD');
        i += ok ? static_cast<size_t>(len) : 1;
    }
    return out;
}

void checkSize(int32_t fontSize) { check(fontSize >= kMinFont && fontSize <= kMaxFont, KY_ERR_BAD_ARGUMENT); }

// Walks the glyphs of a text: f(glyph index, pen x in 1/64 pixel) for
// each; returns the advance of the whole text in 1/64 pixel.
template <class F>
int64_t walk(FT_Face face, const std::vector<char32_t>& text, int64_t x0, F f) {
    int64_t x = x0;
    FT_UInt prev = 0;
    for (char32_t cp : text) {
        const FT_UInt g = FT_Get_Char_Index(face, cp);
        if (prev && g && FT_HAS_KERNING(face)) {
            FT_Vector k;
            if (FT_Get_Kerning(face, prev, g, FT_KERNING_DEFAULT, &k) == 0) x += k.x;
        }
        x += f(g, x);
        prev = g;
    }
    return x - x0;
}

int32_t ascentOf(FT_Face face) { return static_cast<int32_t>((face->size->metrics.ascender + 63) >> 6); }
int32_t descentOf(FT_Face face) { return static_cast<int32_t>((-face->size->metrics.descender + 63) >> 6); }

// pixel + (colour - pixel) * a for the coverage a (0..1) of a glyph.
void blend(cv::Mat& img, const Pen& pen, const FT_Bitmap& bm, int left, int top) {
    const cv::Rect glyph(left, top, static_cast<int>(bm.width), static_cast<int>(bm.rows));
    const cv::Rect part = glyph & cv::Rect(0, 0, img.cols, img.rows);
    if (part.empty()) return;
    cv::Mat cover(static_cast<int>(bm.rows), static_cast<int>(bm.width), CV_8U, bm.buffer,
                  static_cast<size_t>(std::abs(bm.pitch)));
    cv::Mat a = cover(part - glyph.tl());
    cv::Mat roi = img(part);
    if (pen.lineType != cv::LINE_AA) {
        roi.setTo(pen.colour, a >= 128);
        return;
    }
    cv::Mat f, w;
    roi.convertTo(f, CV_MAKETYPE(CV_32F, roi.channels()));
    a.convertTo(w, CV_32F, 1.0 / 255.0);
    if (roi.channels() > 1) cv::merge(std::vector<cv::Mat>(static_cast<size_t>(roi.channels()), w), w);
    cv::Mat solid(f.size(), f.type(), pen.colour);
    f += (solid - f).mul(w);
    f.convertTo(roi, roi.type());
}

}  // namespace

TextBox measureText(int32_t fontSize, const char* utf8) {
    checkSize(fontSize);
    std::vector<char32_t> text = decode(utf8);
    std::lock_guard lk(font().m);
    FT_Face face = font().at(fontSize);
    const int64_t adv = walk(face, text, 0, [&](FT_UInt g, int64_t) -> int64_t {
        if (FT_Load_Glyph(face, g, FT_LOAD_DEFAULT) != 0) return 0;
        return face->glyph->advance.x;
    });
    TextBox b;
    b.width = static_cast<int32_t>((adv + 63) >> 6);
    b.ascent = ascentOf(face);
    b.descent = descentOf(face);
    return b;
}

void renderText(cv::Mat& img, const Pen& pen, double row, double col, int32_t fontSize, const char* utf8) {
    checkSize(fontSize);
    std::vector<char32_t> text = decode(utf8);
    std::lock_guard lk(font().m);
    FT_Face face = font().at(fontSize);
    // Pixel (r, c) covers [c, c + 1) x [r, r + 1) in FreeType's pixel
    // grid shifted by half a pixel: the box's left edge is at col, its
    // baseline ascent below row.
    const int64_t y = std::llround((row + ascentOf(face)) * 64.0);
    const int64_t x0 = std::llround(col * 64.0);
    // A line wholly above or below the image draws nothing; glyphs past
    // its right edge are not rendered.
    if (row + ascentOf(face) + descentOf(face) < -1 || row > img.rows + 1) return;
    bool past = false;
    walk(face, text, x0, [&](FT_UInt g, int64_t x) -> int64_t {
        past = past || (x >> 6) > static_cast<int64_t>(img.cols) + 1;
        if (past) return 0;
        FT_Vector delta{static_cast<FT_Pos>(x & 63), -static_cast<FT_Pos>(y & 63)};
        FT_Set_Transform(face, nullptr, &delta);
        if (FT_Load_Glyph(face, g, FT_LOAD_RENDER) != 0) return 0;
        const FT_GlyphSlot s = face->glyph;
        if (s->bitmap.buffer && s->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY)
            blend(img, pen, s->bitmap, static_cast<int>((x >> 6) + s->bitmap_left), static_cast<int>((y >> 6) - s->bitmap_top));
        return s->advance.x;
    });
    FT_Set_Transform(face, nullptr, nullptr);
}

}  // namespace ky
