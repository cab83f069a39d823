// Calibration plates: their images and their points found in images
// (plates.cpp explains the methods).
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace ky::calib {

// Plate sizes the library accepts (points per side).
constexpr int32_t kMinGrid = 2, kMaxGrid = 200;

// 8-bit image of rows x cols dark dots (dot centres distance mm apart,
// dots of diameter mm) on a light ground with a margin of one distance,
// at pixelsPerMm; the first dot's centre lies at (distance, distance) mm
// from the image's top left corner.
cv::Mat dotPlate(int32_t rows, int32_t cols, double distance, double diameter, int32_t pixelsPerMm);
// 8-bit image of a chessboard of rows x cols squares (the top left one
// dark) with a light margin of one square.
cv::Mat chessPlate(int32_t rows, int32_t cols, double square, int32_t pixelsPerMm);

// Image (col, row) positions of the rows x cols dots, plate row by plate
// row; empty when the plate is not found.
std::vector<cv::Point2d> findDots(const cv::Mat& image, int32_t rows, int32_t cols);
// Inner corners (rows x cols of them) of a chessboard; empty when not found.
std::vector<cv::Point2d> findCorners(const cv::Mat& image, int32_t rows, int32_t cols);

// World points of a rows x cols grid of step mm on the plane z = 0, x along
// the grid rows, y along its columns, the first point at the origin.
std::vector<cv::Point3d> gridPoints(int32_t rows, int32_t cols, double step);

// 1-channel 8-bit view of an image (grey from colour, values of 16-bit and
// float images scaled into 0..255).
cv::Mat grey8(const cv::Mat& image);

}  // namespace ky::calib
