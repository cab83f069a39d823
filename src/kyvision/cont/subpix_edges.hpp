// Sub-pixel edges of a grey image (see subpix_edges.cpp).
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace ky {

struct SubPixEdge {
    std::vector<cv::Point2d> points;  // x = column, y = row; pixel centres at integers
    std::vector<cv::Vec2d> edge;      // per point: amplitude, gradient direction (radians, as seen)
    bool closed = false;
};

// Edges of a 1-channel image of any depth: smoothing size filter (3, 5 or
// 7), hysteresis thresholds low <= high on the gradient amplitude (grey
// values per pixel of the smoothed image). The caller checks the arguments.
std::vector<SubPixEdge> subPixelEdges(const cv::Mat& image, double low, double high, int filter);

}  // namespace ky
