// Camera calibration.
//
// Views of a plane plate: Z. Zhang, "A flexible new technique for camera
// calibration", IEEE PAMI 22(11), 2000, as OpenCV's calibrateCamera
// implements it (closed-form start from the plate homographies, then
// Levenberg-Marquardt over the intrinsics, the distortion k1 k2 p1 p2 k3
// and every view's pose). Single sets of non-coplanar points: the
// normalised direct linear transform (R. Hartley, A. Zisserman, "Multiple
// View Geometry", 2nd ed., section 7.1) gives the projection matrix, whose
// RQ decomposition starts the same refinement.
//
// Conditioning: a result is only handed out when the data determine it.
// After the fit, the Jacobian of all image points with respect to the free
// parameters (projectPoints' analytic derivatives) gives the covariance
// the parameters would have at a corner noise of 0.1 px, (J^T J)^-1 0.01,
// inverted after scaling every column to unit length. A singular J^T J,
// a focal length whose standard deviation exceeds 2 % of it, or a
// principal point whose standard deviation exceeds 5 % of the focal
// length means the views do not fix the camera (parallel or coplanar
// views, a plate seen straight on with an unknown principal point):
// KY_ERR_DEGENERATE. So does a result outside the physical range: a
// focal length that is not positive, a principal point outside the image,
// or a distortion that is not monotonic over the image (the radius of a
// point must grow with its undistorted radius out to the image corners).
#include "kyvision/calib/calibrate.hpp"

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>

namespace ky::calib {

namespace {
constexpr double kNoise = 0.1;        // px, corner noise the conditioning assumes
constexpr double kMaxFocalSd = 0.02;  // of the focal length
constexpr double kMaxCentreSd = 0.05; // of the focal length

std::vector<cv::Point3f> f3(const std::vector<cv::Point3d>& p) { return {p.begin(), p.end()}; }
std::vector<cv::Point2f> f2(const std::vector<cv::Point2d>& p) { return {p.begin(), p.end()}; }

struct View {
    cv::Vec3d rvec, tvec;
    const std::vector<cv::Point3d>* world;
};

// Standard deviations of fx, fy, cx, cy at kNoise px (file comment); the
// first `nIntr` derivative columns (of f, c, then the distortion) are free
// where free[] says so. Infinite when J^T J is singular.
cv::Vec4d conditioning(const Intrinsics& in, const std::vector<View>& views, const bool free[9]) {
    std::vector<int> cols;  // projectPoints' columns: rot 0-2, t 3-5, f 6-7, c 8-9, dist 10-14
    for (int i = 0; i < 9; ++i)
        if (free[i]) cols.push_back(6 + i);
    const int ni = static_cast<int>(cols.size()), n = ni + 6 * static_cast<int>(views.size());
    cv::Mat JtJ = cv::Mat::zeros(n, n, CV_64F);
    for (size_t v = 0; v < views.size(); ++v) {
        std::vector<cv::Point2d> img;
        cv::Mat J;
        cv::projectPoints(*views[v].world, views[v].rvec, views[v].tvec, in.K(), in.dist(), img, J);
        cv::Mat sel(J.rows, ni + 6, CV_64F);
        for (int k = 0; k < ni; ++k) J.col(cols[static_cast<size_t>(k)]).copyTo(sel.col(k));
        J.colRange(0, 6).copyTo(sel.colRange(ni, ni + 6));
        cv::Mat A = sel.t() * sel;
        const int o = ni + 6 * static_cast<int>(v);
        JtJ(cv::Rect(0, 0, ni, ni)) += A(cv::Rect(0, 0, ni, ni));
        A(cv::Rect(ni, 0, 6, ni)).copyTo(JtJ(cv::Rect(o, 0, 6, ni)));
        A(cv::Rect(0, ni, ni, 6)).copyTo(JtJ(cv::Rect(0, o, ni, 6)));
        A(cv::Rect(ni, ni, 6, 6)).copyTo(JtJ(cv::Rect(o, o, 6, 6)));
    }
    const double inf = std::numeric_limits<double>::infinity();
    cv::Mat d(n, 1, CV_64F);
    for (int i = 0; i < n; ++i) {
        const double x = JtJ.at<double>(i, i);
        if (!(x > 0) || !std::isfinite(x)) return {inf, inf, inf, inf};
        d.at<double>(i) = 1.0 / std::sqrt(x);
    }
    cv::Mat M = JtJ.mul(d * d.t()), Minv;
    const double rcond = cv::invert(M, Minv, cv::DECOMP_SVD);
    if (!(rcond > 1e-13)) return {inf, inf, inf, inf};
    cv::Vec4d sd(0, 0, 0, 0);
    int k = 0;
    for (int i = 0; i < 4; ++i) {
        if (!free[i]) continue;
        const double var = Minv.at<double>(k, k) * d.at<double>(k) * d.at<double>(k);
        sd[i] = kNoise * std::sqrt(std::max(0.0, var));
        ++k;
    }
    return sd;
}

void checkConditioning(const cv::Vec4d& sd, const Intrinsics& in) {
    for (int i = 0; i < 4; ++i) check(std::isfinite(sd[i]), KY_ERR_DEGENERATE);
    check(sd[0] <= kMaxFocalSd * in.fx && sd[1] <= kMaxFocalSd * in.fy, KY_ERR_DEGENERATE);
    const double f = std::min(in.fx, in.fy);
    check(sd[2] <= kMaxCentreSd * f && sd[3] <= kMaxCentreSd * f, KY_ERR_DEGENERATE);
}

// Physical range of a result; rMax: largest normalised radius the image
// reaches.
void checkRange(const Intrinsics& in, double rMax) {
    for (double v : {in.fx, in.fy, in.cx, in.cy, in.k1, in.k2, in.k3, in.p1, in.p2})
        check(std::isfinite(v), KY_ERR_DEGENERATE);
    check(in.fx > 0 && in.fy > 0, KY_ERR_DEGENERATE);
    if (in.width > 0) check(in.cx >= 0 && in.cy >= 0 && in.cx <= in.width && in.cy <= in.height, KY_ERR_DEGENERATE);
    // d/dr of r (1 + k1 r^2 + k2 r^4 + k3 r^6) > 0 on [0, rMax]
    for (int i = 0; i <= 200; ++i) {
        const double r = rMax * i / 200.0, r2 = r * r;
        check(1 + 3 * in.k1 * r2 + 5 * in.k2 * r2 * r2 + 7 * in.k3 * r2 * r2 * r2 > 0, KY_ERR_DEGENERATE);
    }
}

// Normalised radius of the image corners (or of the points given when the
// image size is not known), with some room.
double maxRadius(const Intrinsics& in, const std::vector<cv::Point2d>& pts) {
    double r = 0;
    auto at = [&](double x, double y) { r = std::max(r, std::hypot((x - in.cx) / in.fx, (y - in.cy) / in.fy)); };
    if (in.width > 0) {
        at(0, 0);
        at(in.width, 0);
        at(0, in.height);
        at(in.width, in.height);
    } else {
        for (const auto& p : pts) at(p.x, p.y);
    }
    return r;
}

void checkPoints(const std::vector<cv::Point2d>& image, const std::vector<cv::Point3d>& world) {
    check(image.size() == world.size(), KY_ERR_TYPE_MISMATCH);
    for (const auto& p : image) check(std::isfinite(p.x) && std::isfinite(p.y), KY_ERR_BAD_ARGUMENT);
    for (const auto& p : world) check(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z), KY_ERR_BAD_ARGUMENT);
}

// Normalised DLT: the 3 x 4 projection matrix of world onto image.
cv::Matx34d dlt(const std::vector<cv::Point2d>& image, const std::vector<cv::Point3d>& world) {
    const size_t n = image.size();
    cv::Point2d mi(0, 0);
    cv::Point3d mw(0, 0, 0);
    for (size_t i = 0; i < n; ++i) {
        mi += image[i];
        mw += world[i];
    }
    mi *= 1.0 / n;
    mw *= 1.0 / n;
    double si = 0, sw = 0;
    for (size_t i = 0; i < n; ++i) {
        si += cv::norm(image[i] - mi);
        sw += cv::norm(world[i] - mw);
    }
    si = std::sqrt(2.0) * n / std::max(si, 1e-300);
    sw = std::sqrt(3.0) * n / std::max(sw, 1e-300);
    cv::Mat A = cv::Mat::zeros(static_cast<int>(2 * n), 12, CV_64F);
    for (size_t i = 0; i < n; ++i) {
        const cv::Point2d u = (image[i] - mi) * si;
        const cv::Point3d X = (world[i] - mw) * sw;
        const double Xh[4] = {X.x, X.y, X.z, 1.0};
        double* r0 = A.ptr<double>(static_cast<int>(2 * i));
        double* r1 = A.ptr<double>(static_cast<int>(2 * i + 1));
        for (int k = 0; k < 4; ++k) {
            r0[k] = Xh[k];
            r0[8 + k] = -u.x * Xh[k];
            r1[4 + k] = Xh[k];
            r1[8 + k] = -u.y * Xh[k];
        }
    }
    cv::Mat w, u, vt;
    cv::SVD::compute(A, w, u, vt, cv::SVD::FULL_UV);
    cv::Matx34d Pn;
    for (int k = 0; k < 12; ++k) Pn(k / 4, k % 4) = vt.at<double>(11, k);
    const cv::Matx33d Ti(1 / si, 0, mi.x, 0, 1 / si, mi.y, 0, 0, 1);
    const cv::Matx44d Tw(sw, 0, 0, -sw * mw.x, 0, sw, 0, -sw * mw.y, 0, 0, sw, -sw * mw.z, 0, 0, 0, 1);
    return Ti * Pn * Tw;
}

// Focal lengths and principal point of a projection matrix.
Intrinsics intrinsicsOf(const cv::Matx34d& P) {
    cv::Mat K, R, C;
    cv::decomposeProjectionMatrix(cv::Mat(P), K, R, C);
    Intrinsics in;
    const double s = K.at<double>(2, 2);
    check(std::isfinite(s) && std::abs(s) > 1e-300, KY_ERR_DEGENERATE);
    in.fx = std::abs(K.at<double>(0, 0) / s);
    in.fy = std::abs(K.at<double>(1, 1) / s);
    in.cx = K.at<double>(0, 2) / s;
    in.cy = K.at<double>(1, 2) / s;
    return in;
}

cv::Mat kOf(const Intrinsics& in) { return cv::Mat(in.K()).clone(); }

// One view refined by calibrateCamera from the guess in `in` with flags.
void refineOne(const std::vector<cv::Point2d>& image, const std::vector<cv::Point3d>& world, Intrinsics& in,
               int flags, cv::Vec3d& rvec, cv::Vec3d& tvec) {
    check(in.cx > 0 && in.cy > 0 && std::isfinite(in.cx) && std::isfinite(in.cy) && in.fx > 0 && in.fy > 0,
          KY_ERR_DEGENERATE);
    const cv::Size size(static_cast<int>(std::min(2 * in.cx + 2, 1e6)), static_cast<int>(std::min(2 * in.cy + 2, 1e6)));
    cv::Mat K = kOf(in), D = in.dist();
    std::vector<cv::Mat> rv, tv;
    std::vector<std::vector<cv::Point3f>> W{f3(world)};
    std::vector<std::vector<cv::Point2f>> I{f2(image)};
    cv::calibrateCamera(W, I, size, K, D, rv, tv, flags | cv::CALIB_USE_INTRINSIC_GUESS,
                        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, DBL_EPSILON));
    in.fx = K.at<double>(0, 0);
    in.fy = K.at<double>(1, 1);
    in.cx = K.at<double>(0, 2);
    in.cy = K.at<double>(1, 2);
    in.setDist(D);
    rvec = cv::Vec3d(rv[0].reshape(1, 3));
    tvec = cv::Vec3d(tv[0].reshape(1, 3));
}

void finish(CameraParamObj& out, const Intrinsics& in, cv::Vec3d rvec, cv::Vec3d tvec, std::vector<cv::Point3d> world,
            const std::vector<double>& errors) {
    CameraParamObj c;
    c.in = in;
    c.rvec = rvec;
    c.tvec = tvec;
    c.plate = std::move(world);
    c.error = errorStats(errors);
    out.assign(c);
}
}  // namespace

int spread(const std::vector<cv::Point3d>& world) {
    if (world.empty()) return 0;
    cv::Mat m(static_cast<int>(world.size()), 3, CV_64F);
    cv::Point3d c(0, 0, 0);
    for (const auto& p : world) c += p;
    c *= 1.0 / static_cast<double>(world.size());
    for (size_t i = 0; i < world.size(); ++i) {
        m.at<double>(static_cast<int>(i), 0) = world[i].x - c.x;
        m.at<double>(static_cast<int>(i), 1) = world[i].y - c.y;
        m.at<double>(static_cast<int>(i), 2) = world[i].z - c.z;
    }
    cv::Mat w;
    cv::SVD::compute(m, w, cv::SVD::NO_UV);
    const double s0 = w.at<double>(0);
    if (!(s0 > 1e-300)) return 0;
    int k = 1;
    for (int i = 1; i < w.rows; ++i)
        if (w.at<double>(i) > 1e-6 * s0) ++k;
    return k;
}

std::vector<double> reprojection(const CameraParamObj& cam, const std::vector<cv::Point3d>& world,
                                 const std::vector<cv::Point2d>& image) {
    const std::vector<cv::Point2d> p = cam.project(world);
    std::vector<double> e(p.size());
    for (size_t i = 0; i < p.size(); ++i) e[i] = cv::norm(p[i] - image[i]);
    return e;
}

void calibrateViews(const std::vector<std::vector<cv::Point2d>>& views, const std::vector<cv::Point3d>& world,
                    cv::Size imageSize, CameraParamObj& out) {
    check(views.size() >= 3, KY_ERR_TOO_FEW_VIEWS);
    check(world.size() >= 4 && spread(world) == 2, KY_ERR_DEGENERATE);
    std::vector<std::vector<cv::Point3f>> W;
    std::vector<std::vector<cv::Point2f>> I;
    for (const auto& v : views) {
        checkPoints(v, world);
        std::vector<cv::Point3d> flat(v.size());
        for (size_t i = 0; i < v.size(); ++i) flat[i] = {v[i].x, v[i].y, 0.0};
        check(spread(flat) == 2, KY_ERR_DEGENERATE);  // a plate seen edge on
        W.push_back(f3(world));
        I.push_back(f2(v));
    }
    cv::Mat K, D;
    std::vector<cv::Mat> rv, tv;
    try {
        cv::calibrateCamera(W, I, imageSize, K, D, rv, tv, 0,
                            cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, DBL_EPSILON));
    } catch (const cv::Exception&) {
        fail(KY_ERR_DEGENERATE);
    }
    Intrinsics in;
    in.width = imageSize.width;
    in.height = imageSize.height;
    in.fx = K.at<double>(0, 0);
    in.fy = K.at<double>(1, 1);
    in.cx = K.at<double>(0, 2);
    in.cy = K.at<double>(1, 2);
    in.setDist(D);
    checkRange(in, maxRadius(in, {}));
    std::vector<View> vs;
    for (size_t i = 0; i < views.size(); ++i)
        vs.push_back({cv::Vec3d(rv[i].reshape(1, 3)), cv::Vec3d(tv[i].reshape(1, 3)), &world});
    const bool free[9] = {true, true, true, true, true, true, true, true, true};
    checkConditioning(conditioning(in, vs, free), in);
    CameraParamObj c;
    c.in = in;
    std::vector<double> errors;
    for (size_t i = 0; i < views.size(); ++i) {
        c.rvec = vs[i].rvec;
        c.tvec = vs[i].tvec;
        const auto e = reprojection(c, world, views[i]);
        errors.insert(errors.end(), e.begin(), e.end());
    }
    finish(out, in, vs[0].rvec, vs[0].tvec, world, errors);
}

void fromPoints(const std::vector<cv::Point2d>& image, const std::vector<cv::Point3d>& world, int32_t model,
                CameraParamObj& out) {
    checkPoints(image, world);
    check(model == 0 || model == 1, KY_ERR_BAD_ARGUMENT);
    check(image.size() >= 6, KY_ERR_TOO_FEW_VIEWS);
    check(spread(world) == 3, KY_ERR_DEGENERATE);  // coplanar points leave the focal length open
    Intrinsics in = intrinsicsOf(dlt(image, world));
    int flags = cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K3;
    if (model == 0) flags |= cv::CALIB_FIX_K1 | cv::CALIB_FIX_K2;
    cv::Vec3d rvec, tvec;
    try {
        refineOne(image, world, in, flags, rvec, tvec);
    } catch (const cv::Exception&) {
        fail(KY_ERR_DEGENERATE);
    }
    checkRange(in, maxRadius(in, image));
    const bool free[9] = {true, true, true, true, model == 1, model == 1, false, false, false};
    checkConditioning(conditioning(in, {{rvec, tvec, &world}}, free), in);
    CameraParamObj c;
    c.in = in;
    c.rvec = rvec;
    c.tvec = tvec;
    finish(out, in, rvec, tvec, world, reprojection(c, world, image));
}

void pinHole(const std::vector<cv::Point2d>& image, const std::vector<cv::Point3d>& world, double fx, double fy,
             CameraParamObj& out) {
    checkPoints(image, world);
    const int s = spread(world);
    check(s >= 2, KY_ERR_DEGENERATE);
    check(image.size() >= (s == 2 ? 5u : 6u), KY_ERR_TOO_FEW_VIEWS);
    Intrinsics in;
    if (s == 3) {
        in = intrinsicsOf(dlt(image, world));
    } else {
        cv::Point2d m(0, 0);
        for (const auto& p : image) m += p;
        in.cx = m.x / static_cast<double>(image.size());
        in.cy = m.y / static_cast<double>(image.size());
    }
    in.fx = fx;
    in.fy = fy;
    const int flags = cv::CALIB_FIX_FOCAL_LENGTH | cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K1 |
                      cv::CALIB_FIX_K2 | cv::CALIB_FIX_K3;
    cv::Vec3d rvec, tvec;
    try {
        refineOne(image, world, in, flags, rvec, tvec);
    } catch (const cv::Exception&) {
        fail(KY_ERR_DEGENERATE);
    }
    checkRange(in, 0);
    const bool free[9] = {false, false, true, true, false, false, false, false, false};
    checkConditioning(conditioning(in, {{rvec, tvec, &world}}, free), in);
    CameraParamObj c;
    c.in = in;
    c.rvec = rvec;
    c.tvec = tvec;
    finish(out, in, rvec, tvec, world, reprojection(c, world, image));
}

void posePlate(const CameraParamObj& cam, const std::vector<cv::Point2d>& image, const std::vector<cv::Point3d>& world,
               CameraParamObj& out) {
    checkPoints(image, world);
    check(image.size() >= 4, KY_ERR_TOO_FEW_VIEWS);
    check(spread(world) >= 2, KY_ERR_DEGENERATE);
    cv::Vec3d rvec, tvec;
    bool ok = false;
    try {
        ok = cv::solvePnP(f3(world), f2(image), cam.in.K(), cam.in.dist(), rvec, tvec, false, cv::SOLVEPNP_ITERATIVE);
    } catch (const cv::Exception&) {
        ok = false;
    }
    check(ok, KY_ERR_DEGENERATE);
    CameraParamObj c;
    c.assign(cam);
    c.rvec = rvec;
    c.tvec = tvec;
    c.plate = world;
    const auto e = reprojection(c, world, image);
    c.error = errorStats(e);
    out.assign(c);
}

}  // namespace ky::calib
