// Run-length regions: a region is a set of pixels kept as runs sorted by
// row and first column; runs of one row neither overlap nor touch.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace ky {

struct Run {
    // The empty constructor leaves the fields unset, so that run buffers can
    // be resized and then written without being cleared first.
    Run() {}
    Run(int32_t row, int32_t first, int32_t last) : r(row), cb(first), ce(last) {}
    int32_t r, cb, ce;  // row, first and last column (inclusive)
    bool operator==(const Run&) const = default;
};
using Runs = std::vector<Run>;

// Raw moments of order 0 and 1, in x = column, y = row.
struct Moments {
    double m00 = 0, m10 = 0, m01 = 0;
};

// Limits that keep every allocation bounded.
constexpr int32_t kMaxCoord = 1 << 20;    // |row|, |column| of generated regions
constexpr int64_t kMaxRuns = 1LL << 26;   // runs of one region
constexpr int64_t kMaxMorphSteps = 1LL << 28;  // rows of a dilation's result x rows of its element
constexpr int64_t kMaxPixels = 1LL << 28; // pixels of masks made from regions

class Region {
public:
    Region() = default;
    explicit Region(Runs runs) : runs_(std::move(runs)) {}  // must be canonical
    Region(const Region& o) : runs_(o.runs_) {}
    Region& operator=(const Region& o) {
        if (this != &o) {
            runs_ = o.runs_;
            resetCache();
        }
        return *this;
    }
    Region(Region&& o) noexcept : runs_(std::move(o.runs_)) {}
    Region& operator=(Region&& o) noexcept {
        runs_ = std::move(o.runs_);
        resetCache();
        return *this;
    }

    const Runs& runs() const { return runs_; }
    // Hands the run storage out (for reuse of its capacity); the region is
    // left empty.
    Runs takeRuns() {
        resetCache();
        Runs r = std::move(runs_);
        runs_.clear();
        return r;
    }
    bool empty() const { return runs_.empty(); }
    // area and first moments (exact integer sums), computed once from the
    // runs and kept with the region
    struct Basic {
        int64_t area = 0;
        double sumRow = 0, sumCol = 0;
    };
    const Basic& basic() const;
    Moments moments() const {
        const Basic& b = basic();
        return {static_cast<double>(b.area), b.sumCol, b.sumRow};
    }
    int64_t area() const { return basic().area; }
    // bounding box; false for an empty region
    bool bbox(int32_t& r1, int32_t& c1, int32_t& r2, int32_t& c2) const;
    bool contains(int32_t r, int32_t c) const;

private:
    void resetCache() {
        std::lock_guard lk(cacheM_);
        haveBasic_ = false;
    }
    Runs runs_;
    mutable std::mutex cacheM_;
    mutable bool haveBasic_ = false;
    mutable Basic basic_;
};

// Sorts runs and merges overlapping or touching runs of a row.
void normalize(Runs& runs);
Region fromUnsorted(Runs runs);

// ----------------------------------------------------------- construction
// 1-channel image; the runs are built in `buffer` (its capacity is reused)
Region threshold(const cv::Mat& img, double lo, double hi, Runs buffer = {});
Region fromMask(const cv::Mat& mask8u, int32_t r0 = 0, int32_t c0 = 0);
// mask of the region in [r0, r0+rows) x [c0, c0+cols)
void toMask(const Region& re, cv::Mat& mask, int32_t rows, int32_t cols, int32_t r0 = 0, int32_t c0 = 0,
            uint8_t value = 255);
Region rectangle(int32_t r1, int32_t c1, int32_t r2, int32_t c2);
Region circle(double row, double col, double radius);
Region polygon(const std::vector<cv::Point2d>& rowCol);  // points as (row, col)
Region line(double r1, double c1, double r2, double c2);
Region clip(const Region& re, int32_t r1, int32_t c1, int32_t r2, int32_t c2);
Region clipToSize(Region re);  // to the library's clipping size, when set
// runs given as (row, first, last) triples, in any order
Region fromTriples(const int32_t* rowBeginEnd, int32_t count);
// ellipse with half axes ra (along phi) and rb
Region ellipse(double row, double col, double phi, double ra, double rb);
// rotated rectangle: centre, angle of the first half axis, half lengths
Region rectangle2(double row, double col, double phi, double len1, double len2);
// ring between the radii (either order); the inner rim belongs to it
Region annulus(double row, double col, double r1, double r2);
// pixels of the disc from angle start counter-clockwise to end
Region sector(double row, double col, double radius, double start, double end);
// 0 convex hull, 1 smallest enclosing circle, 2 largest inner circle,
// 3 bounding box, 4 smallest rotated rectangle, 5 ellipse of equal moments
Region shapeTrans(const Region& a, int32_t type);
// n x 2 CV_64F matrix of (row, column) of every pixel; empty for none
cv::Mat regionPoints(const Region& a);
// regions painted with their index + 1 into a w x h image, 8 bits for up
// to 255 regions and 16 above
cv::Mat labelImage(const std::vector<const Region*>& parts, int32_t w, int32_t h);

// ------------------------------------------------------------------ sets
Region unite(const Region& a, const Region& b);
Region intersect(const Region& a, const Region& b);
Region subtract(const Region& a, const Region& b);
Region complementIn(const Region& a, int32_t r1, int32_t c1, int32_t r2, int32_t c2);
Region uniteMany(const std::vector<const Region*>& parts);
Region translate(const Region& a, int32_t dr, int32_t dc);
// within the clipping size, or from the origin to the region's far corner
// when clipping is off
Region complementOf(const Region& a);

// ----------------------------------------------------------- connection
std::vector<Region> connection(const Region& a, int neighbourhood);
int64_t connectCount(const Region& a, int neighbourhood);
// background components (4-connected) enclosed by the region
Region holesOf(const Region& a);

// ----------------------------------------------------------- morphology
// A structuring element as row chords: row offset dy, columns a..b.
struct Chord {
    int32_t dy, a, b;
};
using Chords = std::vector<Chord>;
Chords rectChords(int32_t width, int32_t height);
Chords circleChords(double radius);
Chords regionChords(const Region& se);
Chords reflect(const Chords& s);
Region dilate(const Region& a, const Chords& s);
Region erode(const Region& a, const Chords& s);
Region opening(const Region& a, const Chords& s);
Region closing(const Region& a, const Chords& s);
// op 0 dilation, 1 erosion, 2 opening, 3 closing
Region morph(const Region& a, const Chords& s, int32_t op);
Region boundary(const Region& a, int type);
Region fillUp(const Region& a);
Region skeleton(const Region& a);
Region skeletonPoints(const Region& a, int kind);

// ------------------------------------------------------------- features
struct Ellipse {
    double ra = 0, rb = 0, phi = 0;
};
struct Rect2 {
    double row = 0, col = 0, phi = 0, len1 = 0, len2 = 0;
};
struct CircleF {
    double row = 0, col = 0, radius = 0;
};
Ellipse ellipticAxis(const Region& a);
double orientation(const Region& a);
double contlength(const Region& a);
std::vector<cv::Point2d> hullPoints(const Region& a);  // (x = col, y = row), counter-clockwise
// Convex hull of points (monotone chain), without collinear points.
std::vector<cv::Point2d> convexHull(std::vector<cv::Point2d> p);
Region convexHull(const Region& a);
Rect2 smallestRect2(const Region& a);
CircleF smallestCircle(const Region& a);
CircleF innerCircle(const Region& a);
void holes(const Region& a, int64_t& count, int64_t& area);
double convexity(const Region& a);
double circularity(const Region& a);
double compactness(const Region& a);
double rectangularity(const Region& a);
// central moments mu20, mu11, mu02, mu30, mu21, mu12, mu03
struct Central {
    double mu20, mu11, mu02, mu30, mu21, mu12, mu03;
};
Central central(const Region& a);
void moment2(const Region& a, double out[6]);
void moment3(const Region& a, double out[4]);
// named feature; false when the name is unknown
bool feature(const Region& a, const std::string& name, double& value);
const char* featureNames();
// named feature; KY_ERR_UNKNOWN_FEATURE when the name is unknown
double featureValue(const Region& a, const std::string& name);
// names of a ','-separated list, blanks around them dropped; at least one
std::vector<std::string> splitNames(const char* names);
// one row per region, one column per name
cv::Mat featureMatrix(const std::vector<const Region*>& parts, const std::vector<std::string>& names);

// ---------------------------------------------------- select and order
// indices of the keys inside [lo, hi], in order
std::vector<size_t> inRange(const std::vector<double>& key, double lo, double hi);
// indices in (stable) order of the keys
std::vector<size_t> sortedIndex(const std::vector<double>& key, int32_t descending);
// by the bounding box's first row then column (byColumn: column first)
std::vector<size_t> positionOrder(const std::vector<const Region*>& parts, int32_t byColumn, int32_t descending);
// reading order of characters: lines of overlapping row extents top to
// bottom, each left to right; empty regions are left out
std::vector<size_t> characterOrder(const std::vector<const Region*>& parts);

// ----------------------------------------------------------- transforms
// hom maps (row, col, 1) to (row', col'): 2x3 row-major
Region affine(const Region& a, const double hom[6]);
cv::Mat distanceTransform(const Region& a, int metric, int32_t width, int32_t height);
// scaling about the origin; both factors finite and positive
Region zoom(const Region& a, double scaleRow, double scaleCol);

}  // namespace ky
