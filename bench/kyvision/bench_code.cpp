// Read rate of the code family over a generated set of symbols of mixed
// kinds (QR Code, Data Matrix, Code 128, EAN-13, Code 39, UPC-A, Code 93,
// Interleaved 2 of 5) turned, tilted in perspective, blurred, noisy and at
// low contrast; next to it, the packaged readers called plainly on the same
// images (zxing-cpp once per family and zbar, no localisation or
// pre-processing). Then the time to read one code in a 2448 x 2048 image.
//
// Figures: code_read_rate, code_read_rate_plain, code_read_ms_p50.
// Usage: bench_code [symbols (default 320)]; CODE_BENCH_DUMP=DIR writes the
// images it missed into DIR.
// zbar's C++ wrappers come before zxing-cpp's error macros
#include <zbar.h>
// This has to precede the ZXing include: it makes text() return a UTF-8 std::string, which
// plainRead compares directly with the expected text.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "code_gen.hpp"
#include "kyvision/kyvision.h"

namespace {

using namespace zbar;

// Asks the readers in turn and stops at the first match, so zbar runs only when both zxing-cpp
// passes have missed. Only the text is compared, not the symbology, which is looser than libRead.
bool plainRead(const cv::Mat& g, const std::string& want) {
    // A UPC-A code is an EAN-13 with a leading 0, and a reader may report either form. For
    // "0123456789012" the text "123456789012" is accepted too; in other cases "-" stands in, which
    // randomText never generates.
    const std::string upca = want.size() == 13 && want[0] == '0' ? want.substr(1) : std::string("-");
    ZXing::ImageView view(g.data, g.cols, g.rows, ZXing::ImageFormat::Lum, static_cast<int>(g.step[0]));
    for (auto f : {ZXing::BarcodeFormat::LinearCodes, ZXing::BarcodeFormat::MatrixCodes}) {
        ZXing::DecodeHints h;
        h.setFormats(f);
        auto r = ZXing::ReadBarcode(view, h);
        if (r.isValid() && (r.text() == want || r.text() == upca)) return true;
    }
    // zbar takes a bare pointer and no row stride, so the rows must lie back to back. It does not
    // copy the pixels either: c has to outlive the scan, and the null cleanup handler leaves the
    // memory with the cv::Mat.
    cv::Mat c = g.isContinuous() ? g : g.clone();
    zbar_image_scanner_t* sc = zbar_image_scanner_create();
    // ZBAR_NONE applies the setting to all symbologies. UPC-A is then enabled by name, as zbar
    // otherwise reports such codes as EAN-13.
    zbar_image_scanner_set_config(sc, ZBAR_NONE, ZBAR_CFG_ENABLE, 1);
    zbar_image_scanner_set_config(sc, ZBAR_UPCA, ZBAR_CFG_ENABLE, 1);
    zbar_image_t* zi = zbar_image_create();
    zbar_image_set_format(zi, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(zi, static_cast<unsigned>(c.cols), static_cast<unsigned>(c.rows));
    zbar_image_set_data(zi, c.data, c.total(), nullptr);
    bool ok = false;
    // The result is the number of symbols found, 0 for none and negative on an error, so both of
    // the latter count as a miss.
    if (zbar_scan_image(sc, zi) > 0)
        for (const zbar_symbol_t* s = zbar_image_first_symbol(zi); s; s = zbar_symbol_next(s))
        {
            const std::string t(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
            ok |= t == want || t == upca;
        }
    // The symbols belong to the image, so it may go only after the loop has copied their texts.
    zbar_image_destroy(zi);
    zbar_image_scanner_destroy(sc);
    return ok;
}

// true when the library reads the text with its symbology
bool libRead(KyHandle im, KyHandle codes, const cv::Mat& g, const codegen::Symbol& s) {
    if (ky_img_genData(im, g.cols, g.rows, 1, KY_U8, g.data, static_cast<int64_t>(g.step[0])) != 0) return false;
    if (ky_code_read(im, codes, 0, 1) != 0) return false;
    // One matching entry is enough; further codes reported in the same image do not count against
    // the read.
    for (int i = 0; i < ky_list_count_o(codes); ++i) {
        char buf[512];
        int32_t t = 0;
        if (ky_code_string(codes, i, buf, sizeof buf) != 0 || ky_code_type(codes, i, &t) != 0) continue;
        if (buf == s.text && t == s.kind) return true;
        // an EAN-13 whose first digit is 0 is a UPC-A
        if (s.kind == codegen::kEan13 && t == 7 && s.text == "0" + std::string(buf)) return true;
    }
    return false;
}

// The upper bound of rng.uniform is exclusive for integers, so uniform(4, 9) gives 4 to 8
// characters.
std::string randomText(int kind, cv::RNG& rng) {
    auto digits = [&](int n) {
        std::string d;
        for (int i = 0; i < n; ++i) d += static_cast<char>('0' + rng.uniform(0, 10));
        return d;
    };
    static const char alnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    auto upper = [&](int n) {
        std::string d;
        for (int i = 0; i < n; ++i) d += alnum[rng.uniform(0, 36)];
        return d;
    };
    switch (kind) {
        // EAN-13 and UPC-A get 12 and 11 digits, one short of their full length, which leaves room
        // for the check digit.
        case codegen::kEan13: return digits(12);
        case codegen::kUpcA: return digits(11);
        // Interleaved 2 of 5 encodes digits in pairs, so the count must be even: 6, 8, 10 or 12.
        case codegen::kItf: return digits(2 * rng.uniform(3, 7));
        case codegen::kCode39: return upper(rng.uniform(4, 9));
        case codegen::kCode93: return upper(rng.uniform(4, 10));
        case codegen::kCode128: return upper(3) + "-" + digits(rng.uniform(2, 7)) + "x";
        case codegen::kQr: return "LOT " + upper(rng.uniform(4, 20)) + " " + digits(6);
        default: return "SN" + digits(rng.uniform(4, 16)) + upper(2);
    }
}

const char* kindName(int k) {
    switch (k) {
        case codegen::kQr: return "qr";
        case codegen::kDataMatrix: return "datamatrix";
        case codegen::kCode128: return "code128";
        case codegen::kEan13: return "ean13";
        case codegen::kCode39: return "code39";
        case codegen::kUpcA: return "upca";
        case codegen::kCode93: return "code93";
        default: return "itf";
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 320;
    codegen::TempDir dir;
    // The fixed seed repeats the same set on each run. Texts, looks and rendering all draw from
    // this one generator, so an added or reordered draw changes every later symbol.
    cv::RNG rng(20261214);
    const int kinds[] = {codegen::kQr,     codegen::kDataMatrix, codegen::kCode128, codegen::kEan13,
                         codegen::kCode39, codegen::kUpcA,       codegen::kCode93,  codegen::kItf};
    KyHandle im = ky_obj_create(KY_TYPE_IMAGE), codes = ky_obj_create(KY_TYPE_LIST);
    int ours = 0, plain = 0, made = 0;
    std::map<std::string, std::pair<int, int>> perKind;  // read, total
    double msSum = 0;
    for (int i = 0; i < n; ++i) {
        // The kinds take turns, so the default 320 symbols give 40 of each.
        const int kind = kinds[i % 8];
        codegen::Symbol s = codegen::encode(kind, randomText(kind, rng), dir.path());
        // A symbol that fails to encode is left out of made, and so lowers neither read rate.
        if (s.modules.empty()) {
            std::fprintf(stderr, "encoder failed: %s\n", s.text.c_str());
            continue;
        }
        codegen::Look look;
        look.moduleSize = s.linear ? rng.uniform(1.6, 3.5) : rng.uniform(2.0, 5.0);
        look.angleDeg = rng.uniform(0.0, 360.0);
        look.perspective = rng.uniform(0.0, 0.07);
        // Blur scales with the module: at 4 px per module it reaches at most 1.8 px.
        look.blur = rng.uniform(0.0, 0.45 * look.moduleSize);
        look.noise = rng.uniform(0.0, 12.0);
        // The integer draw gives 0 to 3, so one in four is faint; contrasts between 0.3 and 0.5 do
        // not occur.
        look.contrast = rng.uniform(0, 4) == 0 ? rng.uniform(0.12, 0.3) : rng.uniform(0.5, 1.0);  // a quarter faint
        cv::Mat g = codegen::single(s, look, rng);
        ++made;
        // The time covers libRead alone, including handing over the image, but neither rendering
        // nor the plain readers.
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = libRead(im, codes, g, s);
        msSum += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        const bool pl = plainRead(g, s.text);
        ours += ok;
        plain += pl;
        auto& pk = perKind[kindName(kind)];
        pk.first += ok;
        ++pk.second;
        if (!ok && std::getenv("CODE_BENCH_DUMP"))
            cv::imwrite(std::string(std::getenv("CODE_BENCH_DUMP")) + "/missed_" + std::to_string(i) + ".png", g);
        if (!ok)
            std::fprintf(stderr, "missed %s '%s' module %.1f angle %.0f persp %.3f blur %.2f noise %.1f contrast %.2f\n",
                         kindName(kind), s.text.c_str(), look.moduleSize, look.angleDeg, look.perspective, look.blur,
                         look.noise, look.contrast);
    }
    for (auto& [k, v] : perKind) std::printf("info read %s %d/%d\n", k.c_str(), v.first, v.second);
    std::printf("info symbols %d mean_ms %.1f\n", made, made ? msSum / made : 0.0);
    std::printf("figure code_read_rate %.4f\n", made ? static_cast<double>(ours) / made : 0.0);
    std::printf("figure code_read_rate_plain %.4f\n", made ? static_cast<double>(plain) / made : 0.0);

    // one code in a 2448 x 2048 image
    codegen::Symbol s = codegen::encode(codegen::kDataMatrix, "SN2448x2048-0001", dir.path());
    cv::Mat ink = cv::Mat::zeros(2048, 2448, CV_32F);
    codegen::place(ink, s, {6.0, 17, 0.02, 0, 0, 1, false}, cv::Point2d(1500, 800), rng);
    cv::Mat big = codegen::finish(ink, {6.0, 0, 0, 1.0, 4, 0.8, false}, rng);
    std::vector<double> ms;
    bool bigOk = true;
    // With 11 runs the sorted middle entry, index 5, is the true median, and a slow first run
    // hardly moves it.
    for (int k = 0; k < 11; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        // A single miss among the runs turns the result to FAILED, yet the time is still printed
        // and the exit code stays 0.
        bigOk &= libRead(im, codes, big, s);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("info big_image_read %s\n", bigOk ? "ok" : "FAILED");
    std::printf("figure code_read_ms_p50 %.1f\n", ms[ms.size() / 2]);
    ky_obj_release(&im);
    ky_obj_release(&codes);
    return 0;
}
