// Entry points of the matrix family (ky_mat_).
#include <cstring>

#include "kyvision/core/core.hpp"
#include "kyvision/core/matrix_ops.hpp"

using namespace ky;

namespace {

// Accepts an empty matrix, as destinations may be; calls that need existing values use values()
// below.
std::shared_ptr<MatrixObj> matrix(KyHandle h) { return getThrough<MatrixObj>(h); }
// a matrix that must hold values
std::shared_ptr<MatrixObj> values(KyHandle h) { return filled<MatrixObj>(h); }

}  // namespace

// Takes rows before columns, the reverse of the image family's width, height.
extern "C" KY_API int32_t ky_mat_genConst(KyHandle mat, int32_t rows, int32_t cols, double v) {
    return guard([&] {
        auto m = matrix(mat);
        checkMatrixSize(rows, cols);
        // Builds a new matrix instead of refilling the old one, so a matrix header that still
        // shares the former buffer keeps its values.
        m->mat = cv::Mat(rows, cols, CV_64F, cv::Scalar(v));
    });
}

extern "C" KY_API int32_t ky_mat_genEye(KyHandle mat, int32_t n) {
    return guard([&] {
        auto m = matrix(mat);
        // n serves as both rows and columns, so one number passes through the same limits as any
        // other matrix size.
        checkMatrixSize(n, n);
        m->mat = cv::Mat::eye(n, n, CV_64F);
    });
}

// Reads rows * cols doubles packed row by row: for 2 x 3, data[3] is row 1, column 0.
extern "C" KY_API int32_t ky_mat_genData(KyHandle mat, int32_t rows, int32_t cols, const double* data) {
    return guard([&] {
        auto m = matrix(mat);
        checkMatrixSize(rows, cols);
        check(data != nullptr, KY_ERR_NULL_POINTER);
        // The inner matrix merely wraps the caller's array, and its constructor takes a non-const
        // pointer, hence the cast. clone makes the real copy, so the array may be freed after the
        // call; without it the matrix would point into foreign memory.
        m->mat = cv::Mat(rows, cols, CV_64F, const_cast<double*>(data)).clone();
    });
}

extern "C" KY_API int32_t ky_mat_copy(KyHandle src, KyHandle dst) {
    return guard([&] {
        auto s = matrix(src);
        auto d = matrix(dst);
        // assign is used rather than a clone of mat, because it also carries the box data stored
        // beside the values.
        if (s != d) d->assign(*s);
    });
}

extern "C" KY_API int32_t ky_mat_setConst(KyHandle mat, double v) {
    return guard([&] { values(mat)->mat.setTo(cv::Scalar(v)); });
}

// Values keep their row-by-row order: the 12 values of a 2 x 6 matrix fill 3 x 4 with the first
// four in row 0.
extern "C" KY_API int32_t ky_mat_reshape(KyHandle mat, int32_t rows, int32_t cols) {
    return guard([&] {
        auto m = values(mat);
        checkMatrixSize(rows, cols);
        // Multiplied in 64 bits, so large rows and cols cannot wrap round to a matching count.
        check(static_cast<int64_t>(rows) * cols == static_cast<int64_t>(m->mat.total()), KY_ERR_BAD_ARGUMENT);
        // reshape returns a header over the same values; the clone gives the result a packed
        // buffer of its own.
        m->mat = m->mat.reshape(1, rows).clone();
    });
}

// Gives 0 for a bad handle as well as for an empty matrix, since the status of guard is dropped.
extern "C" KY_API int32_t ky_mat_rows(KyHandle mat) {
    int32_t v = 0;
    guard([&] { v = matrix(mat)->mat.rows; });
    return v;
}

extern "C" KY_API int32_t ky_mat_cols(KyHandle mat) {
    int32_t v = 0;
    guard([&] { v = matrix(mat)->mat.cols; });
    return v;
}

extern "C" KY_API int32_t ky_mat_isValid(KyHandle mat) {
    int32_t v = 0;
    // A bad handle throws before the assignment and leaves v at 0, the same answer as for an empty
    // matrix.
    guard([&] { v = matrix(mat)->mat.empty() ? 0 : 1; });
    return v;
}

extern "C" KY_API int32_t ky_mat_getValue(KyHandle mat, int32_t r, int32_t c, double* v) {
    return guard([&] {
        check(v != nullptr, KY_ERR_NULL_POINTER);
        auto m = values(mat);
        // The range test is needed here because at<double> checks its indices just in debug builds
        // of OpenCV.
        check(r >= 0 && c >= 0 && r < m->mat.rows && c < m->mat.cols, KY_ERR_OUT_OF_RANGE);
        *v = m->mat.at<double>(r, c);
    });
}

extern "C" KY_API int32_t ky_mat_setValue(KyHandle mat, int32_t r, int32_t c, double v) {
    return guard([&] {
        auto m = values(mat);
        check(r >= 0 && c >= 0 && r < m->mat.rows && c < m->mat.cols, KY_ERR_OUT_OF_RANGE);
        m->mat.at<double>(r, c) = v;
    });
}

// Copies one whole row; a negative maxCount means that the caller gives no capacity, and the size
// test is skipped.
extern "C" KY_API int32_t ky_mat_getRow(KyHandle mat, int32_t r, double* out, int32_t maxCount) {
    return guard([&] {
        check(out != nullptr, KY_ERR_NULL_POINTER);
        auto m = values(mat);
        check(r >= 0 && r < m->mat.rows, KY_ERR_OUT_OF_RANGE);
        // For a row of 3 values, a maxCount of 2 fails and writes nothing, while 3 or -1 passes. A
        // row is not cut short.
        check(maxCount < 0 || maxCount >= m->mat.cols, KY_ERR_BUFFER_SMALL);
        // The values of one row lie side by side, so a single memcpy is enough; a column needs
        // readColumn.
        std::memcpy(out, m->mat.ptr<double>(r), sizeof(double) * static_cast<size_t>(m->mat.cols));
    });
}

extern "C" KY_API int32_t ky_mat_setRow(KyHandle mat, int32_t r, const double* in, int32_t count) {
    return guard([&] {
        check(in != nullptr, KY_ERR_NULL_POINTER);
        auto m = values(mat);
        check(r >= 0 && r < m->mat.rows, KY_ERR_OUT_OF_RANGE);
        // count may exceed the column count, and the extra values are ignored. Unlike maxCount in
        // ky_mat_getRow, a negative count is an error.
        check(count >= m->mat.cols, KY_ERR_BAD_ARGUMENT);
        std::memcpy(m->mat.ptr<double>(r), in, sizeof(double) * static_cast<size_t>(m->mat.cols));
    });
}

extern "C" KY_API int32_t ky_mat_getCol(KyHandle mat, int32_t c, double* out, int32_t maxCount) {
    return guard([&] {
        check(out != nullptr, KY_ERR_NULL_POINTER);
        auto m = values(mat);
        check(c >= 0 && c < m->mat.cols, KY_ERR_OUT_OF_RANGE);
        // A column has as many values as the matrix has rows, so the capacity is compared with
        // rows, not cols.
        check(maxCount < 0 || maxCount >= m->mat.rows, KY_ERR_BUFFER_SMALL);
        readColumn(m->mat, c, out);
    });
}

extern "C" KY_API int32_t ky_mat_setCol(KyHandle mat, int32_t c, const double* in, int32_t count) {
    return guard([&] {
        check(in != nullptr, KY_ERR_NULL_POINTER);
        auto m = values(mat);
        check(c >= 0 && c < m->mat.cols, KY_ERR_OUT_OF_RANGE);
        // Too few values are refused before the write, so a column is not left half changed.
        check(count >= m->mat.rows, KY_ERR_BAD_ARGUMENT);
        writeColumn(m->mat, c, in);
    });
}

extern "C" KY_API int32_t ky_mat_getSub(KyHandle src, KyHandle dst, int32_t r, int32_t c, int32_t rows, int32_t cols) {
    return guard([&] {
        auto s = values(src);
        auto d = matrix(dst);
        // s keeps the source while the result is built, and the assignment comes last, so a matrix
        // can be replaced by a part of itself.
        d->mat = subMatrix(s->mat, r, c, rows, cols);
    });
}

extern "C" KY_API int32_t ky_mat_setSub(KyHandle dst, KyHandle src, int32_t r, int32_t c) {
    return guard([&] {
        auto d = values(dst);
        auto s = values(src);
        // The flag says that source and target are one matrix, whose areas may overlap during the
        // paste.
        pasteMatrix(d->mat, s->mat, r, c, s == d);
    });
}

// Treats the matrix as one row-by-row sequence. In a 3 x 4 matrix, first = 5 and count = 4 reads
// from row 1, column 1 to row 2, column 0.
extern "C" KY_API int32_t ky_mat_getRange(KyHandle mat, int32_t first, int32_t count, double* out) {
    return guard([&] {
        // A null buffer is accepted for an empty range, where nothing is copied.
        check(out != nullptr || count == 0, KY_ERR_NULL_POINTER);
        auto m = values(mat);
        // The sum is formed in 64 bits: first near the int32 limit plus count would otherwise
        // overflow and could pass the test.
        check(first >= 0 && count >= 0 && static_cast<int64_t>(first) + count <= static_cast<int64_t>(m->mat.total()),
              KY_ERR_OUT_OF_RANGE);
        // One memcpy runs across row ends, so it relies on rows stored back to back without
        // padding.
        if (count) std::memcpy(out, m->mat.ptr<double>() + first, sizeof(double) * static_cast<size_t>(count));
    });
}

extern "C" KY_API int32_t ky_mat_setRange(KyHandle mat, int32_t first, int32_t count, const double* in) {
    return guard([&] {
        check(in != nullptr || count == 0, KY_ERR_NULL_POINTER);
        auto m = values(mat);
        check(first >= 0 && count >= 0 && static_cast<int64_t>(first) + count <= static_cast<int64_t>(m->mat.total()),
              KY_ERR_OUT_OF_RANGE);
        // Same layout rule as in ky_mat_getRange: the copy writes on over row ends.
        if (count) std::memcpy(m->mat.ptr<double>() + first, in, sizeof(double) * static_cast<size_t>(count));
    });
}

extern "C" KY_API int32_t ky_mat_sortIndex(KyHandle mat, KyHandle img, int32_t byColumn, int32_t descending) {
    return guard([&] {
        auto m = values(mat);
        // The indices go into an image object, not a matrix, so the second handle must name an
        // image.
        auto d = getThrough<ImageObj>(img);
        d->mat = sortIndexImage(m->mat, byColumn, descending);
    });
}

extern "C" KY_API int32_t ky_mat_sort(KyHandle mat, KyHandle dst, int32_t byColumn, int32_t descending) {
    return guard([&] {
        auto m = values(mat);
        auto d = matrix(dst);
        // Assigned after sorting, so mat and dst may be the same object and a failed sort leaves
        // dst alone.
        d->mat = sortedMatrix(m->mat, byColumn, descending);
    });
}
