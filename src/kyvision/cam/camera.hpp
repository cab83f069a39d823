// Cameras of the vision library, driven through aravis (GenICam: GigE
// Vision, USB3 Vision, and aravis's fake camera).
//
// A Camera is one opened device. Its acquisition (start .. stop) owns an
// aravis stream and a pool of frame buffers whose memory is image memory of
// the library: a frame in Mono8, Mono16 (and the unpacked Mono10/12) or
// RGB8 becomes an image without a copy, and the buffer goes back to the
// stream only once no image refers to its memory any more (until then the
// stream gets a fresh buffer instead). Bayer and BGR frames are converted
// into a new image and their buffer goes back at once.
//
// Locking: `ctl_` guards the device's feature tree and the camera's state;
// `grab_` lets one waiter at a time take frames from the stream. A waiter
// holds the acquisition through a shared pointer and waits without `ctl_`,
// so features can be read and the acquisition stopped while it waits; it
// wakes in slices of at most 20 ms to notice a stop or a lost camera.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "kyvision/core/core.hpp"

typedef struct _ArvCamera ArvCamera;
typedef struct _ArvStream ArvStream;
typedef struct _ArvBuffer ArvBuffer;

namespace ky::cam {

// Frames the stream holds for the camera.
constexpr int kPoolBuffers = 8;
// The library's own read-only feature: microseconds from the last frame
// taken being complete in the stream to its image being ready. GenICam
// names have no dots, so it cannot hide a camera's feature.
constexpr const char* kLatencyFeature = "ky.FrameLatencyUs";
// And the camera's number of the last frame taken (GigE Vision block id):
// gaps are frames the camera sent that were not taken.
constexpr const char* kFrameIdFeature = "ky.FrameId";

struct Acquisition;

class Camera {
public:
    // Takes over a reference of an opened aravis camera.
    Camera(ArvCamera* cam, std::string deviceId);
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    const std::string& deviceId() const { return deviceId_; }
    bool lost() const;
    // Marks the camera closed: waiters return, later calls fail.
    void close();

    void start();
    void stop();
    bool acquiring();
    // 0 free running, 1 software trigger, 2 hardware trigger.
    void setTriggerMode(int32_t mode);
    int32_t triggerMode();
    void softTrigger();

    // A frame within timeoutMs: how 0 the oldest not yet delivered, 1 the
    // newest (older ones dropped), 2 one completed after the call. The
    // acquisition starts when it is stopped and autoStart is set; trigger
    // sends a software trigger once the stream is ready.
    cv::Mat take(int32_t how, double timeoutMs, bool autoStart, bool trigger = false);
    // One frame now: a software trigger in trigger mode 1, the next frame
    // otherwise.
    cv::Mat grabOne(double timeoutMs);

    // The borrowed image of ky_cam_grabFast / ky_cam_getFast: a new handle
    // per frame; the one before is released.
    KyHandle keepFast(cv::Mat frame);
    void releaseFast();

    double exposure();
    void setExposure(double us);
    int64_t payload();

    std::string getParam(const std::string& name);
    void setParam(const std::string& name, const std::string& value);
    int32_t paramType(const std::string& name);
    int32_t paramMode(const std::string& name);
    void saveConfig(const std::string& path);
    void loadConfig(const std::string& path);
    std::string userName();

    // Time (steady clock, ns) at which the frame behind the last image take
    // returned was complete in the stream; 0 when not known.
    int64_t lastCompleteNs() const { return lastCompleteNs_.load(); }

private:
    void checkUsable() const;
    cv::Mat toImage(Acquisition& acq, ArvBuffer* buf);

    std::mutex ctl_;
    std::mutex grab_;
    ArvCamera* cam_ = nullptr;
    std::string deviceId_;
    std::shared_ptr<Acquisition> acq_;
    // Set by aravis's heartbeat thread when the camera stops answering.
    std::shared_ptr<std::atomic<bool>> lostFlag_;
    std::atomic<bool> closed_{false};
    std::atomic<int64_t> lastCompleteNs_{0};
    std::atomic<int64_t> lastLatencyNs_{-1};
    std::atomic<int64_t> lastFrameId_{-1};
    int32_t trigger_ = 0;
    unsigned long lostHandler_ = 0;
    std::mutex fastM_;
    KyHandle fast_ = 0;
};

// Error code of an aravis error (and frees it).
int32_t codeOf(struct _GError* e);

}  // namespace ky::cam
