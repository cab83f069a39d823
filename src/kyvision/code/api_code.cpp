// Entry points of the code family (ky_code_): bar codes and 2D codes.
//
// A list of codes holds one element per code, itself a list of three
// objects: a closed contour of the four corners (clockwise from the upper
// left corner of the symbol as read), a 1 x 1 matrix with the symbology
// code, and a file list with the decoded text and the symbology's name. It
// is a plain list, so it can be copied, stored in object files and drawn
// (the contours) like any other.
#include <algorithm>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "kyvision/code/code_reader.hpp"
#include "kyvision/core/core.hpp"

using namespace ky;

namespace {

constexpr int kMaxCodes = 1000;

int32_t copyText(const std::string& s, char* buffer, int32_t maxLen) {
    if (!buffer) return KY_ERR_NULL_POINTER;
    if (maxLen <= 0) return KY_ERR_BAD_ARGUMENT;
    const size_t n = std::min(s.size(), static_cast<size_t>(maxLen) - 1);
    std::memcpy(buffer, s.data(), n);
    buffer[n] = 0;
    return n < s.size() ? KY_ERR_BUFFER_SMALL : KY_OK;
}

ObjPtr codeElement(const code::Found& f) {
    auto c = std::make_shared<ContourObj>();
    for (const auto& q : f.quad) c->points.push_back(q);
    c->closed = true;
    auto m = std::make_shared<MatrixObj>();
    m->mat = cv::Mat(1, 1, CV_64F, cv::Scalar(f.type));
    auto t = std::make_shared<FileListObj>();
    t->paths = {f.text, code::symbologyName(f.type)};
    auto e = std::make_shared<ListObj>();
    e->setItems({c, m, t});
    return e;
}

struct CodeView {
    std::shared_ptr<ContourObj> corners;
    int32_t type = 0;
    std::string text, name;
};

// Code index of a list of codes; KY_ERR_OUT_OF_RANGE outside, and
// KY_ERR_WRONG_TYPE for an element that is not a code.
CodeView codeAt(KyHandle codes, int32_t index) {
    auto l = getThrough<ListObj>(codes);
    check(index >= 0 && static_cast<size_t>(index) < l->size(), KY_ERR_OUT_OF_RANGE);
    auto e = std::dynamic_pointer_cast<ListObj>(l->at(static_cast<size_t>(index)));
    check(e != nullptr && e->size() == 3, KY_ERR_WRONG_TYPE);
    CodeView v;
    v.corners = std::dynamic_pointer_cast<ContourObj>(e->at(0));
    auto m = std::dynamic_pointer_cast<MatrixObj>(e->at(1));
    auto t = std::dynamic_pointer_cast<FileListObj>(e->at(2));
    check(v.corners && v.corners->points.size() == 4 && m && m->mat.total() == 1 && t && t->paths.size() == 2,
          KY_ERR_WRONG_TYPE);
    v.type = static_cast<int32_t>(m->mat.at<double>(0));
    v.text = t->paths[0];
    v.name = t->paths[1];
    return v;
}

int32_t readInto(KyHandle image, KyHandle codes, uint64_t symbologies, int32_t maxCodes, bool dots) {
    return guard([&] {
        auto img = filled<ImageObj>(image);
        auto out = getThrough<ListObj>(codes);
        check(maxCodes >= 0 && maxCodes <= kMaxCodes, KY_ERR_BAD_ARGUMENT);
        code::ReadRequest req;
        req.symbologies = symbologies;
        req.maxCodes = maxCodes == 0 ? kMaxCodes : maxCodes;
        req.dotPeen = dots;
        const auto found = code::readCodes(code::toGrey8(img->mat), req);
        std::vector<ObjPtr> items;
        for (const auto& f : found) items.push_back(codeElement(f));
        out->setItems(std::move(items));
    });
}

}  // namespace

extern "C" KY_API int32_t ky_code_maskBar(KyHandle image, KyHandle region, int32_t* found) {
    return guard([&] {
        check(found != nullptr, KY_ERR_NULL_POINTER);
        auto img = filled<ImageObj>(image);
        auto re = getThrough<RegionObj>(region);
        const cv::Mat g = code::toGrey8(img->mat);
        cv::Mat mask = cv::Mat::zeros(g.size(), CV_8U);
        bool any = false;
        for (const auto& c : code::locateCandidates(g, 64)) {
            if (!c.linear) continue;
            cv::Point2f p[4];
            c.box.points(p);
            std::vector<cv::Point> poly;
            for (auto& q : p) poly.emplace_back(cvRound(q.x), cvRound(q.y));
            cv::fillConvexPoly(mask, poly, cv::Scalar(255));
            any = true;
        }
        re->re = fromMask(mask);
        *found = any && !re->re.empty() ? 1 : 0;
    });
}

extern "C" KY_API int32_t ky_code_read(KyHandle image, KyHandle codes, int32_t type, int32_t maxCodes) {
    const uint64_t sel = code::selection(type);
    if (!sel) {
        // the handles are checked first, as everywhere
        const int32_t rc = guard([&] {
            filled<ImageObj>(image);
            getThrough<ListObj>(codes);
        });
        return rc ? rc : KY_ERR_BAD_ARGUMENT;
    }
    return readInto(image, codes, sel, maxCodes, false);
}

extern "C" KY_API int32_t ky_code_DMNRead(KyHandle image, KyHandle codes, int32_t maxCodes) {
    return readInto(image, codes, code::bit(code::kDataMatrix), maxCodes, false);
}

extern "C" KY_API int32_t ky_code_DMDotRead(KyHandle image, KyHandle codes, int32_t maxCodes) {
    return readInto(image, codes, code::bit(code::kDataMatrix), maxCodes, true);
}

extern "C" KY_API int32_t ky_code_string(KyHandle codes, int32_t index, char* text, int32_t maxLen) {
    int32_t rc = KY_OK;
    const int32_t g = guard([&] {
        check(text != nullptr, KY_ERR_NULL_POINTER);
        rc = copyText(codeAt(codes, index).text, text, maxLen);
    });
    return g ? g : rc;
}

extern "C" KY_API int32_t ky_code_type(KyHandle codes, int32_t index, int32_t* type) {
    return guard([&] {
        check(type != nullptr, KY_ERR_NULL_POINTER);
        *type = codeAt(codes, index).type;
    });
}

extern "C" KY_API int32_t ky_code_typeString(KyHandle codes, int32_t index, char* text, int32_t maxLen) {
    int32_t rc = KY_OK;
    const int32_t g = guard([&] {
        check(text != nullptr, KY_ERR_NULL_POINTER);
        rc = copyText(codeAt(codes, index).name, text, maxLen);
    });
    return g ? g : rc;
}

extern "C" KY_API int32_t ky_code_pos(KyHandle codes, int32_t index, double* corners) {
    return guard([&] {
        check(corners != nullptr, KY_ERR_NULL_POINTER);
        const auto v = codeAt(codes, index);
        for (size_t i = 0; i < 4; ++i) {
            corners[2 * i] = v.corners->points[i].y;
            corners[2 * i + 1] = v.corners->points[i].x;
        }
    });
}
