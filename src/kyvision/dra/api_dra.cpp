// Entry points of the drawing family (ky_dra_): shapes, markers, regions,
// contours and text drawn into images in place.
//
// Conventions shared by every operation: positions are (row, column) with
// pixel centres at whole numbers; they are drawn at sub-pixel precision
// (OpenCV's fixed-point `shift`, 1/16 pixel). Angles are radians,
// counter-clockwise as seen on the screen, 0 along the column axis. The
// colour is one byte per channel, lowest byte first: byte 0 is the grey
// value or red, byte 1 green, byte 2 blue, byte 3 the fourth channel;
// 16-bit images get byte x 257, float images the byte value. A thickness
// of 1 .. 255 draws outlines that wide, a negative thickness fills closed
// shapes; 0 counts as 1. The library parameter "DrawAntiAlias" (integer,
// default 0) smooths edges of 8-bit images when nonzero.
#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "kyvision/core/core.hpp"
#include "kyvision/core/op_helpers.hpp"
#include "kyvision/core/sys_ops.hpp"
#include "kyvision/dra/draw.hpp"

using namespace ky;

namespace {

// ------------------------------------------------------------ arguments
void finite(std::initializer_list<double> v) {
    // NaN and infinities are refused here. Angles go through this check alone, since they have no
    // coordinate limit.
    for (double d : v) check(std::isfinite(d), KY_ERR_BAD_ARGUMENT);
}
// The limit is on the magnitude, so negative values pass. Radii and half lengths come through here
// as well, and their callers test separately that they are not below 0.
void position(std::initializer_list<double> v) {
    finite(v);
    for (double d : v) check(std::abs(d) <= kMaxDrawCoord, KY_ERR_BAD_ARGUMENT);
}
// Turns the caller's thickness into OpenCV's: 0 gives 1, 7 stays 7, 256 is an error. Any negative
// value becomes cv::FILLED when `closed` is true and is an error when it is false, because an open
// shape has no inside.
int thicknessOf(int32_t t, bool closed) {
    check(t <= 255, KY_ERR_BAD_ARGUMENT);
    if (t < 0) {
        check(closed, KY_ERR_BAD_ARGUMENT);
        return cv::FILLED;
    }
    return std::max(t, 1);
}

// Runs f on the pixels of a filled image, in place.
template <class F>
int32_t draw(KyHandle image, F f) {
    // The work runs inside guard, whose result is the return code of the entry point. The pen
    // starts without a colour, because colourOf needs the image to work it out: each operation
    // must set pen.colour before it draws.
    return guard([&] {
        auto img = filled<ImageObj>(image);
        Pen pen{img->mat, cv::Scalar(), lineType()};
        // The matrix is handed over by reference, so f changes the image object's own pixels. An
        // operation should therefore finish its checks before its first drawing call.
        f(img->mat, pen);
    });
}

// Points of a matrix (rows of row, column) or a contour, in drawing
// coordinates.
std::vector<cv::Point> pointsOf(KyHandle h, bool* closed = nullptr) {
    // All points are tested and converted before any is returned, so one bad coordinate fails the
    // call before the caller has drawn anything.
    ObjPtr o = lookThrough(h);
    check(o != nullptr, KY_ERR_INVALID_HANDLE);
    std::vector<cv::Point> p;
    if (auto c = std::dynamic_pointer_cast<ContourObj>(o)) {
        if (closed) *closed = c->closed;
        // A contour stores x = column and y = row, hence the swap into the (row, column) order of
        // position and fixed.
        for (auto& q : c->points) {
            position({q.y, q.x});
            p.push_back(fixed(q.y, q.x));
        }
        return p;
    }
    auto m = std::dynamic_pointer_cast<MatrixObj>(o);
    check(m != nullptr, KY_ERR_WRONG_TYPE);
    // A matrix without rows is accepted and gives no points. Columns after the second are ignored.
    check(m->mat.empty() || m->mat.cols >= 2, KY_ERR_TYPE_MISMATCH);
    if (closed) *closed = true;
    for (int i = 0; i < m->mat.rows; ++i) {
        // at<double> reads the elements without converting them, so this relies on MatrixObj
        // holding doubles.
        double r = m->mat.at<double>(i, 0), c = m->mat.at<double>(i, 1);
        position({r, c});
        p.push_back(fixed(r, c));
    }
    return p;
}

// Shared by the contour, contour list and measurer operations. The points are converted first and
// drawn in one call, so a coordinate beyond the limit fails before this contour touches the image.
void drawContourObj(cv::Mat& img, const Pen& pen, const ContourObj& c, int32_t thickness) {
    std::vector<cv::Point> p;
    for (auto& q : c.points) {
        position({q.y, q.x});
        p.push_back(fixed(q.y, q.x));
    }
    // A contour without points draws nothing and is not an error.
    if (p.empty()) return;
    if (thickness < 0 && c.closed) {
        // fillPoly takes a list of polygons, so the single contour is wrapped in one.
        cv::fillPoly(img, std::vector<std::vector<cv::Point>>{p}, pen.colour, pen.lineType, kShift);
        return;
    }
    cv::polylines(img, p, c.closed, pen.colour, thicknessOf(thickness, true), pen.lineType, kShift);
}

// Region pixels set to the colour; an outline keeps only the pixels with a
// 4-neighbour outside the region. Works inside the region's box only.
void drawRegionObj(cv::Mat& img, const Pen& pen, const Region& re, bool fill) {
    int32_t r1, c1, r2, c2;
    // An empty region has no box and nothing to draw.
    if (!re.bbox(r1, c1, r2, c2)) return;
    // The box grows by one pixel on each side and is then clipped to the image. For columns 2 .. 9
    // in an image 8 wide, x0 = 1 and x1 = min(10, 7) = 7, so the box is 7 columns wide.
    const int64_t x0 = std::max<int64_t>(c1 - 1, 0), y0 = std::max<int64_t>(r1 - 1, 0);
    const int64_t x1 = std::min<int64_t>(c2 + 1, img.cols - 1), y1 = std::min<int64_t>(r2 + 1, img.rows - 1);
    // A region wholly outside the image leaves a reversed range: columns 20 .. 30 in an image 10
    // wide give x0 = 19, x1 = 9.
    if (x0 > x1 || y0 > y1) return;
    cv::Rect box(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0 + 1), static_cast<int>(y1 - y0 + 1));
    // The mask reaches one pixel beyond the box where the image does, so
    // the outline of a region cut by the box is not drawn along the cut.
    cv::Mat mask;
    // The last two arguments place the mask's first pixel at the box's corner in the image, so
    // mask and img(box) line up pixel by pixel.
    toMask(re, mask, box.height, box.width, box.y, box.x);
    if (!fill) {
        cv::Mat inner;
        // The cross keeps a pixel only if its four neighbours are set too, and subtracting those
        // leaves the rim: a 3 x 3 square loses just its centre, a single pixel stays.
        // BORDER_REPLICATE lets a pixel on the mask's edge stand for its own missing neighbour, so
        // a region that runs off the image gets no line along the image border.
        cv::erode(mask, inner, cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3)), cv::Point(-1, -1), 1,
                  cv::BORDER_REPLICATE);
        mask -= inner;
    }
    // Whole pixels are set in every channel. The pen's line type plays no part, so region edges
    // are not smoothed.
    img(box).setTo(pen.colour, mask);
}

// Segments of the markers on a unit square centred on the point, as
// (row1, col1, row2, col2): cross, tilted cross, star, diamond, square,
// triangle pointing up, triangle pointing down.
struct Segment {
    // Coordinates run from -1 to 1 and are later multiplied by half the marker size.
    double r1, c1, r2, c2;
};
// Only the first `count` segments are meaningful. The unused ones are all zeros and would draw a
// dot at the centre if a loop ran over all four.
struct Marker {
    int count;
    Segment seg[4];
};
// The index is the shape number that callers of ky_dra_marker pass, so reordering the rows changes
// what existing callers get. New shapes belong at the end, and the range check there follows the
// table's length.
constexpr Marker kMarkers[] = {
    {2, {{0, -1, 0, 1}, {-1, 0, 1, 0}}},
    {2, {{-1, -1, 1, 1}, {-1, 1, 1, -1}}},
    {4, {{0, -1, 0, 1}, {-1, 0, 1, 0}, {-1, -1, 1, 1}, {-1, 1, 1, -1}}},
    {4, {{0, -1, -1, 0}, {-1, 0, 0, 1}, {0, 1, 1, 0}, {1, 0, 0, -1}}},
    {4, {{-1, -1, -1, 1}, {-1, 1, 1, 1}, {1, 1, 1, -1}, {1, -1, -1, -1}}},
    {3, {{1, -1, -1, 0}, {-1, 0, 1, 1}, {1, 1, 1, -1}}},
    {3, {{-1, -1, 1, 0}, {1, 0, -1, 1}, {-1, 1, -1, -1}}},
};

}  // namespace

// `size` is a diameter in pixels. The points may come from a matrix or from a contour.
extern "C" KY_API int32_t ky_dra_points(KyHandle image, KyHandle points, uint32_t colour, int32_t size) {
    return draw(image, [&](cv::Mat& img, Pen& pen) {
        pen.colour = colourOf(colour, img);
        check(size >= 1 && size <= 255, KY_ERR_BAD_ARGUMENT);
        for (const cv::Point& p : pointsOf(points)) {
            if (size == 1) {
                // Rounds from 1/16 pixel to the nearest whole pixel: column 2.5 is 40, and (40 +
                // 8) >> 4 = 3. Negative values round downwards, so -0.6 gives -1 and is dropped by
                // the next test instead of landing on column 0.
                const int x = (p.x + kOne / 2) >> kShift, y = (p.y + kOne / 2) >> kShift;
                // The bounds test is needed because taking a sub-matrix outside the image raises
                // an error, whereas cv::circle clips by itself. setTo on one pixel serves every
                // depth and channel count.
                if (x >= 0 && y >= 0 && x < img.cols && y < img.rows) img(cv::Rect(x, y, 1, 1)).setTo(pen.colour);
            } else {
                // The radius is in 1/16 pixel too, so odd sizes keep their half: size 5 gives 5 *
                // 16 / 2 = 40, which is 2.5 pixels.
                cv::circle(img, p, size * kOne / 2, pen.colour, cv::FILLED, pen.lineType, kShift);
            }
        }
    });
}
extern "C" KY_API int32_t ky_dra_line(KyHandle image, double r1, double c1, double r2, double c2, uint32_t colour,
                                      int32_t thickness) {
    return draw(image, [&](cv::Mat& img, Pen& pen) {
        position({r1, c1, r2, c2});
        pen.colour = colourOf(colour, img);
        // `false` because a line cannot be filled: a negative thickness is an error here.
        cv::line(img, fixed(r1, c1), fixed(r2, c2), pen.colour, thicknessOf(thickness, false), pen.lineType, kShift);
    });
}
extern "C" KY_API int32_t ky_dra_arrow(KyHandle image, double r1, double c1, double r2, double c2, uint32_t colour,
                                       int32_t thickness) {
    return draw(image, [&](cv::Mat& img, Pen& pen) {
        position({r1, c1, r2, c2});
        pen.colour = colourOf(colour, img);
        const int t = thicknessOf(thickness, false);
        // The head: 8 pixels or 3 line widths, at most half the arrow.
        const double len = std::hypot(r2 - r1, c2 - c1);
        // OpenCV wants the head as a fraction of the arrow's length. With t = 1, a length of 100
        // gives 8 / 100 = 0.08, while a length of 10 gives 0.8, cut to 0.5. Coinciding end points
        // would divide by zero, so they get 0.
        const double tip = len > 0 ? std::min(0.5, std::max(8.0, 3.0 * t) / len) : 0.0;
        cv::arrowedLine(img, fixed(r1, c1), fixed(r2, c2), pen.colour, t, pen.lineType, kShift, tip);
    });
}
extern "C" KY_API int32_t ky_dra_rect(KyHandle image, double r1, double c1, double r2, double c2, uint32_t colour,
                                      int32_t thickness) {
    return draw(image, [&](cv::Mat& img, Pen& pen) {
        position({r1, c1, r2, c2});
        pen.colour = colourOf(colour, img);
        // Any two opposite corners will do, in either order.
        cv::rectangle(img, fixed(r1, c1), fixed(r2, c2), pen.colour, thicknessOf(thickness, true), pen.lineType,
                      kShift);
    });
}
extern "C" KY_API int32_t ky_dra_rect2(KyHandle image, double row, double col, double phi, double len1, double len2,
                                       uint32_t colour, int32_t thickness) {
    return draw(image, [&](cv::Mat& img, Pen& pen) {
        position({row, col, len1, len2});
        finite({phi});
        check(len1 >= 0 && len2 >= 0, KY_ERR_BAD_ARGUMENT);
        pen.colour = colourOf(colour, img);
        // corners of the half axes len1 (along phi) and len2
        const double ur = -std::sin(phi), uc = std::cos(phi), vr = -uc, vc = -std::sin(phi);
        // The sign pairs below walk round the outline; another order could make the sides cross.
        // For row 10, col 20, phi 0, len1 5, len2 2 the corners are (8, 25), (8, 15), (12, 15),
        // (12, 25).
        std::vector<cv::Point> p;
        for (auto [s, t] : {std::pair{1, 1}, {-1, 1}, {-1, -1}, {1, -1}})
            p.push_back(fixed(row + s * len1 * ur + t * len2 * vr, col + s * len1 * uc + t * len2 * vc));
        drawPolygon(img, pen, p, true, thicknessOf(thickness, true));
    });
}
extern "C" KY_API int32_t ky_dra_circle(KyHandle image, double row, double col, double radius, uint32_t colour,
                                        int32_t thickness) {
    return draw(image, [&](cv::Mat& img, Pen& pen) {
        position({row, col, radius});
        check(radius >= 0, KY_ERR_BAD_ARGUMENT);
        pen.colour = colourOf(colour, img);
        // The radius is rounded to 1/16 pixel: 2.3 becomes 36.8, then 37. Radius 0 is allowed.
        cv::circle(img, fixed(row, col), static_cast<int>(std::lround(radius * kOne)), pen.colour,
                   thicknessOf(thickness, true), pen.lineType, kShift);
    });
}
extern "C" KY_API int32_t ky_dra_ellipse(KyHandle image, double row, double col, double phi, double ra, double rb,
                                         uint32_t colour, int32_t thickness) {
    return draw(image, [&](cv::Mat& img, Pen& pen) {
        position({row, col, ra, rb});
        finite({phi});
        check(ra >= 0 && rb >= 0, KY_ERR_BAD_ARGUMENT);
        pen.colour = colourOf(colour, img);
        // A whole ellipse is the arc from 0 to 2 pi, so it shares drawArc with the two arc
        // operations.
        drawArc(img, pen, row, col, phi, ra, rb, 0, 2 * CV_PI, thicknessOf(thickness, true));
    });
}
extern "C" KY_API int32_t ky_dra_ellipseArc(KyHandle image, double row, double col, double phi, double ra, double rb,
                                            double startPhi, double endPhi, uint32_t colour, int32_t thickness) {
    return draw(image, [&](cv::Mat& img, Pen& pen) {
        position({row, col, ra, rb});
        finite({phi, startPhi, endPhi});
        check(ra >= 0 && rb >= 0 && std::abs(startPhi) <= 1e6 && std::abs(endPhi) <= 1e6, KY_ERR_BAD_ARGUMENT);
        pen.colour = colourOf(colour, img);
        drawArc(img, pen, row, col, phi, ra, rb, startPhi, endPhi, thicknessOf(thickness, true));
    });
}
extern "C" KY_API int32_t ky_dra_ellipseArcByPts(KyHandle image, double r1, double c1, double r2, double c2,
                                                 double r3, double c3, uint32_t colour, int32_t thickness) {
    return draw(image, [&](cv::Mat& img, Pen& pen) {
        position({r1, c1, r2, c2, r3, c3});
        pen.colour = colourOf(colour, img);
        Arc a = arcThrough({r1, c1}, {r2, c2}, {r3, c3});
        // Points almost on a line give a positive but huge radius, so the upper limit is needed
        // beside the test for 0.
        check(a.radius > 0 && a.radius <= kMaxDrawCoord, KY_ERR_BAD_ARGUMENT);  // the points lie on a line
        drawArc(img, pen, a.row, a.col, 0, a.radius, a.radius, a.start, a.end, thicknessOf(thickness, true));
    });
}
extern "C" KY_API int32_t ky_dra_polygon(KyHandle image, KyHandle points, uint32_t colour, int32_t thickness) {
    return draw(image, [&](cv::Mat& img, Pen& pen) {
        pen.colour = colourOf(colour, img);
        // The outline is always closed, even if the points come from an open contour, whose own
        // flag is not asked for.
        drawPolygon(img, pen, pointsOf(points), true, thicknessOf(thickness, true));
    });
}
extern "C" KY_API int32_t ky_dra_contour(KyHandle image, KyHandle contour, uint32_t colour, int32_t thickness) {
    return draw(image, [&](cv::Mat& img, Pen& pen) {
        auto c = getThrough<ContourObj>(contour);
        pen.colour = colourOf(colour, img);
        // Tested here because drawContourObj returns early on an empty contour and would then let
        // a thickness such as 300 pass.
        check(thickness <= 255, KY_ERR_BAD_ARGUMENT);
        drawContourObj(img, pen, *c, thickness);
    });
}
// A measuring object's regions as closed outlines.
extern "C" KY_API int32_t ky_dra_measurer(KyHandle image, KyHandle measurer, uint32_t colour, int32_t thickness) {
    return draw(image, [&](cv::Mat& img, Pen& pen) {
        auto m = getThrough<MeasureObj>(measurer);
        // Unlike an empty contour, a measurer without regions is an error.
        check(!m->empty(), KY_ERR_EMPTY_OBJECT);
        check(thickness <= 255, KY_ERR_BAD_ARGUMENT);
        pen.colour = colourOf(colour, img);
        for (const MeasureRegion& r : m->regions) {
            ContourObj c;
            const double s = std::sin(r.phi), co = std::cos(r.phi);
            // corners: centre +- len1 along phi (row -sin, col cos) +- len2 across
            const cv::Point2d u(co, -s), v(-s, -co);  // (x = col, y = row)
            const cv::Point2d m0(r.col, r.row);
            c.points = {m0 + r.len1 * u + r.len2 * v, m0 - r.len1 * u + r.len2 * v, m0 - r.len1 * u - r.len2 * v,
                        m0 + r.len1 * u - r.len2 * v};
            c.closed = true;
            // Only outlines are drawn: a negative thickness becomes 1 instead of filling the
            // region.
            drawContourObj(img, pen, c, thickness < 0 ? 1 : thickness);
        }
    });
}
extern "C" KY_API int32_t ky_dra_contourList(KyHandle image, KyHandle contours, uint32_t colour, int32_t thickness) {
    return draw(image, [&](cv::Mat& img, Pen& pen) {
        auto l = getThrough<ListObj>(contours);
        pen.colour = colourOf(colour, img);
        check(thickness <= 255, KY_ERR_BAD_ARGUMENT);
        // Two passes: the types of all items are checked before the first is drawn, so a list with
        // a foreign object in it leaves the image unchanged.
        std::vector<std::shared_ptr<ContourObj>> items;
        for (auto& o : l->snapshot()) {
            auto c = std::dynamic_pointer_cast<ContourObj>(o);
            check(c != nullptr, KY_ERR_WRONG_TYPE);
            items.push_back(c);
        }
        for (auto& c : items) drawContourObj(img, pen, *c, thickness);
    });
}
extern "C" KY_API int32_t ky_dra_marker(KyHandle image, double row, double col, int32_t shape, int32_t size,
                                        uint32_t colour) {
    return draw(image, [&](cv::Mat& img, Pen& pen) {
        position({row, col});
        // This must come before kMarkers is indexed with `shape`.
        check(shape >= 0 && shape < static_cast<int32_t>(std::size(kMarkers)), KY_ERR_BAD_ARGUMENT);
        check(size >= 1 && size <= 4096, KY_ERR_BAD_ARGUMENT);
        pen.colour = colourOf(colour, img);
        // The segments reach from -h to +h around the point. Size 5 gives h = 2.5, which the
        // sub-pixel drawing keeps.
        const double h = size / 2.0;
        const Marker& m = kMarkers[shape];
        for (int i = 0; i < m.count; ++i) {
            const Segment& s = m.seg[i];
            cv::line(img, fixed(row + h * s.r1, col + h * s.c1), fixed(row + h * s.r2, col + h * s.c2), pen.colour, 1,
                     pen.lineType, kShift);
        }
    });
}
extern "C" KY_API int32_t ky_dra_mask(KyHandle image, KyHandle region, uint32_t colour, double alpha) {
    return draw(image, [&](cv::Mat& img, Pen& pen) {
        auto re = filled<RegionObj>(region);
        finite({alpha});
        check(alpha >= 0 && alpha <= 1, KY_ERR_BAD_ARGUMENT);
        pen.colour = colourOf(colour, img);
        int32_t r1, c1, r2, c2;
        // The result is not tested as it is in drawRegionObj: the four values rely on
        // filled<RegionObj> turning away an empty region.
        re->re.bbox(r1, c1, r2, c2);
        // No margin of one pixel as in drawRegionObj, since no outline is derived from the mask. A
        // region outside the image draws nothing.
        const int64_t x0 = std::max<int64_t>(c1, 0), y0 = std::max<int64_t>(r1, 0);
        const int64_t x1 = std::min<int64_t>(c2, img.cols - 1), y1 = std::min<int64_t>(r2, img.rows - 1);
        if (x0 > x1 || y0 > y1) return;
        cv::Rect box(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0 + 1),
                     static_cast<int>(y1 - y0 + 1));
        cv::Mat mask;
        toMask(re->re, mask, box.height, box.width, box.y, box.x);
        // pixel = (1 - alpha) pixel + alpha colour, inside the region
        cv::Mat part = img(box), blend;
        cv::Mat solid(part.size(), part.type(), pen.colour);
        // With alpha 0.25, a pixel of 100 and a colour of 200 give 75 + 50 = 125. Alpha 0 leaves
        // the image as it is, 1 gives the plain colour. The blend covers the whole box, including
        // pixels outside the region.
        cv::addWeighted(part, 1.0 - alpha, solid, alpha, 0.0, blend);
        // Only the region's pixels are copied back. `part` is a view with the same size and type
        // as `blend`, so the copy writes into the image itself and allocates nothing new.
        blend.copyTo(part, mask);
    });
}
extern "C" KY_API int32_t ky_dra_region(KyHandle image, KyHandle region, uint32_t colour, int32_t fill) {
    return draw(image, [&](cv::Mat& img, Pen& pen) {
        auto re = getThrough<RegionObj>(region);
        pen.colour = colourOf(colour, img);
        drawRegionObj(img, pen, re->re, fill != 0);
    });
}
extern "C" KY_API int32_t ky_dra_regionList(KyHandle image, KyHandle regions, uint32_t colour, int32_t fill) {
    return draw(image, [&](cv::Mat& img, Pen& pen) {
        auto l = getThrough<ListObj>(regions);
        pen.colour = colourOf(colour, img);
        // As for contour lists, all types are checked before anything is drawn.
        std::vector<std::shared_ptr<RegionObj>> items;
        for (auto& o : l->snapshot()) {
            auto r = std::dynamic_pointer_cast<RegionObj>(o);
            check(r != nullptr, KY_ERR_WRONG_TYPE);
            items.push_back(r);
        }
        for (auto& r : items) drawRegionObj(img, pen, r->re, fill != 0);
    });
}
extern "C" KY_API int32_t ky_dra_mapVectorField(KyHandle image, KyHandle field, uint32_t colour, int32_t step) {
    return draw(image, [&](cv::Mat& img, Pen& pen) {
        auto f = filled<ImageObj>(field);
        // Channel 0 is the column shift and channel 1 the row shift; further channels are ignored.
        check(f->mat.channels() >= 2, KY_ERR_WRONG_TYPE);
        check(step >= 1 && step <= 4096, KY_ERR_BAD_ARGUMENT);
        pen.colour = colourOf(colour, img);
        cv::Mat v;
        // Converting to double lets one loop read fields of any depth. The channel count is kept,
        // and the pointer step below depends on it.
        f->mat.convertTo(v, CV_MAKETYPE(CV_64F, f->mat.channels()));
        // Starting at step / 2 centres the grid: step 10 samples rows 5, 15, 25, and step 1 starts
        // at 0 and takes every pixel.
        for (int r = step / 2; r < v.rows; r += step)
            for (int c = step / 2; c < v.cols; c += step) {
                const double* d = v.ptr<double>(r) + static_cast<size_t>(c) * v.channels();
                const double dc = d[0], dr = d[1];
                // Invalid or huge vectors are skipped instead of failing the call, so a field may
                // mark missing values with NaN.
                if (!std::isfinite(dc) || !std::isfinite(dr) || std::abs(dc) > kMaxDrawCoord ||
                    std::abs(dr) > kMaxDrawCoord)
                    continue;
                // The vector is drawn at its true length from its own pixel. Field positions serve
                // directly as image positions, without scaling if the sizes differ.
                cv::line(img, fixed(r, c), fixed(r + dr, c + dc), pen.colour, 1, pen.lineType, kShift);
            }
    });
}

// ------------------------------------------------------------------- text
extern "C" KY_API int32_t ky_dra_textSize(int32_t fontSize, const char* text, int32_t* width, int32_t* height,
                                          int32_t* baseline) {
    return guard([&] {
        // All pointers are checked first and the results are written only after the measuring, so
        // a failed call leaves the outputs untouched.
        check(text && width && height && baseline, KY_ERR_NULL_POINTER);
        // `height` receives only the ascent; the full extent of the text is height + baseline.
        TextBox b = measureText(fontSize, text);
        *width = b.width;
        *height = b.ascent;
        *baseline = b.descent;
    });
}
extern "C" KY_API int32_t ky_dra_text(KyHandle image, double row, double col, int32_t fontSize, uint32_t colour,
                                      const char* text) {
    return draw(image, [&](cv::Mat& img, Pen& pen) {
        // A null text is refused before anything reads it. The font size is not checked here but
        // passed on to renderText.
        check(text != nullptr, KY_ERR_NULL_POINTER);
        position({row, col});
        pen.colour = colourOf(colour, img);
        renderText(img, pen, row, col, fontSize, text);
    });
}
