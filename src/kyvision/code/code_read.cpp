// The reading pipeline: candidate regions (code_locate.cpp) cut out at a
// working scale, turned upright where the code is linear, normalised and
// binarised several ways before the decoders see them; then the whole
// image for what the candidates did not give.
//
// Decoders: zxing-cpp for every symbology (one ReadBarcode per family:
// linear, 2D), libdmtx for Data Matrix, zbar for linear codes as a second
// reader. Each call makes its own decoder objects, so calls from many
// threads do not share state (zxing-cpp's readers are stateless functions,
// libdmtx and zbar objects are created per call here).
//
// Per candidate, the variants run in the order that costs least and reads
// most, and stop at the first read:
//  - linear: the patch is cut along the dominant gradient so that bars are
//    vertical, scaled to about 900 pixels along the code (small codes are
//    upsampled with cubic interpolation), contrast stretched between its
//    0.5 and 99.5 percentiles; then averaged along the bars (noise falls by
//    the square root of the rows averaged while the bars stay sharp), Otsu
//    binarised, sharpened, and binarised by local means at three block
//    sizes.
//  - 2D: the patch around the box with a quiet-zone margin, scaled to about
//    320 pixels on its short side, stretched; then smoothed at half and at
//    one original pixel (upsampled noise comes in blobs of the scale's
//    size), each stretched, Otsu binarised, local-mean binarised at two
//    block sizes and sharpened; last the grey openings and closings of
//    dm_dot.cpp, which remove specks of noise as they join dots (dot-peened
//    Data Matrix, its own entry point, tries them first).
// A blob whose gradient hardly stands above the background's noise and has
// no dominant direction gets the first variant only, and the whole image is
// cut as one candidate only when no blob was found or one was clearly more
// than noise: images of noise give up quickly. When nothing is read, the
// faint blobs (clearly above the noise, not far above it) are read once
// more on the image's 3 x 3 median, then on its Gaussian of 1.6 pixels. Corners are mapped back through the patch's affine map;
// for linear codes they span the bars read across the height of the
// located bar area.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <dmtx.h>

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "kyvision/code/code_decoders.hpp"

namespace ky::code {

namespace {

struct Sym {
    int32_t type;
    const char* name;
    ZXing::BarcodeFormat zx;
};
const Sym kSyms[] = {
    {kCode128, "Code 128", ZXing::BarcodeFormat::Code128},
    {kCode39, "Code 39", ZXing::BarcodeFormat::Code39},
    {kCode93, "Code 93", ZXing::BarcodeFormat::Code93},
    {kCodabar, "Codabar", ZXing::BarcodeFormat::Codabar},
    {kEan13, "EAN-13", ZXing::BarcodeFormat::EAN13},
    {kEan8, "EAN-8", ZXing::BarcodeFormat::EAN8},
    {kUpcA, "UPC-A", ZXing::BarcodeFormat::UPCA},
    {kUpcE, "UPC-E", ZXing::BarcodeFormat::UPCE},
    {kItf, "Interleaved 2 of 5", ZXing::BarcodeFormat::ITF},
    {kDataBar, "GS1 DataBar", ZXing::BarcodeFormat::DataBar},
    {kDataBarExpanded, "GS1 DataBar Expanded", ZXing::BarcodeFormat::DataBarExpanded},
    {kQr, "QR Code", ZXing::BarcodeFormat::QRCode},
    {kMicroQr, "Micro QR Code", ZXing::BarcodeFormat::MicroQRCode},
    {kDataMatrix, "Data Matrix", ZXing::BarcodeFormat::DataMatrix},
    {kAztec, "Aztec", ZXing::BarcodeFormat::Aztec},
    {kPdf417, "PDF417", ZXing::BarcodeFormat::PDF417},
    {kMaxiCode, "MaxiCode", ZXing::BarcodeFormat::MaxiCode},
};

uint64_t allOf(bool linear) {
    uint64_t s = 0;
    for (const auto& y : kSyms)
        if (isLinear(y.type) == linear) s |= bit(y.type);
    return s;
}

ZXing::BarcodeFormats zxFormats(uint64_t sel) {
    ZXing::BarcodeFormats f;
    for (const auto& y : kSyms)
        if (sel & bit(y.type)) f |= y.zx;
    return f;
}

int32_t fromZx(ZXing::BarcodeFormat f) {
    for (const auto& y : kSyms)
        if (y.zx == f) return y.type;
    return 0;
}

std::vector<Hit> zxRead(const cv::Mat& img, uint64_t sel, bool multi) {
    std::vector<Hit> out;
    const ZXing::BarcodeFormats f = zxFormats(sel);
    if (f.empty() || img.empty()) return out;
    CV_Assert(img.type() == CV_8UC1);
    ZXing::ImageView view(img.data, img.cols, img.rows, ZXing::ImageFormat::Lum, static_cast<int>(img.step[0]));
    ZXing::DecodeHints h;
    h.setFormats(f);
    h.setTryHarder(true);
    h.setTryRotate(true);
    ZXing::Results rs;
    if (multi)
        rs = ZXing::ReadBarcodes(view, h);
    else
        rs.push_back(ZXing::ReadBarcode(view, h));
    for (const auto& r : rs) {
        if (!r.isValid()) continue;
        Hit hit;
        hit.type = fromZx(r.format());
        if (!hit.type || !(sel & bit(hit.type))) continue;
        hit.text = r.text();
        const auto& p = r.position();
        for (int i = 0; i < 4; ++i) hit.quad[static_cast<size_t>(i)] = cv::Point2d(p[i].x, p[i].y);
        hit.lineOnly = isLinear(hit.type);
        out.push_back(std::move(hit));
    }
    return out;
}

// libdmtx on a patch; timeoutMs bounds its search.
std::vector<Hit> dmtxRead(const cv::Mat& img, int maxCodes, long timeoutMs) {
    std::vector<Hit> out;
    if (img.empty() || img.cols < 8 || img.rows < 8) return out;
    cv::Mat c = img.clone();  // libdmtx takes a writable, continuous buffer
    DmtxImage* di = dmtxImageCreate(c.data, c.cols, c.rows, DmtxPack8bppK);
    if (!di) return out;
    dmtxImageSetProp(di, DmtxPropImageFlip, DmtxFlipNone);
    DmtxDecode* dec = dmtxDecodeCreate(di, 1);
    if (dec) {
        const int side = std::min(c.cols, c.rows);
        dmtxDecodeSetProp(dec, DmtxPropEdgeMin, std::max(8, side / 12));
        DmtxTime until = dmtxTimeAdd(dmtxTimeNow(), timeoutMs);
        for (int k = 0; k < maxCodes; ++k) {
            DmtxRegion* reg = dmtxRegionFindNext(dec, &until);
            if (!reg) break;
            DmtxMessage* msg = dmtxDecodeMatrixRegion(dec, reg, DmtxUndefined);
            if (msg) {
                Hit h;
                h.type = kDataMatrix;
                h.text.assign(reinterpret_cast<const char*>(msg->output), static_cast<size_t>(msg->outputIdx));
                // The symbol's own frame: (0,0) is the corner of its solid
                // L where the two finder edges meet (lower left), y up
                // towards the symbol's top.
                const double uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
                for (int i = 0; i < 4; ++i) {
                    DmtxVector2 p{uv[i][0], uv[i][1]};
                    dmtxMatrix3VMultiplyBy(&p, reg->fit2raw);
                    // libdmtx counts its raw y from the last row upwards
                    h.quad[static_cast<size_t>(i)] = cv::Point2d(p.X, c.rows - 1 - p.Y);
                }
                h.lineOnly = false;
                out.push_back(std::move(h));
                dmtxMessageDestroy(&msg);
            }
            dmtxRegionDestroy(&reg);
        }
        dmtxDecodeDestroy(&dec);
    }
    dmtxImageDestroy(&di);
    return out;
}

cv::Mat stretch(const cv::Mat& g) {
    int hist[256] = {0};
    for (int r = 0; r < g.rows; ++r) {
        const uint8_t* p = g.ptr<uint8_t>(r);
        for (int c = 0; c < g.cols; ++c) ++hist[p[c]];
    }
    const long n = static_cast<long>(g.total()), cut = n / 200;
    int lo = 0, hi = 255;
    for (long a = 0; lo < 255 && (a += hist[lo]) <= cut;) ++lo;
    for (long a = 0; hi > 0 && (a += hist[hi]) <= cut;) --hi;
    if (hi - lo < 2) return g.clone();
    cv::Mat out;
    const double s = 255.0 / (hi - lo);
    g.convertTo(out, CV_8U, s, -lo * s);
    return out;
}

cv::Mat otsu(const cv::Mat& g) {
    cv::Mat b;
    cv::threshold(g, b, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    return b;
}

cv::Mat localMean(const cv::Mat& g, int block) {
    block = std::max(3, block | 1);
    cv::Mat b;
    cv::adaptiveThreshold(g, b, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, block, 0);
    return b;
}

cv::Mat sharpen(const cv::Mat& g, double sigma) {
    cv::Mat bl, out;
    cv::GaussianBlur(g, bl, cv::Size(), sigma);
    cv::addWeighted(g, 2.0, bl, -1.0, 0, out);
    return out;
}

// A patch cut from the image: patch pixel (x, y) is image point toImage *
// (x, y, 1).
struct Patch {
    cv::Mat img;
    cv::Matx23d toImage;
    double barTop = 0, barBottom = 0;  // linear: rows the bars span
};

Patch cut(const cv::Mat& grey, cv::Point2d centre, cv::Point2d u, cv::Point2d v, double halfW, double halfH,
          double s) {
    Patch p;
    const int W = std::max(8, static_cast<int>(std::lround(2 * halfW * s)));
    const int H = std::max(8, static_cast<int>(std::lround(2 * halfH * s)));
    // image = centre + ((x - W/2) / s) u + ((y - H/2) / s) v
    const double cx = (W - 1) * 0.5, cy = (H - 1) * 0.5;
    p.toImage = cv::Matx23d(u.x / s, v.x / s, centre.x - (cx * u.x + cy * v.x) / s,  //
                            u.y / s, v.y / s, centre.y - (cx * u.y + cy * v.y) / s);
    const int interp = s > 1.2 ? cv::INTER_CUBIC : (s < 0.8 ? cv::INTER_AREA : cv::INTER_LINEAR);
    if (interp == cv::INTER_AREA && std::abs(u.y) < 1e-12) {
        cv::Rect r(cv::Point(static_cast<int>(std::floor(centre.x - halfW)), static_cast<int>(std::floor(centre.y - halfH))),
                   cv::Size(static_cast<int>(std::ceil(2 * halfW)), static_cast<int>(std::ceil(2 * halfH))));
        cv::Rect in = r & cv::Rect(0, 0, grey.cols, grey.rows);
        if (in.area() > 0) {
            cv::Mat sub;
            cv::copyMakeBorder(grey(in), sub, in.y - r.y, r.br().y - in.br().y, in.x - r.x, r.br().x - in.br().x,
                               cv::BORDER_REPLICATE);
            cv::resize(sub, p.img, cv::Size(W, H), 0, 0, cv::INTER_AREA);
            const double sx = static_cast<double>(r.width) / W, sy = static_cast<double>(r.height) / H;
            p.toImage = cv::Matx23d(sx, 0, r.x + 0.5 * sx - 0.5, 0, sy, r.y + 0.5 * sy - 0.5);
            return p;
        }
    }
    cv::warpAffine(grey, p.img, cv::Mat(p.toImage), cv::Size(W, H), interp | cv::WARP_INVERSE_MAP,
                   cv::BORDER_REPLICATE);
    return p;
}

cv::Point2d apply(const cv::Matx23d& m, cv::Point2d p) {
    return {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2), m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2)};
}

// Blob strength (its RMS gradient over the background's, see Candidate):
// below kWeakBlob and without a dominant direction a blob is likely noise;
// from kStrongBlob on it is clearly more than noise; above kNoisyBlob the
// noise is too small for a filter to change what the decoders see.
constexpr double kWeakBlob = 1.6, kStrongBlob = 2.0, kNoisyBlob = 10.0;

class Reader {
public:
    Reader(const cv::Mat& grey, const ReadRequest& req, bool rerun = false) : grey_(grey), req_(req), rerun_(rerun) {
        linSel_ = req.symbologies & allOf(true);
        matSel_ = req.symbologies & allOf(false);
        dm_ = (req.symbologies & bit(kDataMatrix)) != 0;
    }

    std::vector<Found> run() {
        cands_ = locateCandidates(grey_, 16);
        if (rerun_) {
            // a second look at a filtered image is for the blobs that the
            // filter can help: faint ones, whose gradient stands clearly
            // but not far above the background's noise (the whole image was
            // searched by the first look)
            std::erase_if(cands_, [](const Candidate& c) { return c.strength < kStrongBlob || c.strength > kNoisyBlob; });
            if (cands_.empty()) return {};
        }
        bool unresolved = cands_.empty();
        bool evidence = cands_.empty();
        for (const auto& c : cands_) {
            if (full()) break;
            if (covered(c.box.center)) continue;
            // A blob whose gradient barely stands above the background's,
            // with edges running every way, is most often noise: it gets
            // the first, cheapest look only.
            const bool weak = c.strength < kWeakBlob && c.coherence < 0.6;
            evidence |= c.strength >= kStrongBlob;
            bool ok = false;
            foreign_ = false;
            const bool ambiguous = c.coherence > 0.4 && c.coherence < 0.7;
            if (c.linear || ambiguous) ok = linSel_ && readLinear(c, weak);
            if (!ok && (!c.linear || ambiguous || !linSel_)) ok = matSel_ && readMatrix(c, weak);
            if (!ok && !foreign_) unresolved = true;
        }
        if (rerun_) return std::move(found_);
        if (!full() && (unresolved || found_.empty())) wholeImage();
        if (found_.empty() && evidence) {
            // no blob stood out (a code filling the image, or drowned in
            // noise): the whole image as one candidate, cut along its
            // dominant direction
            const Candidate g = globalCandidate(grey_);
            if (!(linSel_ && readLinear(g)) && matSel_) readMatrix(g);
        }
        std::sort(found_.begin(), found_.end(), [](const Found& a, const Found& b) {
            const cv::Point2d p = a.centre(), q = b.centre();
            return p.y != q.y ? p.y < q.y : p.x < q.x;
        });
        return std::move(found_);
    }

private:
    bool full() const { return static_cast<int>(found_.size()) >= req_.maxCodes; }

    bool covered(cv::Point2f pt) const {
        for (const auto& f : found_) {
            std::vector<cv::Point2f> poly;
            for (auto& q : f.quad) poly.emplace_back(static_cast<float>(q.x), static_cast<float>(q.y));
            if (cv::contourArea(poly) > 4 && cv::pointPolygonTest(poly, pt, false) >= 0) return true;
        }
        return false;
    }

    // Adds hits of a patch; true when one was new.
    bool add(const std::vector<Hit>& hits, const Patch& p) {
        bool any = false;
        for (const auto& h : hits) {
            if (full()) break;
            Found f;
            f.type = h.type;
            f.text = h.text;
            if (h.lineOnly && p.barBottom > p.barTop) {
                // bars span barTop..barBottom; the scan line gives the ends
                const double x0 = h.quad[0].x, x1 = h.quad[1].x;
                const bool rev = x0 > x1;
                const double a = std::min(x0, x1), b = std::max(x0, x1);
                Quad q = {cv::Point2d(a, p.barTop), cv::Point2d(b, p.barTop), cv::Point2d(b, p.barBottom),
                          cv::Point2d(a, p.barBottom)};
                if (rev) q = {q[2], q[3], q[0], q[1]};
                for (size_t i = 0; i < 4; ++i) f.quad[i] = apply(p.toImage, q[i]);
            } else {
                for (size_t i = 0; i < 4; ++i) f.quad[i] = apply(p.toImage, h.quad[i]);
                if (h.lineOnly) widenLine(f);
            }
            if (duplicate(f)) continue;
            found_.push_back(std::move(f));
            any = true;
        }
        return any;
    }

    // A linear code read on the whole image comes as a scan line: it takes
    // the height of the located bar area around it, when there is one.
    void widenLine(Found& f) const {
        const cv::Point2d c = f.centre();
        for (const auto& cand : cands_) {
            std::vector<cv::Point2f> poly(4);
            cand.box.points(poly.data());
            if (cv::pointPolygonTest(poly, cv::Point2f(static_cast<float>(c.x), static_cast<float>(c.y)), false) < 0)
                continue;
            cv::Point2d d = f.quad[1] - f.quad[0];
            const double len = std::hypot(d.x, d.y);
            if (len < 1) return;
            d /= len;
            const cv::Point2d n(-d.y, d.x);  // towards the symbol's bottom
            double lo = 0, hi = 0;
            for (auto& q : poly) {
                const double t = (cv::Point2d(q.x, q.y) - c).dot(n);
                lo = std::min(lo, t);
                hi = std::max(hi, t);
            }
            const cv::Point2d a = f.quad[0], b = f.quad[1];
            f.quad = {a + n * lo, b + n * lo, b + n * hi, a + n * hi};
            return;
        }
    }

    bool duplicate(const Found& f) const {
        const cv::Point2d c = f.centre();
        for (const auto& g : found_) {
            const cv::Point2d d = g.centre() - c;
            double diag = 0;
            for (size_t i = 0; i < 4; ++i) {
                const cv::Point2d e = g.quad[i] - g.quad[(i + 2) % 4];
                diag = std::max(diag, std::hypot(e.x, e.y));
            }
            if (std::hypot(d.x, d.y) < std::max(4.0, 0.5 * diag)) return true;
        }
        return false;
    }

    // When only some symbologies are asked for, a candidate that reads as
    // one of the others is settled: it gets no more variants (foreign_).
    bool otherKind(const cv::Mat& img) {
        const uint64_t all = allOf(true) | allOf(false), rest = all & ~(linSel_ | matSel_);
        if (!rest) return false;
        foreign_ = !zxRead(img, rest & allOf(false), true).empty() || !zxRead(img, rest & allOf(true), false).empty();
        return foreign_;
    }

    bool tryLinear(const cv::Mat& img, const Patch& p, bool withZbar) {
        if (add(zxRead(img, linSel_, false), p)) return true;
        return withZbar && add(zbarRead(img, linSel_), p);
    }

    bool readLinear(const Candidate& c, bool quick = false) {
        const cv::Point2d u(std::cos(c.gradientAngle), std::sin(c.gradientAngle));  // across the bars
        const cv::Point2d v(-u.y, u.x);                                               // along the bars
        cv::Point2f pts[4];
        c.box.points(pts);
        double a0 = 1e18, a1 = -1e18, b0 = 1e18, b1 = -1e18;
        const cv::Point2d ctr(c.box.center.x, c.box.center.y);
        for (auto& q : pts) {
            const cv::Point2d d = cv::Point2d(q.x, q.y) - ctr;
            a0 = std::min(a0, d.dot(u));
            a1 = std::max(a1, d.dot(u));
            b0 = std::min(b0, d.dot(v));
            b1 = std::max(b1, d.dot(v));
        }
        const cv::Point2d centre = ctr + u * (0.5 * (a0 + a1)) + v * (0.5 * (b0 + b1));
        const double L = a1 - a0, H = b1 - b0;
        if (L < 8 || H < 2) return false;
        const double s = std::clamp(900.0 / L, 0.5, 4.0);
        const double halfW = 0.5 * L + 0.12 * L + 12, halfH = std::min(0.5 * H, 300.0 / s) + 3;
        Patch p = cut(grey_, centre, u, v, halfW, halfH, s);
        const double hb = std::min(0.5 * H * s, p.img.rows * 0.5);
        p.barTop = p.img.rows * 0.5 - hb;
        p.barBottom = p.img.rows * 0.5 + hb;
        const cv::Mat n = stretch(p.img);
        if (tryLinear(n, p, false)) return true;
        if (quick || otherKind(n)) return false;
        cv::Mat along;
        const int k = std::clamp((p.img.rows / 3) | 1, 3, 41);
        cv::blur(n, along, cv::Size(1, k));
        if (tryLinear(along, p, true)) return true;
        if (tryLinear(otsu(along), p, true)) return true;
        const cv::Mat sh = sharpen(along, 2.0 * s);
        if (tryLinear(sh, p, true)) return true;
        for (int block : {31, 81, 201})
            if (tryLinear(localMean(along, static_cast<int>(block * std::min(s, 1.5))), p, false)) return true;
        return false;
    }

    bool tryMatrix(const cv::Mat& img, const Patch& p, bool withDmtx) {
        if (add(zxRead(img, matSel_, true), p)) return true;
        return withDmtx && dm_ && add(dmtxRead(img, 1, 100), p);
    }

    bool readMatrix(const Candidate& c, bool quick = false) {
        const cv::Rect2f r = c.box.boundingRect2f();
        const double side = std::max(r.width, r.height);
        if (side < 6) return false;
        const double margin = 0.25 * side + 8;
        const double s = std::clamp(320.0 / std::min(r.width, r.height), 0.4, 4.0);
        const double s2 = std::min(s, 1400.0 / (side + 2 * margin));
        const cv::Point2d centre(r.x + 0.5 * r.width - 0.5, r.y + 0.5 * r.height - 0.5);
        const double halfW = 0.5 * r.width + margin, halfH = 0.5 * r.height + margin;
        Patch p = cut(grey_, centre, {1, 0}, {0, 1}, halfW, halfH, s2);
        const cv::Mat n = stretch(p.img);
        const int sz = std::min(p.img.cols, p.img.rows);
        if (req_.dotPeen) {
            for (const cv::Mat& d : dotPeenVariants(n))
                if (tryMatrix(d, p, true)) return true;
        }
        if (tryMatrix(n, p, !quick)) return true;
        if (quick || otherKind(n)) return false;
        // smoothing at half and one original pixel: upsampled noise comes
        // in blobs of the scale's size
        for (double sig : {std::max(1.2, 0.5 * s2), std::max(2.0, 1.0 * s2)}) {
            cv::Mat sm;
            cv::GaussianBlur(n, sm, cv::Size(), sig);
            if (tryMatrix(stretch(sm), p, sig > 1.5)) return true;
            if (tryMatrix(otsu(sm), p, false)) return true;
            for (int div : {8, 4})
                if (tryMatrix(localMean(sm, sz / div), p, false)) return true;
            if (tryMatrix(sharpen(sm, 2.0 * sig), p, false)) return true;
        }
        // grey openings and closings remove noise specks smaller than a
        // module as well as they join dots (zxing only: libdmtx is slow to
        // give up)
        if (!req_.dotPeen)
            for (const cv::Mat& d : dotPeenVariants(n))
                if (tryMatrix(d, p, false)) return true;
        return false;
    }

    void wholeImage() {
        Patch id;
        id.img = grey_;
        id.toImage = cv::Matx23d(1, 0, 0, 0, 1, 0);
        if (matSel_) add(zxRead(grey_, matSel_, true), id);
        if (!full() && linSel_) add(zxRead(grey_, linSel_, false), id);
        if (!found_.empty() || full()) return;
        // nothing at all: the whole image normalised, small ones upsampled
        const int big = std::max(grey_.cols, grey_.rows);
        const double s = big < 700 ? 2.0 : 1.0;
        Patch p = cut(grey_, cv::Point2d((grey_.cols - 1) * 0.5, grey_.rows * 0.5 - 0.5), {1, 0}, {0, 1},
                      grey_.cols * 0.5, grey_.rows * 0.5, s);
        const cv::Mat n = stretch(p.img);
        cv::Mat sm;
        cv::GaussianBlur(n, sm, cv::Size(), 1.0 * s);
        for (const cv::Mat& v : {n, otsu(sm)}) {
            if (matSel_) add(zxRead(v, matSel_, true), p);
            if (!full() && linSel_) add(zxRead(v, linSel_, false), p);
            if (!found_.empty()) return;
        }
        if (dm_ && n.total() <= 1500000) add(dmtxRead(n, req_.maxCodes, 300), p);
    }

    const cv::Mat& grey_;
    ReadRequest req_;
    bool rerun_ = false, foreign_ = false;
    uint64_t linSel_ = 0, matSel_ = 0;
    bool dm_ = false;
    std::vector<Candidate> cands_;
    std::vector<Found> found_;
};

}  // namespace

const char* symbologyName(int32_t type) {
    for (const auto& y : kSyms)
        if (y.type == type) return y.name;
    return nullptr;
}

bool isLinear(int32_t type) { return type >= kCode128 && type <= kDataBarExpanded; }

uint64_t selection(int32_t selector) {
    if (selector == 0) return allOf(true) | allOf(false);
    if (selector == kAllLinear) return allOf(true);
    if (selector == kAll2D) return allOf(false);
    return symbologyName(selector) ? bit(selector) : 0;
}

cv::Mat toGrey8(const cv::Mat& image) {
    cv::Mat g;
    if (image.channels() == 1)
        g = image;
    else if (image.channels() == 3)
        cv::cvtColor(image, g, cv::COLOR_RGB2GRAY);
    else if (image.channels() == 4)
        cv::cvtColor(image, g, cv::COLOR_RGBA2GRAY);
    else
        cv::extractChannel(image, g, 0);
    if (g.depth() == CV_8U) return g;
    double lo = 0, hi = 0;
    cv::Mat f;
    g.convertTo(f, CV_32F);
    cv::patchNaNs(f, 0);
    cv::minMaxLoc(f, &lo, &hi);
    cv::Mat out;
    if (!(hi > lo) || !std::isfinite(hi - lo))
        out = cv::Mat::zeros(g.size(), CV_8U);
    else
        f.convertTo(out, CV_8U, 255.0 / (hi - lo), -lo * 255.0 / (hi - lo));
    return out;
}

std::vector<Found> readCodes(const cv::Mat& grey, const ReadRequest& req) {
    CV_Assert(grey.type() == CV_8UC1);
    if (grey.cols < 8 || grey.rows < 8 || req.symbologies == 0 || req.maxCodes <= 0) return {};
    double lo = 0, hi = 0;
    cv::minMaxLoc(grey, &lo, &hi);
    if (hi - lo < 6) return {};  // no contrast, no code
    Reader r(grey, req);
    auto found = r.run();
    if (!found.empty()) return found;
    // Nothing read: once more on the image's 3 x 3 median, which takes the
    // noise out of faint symbols before the localisation sees them; then on
    // a Gaussian of 1.6 pixels, which averages the noise of small, faint and
    // blurred symbols over most of a module.
    cv::Mat med;
    cv::medianBlur(grey, med, 3);
    Reader again(med, req, true);
    found = again.run();
    if (!found.empty()) return found;
    cv::Mat gs;
    cv::GaussianBlur(grey, gs, cv::Size(), 1.6);
    Reader third(gs, req, true);
    return third.run();
}

}  // namespace ky::code
