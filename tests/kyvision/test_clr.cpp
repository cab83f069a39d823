// Colour models on generated colour images: patches of known colours with
// sensor noise, lit from x0.6 to x1.4 of the training light; models in
// object files; the refusals of bad input.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "helpers.hpp"

using namespace kytest;

namespace {

// A colour's position in the table below is also its patch number, its model's place in the
// trained list and the index a classification should return. Tests use literal positions and names
// too (0 for red, 2 for blue, "red+green"), so reordering the entries breaks them.
struct Colour {
    const char* name;
    // Kept as double so that the light factor and the noise are applied before rounding. The
    // largest component, 170, reaches 238 at x1.4, which leaves 17 grey levels, over four sigma of
    // the noise, below 255.
    cv::Vec3d rgb;
};
// Bright enough to see, dark enough not to saturate at x1.4.
const std::vector<Colour> kColours = {
    {"red", {170, 40, 35}},   {"green", {40, 150, 50}},   {"blue", {35, 55, 165}},
    {"yellow", {165, 160, 40}}, {"grey", {110, 110, 110}}, {"violet", {95, 45, 150}},
};
// Patch side in pixels, so one patch has 1600 pixels and the image is 240 x 40. Some tests write
// columns such as 20, 59 and 99 as plain numbers that assume this value.
constexpr int kPatch = 40;

// A row of patches, one per colour, each `factor` times its colour, with
// Gaussian noise of sigma 4.
cv::Mat patches(double factor, uint32_t seed) {
    cv::Mat img(kPatch, kPatch * static_cast<int>(kColours.size()), CV_8UC3);
    // A fixed seed repeats the same noise on each run. Tests pass a seed other than the 7 used for
    // training, so models are judged on pixels they have not seen.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 4);
    for (int r = 0; r < img.rows; ++r)
        for (int c = 0; c < img.cols; ++c) {
            // Integer division picks the patch: column 79 gives entry 1, column 80 gives entry 2.
            const cv::Vec3d& v = kColours[static_cast<size_t>(c / kPatch)].rgb;
            // Noise is drawn afresh for each channel, and the sum is rounded and clamped to 0..255
            // only at the end.
            for (int k = 0; k < 3; ++k)
                img.at<cv::Vec3b>(r, c)[k] = cv::saturate_cast<uint8_t>(factor * v[k] + noise(rng));
        }
    return img;
}

// The corners are row, column pairs and both ends are inclusive, hence the -1. For i = 2 the
// region spans columns 80 to 119 and rows 0 to 39, exactly 1600 pixels.
void patchRegion(KyHandle re, int i) {
    ASSERT_EQ(ky_re_genRectangle(re, 0, i * kPatch, kPatch - 1, (i + 1) * kPatch - 1), 0);
}

// One trained model per colour in a list.
void trainAll(KyHandle list, int32_t space) {
    Obj img(KY_TYPE_IMAGE);
    setImage(img, patches(1.0, 7));
    for (int i = 0; i < static_cast<int>(kColours.size()); ++i) {
        // Both wrappers go out of scope at the end of each pass while callers go on using the
        // list, so the append below must leave the list with a model that outlives m.
        Obj re(KY_TYPE_REGION), m(KY_TYPE_COLOUR_MODEL);
        patchRegion(re, i);
        KY_OK_(ky_clr_genModelByRe(img, re, m, space));
        // Appending in table order is what makes list index i stand for colour i.
        KY_OK_(ky_list_append(list, m));
    }
}

int area(KyHandle re) {
    // Starts at a value no region can have, so a call that fails without writing is not taken for
    // an empty region.
    int32_t a = -1;
    EXPECT_EQ(ky_re_area(re, &a), 0);
    return a;
}

// Models are trained once per space at factor 1.0 and then meet five light levels. Each of the 90
// combinations of space, factor and patch is checked both by classification and by threshold.
TEST(ColourModel, PatchesUnderChangingLightInEverySpace) {
    for (int32_t space : {0, 1, 2}) {
        SCOPED_TRACE(space);
        Obj models(KY_TYPE_LIST);
        trainAll(models, space);
        for (double factor : {0.6, 0.8, 1.0, 1.2, 1.4}) {
            SCOPED_TRACE(factor);
            Obj img(KY_TYPE_IMAGE);
            setImage(img, patches(factor, 99));
            for (int i = 0; i < static_cast<int>(kColours.size()); ++i) {
                Obj re(KY_TYPE_REGION), found(KY_TYPE_REGION), inside(KY_TYPE_REGION);
                patchRegion(re, i);
                // -2 is neither a list index nor the -1 that marks a rejected colour, so an output
                // that was not written fails the comparison.
                int32_t idx = -2;
                char name[32];
                KY_OK_(ky_clr_modelClassify(img, models, re, &idx, name, sizeof name));
                EXPECT_EQ(idx, i);
                // A last argument of 0 does not mean zero width: it leaves the model's own
                // tolerance in force, as the 97 per cent demanded below shows.
                KY_OK_(ky_clr_modelThreshold(img, ky_list_get(models, i), found, 0));
                // The intersection splits the result into hits on the model's own patch and, by
                // subtraction, false hits on the others.
                KY_OK_(ky_re_intersection2(found, re, inside));
                // nearly all of its own patch, nearly nothing of the others
                EXPECT_GE(area(inside), kPatch * kPatch * 97 / 100);
                // At most 16 stray pixels over the five other patches, which hold 8000 together.
                EXPECT_LE(area(found) - area(inside), kPatch * kPatch / 100);
            }
        }
    }
}

TEST(ColourModel, ParametersNameAndTwoColouredRegions) {
    Obj models(KY_TYPE_LIST);
    trainAll(models, 0);
    for (int i = 0; i < static_cast<int>(kColours.size()); ++i) {
        double tol = 0, weight = 0;
        // The start values differ from the expected ones, so each check proves that the call
        // filled its output.
        int32_t space = -1, classes = 0, samples = 0;
        char name[32];
        KY_OK_(ky_clr_getModelParam(ky_list_get(models, i), &tol, &weight, &space, &classes, &samples, name, 32));
        // Training was given no name, so the model has to derive it from the colour of its pixels.
        EXPECT_STREQ(name, kColours[static_cast<size_t>(i)].name);
        EXPECT_EQ(space, 0);
        EXPECT_EQ(classes, 1);
        EXPECT_EQ(samples, kPatch * kPatch);
        // The bound lies just under the noise sigma of 4, so a model that learned almost no spread
        // fails.
        EXPECT_GE(tol, 3.5);
        EXPECT_EQ(weight, 1.0);
    }
    // a region over a red and a blue patch: two clusters; both colours
    // pass its threshold, the others do not
    Obj img(KY_TYPE_IMAGE), re(KY_TYPE_REGION), m(KY_TYPE_COLOUR_MODEL), found(KY_TYPE_REGION);
    setImage(img, patches(1.0, 3));
    // Columns 20 to 39 belong to patch 0 and 40 to 59 to patch 1, which gives 800 training pixels
    // of each colour.
    ASSERT_EQ(ky_re_genRectangle(re, 0, 20, kPatch - 1, 59), 0);  // half red, half green
    KY_OK_(ky_clr_genModelByRe(img, re, m, 1));
    double tol, weight;
    int32_t space, classes, samples;
    char name[32];
    KY_OK_(ky_clr_getModelParam(m, &tol, &weight, &space, &classes, &samples, name, 32));
    EXPECT_EQ(classes, 2);
    EXPECT_EQ(std::string(name), "red+green");
    KY_OK_(ky_clr_modelThreshold(img, m, found, 0));
    // Trained on half of each patch, the model must still find both in full: 3200 pixels, give or
    // take 32.
    EXPECT_NEAR(area(found), 2 * kPatch * kPatch, kPatch * kPatch / 50);
    // a name that does not fit: cut, and said so
    char small[4];
    // Four bytes hold "red" and its terminator, while "red+green" needs ten. The call reports the
    // error and still leaves a terminated text.
    EXPECT_EQ(ky_clr_getModelParam(m, &tol, &weight, &space, &classes, &samples, small, 4), KY_ERR_BUFFER_SMALL);
    EXPECT_STREQ(small, "red");
}

TEST(ColourModel, ThresholdOfAListAndRejectedColours) {
    Obj models(KY_TYPE_LIST), two(KY_TYPE_LIST), one(KY_TYPE_LIST);
    trainAll(models, 0);
    // The list two holds red and blue, with the gap at green, and one holds red alone. The same
    // models stay in the first list as well.
    KY_OK_(ky_list_append(two, ky_list_get(models, 0)));
    KY_OK_(ky_list_append(two, ky_list_get(models, 2)));
    KY_OK_(ky_list_append(one, ky_list_get(models, 0)));
    Obj img(KY_TYPE_IMAGE), found(KY_TYPE_REGION);
    setImage(img, patches(0.7, 5));
    KY_OK_(ky_clr_modelsThreshold(img, two, found, 0));
    // Two patches make 3200 pixels, with a margin of 80 either way at a light factor of 0.7.
    EXPECT_NEAR(area(found), 2 * kPatch * kPatch, kPatch * kPatch / 20);
    // a tolerance of its own: a tiny one accepts (almost) nothing
    KY_OK_(ky_clr_modelsThreshold(img, two, found, 0.01));
    // Fewer than 20 of the image's 9600 pixels: a positive tolerance replaces the ones the models
    // learned.
    EXPECT_LT(area(found), 20);
    // a list of one model: its colour is classified, another one rejected
    Obj red(KY_TYPE_REGION), blue(KY_TYPE_REGION);
    patchRegion(red, 0);
    patchRegion(blue, 2);
    int32_t idx = -2;
    char name[16];
    KY_OK_(ky_clr_modelClassify(img, one, red, &idx, name, 16));
    EXPECT_EQ(idx, 0);
    EXPECT_STREQ(name, "red");
    // idx and name still hold 0 and "red" from the previous call, so this also proves that a
    // rejection overwrites both, with -1 and an empty text.
    KY_OK_(ky_clr_modelClassify(img, one, blue, &idx, name, 16));
    EXPECT_EQ(idx, -1);
    EXPECT_STREQ(name, "");
}

TEST(ColourModel, BadInputIsRefusedWithoutLeaks) {
    // Taken before the block that owns the objects, and compared after its closing brace has
    // destroyed them. Anything a refused call left behind shows up as a difference.
    const int32_t live = ky_obj_liveCount();
    {
        Obj colour(KY_TYPE_IMAGE), grey(KY_TYPE_IMAGE), m(KY_TYPE_COLOUR_MODEL), untrained(KY_TYPE_COLOUR_MODEL);
        Obj empty(KY_TYPE_REGION), off(KY_TYPE_REGION), re(KY_TYPE_REGION), list(KY_TYPE_LIST), out(KY_TYPE_REGION);
        Obj none(KY_TYPE_IMAGE), justModel(KY_TYPE_LIST), mixed(KY_TYPE_LIST);
        setImage(colour, patches(1.0, 1));
        setImage(grey, cv::Mat(20, 20, CV_8U, cv::Scalar(90)));
        // Lies wholly outside the 240 x 40 image, so no training pixel remains even though the
        // region itself is not empty.
        ASSERT_EQ(ky_re_genRectangle(off, 500, 500, 510, 510), 0);
        patchRegion(re, 0);
        int32_t idx = 0;
        double d;
        int32_t i1, i2, i3;
        char name[8];
        struct Case {
            const char* what;
            int32_t got, want;
        };
        // The calls run here, in order, while the array is being initialised; the loop below only
        // compares. The order of the library's checks matters in the last entry: the model is
        // untrained too, yet the null pointer must be reported first.
        const Case cases[] = {
            {"empty training region", ky_clr_genModelByRe(colour, empty, m, 0), KY_ERR_EMPTY_OBJECT},
            {"region off the image", ky_clr_genModelByRe(colour, off, m, 0), KY_ERR_EMPTY_OBJECT},
            {"grey image", ky_clr_genModel(grey, m, 0), KY_ERR_WRONG_TYPE},
            {"empty image", ky_clr_genModel(none, m, 0), KY_ERR_EMPTY_OBJECT},
            {"unknown colour space", ky_clr_genModel(colour, m, 3), KY_ERR_BAD_ARGUMENT},
            {"model of another type", ky_clr_genModel(colour, re, 0), KY_ERR_WRONG_TYPE},
            {"parameters before training", ky_clr_getModelParam(untrained, &d, &d, &i1, &i2, &i3, name, 8),
             KY_ERR_EMPTY_OBJECT},
            {"threshold before training", ky_clr_modelThreshold(colour, untrained, out, 0), KY_ERR_EMPTY_OBJECT},
            {"classify with an empty list", ky_clr_modelClassify(colour, list, re, &idx, name, 8), KY_ERR_EMPTY_OBJECT},
            {"classify before training", ky_clr_modelClassify(colour, untrained, re, &idx, name, 8), KY_ERR_EMPTY_OBJECT},
            {"forged handle", ky_clr_modelThreshold(colour, 0xDEADBEEF, out, 0), KY_ERR_INVALID_HANDLE},
            {"null index", ky_clr_modelClassify(colour, untrained, re, nullptr, name, 8), KY_ERR_NULL_POINTER},
        };
        for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what << ": " << errText(c.got);
        // the failed trainings left the model untrained
        EXPECT_EQ(ky_obj_isEmpty(m), 1);
        // Training the same object now shows that the refusals left it usable. It must come after
        // the emptiness check and before the second table, whose cases need a trained model.
        KY_OK_(ky_clr_genModelByRe(colour, re, m, 0));
        KY_OK_(ky_list_append(justModel, m));
        KY_OK_(ky_list_append(mixed, m));
        // The valid model comes first, so a check of the first element alone would not notice the
        // region.
        KY_OK_(ky_list_append(mixed, re));
        // NaN has its own case because it compares false with everything, so a plain test for a
        // value below zero lets it through. The list with a single model is refused as well: the
        // one-model form takes no list.
        const Case trained[] = {
            {"negative tolerance", ky_clr_modelThreshold(colour, m, out, -1), KY_ERR_BAD_ARGUMENT},
            {"NaN tolerance", ky_clr_modelThreshold(colour, m, out, std::nan("")), KY_ERR_BAD_ARGUMENT},
            {"list to the one-model form", ky_clr_modelThreshold(colour, justModel, out, 0), KY_ERR_WRONG_TYPE},
            {"a region in the list", ky_clr_modelsThreshold(colour, mixed, out, 0), KY_ERR_WRONG_TYPE},
            {"classify an empty region", ky_clr_modelClassify(colour, m, empty, &idx, name, 8), KY_ERR_EMPTY_OBJECT},
            {"output of another type", ky_clr_modelThreshold(colour, m, colour, 0), KY_ERR_WRONG_TYPE},
        };
        for (const Case& c : trained) EXPECT_EQ(c.got, c.want) << c.what << ": " << errText(c.got);
        // every code has its text
        for (int32_t code : {KY_ERR_EMPTY_OBJECT, KY_ERR_WRONG_TYPE, KY_ERR_BAD_ARGUMENT})
            EXPECT_STRNE(ky_err_text(code), "unknown error");
    }
    EXPECT_EQ(ky_obj_liveCount(), live);
}

// An object file around a payload, with valid checksums.
std::vector<uint8_t> objectFile(uint16_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f(32, 0);
    const char magic[8] = {'K', 'Y', 'O', 'B', 'J', 0, '\r', '\n'};
    std::memcpy(f.data(), magic, 8);
    const uint16_t version = 1;
    const uint64_t size = payload.size();
    std::memcpy(&f[8], &version, 2);
    std::memcpy(&f[10], &type, 2);
    std::memcpy(&f[16], &size, 8);
    const uint32_t pcrc = static_cast<uint32_t>(crc32(0, payload.data(), static_cast<uInt>(payload.size())));
    std::memcpy(&f[24], &pcrc, 4);
    // Covers bytes 0 to 27, everything before its own field. The payload checksum lies in that
    // range, so it has to be stored first.
    const uint32_t hcrc = static_cast<uint32_t>(crc32(0, f.data(), 28));
    std::memcpy(&f[28], &hcrc, 4);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// Stream buffer iterators skip no white space, which keeps binary data intact. A file that cannot
// be opened gives an empty vector.
std::vector<uint8_t> readBytes(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
// Opening truncates an earlier file, so one path serves case after case, and the stream is closed
// on return, before the file is read back.
void writeBytes(const std::string& p, const std::vector<uint8_t>& d) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}

TEST(ColourModel, FilesRoundTripAndCorruptFilesAreRefused) {
    const std::string path = testing::TempDir() + "clr_model.kyo";
    const std::string bad = testing::TempDir() + "clr_bad.kyo";
    Obj img(KY_TYPE_IMAGE), re(KY_TYPE_REGION), m(KY_TYPE_COLOUR_MODEL), back(KY_TYPE_COLOUR_MODEL);
    setImage(img, patches(1.0, 11));
    // Columns 20 to 99 take in 20 columns of red, 40 of green and 20 of blue, so the file has to
    // carry a model of several colours.
    ASSERT_EQ(ky_re_genRectangle(re, 0, 20, kPatch - 1, 99), 0);
    KY_OK_(ky_clr_genModelByRe(img, re, m, 2));
    KY_OK_(ky_file_writeClrModel(m, path.c_str()));
    EXPECT_EQ(ky_file_objType(path.c_str()), KY_TYPE_COLOUR_MODEL);
    KY_OK_(ky_file_readClrModel(back, path.c_str()));
    double t1, t2, w1, w2;
    int32_t s1, s2, c1, c2, n1, n2;
    char a[32], b[32];
    KY_OK_(ky_clr_getModelParam(m, &t1, &w1, &s1, &c1, &n1, a, 32));
    KY_OK_(ky_clr_getModelParam(back, &t2, &w2, &s2, &c2, &n2, b, 32));
    // Compared without a margin: the file must give the doubles back unchanged.
    EXPECT_EQ(t1, t2);
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(c1, c2);
    EXPECT_EQ(n1, n2);
    EXPECT_STREQ(a, b);
    Obj f1(KY_TYPE_REGION), f2(KY_TYPE_REGION), test(KY_TYPE_IMAGE);
    setImage(test, patches(1.3, 12));
    KY_OK_(ky_clr_modelThreshold(test, m, f1, 0));
    KY_OK_(ky_clr_modelThreshold(test, back, f2, 0));
    // Both models must accept exactly the same pixels, under a light neither was trained on.
    EXPECT_EQ(diffCount(mask(f1, 240, 40), mask(f2, 240, 40)), 0);

    const int32_t live = ky_obj_liveCount();
    const std::vector<uint8_t> good = readBytes(path);
    // Guards the iterator arithmetic below, which skips the 32 header bytes and cuts slices out of
    // the payload.
    ASSERT_GT(good.size(), 100u);
    const std::vector<uint8_t> payload(good.begin() + 32, good.end());
    // the payload with one u32 field (at offset) replaced
    auto patched = [&](size_t offset, uint32_t v) {
        std::vector<uint8_t> p = payload;
        std::memcpy(&p[offset], &v, 4);
        return objectFile(KY_TYPE_COLOUR_MODEL, p);
    };
    const uint32_t nameLen = static_cast<uint32_t>(std::strlen(a));
    // Skips the colour space (4 bytes), 32 bytes of further fields, the name length (4) and the
    // name. A name of nine letters puts the cluster count at offset 49.
    const size_t clusterAt = 4 + 8 * 3 + 8 + 4 + nameLen;
    std::vector<uint8_t> flipped = good;
    // Changes one bit in the payload and leaves the header as it was, so the stored payload
    // checksum no longer matches.
    flipped[good.size() - 3] ^= 0x40;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t want;
    };
    const Case cases[] = {
        {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 9), KY_ERR_FILE_READ},
        {"flipped bit", flipped, KY_ERR_FILE_CHECKSUM},
        {"unknown colour space", patched(0, 7), KY_ERR_FILE_FORMAT},
        {"huge name", patched(4 + 8 * 3 + 8, 0x7FFFFFFF), KY_ERR_FILE_FORMAT},
        {"huge cluster count", patched(clusterAt, 0x40000000), KY_ERR_FILE_FORMAT},
        {"no clusters", patched(clusterAt, 0), KY_ERR_FILE_FORMAT},
        {"short payload", objectFile(KY_TYPE_COLOUR_MODEL, std::vector<uint8_t>(payload.begin(), payload.begin() + 20)),
         KY_ERR_FILE_FORMAT},
        {"not an object file", std::vector<uint8_t>(64, 'x'), KY_ERR_FILE_FORMAT},
    };
    for (const Case& c : cases) {
        writeBytes(bad, c.bytes);
        // A fresh object for each file, which must still be empty after the refusal: nothing half
        // read may stay in it.
        Obj into(KY_TYPE_COLOUR_MODEL);
        const int32_t e = ky_file_readClrModel(into, bad.c_str());
        EXPECT_EQ(e, c.want) << c.what << ": " << errText(e);
        EXPECT_EQ(ky_obj_isEmpty(into), 1) << c.what;
    }
    Obj untrained(KY_TYPE_COLOUR_MODEL);
    // Only untrained has been added since the count was taken; each into was destroyed at the end
    // of its pass.
    EXPECT_EQ(ky_obj_liveCount(), live + 1);
    EXPECT_EQ(ky_file_writeClrModel(untrained, bad.c_str()), KY_ERR_EMPTY_OBJECT);
    EXPECT_EQ(ky_file_readClrModel(re, path.c_str()), KY_ERR_WRONG_TYPE);
    EXPECT_EQ(ky_file_writeClrModel(re, bad.c_str()), KY_ERR_WRONG_TYPE);
    EXPECT_EQ(ky_file_readClrModel(back, (testing::TempDir() + "no_such_model.kyo").c_str()), KY_ERR_FILE_OPEN);
    EXPECT_EQ(ky_obj_liveCount(), live + 1);
    std::remove(path.c_str());
    std::remove(bad.c_str());
}

}  // namespace
