// Character recognition: lines cut into characters, sample sets and their
// files, SVM and network classifiers trained on text rendered in some
// system fonts and reading another, their model files, and refused input.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <zlib.h>

#include "helpers.hpp"

using namespace kytest;

namespace {

const char* kFontDir = "/usr/share/fonts/truetype/";

// A line of dark text on a light ground, rendered with FreeType in a
// system font (anti-aliased), pad pixels around it.
cv::Mat renderLine(const std::string& font, const std::string& text, int size, int pad = 8) {
    EXPECT_EQ(ky_sys_setParamString("DrawFont", (std::string(kFontDir) + font).c_str()), 0);
    EXPECT_EQ(ky_sys_setParamInt("DrawAntiAlias", 1), 0);
    int32_t w = 0, h = 0, b = 0;
    EXPECT_EQ(ky_dra_textSize(size, text.c_str(), &w, &h, &b), 0);
    Obj img(KY_TYPE_IMAGE);
    EXPECT_EQ(ky_img_genConst(img, w + 2 * pad, h + b + 2 * pad, 1, KY_U8, 230), 0);
    EXPECT_EQ(ky_dra_text(img, pad, pad, size, 30, text.c_str()), 0);
    ky_sys_setParamString("DrawFont", "");
    ky_sys_setParamInt("DrawAntiAlias", 0);
    return getImage(img);
}

struct Rect2 {
    double row, col, phi, len1, len2;
};

Rect2 rectOf(KyHandle samples, int i) {
    Rect2 r{};
    EXPECT_EQ(ky_ocr_sampleRect2(samples, i, &r.row, &r.col, &r.phi, &r.len1, &r.len2), 0);
    return r;
}

int32_t countOf(KyHandle samples) {
    int32_t n = -1;
    EXPECT_EQ(ky_ocr_sampleCount(samples, &n), 0);
    return n;
}

// Adds every character of chars, rendered alone, to `train` under its
// own name.
void addChars(const std::string& font, const std::string& chars, int size, KyHandle train) {
    for (char c : chars) {
        const std::string name(1, c);
        cv::Mat m = renderLine(font, name, size);
        Obj img(KY_TYPE_IMAGE), full(KY_TYPE_REGION);
        setImage(img, m);
        ASSERT_EQ(ky_re_genImageFull(full, m.cols, m.rows), 0);
        ASSERT_EQ(ky_ocr_sampleAppend(img, full, train, name.c_str()), 0) << font << " " << name;
    }
}

std::string classifyLine(KyHandle classifier, bool svm, const cv::Mat& line) {
    Obj img(KY_TYPE_IMAGE), full(KY_TYPE_REGION);
    setImage(img, line);
    EXPECT_EQ(ky_re_genImageFull(full, line.cols, line.rows), 0);
    char text[256] = {};
    const int32_t rc = svm ? ky_ocr_svmClassify(classifier, img, full, text, sizeof text)
                           : ky_ocr_mlpClassify(classifier, img, full, text, sizeof text);
    EXPECT_EQ(rc, 0) << errText(rc);
    return text;
}

// Share of the characters of truth read in their place (edit distance).
double accuracy(const std::string& truth, const std::string& read) {
    std::vector<std::vector<int>> d(truth.size() + 1, std::vector<int>(read.size() + 1));
    for (size_t i = 0; i <= truth.size(); ++i) d[i][0] = static_cast<int>(i);
    for (size_t j = 0; j <= read.size(); ++j) d[0][j] = static_cast<int>(j);
    for (size_t i = 1; i <= truth.size(); ++i)
        for (size_t j = 1; j <= read.size(); ++j)
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (truth[i - 1] != read[j - 1])});
    return 1.0 - static_cast<double>(d[truth.size()][read.size()]) / truth.size();
}

std::vector<uint8_t> fileBytes(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
void writeBytes(const std::string& p, const std::vector<uint8_t>& d) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}
// Sets both checksums of an object file after its payload was changed.
void fixChecksums(std::vector<uint8_t>& d) {
    const uint32_t pc = static_cast<uint32_t>(crc32(0, d.data() + 32, static_cast<uInt>(d.size() - 32)));
    std::memcpy(d.data() + 24, &pc, 4);
    const uint32_t hc = static_cast<uint32_t>(crc32(0, d.data(), 28));
    std::memcpy(d.data() + 28, &hc, 4);
}
std::string tmpPath(const char* name) { return ::testing::TempDir() + name; }

const std::string kClasses = "0123456789ACEHKLPX";
const std::vector<std::string> kTrainFonts = {"dejavu/DejaVuSans.ttf", "liberation2/LiberationSans-Regular.ttf",
                                              "dejavu/DejaVuSans-Bold.ttf"};
const std::string kTestFont = "freefont/FreeSans.ttf";
const std::string kTestLine = "X7 40 LP 9HC 3AK5 2E8 61";

// One training set for the suite: every class once per font and size.
class OcrTrained : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        train_ = ky_obj_create(KY_TYPE_OCR_SAMPLES);
        for (const auto& font : kTrainFonts)
            for (int size : {22, 28, 34}) addChars(font, kClasses, size, train_);
    }
    static void TearDownTestSuite() { ky_obj_release(&train_); }
    static KyHandle train_;
};
KyHandle OcrTrained::train_ = 0;

TEST(OcrSegment, LineIntoCharactersInReadingOrderWithinTheSizeLimits) {
    cv::Mat line = renderLine("dejavu/DejaVuSans.ttf", "A1B2 C3", 32, 12);
    cv::rectangle(line, cv::Rect(3, 3, 2, 2), cv::Scalar(30), cv::FILLED);  // a speck below the height limit
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        cv::Mat m = line.clone();
        if (method == 1) m = 255 - m;
        Obj img(KY_TYPE_IMAGE), full(KY_TYPE_REGION), params(KY_TYPE_OCR_SEG_PARAM), s(KY_TYPE_OCR_SAMPLES);
        setImage(img, m);
        KY_OK_(ky_re_genImageFull(full, m.cols, m.rows));
        KY_OK_(ky_ocr_segSetParam(params, method, 2, 40, 10, 60));
        KY_OK_(ky_ocr_segChar(img, full, params, s));
        ASSERT_EQ(countOf(s), 6);
        double last = -1;
        for (int i = 0; i < 6; ++i) {
            Rect2 r = rectOf(s, i);
            EXPECT_GT(r.col - r.len1, last);  // disjoint, left to right
            last = r.col + r.len1;
            EXPECT_EQ(r.phi, 0);
            EXPECT_GE(r.len2 * 2, 20);  // cap height of a 32 px font
            KyHandle si = 0;
            KY_OK_(ky_ocr_sampleImage(s, i, &si));
            EXPECT_GT(ky_img_width(si), 2 * r.len1);  // the character with a margin
            char cls[8] = "x";
            KY_OK_(ky_ocr_sampleClass(s, i, cls, sizeof cls));
            EXPECT_STREQ(cls, "");
        }
        // The wrong polarity finds the ground, not six characters.
        KY_OK_(ky_ocr_segSetParam(params, 1 - method, 2, 40, 10, 60));
        KY_OK_(ky_ocr_segChar(img, full, params, s));
        EXPECT_NE(countOf(s), 6);
    }
}

TEST(OcrSegment, TouchingCharactersSplitAtTheProjectionMinimum) {
    // Two blocks joined by a three-pixel bridge at rows 29..31, columns 22..25.
    cv::Mat m(60, 50, CV_8U, cv::Scalar(220));
    cv::rectangle(m, cv::Rect(10, 15, 12, 30), cv::Scalar(20), cv::FILLED);
    cv::rectangle(m, cv::Rect(26, 15, 12, 30), cv::Scalar(20), cv::FILLED);
    cv::rectangle(m, cv::Rect(22, 29, 4, 3), cv::Scalar(20), cv::FILLED);
    Obj img(KY_TYPE_IMAGE), full(KY_TYPE_REGION), params(KY_TYPE_OCR_SEG_PARAM), s(KY_TYPE_OCR_SAMPLES);
    setImage(img, m);
    KY_OK_(ky_re_genImageFull(full, m.cols, m.rows));
    struct Case {
        int maxWidth, count;
    } cases[] = {{40, 1}, {20, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxWidth);
        KY_OK_(ky_ocr_segSetParam(params, 0, 2, c.maxWidth, 10, 50));
        KY_OK_(ky_ocr_segChar(img, full, params, s));
        ASSERT_EQ(countOf(s), c.count);
    }
    Rect2 a = rectOf(s, 0), b = rectOf(s, 1);
    EXPECT_NEAR(a.col - a.len1, 9.5, 0.01);
    EXPECT_NEAR(b.col + b.len1, 37.5, 0.01);
    // The cut lies on the bridge, not inside a block.
    EXPECT_GE(a.col + a.len1, 21.5);
    EXPECT_LE(b.col - b.len1, 25.5);
    EXPECT_LE(a.col + a.len1, b.col - b.len1);
}

TEST(OcrSamples, EditsImagesOwnedByTheSetAndNoLeaks) {
    const int32_t live = ky_obj_liveCount();
    {
        cv::Mat line = renderLine("dejavu/DejaVuSans.ttf", "AB", 30, 10);
        Obj img(KY_TYPE_IMAGE), full(KY_TYPE_REGION), blank(KY_TYPE_REGION), s(KY_TYPE_OCR_SAMPLES);
        setImage(img, line);
        KY_OK_(ky_re_genImageFull(full, line.cols, line.rows));
        KY_OK_(ky_re_genRectangle(blank, 0, 0, 5, 5));  // ground only
        for (const char* c : {"first", "second", "third"}) KY_OK_(ky_ocr_sampleAppend(img, full, s, c));
        EXPECT_EQ(countOf(s), 3);
        char cls[16];
        KY_OK_(ky_ocr_sampleClass(s, 1, cls, sizeof cls));
        EXPECT_STREQ(cls, "second");
        EXPECT_EQ(ky_ocr_sampleClass(s, 1, cls, 4), KY_ERR_BUFFER_SMALL);
        // One sample of the whole line is the character nearest the middle.
        Rect2 r = rectOf(s, 0);
        EXPECT_LT(r.len1 * 2, line.cols / 2.0);

        KyHandle si = 0;
        KY_OK_(ky_ocr_sampleImage(s, 1, &si));
        EXPECT_EQ(ky_obj_type(si), KY_TYPE_IMAGE);
        EXPECT_EQ(ky_obj_release(&si), KY_ERR_OWNED);
        KY_OK_(ky_ocr_sampleRemove(s, 1));
        EXPECT_EQ(ky_obj_type(si), 0);  // left with its sample
        KY_OK_(ky_ocr_sampleClass(s, 1, cls, sizeof cls));
        EXPECT_STREQ(cls, "third");

        struct Bad {
            int32_t rc, want;
        } bad[] = {
            {ky_ocr_sampleRemove(s, 2), KY_ERR_OUT_OF_RANGE},
            {ky_ocr_sampleImage(s, -1, &si), KY_ERR_OUT_OF_RANGE},
            {ky_ocr_sampleAppend(img, full, s, ""), KY_ERR_BAD_ARGUMENT},
            {ky_ocr_sampleAppend(img, full, s, nullptr), KY_ERR_NULL_POINTER},
            {ky_ocr_sampleAppend(img, blank, s, "A"), KY_ERR_EMPTY_OBJECT},
            {ky_ocr_sampleAppend(img, full, img, "A"), KY_ERR_WRONG_TYPE},
            {ky_ocr_segSetParam(full, 0, 1, 2, 1, 2), KY_ERR_WRONG_TYPE},
        };
        for (const Bad& b : bad) EXPECT_EQ(b.rc, b.want);
        EXPECT_EQ(countOf(s), 2);
        Obj params(KY_TYPE_OCR_SEG_PARAM);
        for (auto args : {std::vector<int>{2, 1, 5, 1, 5}, {0, 0, 5, 1, 5}, {0, 6, 5, 1, 5}, {0, 1, 5, 7, 5}, {0, 1, 5000, 1, 5}})
            EXPECT_EQ(ky_ocr_segSetParam(params, args[0], args[1], args[2], args[3], args[4]), KY_ERR_BAD_ARGUMENT);

        KY_OK_(ky_ocr_sampleImage(s, 0, &si));
        KY_OK_(ky_ocr_sampleClear(s));
        EXPECT_EQ(countOf(s), 0);
        EXPECT_EQ(ky_obj_type(si), 0);
        KY_OK_(ky_ocr_sampleAppend(img, full, s, "kept"));
        KY_OK_(ky_ocr_sampleImage(s, 0, &si));
    }
    EXPECT_EQ(ky_obj_liveCount(), live);
}

TEST(OcrSamples, FileRoundTripAndDamagedFiles) {
    cv::Mat line = renderLine("liberation2/LiberationSans-Regular.ttf", "K5", 28);
    Obj img(KY_TYPE_IMAGE), full(KY_TYPE_REGION), s(KY_TYPE_OCR_SAMPLES), back(KY_TYPE_OCR_SAMPLES);
    setImage(img, line);
    KY_OK_(ky_re_genImageFull(full, line.cols, line.rows));
    KY_OK_(ky_ocr_sampleAppend(img, full, s, "K"));
    KY_OK_(ky_ocr_sampleAppend(img, full, s, "five"));
    const std::string p = tmpPath("ocr_samples.kyo");
    KY_OK_(ky_file_writeOcrSample(s, p.c_str()));
    KY_OK_(ky_file_readOcrSample(back, p.c_str()));
    ASSERT_EQ(countOf(back), 2);
    for (int i = 0; i < 2; ++i) {
        char a[16], b[16];
        KY_OK_(ky_ocr_sampleClass(s, i, a, sizeof a));
        KY_OK_(ky_ocr_sampleClass(back, i, b, sizeof b));
        EXPECT_STREQ(a, b);
        KyHandle ia = 0, ib = 0;
        KY_OK_(ky_ocr_sampleImage(s, i, &ia));
        KY_OK_(ky_ocr_sampleImage(back, i, &ib));
        EXPECT_EQ(diffCount(getImage(ia), getImage(ib)), 0);
        EXPECT_EQ(rectOf(s, i).col, rectOf(back, i).col);
    }
    const std::vector<uint8_t> good = fileBytes(p);
    const std::string bad = tmpPath("ocr_samples_bad.kyo");
    std::vector<uint8_t> d = good;
    d[good.size() - 7] ^= 0x40;
    writeBytes(bad, d);
    EXPECT_EQ(ky_file_readOcrSample(back, bad.c_str()), KY_ERR_FILE_CHECKSUM);
    // A class name longer than the payload, the checksums set right.
    d = good;
    const uint32_t huge = 0x7fffffff;
    std::memcpy(d.data() + 32 + 4, &huge, 4);
    fixChecksums(d);
    writeBytes(bad, d);
    EXPECT_EQ(ky_file_readOcrSample(back, bad.c_str()), KY_ERR_FILE_FORMAT);
    d.assign(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    writeBytes(bad, d);
    EXPECT_NE(ky_file_readOcrSample(back, bad.c_str()), 0);
    EXPECT_EQ(countOf(back), 2);  // a refused file leaves the set as it was
    Obj svm(KY_TYPE_OCR_CLASSIFIER);
    EXPECT_EQ(ky_file_readOcrSVM(svm, p.c_str()), KY_ERR_WRONG_TYPE);
    EXPECT_EQ(ky_file_readOcrSample(back, tmpPath("missing.kyo").c_str()), KY_ERR_FILE_OPEN);
    std::remove(p.c_str());
    std::remove(bad.c_str());
}

// Trained on three fonts, reading a fourth.
TEST_F(OcrTrained, ClassifiersReadALineInAFontNotTrainedOn) {
    struct Case {
        const char* name;
        bool svm;
        int32_t features, hidden;
        double atLeast;
    } cases[] = {
        {"svm grey values", true, 0, 0, 0.8},
        {"svm gradients", true, 1, 0, 0.9},
        {"network", false, 1, 24, 0.9},
    };
    const cv::Mat line = renderLine(kTestFont, kTestLine, 30);
    std::string truth;
    for (char c : kTestLine)
        if (c != ' ') truth += c;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Obj cl(KY_TYPE_OCR_CLASSIFIER);
        if (c.svm) {
            KY_OK_(ky_ocr_svmCreate(cl, 16, 20, c.features));
            KY_OK_(ky_ocr_svmTrain(train_, cl, 1e-3));
        } else {
            KY_OK_(ky_ocr_mlpCreate(cl, 16, 20, c.hidden));
            KY_OK_(ky_ocr_mlpTrain(train_, cl, 60, 1e-5));
        }
        int32_t n = 0;
        KY_OK_(ky_ocr_classCount(cl, &n));
        EXPECT_EQ(n, static_cast<int32_t>(kClasses.size()));
        const std::string read = classifyLine(cl, c.svm, line);
        EXPECT_GE(accuracy(truth, read), c.atLeast) << read;
    }
}

// Characters drawn one by one in a font not trained on; where text has a
// '|' the next character is drawn against the previous one so that their
// print touches. Blurred a little, as out of focus.
cv::Mat renderTouching(const std::string& text, int size) {
    EXPECT_EQ(ky_sys_setParamString("DrawFont", (std::string(kFontDir) + kTestFont).c_str()), 0);
    EXPECT_EQ(ky_sys_setParamInt("DrawAntiAlias", 1), 0);
    int32_t w = 0, h = 0, b = 0;
    EXPECT_EQ(ky_dra_textSize(size, "0", &w, &h, &b), 0);
    Obj img(KY_TYPE_IMAGE);
    EXPECT_EQ(ky_img_genConst(img, static_cast<int32_t>(text.size()) * (w + 6) + 20, h + b + 20, 1, KY_U8, 230), 0);
    int x = 10;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '|') x -= w / 2;  // into the previous character
        if (text[i] == '|' || text[i] == ' ') continue;
        const char ch[2] = {text[i], 0};
        int32_t cw = 0;
        EXPECT_EQ(ky_dra_textSize(size, ch, &cw, &h, &b), 0);
        EXPECT_EQ(ky_dra_text(img, 10, x, size, 30, ch), 0);
        x += cw + 6;
    }
    ky_sys_setParamString("DrawFont", "");
    ky_sys_setParamInt("DrawAntiAlias", 0);
    cv::Mat m = getImage(img);
    cv::GaussianBlur(m, m, cv::Size(0, 0), 1.3);
    return m;
}

// Touching pairs in a classified line (each about twice as wide as the
// line's characters) are read as two characters each.
TEST_F(OcrTrained, TouchingCharactersInALineReadAsTwo) {
    const std::string text = "4 7 X|0 P 9 A|K 3 L|C 5";
    const cv::Mat line = renderTouching(text, 30);
    std::string truth;
    for (char c : text)
        if (c != ' ' && c != '|') truth += c;
    Obj cl(KY_TYPE_OCR_CLASSIFIER);
    KY_OK_(ky_ocr_svmCreate(cl, 16, 20, 1));
    KY_OK_(ky_ocr_svmTrain(train_, cl, 1e-3));
    const std::string read = classifyLine(cl, true, line);
    EXPECT_EQ(read.size(), truth.size()) << read;
    EXPECT_GE(accuracy(truth, read), 0.9) << read;
}

TEST_F(OcrTrained, ModelFilesRoundTripAndDamagedModels) {
    const cv::Mat line = renderLine(kTestFont, kTestLine, 26);
    for (bool svm : {true, false}) {
        SCOPED_TRACE(svm ? "svm" : "network");
        Obj cl(KY_TYPE_OCR_CLASSIFIER), back(KY_TYPE_OCR_CLASSIFIER), other(KY_TYPE_OCR_CLASSIFIER);
        auto write = svm ? ky_file_writeOcrSVM : ky_file_writeOcrMLP;
        auto read = svm ? ky_file_readOcrSVM : ky_file_readOcrMLP;
        auto readOther = svm ? ky_file_readOcrMLP : ky_file_readOcrSVM;
        const std::string p = tmpPath(svm ? "ocr.svm.kyo" : "ocr.mlp.kyo");
        if (svm) {
            KY_OK_(ky_ocr_svmCreate(cl, 12, 16, 1));
            EXPECT_EQ(write(cl, p.c_str()), KY_ERR_EMPTY_OBJECT);  // not trained
            KY_OK_(ky_ocr_svmTrain(train_, cl, 1e-3));
        } else {
            KY_OK_(ky_ocr_mlpCreate(cl, 12, 16, 16));
            EXPECT_EQ(write(cl, p.c_str()), KY_ERR_EMPTY_OBJECT);
            KY_OK_(ky_ocr_mlpTrain(train_, cl, 20, 1e-5));
        }
        KY_OK_(write(cl, p.c_str()));
        KY_OK_(read(back, p.c_str()));
        EXPECT_EQ(readOther(other, p.c_str()), KY_ERR_WRONG_TYPE);
        EXPECT_EQ(classifyLine(back, svm, line), classifyLine(cl, svm, line));
        int32_t n = 0, id = -1;
        KY_OK_(ky_ocr_classCount(back, &n));
        EXPECT_EQ(n, static_cast<int32_t>(kClasses.size()));
        char name[8];
        KY_OK_(ky_ocr_classToName(back, 3, name, sizeof name));
        KY_OK_(ky_ocr_classToId(back, name, &id));
        EXPECT_EQ(id, 3);
        EXPECT_EQ(ky_ocr_classToId(back, "no such class", &id), KY_ERR_BAD_ARGUMENT);
        EXPECT_EQ(ky_ocr_classToName(back, n, name, sizeof name), KY_ERR_OUT_OF_RANGE);

        // Damaged: a flipped byte; a model text whose declared sizes lie
        // (checksums set right); a cut file. The classifier stays usable.
        const std::vector<uint8_t> good = fileBytes(p);
        const std::string bad = tmpPath("ocr_bad.kyo");
        std::vector<uint8_t> d = good;
        d[good.size() / 2] ^= 0x10;
        writeBytes(bad, d);
        EXPECT_EQ(read(back, bad.c_str()), KY_ERR_FILE_CHECKSUM);
        std::string text(good.begin(), good.end());
        const char* key = svm ? "var_count: " : "layer_sizes";
        const size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos);
        d = good;
        if (svm)
            d[at + std::strlen(key)] = '9';  // another feature count
        else
            d[at] = 'x';  // no layer sizes
        fixChecksums(d);
        writeBytes(bad, d);
        EXPECT_EQ(read(back, bad.c_str()), KY_ERR_FILE_FORMAT);
        d.assign(good.begin(), good.end() - 10);
        writeBytes(bad, d);
        EXPECT_EQ(read(back, bad.c_str()), KY_ERR_FILE_READ);
        EXPECT_EQ(classifyLine(back, svm, line), classifyLine(cl, svm, line));
        std::remove(p.c_str());
        std::remove(bad.c_str());
    }
}

TEST_F(OcrTrained, RefusedTrainingAndClassifyingWithTheirTexts) {
    const int32_t live = ky_obj_liveCount();
    {
        cv::Mat line = renderLine("dejavu/DejaVuSans.ttf", "AB", 30);
        Obj img(KY_TYPE_IMAGE), full(KY_TYPE_REGION), empty(KY_TYPE_OCR_SAMPLES), one(KY_TYPE_OCR_SAMPLES),
            unlabelled(KY_TYPE_OCR_SAMPLES), params(KY_TYPE_OCR_SEG_PARAM);
        setImage(img, line);
        KY_OK_(ky_re_genImageFull(full, line.cols, line.rows));
        KY_OK_(ky_ocr_sampleAppend(img, full, one, "A"));
        KY_OK_(ky_ocr_sampleAppend(img, full, one, "A"));
        KY_OK_(ky_ocr_segChar(img, full, params, unlabelled));
        Obj svm(KY_TYPE_OCR_CLASSIFIER), mlp(KY_TYPE_OCR_CLASSIFIER), none(KY_TYPE_OCR_CLASSIFIER);
        KY_OK_(ky_ocr_svmCreate(svm, 16, 16, 1));
        KY_OK_(ky_ocr_mlpCreate(mlp, 16, 16, 8));
        char text[16];
        const double nan = std::nan("");
        struct Bad {
            const char* what;
            int32_t rc, want;
        } bad[] = {
            {"empty sample set", ky_ocr_svmTrain(empty, svm, 1e-3), KY_ERR_EMPTY_OBJECT},
            {"empty sample set, network", ky_ocr_mlpTrain(empty, mlp, 10, 0), KY_ERR_EMPTY_OBJECT},
            {"one class", ky_ocr_svmTrain(one, svm, 1e-3), KY_ERR_BAD_ARGUMENT},
            {"one class, network", ky_ocr_mlpTrain(one, mlp, 10, 0), KY_ERR_BAD_ARGUMENT},
            {"unlabelled samples", ky_ocr_svmTrain(unlabelled, svm, 1e-3), KY_ERR_BAD_ARGUMENT},
            {"classify before training", ky_ocr_svmClassify(svm, img, full, text, sizeof text), KY_ERR_EMPTY_OBJECT},
            {"classify before training, network", ky_ocr_mlpClassify(mlp, img, full, text, sizeof text),
             KY_ERR_EMPTY_OBJECT},
            {"classifier never created", ky_ocr_svmTrain(train_, none, 1e-3), KY_ERR_EMPTY_OBJECT},
            {"classify with a never created one", ky_ocr_svmClassify(none, img, full, text, sizeof text),
             KY_ERR_EMPTY_OBJECT},
            {"network trained as SVM", ky_ocr_svmTrain(train_, mlp, 1e-3), KY_ERR_WRONG_TYPE},
            {"SVM used as network", ky_ocr_mlpClassify(svm, img, full, text, sizeof text), KY_ERR_WRONG_TYPE},
            {"tolerance not a number", ky_ocr_svmTrain(train_, svm, nan), KY_ERR_BAD_ARGUMENT},
            {"no iterations", ky_ocr_mlpTrain(train_, mlp, 0, 0), KY_ERR_BAD_ARGUMENT},
            {"character size", ky_ocr_svmCreate(svm, 2, 16, 0), KY_ERR_BAD_ARGUMENT},
            {"feature code", ky_ocr_svmCreate(svm, 16, 16, 2), KY_ERR_BAD_ARGUMENT},
            {"hidden units", ky_ocr_mlpCreate(mlp, 16, 16, 0), KY_ERR_BAD_ARGUMENT},
            {"samples of another type", ky_ocr_svmTrain(img, svm, 1e-3), KY_ERR_WRONG_TYPE},
        };
        for (const Bad& b : bad) {
            EXPECT_EQ(b.rc, b.want) << b.what;
            EXPECT_STRNE(ky_err_text(b.rc), "unknown error") << b.what;
        }
        // Refused calls left the classifiers as they were: still untrained
        // but created with their settings, and trainable.
        int32_t n = -1;
        KY_OK_(ky_ocr_classCount(svm, &n));
        EXPECT_EQ(n, 0);
        KY_OK_(ky_ocr_svmTrain(train_, svm, 1e-3));
        KY_OK_(ky_ocr_svmClassify(svm, img, full, text, sizeof text));
        EXPECT_EQ(ky_ocr_svmClassify(svm, img, full, text, 1), KY_ERR_BUFFER_SMALL);  // two characters
    }
    EXPECT_EQ(ky_obj_liveCount(), live);
}

}  // namespace
