// Helpers of the matching entry points: grey images, the automatic
// contrast, the model's edges as contours, the state image, drawing.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "kyvision/match/shape_engine.hpp"

namespace ky::match {

// One channel of the image (colour to grey), depth kept.
cv::Mat greyOf(const cv::Mat& img);
// A quarter of the 99th percentile of the gradient magnitude, at least 5.
double autoMinContrast(const cv::Mat& grey);
// The model points of a level (0 finest) linked into chains, in template
// pixels relative to the model's origin (x = column, y = row).
std::vector<std::vector<cv::Point2d>> modelChains(const ShapeData& m, int32_t level);
// 8-bit image of the search: 255 where a found match puts its model points.
cv::Mat stateImage(cv::Size size, const std::vector<const ShapeData*>& models, const std::vector<Match>& found);
// Draws the finest-level chains of a model at a pose.
void drawMatch(cv::Mat& img, const ShapeData& m, double row, double col, double angle, double scale,
               const cv::Scalar& colour, int lineType);

}  // namespace ky::match
