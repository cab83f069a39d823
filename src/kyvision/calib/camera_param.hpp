// Camera parameters (object type 6): a pinhole camera with radial and
// tangential lens distortion, the pose of a world frame in front of it and
// the plate points it was calibrated or posed with.
//
// Model (image x = column, y = row, pixel centres at integer positions):
//   camera point   P = R X + t               (X in the world frame, mm)
//   normalised     a = P.x / P.z, b = P.y / P.z, r2 = a^2 + b^2
//   distorted      a' = a (1 + k1 r2 + k2 r2^2 + k3 r2^3) + 2 p1 a b + p2 (r2 + 2 a^2)
//                  b' = b (1 + k1 r2 + k2 r2^2 + k3 r2^3) + p1 (r2 + 2 b^2) + 2 p2 a b
//   pixel          col = fx a' + cx, row = fy b' + cy
// The world frame of a plate: origin at its first point (top left), x
// along the plate rows, y along its columns (downwards on the plate), z
// into the plate, away from a camera that looks at it.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "kyvision/core/core.hpp"

namespace ky::calib {

struct Intrinsics {
    int32_t width = 0, height = 0;  // image size in pixels; 0 x 0: not known
    double fx = 0, fy = 0;          // focal lengths in pixels (0: empty object)
    double cx = 0, cy = 0;          // principal point (column, row)
    double k1 = 0, k2 = 0, k3 = 0;  // radial distortion
    double p1 = 0, p2 = 0;          // tangential distortion
    double sx = 0, sy = 0;          // pixel size in mm; 0: not known
    cv::Matx33d K() const { return {fx, 0, cx, 0, fy, cy, 0, 0, 1}; }
    // k1 k2 p1 p2 k3, the order of OpenCV's calib3d
    cv::Mat dist() const { return (cv::Mat_<double>(1, 5) << k1, k2, p1, p2, k3); }
    void setDist(const cv::Mat& d);
    bool distorted() const { return k1 != 0 || k2 != 0 || k3 != 0 || p1 != 0 || p2 != 0; }
};

struct ErrorStats {
    double mean = 0, max = 0, stdDev = 0;
};
ErrorStats errorStats(const std::vector<double>& e);

class CameraParamObj final : public Object {
public:
    Intrinsics in;
    cv::Vec3d rvec{0, 0, 0}, tvec{0, 0, 0};  // world frame in camera coordinates
    std::vector<cv::Point3d> plate;          // world points of the plate (mm)
    ErrorStats error;                        // reprojection error of the calibration (px)

    int32_t type() const override { return KY_TYPE_CAMERA_PARAM; }
    ObjPtr clone() const override;
    void assign(const Object& src) override;
    void clear() override;
    bool empty() const override { return !(in.fx > 0); }

    cv::Matx33d R() const;
    // Image (col, row) of world points; KY_ERR_OUT_OF_RANGE for a point
    // that is not in front of the camera.
    std::vector<cv::Point2d> project(const std::vector<cv::Point3d>& world) const;
    // World point on the plane z = height seen at image (col, row);
    // KY_ERR_OUT_OF_RANGE when the ray misses the plane in front of the
    // camera.
    cv::Point2d toPlane(cv::Point2d colRow, double height) const;
    std::vector<cv::Point2d> toPlane(const std::vector<cv::Point2d>& colRow, double height) const;
};

// The camera parameters of a handle (through a pointer object), filled.
std::shared_ptr<CameraParamObj> camOf(KyHandle h);
// Output object of type 6.
std::shared_ptr<CameraParamObj> camParamOut(KyHandle h);

// Rotation R = Rx(alpha) Ry(beta) Rz(gamma): turned about x, then about the
// turned y, then about the turned z; and its angles.
cv::Matx33d eulerToR(double alpha, double beta, double gamma);
cv::Vec3d rToEuler(const cv::Matx33d& R);

}  // namespace ky::calib
