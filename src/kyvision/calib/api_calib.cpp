// Entry points of the calibration family (ky_calib_): plates, point
// mappings, camera parameters and the transforms between image and world.
// Images are (row, col) with pixel centres at integer positions; inside
// the family points are (x = col, y = row) as OpenCV's calib3d takes them.
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

#include "kyvision/calib/calibrate.hpp"
#include "kyvision/calib/camera_param.hpp"
#include "kyvision/calib/plates.hpp"
#include "kyvision/core/objfile.hpp"
#include "kyvision/core/op_helpers.hpp"

using namespace ky;
using namespace ky::calib;

namespace {

void finite(std::initializer_list<double> v) {
    for (double x : v) check(std::isfinite(x), KY_ERR_BAD_ARGUMENT);
}

void gridSize(int32_t rows, int32_t cols, int32_t least) {
    check(rows >= least && cols >= least && rows <= kMaxGrid && cols <= kMaxGrid, KY_ERR_BAD_ARGUMENT);
}

cv::Mat matrixOf(KyHandle h) { return filled<MatrixObj>(h)->mat; }

// (col, row) points of an n x 2 matrix of (row, col).
std::vector<cv::Point2d> imagePointsOf(KyHandle h) {
    const cv::Mat m = matrixOf(h);
    check(m.cols == 2, KY_ERR_BAD_ARGUMENT);
    std::vector<cv::Point2d> p(static_cast<size_t>(m.rows));
    for (int i = 0; i < m.rows; ++i) p[static_cast<size_t>(i)] = {m.at<double>(i, 1), m.at<double>(i, 0)};
    for (const auto& q : p) finite({q.x, q.y});
    return p;
}

// World points of an n x 3 matrix (x, y, z), or n x 2 (x, y) on z = 0
// where allowed.
std::vector<cv::Point3d> worldPointsOf(KyHandle h, bool planeAllowed) {
    const cv::Mat m = matrixOf(h);
    check(m.cols == 3 || (planeAllowed && m.cols == 2), KY_ERR_BAD_ARGUMENT);
    std::vector<cv::Point3d> p(static_cast<size_t>(m.rows));
    for (int i = 0; i < m.rows; ++i)
        p[static_cast<size_t>(i)] = {m.at<double>(i, 0), m.at<double>(i, 1), m.cols == 3 ? m.at<double>(i, 2) : 0.0};
    for (const auto& q : p) finite({q.x, q.y, q.z});
    return p;
}

void storePoints(KyHandle h, const std::vector<cv::Point2d>& p) {
    cv::Mat m(static_cast<int>(p.size()), 2, CV_64F);
    for (size_t i = 0; i < p.size(); ++i) {
        m.at<double>(static_cast<int>(i), 0) = p[i].y;
        m.at<double>(static_cast<int>(i), 1) = p[i].x;
    }
    getThrough<MatrixObj>(h)->mat = m;
}

// The plate's points in an image: a dot plate of rows x cols dots, or
// (kind 1, or kind -1 when no dot plate is found) a chessboard of rows x
// cols squares. kind: -1 either, 0 dots, 1 chessboard; set to the one
// found.
std::vector<cv::Point2d> findPlate(const cv::Mat& image, int32_t rows, int32_t cols, double distance, int& kind,
                                   std::vector<cv::Point3d>& world) {
    if (kind <= 0) {
        auto p = findDots(image, rows, cols);
        if (!p.empty()) {
            kind = 0;
            world = gridPoints(rows, cols, distance);
            return p;
        }
    }
    if (kind != 0 && rows >= 4 && cols >= 4) {
        auto p = findCorners(image, rows - 1, cols - 1);
        if (!p.empty()) {
            kind = 1;
            world = gridPoints(rows - 1, cols - 1, distance);
            return p;
        }
    }
    fail(KY_ERR_PLATE_NOT_FOUND);
}

// Homography of 2D points a onto b (algebraic least squares over all
// pairs), with its conditioning checked.
cv::Matx33d homography(const std::vector<cv::Point2d>& a, const std::vector<cv::Point2d>& b) {
    check(a.size() == b.size(), KY_ERR_TYPE_MISMATCH);
    check(a.size() >= 4, KY_ERR_TOO_FEW_VIEWS);
    auto flat = [](const std::vector<cv::Point2d>& p) {
        std::vector<cv::Point3d> q;
        for (const auto& x : p) q.emplace_back(x.x, x.y, 0.0);
        return spread(q);
    };
    check(flat(a) == 2 && flat(b) == 2, KY_ERR_DEGENERATE);
    // Normalised DLT in double precision: both sets moved to their centroid
    // and scaled to a mean distance of sqrt(2).
    auto norm = [](const std::vector<cv::Point2d>& p) {
        cv::Point2d m(0, 0);
        for (const auto& q : p) m += q;
        m *= 1.0 / static_cast<double>(p.size());
        double d = 0;
        for (const auto& q : p) d += cv::norm(q - m);
        const double s = std::sqrt(2.0) * static_cast<double>(p.size()) / d;
        return cv::Matx33d(s, 0, -s * m.x, 0, s, -s * m.y, 0, 0, 1);
    };
    const cv::Matx33d Ta = norm(a), Tb = norm(b);
    cv::Mat A = cv::Mat::zeros(static_cast<int>(2 * a.size()), 9, CV_64F);
    for (size_t i = 0; i < a.size(); ++i) {
        const cv::Vec3d p = Ta * cv::Vec3d(a[i].x, a[i].y, 1), q = Tb * cv::Vec3d(b[i].x, b[i].y, 1);
        double* r0 = A.ptr<double>(static_cast<int>(2 * i));
        double* r1 = A.ptr<double>(static_cast<int>(2 * i + 1));
        for (int k = 0; k < 3; ++k) {
            r0[k] = p[k];
            r0[6 + k] = -q[0] * p[k];
            r1[3 + k] = p[k];
            r1[6 + k] = -q[1] * p[k];
        }
    }
    cv::Mat w, u, vt;
    cv::SVD::compute(A, w, u, vt, cv::SVD::FULL_UV);
    cv::Matx33d Hn;
    for (int k = 0; k < 9; ++k) Hn(k / 3, k % 3) = vt.at<double>(8, k);
    // A second null vector: the points do not fix the map.
    check(w.at<double>(7) > 1e-9 * w.at<double>(0), KY_ERR_DEGENERATE);
    cv::Matx33d h = Tb.inv() * Hn * Ta;
    cv::Mat sv;
    cv::SVD::compute(cv::Mat(h), sv, cv::SVD::NO_UV);
    check(sv.at<double>(2) > 1e-12 * sv.at<double>(0), KY_ERR_DEGENERATE);
    check(std::abs(h(2, 2)) > 1e-300, KY_ERR_DEGENERATE);
    return h * (1.0 / h(2, 2));
}

cv::Mat toMat(const cv::Matx33d& h) { return cv::Mat(h).clone(); }

void storeError(const ErrorStats& s, double* mean, double* max, double* sd) {
    *mean = s.mean;
    *max = s.max;
    *sd = s.stdDev;
}

// The image centre where the size is known, the principal point otherwise.
cv::Point2d centreOf(const Intrinsics& in) {
    if (in.width > 0) return {(in.width - 1) / 2.0, (in.height - 1) / 2.0};
    return {in.cx, in.cy};
}

std::shared_ptr<ContourObj> contourToWorld(const CameraParamObj& cam, const ContourObj& c) {
    auto out = std::make_shared<ContourObj>();
    // Contours hold x = column, y = row; world x goes into the row slot.
    const std::vector<cv::Point2d> w = cam.toPlane(c.points, 0.0);
    out->points.reserve(w.size());
    for (const auto& p : w) out->points.emplace_back(p.y, p.x);
    out->closed = c.closed;
    return out;
}
}  // namespace

// ------------------------------------------------------------ plates
extern "C" KY_API int32_t ky_calib_genScaTab(KyHandle plate, int32_t rows, int32_t cols, double distance,
                                             double diameter, int32_t pixelsPerMm) {
    return guard([&] {
        auto out = getThrough<ImageObj>(plate);
        gridSize(rows, cols, kMinGrid);
        finite({distance, diameter});
        check(distance > 0 && diameter > 0 && diameter < distance, KY_ERR_BAD_ARGUMENT);
        check(pixelsPerMm >= 1 && pixelsPerMm <= 1000, KY_ERR_BAD_ARGUMENT);
        check(diameter * pixelsPerMm >= 3, KY_ERR_BAD_ARGUMENT);
        out->mat = dotPlate(rows, cols, distance, diameter, pixelsPerMm);
    });
}

extern "C" KY_API int32_t ky_calib_genChessTab(KyHandle plate, int32_t rows, int32_t cols, double squareSize,
                                               int32_t pixelsPerMm) {
    return guard([&] {
        auto out = getThrough<ImageObj>(plate);
        gridSize(rows, cols, kMinGrid);
        finite({squareSize});
        check(squareSize > 0 && pixelsPerMm >= 1 && pixelsPerMm <= 1000, KY_ERR_BAD_ARGUMENT);
        check(squareSize * pixelsPerMm >= 4, KY_ERR_BAD_ARGUMENT);
        out->mat = chessPlate(rows, cols, squareSize, pixelsPerMm);
    });
}

extern "C" KY_API int32_t ky_calib_getScaPoints(KyHandle image, KyHandle points, int32_t rows, int32_t cols) {
    return guard([&] {
        auto img = filled<ImageObj>(image);
        getThrough<MatrixObj>(points);
        gridSize(rows, cols, 3);
        auto p = findDots(img->mat, rows, cols);
        check(!p.empty(), KY_ERR_PLATE_NOT_FOUND);
        storePoints(points, p);
    });
}

extern "C" KY_API int32_t ky_calib_getChessPoints(KyHandle image, KyHandle points, int32_t rows, int32_t cols) {
    return guard([&] {
        auto img = filled<ImageObj>(image);
        getThrough<MatrixObj>(points);
        gridSize(rows, cols, 4);
        auto p = findCorners(img->mat, rows - 1, cols - 1);
        check(!p.empty(), KY_ERR_PLATE_NOT_FOUND);
        storePoints(points, p);
    });
}

// Least-squares grid p(i, j) = origin + j * rowStep + i * colStep.
extern "C" KY_API int32_t ky_calib_getBase(KyHandle points, KyHandle base, int32_t rows, int32_t cols) {
    return guard([&] {
        const auto p = imagePointsOf(points);
        auto out = getThrough<MatrixObj>(base);
        gridSize(rows, cols, 2);
        check(p.size() == static_cast<size_t>(rows) * static_cast<size_t>(cols), KY_ERR_BAD_ARGUMENT);
        cv::Mat A(static_cast<int>(p.size()), 3, CV_64F), B(static_cast<int>(p.size()), 2, CV_64F);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) {
                const int k = i * cols + j;
                A.at<double>(k, 0) = 1;
                A.at<double>(k, 1) = j;
                A.at<double>(k, 2) = i;
                B.at<double>(k, 0) = p[static_cast<size_t>(k)].y;
                B.at<double>(k, 1) = p[static_cast<size_t>(k)].x;
            }
        cv::Mat X;
        check(cv::solve(A, B, X, cv::DECOMP_SVD), KY_ERR_DEGENERATE);
        const double det = X.at<double>(1, 0) * X.at<double>(2, 1) - X.at<double>(1, 1) * X.at<double>(2, 0);
        check(std::abs(det) > 1e-12, KY_ERR_DEGENERATE);
        out->mat = (cv::Mat_<double>(1, 6) << X.at<double>(0, 0), X.at<double>(0, 1), X.at<double>(1, 0),
                    X.at<double>(1, 1), X.at<double>(2, 0), X.at<double>(2, 1));
    });
}

// (row, col, 1) -> (x, y, w).
extern "C" KY_API int32_t ky_calib_calcPointsMapping(KyHandle imagePoints, KyHandle worldPoints, KyHandle mapping) {
    return guard([&] {
        auto img = imagePointsOf(imagePoints);
        const cv::Mat w = matrixOf(worldPoints);
        check(w.cols == 2, KY_ERR_BAD_ARGUMENT);
        auto out = getThrough<MatrixObj>(mapping);
        std::vector<cv::Point2d> rc, xy;
        for (const auto& p : img) rc.emplace_back(p.y, p.x);
        for (int i = 0; i < w.rows; ++i) xy.emplace_back(w.at<double>(i, 0), w.at<double>(i, 1));
        for (const auto& q : xy) finite({q.x, q.y});
        out->mat = toMat(homography(rc, xy));
    });
}

// The image points are first put into the base's grid frame (origin 0,
// steps 1), where the fit is well conditioned; world points are (x, y) in
// mm of the grid points' positions, measured from the point at the base's
// origin. The mapping returned takes image (row, col, 1) to world (x, y, w)
// as ky_calib_calcPointsMapping does.
extern "C" KY_API int32_t ky_calib_calcPointsMappingBase(KyHandle imagePoints, KyHandle worldPoints, KyHandle base,
                                                         KyHandle mapping) {
    return guard([&] {
        auto img = imagePointsOf(imagePoints);
        const cv::Mat w = matrixOf(worldPoints), b = matrixOf(base);
        check(w.cols == 2 && b.rows == 1 && b.cols == 6, KY_ERR_BAD_ARGUMENT);
        auto out = getThrough<MatrixObj>(mapping);
        const double* v = b.ptr<double>(0);
        finite({v[0], v[1], v[2], v[3], v[4], v[5]});
        // (row, col, 1) = G (u, v, 1): u along the grid rows, v along its columns.
        const cv::Matx33d G(v[2], v[4], v[0], v[3], v[5], v[1], 0, 0, 1);
        check(std::abs(cv::determinant(G)) > 1e-12, KY_ERR_SINGULAR);
        const cv::Matx33d Gi = G.inv();
        std::vector<cv::Point2d> uv, xy;
        for (const auto& p : img) {
            const cv::Vec3d q = Gi * cv::Vec3d(p.y, p.x, 1);
            uv.emplace_back(q[0], q[1]);
        }
        for (int i = 0; i < w.rows; ++i) xy.emplace_back(w.at<double>(i, 0), w.at<double>(i, 1));
        for (const auto& q : xy) finite({q.x, q.y});
        cv::Matx33d H = homography(uv, xy) * Gi;
        H *= 1.0 / H(2, 2);
        out->mat = toMat(H);
    });
}

// ------------------------------------------------------------ cameras
extern "C" KY_API int32_t ky_calib_nPoints(KyHandle imagePoints, KyHandle worldPoints, KyHandle camParam,
                                           int32_t model) {
    return guard([&] {
        auto img = imagePointsOf(imagePoints);
        auto world = worldPointsOf(worldPoints, false);
        auto out = camParamOut(camParam);
        fromPoints(img, world, model, *out);
    });
}

extern "C" KY_API int32_t ky_calib_pinHole(KyHandle imagePoints, KyHandle worldPoints, KyHandle camParam, double focus,
                                           double sx, double sy) {
    return guard([&] {
        auto img = imagePointsOf(imagePoints);
        auto world = worldPointsOf(worldPoints, true);
        auto out = camParamOut(camParam);
        finite({focus, sx, sy});
        check(focus > 0 && sx > 0 && sy > 0 && sx < 1 && sy < 1, KY_ERR_BAD_ARGUMENT);
        const double fx = focus / sx, fy = focus / sy;
        check(fx >= 1 && fy >= 1 && fx <= 1e6 && fy <= 1e6, KY_ERR_BAD_ARGUMENT);
        CameraParamObj c;
        pinHole(img, world, fx, fy, c);
        c.in.sx = sx;
        c.in.sy = sy;
        out->assign(c);
    });
}

extern "C" KY_API int32_t ky_calib_camera(KyHandle images, KyHandle camParam, int32_t rows, int32_t cols,
                                          double distance) {
    return guard([&] {
        auto list = filled<ListObj>(images);
        auto out = camParamOut(camParam);
        gridSize(rows, cols, 3);
        finite({distance});
        check(distance > 0, KY_ERR_BAD_ARGUMENT);
        const auto items = list->snapshot();
        check(items.size() >= 3, KY_ERR_TOO_FEW_VIEWS);
        std::vector<cv::Mat> mats;
        for (const auto& o : items) {
            auto i = std::dynamic_pointer_cast<ImageObj>(o);
            check(i != nullptr, KY_ERR_WRONG_TYPE);
            check(!i->empty(), KY_ERR_EMPTY_OBJECT);
            check(mats.empty() || i->mat.size() == mats[0].size(), KY_ERR_TYPE_MISMATCH);
            mats.push_back(i->mat);
        }
        int kind = -1;
        std::vector<cv::Point3d> world;
        std::vector<std::vector<cv::Point2d>> views(mats.size());
        views[0] = findPlate(mats[0], rows, cols, distance, kind, world);
        // The other views are searched in parallel, each for the plate kind of the first.
        std::vector<int32_t> codes(mats.size(), KY_OK);
        cv::parallel_for_(cv::Range(1, static_cast<int>(mats.size())), [&](const cv::Range& r) {
            for (int i = r.start; i < r.end; ++i) {
                int k = kind;
                std::vector<cv::Point3d> w;
                codes[static_cast<size_t>(i)] = guard([&] { views[static_cast<size_t>(i)] = findPlate(mats[static_cast<size_t>(i)], rows, cols, distance, k, w); });
            }
        });
        for (int32_t c : codes) check(c == KY_OK, c);
        calibrateViews(views, world, mats[0].size(), *out);
    });
}

extern "C" KY_API int32_t ky_calib_cameraPose(KyHandle camParam, KyHandle image, KyHandle posed, int32_t rows,
                                              int32_t cols, double distance) {
    return guard([&] {
        auto cam = camOf(camParam);
        auto img = filled<ImageObj>(image);
        auto out = camParamOut(posed);
        gridSize(rows, cols, 3);
        finite({distance});
        check(distance > 0, KY_ERR_BAD_ARGUMENT);
        check(cam->in.width == 0 || (img->mat.cols == cam->in.width && img->mat.rows == cam->in.height),
              KY_ERR_TYPE_MISMATCH);
        int kind = -1;
        std::vector<cv::Point3d> world;
        const auto p = findPlate(img->mat, rows, cols, distance, kind, world);
        CameraParamObj c;
        posePlate(*cam, p, world, c);
        out->assign(c);
    });
}

// The world frame moves by d and turns by Rd = Rx Ry Rz: a point X of the
// old frame has the coordinates Rd^T (X - d) in the new one, and the pose
// (R, t) becomes (R Rd, R d + t). The plate points move with the frame.
extern "C" KY_API int32_t ky_calib_changePose(KyHandle camParam, double dx, double dy, double dz, double alpha,
                                              double beta, double gamma) {
    return guard([&] {
        auto cam = camOf(camParam);
        finite({dx, dy, dz, alpha, beta, gamma});
        const cv::Matx33d Rd = eulerToR(alpha, beta, gamma), R = cam->R();
        const cv::Vec3d d(dx, dy, dz);
        const cv::Matx33d Rn = R * Rd;
        const cv::Vec3d tn = R * d + cam->tvec;
        cv::Vec3d rn;
        cv::Rodrigues(Rn, rn);
        cam->rvec = rn;
        cam->tvec = tn;
        const cv::Matx33d Rdt = Rd.t();
        for (auto& p : cam->plate) {
            const cv::Vec3d q = Rdt * (cv::Vec3d(p.x, p.y, p.z) - d);
            p = {q[0], q[1], q[2]};
        }
    });
}

extern "C" KY_API int32_t ky_calib_getError(KyHandle camParam, double* meanError, double* maxError,
                                            double* stdError) {
    return guard([&] {
        check(meanError && maxError && stdError, KY_ERR_NULL_POINTER);
        storeError(camOf(camParam)->error, meanError, maxError, stdError);
    });
}

extern "C" KY_API int32_t ky_calib_decomCamParam(KyHandle camParam, KyHandle intrinsic, int32_t maxCount,
                                                 int32_t* count, double* values) {
    return guard([&] {
        check(count != nullptr && values != nullptr, KY_ERR_NULL_POINTER);
        auto cam = camOf(camParam);
        auto out = getThrough<MatrixObj>(intrinsic);
        const Intrinsics& in = cam->in;
        const double focus = in.sx > 0 ? in.fx * in.sx : in.fx;
        const double v[12] = {focus, in.k1, in.k2, in.k3, in.p1, in.p2, in.sx, in.sy,
                              in.cy, in.cx, double(in.width), double(in.height)};
        *count = 12;
        check(maxCount < 0 || maxCount >= 12, KY_ERR_BUFFER_SMALL);
        std::copy(v, v + 12, values);
        out->mat = cv::Mat(in.K()).clone();
    });
}

// sqrt of the area of the centre pixel's footprint on the plane z = 0.
extern "C" KY_API int32_t ky_calib_getPixScale(KyHandle camParam, double* scale) {
    return guard([&] {
        check(scale != nullptr, KY_ERR_NULL_POINTER);
        auto cam = camOf(camParam);
        const cv::Point2d c = centreOf(cam->in);
        const auto w = cam->toPlane({c + cv::Point2d(-0.5, 0), c + cv::Point2d(0.5, 0), c + cv::Point2d(0, -0.5),
                                     c + cv::Point2d(0, 0.5)},
                                    0.0);
        const cv::Point2d a = w[1] - w[0], b = w[3] - w[2];
        *scale = std::sqrt(std::abs(a.x * b.y - a.y * b.x));
    });
}

extern "C" KY_API int32_t ky_calib_undistortCamParam(KyHandle camParam, KyHandle undistorted) {
    return guard([&] {
        auto cam = camOf(camParam);
        auto out = camParamOut(undistorted);
        CameraParamObj c;
        c.assign(*cam);
        c.in.k1 = c.in.k2 = c.in.k3 = c.in.p1 = c.in.p2 = 0;
        out->assign(c);
    });
}

// Output pixel (r, c) shows the world point (X0 + (c - (w-1)/2) scale, Y0 +
// (r - (h-1)/2) scale, 0), (X0, Y0) the world point seen at the image
// centre: x grows to the right, y downwards. Positions behind the camera
// read (-1, -1), outside every image.
extern "C" KY_API int32_t ky_calib_genRectifyMap(KyHandle camParam, KyHandle map, int32_t width, int32_t height,
                                                 double scale) {
    return guard([&] {
        auto cam = camOf(camParam);
        auto out = getThrough<ImageObj>(map);
        check(width >= 1 && height >= 1, KY_ERR_BAD_ARGUMENT);
        check(width <= 16384 && height <= 16384 && int64_t(width) * height <= (int64_t(1) << 26), KY_ERR_TOO_LARGE);
        finite({scale});
        check(scale > 0, KY_ERR_BAD_ARGUMENT);
        const cv::Point2d w0 = cam->toPlane(centreOf(cam->in), 0.0);
        const cv::Matx33d R = cam->R();
        const cv::Vec3d t = cam->tvec;
        const Intrinsics in = cam->in;
        cv::Mat m(height, width, CV_32FC2);
        cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rr) {
            for (int r = rr.start; r < rr.end; ++r) {
                auto* row = m.ptr<cv::Vec2f>(r);
                const double Y = w0.y + (r - (height - 1) / 2.0) * scale;
                for (int c = 0; c < width; ++c) {
                    const double X = w0.x + (c - (width - 1) / 2.0) * scale;
                    const cv::Vec3d P = R * cv::Vec3d(X, Y, 0) + t;
                    if (!(P[2] > 1e-9)) {
                        row[c] = {-1.f, -1.f};
                        continue;
                    }
                    const double a = P[0] / P[2], b = P[1] / P[2], r2 = a * a + b * b;
                    const double radial = 1 + r2 * (in.k1 + r2 * (in.k2 + r2 * in.k3));
                    const double ad = a * radial + 2 * in.p1 * a * b + in.p2 * (r2 + 2 * a * a);
                    const double bd = b * radial + in.p1 * (r2 + 2 * b * b) + 2 * in.p2 * a * b;
                    row[c] = {static_cast<float>(in.fx * ad + in.cx), static_cast<float>(in.fy * bd + in.cy)};
                }
            }
        });
        out->mat = m;
    });
}

extern "C" KY_API int32_t ky_calib_transImage(KyHandle camParam, double x, double y, double* row, double* col) {
    return guard([&] {
        check(row != nullptr && col != nullptr, KY_ERR_NULL_POINTER);
        auto cam = camOf(camParam);
        finite({x, y});
        const cv::Point2d p = cam->project({cv::Point3d(x, y, 0)})[0];
        *row = p.y;
        *col = p.x;
    });
}

extern "C" KY_API int32_t ky_calib_transWorld(KyHandle camParam, double row, double col, double* x, double* y) {
    return guard([&] {
        check(x != nullptr && y != nullptr, KY_ERR_NULL_POINTER);
        auto cam = camOf(camParam);
        finite({row, col});
        const cv::Point2d w = cam->toPlane(cv::Point2d(col, row), 0.0);
        *x = w.x;
        *y = w.y;
    });
}

extern "C" KY_API int32_t ky_calib_transWorldPlanes(KyHandle camParam, double row, double col, double height,
                                                    double* x, double* y) {
    return guard([&] {
        check(x != nullptr && y != nullptr, KY_ERR_NULL_POINTER);
        auto cam = camOf(camParam);
        finite({row, col, height});
        const cv::Point2d w = cam->toPlane(cv::Point2d(col, row), height);
        *x = w.x;
        *y = w.y;
    });
}

extern "C" KY_API int32_t ky_calib_transWorld2(KyHandle camParam, KyHandle contour, KyHandle world) {
    return guard([&] {
        auto cam = camOf(camParam);
        auto c = filled<ContourObj>(contour);
        auto out = getThrough<ContourObj>(world);
        out->assign(*contourToWorld(*cam, *c));
    });
}

extern "C" KY_API int32_t ky_calib_transWorld1(KyHandle camParam, KyHandle contours, KyHandle world) {
    return guard([&] {
        auto cam = camOf(camParam);
        auto in = getThrough<ListObj>(contours);
        auto out = getThrough<ListObj>(world);
        std::vector<ObjPtr> items;
        for (const auto& o : in->snapshot()) {
            auto c = std::dynamic_pointer_cast<ContourObj>(o);
            check(c != nullptr, KY_ERR_WRONG_TYPE);
            items.push_back(contourToWorld(*cam, *c));
        }
        out->setItems(std::move(items));
    });
}

extern "C" KY_API int32_t ky_calib_undistort(KyHandle camParam, KyHandle image, KyHandle undistorted,
                                             int32_t interpolation) {
    return guard([&] {
        auto cam = camOf(camParam);
        auto img = filled<ImageObj>(image);
        auto out = getThrough<ImageObj>(undistorted);
        check(interpolation >= 0 && interpolation <= 2, KY_ERR_BAD_ARGUMENT);
        const Intrinsics& in = cam->in;
        check(in.width == 0 || (img->mat.cols == in.width && img->mat.rows == in.height), KY_ERR_TYPE_MISMATCH);
        cv::Mat m1, m2, dst;
        cv::initUndistortRectifyMap(in.K(), in.dist(), cv::noArray(), in.K(), img->mat.size(), CV_32FC1, m1, m2);
        const int modes[3] = {cv::INTER_NEAREST, cv::INTER_LINEAR, cv::INTER_CUBIC};
        cv::remap(img->mat, dst, m1, m2, modes[interpolation], cv::BORDER_CONSTANT, cv::Scalar::all(0));
        out->mat = dst;
    });
}

extern "C" KY_API int32_t ky_calib_getPoseEuler(KyHandle camParam, double* x, double* y, double* z, double* alpha,
                                                double* beta, double* gamma) {
    return guard([&] {
        check(x && y && z && alpha && beta && gamma, KY_ERR_NULL_POINTER);
        auto cam = camOf(camParam);
        const cv::Vec3d e = rToEuler(cam->R());
        *x = cam->tvec[0];
        *y = cam->tvec[1];
        *z = cam->tvec[2];
        *alpha = e[0];
        *beta = e[1];
        *gamma = e[2];
    });
}

extern "C" KY_API int32_t ky_calib_error(KyHandle camParam, KyHandle imagePoints, double* meanError, double* maxError,
                                         double* stdError) {
    return guard([&] {
        check(meanError && maxError && stdError, KY_ERR_NULL_POINTER);
        auto cam = camOf(camParam);
        const auto img = imagePointsOf(imagePoints);
        check(img.size() == cam->plate.size(), KY_ERR_TYPE_MISMATCH);
        storeError(errorStats(reprojection(*cam, cam->plate, img)), meanError, maxError, stdError);
    });
}

// ------------------------------------------------------------ files
extern "C" KY_API int32_t ky_file_readCalibParam(KyHandle camParam, const char* path) {
    return guard([&] { readObjectInto(camParam, path, KY_TYPE_CAMERA_PARAM); });
}
extern "C" KY_API int32_t ky_file_writeCalibParam(KyHandle camParam, const char* path) {
    return guard([&] { writeObjectFrom(camParam, path, KY_TYPE_CAMERA_PARAM); });
}
