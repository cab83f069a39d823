// Character recognition: the objects of the family (segmentation
// parameters, sample sets, classifiers), the cutting of characters out of
// a line of text and the features a classifier sees.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>

#include "kyvision/core/core.hpp"

namespace ky::ocr {

// ------------------------------------------------------------ segmentation
// Character size limits in pixels and the polarity of the print.
struct SegSettings {
    int32_t method = 0;  // 0 dark on light, 1 light on dark
    int32_t minWidth = 1, maxWidth = 64, minHeight = 6, maxHeight = 128;
};

class SegParamObj final : public Object {
public:
    SegSettings s;
    int32_t type() const override { return KY_TYPE_OCR_SEG_PARAM; }
    ObjPtr clone() const override;
    void assign(const Object& src) override;
    void clear() override { s = SegSettings{}; }
    bool empty() const override { return false; }
};

// How a line is cut into characters.
enum class CutMode {
    Limits,  // the settings' polarity and size limits; wide characters split
    Auto,    // polarity from the region's border, no limits, no splitting
    One,     // polarity from the border, everything found is one character
};

// One character cut out of an image: its box in the image and its sample
// image (8-bit grey, the box with a margin, other characters and what lies
// outside the region filled with the background's grey).
struct CharCut {
    cv::Rect box;
    cv::Mat sample;
    // Automatic mode: the character cut into 2, 3, ... pieces, for a wide
    // one that may be touching characters.
    std::vector<std::vector<CharCut>> alternatives;
};

// The image as 8-bit grey (colour by luminance, 16-bit scaled, float
// clipped to 0..255).
cv::Mat toGrey8(const cv::Mat& m);
// The characters of a one-line text inside region, in reading order.
std::vector<CharCut> cutCharacters(const cv::Mat& grey8, const Region& region, const SegSettings& s, CutMode mode);

// ------------------------------------------------------------ samples
struct Sample {
    std::shared_ptr<ImageObj> image;
    std::string cls;
    double row = 0, col = 0, phi = 0, len1 = 0, len2 = 0;
};

class SamplesObj final : public Object {
public:
    ~SamplesObj() override;
    int32_t type() const override { return KY_TYPE_OCR_SAMPLES; }
    ObjPtr clone() const override;
    void assign(const Object& src) override;
    void clear() override;
    bool empty() const override { return items.empty(); }
    void remove(size_t i);
    // Handle of sample i's image, owned by the set.
    KyHandle imageHandle(size_t i);
    std::vector<Sample> items;

private:
    void drop(Sample& s);
};

// ------------------------------------------------------------ classifiers
// Feature settings: the character scaled (keeping its aspect ratio) into
// width x height, its ink values; with gradients also histograms of the
// gradient orientation over kCells x kCells cells with kBins bins.
struct FeatureSettings {
    int32_t width = 0, height = 0;
    int32_t gradients = 0;  // 0 ink values only, 1 ink values and gradient histograms
    static constexpr int32_t kCells = 4, kBins = 8;
    // The weight of the logarithm of the aspect ratio among the features.
    static constexpr double kAspectWeight = 0.5;
    int32_t count() const { return width * height + 1 + (gradients ? kCells * kCells * kBins : 0); }
};
// Features of one character sample (8-bit grey) as a row of floats.
void features(const cv::Mat& sample, const FeatureSettings& f, float* out);

enum class Kind : int32_t { None = 0, Svm = 1, Mlp = 2 };

// One classified character.
struct CharResult {
    int32_t classId = -1;
    double confidence = 0;
};

// The pairwise decision functions of a trained SVM (one against one,
// pair (i, j) for i < j in order), for votes and margins.
struct SvmTables {
    struct Pair {
        int i, j;
        double rho;
        std::vector<double> alpha;
        std::vector<int> sv;
    };
    cv::Mat supportVectors;  // CV_32F, one per row
    double gamma = 1;
    std::vector<Pair> pairs;
};

class ClassifierObj final : public Object {
public:
    int32_t type() const override { return KY_TYPE_OCR_CLASSIFIER; }
    ObjPtr clone() const override;
    void assign(const Object& src) override;
    void clear() override;
    bool empty() const override { return kind == Kind::None; }
    bool trained() const { return model != nullptr; }

    Kind kind = Kind::None;
    FeatureSettings feat;
    // Per class the least, the largest and the median logarithm of the
    // aspect ratio (width over height) of its training samples (the few at
    // either end left out: thin or broken strokes in training images).
    std::vector<cv::Vec3f> aspect;
    int32_t hidden = 0;  // hidden units of a network
    std::vector<std::string> classes;
    // The trained model (never changed once trained: training makes a new
    // one, so copies share it) and its text (cv::FileStorage YAML).
    cv::Ptr<cv::ml::StatModel> model;
    std::string modelText;
    std::shared_ptr<const SvmTables> svm;  // of a trained SVM
};

// Trains c (its kind, settings) with the samples; svm: tolerance of the
// solver; mlp: iterations and the tolerance of the weight change.
void train(ClassifierObj& c, const SamplesObj& s, int32_t iterations, double tolerance);
// The class and confidence of each character sample.
std::vector<CharResult> classify(const ClassifierObj& c, const std::vector<cv::Mat>& samples);
// Model text of a trained model and the model of a text (checked against
// the classifier's settings and classes; KY_ERR_FILE_FORMAT otherwise).
std::string modelToText(const cv::Ptr<cv::ml::StatModel>& m);
// Sets the model of c (and what is derived from it).
void setModel(ClassifierObj& c, cv::Ptr<cv::ml::StatModel> m, std::string text);
cv::Ptr<cv::ml::StatModel> modelFromText(const std::string& text, Kind kind, int32_t featureCount, int32_t hidden,
                                         int32_t classCount);

}  // namespace ky::ocr
