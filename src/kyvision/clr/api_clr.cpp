// Entry points of the colour family (ky_clr_) and the colour model files:
// models trained on the pixels of an image or a region, thresholding and
// classification through each model's look-up table (colour_model.cpp).
//
// A colour model in an object file (type 12): u32 colour space, f64
// tolerance, weight, noise, u64 training pixels, u32 name length and its
// bytes (at most 64), u32 cluster count (1..4) and per cluster f64 share,
// mean (2), covariance xx, xy, yy, log-brightness mean and spread. The
// look-up table is built again when the model is read.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "kyvision/clr/colour_model.hpp"
#include "kyvision/core/core.hpp"
#include "kyvision/core/objfile.hpp"

using namespace ky;
using namespace ky::clr;

namespace {

// The order of the writes is the file format: decodeModel reads the same sequence, so a field
// added or moved here has to change there as well. An untrained model is refused, because its
// space of -1 and missing clusters would not pass the checks on reading.
void encodeModel(const Object& o, ObjWriter& w) {
    const auto& m = dynamic_cast<const ColourModelObj&>(o);
    check(!m.empty(), KY_ERR_EMPTY_OBJECT);
    w.put<uint32_t>(static_cast<uint32_t>(m.space));
    w.put<double>(m.tolerance);
    w.put<double>(m.weight);
    w.put<double>(m.noise);
    w.put<uint64_t>(static_cast<uint64_t>(m.samples));
    w.put<uint32_t>(static_cast<uint32_t>(m.name.size()));
    w.bytes(m.name.data(), m.name.size());
    w.put<uint32_t>(static_cast<uint32_t>(m.clusters.size()));
    for (const Cluster& c : m.clusters) {
        // The covariance is symmetric, so xy goes out once and decodeModel puts it back into both
        // off-diagonal places. That makes 8 doubles, 64 bytes, per cluster.
        for (double v : {c.share, c.mean[0], c.mean[1], c.cov(0, 0), c.cov(0, 1), c.cov(1, 1), c.lnMean, c.lnSigma})
            w.put<double>(v);
    }
}

// Each value is checked before it is used as a size or index or handed to buildLut, and the model
// is returned after the last check, so a failed read yields no half-filled model.
ObjPtr decodeModel(ObjReader& r) {
    auto m = std::make_shared<ColourModelObj>();
    const uint32_t space = r.get<uint32_t>();
    // The value is unsigned, so the upper bound is enough. buildLut later uses the space as an
    // index into arrays of three.
    check(space <= kLab, KY_ERR_FILE_FORMAT);
    m->space = static_cast<int32_t>(space);
    m->tolerance = r.get<double>();
    m->weight = r.get<double>();
    m->noise = r.get<double>();
    const uint64_t samples = r.get<uint64_t>();
    // Zero has to be refused here: ky_clr_modelClassify divides by the tolerance.
    check(std::isfinite(m->tolerance) && m->tolerance > 0 && m->tolerance < 1e4, KY_ERR_FILE_FORMAT);
    check(std::isfinite(m->weight) && m->weight >= 0 && m->weight <= 100, KY_ERR_FILE_FORMAT);
    // The same range of 1 to 12 that noiseOf clamps to in training.
    check(std::isfinite(m->noise) && m->noise >= 1 && m->noise <= 12, KY_ERR_FILE_FORMAT);
    check(samples >= 1 && samples < (1ull << 40), KY_ERR_FILE_FORMAT);
    m->samples = static_cast<int64_t>(samples);
    const uint32_t nameLen = r.get<uint32_t>();
    // Checked before the bytes are taken, so a damaged length cannot ask for a huge name.
    check(nameLen <= kMaxName, KY_ERR_FILE_FORMAT);
    const uint8_t* name = r.take(nameLen);
    m->name.assign(reinterpret_cast<const char*>(name), nameLen);
    // copyText hands the name out as a C string, which an inner NUL would cut short without an
    // error.
    check(m->name.find('\0') == std::string::npos, KY_ERR_FILE_FORMAT);
    const uint32_t count = r.get<uint32_t>();
    check(count >= 1 && count <= static_cast<uint32_t>(kMaxClusters), KY_ERR_FILE_FORMAT);
    // Four clusters need 4 * 8 * 8 = 256 bytes; a file that is too short fails here, before any
    // cluster is read.
    check(r.left() >= static_cast<size_t>(count) * 8 * sizeof(double), KY_ERR_FILE_FORMAT);
    for (uint32_t k = 0; k < count; ++k) {
        double v[8];
        for (double& x : v) {
            x = r.get<double>();
            check(std::isfinite(x) && std::abs(x) < 1e6, KY_ERR_FILE_FORMAT);
        }
        Cluster c;
        c.share = v[0];
        c.mean = cv::Vec2d(v[1], v[2]);
        // v[4] fills both off-diagonal places. The determinant test below allows -1e-9, since
        // rounding can push a nearly degenerate covariance slightly below zero.
        c.cov = cv::Matx22d(v[3], v[4], v[4], v[5]);
        c.lnMean = v[6];
        c.lnSigma = v[7];
        // a covariance is positive semi-definite
        check(c.share >= 0 && c.share <= 1 && v[3] >= 0 && v[5] >= 0 && v[3] * v[5] - v[4] * v[4] >= -1e-9 &&
                  c.lnSigma >= 0,
              KY_ERR_FILE_FORMAT);
        m->clusters.push_back(c);
    }
    // Has to come last: the table is computed from the space, weight, noise and clusters, and
    // empty() stays true until it exists.
    buildLut(*m);
    return m;
}

const ObjectKindRegistration kColourModelKind{
    ObjectKind{KY_TYPE_COLOUR_MODEL, [] { return ObjPtr(std::make_shared<ColourModelObj>()); }, encodeModel, decodeModel}};

// An object of another type gives a null cast, so the type is checked before empty() is called on
// it.
std::shared_ptr<ColourModelObj> trainedModel(const ObjPtr& o) {
    auto m = std::dynamic_pointer_cast<ColourModelObj>(o);
    check(m != nullptr, KY_ERR_WRONG_TYPE);
    check(!m->empty(), KY_ERR_EMPTY_OBJECT);  // not trained yet
    return m;
}

// The models of a list, a pointer list or one model.
std::vector<std::shared_ptr<ColourModelObj>> modelsOf(KyHandle h) {
    ObjPtr o = lookThrough(h);
    std::vector<ObjPtr> items;
    // The order of the items is kept, because ky_clr_modelClassify reports a position in this
    // vector as the class index.
    if (auto l = std::dynamic_pointer_cast<ListObj>(o)) items = l->snapshot();
    else if (auto pl = std::dynamic_pointer_cast<PtrListObj>(o)) items = pl->objects();
    else items.push_back(o);
    check(!items.empty(), KY_ERR_EMPTY_OBJECT);
    std::vector<std::shared_ptr<ColourModelObj>> out;
    // One untrained model or foreign object fails the whole list; it is not skipped, which would
    // shift the indices after it.
    for (auto& i : items) out.push_back(trainedModel(i));
    return out;
}

// The pixels of a colour image (inside the region, when given) as N x 1
// float RGB on the 8-bit scale.
cv::Mat trainingPixels(const cv::Mat& img, const Region* re) {
    check(img.channels() == 3 || img.channels() == 4, KY_ERR_WRONG_TYPE);
    cv::Mat f;
    // 65535 / 257 = 255, so the full 16-bit range lands on the 8-bit scale. Float values pass
    // unscaled and so have to be on that scale already.
    img.convertTo(f, CV_32F, img.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
    if (f.channels() == 4) cv::cvtColor(f, f, cv::COLOR_RGBA2RGB);
    cv::Mat mask;
    if (re) toMask(*re, mask, img.rows, img.cols);
    // Counts by the same non-zero test as the copy loop below, so k ends at exactly n and px has
    // no unset rows.
    const int64_t n = re ? cv::countNonZero(mask) : static_cast<int64_t>(img.total());
    check(n > 0, KY_ERR_EMPTY_OBJECT);
    cv::Mat px(static_cast<int>(n), 1, CV_32FC3);
    int k = 0;
    for (int r = 0; r < f.rows; ++r)
        for (int c = 0; c < f.cols; ++c)
            if (!re || mask.at<uint8_t>(r, c)) px.at<cv::Vec3f>(k++) = f.at<cv::Vec3f>(r, c);
    return px;
}

int32_t genModel(KyHandle image, const Region* re, KyHandle model, int32_t space) {
    return guard([&] {
        auto img = filled<ImageObj>(image);
        auto m = getThrough<ColourModelObj>(model);
        check(space >= kRgb && space <= kLab, KY_ERR_BAD_ARGUMENT);
        // Training goes into a separate object, so when it fails the caller's model keeps its
        // earlier state.
        ColourModelObj fresh;
        train(fresh, trainingPixels(img->mat, re), space);
        m->assign(fresh);
    });
}

// Zero means the model's own tolerance, not an exact match. A positive value replaces the
// tolerance of each model alike.
double toleranceOf(const ColourModelObj& m, double tolerance) { return tolerance > 0 ? tolerance : m.tolerance; }

// Mask of the pixels within tolerance of any of the models.
cv::Mat thresholdMask(const cv::Mat& rgb, const std::vector<std::shared_ptr<ColourModelObj>>& models, double tolerance) {
    std::vector<const uint16_t*> tables;
    std::vector<uint16_t> limits;
    for (auto& m : models) {
        tables.push_back(m->lut->data());
        // Table entries are distance * 256, so a tolerance of 3.5 becomes 896. The cap keeps the
        // cast in range; from a tolerance of 256 upwards the limit equals the saturated entry, and
        // every colour is accepted.
        limits.push_back(static_cast<uint16_t>(std::min(65535.0, toleranceOf(*m, tolerance) * kLutScale)));
    }
    cv::Mat mask(rgb.size(), CV_8U);
    // The stripes write separate rows of the mask and just read the tables, so they need no lock.
    cv::parallel_for_(cv::Range(0, rgb.rows), [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            const uint8_t* p = rgb.ptr<uint8_t>(r);
            uint8_t* o = mask.ptr<uint8_t>(r);
            for (int c = 0; c < rgb.cols; ++c, p += 3) {
                // For (200, 100, 50) the channel bins are 50, 25 and 12, which gives 50 * 4096 +
                // 25 * 64 + 12 = 206412.
                const uint32_t b = binOf(p[0], p[1], p[2]);
                uint8_t in = 0;
                // Stops at the first model that accepts the pixel, since the mask does not record
                // which one it was.
                for (size_t k = 0; k < tables.size() && !in; ++k) in = tables[k][b] <= limits[k] ? 255 : 0;
                o[c] = in;
            }
        }
    });
    return mask;
}

int32_t modelsThreshold(KyHandle image, KyHandle models, KyHandle region, double tolerance, bool single) {
    return guard([&] {
        check(std::isfinite(tolerance) && tolerance >= 0, KY_ERR_BAD_ARGUMENT);
        auto img = filled<ImageObj>(image);
        auto out = getThrough<RegionObj>(region);
        std::vector<std::shared_ptr<ColourModelObj>> ms;
        // Here a list is an error, as trainedModel takes nothing but a colour model.
        if (single) ms.push_back(trainedModel(lookThrough(models)));
        else ms = modelsOf(models);
        // An 8-bit RGB image comes back without a copy and shares its pixels with img, so rgb must
        // not be written to.
        const cv::Mat rgb = rgb8(img->mat);
        out->re = fromMask(thresholdMask(rgb, ms, tolerance));
    });
}

// The text into a buffer of maxLen bytes with its NUL; no buffer and no
// length: not wanted.
void copyText(const std::string& s, char* dst, int32_t maxLen) {
    if (dst == nullptr && maxLen == 0) return;
    check(dst != nullptr, KY_ERR_NULL_POINTER);
    check(maxLen > 0, KY_ERR_BUFFER_SMALL);
    // One byte is kept for the NUL: "white" with maxLen 4 becomes "whi".
    const size_t n = std::min(s.size(), static_cast<size_t>(maxLen - 1));
    std::memcpy(dst, s.data(), n);
    dst[n] = '\0';
    // Reported after the copy, so the caller gets the shortened, terminated text along with the
    // error.
    check(n == s.size(), KY_ERR_BUFFER_SMALL);
}

}  // namespace

extern "C" KY_API int32_t ky_clr_genModel(KyHandle image, KyHandle model, int32_t colourSpace) {
    return genModel(image, nullptr, model, colourSpace);
}

extern "C" KY_API int32_t ky_clr_genModelByRe(KyHandle image, KyHandle region, KyHandle model, int32_t colourSpace) {
    std::shared_ptr<RegionObj> re;
    // Needs a guard of its own, because the region is resolved before genModel enters its guard.
    // re then keeps the region alive while genModel uses the plain pointer to it.
    int32_t e = guard([&] { re = filled<RegionObj>(region); });
    if (e) return e;
    return genModel(image, &re->re, model, colourSpace);
}

extern "C" KY_API int32_t ky_clr_getModelParam(KyHandle model, double* tolerance, double* weight, int32_t* colourSpace,
                                               int32_t* classes, int32_t* samples, char* name, int32_t maxLen) {
    return guard([&] {
        check(tolerance && weight && colourSpace && classes && samples, KY_ERR_NULL_POINTER);
        auto m = trainedModel(lookThrough(model));
        *tolerance = m->tolerance;
        *weight = m->weight;
        *colourSpace = m->space;
        *classes = static_cast<int32_t>(m->clusters.size());
        *samples = static_cast<int32_t>(std::min<int64_t>(m->samples, INT32_MAX));
        // Comes last, so the numbers above are already filled in when the name does not fit.
        copyText(m->name, name, maxLen);
    });
}

extern "C" KY_API int32_t ky_clr_modelsThreshold(KyHandle image, KyHandle models, KyHandle region, double tolerance) {
    return modelsThreshold(image, models, region, tolerance, false);
}

extern "C" KY_API int32_t ky_clr_modelThreshold(KyHandle image, KyHandle models, KyHandle region, double tolerance) {
    return modelsThreshold(image, models, region, tolerance, true);
}

extern "C" KY_API int32_t ky_clr_modelClassify(KyHandle image, KyHandle models, KyHandle region, int32_t* classIndex,
                                               char* className, int32_t maxLen) {
    return guard([&] {
        check(classIndex != nullptr, KY_ERR_NULL_POINTER);
        check(className != nullptr || maxLen == 0, KY_ERR_NULL_POINTER);
        auto img = filled<ImageObj>(image);
        auto ms = modelsOf(models);
        const cv::Mat rgb = rgb8(img->mat);
        cv::Mat mask;
        if (region != 0) {
            auto re = getThrough<RegionObj>(region);
            toMask(re->re, mask, rgb.rows, rgb.cols);
            // Without this, a region that covers no pixel of the image would look like an image
            // that matches no model.
            check(cv::countNonZero(mask) > 0, KY_ERR_EMPTY_OBJECT);
        }
        // each pixel votes for the model nearest relative to its tolerance,
        // when it lies within it
        std::vector<int64_t> votes(ms.size(), 0);
        // Kept as doubles without the cap used in thresholdMask: a stored tolerance may be near
        // 1e4, and the ratio below needs its true size.
        std::vector<double> limits;
        for (auto& m : ms) limits.push_back(m->tolerance * kLutScale);
        for (int r = 0; r < rgb.rows; ++r) {
            const uint8_t* p = rgb.ptr<uint8_t>(r);
            const uint8_t* in = mask.empty() ? nullptr : mask.ptr<uint8_t>(r);
            for (int c = 0; c < rgb.cols; ++c, p += 3) {
                if (in && !in[c]) continue;
                const uint32_t b = binOf(p[0], p[1], p[2]);
                // Starting at 1.0 makes the tolerance itself the limit: a pixel outside every
                // model's tolerance leaves who at -1 and casts no vote.
                double best = 1.0;
                int who = -1;
                for (size_t k = 0; k < ms.size(); ++k) {
                    // An entry of 448 at tolerance 3.5 gives 448 / 896 = 0.5; an entry of 600 at
                    // tolerance 5 gives 600 / 1280 = 0.47 and wins, although its distance is
                    // larger.
                    const double rel = (*ms[k]->lut)[b] / limits[k];
                    // With <= a pixel exactly at the tolerance still counts, and between equal
                    // ratios the later model gets the vote.
                    if (rel <= best) best = rel, who = static_cast<int>(k);
                }
                if (who >= 0) ++votes[static_cast<size_t>(who)];
            }
        }
        // modelsOf refuses an empty list, so top can be dereferenced. Equal counts go to the
        // earlier model.
        const auto top = std::max_element(votes.begin(), votes.end());
        // The most votes win, however few they are: 30 of 1000 pixels are enough if no other model
        // has more. Without a single vote the index is -1 and the name is empty.
        const int32_t idx = *top > 0 ? static_cast<int32_t>(top - votes.begin()) : -1;
        *classIndex = idx;
        copyText(idx >= 0 ? ms[static_cast<size_t>(idx)]->name : std::string(), className, maxLen);
    });
}

extern "C" KY_API int32_t ky_file_readClrModel(KyHandle model, const char* path) {
    // The path is checked where it is resolved.
    return guard([&] { readObjectInto(model, path, KY_TYPE_COLOUR_MODEL); });
}

extern "C" KY_API int32_t ky_file_writeClrModel(KyHandle model, const char* path) {
    // The path is checked where it is resolved.
    return guard([&] { writeObjectFrom(model, path, KY_TYPE_COLOUR_MODEL); });
}
