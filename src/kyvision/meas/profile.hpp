// Grey profiles along measuring regions and the edges in them
// (profile.cpp explains the method).
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "kyvision/core/core.hpp"

namespace ky::meas {

// (row, col) of angle phi: counter-clockwise as seen, rows grow downwards.
inline cv::Point2d dirOf(double phi) { return {-std::sin(phi), std::cos(phi)}; }
inline double angleOf(cv::Point2d drc) { return std::atan2(-drc.x, drc.y); }

// A profile: one value per step of one pixel along a region, and where
// each step lies in the image (row, col).
struct Profile {
    std::vector<double> values;
    cv::Point2d start;     // (row, col) of step 0
    cv::Point2d step;      // (row, col) per step (straight regions)
    bool arc = false;      // arcs: steps along the circle instead
    cv::Point2d centre;    // arc centre (row, col)
    double radius = 0, startPhi = 0, stepPhi = 0;
    cv::Point2d at(double t) const {
        if (!arc) return start + t * step;
        return centre + radius * dirOf(startPhi + t * stepPhi);
    }
};

struct Edge {
    double t = 0;          // position along the profile (steps)
    double amplitude = 0;  // grey levels per pixel; > 0 dark to light
    cv::Point2d rc;        // (row, col)
};

// True when no part of the region lies on the image.
bool outside(const cv::Mat& img, const MeasureRegion& r);
// Profile of a 1-channel image along a rotated rectangle; interpolation 0
// nearest, 1 bilinear. Samples outside the image take the nearest border
// pixel; a region wholly outside: KY_ERR_OUT_OF_RANGE.
Profile rectProfile(const cv::Mat& img, const MeasureRegion& r, int32_t interpolation);
// Profile along an arc: centre, radius, from startPhi over extent, averaged
// radially over radius +- annulus (KY_ERR_OUT_OF_RANGE when its circle's
// box misses the image).
Profile arcProfile(const cv::Mat& img, double row, double col, double radius, double startPhi, double extent,
                   double annulus, int32_t interpolation);
// Edges of a profile smoothed by a Gaussian of sigma, |amplitude| >=
// threshold, transition 0 both, 1 dark to light, 2 light to dark.
std::vector<Edge> edges(const Profile& p, double sigma, double threshold, int32_t transition);
// The edges a selection keeps: 0 all, 1 first, 2 last, 3 strongest.
std::vector<Edge> selected(std::vector<Edge> e, int32_t select);

}  // namespace ky::meas
