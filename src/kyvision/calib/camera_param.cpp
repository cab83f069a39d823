// Camera parameters: the object, its object-file payload, projection of
// world points into the image and of image points onto world planes.
//
// Payload (little-endian): u32 format 1; i32 width, height; f64 fx, fy,
// cx, cy, k1, k2, k3, p1, p2, sx, sy; f64 rotation vector (3) and
// translation (3) of the pose; f64 mean, largest and standard deviation of
// the reprojection error; u64 plate point count and f64 x, y, z per point.
#include "kyvision/calib/camera_param.hpp"

#include <opencv2/calib3d.hpp>

#include <cmath>

#include "kyvision/core/objfile.hpp"

namespace ky::calib {

namespace {
constexpr uint32_t kFormat = 1;
constexpr int32_t kMaxSide = 1 << 16;
// 2^20 points at 24 bytes each, which bounds the memory a plate count read from a file can claim.
constexpr uint64_t kMaxPlate = 1u << 20;
constexpr double kMaxDist = 1e4;  // largest distortion coefficient a file may hold
constexpr double kMaxPos = 1e9;   // largest coordinate in mm

bool finite(std::initializer_list<double> v) {
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// The writes must stay in the order decode reads them, because the payload has no field tags. A
// changed layout needs both functions edited and a new kFormat.
void encode(const Object& o, ObjWriter& w) {
    const auto& c = dynamic_cast<const CameraParamObj&>(o);
    // An empty object has no positive fx, and decode refuses such a payload.
    check(!c.empty(), KY_ERR_EMPTY_OBJECT);
    const Intrinsics& in = c.in;
    w.put<uint32_t>(kFormat);
    w.put<int32_t>(in.width);
    w.put<int32_t>(in.height);
    // The file keeps k3 directly after k2, unlike dist() and setDist(), which use OpenCV's order
    // with k3 last.
    for (double v : {in.fx, in.fy, in.cx, in.cy, in.k1, in.k2, in.k3, in.p1, in.p2, in.sx, in.sy}) w.put<double>(v);
    for (int i = 0; i < 3; ++i) w.put<double>(c.rvec[i]);
    for (int i = 0; i < 3; ++i) w.put<double>(c.tvec[i]);
    w.put<double>(c.error.mean);
    w.put<double>(c.error.max);
    w.put<double>(c.error.stdDev);
    w.put<uint64_t>(c.plate.size());
    for (const auto& p : c.plate) {
        w.put<double>(p.x);
        w.put<double>(p.y);
        w.put<double>(p.z);
    }
}

ObjPtr decode(ObjReader& r) {
    check(r.get<uint32_t>() == kFormat, KY_ERR_FILE_FORMAT);
    auto c = std::make_shared<CameraParamObj>();
    Intrinsics& in = c->in;
    in.width = r.get<int32_t>();
    in.height = r.get<int32_t>();
    // Either both sides are zero, meaning the size is not known, or both are positive; 640 x 0 is
    // refused.
    check(in.width >= 0 && in.height >= 0 && in.width <= kMaxSide && in.height <= kMaxSide &&
              (in.width == 0) == (in.height == 0),
          KY_ERR_FILE_FORMAT);
    for (double* v : {&in.fx, &in.fy, &in.cx, &in.cy, &in.k1, &in.k2, &in.k3, &in.p1, &in.p2, &in.sx, &in.sy})
        *v = r.get<double>();
    check(finite({in.fx, in.fy, in.cx, in.cy, in.k1, in.k2, in.k3, in.p1, in.p2, in.sx, in.sy}), KY_ERR_FILE_FORMAT);
    check(in.fx > 0 && in.fy > 0 && in.fx < kMaxPos && in.fy < kMaxPos, KY_ERR_FILE_FORMAT);
    check(std::abs(in.cx) < kMaxPos && std::abs(in.cy) < kMaxPos, KY_ERR_FILE_FORMAT);
    for (double k : {in.k1, in.k2, in.k3, in.p1, in.p2}) check(std::abs(k) <= kMaxDist, KY_ERR_FILE_FORMAT);
    // The pixel sizes also come as a pair: both zero for not known, or both positive and below
    // 1000 mm.
    check(in.sx >= 0 && in.sy >= 0 && (in.sx == 0) == (in.sy == 0) && in.sx < 1e3 && in.sy < 1e3,
          KY_ERR_FILE_FORMAT);
    for (int i = 0; i < 3; ++i) c->rvec[i] = r.get<double>();
    for (int i = 0; i < 3; ++i) c->tvec[i] = r.get<double>();
    check(finite({c->rvec[0], c->rvec[1], c->rvec[2], c->tvec[0], c->tvec[1], c->tvec[2]}), KY_ERR_FILE_FORMAT);
    // The length of the rotation vector is the angle in radians, so at most one full turn is
    // accepted.
    check(cv::norm(c->rvec) <= 2 * CV_PI && cv::norm(c->tvec) < kMaxPos, KY_ERR_FILE_FORMAT);
    c->error.mean = r.get<double>();
    c->error.max = r.get<double>();
    c->error.stdDev = r.get<double>();
    check(finite({c->error.mean, c->error.max, c->error.stdDev}), KY_ERR_FILE_FORMAT);
    check(c->error.mean >= 0 && c->error.max >= c->error.mean && c->error.stdDev >= 0, KY_ERR_FILE_FORMAT);
    const uint64_t n = r.get<uint64_t>();
    // A point takes three f64, 24 bytes. Dividing the bytes left, rather than multiplying n,
    // cannot overflow, and the test comes before the resize: with 48 bytes left, n may be at most
    // 2.
    check(n <= kMaxPlate && n <= r.left() / 24, KY_ERR_FILE_FORMAT);
    c->plate.resize(static_cast<size_t>(n));
    for (auto& p : c->plate) {
        p.x = r.get<double>();
        p.y = r.get<double>();
        p.z = r.get<double>();
        check(finite({p.x, p.y, p.z}) && std::abs(p.x) < kMaxPos && std::abs(p.y) < kMaxPos &&
                  std::abs(p.z) < kMaxPos,
              KY_ERR_FILE_FORMAT);
    }
    // Bytes after the last plate point mean the count and the payload disagree.
    check(r.left() == 0, KY_ERR_FILE_FORMAT);
    return c;
}

ObjPtr make() { return std::make_shared<CameraParamObj>(); }

const ObjectKindRegistration kRegistration({KY_TYPE_CAMERA_PARAM, &make, &encode, &decode});
}  // namespace

// Takes the coefficients as a row or a column in the order k1 k2 p1 p2 k3. Missing ones become 0,
// so a four-element vector clears k3, and those past the fifth are ignored.
void Intrinsics::setDist(const cv::Mat& d) {
    cv::Mat v;
    d.reshape(1, 1).convertTo(v, CV_64F);
    auto at = [&](int i) { return i < v.cols ? v.at<double>(0, i) : 0.0; };
    k1 = at(0);
    k2 = at(1);
    p1 = at(2);
    p2 = at(3);
    k3 = at(4);
}

// Expects non-negative values such as distances, since the maximum starts at 0. The deviation
// divides by n, not n - 1: for {1, 3} the sums are 4 and 10, giving mean 2, max 3 and deviation
// sqrt(5 - 4) = 1.
ErrorStats errorStats(const std::vector<double>& e) {
    ErrorStats s;
    if (e.empty()) return s;
    double sum = 0, sq = 0;
    for (double x : e) {
        sum += x;
        sq += x * x;
        s.max = std::max(s.max, x);
    }
    const double n = static_cast<double>(e.size());
    s.mean = sum / n;
    // With nearly equal errors, rounding can make the difference slightly negative, and the square
    // root would then be NaN.
    s.stdDev = std::sqrt(std::max(0.0, sq / n - s.mean * s.mean));
    return s;
}

ObjPtr CameraParamObj::clone() const {
    auto o = std::make_shared<CameraParamObj>();
    o->assign(*this);
    return o;
}

// The type is tested before a field is written. A new member must be copied here, which also
// covers clone(), and reset in clear().
void CameraParamObj::assign(const Object& src) {
    const auto* s = dynamic_cast<const CameraParamObj*>(&src);
    check(s != nullptr, KY_ERR_WRONG_TYPE);
    if (s == this) return;
    in = s->in;
    rvec = s->rvec;
    tvec = s->tvec;
    plate = s->plate;
    error = s->error;
}

void CameraParamObj::clear() {
    in = Intrinsics{};
    rvec = tvec = cv::Vec3d(0, 0, 0);
    plate.clear();
    error = ErrorStats{};
}

cv::Matx33d CameraParamObj::R() const {
    cv::Matx33d r;
    cv::Rodrigues(rvec, r);
    return r;
}

std::vector<cv::Point2d> CameraParamObj::project(const std::vector<cv::Point3d>& world) const {
    const cv::Matx33d r = R();
    // The third component is the depth the projection divides by. A point behind the camera would
    // still give plausible pixel coordinates, so one such point refuses the whole list.
    for (const auto& p : world) check((r * cv::Vec3d(p.x, p.y, p.z) + tvec)[2] > 1e-9, KY_ERR_OUT_OF_RANGE);
    std::vector<cv::Point2d> img;
    if (world.empty()) return img;
    cv::projectPoints(world, rvec, tvec, in.K(), in.dist(), img);
    return img;
}

std::vector<cv::Point2d> CameraParamObj::toPlane(const std::vector<cv::Point2d>& colRow, double height) const {
    std::vector<cv::Point2d> out;
    if (colRow.empty()) return out;
    // Normalised rays: the distortion is inverted by fixed-point iteration
    // and checked by distorting the result again.
    std::vector<cv::Point2d> ray;
    // No new camera matrix is passed, so the results are normalised coordinates (a, b), not
    // pixels.
    cv::undistortPoints(colRow, ray, in.K(), in.dist(), cv::noArray(), cv::noArray(),
                        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, 1e-15));
    if (in.distorted()) {
        std::vector<cv::Point3d> r3(ray.size());
        for (size_t i = 0; i < ray.size(); ++i) r3[i] = {ray[i].x, ray[i].y, 1.0};
        std::vector<cv::Point2d> back;
        // The rays serve as points at depth 1 already in camera coordinates, hence the zero pose.
        cv::projectPoints(r3, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), in.K(), in.dist(), back);
        // Strong distortion can keep the iteration from converging; a round trip off by 0.001
        // pixel or more is refused, and so is NaN, which fails the comparison.
        for (size_t i = 0; i < back.size(); ++i) check(cv::norm(back[i] - colRow[i]) < 1e-3, KY_ERR_OUT_OF_RANGE);
    }
    const cv::Matx33d rt = R().t();
    // Solves R X + t = 0 for X; the transpose of a rotation is its inverse.
    const cv::Vec3d centre = -(rt * tvec);  // camera centre in the world frame
    out.reserve(ray.size());
    for (const auto& q : ray) {
        const cv::Vec3d d = rt * cv::Vec3d(q.x, q.y, 1.0);
        check(std::abs(d[2]) > 1e-12, KY_ERR_OUT_OF_RANGE);
        // The ray has camera depth 1, so s is the depth of the hit, not its distance. With the
        // centre at (10, 0, -500), d = (0.1, 0, 1) and height 0, s is 500 and the point is (60,
        // 0).
        const double s = (height - centre[2]) / d[2];
        // A negative s puts the plane behind the camera, and zero puts the camera centre on it.
        check(s > 0 && std::isfinite(s), KY_ERR_OUT_OF_RANGE);
        out.emplace_back(centre[0] + s * d[0], centre[1] + s * d[1]);
    }
    return out;
}

cv::Point2d CameraParamObj::toPlane(cv::Point2d colRow, double height) const {
    return toPlane(std::vector<cv::Point2d>{colRow}, height)[0];
}

std::shared_ptr<CameraParamObj> camOf(KyHandle h) { return filled<CameraParamObj>(h); }
std::shared_ptr<CameraParamObj> camParamOut(KyHandle h) { return getThrough<CameraParamObj>(h); }

// Angles are in radians. Applied to a vector, the product turns it about the fixed z axis first,
// then y, then x.
cv::Matx33d eulerToR(double a, double b, double g) {
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cg = std::cos(g),
                 sg = std::sin(g);
    const cv::Matx33d rx(1, 0, 0, 0, ca, -sa, 0, sa, ca), ry(cb, 0, sb, 0, 1, 0, -sb, 0, cb),
        rz(cg, -sg, 0, sg, cg, 0, 0, 0, 1);
    return rx * ry * rz;
}

// R = Rx Ry Rz has R02 = sin beta, R12 = -sin alpha cos beta, R22 = cos
// alpha cos beta, R01 = -cos beta sin gamma, R00 = cos beta cos gamma. At
// beta = +-90 degrees only alpha + gamma (or alpha - gamma) is fixed;
// gamma is then 0.
cv::Vec3d rToEuler(const cv::Matx33d& R) {
    // The hypot is |cos beta|, so beta lies within +-90 degrees. Angles built with a larger beta
    // return as an equivalent triple: (0, 100, 0) degrees becomes (180, 80, 180), up to the sign
    // of the 180s.
    const double beta = std::atan2(R(0, 2), std::hypot(R(1, 2), R(2, 2)));
    // With gamma set to 0, R21 and R11 are the sine and cosine of alpha alone. Angles of (30, 90,
    // 20) degrees return as (50, 90, 0), the same rotation.
    if (std::hypot(R(0, 0), R(0, 1)) < 1e-12) return {std::atan2(R(2, 1), R(1, 1)), beta, 0.0};
    // Both arguments of each atan2 carry the factor cos beta, which is positive here and cancels.
    return {std::atan2(-R(1, 2), R(2, 2)), beta, std::atan2(-R(0, 1), R(0, 0))};
}

}  // namespace ky::calib
