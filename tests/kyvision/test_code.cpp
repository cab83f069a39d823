// Bar codes and 2D codes: symbols written by the system's encoders, drawn
// turned, tilted, blurred, noisy and faint; several in one image; images
// without codes, damaged codes and wrong arguments.
#include <set>
#include <thread>

#include "code_gen.hpp"
#include "helpers.hpp"

using kytest::Obj;
using kytest::setImage;

namespace {

// One code copied out of the library's list, so it stays valid after the list is gone. The type
// can be compared directly with the generator's kinds.
struct Read {
    int type;
    std::string text;
    std::array<cv::Point2d, 4> corners;  // x = column, y = row
};

// Copies the codes in list order, which the tests on several codes rely on. A failing call is
// reported but does not stop the loop.
std::vector<Read> readAll(KyHandle codes) {
    std::vector<Read> out;
    const int n = ky_list_count_o(codes);
    for (int i = 0; i < n; ++i) {
        Read r;
        char buf[512];
        EXPECT_EQ(ky_code_string(codes, i, buf, sizeof buf), 0);
        r.text = buf;
        EXPECT_EQ(ky_code_type(codes, i, &r.type), 0);
        double c[8];
        EXPECT_EQ(ky_code_pos(codes, i, c), 0);
        // The library writes row before column, four pairs in a row, while cv::Point2d takes x
        // first. A pair of row 10, column 20 becomes the point (20, 10).
        for (int k = 0; k < 4; ++k) r.corners[static_cast<size_t>(k)] = cv::Point2d(c[2 * k + 1], c[2 * k]);
        out.push_back(r);
    }
    return out;
}

// Runs one of three readers: dm 1 and dm 2 choose the two Data Matrix readers, which take no type,
// and any other value the general one. The defaults of 0 mean any type and no limit on the count.
// The return code is expected to be 0 even if the image holds no code.
std::vector<Read> readImage(const cv::Mat& img, int type = 0, int maxCodes = 0, int dm = 0) {
    Obj im(KY_TYPE_IMAGE), codes(KY_TYPE_LIST);
    setImage(im, img);
    int32_t rc = dm == 1 ? ky_code_DMNRead(im, codes, maxCodes)
                 : dm == 2 ? ky_code_DMDotRead(im, codes, maxCodes)
                           : ky_code_read(im, codes, type, maxCodes);
    EXPECT_EQ(rc, 0) << kytest::errText(rc);
    return readAll(codes);
}

class CodeEnv : public ::testing::Test {
protected:
    // The directory is made once, before the first test of the suite, and shared by all of them.
    // sym needs it, so symbols can be encoded only while the suite is set up.
    static void SetUpTestSuite() { dir_ = new codegen::TempDir(); }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Uses EXPECT and not ASSERT because a fatal assertion cannot leave a function that returns a
    // value. After a failed encoding the empty symbol is still returned.
    static codegen::Symbol sym(int kind, const std::string& text) {
        auto s = codegen::encode(kind, text, dir_->path());
        EXPECT_FALSE(s.modules.empty()) << "encoder failed for " << text;
        return s;
    }
    static codegen::TempDir* dir_;
};
codegen::TempDir* CodeEnv::dir_ = nullptr;

// The largest distance between corners of equal index. The order counts: the right four points
// starting from another corner give an error as large as the symbol's side.
double maxCornerError(const std::array<cv::Point2d, 4>& a, const std::array<cv::Point2d, 4>& b) {
    double e = 0;
    for (size_t i = 0; i < 4; ++i) e = std::max(e, std::hypot(a[i].x - b[i].x, a[i].y - b[i].y));
    return e;
}

}  // namespace

// Each kind under its own distortion: the text, the symbology and the
// corners (in the symbol's own order, so a code upside down starts at the
// image's lower right).
TEST_F(CodeEnv, ReadsDistortedSymbolsWithTheirCorners) {
    // A cornerTol of 0 is no tolerance but a switch: it selects the check along the reading
    // direction that linear codes get.
    struct Case {
        int kind;
        const char* text;
        codegen::Look look;
        double cornerTol;  // pixels; linear codes are checked along their bars' ends
    };
    const Case cases[] = {
        {codegen::kQr, "LOT 4711-A", {3.0, 33, 0.0, 1.0, 6, 1.0, false}, 4},
        {codegen::kQr, "perspective", {3.0, -12, 0.07, 0.6, 3, 1.0, false}, 5},
        {codegen::kDataMatrix, "SN0042", {4.0, 135, 0.04, 0.7, 5, 1.0, false}, 5},
        {codegen::kDataMatrix, "faint", {4.0, 10, 0.0, 0.8, 3, 0.2, false}, 5},
        {codegen::kCode128, "ABC-123", {2.0, 20, 0.0, 0.6, 10, 1.0, false}, 0},
        {codegen::kEan13, "590123412345", {2.5, 70, 0.0, 1.2, 4, 1.0, false}, 0},
        {codegen::kCode39, "KY42", {2.5, -8, 0.05, 0.5, 4, 0.25, false}, 0},
        {codegen::kUpcA, "03600029145", {2.0, 180, 0.0, 0.5, 3, 1.0, false}, 0},
    };
    // One generator runs through all the cases, so adding or moving a case changes the noise of
    // those after it.
    cv::RNG rng(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto s = sym(c.kind, c.text);
        std::array<cv::Point2d, 4> truth;
        cv::Mat img = codegen::single(s, c.look, rng, &truth);
        auto r = readImage(img);
        ASSERT_EQ(r.size(), 1u);
        // Compared with the symbol's text, not the input: EAN-13 needs a check digit after the
        // twelve digits given, here 7.
        EXPECT_EQ(r[0].text, s.text);
        EXPECT_EQ(r[0].type, c.kind);
        if (c.cornerTol > 0) {
            EXPECT_LT(maxCornerError(r[0].corners, truth), c.cornerTol);
        } else {
            // the reading direction: the first corner lies at the symbol's
            // left end, the second at its right end
            const double len = std::hypot(truth[1].x - truth[0].x, truth[1].y - truth[0].y);
            const cv::Point2d dir = (truth[1] - truth[0]) / len;
            const cv::Point2d mid = (truth[0] + truth[1] + truth[2] + truth[3]) * 0.25;
            const cv::Point2d rmid = (r[0].corners[0] + r[0].corners[1] + r[0].corners[2] + r[0].corners[3]) * 0.25;
            // The centre may be off by a tenth of the length, 20 pixels for a symbol 200 pixels
            // long.
            EXPECT_LT(std::hypot(rmid.x - mid.x, rmid.y - mid.y), 0.1 * len);
            // The projection is signed: the corners of a code read back to front give about -len
            // and fail, while a correct reading must span over 80 per cent of the length.
            EXPECT_GT((r[0].corners[1] - r[0].corners[0]).dot(dir), 0.8 * len);
        }
    }
}

TEST_F(CodeEnv, ReadsDotPeenedDataMatrix) {
    auto s = sym(codegen::kDataMatrix, "DOT-77");
    cv::RNG rng(3);
    codegen::Look look{7.0, 25, 0.02, 0.8, 4, 1.0, true};
    std::array<cv::Point2d, 4> truth;
    cv::Mat img = codegen::single(s, look, rng, &truth);
    // The last argument selects the dot reader, with at most one code.
    auto r = readImage(img, 0, 1, 2);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].text, "DOT-77");
    EXPECT_EQ(r[0].type, codegen::kDataMatrix);
    // Looser than the 4 or 5 pixels allowed for the printed symbols above.
    EXPECT_LT(maxCornerError(r[0].corners, truth), 8);
}

// Four codes of four kinds in one image: all of them, the selection by
// type and by count, and the order by position.
TEST_F(CodeEnv, SeveralCodesInOneImage) {
    const codegen::Symbol syms[] = {sym(codegen::kQr, "first"), sym(codegen::kDataMatrix, "second"),
                                    sym(codegen::kCode128, "THIRD-3"), sym(codegen::kEan13, "400638133393")};
    // Centres as x, y, matched by index with the symbols and angles: two codes in an upper row,
    // two in a lower one. The symbols are listed in the order the reader should return them.
    const cv::Point2d at[] = {{170, 150}, {560, 160}, {200, 440}, {600, 450}};
    const double angle[] = {15, -30, 8, -12};
    cv::RNG rng(11);
    cv::Mat ink = cv::Mat::zeros(600, 820, CV_32F);
    // All the symbols go onto one float canvas first; finish then turns it into the image in a
    // single step, so blur and noise cover the whole scene and are not added per symbol.
    for (int i = 0; i < 4; ++i) codegen::place(ink, syms[i], {2.5, angle[i], 0.0, 0, 0, 1, false}, at[i], rng);
    cv::Mat img = codegen::finish(ink, {1, 0, 0, 0.7, 4, 1, false}, rng);

    auto all = readImage(img);
    ASSERT_EQ(all.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(all[static_cast<size_t>(i)].text, syms[i].text);  // row by row, left to right
        EXPECT_EQ(all[static_cast<size_t>(i)].type, syms[i].kind);
    }
    // Only the number is checked here, not which two of the four come back.
    auto two = readImage(img, 0, 2);
    EXPECT_EQ(two.size(), 2u);
    auto qr = readImage(img, codegen::kQr, 0);
    ASSERT_EQ(qr.size(), 1u);
    EXPECT_EQ(qr[0].text, "first");
    // 1000 asks for the linear codes as a group: Code 128 and EAN-13 come back, and the two matrix
    // codes are left out.
    auto lin = readImage(img, 1000, 0);
    ASSERT_EQ(lin.size(), 2u);
    EXPECT_EQ(lin[0].type, codegen::kCode128);
    EXPECT_EQ(lin[1].type, codegen::kEan13);
    // The Data Matrix reader skips the other kinds, so a single code is left although the count is
    // not limited.
    auto dm = readImage(img, 0, 0, 1);
    ASSERT_EQ(dm.size(), 1u);
    EXPECT_EQ(dm[0].text, "second");
}

// Many codes: a grid of 12 QR codes, every one read, and maxCodes caps.
TEST_F(CodeEnv, ManyCodes) {
    cv::RNG rng(5);
    cv::Mat ink = cv::Mat::zeros(480, 640, CV_32F);
    std::set<std::string> want;
    // The texts run from Q0 to Q407 in steps of 37, so all twelve are different, and each symbol
    // is turned 10 degrees further than the last. Four fit in a row: i = 5 lies in column 1, row
    // 1, with its centre at (240, 240).
    for (int i = 0; i < 12; ++i) {
        const std::string t = "Q" + std::to_string(i * 37);
        want.insert(t);
        codegen::place(ink, sym(codegen::kQr, t), {2.5, 10.0 * i, 0, 0, 0, 1, false},
                       cv::Point2d(90 + 150 * (i % 4), 85 + 155 * (i / 4)), rng);
    }
    cv::Mat img = codegen::finish(ink, {1, 0, 0, 0.5, 3, 1, false}, rng);
    std::set<std::string> got;
    // Collected in a set, because this test asks which texts were read and not in what order.
    for (auto& r : readImage(img, 20, 0)) got.insert(r.text);
    EXPECT_EQ(got, want);
    // The cap of 5 is below the 12 codes present, so it must be met exactly.
    EXPECT_EQ(readImage(img, 20, 5).size(), 5u);
}

// No code, noise, clutter and damage beyond repair read as no code (an
// empty list and no error); light damage is repaired.
TEST_F(CodeEnv, NoCodeAndDamagedCodes) {
    cv::RNG rng(9);
    cv::Mat blank(240, 320, CV_8U, cv::Scalar(180));
    cv::Mat noise(240, 320, CV_8U);
    // The upper bound is exclusive, so 256 gives the full range of 0 to 255.
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat clutter(240, 320, CV_8U, cv::Scalar(200));
    // Dark filled boxes on a light ground give plenty of edges but no code. Boxes that reach past
    // the border are clipped.
    for (int i = 0; i < 40; ++i)
        cv::rectangle(clutter, cv::Rect(rng.uniform(0, 300), rng.uniform(0, 220), rng.uniform(3, 40), rng.uniform(3, 40)),
                      cv::Scalar(rng.uniform(0, 120)), cv::FILLED);
    cv::Mat tiny(4, 4, CV_8U, cv::Scalar(0));
    // readImage also expects a return code of 0, so each image must give an empty list without an
    // error, even the one of 4 x 4 pixels.
    for (const cv::Mat& m : {blank, noise, clutter, tiny}) EXPECT_TRUE(readImage(m).empty());

    auto s = sym(codegen::kQr, "DAMAGED CODE 1234");
    const codegen::Look look{4, 0, 0, 0, 0, 1, false};
    std::array<cv::Point2d, 4> c;
    cv::Mat img = codegen::single(s, look, rng, &c);
    // The symbol is drawn without rotation, so the difference in x alone is its width. The damage
    // below is placed in fractions of it.
    const double w = c[1].x - c[0].x;
    // Copying a cv::Mat shares its pixels, so each version needs a clone, or the heavy damage
    // would show in the light one too.
    cv::Mat light = img.clone(), heavy = img.clone();
    // a scratch across a few modules of the data area, then half the symbol gone
    cv::line(light, cv::Point2d(c[0].x + 0.45 * w, c[0].y + 0.5 * w), cv::Point2d(c[0].x + 0.7 * w, c[0].y + 0.6 * w),
             cv::Scalar(200), 4);
    // Covers 30 to 100 per cent of the symbol in both directions, about 49 per cent of its area,
    // which is more than QR error correction can restore.
    cv::rectangle(heavy, cv::Rect2d(c[0].x + 0.3 * w, c[0].y + 0.3 * w, 0.7 * w, 0.7 * w), cv::Scalar(200), cv::FILLED);
    auto r = readImage(light);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].text, s.text);
    EXPECT_TRUE(readImage(heavy).empty());
}

TEST_F(CodeEnv, MaskBarFindsTheBarsOnly) {
    cv::RNG rng(2);
    auto s = sym(codegen::kCode128, "MASK");
    std::array<cv::Point2d, 4> c;
    cv::Mat img = codegen::single(s, {2.5, 30, 0, 0.5, 3, 1, false}, rng, &c);
    Obj im(KY_TYPE_IMAGE), re(KY_TYPE_REGION);
    setImage(im, img);
    int32_t found = -1;
    KY_OK_(ky_code_maskBar(im, re, &found));
    EXPECT_EQ(found, 1);
    cv::Mat m = kytest::mask(re, img.cols, img.rows);
    const cv::Point2d mid = (c[0] + c[1] + c[2] + c[3]) * 0.25;
    // The matrix is indexed by row and then column, so y comes first. The centre of the symbol
    // must be in the mask, and the point near the image corner must not.
    EXPECT_GT(m.at<uint8_t>(cvRound(mid.y), cvRound(mid.x)), 0);
    EXPECT_EQ(m.at<uint8_t>(2, 2), 0);

    // The same objects are used again on a plain image, so the second call has to clear the region
    // left by the first as well as report that nothing was found.
    setImage(im, cv::Mat(100, 120, CV_8U, cv::Scalar(90)));
    KY_OK_(ky_code_maskBar(im, re, &found));
    EXPECT_EQ(found, 0);
    EXPECT_EQ(ky_obj_isEmpty(re), 1);
}

// Images of other types: 16-bit grey and colour.
TEST_F(CodeEnv, ReadsSixteenBitAndColourImages) {
    cv::RNG rng(4);
    auto s = sym(codegen::kDataMatrix, "colour 16");
    cv::Mat g = codegen::single(s, {4, 5, 0, 0.5, 2, 1, false}, rng);
    cv::Mat g16, rgb;
    // Maps 0..255 to 1000..11200, well beyond eight bits but only a part of the 16-bit range, so
    // the reader has to cope with values that neither start at 0 nor reach the top.
    g.convertTo(g16, CV_16U, 40.0, 1000);
    cv::cvtColor(g, rgb, cv::COLOR_GRAY2RGB);
    // Grey copied into three equal channels would hardly be a colour image; the red first column
    // makes the channels differ.
    rgb.col(0).setTo(cv::Scalar(255, 0, 0));
    for (const cv::Mat& m : {g16, rgb}) {
        auto r = readImage(m);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].text, "colour 16");
    }
}

// Wrong arguments: each gives its code (with a text), and the output list
// keeps what it held.
TEST_F(CodeEnv, WrongArgumentsGiveTheirCodes) {
    cv::RNG rng(1);
    cv::Mat img = codegen::single(sym(codegen::kQr, "ARGS"), {3, 0, 0, 0, 0, 1, false}, rng);
    Obj im(KY_TYPE_IMAGE), codes(KY_TYPE_LIST), empty(KY_TYPE_IMAGE), region(KY_TYPE_REGION), other(KY_TYPE_LIST);
    setImage(im, img);
    // A successful read comes first, so the list holds one code. The refused calls below must not
    // change that, and the index cases rely on it: 0 is valid and 1 is just past the end.
    KY_OK_(ky_code_read(im, codes, 0, 0));
    ASSERT_EQ(ky_list_count_o(codes), 1);
    Obj ctr(KY_TYPE_CONTOUR);
    KY_OK_(ky_list_append(other, ctr));  // a list whose element is no code

    char buf[64];
    int32_t t = 0;
    double corners[8];
    int32_t found = 0;
    struct Case {
        const char* what;
        int32_t rc, want;
    };
    // The calls are made in order while the array is initialised, all on the same objects. The
    // loop afterwards only compares the codes and makes sure each has a text of its own.
    const Case cases[] = {
        {"released handle", ky_code_read(12345, codes, 0, 1), KY_ERR_INVALID_HANDLE},
        {"codes not a list", ky_code_read(im, region, 0, 1), KY_ERR_WRONG_TYPE},
        {"empty image", ky_code_read(empty, codes, 0, 1), KY_ERR_EMPTY_OBJECT},
        {"unknown type", ky_code_read(im, codes, 999, 1), KY_ERR_BAD_ARGUMENT},
        {"negative count", ky_code_read(im, codes, 0, -1), KY_ERR_BAD_ARGUMENT},
        {"count too large", ky_code_DMNRead(im, codes, 1001), KY_ERR_BAD_ARGUMENT},
        {"dot reader image", ky_code_DMDotRead(region, codes, 1), KY_ERR_WRONG_TYPE},
        {"index past end", ky_code_string(codes, 1, buf, sizeof buf), KY_ERR_OUT_OF_RANGE},
        {"negative index", ky_code_type(codes, -1, &t), KY_ERR_OUT_OF_RANGE},
        {"null text", ky_code_string(codes, 0, nullptr, 10), KY_ERR_NULL_POINTER},
        {"zero length", ky_code_typeString(codes, 0, buf, 0), KY_ERR_BAD_ARGUMENT},
        {"null type", ky_code_type(codes, 0, nullptr), KY_ERR_NULL_POINTER},
        {"null corners", ky_code_pos(codes, 0, nullptr), KY_ERR_NULL_POINTER},
        {"not a code", ky_code_pos(other, 0, corners), KY_ERR_WRONG_TYPE},
        {"codes is an image", ky_code_type(im, 0, &t), KY_ERR_WRONG_TYPE},
        {"null found", ky_code_maskBar(im, region, nullptr), KY_ERR_NULL_POINTER},
        {"mask into a list", ky_code_maskBar(im, codes, &found), KY_ERR_WRONG_TYPE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.rc, c.want) << c.what;
        EXPECT_STRNE(ky_err_text(c.rc), "unknown error") << c.what;
    }
    EXPECT_EQ(ky_list_count_o(codes), 1);  // refused reads left it alone

    // a text cut to the buffer
    char small[3];
    // Three bytes hold two letters and the terminator, so "ARGS" is cut to "AR" and the call says
    // so.
    EXPECT_EQ(ky_code_string(codes, 0, small, sizeof small), KY_ERR_BUFFER_SMALL);
    EXPECT_STREQ(small, "AR");
    KY_OK_(ky_code_typeString(codes, 0, buf, sizeof buf));
    EXPECT_STREQ(buf, "QR Code");
}

// Reads leave no objects behind, and the results survive a copy and an
// object file.
TEST_F(CodeEnv, NoObjectLeaksAndCopies) {
    cv::RNG rng(6);
    cv::Mat img = codegen::single(sym(codegen::kCode128, "LEAK"), {2.5, 0, 0, 0, 0, 1, false}, rng);
    // Counted before the block creates its objects, so once they are destroyed the number must be
    // the same again.
    const int before = ky_obj_liveCount();
    {
        Obj im(KY_TYPE_IMAGE), codes(KY_TYPE_LIST), copy(KY_TYPE_LIST), loaded(KY_TYPE_LIST);
        setImage(im, img);
        // Three reads into one list, which later holds a single code: each read replaces the
        // contents and does not add to them.
        for (int i = 0; i < 3; ++i) KY_OK_(ky_code_read(im, codes, 0, 0));
        // A refused read between the good ones and the copy must neither empty the list nor leave
        // an object behind.
        EXPECT_EQ(ky_code_read(im, codes, 5000, 0), KY_ERR_BAD_ARGUMENT);
        KY_OK_(ky_obj_copy(codes, copy));
        const std::string file = dir_->path() + "/codes.kyo";
        KY_OK_(ky_file_writeList(codes, file.c_str()));
        KY_OK_(ky_file_readList(loaded, file.c_str()));
        const auto orig = readAll(codes);
        for (KyHandle h : {copy.get(), loaded.get()}) {
            auto r = readAll(h);
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(r[0].text, "LEAK");
            EXPECT_EQ(r[0].type, codegen::kCode128);
            // An exact zero: the copy and the file must both keep the corner coordinates bit for
            // bit.
            EXPECT_EQ(maxCornerError(r[0].corners, orig[0].corners), 0.0);
        }
        EXPECT_NE(ky_list_get(codes, 0), 0u);  // element handles belong to the list
    }
    EXPECT_EQ(ky_obj_liveCount(), before);
}

// Several threads read at once (the readers' objects are per call).
TEST_F(CodeEnv, ThreadsReadAtOnce) {
    cv::RNG rng(8);
    std::vector<codegen::Symbol> syms = {sym(codegen::kQr, "T0"), sym(codegen::kDataMatrix, "T1"),
                                         sym(codegen::kCode128, "T2"), sym(codegen::kCode39, "T3")};
    std::vector<cv::Mat> imgs;
    // The images are drawn here, one after another, because they share the generator. The threads
    // only read them.
    for (auto& s : syms) imgs.push_back(codegen::single(s, {3, 20, 0, 0.5, 3, 1, false}, rng));
    // Sized before the threads start and not resized while they run. Each thread writes only its
    // own element, so no lock is needed.
    std::vector<std::string> got(imgs.size());
    std::vector<std::thread> th;
    for (size_t i = 0; i < imgs.size(); ++i)
        th.emplace_back([&, i] {
            for (int k = 0; k < 3; ++k) {
                Obj im(KY_TYPE_IMAGE), codes(KY_TYPE_LIST);
                // Copies only the header; the pixels stay shared with imgs, which outlives the
                // threads.
                cv::Mat m = imgs[i];
                // The row length is passed in bytes, as the matrix reports it. A failure here
                // leaves the thread at once; in the first pass got[i] is then still empty and
                // fails the check after the join.
                if (ky_img_genData(im, m.cols, m.rows, 1, KY_U8, m.data, static_cast<int64_t>(m.step[0])) != 0) return;
                if (ky_code_read(im, codes, 0, 1) != 0 || ky_list_count_o(codes) != 1) return;
                char buf[32];
                if (ky_code_string(codes, 0, buf, sizeof buf) != 0) return;
                // The first pass stores the text and the later ones must repeat it. Once set to
                // "mismatch" the entry stays so, since no later text equals it.
                if (k == 0) got[i] = buf;
                else if (got[i] != buf) got[i] = "mismatch";
            }
        });
    // All threads must end before got is read, and a std::thread destroyed while still joinable
    // would terminate the program.
    for (auto& t : th) t.join();
    for (size_t i = 0; i < imgs.size(); ++i) EXPECT_EQ(got[i], syms[i].text);
}
