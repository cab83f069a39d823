// Contours of regions and their measures, on shapes whose boundaries are
// known exactly: a rectangle's boundary pixels, its polygon's area and
// length, holes and separate parts, one pixel, nothing.
#include <cmath>
#include <functional>

#include <opencv2/imgproc.hpp>

#include "helpers.hpp"

using namespace kytest;

namespace {

struct Case {
    const char* name;
    std::function<cv::Mat()> mask;  // 64 x 64
    int32_t mode;
    int32_t contours;
    int32_t points_first;  // points of the first contour
    double area_first;     // enclosed by the polygon through the boundary pixels' centres
    double length_first;
};

cv::Mat blank() { return cv::Mat::zeros(64, 64, CV_8U); }

TEST(Contours, BoundariesOfRegions) {
    const Case cases[] = {
        // rows 10..19, columns 20..49: 2 (10 + 30) - 4 boundary pixels; the
        // polygon through their centres is 9 x 29
        {"rectangle", [] { cv::Mat m = blank(); m(cv::Rect(20, 10, 30, 10)) = 255; return m; }, 0, 1, 76, 261, 76},
        {"rectangle with a hole, outer only",
         [] { cv::Mat m = blank(); m(cv::Rect(10, 10, 20, 20)) = 255; m(cv::Rect(15, 15, 5, 5)) = 0; return m; }, 0, 1,
         76, 19 * 19, 76},
        {"rectangle with a hole, and the hole",
         [] { cv::Mat m = blank(); m(cv::Rect(10, 10, 20, 20)) = 255; m(cv::Rect(15, 15, 5, 5)) = 0; return m; }, 1, 2,
         -1, -1, -1},
        {"two parts",
         [] { cv::Mat m = blank(); m(cv::Rect(2, 2, 5, 5)) = 255; m(cv::Rect(40, 40, 3, 3)) = 255; return m; }, 0, 2,
         -1, -1, -1},
        {"one pixel", [] { cv::Mat m = blank(); m.at<uint8_t>(7, 9) = 255; return m; }, 0, 1, 1, 0, 0},
        {"nothing", blank, 1, 0, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Obj re(KY_TYPE_REGION), list(KY_TYPE_LIST);
        setRegion(re, c.mask());
        KY_OK_(ky_cont_gen(re, list, c.mode));
        ASSERT_EQ(ky_list_count_o(list), c.contours);
        if (c.points_first < 0) continue;
        KyHandle first = ky_list_get(list, 0);
        int32_t n = 0;
        double area = -1, length = -1;
        KY_OK_(ky_cont_count(first, &n));
        KY_OK_(ky_cont_area(first, &area));
        KY_OK_(ky_cont_length(first, &length));
        EXPECT_EQ(n, c.points_first);
        EXPECT_DOUBLE_EQ(area, c.area_first);
        EXPECT_DOUBLE_EQ(length, c.length_first);
        // every point is a pixel of the region with a neighbour outside it
        cv::Mat m = c.mask();
        for (int32_t i = 0; i < n; ++i) {
            double r = 0, col = 0;
            KY_OK_(ky_cont_getPoint(first, i, &r, &col));
            int y = static_cast<int>(r), x = static_cast<int>(col);
            ASSERT_EQ(m.at<uint8_t>(y, x), 255) << r << "," << col;
            bool edge = y == 0 || x == 0 || y == 63 || x == 63 || !m.at<uint8_t>(y - 1, x) || !m.at<uint8_t>(y + 1, x) ||
                        !m.at<uint8_t>(y, x - 1) || !m.at<uint8_t>(y, x + 1) || n == 1;
            EXPECT_TRUE(edge) << r << "," << col;
        }
    }
}

TEST(Contours, HoleBoundaryAndMinimumPoints) {
    Obj re(KY_TYPE_REGION), list(KY_TYPE_LIST);
    cv::Mat m = blank();
    m(cv::Rect(10, 10, 20, 20)) = 255;
    m(cv::Rect(15, 15, 5, 5)) = 0;
    setRegion(re, m);
    // the hole's boundary: the region's pixels around it (8-connected trace)
    KY_OK_(ky_cont_genEx(re, list, 1, 30));
    ASSERT_EQ(ky_list_count_o(list), 1);  // the hole's border has fewer points
    int32_t n = 0;
    KY_OK_(ky_cont_count(ky_list_get(list, 0), &n));
    EXPECT_EQ(n, 76);
    EXPECT_EQ(ky_cont_genEx(re, list, 2, 0), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_cont_genEx(re, list, 0, -1), KY_ERR_BAD_ARGUMENT);
}

TEST(Contours, CentreAndMatrices) {
    Obj re(KY_TYPE_REGION), list(KY_TYPE_LIST), mat(KY_TYPE_MATRIX), back(KY_TYPE_CONTOUR);
    cv::Mat m = blank();
    m(cv::Rect(20, 10, 30, 10)) = 255;
    setRegion(re, m);
    KY_OK_(ky_cont_gen(re, list, 0));
    KyHandle c = ky_list_get(list, 0);
    double row = 0, col = 0;
    KY_OK_(ky_cont_center(c, &row, &col));
    EXPECT_NEAR(row, 14.5, 1e-9);
    EXPECT_NEAR(col, 34.5, 1e-9);
    KY_OK_(ky_cont_toMatrix(c, mat));
    EXPECT_EQ(ky_mat_rows(mat), 76);
    EXPECT_EQ(ky_mat_cols(mat), 2);
    KY_OK_(ky_cont_fromMatrix(mat, back, 1));
    double a = 0, b = 0;
    KY_OK_(ky_cont_area(c, &a));
    KY_OK_(ky_cont_area(back, &b));
    EXPECT_EQ(a, b);
    // ranges: the last 6 of 76 points; nothing past the end
    double rc[20] = {};
    int32_t got = -1;
    KY_OK_(ky_cont_getPointsRange(c, 70, 10, &got, rc));
    EXPECT_EQ(got, 6);
    double r0 = 0, c0 = 0;
    KY_OK_(ky_cont_getPoint(c, 70, &r0, &c0));
    EXPECT_EQ(rc[0], r0);
    EXPECT_EQ(rc[1], c0);
    EXPECT_EQ(ky_cont_getPointsRange(c, 77, 1, &got, rc), KY_ERR_OUT_OF_RANGE);
    EXPECT_EQ(ky_cont_getPoint(c, 76, &r0, &c0), KY_ERR_OUT_OF_RANGE);
    EXPECT_EQ(ky_cont_getPoint(c, -1, &r0, &c0), KY_ERR_OUT_OF_RANGE);
    // a matrix of three columns is not a list of points
    Obj three(KY_TYPE_MATRIX);
    KY_OK_(ky_mat_genConst(three, 2, 3, 1.0));
    EXPECT_EQ(ky_cont_fromMatrix(three, back, 0), KY_ERR_TYPE_MISMATCH);
    // an empty contour has no area
    Obj empty(KY_TYPE_CONTOUR);
    EXPECT_EQ(ky_cont_area(empty, &a), KY_ERR_EMPTY_OBJECT);
}

}  // namespace
