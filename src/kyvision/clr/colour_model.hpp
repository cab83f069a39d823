// Colour models (colour_model.cpp explains the method): a colour class
// learnt from the pixels of an image or a region, and the look-up table of
// its colour distance over RGB that thresholding and classification read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "kyvision/core/core.hpp"

namespace ky::clr {

// Colour spaces of a model: its chromatic coordinates are taken in it.
enum Space : int32_t { kRgb = 0, kHsv = 1, kLab = 2 };

// One colour cluster of a model: a Gaussian over the two chromatic
// coordinates and one over the logarithm of the brightness.
struct Cluster {
    double share = 0;          // of the training pixels
    cv::Vec2d mean;            // chromatic coordinates
    cv::Matx22d cov;           // their covariance
    double lnMean = 0;         // ln(brightness + 1)
    double lnSigma = 0;        // its spread (before the floor)
};

// Bins of the look-up table per channel (64: 4 grey levels per bin).
constexpr int kLutBits = 6;
constexpr int kLutSide = 1 << kLutBits;
constexpr size_t kLutSize = size_t(1) << (3 * kLutBits);
// Distances are stored as distance x kLutScale, saturated.
constexpr double kLutScale = 256.0;

class ColourModelObj final : public Object {
public:
    int32_t space = -1;       // -1: empty (not trained)
    double tolerance = 0;     // distance that accepts a pixel
    double weight = 1;        // weight of brightness against chromaticity
    double noise = 2;         // sensor noise in grey levels (8-bit scale)
    int64_t samples = 0;      // training pixels
    std::string name;
    std::vector<Cluster> clusters;
    // Distance x kLutScale of each RGB bin (r << 12 | g << 6 | b); built
    // from the fields above and shared between copies.
    std::shared_ptr<const std::vector<uint16_t>> lut;

    int32_t type() const override { return KY_TYPE_COLOUR_MODEL; }
    ObjPtr clone() const override {
        auto o = std::make_shared<ColourModelObj>();
        o->assign(*this);
        return o;
    }
    void assign(const Object& src) override;
    void clear() override {
        space = -1;
        clusters.clear();
        name.clear();
        samples = 0;
        lut.reset();
    }
    bool empty() const override { return space < 0 || !lut; }
};

// Limits of a stored model.
constexpr int32_t kMaxClusters = 4;
constexpr size_t kMaxName = 64;

// Trains the model on the colour pixels (CV_32FC3, red, green, blue on the
// 8-bit scale, one pixel per row); KY_ERR_EMPTY_OBJECT without pixels.
void train(ColourModelObj& m, const cv::Mat& pixels, int32_t space);
// Builds the look-up table of a model whose fields are set.
void buildLut(ColourModelObj& m);
// The bin of an 8-bit RGB colour.
inline uint32_t binOf(uint32_t r, uint32_t g, uint32_t b) {
    return ((r >> (8 - kLutBits)) << (2 * kLutBits)) | ((g >> (8 - kLutBits)) << kLutBits) | (b >> (8 - kLutBits));
}
// The pixels of a 3- or 4-channel image as 8-bit RGB (16-bit scaled down,
// float clipped to 0..255); other images: KY_ERR_WRONG_TYPE.
cv::Mat rgb8(const cv::Mat& img);
// A readable name of a colour (8-bit RGB): "red", "white", ...
std::string colourName(const cv::Vec3d& rgb);

}  // namespace ky::clr
