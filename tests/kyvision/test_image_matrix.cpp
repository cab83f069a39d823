// Images and matrices.
#include <atomic>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "helpers.hpp"

using namespace kytest;

TEST(Images, GenerateAccessAndInfo) {
    Obj img(KY_TYPE_IMAGE);
    // A fresh handle is a valid but empty image: the queries answer 0 for it and do not fail.
    EXPECT_EQ(ky_img_isValid(img), 0);
    EXPECT_EQ(ky_img_width(img), 0);
    KY_OK_(ky_img_genConst(img, 7, 5, 3, KY_U16, 1000));
    EXPECT_EQ(ky_img_isValid(img), 1);
    int32_t w, h, ch, type, rowBytes, total;
    KY_OK_(ky_img_info(img, &w, &h, &ch, &type, &rowBytes, &total));
    // Rows are packed without padding: 7 pixels * 3 channels * 2 bytes = 42 bytes a row, times 5
    // rows = 210.
    EXPECT_EQ(std::make_tuple(w, h, ch, type, rowBytes, total), std::make_tuple(7, 5, 3, KY_U16, 42, 210));
    EXPECT_EQ(ky_img_valueSize(img), 2);
    double v;
    KY_OK_(ky_img_setValue(img, 6, 4, 2, 70000));  // saturates
    KY_OK_(ky_img_getValue(img, 6, 4, 2, &v));
    EXPECT_EQ(v, 65535);
    // setElement and getElement work on four values whatever the channel count. With three
    // channels the 4 is not stored, and the read fills the fourth place with 0.
    const double px[4] = {1, 2, 3, 4};
    double back[4];
    KY_OK_(ky_img_setElement(img, 0, 0, px));
    KY_OK_(ky_img_getElement(img, 0, 0, back));
    EXPECT_EQ(std::vector<double>(back, back + 4), (std::vector<double>{1, 2, 3, 0}));
    // One step outside in x, y and channel in turn, with the other two coordinates valid.
    EXPECT_EQ(ky_img_getValue(img, 7, 0, 0, &v), KY_ERR_OUT_OF_RANGE);
    EXPECT_EQ(ky_img_getValue(img, 0, -1, 0, &v), KY_ERR_OUT_OF_RANGE);
    EXPECT_EQ(ky_img_getValue(img, 0, 0, 3, &v), KY_ERR_OUT_OF_RANGE);
    // The number of values in a row may be split differently as long as the total stays: 7 * 3 =
    // 21 * 1. A width of 20 would leave 5 of the 105 values over.
    KY_OK_(ky_img_reshape(img, 21, 5, 1));
    EXPECT_EQ(ky_img_channels(img), 1);
    EXPECT_EQ(ky_img_reshape(img, 20, 5, 1), KY_ERR_BAD_ARGUMENT);
}

TEST(Images, BadSizesAndTypes) {
    Obj img(KY_TYPE_IMAGE), other(KY_TYPE_IMAGE), re(KY_TYPE_REGION);
    EXPECT_EQ(ky_img_genConst(img, -1, 5, 1, KY_U8, 0), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_img_genConst(img, 5, 5, 5, KY_U8, 0), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_img_genConst(img, 5, 5, 1, 7, 0), KY_ERR_BAD_ARGUMENT);
    // 2^40 pixels of 16 bytes each, and in the next call 2 * INT32_MAX pixels: both products
    // overflow 32 bits, so the size has to be computed wider before it is compared with the limit.
    EXPECT_EQ(ky_img_genConst(img, 1 << 20, 1 << 20, 4, KY_F32, 0), KY_ERR_TOO_LARGE);
    EXPECT_EQ(ky_img_genConst(img, INT32_MAX, 2, 1, KY_U8, 0), KY_ERR_TOO_LARGE);
    EXPECT_EQ(ky_img_genData(img, 4, 4, 1, KY_U8, nullptr, 0), KY_ERR_NULL_POINTER);
    // Also shows that the refused creations above left the image empty.
    EXPECT_EQ(ky_img_setConst(img, 1), KY_ERR_EMPTY_OBJECT);
    EXPECT_EQ(ky_img_genConst(re, 4, 4, 1, KY_U8, 0), KY_ERR_WRONG_TYPE);
    KY_OK_(ky_img_genConst(img, 8, 8, 1, KY_U8, 1));
    KY_OK_(ky_img_genConst(other, 8, 8, 1, KY_F32, 1));
    // Both images are 8 x 8 with one channel, so the pixel type is the only difference that can
    // cause the refusal.
    EXPECT_EQ(ky_img_setSub(img, other, 0, 0), KY_ERR_TYPE_MISMATCH);
    // The output is a region and so wrong as well, but the mismatch of the two inputs is what gets
    // reported.
    EXPECT_EQ(ky_img_merge2(img, other, re), KY_ERR_TYPE_MISMATCH);
    EXPECT_EQ(ky_img_split3(img, other, other, other), KY_ERR_TYPE_MISMATCH);
    // The corner (20, 20) lies outside the 8 x 8 image, so nothing is left to cut out. A rectangle
    // that overlaps the image in part is accepted and clipped, as the next test shows.
    EXPECT_EQ(ky_img_getSub(img, other, 20, 20, 4, 4), KY_ERR_OUT_OF_RANGE);
}

TEST(Images, SubImagesChannelsConversionAgainstOpenCv) {
    cv::Mat src(30, 40, CV_8UC3);
    cv::RNG(3).fill(src, cv::RNG::UNIFORM, 0, 256);
    Obj img(KY_TYPE_IMAGE), sub(KY_TYPE_IMAGE), c0(KY_TYPE_IMAGE), c1(KY_TYPE_IMAGE), c2(KY_TYPE_IMAGE), merged(KY_TYPE_IMAGE);
    setImage(img, src);
    // The image is 40 x 30, so of the 10 x 10 asked for only columns 35 to 39 and rows 25 to 29
    // exist.
    KY_OK_(ky_img_getSub(img, sub, 35, 25, 10, 10));  // cut at the border
    // reshape(1) lays the three channels side by side as one, so the comparison covers each byte.
    EXPECT_EQ(diffCount(getImage(sub).reshape(1), src(cv::Rect(35, 25, 5, 5)).clone().reshape(1)), 0);
    KY_OK_(ky_img_split3(img, c0, c1, c2));
    std::vector<cv::Mat> parts;
    cv::split(src, parts);
    EXPECT_EQ(diffCount(getImage(c2), parts[2]), 0);
    KY_OK_(ky_img_getChannel(img, c0, 1));
    EXPECT_EQ(diffCount(getImage(c0), parts[1]), 0);
    KY_OK_(ky_img_merge3(c2, c1, c2, merged));
    EXPECT_EQ(ky_img_channels(merged), 3);
    // At (-2, -3) the first two columns and three rows of the 5 x 5 piece fall outside. Its
    // remaining 3 x 2 pixels come from (35 + 2, 25 + 3) = (37, 28) of the source and land at the
    // origin.
    KY_OK_(ky_img_setSub(img, sub, -2, -3));  // partly outside
    cv::Mat expect = src.clone();
    src(cv::Rect(37, 28, 3, 2)).copyTo(expect(cv::Rect(0, 0, 3, 2)));
    EXPECT_EQ(diffCount(getImage(img).reshape(1), expect.reshape(1)), 0);
    Obj f(KY_TYPE_IMAGE);
    KY_OK_(ky_img_convert(c2, f, KY_F32, 0.5, -1));
    cv::Mat ref;
    parts[2].convertTo(ref, CV_32F, 0.5, -1);
    // Halves are exact in float, so no rounding tolerance is needed.
    EXPECT_EQ(cv::norm(getImage(f), ref, cv::NORM_INF), 0);
    double v;
    KY_OK_(ky_img_getValueSubPix(f, 2.5, 3.25, 0, &v));
    // Bilinear by hand: x = 2.5 weighs columns 2 and 3 equally, y = 3.25 gives row 3 a weight of
    // 0.75 and row 4 of 0.25. at() takes the row first.
    double e = 0.75 * (0.5 * ref.at<float>(3, 2) + 0.5 * ref.at<float>(3, 3)) + 0.25 * (0.5 * ref.at<float>(4, 2) + 0.5 * ref.at<float>(4, 3));
    EXPECT_NEAR(v, e, 1e-5);
    // Column 39 is the last, so x = 39.5 has no right neighbour to interpolate with.
    EXPECT_EQ(ky_img_getValueSubPix(f, 39.5, 0, 0, &v), KY_ERR_OUT_OF_RANGE);
}

TEST(Images, TileAndEntropy) {
    Obj a(KY_TYPE_IMAGE), b(KY_TYPE_IMAGE), list(KY_TYPE_LIST), out(KY_TYPE_IMAGE);
    KY_OK_(ky_img_genConst(a, 4, 3, 1, KY_U8, 10));
    KY_OK_(ky_img_genConst(b, 2, 5, 1, KY_U8, 20));
    KY_OK_(ky_list_append(list, a));
    KY_OK_(ky_list_append(list, b));
    KY_OK_(ky_list_append(list, a));
    // Two images per row. Each cell is as large as the largest width and height, 4 x 5, and three
    // images need two rows: 8 x 10.
    KY_OK_(ky_img_tile(list, out, 2));
    EXPECT_EQ(ky_img_width(out), 8);
    EXPECT_EQ(ky_img_height(out), 10);
    double v;
    // Column 4, row 4 is the bottom left pixel of b, which sits at the top left of the second
    // cell. The later probe at (7, 9) falls in the unused fourth cell, which stays 0.
    KY_OK_(ky_img_getValue(out, 4, 4, 0, &v));
    EXPECT_EQ(v, 20);
    KY_OK_(ky_img_getValue(out, 7, 9, 0, &v));
    EXPECT_EQ(v, 0);
    double ent, an;
    KY_OK_(ky_img_entropy(a, &ent, &an));
    EXPECT_EQ(ent, 0);
    cv::Mat half(4, 4, CV_8U, cv::Scalar(0));
    half(cv::Rect(0, 0, 4, 2)).setTo(255);
    setImage(a, half);
    KY_OK_(ky_img_entropy(a, &ent, &an));
    // Two grey values with probability 1/2 each give exactly 1 bit.
    EXPECT_DOUBLE_EQ(ent, 1.0);
    EXPECT_EQ(ky_img_entropy(out, nullptr, &an), KY_ERR_NULL_POINTER);
}

TEST(Matrices, AccessRowsColumnsRangesAndSort) {
    Obj m(KY_TYPE_MATRIX), sub(KY_TYPE_MATRIX), sorted(KY_TYPE_MATRIX), idx(KY_TYPE_IMAGE);
    // Stored row by row: {3, 1, 2} and {9, 7, 8}.
    const double data[6] = {3, 1, 2, 9, 7, 8};
    KY_OK_(ky_mat_genData(m, 2, 3, data));
    EXPECT_EQ(ky_mat_rows(m), 2);
    EXPECT_EQ(ky_mat_cols(m), 3);
    double row[3], col[2], v;
    // A length of -1 skips the check of the buffer's size; a given length that is too short for
    // the three columns is refused.
    KY_OK_(ky_mat_getRow(m, 1, row, -1));
    EXPECT_EQ(std::vector<double>(row, row + 3), (std::vector<double>{9, 7, 8}));
    EXPECT_EQ(ky_mat_getRow(m, 1, row, 2), KY_ERR_BUFFER_SMALL);
    KY_OK_(ky_mat_getCol(m, 2, col, 2));
    EXPECT_EQ(std::vector<double>(col, col + 2), (std::vector<double>{2, 8}));
    const double nr[3] = {4, 5, 6};
    // Writing a row needs its exact length, and a wrong one is a bad argument, not a small buffer.
    EXPECT_EQ(ky_mat_setRow(m, 0, nr, 2), KY_ERR_BAD_ARGUMENT);
    KY_OK_(ky_mat_setRow(m, 0, nr, 3));
    // `col` still holds {2, 8} from the read above, so the matrix is now {2, 5, 6} and {8, 7, 8}.
    KY_OK_(ky_mat_setCol(m, 0, col, 2));
    KY_OK_(ky_mat_getValue(m, 1, 0, &v));
    EXPECT_EQ(v, 8);
    double range[3];
    // Counts through the matrix row by row from element 2, across the row's end: 6, then 8, 7.
    // Starting at 4, three values would pass the sixth and last.
    KY_OK_(ky_mat_getRange(m, 2, 3, range));
    EXPECT_EQ(std::vector<double>(range, range + 3), (std::vector<double>{6, 8, 7}));
    EXPECT_EQ(ky_mat_getRange(m, 4, 3, range), KY_ERR_OUT_OF_RANGE);
    KY_OK_(ky_mat_getSub(m, sub, 0, 1, 2, 2));
    KY_OK_(ky_mat_setSub(m, sub, 0, 0));
    // A matrix block that does not fit is refused, where ky_img_setSub clips it.
    EXPECT_EQ(ky_mat_setSub(m, sub, 1, 2), KY_ERR_OUT_OF_RANGE);
    KY_OK_(ky_mat_sort(m, sorted, 0, 0));
    KY_OK_(ky_mat_getRow(sorted, 0, row, 3));
    // Not strict, since the block copy has made the first row {5, 6, 6}.
    EXPECT_TRUE(row[0] <= row[1] && row[1] <= row[2]);
    KY_OK_(ky_mat_sortIndex(m, idx, 0, 1));
    EXPECT_EQ(ky_img_dataType(idx), KY_F32);
    KY_OK_(ky_mat_genEye(m, 3));
    KY_OK_(ky_mat_getValue(m, 2, 2, &v));
    EXPECT_EQ(v, 1);
    KY_OK_(ky_mat_reshape(m, 1, 9));
    EXPECT_EQ(ky_mat_cols(m), 9);
    EXPECT_EQ(ky_mat_reshape(m, 2, 5), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_mat_genConst(m, -2, 3, 0), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_mat_genConst(m, 1 << 20, 1 << 20, 0), KY_ERR_TOO_LARGE);
    // Clearing empties the object but keeps its handle usable, so the read afterwards reports an
    // empty object and not an invalid handle.
    KY_OK_(ky_obj_clear(m));
    EXPECT_EQ(ky_mat_isValid(m), 0);
    EXPECT_EQ(ky_mat_getValue(m, 0, 0, &v), KY_ERR_EMPTY_OBJECT);
}

// A display latch read while another thread converts into it, alternating
// two sizes and two colours: every copy is one whole frame (its size and
// all its pixels agree with one of the two conversions).
TEST(DisplayLatch, CopiesAreWholeFramesWhileConversionsRun) {
    constexpr uint64_t kLatch = 0x7100;
    struct Kind {
        // The sizes differ in both width and height, so a frame put together from two conversions
        // can't match either kind. 0x28 is 40 and 0xC8 is 200: a pixel has the same value whether
        // it comes from the image or from the fill around it.
        int32_t width, height;
        uint8_t value;
        uint32_t colour;  // the fill, the same grey as the image
    } kinds[] = {{64, 48, 40, 0xFF282828u}, {32, 40, 200, 0xFFC8C8C8u}};
    Obj images[2] = {Obj(KY_TYPE_IMAGE), Obj(KY_TYPE_IMAGE)};
    for (int i = 0; i < 2; ++i) setImage(images[i], cv::Mat(8, 8, CV_8UC1, cv::Scalar(kinds[i].value)));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int n = 0; n < 2000; ++n) {
            const Kind& k = kinds[n % 2];
            int32_t frame = 0, bytes = 0;
            int64_t stamp = 0;
            if (ky_hmi_latchConvertImage(images[n % 2], &frame, &bytes, k.width, k.height, k.colour, &stamp, kLatch) !=
                0) {
                // Leaves the loop but not the thread function, so `done` is still set and the
                // reading loop can end.
                ADD_FAILURE() << "conversion " << n;
                break;
            }
        }
        done = true;
    });
    // Large enough for the bigger kind, 64 x 48 at 4 bytes a pixel, so no copy in the loop may
    // fail for want of room.
    std::vector<uint8_t> px(64 * 48 * 4);
    int copies = 0, last = 0;
    int32_t w = 0, h = 0, frame = 0;
    while (!done.load()) {
        int32_t r = ky_hmi_latchCopy(kLatch, px.data(), static_cast<int64_t>(px.size()), &w, &h, &frame);
        if (r == KY_ERR_EMPTY_OBJECT) continue;  // no frame yet
        ASSERT_EQ(r, 0) << errText(r);
        // The same frame may be copied twice, so equal numbers are fine; going back is not.
        ASSERT_GE(frame, last);
        last = frame;
        // The width decides which conversion this should be; the height and the pixels then have
        // to agree with it.
        const Kind& k = w == kinds[0].width ? kinds[0] : kinds[1];
        ASSERT_EQ(w, k.width);
        ASSERT_EQ(h, k.height) << "frame " << frame;
        for (int32_t i = 0; i < w * h; ++i)
            ASSERT_EQ(px[4 * static_cast<size_t>(i)], k.value) << "frame " << frame << " pixel " << i;
        ++copies;
    }
    writer.join();
    // Guards against a run in which the loop never got a frame and so checked nothing.
    EXPECT_GT(copies, 0);
    // Too small a buffer: refused, the size told.
    EXPECT_EQ(ky_hmi_latchCopy(kLatch, px.data(), 16, &w, &h, nullptr), KY_ERR_BUFFER_SMALL);
    // The writer has been joined, so the frame is settled: the last conversion, n = 1999, is odd
    // and therefore of the second kind, 32 x 40.
    EXPECT_EQ(w * h * 4, 32 * 40 * 4);
    // The small buffer does not matter here: a latch with no frame is reported as empty first.
    EXPECT_EQ(ky_hmi_latchCopy(kLatch + 1, px.data(), 16, &w, &h, nullptr), KY_ERR_EMPTY_OBJECT);
    EXPECT_EQ(ky_hmi_releaseLatches(), 0);
}
