// Camera calibration on OpenCV's calib3d with checks of the inputs'
// conditioning (calibrate.cpp explains the method).
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "kyvision/calib/camera_param.hpp"

namespace ky::calib {

// Intrinsics, distortion and the first view's pose from views of one plane
// plate (image points (col, row) per view, in the order of world).
void calibrateViews(const std::vector<std::vector<cv::Point2d>>& views, const std::vector<cv::Point3d>& world,
                    cv::Size imageSize, CameraParamObj& out);
// Camera from one set of non-coplanar world points and their images; model
// 0 without distortion, 1 with radial distortion k1, k2.
void fromPoints(const std::vector<cv::Point2d>& image, const std::vector<cv::Point3d>& world, int32_t model,
                CameraParamObj& out);
// Principal point and pose of a camera of known focal lengths (pixels).
void pinHole(const std::vector<cv::Point2d>& image, const std::vector<cv::Point3d>& world, double fx, double fy,
             CameraParamObj& out);
// out = cam with the pose of the plate seen at image.
void posePlate(const CameraParamObj& cam, const std::vector<cv::Point2d>& image, const std::vector<cv::Point3d>& world,
               CameraParamObj& out);
// Distances in pixels between the images of world seen with the camera and
// the points given.
std::vector<double> reprojection(const CameraParamObj& cam, const std::vector<cv::Point3d>& world,
                                 const std::vector<cv::Point2d>& image);

// The spread of world points: 0 all in one point, 1 on a line, 2 in a
// plane, 3 in space (relative tolerance 1e-6 of their extent).
int spread(const std::vector<cv::Point3d>& world);

}  // namespace ky::calib
