// Shading correction and light compensation.
//
// Method: flat-field correction (A. L. C. Kwan et al., "Flat-field
// correction technique for digital detectors", Proc. SPIE 3336, Medical
// Imaging 1998; and the textbook form in B. Jähne, "Digital Image
// Processing", 6th ed., section 10.3.3): an image I taken of the scene and
// a reference R taken of an even, bright surface under the same lighting
// give the corrected image  I * mean(R) / R : where the lighting or the
// optics lose light, R is dark and the quotient raises I by the same
// factor. Pixels where R is 0 keep their value. Light compensation has no
// reference: the image's own large-scale mean (a box mean over size x
// size) stands for the lighting and is subtracted, the image's global mean
// added back:  I - box(I) + mean(I).
#include "kyvision/ip/ip_ops.hpp"

#include <opencv2/imgproc.hpp>

namespace ky::ip {

cv::Mat shadeCorrect(const cv::Mat& src, const cv::Mat& reference) {
    cv::Mat f, r;
    src.convertTo(f, CV_32F);
    reference.convertTo(r, CV_32F);
    cv::Scalar mean = cv::mean(r);
    if (r.channels() == 1 && f.channels() > 1) {
        std::vector<cv::Mat> rs(static_cast<size_t>(f.channels()), r);
        cv::merge(rs, r);
        mean = cv::Scalar::all(mean[0]);
    }
    cv::Mat zero = r == 0;
    r.setTo(cv::Scalar::all(1.0), zero);
    cv::Mat gain;
    cv::divide(mean, r, gain);
    if (cv::countNonZero(zero.reshape(1)) > 0) gain.setTo(cv::Scalar::all(1.0), zero);
    cv::Mat out;
    cv::multiply(f, gain, out);
    return toImageType(out, src.depth());
}

cv::Mat lightCompensate(const cv::Mat& src, int32_t size) {
    cv::Mat f, local;
    src.convertTo(f, CV_32F);
    cv::blur(f, local, cv::Size(size, size), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::Mat out = f - local + cv::mean(f);
    return toImageType(out, src.depth());
}

}  // namespace ky::ip
