// Grabbing from aravis's fake GigE Vision camera on loopback at its largest
// frame size: the frame rate delivered into images against the camera's own
// frame rate, and the time from a frame complete in the stream to its image
// (the library's "ky.FrameLatencyUs").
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
        !ok(ky_cam_setParam(cam, "PixelFormat", "Mono8"), "PixelFormat"))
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
    Clock::time_point first, last;
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (!ok(ky_cam_get(img, cam, 0, 5000), "get")) return 1;
        last = Clock::now();
        if (frames++ == 0) first = last;
        latency.push_back(std::atof(param(cam, "ky.FrameLatencyUs").c_str()));
    }
    ky_cam_stop(cam);
    ky_obj_release(&img);
    ky_cam_releaseAll();
    fake.stop();

    double span = std::chrono::duration<double>(last - first).count();
    double delivered = frames > 1 && span > 0 ? (frames - 1) / span : 0;
    std::sort(latency.begin(), latency.end());
    double p99 = latency.empty() ? 0 : latency[std::min(latency.size() - 1, latency.size() * 99 / 100)];
    std::printf("delivered %.3f frames per second (%d frames)\n", delivered, frames);
    std::printf("figure cam_grab_fps_ratio %.4f\n", fps > 0 ? delivered / fps : 0.0);
    std::printf("figure cam_grab_latency_us_p99 %.1f\n", p99);
    return 0;
}
