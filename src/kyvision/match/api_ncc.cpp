// Entry points of normalised cross-correlation matching (ky_match_ncc...)
// and of the plain template searches (ky_match_...Templ).
#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "kyvision/core/core.hpp"
#include "kyvision/core/image_ops.hpp"

using namespace ky;

// ------------------------------------------------------------ NCC matching
namespace {
// Returns a plain reference: the local shared_ptr ends here, so the model must stay alive through
// its handle while the caller uses it. A handle that resolves to another type gives
// KY_ERR_WRONG_TYPE, one that resolves to nothing KY_ERR_INVALID_HANDLE.
NccModelObj& nccModel(KyHandle h, bool mustBeFilled = true) {
    auto m = std::dynamic_pointer_cast<NccModelObj>(lookThrough(h));
    check(m != nullptr, lookup(h) ? KY_ERR_WRONG_TYPE : KY_ERR_INVALID_HANDLE);
    check(!mustBeFilled || !m->empty(), KY_ERR_EMPTY_OBJECT);
    return *m;
}
cv::Mat gray8(const cv::Mat& m) {
    // Shares the pixels of m at first. The conversions below change the type and so write to a new
    // buffer; a single-channel float image comes back still sharing its pixels, so callers must
    // not write to the result.
    cv::Mat g = m;
    if (g.channels() == 3) cv::cvtColor(g, g, cv::COLOR_RGB2GRAY);
    else if (g.channels() == 4) cv::cvtColor(g, g, cv::COLOR_RGBA2GRAY);
    else if (g.channels() != 1) fail(KY_ERR_WRONG_TYPE);
    // Values are not rescaled: 200 becomes 200.0. matchTemplate needs image and template of one
    // type, so going to float lets an 8-bit template meet a 16-bit image.
    if (g.depth() != CV_32F) g.convertTo(g, CV_32F);
    return g;
}
// The boxes of template matches: the template centred on the reported
// point (the centre of its middle pixel, (w - 1) / 2, (h - 1) / 2).
std::shared_ptr<const MatchBoxes> templateBoxes(cv::Size t, int32_t angleCol) {
    auto b = std::make_shared<MatchBoxes>();
    b->angleCol = angleCol;
    // The score follows the angle, if there is one: angleCol 2 gives column 3 of (row, column,
    // angle, score), -1 gives column 2 of (row, column, score).
    b->scoreCol = angleCol >= 0 ? angleCol + 1 : 2;
    // Relative to the reported point and out to the pixel edges: 5 pixels span -0.5 to 4.5 around
    // centre 2, hence -2.5 to 2.5.
    b->boxes.emplace_back(-t.width / 2.0, -t.height / 2.0, t.width, t.height);
    return b;
}
int32_t nccCreate(KyHandle templ, KyHandle region, KyHandle model, int32_t levels, double a0, double ext) {
    return guard([&] {
        auto t = filled<ImageObj>(templ);
        auto m = getThrough<NccModelObj>(model);
        check(levels >= 0 && levels <= 8, KY_ERR_BAD_ARGUMENT);
        cv::Rect box(0, 0, t->mat.cols, t->mat.rows);
        Region domain = rectangle(0, 0, t->mat.rows - 1, t->mat.cols - 1);
        if (region != 0) {
            auto r = filled<RegionObj>(region);
            cv::Mat mask;
            // Drawn at the template's size, so the bounding box taken from the mask lies inside
            // the template and can crop it.
            toMask(r->re, mask, t->mat.rows, t->mat.cols);
            cv::Rect b = cv::boundingRect(mask);
            check(!b.empty(), KY_ERR_EMPTY_OBJECT);
            box = b;
            // Cut to the box like the pixels, so the domain counts from the crop's corner:
            // template pixel (12, 25) in a box starting at (10, 20) becomes (2, 5).
            domain = fromMask(mask(b));
        }
        check(box.width >= 3 && box.height >= 3, KY_ERR_BAD_ARGUMENT);
        // Without the clone the crop would share pixels with the template image, and later changes
        // to that image would alter the model.
        m->set(t->mat(box).clone(), std::move(domain), levels, a0, ext);
    });
}
}  // namespace

extern "C" KY_API int32_t ky_match_nccCreate(KyHandle templ, KyHandle model, int32_t levels, double a0, double ext) {
    return nccCreate(templ, 0, model, levels, a0, ext);
}
extern "C" KY_API int32_t ky_match_nccCreateRe(KyHandle templ, KyHandle region, KyHandle model, int32_t levels,
                                               double a0, double ext) {
    // nccCreate reads 0 as "whole template", so a missing region has to be refused before the
    // call.
    if (region == 0) return KY_ERR_INVALID_HANDLE;
    return nccCreate(templ, region, model, levels, a0, ext);
}

// Matches as matrix rows (row, column, angle, score), best first; peaks
// closer than half the template are one match.
extern "C" KY_API int32_t ky_match_nccFind(KyHandle image, KyHandle model, KyHandle matches, double minScore,
                                           int32_t maxMatches) {
    return guard([&] {
        auto img = filled<ImageObj>(image);
        NccModelObj& m = nccModel(model);
        auto out = getThrough<MatrixObj>(matches);
        check(maxMatches >= 1 && maxMatches <= 1000, KY_ERR_BAD_ARGUMENT);
        cv::Mat g = gray8(img->mat), t = gray8(m.templ());
        // The score map has one entry per position where the template fits completely: a 100 x 80
        // image and a 20 x 10 template give 81 x 71.
        check(g.cols >= t.cols && g.rows >= t.rows, KY_ERR_OUT_OF_RANGE);
        cv::Mat score;
        cv::matchTemplate(g, t, score, cv::TM_CCOEFF_NORMED);
        std::vector<cv::Vec4d> found;
        cv::Mat work = score.clone();
        // Greedy search: each pass takes the highest score left and blanks its surroundings, which
        // is what puts the rows in best-first order.
        while (static_cast<int32_t>(found.size()) < maxMatches) {
            double best;
            cv::Point at;
            cv::minMaxLoc(work, nullptr, &best, nullptr, &at);
            // Written as a negation so that a NaN on either side ends the loop too.
            if (!(best >= minScore)) break;
            // The peak is the template's upper left corner. With 5 rows and 8 columns, a peak at
            // row 40, column 30 is reported as (42, 33.5). The search does not rotate the
            // template, so the angle is 0.
            found.push_back({at.y + (t.rows - 1) / 2.0, at.x + (t.cols - 1) / 2.0, 0.0, best});
            cv::Rect blank(at.x - t.cols / 2, at.y - t.rows / 2, t.cols, t.rows);
            // The intersection keeps the blanked area inside the map for peaks near its border. -2
            // lies below the correlation range of -1 to 1.
            work(blank & cv::Rect(0, 0, work.cols, work.rows)).setTo(-2.0f);
        }
        // Without a match this is a matrix of 0 rows, not an error.
        cv::Mat r(static_cast<int>(found.size()), 4, CV_64F);
        for (int i = 0; i < r.rows; ++i)
            for (int j = 0; j < 4; ++j) r.at<double>(i, j) = found[static_cast<size_t>(i)][j];
        out->mat = r;
        out->setMatchBoxes(templateBoxes(t.size(), 2));
    });
}

extern "C" KY_API int32_t ky_match_nccTempl(KyHandle model, KyHandle* templ) {
    return guard([&] {
        check(templ != nullptr, KY_ERR_NULL_POINTER);
        // An empty model has no template: 0.
        NccModelObj& m = nccModel(model, false);
        *templ = m.empty() ? 0 : m.templateHandle();
    });
}
extern "C" KY_API int32_t ky_match_nccRegion(KyHandle model, KyHandle* region) {
    return guard([&] {
        check(region != nullptr, KY_ERR_NULL_POINTER);
        NccModelObj& m = nccModel(model, false);
        *region = m.empty() ? 0 : m.regionHandle();
    });
}
extern "C" KY_API int32_t ky_match_nccParams(KyHandle model, double* a0, double* ext, double* step, int32_t* levels,
                                             int32_t* points) {
    return guard([&] {
        // All five pointers are checked before the first write, so a null one leaves the other
        // outputs untouched.
        check(a0 && ext && step && levels && points, KY_ERR_NULL_POINTER);
        NccModelObj& m = nccModel(model);
        *a0 = m.angleStart();
        *ext = m.angleExtent();
        *step = 0.0;
        *levels = m.levels();
        *points = static_cast<int32_t>(m.region().area());
    });
}

// ------------------------------------------------------------ plain templates
namespace {
cv::Mat greyF(KyHandle h) {
    auto img = filled<ImageObj>(h);
    return gray8(img->mat);
}
// Sub-pixel offset of a peak from the parabola through it and its two
// neighbours along one axis.
double peakOffset(double a, double b, double c) {
    // With 0.6, 0.9, 0.8 the denominator is -0.4 and the offset 0.25, towards the larger
    // neighbour. A minimum works as well, since both signs flip.
    double den = a - 2 * b + c;
    if (den == 0) return 0;
    double d = 0.5 * (a - c) / den;
    return std::clamp(d, -0.5, 0.5);
}
}  // namespace

extern "C" KY_API int32_t ky_match_fastTempl(KyHandle image, KyHandle templ, double* score) {
    return guard([&] {
        check(score != nullptr, KY_ERR_NULL_POINTER);
        cv::Mat g = greyF(image), t = greyF(templ);
        check(g.size() == t.size(), KY_ERR_TYPE_MISMATCH);
        cv::Scalar mg, sg, mt, st;
        cv::meanStdDev(g, mg, sg);
        cv::meanStdDev(t, mt, st);
        // A uniform image or template correlates with nothing: 0.
        if (sg[0] <= 1e-9 || st[0] <= 1e-9) {
            *score = 0;
            // Leaves only the lambda; guard still supplies the function's status.
            return;
        }
        // Removing the means cancels a brightness offset and the norms below cancel a positive
        // gain, so an image equal to 2 * templ + 10 scores 1.
        cv::Mat a = g - mg[0], b = t - mt[0];
        *score = std::clamp(a.dot(b) / (std::sqrt(a.dot(a)) * std::sqrt(b.dot(b))), -1.0, 1.0);
    });
}

extern "C" KY_API int32_t ky_match_bestTempl(KyHandle image, KyHandle templ, int32_t method, double* row, double* col,
                                             double* score) {
    return guard([&] {
        check(row && col && score, KY_ERR_NULL_POINTER);
        check(method == 0 || method == 1, KY_ERR_BAD_ARGUMENT);
        cv::Mat g = greyF(image), t = greyF(templ);
        check(g.cols >= t.cols && g.rows >= t.rows, KY_ERR_OUT_OF_RANGE);
        cv::Mat r;
        cv::matchTemplate(g, t, r, method == 0 ? cv::TM_CCOEFF_NORMED : cv::TM_SQDIFF);
        double lo, hi;
        cv::Point pLo, pHi;
        cv::minMaxLoc(r, &lo, &hi, &pLo, &pHi);
        // Squared differences are best at their minimum. The score then reads the other way round:
        // it is the mean squared difference per pixel, 0 for a perfect fit, taken at the
        // whole-pixel peak.
        cv::Point p = method == 0 ? pHi : pLo;
        // The peak to a fraction of a pixel (parabola per axis).
        double dx = 0, dy = 0;
        // A peak on the map's border lacks a neighbour for the parabola and keeps its whole-pixel
        // position on that axis.
        if (p.x > 0 && p.x < r.cols - 1)
            dx = peakOffset(r.at<float>(p.y, p.x - 1), r.at<float>(p.y, p.x), r.at<float>(p.y, p.x + 1));
        if (p.y > 0 && p.y < r.rows - 1)
            dy = peakOffset(r.at<float>(p.y - 1, p.x), r.at<float>(p.y, p.x), r.at<float>(p.y + 1, p.x));
        *row = p.y + dy + (t.rows - 1) / 2.0;
        *col = p.x + dx + (t.cols - 1) / 2.0;
        *score = method == 0 ? hi : std::max(0.0, lo) / static_cast<double>(t.total());
    });
}

extern "C" KY_API int32_t ky_match_multiTempl(KyHandle image, KyHandle templ, KyHandle matches, double minScore,
                                              int32_t maxMatches) {
    return guard([&] {
        check(maxMatches >= 1 && maxMatches <= 100000, KY_ERR_BAD_ARGUMENT);
        check(std::isfinite(minScore) && minScore <= 1, KY_ERR_BAD_ARGUMENT);
        cv::Mat g = greyF(image), t = greyF(templ);
        auto out = getThrough<MatrixObj>(matches);
        check(g.cols >= t.cols && g.rows >= t.rows, KY_ERR_OUT_OF_RANGE);
        cv::Mat work;
        cv::matchTemplate(g, t, work, cv::TM_CCOEFF_NORMED);
        std::vector<cv::Vec3d> found;
        while (static_cast<int32_t>(found.size()) < maxMatches) {
            double best;
            cv::Point at;
            // Scans the whole map again for every match, so the time grows with the number of
            // matches times the map size.
            cv::minMaxLoc(work, nullptr, &best, nullptr, &at);
            if (!(best >= minScore)) break;
            found.push_back({at.y + (t.rows - 1) / 2.0, at.x + (t.cols - 1) / 2.0, best});
            // Peaks nearer than half the template are the same match.
            cv::Rect blank(at.x - t.cols / 2, at.y - t.rows / 2, t.cols, t.rows);
            work(blank & cv::Rect(0, 0, work.cols, work.rows)).setTo(-2.0f);
        }
        cv::Mat r(static_cast<int>(found.size()), 3, CV_64F);
        for (int i = 0; i < r.rows; ++i)
            for (int j = 0; j < 3; ++j) r.at<double>(i, j) = found[static_cast<size_t>(i)][j];
        out->mat = r;
        out->setMatchBoxes(templateBoxes(t.size(), -1));
    });
}
