// zbar as the second reader of linear codes, on patches cut upright. It
// sits apart from the other decoders because zbar's C++ wrappers and
// zxing-cpp's headers do not compile in one translation unit.
#include <zbar.h>

#include <algorithm>

#include "kyvision/code/code_decoders.hpp"

namespace ky::code {

using namespace zbar;

// zbar on an upright linear patch (bars vertical).
std::vector<Hit> zbarRead(const cv::Mat& img, uint64_t sel) {
    // Only the symbologies in this table can be read here. A selection holding none of them, such
    // as Codabar or ITF alone, ends at the check for any with an empty result before zbar is set
    // up.
    struct Map {
        int32_t type;
        zbar_symbol_type_t z;
    };
    static const Map maps[] = {{kCode128, ZBAR_CODE128}, {kCode39, ZBAR_CODE39}, {kCode93, ZBAR_CODE93},
                               {kEan13, ZBAR_EAN13},     {kEan8, ZBAR_EAN8},     {kUpcA, ZBAR_UPCA},
                               {kUpcE, ZBAR_UPCE}};
    std::vector<Hit> out;
    bool any = false;
    for (const auto& m : maps) any |= (sel & bit(m.type)) != 0;
    if (!any || img.empty()) return out;
    // zbar takes one flat buffer with no row stride, so a patch that is a view into a larger image
    // must be copied to close the gaps between its rows. The format set below is one byte per
    // pixel, so img has to be 8-bit with one channel.
    cv::Mat c = img.isContinuous() ? img : img.clone();
    zbar_image_scanner_t* sc = zbar_image_scanner_create();
    // Everything is switched off first, then the selected types are switched on one by one; the
    // other order would disable them all again.
    zbar_image_scanner_set_config(sc, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    for (const auto& m : maps)
        if (sel & bit(m.type)) zbar_image_scanner_set_config(sc, m.z, ZBAR_CFG_ENABLE, 1);
    // scan rows only: the patch is upright
    zbar_image_scanner_set_config(sc, ZBAR_NONE, ZBAR_CFG_Y_DENSITY, 0);
    zbar_image_scanner_set_config(sc, ZBAR_NONE, ZBAR_CFG_X_DENSITY, 2);
    zbar_image_t* zi = zbar_image_create();
    zbar_image_set_format(zi, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(zi, static_cast<unsigned>(c.cols), static_cast<unsigned>(c.rows));
    // No cleanup handler is passed, so c keeps ownership of the pixels and must outlive zi.
    zbar_image_set_data(zi, c.data, c.total(), nullptr);
    if (zbar_scan_image(sc, zi) > 0) {
        for (const zbar_symbol_t* s = zbar_image_first_symbol(zi); s; s = zbar_symbol_next(s)) {
            int32_t type = 0;
            for (const auto& m : maps)
                if (m.z == zbar_symbol_get_type(s)) type = m.type;
            // A symbol counts only when its type maps back to a table entry that was also asked
            // for.
            if (!type || !(sel & bit(type))) continue;
            const unsigned n = zbar_symbol_get_loc_size(s);
            // Without location points there is no extent, and the mean row below would divide by
            // zero.
            if (n == 0) continue;
            double x0 = 1e18, x1 = -1e18, ysum = 0;
            for (unsigned i = 0; i < n; ++i) {
                x0 = std::min(x0, static_cast<double>(zbar_symbol_get_loc_x(s, i)));
                x1 = std::max(x1, static_cast<double>(zbar_symbol_get_loc_x(s, i)));
                ysum += zbar_symbol_get_loc_y(s, i);
            }
            const double y = ysum / n;
            Hit h;
            h.type = type;
            h.text.assign(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
            // For a symbol read upside down the corners start at the right end. With x0 = 10 and
            // x1 = 90 the quad then starts at column 90, which is the upper left corner as the
            // symbol is read.
            const bool reversed = zbar_symbol_get_orientation(s) == ZBAR_ORIENT_DOWN;
            if (reversed)
                h.quad = {cv::Point2d(x1, y), cv::Point2d(x0, y), cv::Point2d(x0, y), cv::Point2d(x1, y)};
            else
                h.quad = {cv::Point2d(x0, y), cv::Point2d(x1, y), cv::Point2d(x1, y), cv::Point2d(x0, y)};
            // The quad has no height, since both long sides lie on the mean row y; the flag tells
            // the caller so.
            h.lineOnly = true;
            out.push_back(std::move(h));
        }
    }
    zbar_image_destroy(zi);
    zbar_image_scanner_destroy(sc);
    return out;
}

}  // namespace ky::code
