// Entry points of the image family (ky_img_).
#include <cmath>

#include "kyvision/core/core.hpp"
#include "kyvision/core/image_ops.hpp"

using namespace ky;

namespace {

// Does not ask for pixels, so it serves destinations and the calls that accept an empty image;
// code that reads pixels goes through pixels() below.
std::shared_ptr<ImageObj> image(KyHandle h) { return getThrough<ImageObj>(h); }
// an image that must hold pixels
std::shared_ptr<ImageObj> pixels(KyHandle h) { return filled<ImageObj>(h); }

// Runs f on the matrix of an image that holds pixels and returns its result. The status of guard
// is dropped and v starts at 0, so a bad handle, another object type and an empty image all come
// back as 0. Callers that need the reason must use ky_img_info instead.
template <class F>
int32_t accessor(KyHandle h, F&& f) {
    int32_t v = 0;
    guard([&] {
        auto i = image(h);
        if (!i->mat.empty()) v = f(i->mat);
    });
    return v;
}

}  // namespace

// The public order is width, height, while OpenCV takes rows, columns, hence the swap in create.
extern "C" KY_API int32_t ky_img_genConst(KyHandle img, int32_t w, int32_t h, int32_t ch, int32_t type, double v) {
    return guard([&] {
        auto i = image(img);
        int d = depthOf(type);
        checkImageSize(w, h, ch, d);
        // create keeps the present buffer when size and type already match, so a pointer from
        // ky_img_getPointer then stays valid and sees the new fill; otherwise a new buffer is
        // allocated. CV_MAKETYPE joins depth and channels: 8-bit unsigned with 3 channels gives
        // CV_8UC3.
        i->mat.create(h, w, CV_MAKETYPE(d, ch));
        // The value is saturated to the pixel type: 300 in an 8-bit unsigned image is stored as
        // 255.
        i->mat.setTo(cv::Scalar::all(v));
    });
}

extern "C" KY_API int32_t ky_img_genData(KyHandle img, int32_t w, int32_t h, int32_t ch, int32_t type,
                                         const void* data, int64_t rowBytes) {
    return guard([&] {
        auto i = image(img);
        int d = depthOf(type);
        checkImageSize(w, h, ch, d);
        // Tested after the size, so a call with both a bad size and a null pointer reports the
        // size.
        check(data != nullptr, KY_ERR_NULL_POINTER);
        // The old pixels are replaced once imageFromData has returned; if it throws, the image
        // stays as it was.
        i->mat = imageFromData(w, h, ch, d, data, rowBytes);
    });
}

// Lends the image's own buffer without copying. The pointer holds as long as the image keeps that
// buffer, so a call that gives the image a new matrix ends its use. rowBytes is the real distance
// between row starts, which can be larger than the bytes of the pixels in a row.
extern "C" KY_API int32_t ky_img_getPointer(KyHandle img, void** data, int64_t* rowBytes) {
    return guard([&] {
        check(data && rowBytes, KY_ERR_NULL_POINTER);
        auto i = pixels(img);
        *data = i->mat.data;
        *rowBytes = static_cast<int64_t>(i->mat.step[0]);
    });
}

// An empty source is accepted and leaves the destination empty. The clone gives the destination
// its own buffer, because a plain cv::Mat assignment would let later writes to one image show in
// the other.
extern "C" KY_API int32_t ky_img_copy(KyHandle src, KyHandle dst) {
    return guard([&] {
        auto s = image(src);
        auto d = image(dst);
        // Compares the resolved objects, not the handles, so copying an image onto itself is a
        // successful no-op.
        if (s != d) d->mat = s->mat.clone();
    });
}

// Fills in place: size, type and buffer stay the same, and an empty image is an error because
// there is no size to fill.
extern "C" KY_API int32_t ky_img_setConst(KyHandle img, double v) {
    return guard([&] { pixels(img)->mat.setTo(cv::Scalar::all(v)); });
}

extern "C" KY_API int32_t ky_img_reshape(KyHandle img, int32_t w, int32_t h, int32_t ch) {
    return guard([&] {
        auto i = pixels(img);
        // The result is assigned after reshapeImage returns, so a refused shape leaves the image
        // unchanged.
        i->mat = reshapeImage(i->mat, w, h, ch);
    });
}

extern "C" KY_API int32_t ky_img_width(KyHandle img) { return accessor(img, [](const cv::Mat& m) { return m.cols; }); }
extern "C" KY_API int32_t ky_img_height(KyHandle img) { return accessor(img, [](const cv::Mat& m) { return m.rows; }); }
extern "C" KY_API int32_t ky_img_channels(KyHandle img) {
    return accessor(img, [](const cv::Mat& m) { return m.channels(); });
}
// Returns the library's own type code, the kind ky_img_genConst takes, not OpenCV's type number.
extern "C" KY_API int32_t ky_img_dataType(KyHandle img) {
    return accessor(img, [](const cv::Mat& m) { return dataTypeOf(m); });
}
// Bytes of one channel value, not of a whole pixel: a 3-channel 32-bit float image gives 4, not
// 12.
extern "C" KY_API int32_t ky_img_valueSize(KyHandle img) {
    return accessor(img, [](const cv::Mat& m) { return static_cast<int32_t>(m.elemSize1()); });
}
// The lambda runs just for an image that holds pixels, so 1 means both that the handle names an
// image and that it is not empty.
extern "C" KY_API int32_t ky_img_isValid(KyHandle img) { return accessor(img, [](const cv::Mat&) { return 1; }); }

// Unlike ky_img_getPointer, rowBytes here is the packed width, without padding at the row end. An
// 8-bit, 3-channel image of 640 x 480 gives 640 * 3 = 1920 and 1920 * 480 = 921600. The six
// outputs are required together, and nothing is written if one is null or the image is empty.
extern "C" KY_API int32_t ky_img_info(KyHandle img, int32_t* w, int32_t* h, int32_t* ch, int32_t* type,
                                      int32_t* rowBytes, int32_t* totalBytes) {
    return guard([&] {
        check(w && h && ch && type && rowBytes && totalBytes, KY_ERR_NULL_POINTER);
        auto i = pixels(img);
        *w = i->mat.cols;
        *h = i->mat.rows;
        *ch = i->mat.channels();
        *type = dataTypeOf(i->mat);
        *rowBytes = static_cast<int32_t>(i->mat.cols * i->mat.elemSize());
        *totalBytes = static_cast<int32_t>(*rowBytes * static_cast<int64_t>(i->mat.rows));
    });
}

extern "C" KY_API int32_t ky_img_getValue(KyHandle img, int32_t x, int32_t y, int32_t ch, double* v) {
    return guard([&] {
        check(v != nullptr, KY_ERR_NULL_POINTER);
        auto i = pixels(img);
        // checkPixel takes x before y, but readAt takes row before column. Keep the swap when
        // editing: on a non-square image the wrong order reads another pixel or leaves the buffer.
        checkPixel(i->mat, x, y, ch);
        *v = readAt(i->mat, y, x, ch);
    });
}

extern "C" KY_API int32_t ky_img_setValue(KyHandle img, int32_t x, int32_t y, int32_t ch, double v) {
    return guard([&] {
        auto i = pixels(img);
        // The position is tested before the write, so a bad coordinate or channel changes nothing.
        checkPixel(i->mat, x, y, ch);
        writeAt(i->mat, y, x, ch, v);
    });
}

extern "C" KY_API int32_t ky_img_getElement(KyHandle img, int32_t x, int32_t y, double v[4]) {
    return guard([&] {
        check(v != nullptr, KY_ERR_NULL_POINTER);
        auto i = pixels(img);
        // Channel 0 exists in any non-empty image, so this tests x and y alone.
        checkPixel(i->mat, x, y, 0);
        // Fills the four outputs whatever the channel count, padding with 0: a 3-channel pixel
        // (10, 20, 30) gives {10, 20, 30, 0}.
        for (int c = 0; c < 4; ++c) v[c] = c < i->mat.channels() ? readAt(i->mat, y, x, c) : 0.0;
    });
}

// Reads one entry of v per channel, so a one-channel image uses v[0] and ignores the rest.
extern "C" KY_API int32_t ky_img_setElement(KyHandle img, int32_t x, int32_t y, const double v[4]) {
    return guard([&] {
        check(v != nullptr, KY_ERR_NULL_POINTER);
        auto i = pixels(img);
        checkPixel(i->mat, x, y, 0);
        for (int c = 0; c < i->mat.channels(); ++c) writeAt(i->mat, y, x, c, v[c]);
    });
}

extern "C" KY_API int32_t ky_img_getSub(KyHandle src, KyHandle dst, int32_t x, int32_t y, int32_t w, int32_t h) {
    return guard([&] {
        auto s = pixels(src);
        auto d = image(dst);
        // An empty or negative rectangle is refused here, with its own error code, before subImage
        // sees it.
        check(w > 0 && h > 0, KY_ERR_BAD_ARGUMENT);
        // The source is held in s and the result assigned last, so src and dst may name the same
        // image.
        d->mat = subImage(s->mat, x, y, w, h);
    });
}

extern "C" KY_API int32_t ky_img_setSub(KyHandle dst, KyHandle src, int32_t x, int32_t y) {
    return guard([&] {
        auto d = pixels(dst);
        auto s = pixels(src);
        // type() covers depth and channel count, so an 8-bit grey image cannot go into an 8-bit
        // colour one; no conversion is made.
        check(s->mat.type() == d->mat.type(), KY_ERR_TYPE_MISMATCH);
        // The last argument tells pasteImage that source and target are one image, where the two
        // areas can overlap.
        pasteImage(d->mat, s->mat, x, y, s == d);
    });
}

extern "C" KY_API int32_t ky_img_getChannel(KyHandle src, KyHandle dst, int32_t ch) {
    return guard([&] {
        auto s = pixels(src);
        auto d = image(dst);
        check(ch >= 0 && ch < s->mat.channels(), KY_ERR_OUT_OF_RANGE);
        // Extracting into a local matrix keeps the operation from writing into the destination's
        // present buffer, which may be shared or may be the source itself.
        cv::Mat out;
        cv::extractChannel(s->mat, out, ch);
        d->mat = out;
    });
}

// Reads a value at a fractional position; pixel centres lie on whole coordinates.
extern "C" KY_API int32_t ky_img_getValueSubPix(KyHandle img, double x, double y, int32_t ch, double* v) {
    return guard([&] {
        check(v != nullptr, KY_ERR_NULL_POINTER);
        auto i = pixels(img);
        const cv::Mat& m = i->mat;
        // NaN and infinity would fail the range test too, but here they are reported as a bad
        // argument rather than as out of range.
        check(std::isfinite(x) && std::isfinite(y), KY_ERR_BAD_ARGUMENT);
        // The last centre is included: in an image 640 wide, x = 639.0 passes and 639.5 does not,
        // since no pixel lies to its right to blend with.
        check(x >= 0 && y >= 0 && x <= m.cols - 1 && y <= m.rows - 1, KY_ERR_OUT_OF_RANGE);
        check(ch >= 0 && ch < m.channels(), KY_ERR_OUT_OF_RANGE);
        *v = valueSubPix(m, x, y, ch);
    });
}

static int32_t splitN(KyHandle src, std::initializer_list<KyHandle> dsts) {
    return guard([&] {
        auto s = pixels(src);
        // The count must match exactly: a 4-channel image cannot be split into three outputs by
        // leaving one out.
        check(s->mat.channels() == static_cast<int>(dsts.size()), KY_ERR_TYPE_MISMATCH);
        std::vector<std::shared_ptr<ImageObj>> outs;
        // Every destination is resolved before one is changed, so a bad handle leaves all outputs
        // as they were.
        for (KyHandle d : dsts) outs.push_back(image(d));
        std::vector<cv::Mat> parts;
        // The planes are new matrices, so the source may also be a destination. If one destination
        // is given twice, the later channel wins.
        cv::split(s->mat, parts);
        for (size_t k = 0; k < outs.size(); ++k) outs[k]->mat = parts[k];
    });
}

extern "C" KY_API int32_t ky_img_split2(KyHandle s, KyHandle d0, KyHandle d1) { return splitN(s, {d0, d1}); }
extern "C" KY_API int32_t ky_img_split3(KyHandle s, KyHandle d0, KyHandle d1, KyHandle d2) {
    return splitN(s, {d0, d1, d2});
}
extern "C" KY_API int32_t ky_img_split4(KyHandle s, KyHandle d0, KyHandle d1, KyHandle d2, KyHandle d3) {
    return splitN(s, {d0, d1, d2, d3});
}

static int32_t mergeN(std::initializer_list<KyHandle> srcs, KyHandle dst) {
    return guard([&] {
        std::vector<cv::Mat> parts;
        for (KyHandle s : srcs) {
            auto i = pixels(s);
            // Size and depth must match the first input. Channel counts are not compared here.
            if (!parts.empty())
                check(i->mat.size() == parts[0].size() && i->mat.depth() == parts[0].depth(), KY_ERR_TYPE_MISMATCH);
            // Pushes a matrix header that shares the pixels; nothing is copied until the merge.
            parts.push_back(i->mat);
        }
        cv::Mat out = mergeImages(parts);
        // The destination is resolved after the merge is complete, so it may be one of the
        // sources, and a failed merge does not touch it.
        image(dst)->mat = out;
    });
}

extern "C" KY_API int32_t ky_img_merge2(KyHandle s0, KyHandle s1, KyHandle d) { return mergeN({s0, s1}, d); }
extern "C" KY_API int32_t ky_img_merge3(KyHandle s0, KyHandle s1, KyHandle s2, KyHandle d) {
    return mergeN({s0, s1, s2}, d);
}
extern "C" KY_API int32_t ky_img_merge4(KyHandle s0, KyHandle s1, KyHandle s2, KyHandle s3, KyHandle d) {
    return mergeN({s0, s1, s2, s3}, d);
}

// Computes value * scale + offset, rounded and saturated for integer types, and keeps the channel
// count. From 8 to 8 bits with scale 2 and offset 10, 50 becomes 110 and 200 becomes 255.
extern "C" KY_API int32_t ky_img_convert(KyHandle src, KyHandle dst, int32_t type, double scale, double offset) {
    return guard([&] {
        auto s = pixels(src);
        auto d = image(dst);
        int dep = depthOf(type);
        check(std::isfinite(scale) && std::isfinite(offset), KY_ERR_BAD_ARGUMENT);
        // A separate output avoids writing through the destination's present buffer, which another
        // matrix header may share.
        cv::Mat out;
        s->mat.convertTo(out, dep, scale, offset);
        d->mat = out;
    });
}

extern "C" KY_API int32_t ky_img_tile(KyHandle list, KyHandle dst, int32_t columns) {
    return guard([&] {
        auto l = getThrough<ListObj>(list);
        check(columns >= 1, KY_ERR_BAD_ARGUMENT);
        // The snapshot shares ownership of the elements, so they stay alive even if another thread
        // clears the list meanwhile.
        auto items = l->snapshot();
        check(!items.empty(), KY_ERR_EMPTY_OBJECT);
        std::vector<cv::Mat> mats;
        for (auto& o : items) {
            auto i = std::dynamic_pointer_cast<ImageObj>(o);
            // The cast also gives null for a missing element, so both cases end as a wrong type.
            check(i != nullptr, KY_ERR_WRONG_TYPE);
            check(!i->mat.empty(), KY_ERR_EMPTY_OBJECT);
            // Types must equal that of the first image; sizes are not compared here.
            if (!mats.empty()) check(i->mat.type() == mats[0].type(), KY_ERR_TYPE_MISMATCH);
            mats.push_back(i->mat);
        }
        cv::Mat out = tileImages(mats, columns);
        image(dst)->mat = out;
    });
}

extern "C" KY_API int32_t ky_img_entropy(KyHandle img, double* entropy, double* anisotropy) {
    return guard([&] {
        check(entropy && anisotropy, KY_ERR_NULL_POINTER);
        auto i = pixels(img);
        // Accepts one-channel 8-bit images alone; other depths have to be converted first.
        check(i->mat.type() == CV_8UC1, KY_ERR_TYPE_MISMATCH);
        greyEntropy(i->mat, *entropy, *anisotropy);
    });
}

