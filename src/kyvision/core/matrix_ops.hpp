// Matrix algorithms behind the matrix (ky_mat_) entry points. Matrices are
// CV_64FC1.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace ky {

constexpr int64_t kMaxMatrixValues = 1LL << 25;

void checkMatrixSize(int32_t rows, int32_t cols);
// Column c into out / from in (one value per row).
void readColumn(const cv::Mat& m, int32_t c, double* out);
void writeColumn(cv::Mat& m, int32_t c, const double* in);
// Copy of the rows x cols values at (r, c), which must lie inside.
cv::Mat subMatrix(const cv::Mat& m, int32_t r, int32_t c, int32_t rows, int32_t cols);
// Pastes src at (r, c) of dst, which must hold it; src may be dst itself.
void pasteMatrix(cv::Mat& dst, const cv::Mat& src, int32_t r, int32_t c, bool same);
// Values of each row (byColumn 0) or column sorted, and the original
// indices of the sorted values as a 1-channel KY_F32 image.
cv::Mat sortedMatrix(const cv::Mat& m, int32_t byColumn, int32_t descending);
cv::Mat sortIndexImage(const cv::Mat& m, int32_t byColumn, int32_t descending);

}  // namespace ky
