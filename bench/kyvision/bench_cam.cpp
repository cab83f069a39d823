// Grabbing from aravis's fake GigE Vision camera on loopback at its largest
// frame size: the frame rate delivered into images against the camera's own
// frame rate, and the time from a frame complete in the stream to its image
// (the library's "ky.FrameLatencyUs").
//
// The fake camera's own rate is what it sends, not what it is set to: on a
// loaded machine it makes fewer than its nominal 25 frames per second (it
// draws each 4 MB frame itself). Its frame numbers ("ky.FrameId") count what
// it sent, so the ratio is frames delivered over frames sent in the same
// span; the nominal ratio is printed beside it. Loopback carries large
// packets, so the stream is set to 16000-byte packets as a jumbo-frame
// network would be.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "fake_camera.hpp"
#include "kyvision/kyvision.h"

namespace {

bool ok(int32_t r, const char* what) {
    if (r != 0) std::fprintf(stderr, "%s: %d %s\n", what, r, ky_err_text(r));
    return r == 0;
}

std::string param(int32_t cam, const char* name) {
    char v[128] = {};
    ky_cam_getParam(cam, name, v, sizeof v);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 8.0;
    if (!(seconds > 0)) seconds = 8.0;
    kytest::FakeGvCamera fake;
    if (!kytest::FakeGvCamera::installed() || !fake.start("KYB" + std::to_string(getpid()))) {
        std::fprintf(stderr, "the fake GigE Vision camera did not start\n");
        return 1;
    }
    int32_t cam = fake.index();
    std::string w = param(cam, "SensorWidth"), h = param(cam, "SensorHeight");
    if (!ok(ky_cam_setParam(cam, "Width", w.c_str()), "Width") ||
        !ok(ky_cam_setParam(cam, "Height", h.c_str()), "Height") ||
        !ok(ky_cam_setParam(cam, "PixelFormat", "Mono8"), "PixelFormat") ||
        !ok(ky_cam_setParam(cam, "GevSCPSPacketSize", "16000"), "GevSCPSPacketSize"))
        return 1;
    double fps = std::atof(param(cam, "AcquisitionFrameRate").c_str());
    std::printf("frames %s x %s Mono8 at %.3g per second\n", w.c_str(), h.c_str(), fps);

    KyHandle img = ky_obj_create(KY_TYPE_IMAGE);
    if (!ok(ky_cam_start(cam), "start")) return 1;
    for (int i = 0; i < 5; ++i)
        if (!ok(ky_cam_get(img, cam, 0, 5000), "warm-up")) return 1;

    using Clock = std::chrono::steady_clock;
    std::vector<double> latency;
    int frames = 0;
    long long prevId = 0, sent = 0;
    Clock::time_point first, last;
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<double> waits;
    while (Clock::now() < end) {
        auto t0 = Clock::now();
        if (!ok(ky_cam_get(img, cam, 0, 5000), "get")) return 1;
        last = Clock::now();
        waits.push_back(std::chrono::duration<double, std::micro>(last - t0).count());
        long long id = std::atoll(param(cam, "ky.FrameId").c_str());
        if (frames++ == 0) {
            first = last;
        } else {
            // GigE Vision block ids of 16 bits run 1 .. 65535 and wrap.
            long long d = id - prevId;
            sent += d > 0 ? d : d + 65535;
        }
        prevId = id;
        latency.push_back(std::atof(param(cam, "ky.FrameLatencyUs").c_str()));
    }
    ky_cam_stop(cam);
    ky_obj_release(&img);
    ky_cam_releaseAll();
    fake.stop();

    double span = std::chrono::duration<double>(last - first).count();
    double delivered = frames > 1 && span > 0 ? (frames - 1) / span : 0;
    if (std::getenv("KY_BENCH_CAM_TRACE"))
        for (size_t i = 0; i < latency.size(); ++i)
            if (latency[i] > 1000) std::printf("frame %zu latency %.1f us, waited %.1f us\n", i, latency[i], waits[i]);
    std::sort(latency.begin(), latency.end());
    double p99 = latency.empty() ? 0 : latency[std::min(latency.size() - 1, latency.size() * 99 / 100)];
    double median = latency.empty() ? 0 : latency[latency.size() / 2];
    double own = sent > 0 && span > 0 ? sent / span : 0;
    std::printf("camera sent %.3f frames per second, %.3f delivered into images (%d frames)\n", own, delivered,
                frames);
    std::printf("nominal ratio %.4f; latency median %.1f us\n", fps > 0 ? delivered / fps : 0.0, median);
    std::printf("figure cam_grab_fps_ratio %.4f\n", sent > 0 ? (frames - 1) / static_cast<double>(sent) : 0.0);
    std::printf("figure cam_grab_latency_us_p99 %.1f\n", p99);
    return 0;
}
