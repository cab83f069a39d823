// Reading bar codes and 2D codes: the symbologies, the results, the
// localisation of candidate regions and the reading pipeline.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace ky::code {

// Symbology codes as the ky_code_ operations name them.
enum Symbology : int32_t {
    kCode128 = 1,
    kCode39 = 2,
    kCode93 = 3,
    kCodabar = 4,
    kEan13 = 5,
    kEan8 = 6,
    kUpcA = 7,
    kUpcE = 8,
    kItf = 9,
    kDataBar = 10,
    kDataBarExpanded = 11,
    kQr = 20,
    kMicroQr = 21,
    kDataMatrix = 22,
    kAztec = 23,
    kPdf417 = 24,
    kMaxiCode = 25,
    kAllLinear = 1000,  // selectors of ky_code_read's type argument
    kAll2D = 2000,
};
// Name of a symbology code, nullptr when unknown.
const char* symbologyName(int32_t type);
bool isLinear(int32_t type);
// Bit set of the symbologies a type selector names (0: all); 0 when the
// selector is unknown.
uint64_t selection(int32_t selector);
inline uint64_t bit(int32_t type) { return uint64_t{1} << type; }

// One code read: x is the column, y the row; corners clockwise from the
// upper left corner of the symbol as read.
struct Found {
    int32_t type = 0;
    std::string text;
    std::array<cv::Point2d, 4> quad;
    cv::Point2d centre() const { return (quad[0] + quad[1] + quad[2] + quad[3]) * 0.25; }
};

// A region where a code may be: a rotated box in image pixels, the
// direction of the dominant gradient (radians, x towards y) and whether the
// texture is that of bars (one dominant direction) or of a 2D symbol.
struct Candidate {
    cv::RotatedRect box;
    double gradientAngle = 0;
    double coherence = 0;
    double score = 0;
    // RMS gradient of the blob over the background's (the image's 25th
    // percentile): near 1 for a blob of noise
    double strength = 0;
    bool linear = false;
};
// Candidates of an 8-bit grey image, best first (code_locate.cpp).
std::vector<Candidate> locateCandidates(const cv::Mat& grey, int maxCandidates);
// The whole image as one candidate with its dominant gradient direction.
Candidate globalCandidate(const cv::Mat& grey);

// What to read.
struct ReadRequest {
    uint64_t symbologies = 0;  // bit set (bit(type))
    int maxCodes = 1;
    bool dotPeen = false;  // Data Matrix marked by dots (morphological pre-processing first)
};
// 8-bit grey view of an image of any depth and channel count: U8 as is,
// U16 and F32 stretched between their extremes, colour to luminance.
cv::Mat toGrey8(const cv::Mat& image);
// Codes of an 8-bit grey image, sorted by centre row then column
// (code_read.cpp).
std::vector<Found> readCodes(const cv::Mat& grey, const ReadRequest& req);

// Dot-peened marks turned into solid modules: the dot diameter estimated
// from the blobs of the patch, then grey openings (dark dots) and closings
// (bright dots) at sizes around the gap between dots (dm_dot.cpp). The
// variants come out best guess first.
std::vector<cv::Mat> dotPeenVariants(const cv::Mat& patch);

}  // namespace ky::code
