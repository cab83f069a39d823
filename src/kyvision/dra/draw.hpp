// Drawing helpers of the drawing family: fixed-point positions, colours,
// polygons, elliptic arcs, and text through FreeType.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "kyvision/core/core.hpp"

namespace ky {

// Sub-pixel positions are handed to OpenCV as fixed-point numbers with
// kShift fractional bits.
constexpr int kShift = 4;
constexpr int kOne = 1 << kShift;
// Largest coordinate or radius accepted (its fixed-point value fits 32
// bits with room for OpenCV's own arithmetic).
constexpr double kMaxDrawCoord = 1 << 22;

inline cv::Point fixed(double row, double col) {
    return cv::Point(static_cast<int>(std::lround(col * kOne)), static_cast<int>(std::lround(row * kOne)));
}

struct Pen {
    cv::Mat& img;
    cv::Scalar colour;
    int lineType;  // cv::LINE_8 or cv::LINE_AA
};

// The colour word for an image: byte k is channel k; 16-bit images get
// the byte times 257.
cv::Scalar colourOf(uint32_t colour, const cv::Mat& img);
// cv::LINE_AA when the "DrawAntiAlias" parameter is nonzero.
int lineType();

void drawPolygon(cv::Mat& img, const Pen& pen, const std::vector<cv::Point>& p, bool closed, int thickness);
// Arc of the ellipse with half axes ra (along phi) and rb from angle
// start to angle end counter-clockwise (radians, relative to the axis ra).
// A filled arc is the sector.
void drawArc(cv::Mat& img, const Pen& pen, double row, double col, double phi, double ra, double rb, double start,
             double end, int thickness);

// The circle through three points and the arc from the first through the
// second to the third (counter-clockwise from start to end, radians);
// radius 0 when the points lie on a line.
struct Arc {
    double row = 0, col = 0, radius = 0, start = 0, end = 0;
};
Arc arcThrough(cv::Point2d p1, cv::Point2d p2, cv::Point2d p3);  // points as (row, col)

// ---------------------------------------------------------------- text
// Size of a text line at fontSize pixels: width of its advances, ascent
// above and descent below the baseline, in whole pixels.
struct TextBox {
    int32_t width = 0, ascent = 0, descent = 0;
};
TextBox measureText(int32_t fontSize, const char* utf8);
// Draws a text line whose box (measureText) has its top-left pixel at
// (row, col).
void renderText(cv::Mat& img, const Pen& pen, double row, double col, int32_t fontSize, const char* utf8);

}  // namespace ky
