// Fits of lines, circles and ellipses to points, by least squares or
// robustly (Huber or Tukey weights); see robust_fit.cpp for the method.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace ky::tk {

// Weights of the fits: 0 least squares, 1 Huber, 2 Tukey.
enum class Weighting { leastSquares = 0, huber = 1, tukey = 2 };

// Points are (row, col) as cv::Point2d(x = col, y = row).
struct LineFit {
    cv::Point2d point;      // on the line (the weighted centre)
    cv::Point2d direction;  // unit
};
struct CircleFit {
    cv::Point2d centre;
    double radius = 0;
};
struct EllipseFit {
    cv::Point2d centre;
    double phi = 0;  // angle of the first half axis (radians, counter-clockwise as seen)
    double radius1 = 0, radius2 = 0;  // radius1 >= radius2
};

// Each throws ky::Error: KY_ERR_BAD_ARGUMENT for too few points (line 2,
// circle 3, ellipse 5) or an unknown weighting, KY_ERR_SINGULAR when the
// points do not determine the shape (all equal, collinear for a circle or
// an ellipse).
LineFit fitLine(const std::vector<cv::Point2d>& p, Weighting w);
CircleFit fitCircle(const std::vector<cv::Point2d>& p, Weighting w);
EllipseFit fitEllipse(const std::vector<cv::Point2d>& p, Weighting w);

}  // namespace ky::tk
