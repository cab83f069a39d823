// Shape-based matching: a model of edge points with their gradient
// directions per pyramid level, found at any position, angle and scale by
// the mean normalised dot product of model and image gradient directions
// (shape_engine.cpp explains the method).
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "kyvision/core/region.hpp"

namespace ky::match {

// Metric of the score: 0 the edges must keep their polarity, 1 the polarity
// may be inverted for the whole object (default), 2 for each edge point.
enum Metric : int32_t { kUsePolarity = 0, kIgnoreGlobal = 1, kIgnoreLocal = 2 };

// One model point: position relative to the reference point (x = column,
// y = row, pixels of its level) and the unit gradient direction there.
struct ModelPoint {
    float x, y, dx, dy;
};

struct ShapeLevel {
    std::vector<ModelPoint> pts;
    double radius = 0;     // largest distance of a point from the reference
    double angleStep = 0;  // radians
    double scaleStep = 0;
};

struct ShapeSettings {
    int32_t levels = 0;  // 0: automatic
    double angleStart = 0, angleExtent = 0;  // radians, extent in (0, 2 pi]
    double angleStep = 0;                    // 0: automatic
    double scaleMin = 1, scaleMax = 1;
    double minContrast = 20;  // grey values across an edge
    int32_t metric = kIgnoreGlobal;
};

// Everything a search needs; the model object adds its template, region and
// the handles it hands out.
struct ShapeData {
    ShapeSettings set;
    std::vector<ShapeLevel> level;  // [0] finest
    cv::Point2d ref{0, 0};          // reference point in template pixels (x = column, y = row)
    cv::Point2d origin{0, 0};       // the reported point relative to ref (x = column, y = row)
    cv::Rect2d box;                 // the template's box relative to ref (for overlap)
    int32_t templW = 0, templH = 0;
    // Clutter: points relative to ref (level 0) where edges must be absent.
    bool clutterOn = false;
    double clutterContrast = 20, clutterWeight = 1;
    std::vector<cv::Point2f> clutter;
    bool empty() const { return level.empty(); }
};

// Checks the settings (KY_ERR_BAD_ARGUMENT, KY_ERR_TOO_LARGE) before
// anything is allocated; levels may be 0..10, angleExtent in (0, 2 pi],
// scales in [0.1, 10] with scaleMax / scaleMin <= 4.
void checkSettings(const ShapeSettings& s);

// Checks data read from a file (KY_ERR_FILE_FORMAT): settings, levels,
// steps, finite points within the template's reach, the number of poses;
// recomputes the radii from the points.
void validate(ShapeData& d);

// Builds the model of the template's edges inside the mask (8-bit, same
// size; empty: the whole template); KY_ERR_EMPTY_OBJECT when too few edge
// points remain.
ShapeData createShape(const cv::Mat& templ, const cv::Mat& mask, const ShapeSettings& s);

// A sub-pixel contour for a model: points (x = column, y = row) and, where
// known, the unit gradient direction at each point.
struct ModelContour {
    std::vector<cv::Point2d> pts;
    std::vector<cv::Point2d> dir;  // empty or one per point
    bool closed = false;
};

// Builds the model of contours given in image coordinates. The template is
// their bounding box with a margin of 4 pixels, the reference point its
// centre; level l takes points every 2^l pixels of arc (fewer where the
// level's bound on points asks for it) with the contours' own directions,
// or their normals with the polarity ignored per point (metric 2) when a
// contour has none. templ receives the contours drawn into the template.
// KY_ERR_EMPTY_OBJECT under 8 pixels of arc, KY_ERR_TOO_LARGE beyond 8192
// pixels across, KY_ERR_BAD_ARGUMENT for coordinates beyond 1e7.
ShapeData createShapeFromContours(const std::vector<ModelContour>& cs, const ShapeSettings& s, cv::Mat& templ);

// Parameters createShape would choose (angle step of the finest level,
// levels, points there) for a template.
void defaultParams(const cv::Mat& templ, double minContrast, double& angleStep, int32_t& levels, int32_t& points);

struct Match {
    double x = 0, y = 0;  // reported point (reference + origin), image pixels
    double angle = 0, scale = 1, score = 0;
    int32_t model = 0;
    int32_t index = 0;  // the row it came from, where matches are selected from a matrix
};

struct SearchOptions {
    double minScore = 0.5;
    int32_t maxMatches = 1;
    double maxOverlap = 0.5;
    const cv::Mat* searchMask = nullptr;  // 8-bit, image size: allowed reference points
};

// The search of one image (grey, any depth) for several models: matches
// best first, non-overlapping.
std::vector<Match> findShapes(const cv::Mat& image, const std::vector<const ShapeData*>& models,
                              const SearchOptions& opt);

// The template's box relative to the point a match reports, at angle 0 and
// scale 1 (x = column, y = row).
cv::Rect2d reportedBox(const ShapeData& d);
// Overlap (intersection over the smaller area, 0..1) of two matches' boxes,
// each given relative to its reported point.
double boxOverlap(const cv::Rect2d& boxA, const Match& ma, const cv::Rect2d& boxB, const Match& mb);
double matchOverlap(const ShapeData& a, const Match& ma, const ShapeData& b, const Match& mb);
// Walks matches sorted best first and keeps each whose overlap with every
// one kept before is at most maxOverlap, until maxMatches are kept; boxes:
// per model index.
std::vector<Match> selectNoOverlap(const std::vector<Match>& bestFirst, const std::vector<cv::Rect2d>& boxes,
                                   double maxOverlap, size_t maxMatches);

// Model points of a level moved to a pose, as image points (x = column).
std::vector<cv::Point2d> posedPoints(const ShapeData& m, int32_t level, double x, double y, double angle, double scale);

}  // namespace ky::match
