// Entry points of the matrix row family (ky_frm_): rows inserted into and
// deleted from a matrix in place.
#include <cstring>

#include "kyvision/core/core.hpp"

using namespace ky;

namespace {
// As doubles this limit is 2 GiB of data. Dividing it by the column count gives the row limit, so
// a matrix of 3 columns may hold 89478485 rows.
constexpr int64_t kMaxValues = int64_t{1} << 28;  // values of one matrix
}

extern "C" KY_API int32_t ky_frm_insertMatrixRows(KyHandle matrix, int32_t position, int32_t, int32_t, int32_t rows,
                                                  const double* values) {
    return guard([&] {
        auto m = filled<MatrixObj>(matrix);
        const int cols = m->mat.cols, have = m->mat.rows;
        check(rows >= 0, KY_ERR_BAD_ARGUMENT);
        check(position == -1 || (position >= 0 && position <= have), KY_ERR_OUT_OF_RANGE);
        if (rows == 0) return;
        check(values != nullptr, KY_ERR_NULL_POINTER);
        check(static_cast<int64_t>(have) + rows <= kMaxValues / cols, KY_ERR_TOO_LARGE);
        const int at = position == -1 ? have : position;
        // The result is built in a fresh buffer and handed over last, so the old rows stay intact
        // while they are read, even when values points into this same matrix.
        cv::Mat r(have + rows, cols, CV_64F);
        if (at > 0) m->mat.rowRange(0, at).copyTo(r.rowRange(0, at));
        // A newly created Mat has no gaps between its rows, so one copy fills all the inserted
        // rows; values must hold rows x cols doubles, row after row.
        std::memcpy(r.ptr<double>(at), values, static_cast<size_t>(rows) * static_cast<size_t>(cols) * sizeof(double));
        if (at < have) m->mat.rowRange(at, have).copyTo(r.rowRange(at + rows, have + rows));
        m->mat = r;
    });
}

extern "C" KY_API int32_t ky_frm_deleteMatrixRows(KyHandle matrix, int32_t first, int32_t count) {
    return guard([&] {
        auto m = filled<MatrixObj>(matrix);
        const int have = m->mat.rows;
        check(count >= 0, KY_ERR_BAD_ARGUMENT);
        // Comparing count with have - first avoids the sum first + count, which could overflow 32
        // bits.
        check(first >= 0 && first <= have && count <= have - first, KY_ERR_OUT_OF_RANGE);
        if (count == 0) return;
        cv::Mat r(have - count, m->mat.cols, CV_64F);
        if (first > 0) m->mat.rowRange(0, first).copyTo(r.rowRange(0, first));
        if (first + count < have) m->mat.rowRange(first + count, have).copyTo(r.rowRange(first, have - count));
        // Deleting every row stores an empty Mat, so the column count is not kept either.
        m->mat = r.rows ? r : cv::Mat();
    });
}
