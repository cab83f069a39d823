// Pure fill-up: the holes of a binary image filled.
//
// Method: the background that a flood fill from the image border reaches
// is the outside; every other background pixel lies in a hole (P. Soille,
// "Morphological Image Analysis", 2nd ed., Springer 2003, section 6.3.7,
// hole filling by reconstruction from the border). Background is 0,
// foreground any other value; the flood fill runs 4-connected through the
// background, so holes are closed by 8-connected foreground. Hole pixels
// get `value`, all others keep theirs.
#include "kyvision/ip/ip_ops.hpp"

#include <opencv2/imgproc.hpp>

namespace ky::ip {

cv::Mat pureFillUp(const cv::Mat& src, int32_t value) {
    // background 0 in a frame of background one pixel wide, so that one
    // fill from the corner reaches all the outside
    cv::Mat bg(src.rows + 2, src.cols + 2, CV_8U, cv::Scalar(255));
    cv::Mat inner = bg(cv::Rect(1, 1, src.cols, src.rows));
    cv::Mat isFg = src != 0;
    inner.setTo(0, isFg);
    cv::floodFill(bg, cv::Point(0, 0), cv::Scalar(0), nullptr, cv::Scalar(0), cv::Scalar(0), 4);
    cv::Mat holes = inner != 0;
    cv::Mat out = src.clone();
    out.setTo(cv::Scalar::all(value), holes);
    return out;
}

}  // namespace ky::ip
