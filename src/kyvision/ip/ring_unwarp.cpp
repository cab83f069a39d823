// Polar unwarping of a ring sector and its inverse.
//
// Method: the "rubber sheet" model of Daugman (J. Daugman, "High confidence
// visual recognition of persons by a test of statistical independence",
// IEEE Trans. PAMI 15(11), 1993, 1148-1161): every point of the annulus
// between radius1 and radius2 around (row, col) is given the coordinates
// (angle, radius); the unwarped image has the angle along its columns,
// from startPhi (column 0) to endPhi (last column), and the radius along
// its rows, from radius1 (row 0) to radius2 (last row). We build the two
// sampling maps here and let the remapping of the imaging library
// interpolate: the input position of output pixel (i, j) is
//   r = radius1 + (radius2 - radius1) * i / (h - 1)
//   a = startPhi + (endPhi - startPhi) * j / (w - 1)
//   (row, col) = (row0 - r sin a, col0 + r cos a)
// (angles counter-clockwise on the screen, rows down). The inverse takes a
// Cartesian pixel's radius and angle and looks them up in the polar image
// made over the whole turn by the forward map.
#include <cmath>

#include "kyvision/ip/ip_ops.hpp"

namespace ky::ip {

void ringMaps(double row, double col, double radius1, double radius2, double startPhi, double endPhi,
              cv::Size size, cv::Mat& mapX, cv::Mat& mapY) {
    mapX.create(size, CV_32F);
    mapY.create(size, CV_32F);
    double dr = size.height > 1 ? (radius2 - radius1) / (size.height - 1) : 0.0;
    double da = size.width > 1 ? (endPhi - startPhi) / (size.width - 1) : 0.0;
    std::vector<double> cs(static_cast<size_t>(size.width)), sn(static_cast<size_t>(size.width));
    for (int j = 0; j < size.width; ++j) {
        cs[static_cast<size_t>(j)] = std::cos(startPhi + da * j);
        sn[static_cast<size_t>(j)] = std::sin(startPhi + da * j);
    }
    for (int i = 0; i < size.height; ++i) {
        double r = radius1 + dr * i;
        auto* px = mapX.ptr<float>(i);
        auto* py = mapY.ptr<float>(i);
        for (int j = 0; j < size.width; ++j) {
            px[j] = static_cast<float>(col + r * cs[static_cast<size_t>(j)]);
            py[j] = static_cast<float>(row - r * sn[static_cast<size_t>(j)]);
        }
    }
}

void polarInverseMaps(double row, double col, double radius1, double radius2, cv::Size polarSize, cv::Size size,
                      cv::Mat& mapX, cv::Mat& mapY) {
    mapX.create(size, CV_32F);
    mapY.create(size, CV_32F);
    const double turn = 2 * CV_PI;
    double perRadius = polarSize.height > 1 ? (polarSize.height - 1) / (radius2 - radius1) : 0.0;
    double perAngle = polarSize.width / turn;
    for (int i = 0; i < size.height; ++i) {
        auto* px = mapX.ptr<float>(i);
        auto* py = mapY.ptr<float>(i);
        for (int j = 0; j < size.width; ++j) {
            double dy = row - i, dx = j - col;
            double r = std::sqrt(dx * dx + dy * dy);
            double a = std::atan2(dy, dx);
            if (a < 0) a += turn;
            if (r < radius1 || r > radius2) {
                px[j] = py[j] = -1e6f;  // outside the ring: border value
                continue;
            }
            double x = a * perAngle;
            // the column after the last one is the first again
            if (x > polarSize.width - 1) x = x - polarSize.width < -0.5 ? polarSize.width - 1 : 0.0;
            px[j] = static_cast<float>(x);
            py[j] = static_cast<float>((r - radius1) * perRadius);
        }
    }
}

}  // namespace ky::ip
