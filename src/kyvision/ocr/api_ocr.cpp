// Entry points of the character recognition family (ky_ocr_) and its
// object files.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "kyvision/core/objfile.hpp"
#include "kyvision/ocr/ocr.hpp"

using namespace ky;
using namespace ky::ocr;

namespace {

// Length in bytes without the terminating zero; a name of exactly 255 bytes is still accepted when
// a sample is appended.
constexpr size_t kMaxClassName = 255;
// A character classified with less confidence is doubtful; a cut of it
// into touching characters must be surer by this much.
constexpr double kDoubtful = 0.9;
constexpr double kBetter = 0.05;
// A character this many times as wide as the line's median character is
// weighed against its cuts whatever its confidence.
constexpr double kWide = 1.5;
// The spread (of the logarithm) of a character's width around what its
// class's median aspect ratio and the line's height and width scale give.
constexpr double kWidthSpread = 0.25;

// Takes its own copy because nth_element reorders the values. With an even count it returns the
// upper of the two middle values, so {10, 12, 20, 30} gives 20. An empty list gives 0, so callers
// that divide by the result have to guard against it.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Runs outside guard, so it returns its error codes instead of using check. When the text does not
// fit, the buffer still gets the part that does, with a terminating zero: "abcdef" with maxLen 4
// leaves "abc" and returns KY_ERR_BUFFER_SMALL.
int32_t copyOut(const std::string& s, char* buffer, int32_t maxLen) {
    if (!buffer) return KY_ERR_NULL_POINTER;
    if (maxLen <= 0) return KY_ERR_BAD_ARGUMENT;
    const size_t n = std::min(s.size(), static_cast<size_t>(maxLen) - 1);
    std::memcpy(buffer, s.data(), n);
    buffer[n] = 0;
    return n < s.size() ? KY_ERR_BUFFER_SMALL : KY_OK;
}

// Segmentation, sample collection and classification all get their pixels through this conversion,
// so characters are cut from the same kind of image in training and in reading.
cv::Mat greyOf(KyHandle image) { return toGrey8(filled<ImageObj>(image)->mat); }

// The sign is tested before the cast, since a negative index would turn into a huge size_t. An
// empty set refuses every index.
size_t indexIn(const SamplesObj& s, int32_t index) {
    check(index >= 0 && static_cast<size_t>(index) < s.items.size(), KY_ERR_OUT_OF_RANGE);
    return static_cast<size_t>(index);
}

// Turns a pixel box into a centre and half lengths, with pixel centres at whole coordinates. A box
// at x = 10 of width 5 covers columns 10 to 14, so col is 12 and len1 is 2.5; with width 4 col is
// 11.5. The box is upright, hence phi 0 with len1 along the columns and len2 along the rows.
Sample sampleOf(const CharCut& c, std::string cls) {
    Sample x;
    x.image = std::make_shared<ImageObj>();
    x.image->mat = c.sample;
    x.cls = std::move(cls);
    x.row = c.box.y + (c.box.height - 1) / 2.0;
    x.col = c.box.x + (c.box.width - 1) / 2.0;
    x.phi = 0;
    x.len1 = c.box.width / 2.0;
    x.len2 = c.box.height / 2.0;
    return x;
}

// Classifies the characters of the region: their class names in reading
// order.
int32_t classifyRegion(KyHandle classifier, KyHandle image, KyHandle region, char* className, int32_t maxLen, Kind kind) {
    // Declared outside the guarded block so that the text outlives it. The caller's buffer is
    // written only after everything has succeeded; on an error it keeps its old content.
    std::string text;
    if (int32_t rc = guard([&] {
            check(className != nullptr, KY_ERR_NULL_POINTER);
            check(maxLen > 0, KY_ERR_BAD_ARGUMENT);
            auto c = filled<ClassifierObj>(classifier);
            // The SVM and MLP entry points share this function, so a classifier of the other kind
            // has to be refused here.
            check(c->kind == kind, KY_ERR_WRONG_TYPE);
            check(c->trained(), KY_ERR_EMPTY_OBJECT);
            const cv::Mat grey = greyOf(image);
            auto re = filled<RegionObj>(region);
            std::vector<CharCut> cuts = cutCharacters(grey, re->re, SegSettings{}, CutMode::Auto);
            // Every character and every piece of the alternative cuts of
            // wide ones, classified at once.
            std::vector<cv::Mat> samples;
            // Fixes the order that the two later walks over the results rely on: the whole
            // character, then the pieces of its first alternative, then those of the next. A cut
            // with alternatives of 2 and 3 pieces takes indices 0 to 5, and the next whole
            // character is at 6. A change here must be repeated in both walks.
            for (auto& cut : cuts) {
                samples.push_back(cut.sample);
                for (auto& alt : cut.alternatives)
                    for (auto& piece : alt) samples.push_back(piece.sample);
            }
            const std::vector<CharResult> r = classify(*c, samples);
            // The line's typical character width: a character clearly wider
            // may be touching characters. The line's height and its width
            // scale (how much wider or narrower than the classes' median
            // aspect ratios in training its characters are as read) give
            // each reading an expected width.
            std::vector<double> widths, heights, scales;
            {
                // Index of the current whole character in r; the pieces of its alternatives are
                // skipped, because only whole characters count towards the line's medians.
                size_t k = 0;
                for (auto& cut : cuts) {
                    widths.push_back(cut.box.width);
                    heights.push_back(cut.box.height);
                    const CharResult& whole = r[k];
                    // The aspect ratio is stored as a logarithm, hence the exp. Width over ratio
                    // is the height that the width suggests: 20 pixels read as a class of ratio
                    // 0.5 suggest 40.
                    scales.push_back(cut.box.width / std::exp(c->aspect[static_cast<size_t>(whole.classId)][2]));
                    k += 1;
                    for (auto& alt : cut.alternatives) k += alt.size();
                }
            }
            // Medians keep a few touching characters from shifting the line's typical sizes, as a
            // mean would let them do.
            const double typical = median(widths), lineHeight = median(heights);
            // With suggested heights around 40 and a line height of 50 the scale is 0.8, so a
            // class of ratio 0.5 is expected to be 0.5 * 0.8 * 50 = 20 wide. The lower bound of 1
            // avoids a division by zero when there are no characters.
            const double scale = median(scales) / std::max(1.0, lineHeight);
            // How well pieces read as given classes fit their widths.
            auto widthFit = [&](const std::vector<CharResult>& read, const std::vector<double>& w) {
                // The widths are summed over all pieces and compared as totals, so a cut placed
                // slightly off, which makes one piece wider and its neighbour narrower, costs
                // nothing here.
                double have = 0, want = 0;
                for (size_t i = 0; i < read.size(); ++i) {
                    have += w[i];
                    want += std::exp(c->aspect[static_cast<size_t>(read[i].classId)][2]) * scale * lineHeight;
                }
                // Working on the logarithm makes twice too wide and half too wide equally bad. A
                // perfect fit gives 1; a factor of 2 gives d = 0.693 / 0.25 = 2.77 and a fit of
                // about 0.02. The bounds of 1 keep the logarithm finite.
                const double d = std::log(std::max(have, 1.0) / std::max(want, 1.0)) / kWidthSpread;
                return std::exp(-0.5 * d * d);
            };
            // Read position in r. Both branches below must move it past all pieces of all
            // alternatives, used or not, or the following characters would take their results from
            // the wrong samples.
            size_t at = 0;
            for (auto& cut : cuts) {
                const CharResult& whole = r[at++];
                // The whole reading is the default and stays when there are no alternatives or
                // none of them wins.
                std::vector<CharResult> best{whole};
                // A typical width of 20 sends characters from 30 pixels on into the first branch,
                // where even a confident reading can be overruled.
                const double ratio = typical > 0 ? cut.box.width / typical : 1;
                if (ratio >= kWide) {
                    // Clearly wider than the line's characters: the whole
                    // and each cut are weighed by the product of their
                    // pieces' confidences and how well the classes read
                    // fit the widths.
                    double bestScore = whole.confidence * widthFit(best, {static_cast<double>(cut.box.width)});
                    // Example: a box 40 wide is read with confidence 0.95 as a class expected to
                    // be 20 wide, scoring 0.95 * 0.02 = 0.02. Two pieces of confidence 0.9 whose
                    // expected widths add up to 40 score 0.9 * 0.9 * 1 = 0.81 and replace it.
                    for (auto& alt : cut.alternatives) {
                        std::vector<CharResult> pieces(r.begin() + static_cast<std::ptrdiff_t>(at),
                                                       r.begin() + static_cast<std::ptrdiff_t>(at + alt.size()));
                        at += alt.size();
                        std::vector<double> w;
                        // The widths must be in the same order as the pieces, since widthFit pairs
                        // them by index.
                        for (auto& p : alt) w.push_back(p.box.width);
                        double score = widthFit(pieces, w);
                        // The product makes each further piece cost something: three pieces at 0.9
                        // already drop to 0.73, which holds back needless splitting.
                        for (auto& p : pieces) score *= p.confidence;
                        if (score > bestScore) {
                            // The pieces are copies, so moving them out leaves r intact for the
                            // characters still to come.
                            best = std::move(pieces);
                            bestScore = score;
                        }
                    }
                } else {
                    // A wide character whose class is doubtful is taken as
                    // touching characters when each piece of a cut is surer.
                    double bestScore = whole.confidence;
                    // Here the weakest piece decides and widths play no part, because the
                    // character is not conspicuously wide for its line.
                    for (auto& alt : cut.alternatives) {
                        std::vector<CharResult> pieces(r.begin() + static_cast<std::ptrdiff_t>(at),
                                                       r.begin() + static_cast<std::ptrdiff_t>(at + alt.size()));
                        at += alt.size();
                        double score = 1;
                        for (auto& p : pieces) score = std::min(score, p.confidence);
                        // A whole reading of 0.80 gives way only to a cut whose weakest piece is
                        // above 0.85, and a later cut must then beat the accepted one by another
                        // 0.05. The doubt is tested inside the loop, not around it, so that the
                        // read position advances for confident characters too.
                        if (whole.confidence < kDoubtful && score > bestScore + kBetter) {
                            best = std::move(pieces);
                            bestScore = score;
                        }
                    }
                }
                // Names are joined without a separator: the classes "A" and "10" give "A10".
                for (auto& b : best) text += c->classes[static_cast<size_t>(b.classId)];
            }
        }))
        return rc;
    return copyOut(text, className, maxLen);
}

// Reads a whole file into memory. It reports failures through check, so it has to be called inside
// guard.
std::vector<uint8_t> fileBytes(const char* path) {
    check(path != nullptr, KY_ERR_NULL_POINTER);
    std::ifstream f(resolvePath(path), std::ios::binary);
    check(f.good(), KY_ERR_FILE_OPEN);
    f.seekg(0, std::ios::end);
    // tellg gives -1 on failure, which the check below turns into a read error before the value is
    // used as a size.
    const std::streamoff size = f.tellg();
    check(size >= 0, KY_ERR_FILE_READ);
    // Tested before the buffer is allocated, so an oversized file costs no memory. Exactly 2 GiB
    // still passes.
    check(size <= (std::streamoff{1} << 31), KY_ERR_TOO_LARGE);
    f.seekg(0);
    std::vector<uint8_t> d(static_cast<size_t>(size));
    f.read(reinterpret_cast<char*>(d.data()), size);
    // A short read, for instance when the file shrank after its size was taken, is an error and
    // not a partly filled result.
    check(f.gcount() == size, KY_ERR_FILE_READ);
    return d;
}

// The file is decoded into a separate object and checked before the target is assigned, so a file
// that cannot be read or holds something else leaves the target as it was. The target's own kind
// is not compared; it takes on the kind from the file.
int32_t readClassifier(KyHandle h, const char* path, Kind kind) {
    return guard([&] {
        auto target = getThrough<ClassifierObj>(h);
        std::vector<uint8_t> d = fileBytes(path);
        ObjPtr o = decodeObject(d.data(), d.size());
        // The cast gives null for any other object type, which then ends in the same error as a
        // classifier of the wrong kind.
        auto c = std::dynamic_pointer_cast<ClassifierObj>(o);
        check(c != nullptr && c->kind == kind, KY_ERR_WRONG_TYPE);
        target->assign(*c);
    });
}

// Kind and training state are checked before the writer is called, so a refused classifier does
// not touch an existing file at the path.
int32_t writeClassifier(KyHandle h, const char* path, Kind kind) {
    return guard([&] {
        check(path != nullptr, KY_ERR_NULL_POINTER);
        auto c = filled<ClassifierObj>(h);
        check(c->kind == kind, KY_ERR_WRONG_TYPE);
        check(c->trained(), KY_ERR_EMPTY_OBJECT);
        writeObjectFrom(h, path, KY_TYPE_OCR_CLASSIFIER);
    });
}

void createClassifier(KyHandle h, Kind kind, int32_t width, int32_t height, int32_t gradients, int32_t hidden) {
    auto c = getThrough<ClassifierObj>(h);
    check(width >= 4 && width <= 64 && height >= 4 && height <= 64, KY_ERR_BAD_ARGUMENT);
    check(gradients == 0 || gradients == 1, KY_ERR_BAD_ARGUMENT);
    // Kind is tested first so that the SVM entry point can pass 0 for hidden, which would
    // otherwise be out of range.
    check(kind == Kind::Svm || (hidden >= 1 && hidden <= 1024), KY_ERR_BAD_ARGUMENT);
    // The new settings are assembled aside and assigned in one step; none of the checks above can
    // leave the caller's classifier half changed.
    ClassifierObj next;
    next.kind = kind;
    next.feat.width = width;
    next.feat.height = height;
    next.feat.gradients = gradients;
    next.hidden = kind == Kind::Mlp ? hidden : 0;
    c->assign(next);
}

}  // namespace

// ------------------------------------------------------------ segmentation
extern "C" KY_API int32_t ky_ocr_segSetParam(KyHandle parameters, int32_t method, int32_t minWidth, int32_t maxWidth,
                                              int32_t minHeight, int32_t maxHeight) {
    return guard([&] {
        auto p = getThrough<SegParamObj>(parameters);
        check(method == 0 || method == 1, KY_ERR_BAD_ARGUMENT);
        // With the next check, this keeps all four limits within 1 to 4096 and each minimum no
        // larger than its maximum; equal values are allowed and ask for one exact size.
        check(minWidth >= 1 && minWidth <= maxWidth && minHeight >= 1 && minHeight <= maxHeight, KY_ERR_BAD_ARGUMENT);
        check(maxWidth <= 4096 && maxHeight <= 4096, KY_ERR_BAD_ARGUMENT);
        // The values are passed by position, so their order has to follow that of SegSettings.
        p->s = SegSettings{method, minWidth, maxWidth, minHeight, maxHeight};
    });
}

extern "C" KY_API int32_t ky_ocr_segChar(KyHandle image, KyHandle region, KyHandle parameters, KyHandle samples) {
    return guard([&] {
        const cv::Mat grey = greyOf(image);
        auto re = filled<RegionObj>(region);
        const SegSettings s = getThrough<SegParamObj>(parameters)->s;
        auto out = getThrough<SamplesObj>(samples);
        // This is the only caller that passes the user's own settings; sampleAppend and the
        // classifiers cut with default ones.
        std::vector<CharCut> cuts = cutCharacters(grey, re->re, s, CutMode::Limits);
        SamplesObj next;
        // The class name stays empty, as segmentation alone does not know which character it has
        // cut.
        for (auto& c : cuts) next.items.push_back(sampleOf(c, std::string()));
        // The old samples are dropped only now, when the new ones are complete, so a failure while
        // cutting keeps the previous set.
        out->clear();
        out->items = std::move(next.items);
    });
}

// ------------------------------------------------------------ sample sets
extern "C" KY_API int32_t ky_ocr_sampleAppend(KyHandle image, KyHandle region, KyHandle samples, const char* className) {
    return guard([&] {
        check(className != nullptr, KY_ERR_NULL_POINTER);
        // The scan stops after 256 bytes, so an unterminated name is not followed further. A
        // result of 256 means too long, and an empty name is refused as well.
        const size_t len = strnlen(className, kMaxClassName + 1);
        check(len >= 1 && len <= kMaxClassName, KY_ERR_BAD_ARGUMENT);
        const cv::Mat grey = greyOf(image);
        auto re = filled<RegionObj>(region);
        auto out = getThrough<SamplesObj>(samples);
        // The region is taken to hold a single character, so one sample is appended per call,
        // after those already in the set.
        std::vector<CharCut> cuts = cutCharacters(grey, re->re, SegSettings{}, CutMode::One);
        check(!cuts.empty(), KY_ERR_EMPTY_OBJECT);  // no print inside the region
        out->items.push_back(sampleOf(cuts.front(), std::string(className, len)));
    });
}

extern "C" KY_API int32_t ky_ocr_sampleRemove(KyHandle samples, int32_t index) {
    return guard([&] {
        auto s = getThrough<SamplesObj>(samples);
        s->remove(indexIn(*s, index));
    });
}

extern "C" KY_API int32_t ky_ocr_sampleClear(KyHandle samples) {
    return guard([&] { getThrough<SamplesObj>(samples)->clear(); });
}

extern "C" KY_API int32_t ky_ocr_sampleCount(KyHandle samples, int32_t* count) {
    return guard([&] {
        check(count != nullptr, KY_ERR_NULL_POINTER);
        *count = static_cast<int32_t>(getThrough<SamplesObj>(samples)->items.size());
    });
}

extern "C" KY_API int32_t ky_ocr_sampleImage(KyHandle samples, int32_t index, KyHandle* image) {
    return guard([&] {
        // Tested before the handle is requested, so that none is obtained without a place to
        // return it.
        check(image != nullptr, KY_ERR_NULL_POINTER);
        auto s = getThrough<SamplesObj>(samples);
        *image = s->imageHandle(indexIn(*s, index));
    });
}

extern "C" KY_API int32_t ky_ocr_sampleClass(KyHandle samples, int32_t index, char* className, int32_t maxLen) {
    // The name is copied inside guard and handed over outside it, so a bad handle or index is
    // reported ahead of a missing or too small buffer.
    std::string cls;
    if (int32_t rc = guard([&] {
            auto s = getThrough<SamplesObj>(samples);
            cls = s->items[indexIn(*s, index)].cls;
        }))
        return rc;
    return copyOut(cls, className, maxLen);
}

extern "C" KY_API int32_t ky_ocr_sampleRect2(KyHandle samples, int32_t index, double* row, double* col, double* phi,
                                              double* len1, double* len2) {
    return guard([&] {
        // All five pointers are tested before any is written, so the caller gets the complete
        // rectangle or nothing.
        check(row && col && phi && len1 && len2, KY_ERR_NULL_POINTER);
        auto s = getThrough<SamplesObj>(samples);
        const Sample& x = s->items[indexIn(*s, index)];
        *row = x.row;
        *col = x.col;
        *phi = x.phi;
        *len1 = x.len1;
        *len2 = x.len2;
    });
}

// ------------------------------------------------------------ classes
extern "C" KY_API int32_t ky_ocr_classCount(KyHandle classifier, int32_t* count) {
    return guard([&] {
        check(count != nullptr, KY_ERR_NULL_POINTER);
        *count = static_cast<int32_t>(getThrough<ClassifierObj>(classifier)->classes.size());
    });
}

extern "C" KY_API int32_t ky_ocr_classToName(KyHandle classifier, int32_t classId, char* name, int32_t maxLen) {
    std::string n;
    if (int32_t rc = guard([&] {
            auto c = getThrough<ClassifierObj>(classifier);
            // A class id is the position in the classifier's class list, the same numbering that
            // classToId returns and the classification results use.
            check(classId >= 0 && static_cast<size_t>(classId) < c->classes.size(), KY_ERR_OUT_OF_RANGE);
            n = c->classes[static_cast<size_t>(classId)];
        }))
        return rc;
    return copyOut(n, name, maxLen);
}

extern "C" KY_API int32_t ky_ocr_classToId(KyHandle classifier, const char* name, int32_t* classId) {
    return guard([&] {
        check(name != nullptr && classId != nullptr, KY_ERR_NULL_POINTER);
        *classId = -1;
        // The id has been set to -1 by now, so a bad handle or an unknown name leaves -1 with the
        // caller, not an old value.
        auto c = getThrough<ClassifierObj>(classifier);
        // The comparison is exact, so upper and lower case are different classes.
        auto it = std::find(c->classes.begin(), c->classes.end(), std::string(name));
        check(it != c->classes.end(), KY_ERR_BAD_ARGUMENT);
        *classId = static_cast<int32_t>(it - c->classes.begin());
    });
}

// ------------------------------------------------------------ classifiers
extern "C" KY_API int32_t ky_ocr_svmCreate(KyHandle classifier, int32_t width, int32_t height, int32_t features) {
    return guard([&] { createClassifier(classifier, Kind::Svm, width, height, features, 0); });
}

extern "C" KY_API int32_t ky_ocr_svmTrain(KyHandle samples, KyHandle classifier, double tolerance) {
    return guard([&] {
        auto s = getThrough<SamplesObj>(samples);
        auto c = filled<ClassifierObj>(classifier);
        check(c->kind == Kind::Svm, KY_ERR_WRONG_TYPE);
        // Zero is excluded here, while the MLP training accepts it.
        check(std::isfinite(tolerance) && tolerance > 0 && tolerance < 1, KY_ERR_BAD_ARGUMENT);
        // The iteration count is 0 because the SVM entry point has no such parameter.
        train(*c, *s, 0, tolerance);
    });
}

extern "C" KY_API int32_t ky_ocr_svmClassify(KyHandle classifier, KyHandle image, KyHandle region, char* className,
                                              int32_t maxLen) {
    return classifyRegion(classifier, image, region, className, maxLen, Kind::Svm);
}

extern "C" KY_API int32_t ky_ocr_mlpCreate(KyHandle classifier, int32_t width, int32_t height, int32_t hidden) {
    // The gradients setting is fixed at 1 for this kind; only the SVM entry point leaves it to the
    // caller.
    return guard([&] { createClassifier(classifier, Kind::Mlp, width, height, 1, hidden); });
}

extern "C" KY_API int32_t ky_ocr_mlpTrain(KyHandle samples, KyHandle classifier, int32_t iterations, double tolerance) {
    return guard([&] {
        auto s = getThrough<SamplesObj>(samples);
        auto c = filled<ClassifierObj>(classifier);
        check(c->kind == Kind::Mlp, KY_ERR_WRONG_TYPE);
        check(iterations >= 1 && iterations <= 100000, KY_ERR_BAD_ARGUMENT);
        check(std::isfinite(tolerance) && tolerance >= 0 && tolerance < 1, KY_ERR_BAD_ARGUMENT);
        train(*c, *s, iterations, tolerance);
    });
}

extern "C" KY_API int32_t ky_ocr_mlpClassify(KyHandle classifier, KyHandle image, KyHandle region, char* className,
                                              int32_t maxLen) {
    return classifyRegion(classifier, image, region, className, maxLen, Kind::Mlp);
}

// ------------------------------------------------------------ files
extern "C" KY_API int32_t ky_file_readOcrSVM(KyHandle classifier, const char* path) {
    return readClassifier(classifier, path, Kind::Svm);
}
extern "C" KY_API int32_t ky_file_writeOcrSVM(KyHandle classifier, const char* path) {
    return writeClassifier(classifier, path, Kind::Svm);
}
extern "C" KY_API int32_t ky_file_readOcrMLP(KyHandle classifier, const char* path) {
    return readClassifier(classifier, path, Kind::Mlp);
}
extern "C" KY_API int32_t ky_file_writeOcrMLP(KyHandle classifier, const char* path) {
    return writeClassifier(classifier, path, Kind::Mlp);
}
// Sample sets have no kind to tell apart, so the type constant is enough and the general object
// reader can be used directly, unlike for classifiers.
extern "C" KY_API int32_t ky_file_readOcrSample(KyHandle samples, const char* path) {
    // The path is checked where it is resolved.
    return guard([&] { readObjectInto(samples, path, KY_TYPE_OCR_SAMPLES); });
}
extern "C" KY_API int32_t ky_file_writeOcrSample(KyHandle samples, const char* path) {
    // The path is checked where it is resolved.
    return guard([&] { writeObjectFrom(samples, path, KY_TYPE_OCR_SAMPLES); });
}
