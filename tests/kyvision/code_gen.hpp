// Generated bar codes and 2D codes for the code family's tests and
// benchmark: the system's encoders (qrencode, dmtxwrite, zint) write each
// symbol at one pixel per module into a temporary folder; the module grid
// read back is drawn at any module size, turned, tilted in perspective,
// blurred, with noise and at low contrast, so the truth (text, symbology,
// corners) is known exactly.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace codegen {

// Symbology codes of the library (kyvision.h).
enum Kind { kCode128 = 1, kCode39 = 2, kCode93 = 3, kEan13 = 5, kUpcA = 7, kItf = 9, kQr = 20, kDataMatrix = 22 };

struct Symbol {
    int kind = 0;
    std::string text;   // what a reader must give back
    cv::Mat modules;    // CV_8U, 1 = dark; linear codes: one row
    bool linear = false;
};

// A temporary folder removed at scope end.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/kycodeXXXXXX";
        const char* d = mkdtemp(tmpl);
        path_ = d ? d : "";
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs a program with arguments (no shell); true on exit status 0.
inline bool run(const std::vector<std::string>& args, const std::string& stdinText = std::string()) {
    int pipeFd[2] = {-1, -1};
    if (!stdinText.empty() && pipe(pipeFd) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (pipeFd[0] >= 0) {
            dup2(pipeFd[0], 0);
            close(pipeFd[0]);
            close(pipeFd[1]);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pipeFd[0] >= 0) {
        close(pipeFd[0]);
        const ssize_t w = write(pipeFd[1], stdinText.data(), stdinText.size());
        (void)w;
        close(pipeFd[1]);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

inline int gtinCheck(const std::string& digits) {  // EAN-13 / UPC-A check digit
    int s = 0;
    const int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; ++i) s += (digits[static_cast<size_t>(n - 1 - i)] - '0') * (i % 2 == 0 ? 3 : 1);
    return (10 - s % 10) % 10;
}

// Dark modules of an encoder's image (1 px per module), white border cut.
inline cv::Mat modulesOf(const std::string& png, bool linear) {
    cv::Mat g = cv::imread(png, cv::IMREAD_GRAYSCALE);
    if (g.empty()) return g;
    cv::Mat dark = g < 128;
    if (linear) dark = dark.row(0).clone();
    cv::Mat nz;
    cv::findNonZero(dark, nz);
    if (nz.empty()) return cv::Mat();
    cv::Rect r = cv::boundingRect(nz);
    cv::Mat m = dark(r).clone();
    return m / 255;
}

// Encodes text; an empty symbol when the encoder fails.
inline Symbol encode(int kind, const std::string& text, const std::string& dir) {
    Symbol s;
    s.kind = kind;
    s.text = text;
    s.linear = kind < 20;
    static int serial = 0;
    const std::string png = dir + "/s" + std::to_string(serial++) + ".png";
    bool ok = false;
    auto zint = [&](const char* b, const std::string& data) {
        return run({"zint", "-b", b, "-d", data, "--notext", "--scale=0.5", "--height=10", "-o", png});
    };
    switch (kind) {
        case kQr: ok = run({"qrencode", "-s", "1", "-m", "0", "-o", png, text}); break;
        case kDataMatrix: ok = run({"dmtxwrite", "-d", "1", "-m", "1", "-o", png}, text); break;
        case kCode128: ok = zint("CODE128", text); break;
        case kCode39: ok = zint("CODE39", text); break;
        case kCode93: ok = zint("CODE93", text); break;
        case kItf: ok = zint("C25INTER", text); break;
        case kEan13:
            ok = zint("EANX", text);
            s.text = text + std::to_string(gtinCheck(text));
            break;
        case kUpcA:
            ok = zint("UPCA", text);
            s.text = text + std::to_string(gtinCheck(text));
            break;
        default: break;
    }
    if (ok) s.modules = modulesOf(png, s.linear);
    std::error_code ec;
    std::filesystem::remove(png, ec);
    return s;
}

struct Look {
    double moduleSize = 4;   // pixels
    double angleDeg = 0;     // counter-clockwise on the screen
    double perspective = 0;  // corner displacement, fraction of the symbol size
    double blur = 0;         // Gaussian sigma, pixels
    double noise = 0;        // Gaussian sigma, grey levels
    double contrast = 1;     // ink darkness, 0..1
    bool dots = false;       // modules as round dots (dot-peen)
};

// Upright raster of a symbol with its quiet zone at px pixels per module
// (ink: 1 = dark, CV_32F); the symbol's own corners in raster pixels.
inline cv::Mat raster(const Symbol& s, int px, std::array<cv::Point2d, 4>& corners, bool dots) {
    const int quiet = s.linear ? 10 : 4;
    const int cols = s.modules.cols;
    const int rows = s.linear ? std::max(20, cols / 4) : s.modules.rows;
    cv::Mat ink = cv::Mat::zeros((rows + 2 * quiet) * px, (cols + 2 * quiet) * px, CV_32F);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            if (!s.modules.at<uint8_t>(s.linear ? 0 : r, c)) continue;
            const cv::Rect box((c + quiet) * px, (r + quiet) * px, px, px);
            if (dots)
                cv::circle(ink, (box.tl() + box.br()) / 2, static_cast<int>(px * 0.42), cv::Scalar(1), cv::FILLED,
                           cv::LINE_AA);
            else
                ink(box).setTo(1);
        }
    const double q = quiet * px - 0.5, w = cols * px, h = rows * px;
    corners = {cv::Point2d(q, q), cv::Point2d(q + w, q), cv::Point2d(q + w, q + h), cv::Point2d(q, q + h)};
    return ink;
}

// Draws the symbol's ink into an ink canvas (CV_32F) centred at centre;
// returns the corners (x = column, y = row) clockwise from the symbol's
// upper left.
inline std::array<cv::Point2d, 4> place(cv::Mat& canvasInk, const Symbol& s, const Look& look, cv::Point2d centre,
                                        cv::RNG& rng) {
    const int px = 8;
    std::array<cv::Point2d, 4> rc;
    cv::Mat ink = raster(s, px, rc, look.dots);
    const double k = look.moduleSize / px;
    const double a = -look.angleDeg * CV_PI / 180.0;  // screen counter-clockwise: rows grow downwards
    const cv::Point2d rcen(ink.cols * 0.5 - 0.5, ink.rows * 0.5 - 0.5);
    auto map = [&](cv::Point2d p) {
        const cv::Point2d d = (p - rcen) * k;
        return centre + cv::Point2d(d.x * std::cos(a) - d.y * std::sin(a), d.x * std::sin(a) + d.y * std::cos(a));
    };
    const cv::Point2d src4[4] = {{-0.5, -0.5}, {ink.cols - 0.5, -0.5}, {ink.cols - 0.5, ink.rows - 0.5}, {-0.5, ink.rows - 0.5}};
    std::vector<cv::Point2f> from, to;
    const double size = std::max(ink.cols, ink.rows) * k;
    for (auto& p : src4) {
        cv::Point2d q = map(p);
        q += cv::Point2d(rng.uniform(-1.0, 1.0), rng.uniform(-1.0, 1.0)) * (look.perspective * size);
        from.emplace_back(static_cast<float>(p.x + 0.5), static_cast<float>(p.y + 0.5));
        to.emplace_back(static_cast<float>(q.x + 0.5), static_cast<float>(q.y + 0.5));
    }
    const cv::Mat H = cv::getPerspectiveTransform(from, to);
    cv::Mat warped;
    cv::warpPerspective(ink, warped, H, canvasInk.size(), cv::INTER_AREA, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::max(canvasInk, warped, canvasInk);
    std::vector<cv::Point2f> c4, out4;
    for (auto& p : rc) c4.emplace_back(static_cast<float>(p.x + 0.5), static_cast<float>(p.y + 0.5));
    cv::perspectiveTransform(c4, out4, H);
    std::array<cv::Point2d, 4> res;
    for (size_t i = 0; i < 4; ++i) res[i] = cv::Point2d(out4[i].x - 0.5, out4[i].y - 0.5);
    return res;
}

// The grey image of an ink canvas: paper at 200, ink as dark as the
// contrast says, then blur and noise.
inline cv::Mat finish(const cv::Mat& ink, const Look& look, cv::RNG& rng, double paper = 200) {
    cv::Mat g = paper - ink * (paper - 20) * look.contrast;
    if (look.blur > 0) cv::GaussianBlur(g, g, cv::Size(), look.blur);
    if (look.noise > 0) {
        cv::Mat n(g.size(), CV_32F);
        rng.fill(n, cv::RNG::NORMAL, 0, look.noise);
        g += n;
    }
    cv::Mat out;
    g.convertTo(out, CV_8U);
    return out;
}

// One symbol alone in an image just big enough for it at its look.
inline cv::Mat single(const Symbol& s, const Look& look, cv::RNG& rng, std::array<cv::Point2d, 4>* corners = nullptr) {
    const int quiet = s.linear ? 10 : 4;
    const int rows = s.linear ? std::max(20, s.modules.cols / 4) : s.modules.rows;
    const double w = (s.modules.cols + 2 * quiet) * look.moduleSize, h = (rows + 2 * quiet) * look.moduleSize;
    const int side = static_cast<int>(std::hypot(w, h) * (1 + 2 * look.perspective)) + 16;
    cv::Mat ink = cv::Mat::zeros(side, side, CV_32F);
    auto c = place(ink, s, look, cv::Point2d(side * 0.5, side * 0.5), rng);
    if (corners) *corners = c;
    return finish(ink, look, rng);
}

}  // namespace codegen
