// Matrix algorithms behind the matrix entry points.
#include "kyvision/core/matrix_ops.hpp"

#include "kyvision/core/core.hpp"

namespace ky {

// Checks, copies and sorts matrices of doubles, one cv::Mat per call and no shared state.
// checkMatrixSize bounds the number of values, while the block functions check their position
// against the matrix. readColumn and writeColumn check nothing, so the caller must supply a valid
// column and a buffer of m.rows doubles.
void checkMatrixSize(int32_t rows, int32_t cols) {
    check(rows > 0 && cols > 0, KY_ERR_BAD_ARGUMENT);
    check(static_cast<int64_t>(rows) * cols <= kMaxMatrixValues, KY_ERR_TOO_LARGE);
}

void readColumn(const cv::Mat& m, int32_t c, double* out) {
    for (int r = 0; r < m.rows; ++r) out[r] = m.at<double>(r, c);
}

void writeColumn(cv::Mat& m, int32_t c, const double* in) {
    for (int r = 0; r < m.rows; ++r) m.at<double>(r, c) = in[r];
}

cv::Mat subMatrix(const cv::Mat& m, int32_t r, int32_t c, int32_t rows, int32_t cols) {
    check(rows > 0 && cols > 0, KY_ERR_BAD_ARGUMENT);
    // The sums are widened to 64 bits so that a large r or c cannot wrap around and pass.
    check(r >= 0 && c >= 0 && static_cast<int64_t>(r) + rows <= m.rows && static_cast<int64_t>(c) + cols <= m.cols,
          KY_ERR_OUT_OF_RANGE);
    return m(cv::Rect(c, r, cols, rows)).clone();
}

void pasteMatrix(cv::Mat& dst, const cv::Mat& src, int32_t r, int32_t c, bool same) {
    check(r >= 0 && c >= 0 && static_cast<int64_t>(r) + src.rows <= dst.rows &&
              static_cast<int64_t>(c) + src.cols <= dst.cols,
          KY_ERR_OUT_OF_RANGE);
    cv::Mat part = same ? src.clone() : src;
    part.copyTo(dst(cv::Rect(c, r, src.cols, src.rows)));
}

static int sortFlags(int32_t byColumn, int32_t descending) {
    return (byColumn ? cv::SORT_EVERY_COLUMN : cv::SORT_EVERY_ROW) | (descending ? cv::SORT_DESCENDING : cv::SORT_ASCENDING);
}

cv::Mat sortedMatrix(const cv::Mat& m, int32_t byColumn, int32_t descending) {
    cv::Mat out;
    cv::sort(m, out, sortFlags(byColumn, descending));
    return out;
}

cv::Mat sortIndexImage(const cv::Mat& m, int32_t byColumn, int32_t descending) {
    cv::Mat idx, f;
    // cv::sortIdx yields 32-bit integers, hence the conversion. An ascending row 3, 1, 2 gives 1,
    // 2, 0.
    cv::sortIdx(m, idx, sortFlags(byColumn, descending));
    idx.convertTo(f, CV_32F);
    return f;
}

}  // namespace ky
