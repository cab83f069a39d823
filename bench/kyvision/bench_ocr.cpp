// Character recognition on lines rendered in system fonts: classifiers
// trained on some fonts (with small rotations, scales, stroke widths and
// blur), read lines in other fonts with blur and noise. Every line's text
// is known, so the accuracy is exact: the share of its characters read in
// their place (one minus the edit distance over the length).
//   figure ocr_char_accuracy       SVM with gradient features
//   figure ocr_char_accuracy_mlp   the neural network
//   figure ocr_train_s             SVM training time
//   figure ocr_read_ms_per_char    SVM reading time per character
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "kyvision/kyvision.h"

namespace {

// I, O and Q are absent, leaving 33 characters. Training samples and test lines both draw on this
// string, so the test asks for no character that was not also rendered for training.
const std::string kChars = "0123456789ABCDEFGHJKLMNPRSTUVWXYZ";
const char* kDir = "/usr/share/fonts/truetype/";
const std::vector<std::string> kTrainFonts = {
    "dejavu/DejaVuSans.ttf",          "dejavu/DejaVuSans-Bold.ttf",          "dejavu/DejaVuSansCondensed.ttf",
    "dejavu/DejaVuSerif.ttf",         "dejavu/DejaVuSerif-Bold.ttf",         "dejavu/DejaVuSansMono.ttf",
    "liberation2/LiberationSans-Regular.ttf", "liberation2/LiberationSans-Bold.ttf",
    "liberation2/LiberationSerif-Regular.ttf", "liberation2/LiberationMono-Regular.ttf",
    "freefont/FreeSerif.ttf",         "freefont/FreeMono.ttf"};
// None of these files is in kTrainFonts; keep it so, or the accuracy no longer speaks for unseen
// fonts.
const std::vector<std::string> kTestFonts = {"freefont/FreeSans.ttf", "liberation2/LiberationSerif-Bold.ttf",
                                             "dejavu/DejaVuSansMono-Bold.ttf"};

struct H {
    KyHandle h;
    explicit H(int32_t type) : h(ky_obj_create(type)) {}
    ~H() { ky_obj_release(&h); }
    operator KyHandle() const { return h; }
};

// Returns quietly on 0 and otherwise ends the whole process with status 1. std::exit does not
// unwind the stack, so the H objects still in scope are not released.
void die(const char* what, int32_t rc) {
    if (rc == 0) return;
    std::fprintf(stderr, "%s: %d %s\n", what, rc, ky_err_text(rc));
    std::exit(1);
}

// The Mat built on the library's pointer only borrows the pixels. The clone gives the caller its
// own, which render needs because its image handle is released when it returns.
cv::Mat fromHandle(KyHandle img) {
    void* p = nullptr;
    int64_t step = 0;
    die("pointer", ky_img_getPointer(img, &p, &step));
    return cv::Mat(ky_img_height(img), ky_img_width(img), CV_8U, p, static_cast<size_t>(step)).clone();
}
void toHandle(KyHandle img, const cv::Mat& m) {
    die("image", ky_img_genData(img, m.cols, m.rows, 1, KY_U8, m.data, static_cast<int64_t>(m.step[0])));
}

// Dark text (grey 40) on a light ground (210), rendered at scale times
// the size and brought down by area averaging; stroke > 0 thickens the
// strokes, < 0 thins them (by a pixel at the rendering scale).
cv::Mat render(const std::string& font, const std::string& text, int size, int stroke, double angle) {
    constexpr int scale = 2;
    // The font is a library setting, not an argument, so it must be set before both the measuring
    // and the drawing below, and it stays set after the return.
    die("font", ky_sys_setParamString("DrawFont", (std::string(kDir) + font).c_str()));
    int32_t w = 0, h = 0, b = 0;
    die("textSize", ky_dra_textSize(size * scale, text.c_str(), &w, &h, &b));
    // Equals size in pixels at the rendering scale, so about size / 2 remains on each side after
    // the reduction. This margin gives turned or blurred strokes room.
    const int pad = size * scale / 2;
    H img(KY_TYPE_IMAGE);
    die("genConst", ky_img_genConst(img, w + 2 * pad, h + b + 2 * pad, 1, KY_U8, 210));
    die("text", ky_dra_text(img, pad, pad, size * scale, 40, text.c_str()));
    cv::Mat m = fromHandle(img);
    // The text is darker than the ground, so erode, which takes the minimum of the 3 x 3
    // neighbourhood, widens the strokes, and dilate narrows them.
    if (stroke > 0) cv::erode(m, m, cv::Mat());
    if (stroke < 0) cv::dilate(m, m, cv::Mat());
    if (angle != 0) {
        cv::Mat r = cv::getRotationMatrix2D(cv::Point2f(m.cols / 2.0f, m.rows / 2.0f), angle, 1.0);
        // Corners uncovered by the turn are filled with the ground's 210, so they do not look like
        // print.
        cv::warpAffine(m, m, r, m.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(210));
    }
    cv::resize(m, m, cv::Size(m.cols / scale, m.rows / scale), 0, 0, cv::INTER_AREA);
    return m;
}

// Blurs first, so the noise itself stays sharp. The noise is added in float because its values can
// be negative; the conversion back rounds and clamps to 0..255, so 40 with -50 added becomes 0.
void degrade(cv::Mat& m, double blur, double noise, std::mt19937& rng) {
    if (blur > 0) cv::GaussianBlur(m, m, cv::Size(0, 0), blur);
    if (noise > 0) {
        cv::Mat n(m.size(), CV_32F);
        std::normal_distribution<float> g(0, static_cast<float>(noise));
        for (int y = 0; y < n.rows; ++y)
            for (int x = 0; x < n.cols; ++x) n.at<float>(y, x) = g(rng);
        cv::Mat f;
        m.convertTo(f, CV_32F);
        f += n;
        f.convertTo(m, CV_8U);
    }
}

// n counts characters without the spaces, which go before every fourth one except the first: 12
// gives three groups of four, 14 characters in all.
std::string randomLine(std::mt19937& rng, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i && i % 4 == 0) s += ' ';
        s += kChars[std::uniform_int_distribution<size_t>(0, kChars.size() - 1)(rng)];
    }
    return s;
}

// Keeps two rows of the distance table: prev[j] is the cost of turning the first i - 1 characters
// of a into the first j of b. A dropped character costs 1 instead of putting all later ones out of
// place; "AB8" against "ABB" also costs 1. The swap leaves the finished row in prev, hence the
// return from there.
int editDistance(const std::string& a, const std::string& b) {
    std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = static_cast<int>(i);
        for (size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] != b[j - 1])});
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

struct TestLine {
    cv::Mat image;
    std::string truth;  // without spaces
};

// Returns one minus total edits over total true characters, which can fall below 0 if many extra
// characters are read. svm must match how the classifier was created, and lines must hold at least
// one character, as both results divide by the total. The time covers the whole loop, including
// image hand-over, comparison and the printing of misreads.
double readAll(KyHandle classifier, bool svm, const std::vector<TestLine>& lines, double* msPerChar, bool show) {
    long total = 0, errors = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (const TestLine& l : lines) {
        H img(KY_TYPE_IMAGE), full(KY_TYPE_REGION);
        toHandle(img, l.image);
        die("full", ky_re_genImageFull(full, l.image.cols, l.image.rows));
        char text[256] = {};
        die("classify", svm ? ky_ocr_svmClassify(classifier, img, full, text, sizeof text)
                            : ky_ocr_mlpClassify(classifier, img, full, text, sizeof text));
        // The truth has no spaces, so a space in the answer would count as an error.
        const int e = editDistance(l.truth, text);
        if (e && show) std::fprintf(stderr, "  %s read as %s\n", l.truth.c_str(), text);
        total += static_cast<long>(l.truth.size());
        errors += e;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (msPerChar) *msPerChar = ms / static_cast<double>(total);
    return 1.0 - static_cast<double>(errors) / static_cast<double>(total);
}

}  // namespace

int main() {
    // One generator serves the training variations and then the test lines, so a change to the
    // training loops also changes the test texts and their noise.
    std::mt19937 rng(20261214);
    ky_sys_setParamInt("DrawAntiAlias", 1);

    // Training set: every character of every font at three sizes, each
    // with a few variations: as rendered, thicker and thinner strokes
    // (turned a little), blurred with noise.
    H train(KY_TYPE_OCR_SAMPLES);
    int rendered = 0, refused = 0;
    // 12 fonts, 3 sizes, 4 variations and 33 characters make 4752 renderings.
    for (const auto& font : kTrainFonts)
        for (int size : {20, 28, 38})
            for (int v = 0; v < 4; ++v)
                for (char ch : kChars) {
                    const std::string text(1, ch);
                    // Variation 1 thickens, 2 thins, 0 and 3 keep the stroke. Only 0 stays
                    // upright; 3 is the one that gets blur and noise.
                    const int stroke = v == 1 ? 1 : v == 2 ? -1 : 0;
                    const double angle = v == 0 ? 0 : std::uniform_real_distribution<double>(-2.5, 2.5)(rng);
                    cv::Mat m = render(font, text, size, stroke, angle);
                    degrade(m, v == 3 ? 1.0 : 0.0, v == 3 ? 5 : 0, rng);
                    H img(KY_TYPE_IMAGE), full(KY_TYPE_REGION);
                    toHandle(img, m);
                    die("full", ky_re_genImageFull(full, m.cols, m.rows));
                    ++rendered;
                    // A refused sample is counted and skipped rather than ending the run.
                    if (ky_ocr_sampleAppend(img, full, train, text.c_str()) != 0) ++refused;
                }
    int32_t samples = 0;
    ky_ocr_sampleCount(train, &samples);
    std::fprintf(stderr, "training: %d samples of %d characters rendered (%d without print)\n", samples, rendered, refused);

    // Test lines: other fonts, blur and noise.
    std::vector<TestLine> test;
    // 3 fonts, 2 sizes and 25 lines of 12 characters give 1800 characters, so one error moves the
    // accuracy by about 0.0006. Neither size is among the training sizes.
    for (const auto& font : kTestFonts)
        for (int size : {22, 30})
            for (int k = 0; k < 25; ++k) {
                const std::string text = randomLine(rng, 12);
                cv::Mat m = render(font, text, size, 0, 0);
                degrade(m, 0.9, 6, rng);
                TestLine l{m, {}};
                for (char c : text)
                    if (c != ' ') l.truth += c;
                test.push_back(std::move(l));
            }

    H svm(KY_TYPE_OCR_CLASSIFIER);
    die("svmCreate", ky_ocr_svmCreate(svm, 20, 24, 1));
    // Started after the rendering and the creation, so the figure covers training alone.
    const auto t0 = std::chrono::steady_clock::now();
    die("svmTrain", ky_ocr_svmTrain(train, svm, 1e-3));
    const double trainS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double msPerChar = 0;
    const double acc = readAll(svm, true, test, &msPerChar, true);
    std::printf("figure ocr_char_accuracy %.4f\n", acc);
    std::printf("figure ocr_train_s %.2f\n", trainS);
    std::printf("figure ocr_read_ms_per_char %.3f\n", msPerChar);
    // Puts the SVM figures out before the second training, so they are not lost in the buffer if
    // the process is killed there.
    std::fflush(stdout);

    H mlp(KY_TYPE_OCR_CLASSIFIER);
    die("mlpCreate", ky_ocr_mlpCreate(mlp, 20, 24, 64));
    die("mlpTrain", ky_ocr_mlpTrain(train, mlp, 60, 1e-6));
    // Reads the same lines as the SVM did, so the two accuracies compare directly; misreads are
    // not listed and no time is taken.
    std::printf("figure ocr_char_accuracy_mlp %.4f\n", readAll(mlp, false, test, nullptr, false));
    ky_sys_setParamString("DrawFont", "");
    return 0;
}
