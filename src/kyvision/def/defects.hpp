// Defect detection: the defect result and defect model objects, surface
// defects (surface_defects.cpp) and defects along a path of measuring
// regions (path_defects.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "kyvision/core/core.hpp"

namespace ky::def {

enum Polarity : int32_t { kDark = 0, kLight = 1, kBoth = 2 };

// Values of a defect, in this order (ky_def_getValue):
// surface defects: row, column (centre), area (pixels), mean deviation
// (grey levels, negative: darker than the reference), the deviation of
// largest size (signed), length and width of the smallest enclosing
// rotated rectangle, the angle of its length;
// path defects: row, column (centre of the stretch), positions of the
// stretch, mean and largest edge displacement (pixels along the profiles,
// signed; NaN when no edge was found at all), first and last position
// index, positions without an edge.
constexpr int32_t kValueCount = 8;

struct DefectItem {
    ObjPtr object;  // surface: a region; path: a contour (the edge found)
    Region region;  // the defect's pixels (path: its measuring regions)
    std::vector<double> values;
};

class DefectResultObj final : public Object {
public:
    int32_t kind = 0;  // 0 empty, 1 surface, 2 path
    std::vector<DefectItem> items;
    cv::Mat deviation;  // surface: image - reference (CV_32F)
    cv::Mat profile;    // path: 1 x positions edge displacement (CV_64F, NaN: none)

    int32_t type() const override { return KY_TYPE_DEFECT_RESULT; }
    ObjPtr clone() const override {
        auto o = std::make_shared<DefectResultObj>();
        o->assign(*this);
        return o;
    }
    void assign(const Object& src) override;
    void clear() override {
        kind = 0;
        items.clear();
        deviation.release();
        profile.release();
    }
    bool empty() const override { return kind == 0; }
};

// One measuring region across the path and what the good part shows in it.
struct PathPosition {
    MeasureRegion region;
    double refT = 0;          // edge position along the profile (steps); NaN: no edge
    double refAmplitude = 0;  // signed
};

struct DefectParams {
    double sensitivity = 20;  // least deviation (grey levels)
    double factor = 3;        // multiples of the learned deviation
    double minArea = 5;       // pixels
    double smooth = 1;        // sigma of the deviation smoothing (0: none)
    int32_t mode = kBoth;
    double shift = 0.5;       // tolerated misplacement (pixels) of the reference's edges
    double tolerance = 1.5;   // path: tolerated edge displacement (pixels)
    double minLength = 1;     // path: least positions of a defect
    double threshold = 20;    // path: least edge amplitude (grey levels per pixel)
    double search = 10;       // contour paths: half length of the profiles
};

class DefectModelObj final : public Object {
public:
    DefectParams p;
    cv::Mat mean;       // reference image (CV_32F, 1 channel)
    cv::Mat variance;   // learned variance per pixel (CV_32F), before the edge term
    int32_t images = 0; // good images learnt from
    // a path: from a measurer or along a contour
    bool hasPath = false;
    std::shared_ptr<MeasureObj> measure;  // measurer (also its edge settings)
    std::vector<cv::Point2d> contour;     // contour path (x = column, y = row)
    bool closed = false;
    std::vector<PathPosition> path;

    int32_t type() const override { return KY_TYPE_DEFECT_MODEL; }
    ObjPtr clone() const override {
        auto o = std::make_shared<DefectModelObj>();
        o->assign(*this);
        return o;
    }
    void assign(const Object& src) override;
    void clear() override {
        mean.release();
        variance.release();
        images = 0;
        hasPath = false;
        measure.reset();
        contour.clear();
        path.clear();
    }
    bool empty() const override { return mean.empty(); }
};

// Grey values (CV_32F, 1 channel) of an image: colour ones as their
// luminance.
cv::Mat greyOf(const cv::Mat& img);

// Surface defects of grey inside mask (8-bit, image size) against a
// reference: the image's own robust smooth background (reference empty)
// or a learned mean with its deviation image.
struct SurfaceSettings {
    double sensitivity = 20, factor = 3, minArea = 5, smooth = 1, shift = 0.5;
    int32_t mode = kBoth;
};
void surfaceDefects(const cv::Mat& grey, const cv::Mat& mask, const cv::Mat& mean, const cv::Mat& variance,
                    const SurfaceSettings& s, DefectResultObj& out);
// The learned deviation of good images (CV_32F each, one size).
void learnReference(const std::vector<cv::Mat>& good, cv::Mat& mean, cv::Mat& variance);

// Positions along the model's path with the reference edges from its mean.
void buildPath(DefectModelObj& m);
// Defects along the path in grey.
void pathDefects(const cv::Mat& grey, const DefectModelObj& m, DefectResultObj& out);

}  // namespace ky::def
