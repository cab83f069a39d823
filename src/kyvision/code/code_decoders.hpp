// Decoder calls behind the reading pipeline: what one decoder found in
// the patch it was given.
#pragma once

#include "kyvision/code/code_reader.hpp"

namespace ky::code {

using Quad = std::array<cv::Point2d, 4>;

// A decoded code in the coordinates of the image it was decoded in.
struct Hit {
    int32_t type;
    std::string text;
    Quad quad;
    bool lineOnly;  // linear: the quad lies on the scan line
};

// zbar on an upright 8-bit patch (bars vertical); sel: the symbologies
// wanted (zbar_read.cpp).
std::vector<Hit> zbarRead(const cv::Mat& img, uint64_t sel);

}  // namespace ky::code
