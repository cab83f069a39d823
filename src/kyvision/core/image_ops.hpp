// Image algorithms behind the image (ky_img_) entry points, and the value
// types and size limits of images.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace ky {

constexpr int64_t kMaxImageBytes = 1LL << 30;
constexpr int32_t kMaxSide = 1 << 20;

// KY_U8 / KY_U16 / KY_F32 <-> OpenCV depth; an unknown type fails with
// KY_ERR_BAD_ARGUMENT, an unknown depth gives 0.
int depthOf(int32_t dataType);
int32_t dataTypeOf(const cv::Mat& m);
void checkImageSize(int32_t w, int32_t h, int32_t ch, int depth);
// x, y inside the image and channel ch present (KY_ERR_OUT_OF_RANGE)
void checkPixel(const cv::Mat& m, int32_t x, int32_t y, int32_t ch);

double readAt(const cv::Mat& m, int y, int x, int c);
// saturated to the image's value type
void writeAt(cv::Mat& m, int y, int x, int c, double v);

// Image from rows of rowBytes bytes (0: packed).
cv::Mat imageFromData(int32_t w, int32_t h, int32_t ch, int depth, const void* data, int64_t rowBytes);
// Same values seen as w x h x ch.
cv::Mat reshapeImage(const cv::Mat& m, int32_t w, int32_t h, int32_t ch);
// Copy of the part of m inside (x, y, w, h); fails when nothing is.
cv::Mat subImage(const cv::Mat& m, int32_t x, int32_t y, int32_t w, int32_t h);
// Pastes src into dst at (x, y), cut at dst's border; src may be a view of
// dst.
void pasteImage(cv::Mat& dst, const cv::Mat& src, int32_t x, int32_t y, bool overlapping);
// bilinear interpolation at (x, y) inside the image
double valueSubPix(const cv::Mat& m, double x, double y, int32_t ch);
// Channels of images of one size and value type into one image (at most
// four channels in all).
cv::Mat mergeImages(const std::vector<cv::Mat>& parts);
// Images of one type in rows of `columns` cells of the largest size.
cv::Mat tileImages(const std::vector<cv::Mat>& mats, int32_t columns);

// Grey histogram of a 1-channel 8-bit image.
void greyHistogram(const cv::Mat& m, double hist[256]);
// Entropy (bits) of the grey histogram and the share of it below the median.
void greyEntropy(const cv::Mat& m, double& entropy, double& anisotropy);
// Otsu's threshold: the grey value t that best splits <= t from > t.
int otsuThreshold(const cv::Mat& m);

// Grey-value erosion with a w x h rectangle, borders replicated.
cv::Mat erodeRect(const cv::Mat& m, int32_t w, int32_t h);

}  // namespace ky
