// One opened camera: acquisition with a buffer pool that lends its memory
// to images, the grab path of the vision workers, GenICam features by name
// and configuration files. See camera.hpp for the locking.
#include "kyvision/cam/camera.hpp"

#include <arv.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <opencv2/imgproc.hpp>

namespace ky::cam {

namespace {

// The steady clock does not jump when the system time is set, so differences between two readings
// are true durations.
int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A frame buffer of the pool: its memory is a cv::Mat whose reference count
// tells whether an image still uses it.
struct Slot {
    // The matrix owns the pixels and the aravis buffer only points at them. That is why an image
    // can keep its pixels after the stream and its buffers are gone.
    cv::Mat mem;
    ArvBuffer* buf = nullptr;
    std::atomic<int64_t> doneNs{0};  // 0 until complete in its current use
};

// The aravis stream thread marks the moment each frame is complete. It
// does so just after handing the buffer over, so a waiter may take it
// before the mark: a frame without one was complete when it was taken.
void onStream(void*, ArvStreamCallbackType type, ArvBuffer* buffer) {
    // Runs on the stream thread, so it does nothing but an atomic store and takes no lock. The
    // user data is the slot given when the buffer was made.
    if (buffer == nullptr || type != ARV_STREAM_CALLBACK_TYPE_BUFFER_DONE) return;
    auto* slot = static_cast<Slot*>(const_cast<void*>(arv_buffer_get_user_data(buffer)));
    if (slot != nullptr) slot->doneNs.store(steadyNs());
}

// Gives a buffer back to the stream for its next frame.
void requeue(ArvStream* stream, ArvBuffer* buf) {
    auto* slot = static_cast<Slot*>(const_cast<void*>(arv_buffer_get_user_data(buf)));
    // The mark is cleared before the push. Once pushed, the buffer may be filled and marked at any
    // moment, and clearing it later could erase the new mark.
    if (slot != nullptr) slot->doneNs.store(0);
    arv_stream_push_buffer(stream, buf);
}

// May run on an aravis thread at any time, so it touches the shared flag and not the camera
// object.
void onLost(ArvDevice*, gpointer data) { (*static_cast<std::shared_ptr<std::atomic<bool>>*>(data))->store(true); }
// GLib calls this when the handler is disconnected; it frees the handler's own share of the flag.
void dropLostFlag(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(data); }

// OpenCV type of a pixel format whose frames are images as they come, -1
// otherwise.
int directType(ArvPixelFormat f) {
    switch (f) {
        case ARV_PIXEL_FORMAT_MONO_8: return CV_8UC1;
        // The unpacked formats store each pixel in 16 bits. Values are not scaled, so a 10-bit
        // camera gives 0 to 1023.
        case ARV_PIXEL_FORMAT_MONO_10:
        case ARV_PIXEL_FORMAT_MONO_12:
        case ARV_PIXEL_FORMAT_MONO_14:
        case ARV_PIXEL_FORMAT_MONO_16: return CV_16UC1;
        case ARV_PIXEL_FORMAT_RGB_8_PACKED: return CV_8UC3;
        default: return -1;
    }
}

// Bayer formats: the OpenCV conversion to red, green, blue. OpenCV names a
// pattern by the 2 x 2 square starting at the second row and column, GenICam
// by the one at the first: BayerRG is OpenCV's BG, and so on.
bool bayerCode(ArvPixelFormat f, int& code, int& depth) {
    switch (f) {
        // code and depth are set only together with a true result. As with the grey formats, 10
        // and 12-bit values keep their range in 16 bits.
        case ARV_PIXEL_FORMAT_BAYER_RG_8: code = cv::COLOR_BayerBG2RGB; depth = CV_8U; return true;
        case ARV_PIXEL_FORMAT_BAYER_GR_8: code = cv::COLOR_BayerGB2RGB; depth = CV_8U; return true;
        case ARV_PIXEL_FORMAT_BAYER_BG_8: code = cv::COLOR_BayerRG2RGB; depth = CV_8U; return true;
        case ARV_PIXEL_FORMAT_BAYER_GB_8: code = cv::COLOR_BayerGR2RGB; depth = CV_8U; return true;
        case ARV_PIXEL_FORMAT_BAYER_RG_10:
        case ARV_PIXEL_FORMAT_BAYER_RG_12:
        case ARV_PIXEL_FORMAT_BAYER_RG_16: code = cv::COLOR_BayerBG2RGB; depth = CV_16U; return true;
        case ARV_PIXEL_FORMAT_BAYER_GR_10:
        case ARV_PIXEL_FORMAT_BAYER_GR_12:
        case ARV_PIXEL_FORMAT_BAYER_GR_16: code = cv::COLOR_BayerGB2RGB; depth = CV_16U; return true;
        case ARV_PIXEL_FORMAT_BAYER_BG_10:
        case ARV_PIXEL_FORMAT_BAYER_BG_12:
        case ARV_PIXEL_FORMAT_BAYER_BG_16: code = cv::COLOR_BayerRG2RGB; depth = CV_16U; return true;
        case ARV_PIXEL_FORMAT_BAYER_GB_10:
        case ARV_PIXEL_FORMAT_BAYER_GB_12:
        case ARV_PIXEL_FORMAT_BAYER_GB_16: code = cv::COLOR_BayerGR2RGB; depth = CV_16U; return true;
        default: return false;
    }
}

// Other threads release images while this reads the count. The acquire order makes sure that, once
// the count is seen to fall, their work on the pixels is finished before the buffer is reused. A
// matrix without memory counts 0.
int refcount(const cv::Mat& m) { return m.u ? __atomic_load_n(&m.u->refcount, __ATOMIC_ACQUIRE) : 0; }

}  // namespace

// Takes over the error and frees it, so the caller must not use it afterwards. Codes without a
// case of their own become KY_ERR_NOT_SUPPORTED, errors of other domains KY_ERR_INTERNAL.
int32_t codeOf(GError* e) {
    if (e == nullptr) return KY_ERR_INTERNAL;
    int32_t c = KY_ERR_INTERNAL;
    if (e->domain == arv_device_error_quark()) {
        switch (e->code) {
            // A timeout of a control request counts as a lost camera. It is not the timeout of
            // waiting for a frame, which take() reports itself.
            case ARV_DEVICE_ERROR_NOT_CONNECTED:
            case ARV_DEVICE_ERROR_TRANSFER_ERROR:
            case ARV_DEVICE_ERROR_TIMEOUT: c = KY_ERR_CAM_LOST; break;
            case ARV_DEVICE_ERROR_NOT_FOUND: c = KY_ERR_CAM_NOT_FOUND; break;
            case ARV_DEVICE_ERROR_WRONG_FEATURE:
            case ARV_DEVICE_ERROR_FEATURE_NOT_FOUND: c = KY_ERR_UNKNOWN_FEATURE; break;
            case ARV_DEVICE_ERROR_NOT_CONTROLLER:
            case ARV_DEVICE_ERROR_PROTOCOL_ERROR_ACCESS_DENIED:
            case ARV_DEVICE_ERROR_PROTOCOL_ERROR_BUSY: c = KY_ERR_CAM_OPEN; break;
            case ARV_DEVICE_ERROR_PROTOCOL_ERROR_WRITE_PROTECT: c = KY_ERR_CAM_READ_ONLY; break;
            case ARV_DEVICE_ERROR_INVALID_PARAMETER:
            case ARV_DEVICE_ERROR_PROTOCOL_ERROR_INVALID_PARAMETER: c = KY_ERR_BAD_ARGUMENT; break;
            default: c = KY_ERR_NOT_SUPPORTED; break;
        }
    } else if (e->domain == arv_gc_error_quark()) {
        switch (e->code) {
            case ARV_GC_ERROR_OUT_OF_RANGE:
            case ARV_GC_ERROR_ENUM_ENTRY_NOT_FOUND:
            case ARV_GC_ERROR_INVALID_LENGTH:
            case ARV_GC_ERROR_INVALID_SYNTAX: c = KY_ERR_BAD_ARGUMENT; break;
            case ARV_GC_ERROR_NODE_NOT_FOUND: c = KY_ERR_UNKNOWN_FEATURE; break;
            case ARV_GC_ERROR_READ_ONLY: c = KY_ERR_CAM_READ_ONLY; break;
            default: c = KY_ERR_NOT_SUPPORTED; break;
        }
    }
    g_error_free(e);
    return c;
}

namespace {
// Fails with the code of an aravis error, if one was set.
void checkErr(GError* e, const std::atomic<bool>* lost = nullptr) {
    if (e == nullptr) return;
    int32_t c = codeOf(e);
    // Once the connection is known to be lost, whatever error came out of the call is only a
    // consequence, and the loss is the useful answer.
    if (lost && lost->load()) c = KY_ERR_CAM_LOST;
    fail(c);
}
}  // namespace

// ------------------------------------------------------------ acquisition
struct Acquisition {
    // Held by shared pointer from the camera and from a take() in progress, so a stop during a
    // wait does not pull the stream away from the waiting thread.
    ArvStream* stream = nullptr;
    // cvType is the OpenCV type when frames can be lent as images directly, or -1 when each must
    // be copied or converted.
    int width = 0, height = 0, cvType = -1;
    ArvPixelFormat format = 0;
    size_t payload = 0;
    // Slots are held by pointer because the buffers carry their addresses as user data; growing
    // the vector must not move them.
    std::vector<std::unique_ptr<Slot>> slots;  // every buffer made
    std::vector<Slot*> lent;                   // buffers whose memory images hold
    std::atomic<bool> ended{false};
    // Guards slots and lent.
    std::mutex m;

    Slot* addSlot() {
        auto s = std::make_unique<Slot>();
        if (cvType >= 0) {
            size_t rowBytes = static_cast<size_t>(width) * CV_ELEM_SIZE(cvType);
            // The camera may send more bytes than the image needs, so the memory gets extra rows,
            // rounded up. At 640 pixels of one byte and 480 rows, a payload of 307300 gives
            // (307300 + 639) / 640 = 481 rows.
            int rows = static_cast<int>(std::max<size_t>(height, (payload + rowBytes - 1) / rowBytes));
            s->mem.create(rows, width, cvType);
        } else {
            s->mem.create(1, static_cast<int>(payload), CV_8U);
        }
        // aravis gets the memory without a destroy function, so freeing the buffer leaves the
        // pixels to the matrix.
        s->buf = arv_buffer_new_full(payload, s->mem.data, s.get(), nullptr);
        Slot* p = s.get();
        slots.push_back(std::move(s));
        return p;
    }
    // Buffers no image holds any more go back to the stream; fresh ones
    // keep it at its pool size.
    void refill() {
        // Lent slots do not count towards the pool: with two images held, the pool grows to
        // kPoolBuffers + 2 slots. The stream thus keeps buffers to fill however long callers hold
        // their images.
        std::lock_guard<std::mutex> lk(m);
        for (size_t i = 0; i < lent.size();) {
            // A count of 1 is the slot's own matrix, so no image uses the pixels any more.
            if (refcount(lent[i]->mem) <= 1) {
                requeue(stream, lent[i]->buf);
                // The last entry fills the gap, and i stays where it is so that this entry is
                // looked at next. The order of lent has no meaning.
                lent[i] = lent.back();
                lent.pop_back();
            } else {
                ++i;
            }
        }
        // Slots whose buffer and memory are gone with their images.
        while (slots.size() - lent.size() < static_cast<size_t>(kPoolBuffers))
            requeue(stream, addSlot()->buf);
    }
    ~Acquisition() {
        if (stream) {
            // The stream must end before the slots do, because its thread writes their marks. The
            // slots are members, destroyed only after this body has run.
            arv_stream_set_emit_signals(stream, FALSE);
            g_object_unref(stream);  // frees the buffers it holds
        }
        // Lent buffers are not in the stream, so each is released here. Images that still hold the
        // pixels keep them through the matrix count.
        for (Slot* s : lent) g_object_unref(s->buf);
    }
};

// ------------------------------------------------------------ camera
Camera::Camera(ArvCamera* cam, std::string deviceId) : cam_(cam), deviceId_(std::move(deviceId)) {
    // With both policies on, aravis checks ranges and access itself and returns an error, which
    // codeOf turns into a result code.
    arv_camera_set_range_check_policy(cam_, ARV_RANGE_CHECK_POLICY_ENABLE);
    arv_camera_set_access_check_policy(cam_, ARV_ACCESS_CHECK_POLICY_ENABLE);
    lostFlag_ = std::make_shared<std::atomic<bool>>(false);
    // The handler gets a share of the flag of its own on the heap, so a signal that arrives while
    // the camera is being destroyed still writes to living memory.
    lostHandler_ = g_signal_connect_data(arv_camera_get_device(cam_), "control-lost", G_CALLBACK(onLost),
                                         new std::shared_ptr<std::atomic<bool>>(lostFlag_), dropLostFlag,
                                         GConnectFlags(0));
}

Camera::~Camera() {
    // Acquisition ends before the device goes. The constructor took over the caller's reference to
    // the aravis camera, and it is given back last, as the handler is disconnected from the
    // camera's device.
    close();
    if (lostHandler_) g_signal_handler_disconnect(arv_camera_get_device(cam_), lostHandler_);
    g_object_unref(cam_);
}

bool Camera::lost() const { return lostFlag_->load(); }

void Camera::checkUsable() const {
    // Closed is tested before lost, so a camera closed after a loss reports that it is no longer
    // there. Callers hold ctl_, which keeps the camera from closing until they finish.
    check(!closed_.load(), KY_ERR_CAM_NOT_FOUND);
    check(!lost(), KY_ERR_CAM_LOST);
}

void Camera::close() {
    std::lock_guard<std::mutex> lk(ctl_);
    // Both flags are set before anything is torn down: a thread in take() holds no ctl_ while it
    // waits and learns of the end only from them. Closing twice does no harm.
    closed_.store(true);
    if (acq_) {
        acq_->ended.store(true);
        // A lost camera cannot answer, so it is not asked to stop.
        if (!lost()) {
            GError* e = nullptr;
            arv_camera_stop_acquisition(cam_, &e);
            if (e) g_error_free(e);
        }
        // Drops only the camera's share. A waiting take() still has its own and frees the stream
        // when it leaves.
        acq_.reset();
    }
    releaseFast();
}

void Camera::start() {
    std::lock_guard<std::mutex> lk(ctl_);
    checkUsable();
    // Starting a started camera succeeds and changes nothing, which lets take() call this without
    // knowing whether another thread was faster.
    if (acq_) return;
    GError* e = nullptr;
    // Built in a local variable and stored only at the end. If a step fails, the exception
    // destroys it and the camera remains stopped.
    auto acq = std::make_shared<Acquisition>();
    int x = 0, y = 0;
    arv_camera_get_region(cam_, &x, &y, &acq->width, &acq->height, &e);
    checkErr(e, lostFlag_.get());
    acq->format = arv_camera_get_pixel_format(cam_, &e);
    checkErr(e, lostFlag_.get());
    acq->payload = arv_camera_get_payload(cam_, &e);
    checkErr(e, lostFlag_.get());
    // The limit of 1 GiB also keeps the payload within the int that addSlot passes to OpenCV as a
    // size.
    check(acq->payload > 0 && acq->payload <= (size_t(1) << 30) && acq->width > 0 && acq->height > 0,
          KY_ERR_NOT_SUPPORTED);
    acq->cvType = directType(acq->format);
    // A payload smaller than the image means the frames cannot be lent as they are. For 640 x 480
    // pixels of 16 bits, 614400 bytes are needed; with fewer, the buffers become plain byte rows.
    if (acq->cvType >= 0 &&
        static_cast<size_t>(acq->width) * acq->height * CV_ELEM_SIZE(acq->cvType) > acq->payload)
        acq->cvType = -1;
    acq->stream = arv_camera_create_stream(cam_, onStream, nullptr, &e);
    checkErr(e, lostFlag_.get());
    check(acq->stream != nullptr, KY_ERR_CAM_OPEN);
    // A socket buffer of a whole frame: bursts of a large frame are not
    // dropped by the kernel before the stream thread reads them.
    if (ARV_IS_GV_STREAM(acq->stream))
        g_object_set(acq->stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_AUTO, nullptr);
    // The stream needs buffers before the camera starts sending, or the first frames would have
    // nowhere to go.
    acq->refill();
    arv_camera_set_acquisition_mode(cam_, ARV_ACQUISITION_MODE_CONTINUOUS, &e);
    // Clearing also sets e back to null, which GLib requires before it is passed to the next call.
    if (e) g_clear_error(&e);  // not every camera has the mode
    arv_camera_start_acquisition(cam_, &e);
    checkErr(e, lostFlag_.get());
    acq_ = std::move(acq);
}

void Camera::stop() {
    std::lock_guard<std::mutex> lk(ctl_);
    // Unlike the other controls this does not fail on a lost camera: the local side can still be
    // stopped. Stopping a stopped camera succeeds too.
    check(!closed_.load(), KY_ERR_CAM_NOT_FOUND);
    if (!acq_) return;
    // A waiting take() sees this within about 20 ms and fails with KY_ERR_CAM_NOT_STARTED.
    acq_->ended.store(true);
    acq_.reset();
    if (lost()) return;
    GError* e = nullptr;
    arv_camera_stop_acquisition(cam_, &e);
    checkErr(e, lostFlag_.get());
}

bool Camera::acquiring() {
    std::lock_guard<std::mutex> lk(ctl_);
    return acq_ != nullptr;
}

void Camera::setTriggerMode(int32_t mode) {
    // 0 runs freely, 1 waits for softTrigger(), 2 waits for a signal from outside.
    check(mode >= 0 && mode <= 2, KY_ERR_BAD_ARGUMENT);
    std::lock_guard<std::mutex> lk(ctl_);
    checkUsable();
    GError* e = nullptr;
    if (mode == 0) {
        arv_camera_clear_triggers(cam_, &e);
        checkErr(e, lostFlag_.get());
    } else if (mode == 1) {
        check(arv_camera_is_software_trigger_supported(cam_, nullptr), KY_ERR_NOT_SUPPORTED);
        arv_camera_set_trigger(cam_, "Software", &e);
        checkErr(e, lostFlag_.get());
    } else {
        guint n = 0;
        const char** sources = arv_camera_dup_available_trigger_sources(cam_, &n, &e);
        checkErr(e, lostFlag_.get());
        std::string line;
        // Takes the first source the camera lists that is not the software one.
        for (guint i = 0; i < n && line.empty(); ++i)
            if (std::strcmp(sources[i], "Software") != 0) line = sources[i];
        // Only the array is freed; its strings belong to aravis. The chosen name was copied into
        // line before.
        g_free(sources);
        check(!line.empty(), KY_ERR_NOT_SUPPORTED);
        arv_camera_set_trigger(cam_, line.c_str(), &e);
        checkErr(e, lostFlag_.get());
    }
    // Stored only after the camera accepted the change, so softTrigger() and grabOne() go by what
    // is really set.
    trigger_ = mode;
}

int32_t Camera::triggerMode() {
    std::lock_guard<std::mutex> lk(ctl_);
    return trigger_;
}

void Camera::softTrigger() {
    std::lock_guard<std::mutex> lk(ctl_);
    checkUsable();
    // Without software mode or a running acquisition the trigger would produce no frame, so both
    // are refused here.
    check(trigger_ == 1, KY_ERR_NOT_SUPPORTED);
    check(acq_ != nullptr, KY_ERR_CAM_NOT_STARTED);
    GError* e = nullptr;
    arv_camera_software_trigger(cam_, &e);
    checkErr(e, lostFlag_.get());
}

cv::Mat Camera::toImage(Acquisition& acq, ArvBuffer* buf) {
    auto* slot = static_cast<Slot*>(const_cast<void*>(arv_buffer_get_user_data(buf)));
    int64_t done = slot ? slot->doneNs.load() : 0;
    // Without a mark from the stream thread, now is the closest known time of completion.
    lastCompleteNs_.store(done > 0 ? done : steadyNs());
    lastFrameId_.store(static_cast<int64_t>(arv_buffer_get_frame_id(buf)));
    // Size and format come from the frame itself, as they may differ from those read at the start.
    int w = arv_buffer_get_image_width(buf), h = arv_buffer_get_image_height(buf);
    ArvPixelFormat f = arv_buffer_get_image_pixel_format(buf);
    size_t size = 0;
    const void* data = arv_buffer_get_image_data(buf, &size);
    // As it comes: the image takes the buffer's memory.
    if (slot && acq.cvType >= 0 && w == acq.width && h == acq.height && f == acq.format && data == slot->mem.data) {
        // The image is a view of the first h rows, leaving out any extra ones. It raises the
        // matrix count to 2, and refill() takes the slot back once the count is 1 again.
        cv::Mat img = slot->mem.rowRange(0, h);
        std::lock_guard<std::mutex> lk(acq.m);
        // The buffer is not requeued on this path, or the camera would write the next frame into
        // an image in use.
        acq.lent.push_back(slot);
        return img;
    }
    cv::Mat out;
    int code = 0, depth = 0;
    int direct = directType(f);
    bool ok = data != nullptr && w > 0 && h > 0;
    // The byte count is compared with what the size and format need, so a short frame is not read
    // past its end. The clone gives the image memory of its own.
    if (ok && direct >= 0 && size >= static_cast<size_t>(w) * h * CV_ELEM_SIZE(direct)) {
        out = cv::Mat(h, w, direct, const_cast<void*>(data)).clone();
    } else if (ok && f == ARV_PIXEL_FORMAT_BGR_8_PACKED && size >= static_cast<size_t>(w) * h * 3) {
        cv::cvtColor(cv::Mat(h, w, CV_8UC3, const_cast<void*>(data)), out, cv::COLOR_BGR2RGB);
    } else if (ok && bayerCode(f, code, depth) && size >= static_cast<size_t>(w) * h * CV_ELEM_SIZE(depth)) {
        // Colour images are in the order red, green, blue, which is why BGR frames are converted
        // above and RGB frames are not.
        cv::cvtColor(cv::Mat(h, w, CV_MAKETYPE(depth, 1), const_cast<void*>(data)), out, code);
    }
    // The pixels have been copied, so the buffer returns first; an unsupported format then fails
    // without taking a buffer out of the pool.
    requeue(acq.stream, buf);
    check(!out.empty(), KY_ERR_NOT_SUPPORTED);
    return out;
}

// how is 0 for the oldest waiting frame, 1 for the newest, 2 for one that arrives after the call.
// The timeout covers everything, including the wait for other callers. ctl_ must not be held,
// since start() and softTrigger() take it themselves.
cv::Mat Camera::take(int32_t how, double timeoutMs, bool autoStart, bool trigger) {
    check(std::isfinite(timeoutMs) && timeoutMs >= 0, KY_ERR_BAD_ARGUMENT);
    using Clock = std::chrono::steady_clock;
    // The cap of 8.64e7 ms is one day and keeps the conversion to whole microseconds within range.
    auto deadline = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(std::min(timeoutMs, 8.64e7) * 1000));
    // Another waiter holds the stream: try again every millisecond until
    // the deadline (a plain mutex: timed locking is not seen by the thread
    // checker's interceptors).
    std::unique_lock<std::mutex> g(grab_, std::try_to_lock);
    while (!g.owns_lock()) {
        // Tested only after a failed attempt, so a timeout of 0 still succeeds when nobody else is
        // waiting.
        if (Clock::now() >= deadline) fail(KY_ERR_CAM_TIMEOUT);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g.try_lock();
    }
    std::shared_ptr<Acquisition> acq;
    {
        std::lock_guard<std::mutex> lk(ctl_);
        checkUsable();
        // ctl_ is held just long enough to copy the pointer. Features can then be read and set,
        // and the camera stopped, while this thread waits for a frame.
        acq = acq_;
    }
    if (!acq) {
        check(autoStart, KY_ERR_CAM_NOT_STARTED);
        start();
        // Another thread may have stopped the camera between start() and this lock, so the pointer
        // is checked again.
        std::lock_guard<std::mutex> lk(ctl_);
        acq = acq_;
        check(acq != nullptr, KY_ERR_CAM_NOT_STARTED);
    }
    // Old frames must go before the trigger is sent. The other way round, the triggered frame
    // could be thrown away with them.
    if (how == 2) {  // frames from before the call are not taken
        while (ArvBuffer* b = arv_stream_try_pop_buffer(acq->stream)) requeue(acq->stream, b);
    }
    if (trigger) softTrigger();
    for (;;) {
        // Checked on every round, as the waits below are short for just this purpose.
        check(!lost(), KY_ERR_CAM_LOST);
        check(!closed_.load() && !acq->ended.load(), KY_ERR_CAM_NOT_STARTED);
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        // Waits at most 20 ms at a time, so that a loss or a stop is noticed soon even with a long
        // timeout. Once the time is up, a frame that is already there is still taken.
        ArvBuffer* buf = left <= 0 ? arv_stream_try_pop_buffer(acq->stream)
                                   : arv_stream_timeout_pop_buffer(acq->stream, std::min<int64_t>(left, 20000));
        if (buf && how == 1) {  // the newest: older frames go back
            // With frames 5, 6 and 7 waiting, 5 is in hand; 6 replaces it and 5 goes back, then 7
            // replaces 6. Only 7 is left.
            while (ArvBuffer* b = arv_stream_try_pop_buffer(acq->stream)) {
                requeue(acq->stream, buf);
                buf = b;
            }
        }
        if (buf) {
            // Incomplete frames are skipped and the wait goes on. Their buffers return to the
            // stream at once.
            if (arv_buffer_get_status(buf) != ARV_BUFFER_STATUS_SUCCESS) {
                requeue(acq->stream, buf);
                continue;
            }
            cv::Mat img;
            try {
                img = toImage(*acq, buf);
            } catch (...) {
                // The pool is filled up on failure as well, so repeated failures do not starve the
                // stream.
                acq->refill();
                throw;
            }
            // Must come after toImage(), which may just have lent a buffer; the stream then gets a
            // replacement before the next frame is wanted.
            acq->refill();
            int64_t done = lastCompleteNs_.load();
            // The time from the complete frame to the finished image, including its wait in the
            // queue and any conversion.
            lastLatencyNs_.store(done > 0 ? steadyNs() - done : -1);
            return img;
        }
        if (Clock::now() >= deadline) fail(lost() ? KY_ERR_CAM_LOST : KY_ERR_CAM_TIMEOUT);
    }
}

// Starts the camera if needed and sends the trigger itself in software mode, so one call gives one
// fresh frame in any mode but the external one, where the signal must come from outside.
cv::Mat Camera::grabOne(double timeoutMs) { return take(2, timeoutMs, true, triggerMode() == 1); }

KyHandle Camera::keepFast(cv::Mat frame) {
    auto img = std::make_shared<ImageObj>();
    img->mat = std::move(frame);
    std::lock_guard<std::mutex> lk(fastM_);
    // The old handle ends before the new one is stored, so a camera has at most one fast image.
    // Callers must be done with a fast frame before they ask for the next.
    if (fast_) unregister(fast_);
    fast_ = registerObject(img);
    return fast_;
}

// close() calls this while holding ctl_, so the order is ctl_ before fastM_; code that holds
// fastM_ must not take ctl_.
void Camera::releaseFast() {
    std::lock_guard<std::mutex> lk(fastM_);
    if (fast_) unregister(fast_);
    fast_ = 0;
}

double Camera::exposure() {
    std::lock_guard<std::mutex> lk(ctl_);
    checkUsable();
    GError* e = nullptr;
    double v = arv_camera_get_exposure_time(cam_, &e);
    checkErr(e, lostFlag_.get());
    return v;
}

void Camera::setExposure(double us) {
    check(std::isfinite(us) && us > 0, KY_ERR_BAD_ARGUMENT);
    std::lock_guard<std::mutex> lk(ctl_);
    checkUsable();
    GError* e = nullptr;
    double lo = 0, hi = 0;
    // The bounds are read every time because they can change with other features, such as the
    // frame rate.
    arv_camera_get_exposure_time_bounds(cam_, &lo, &hi, &e);
    checkErr(e, lostFlag_.get());
    check(us >= lo && us <= hi, KY_ERR_BAD_ARGUMENT);
    arv_camera_set_exposure_time(cam_, us, &e);
    checkErr(e, lostFlag_.get());
}

int64_t Camera::payload() {
    std::lock_guard<std::mutex> lk(ctl_);
    checkUsable();
    GError* e = nullptr;
    int64_t v = arv_camera_get_payload(cam_, &e);
    checkErr(e, lostFlag_.get());
    return v;
}

// ------------------------------------------------------------ features
namespace {

// These numbers are the results of ky_cam_getParamType, so callers depend on them.
enum { kInt = 0, kFloat = 1, kText = 2, kEnum = 3, kBool = 4, kCommand = 5 };

// Unknown names and nodes that are not features give the same error. Callers hold ctl_, as
// aravis's feature tree is used by one thread at a time here.
ArvGcFeatureNode* featureNode(ArvCamera* cam, const std::string& name) {
    check(!name.empty() && name.size() < 256, KY_ERR_UNKNOWN_FEATURE);
    ArvGc* gc = arv_device_get_genicam(arv_camera_get_device(cam));
    ArvGcNode* n = gc ? arv_gc_get_node(gc, name.c_str()) : nullptr;
    check(n != nullptr && ARV_IS_GC_FEATURE_NODE(n), KY_ERR_UNKNOWN_FEATURE);
    return ARV_GC_FEATURE_NODE(n);
}

// The value type of a node; -1 for nodes without a value (categories,
// registers, ports).
int typeOf(ArvGcFeatureNode* f) {
    GType t = G_OBJECT_TYPE(f);
    // The special kinds are asked before the number interfaces, so an enumeration is not reported
    // as a plain integer.
    if (ARV_IS_GC_ENUMERATION(f)) return kEnum;
    if (ARV_IS_GC_COMMAND(f)) return kCommand;
    if (ARV_IS_GC_BOOLEAN(f)) return kBool;
    // The listed classes count as floats even if they also pass the test for integers. They are
    // compared by exact type.
    bool floatClass = t == ARV_TYPE_GC_FLOAT_NODE || t == ARV_TYPE_GC_FLOAT_REG_NODE ||
                      t == ARV_TYPE_GC_CONVERTER_NODE || t == ARV_TYPE_GC_SWISS_KNIFE_NODE;
    if (ARV_IS_GC_INTEGER(f) && !floatClass) return kInt;
    if (ARV_IS_GC_FLOAT(f)) return kFloat;
    if (ARV_IS_GC_STRING(f)) return kText;
    return -1;
}

// 0 none, 1 read, 2 write, 3 read and write, as the camera is now.
int modeOf(ArvGcFeatureNode* f) {
    GError* e = nullptr;
    bool avail = arv_gc_feature_node_is_available(f, &e) && e == nullptr;
    // e must be null again before the next call. A failed question counts as a no, so a feature
    // that cannot be asked about has mode 0.
    if (e) g_clear_error(&e);
    bool impl = arv_gc_feature_node_is_implemented(f, &e) && e == nullptr;
    if (e) g_clear_error(&e);
    if (!avail || !impl) return 0;
    int m = 3;
    switch (arv_gc_feature_node_get_actual_access_mode(f)) {
        case ARV_GC_ACCESS_MODE_RO: m = 1; break;
        case ARV_GC_ACCESS_MODE_WO: m = 2; break;
        default: m = 3; break;
    }
    bool locked = arv_gc_feature_node_is_locked(f, &e);
    if (e) g_clear_error(&e);
    // A lock takes away writing only: 3 becomes 1, 1 stays 1, and a write-only feature drops from
    // 2 to 0.
    if (locked) m &= 1;
    return m;
}

std::string formatDouble(double v) {
    char b[64];
    // Gives the shortest text that reads back as the same double, with a point in any locale. Such
    // text fits well within 64 characters. The float case of writeValue parses it with the
    // matching from_chars.
    auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
}

std::string readValue(ArvGcFeatureNode* f, const std::atomic<bool>* lost) {
    int t = typeOf(f);
    // Commands can be run but have no value to read.
    check(t >= 0 && t != kCommand, KY_ERR_NOT_SUPPORTED);
    int m = modeOf(f);
    check(m != 0, KY_ERR_NOT_SUPPORTED);
    check((m & 1) != 0, KY_ERR_NOT_SUPPORTED);
    GError* e = nullptr;
    std::string s;
    switch (t) {
        case kEnum: {
            // The text belongs to the node, so it is copied at once. Null leaves s empty, and the
            // error check after the switch decides whether that was a failure.
            const char* v = arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(f), &e);
            if (v) s = v;
            break;
        }
        case kBool: s = arv_gc_boolean_get_value(ARV_GC_BOOLEAN(f), &e) ? "1" : "0"; break;
        case kInt: s = std::to_string(static_cast<long long>(arv_gc_integer_get_value(ARV_GC_INTEGER(f), &e))); break;
        case kFloat: s = formatDouble(arv_gc_float_get_value(ARV_GC_FLOAT(f), &e)); break;
        default: {
            const char* v = arv_gc_string_get_value(ARV_GC_STRING(f), &e);
            if (v) s = v;
            break;
        }
    }
    checkErr(e, lost);
    return s;
}

void writeValue(ArvGcFeatureNode* f, const std::string& value, const std::atomic<bool>* lost) {
    int t = typeOf(f);
    check(t >= 0, KY_ERR_NOT_SUPPORTED);
    int m = modeOf(f);
    check(m != 0, KY_ERR_NOT_SUPPORTED);
    check((m & 2) != 0, KY_ERR_CAM_READ_ONLY);
    GError* e = nullptr;
    const char* b = value.c_str();
    const char* end = b + value.size();
    switch (t) {
        // The value is ignored: writing anything to a command runs it.
        case kCommand: arv_gc_command_execute(ARV_GC_COMMAND(f), &e); break;
        case kEnum: {
            // Only names the camera offers now.
            guint n = 0;
            const char** v = arv_gc_enumeration_dup_available_string_values(ARV_GC_ENUMERATION(f), &n, &e);
            checkErr(e, lost);
            bool found = false;
            for (guint i = 0; i < n && !found; ++i) found = value == v[i];
            // Frees the array but not the names in it, which belong to the nodes. It comes before
            // the check, which may throw.
            g_free(v);
            check(found, KY_ERR_BAD_ARGUMENT);
            arv_gc_enumeration_set_string_value(ARV_GC_ENUMERATION(f), b, &e);
            break;
        }
        case kBool: {
            std::string l = value;
            for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            bool on = l == "1" || l == "true";
            check(on || l == "0" || l == "false", KY_ERR_BAD_ARGUMENT);
            arv_gc_boolean_set_value(ARV_GC_BOOLEAN(f), on, &e);
            break;
        }
        case kInt: {
            long long v = 0;
            auto r = std::from_chars(b, end, v);
            // The whole text must be a decimal number. "0x10" fails, as parsing stops after the 0,
            // and so does "12 " with its blank.
            check(r.ec == std::errc() && r.ptr == end && !value.empty(), KY_ERR_BAD_ARGUMENT);
            ArvGcInteger* gi = ARV_GC_INTEGER(f);
            // The range is read at the moment of writing, since it may depend on other features.
            // loadConfig() relies on the error this gives.
            gint64 lo = arv_gc_integer_get_min(gi, &e);
            checkErr(e, lost);
            gint64 hi = arv_gc_integer_get_max(gi, &e);
            checkErr(e, lost);
            check(v >= lo && v <= hi, KY_ERR_BAD_ARGUMENT);
            arv_gc_integer_set_value(gi, v, &e);
            break;
        }
        case kFloat: {
            double v = 0;
            auto r = std::from_chars(b, end, v);
            // from_chars accepts "inf" and "nan", so these are turned away separately.
            check(r.ec == std::errc() && r.ptr == end && !value.empty() && std::isfinite(v), KY_ERR_BAD_ARGUMENT);
            ArvGcFloat* gf = ARV_GC_FLOAT(f);
            double lo = arv_gc_float_get_min(gf, &e);
            checkErr(e, lost);
            double hi = arv_gc_float_get_max(gf, &e);
            checkErr(e, lost);
            check(v >= lo && v <= hi, KY_ERR_BAD_ARGUMENT);
            arv_gc_float_set_value(gf, v, &e);
            break;
        }
        default: {
            ArvGcString* gs = ARV_GC_STRING(f);
            gint64 maxLen = arv_gc_string_get_max_length(gs, &e);
            if (e) g_clear_error(&e);
            // A length of 0 or less is taken as no known limit; the camera then decides when the
            // value is set.
            check(maxLen <= 0 || static_cast<gint64>(value.size()) <= maxLen, KY_ERR_BAD_ARGUMENT);
            arv_gc_string_set_value(gs, b, &e);
            break;
        }
    }
    checkErr(e, lost);
}

// Every feature under the root category, in the order the camera lists them.
void collect(ArvGc* gc, const char* name, std::vector<std::string>& out, std::set<std::string>& seen, int depth) {
    // seen stops both cycles and features listed in two categories, so a name comes out once,
    // where it was first met. The depth bound limits the recursion.
    if (depth > 32 || !seen.insert(name).second) return;
    ArvGcNode* n = arv_gc_get_node(gc, name);
    if (n == nullptr) return;
    if (ARV_IS_GC_CATEGORY(n)) {
        for (const GSList* l = arv_gc_category_get_features(ARV_GC_CATEGORY(n)); l; l = l->next)
            collect(gc, static_cast<const char*>(l->data), out, seen, depth + 1);
        return;
    }
    out.emplace_back(name);
}

}  // namespace

std::string Camera::getParam(const std::string& name) {
    // The two names kept by the library itself are answered from atomics without ctl_, so they can
    // be read during a long control request and also from a lost camera.
    if (name == kLatencyFeature) {
        int64_t ns = lastLatencyNs_.load();
        check(ns >= 0, KY_ERR_EMPTY_OBJECT);
        // Nanoseconds become microseconds: 2500000 gives "2500". A negative value means that no
        // frame has been taken yet.
        return formatDouble(static_cast<double>(ns) / 1000.0);
    }
    if (name == kFrameIdFeature) {
        int64_t id = lastFrameId_.load();
        check(id >= 0, KY_ERR_EMPTY_OBJECT);
        return std::to_string(id);
    }
    std::lock_guard<std::mutex> lk(ctl_);
    checkUsable();
    return readValue(featureNode(cam_, name), lostFlag_.get());
}

void Camera::setParam(const std::string& name, const std::string& value) {
    // The library's own names are refused before the camera is asked.
    check(name != kLatencyFeature && name != kFrameIdFeature, KY_ERR_CAM_READ_ONLY);
    std::lock_guard<std::mutex> lk(ctl_);
    checkUsable();
    writeValue(featureNode(cam_, name), value, lostFlag_.get());
}

int32_t Camera::paramType(const std::string& name) {
    if (name == kLatencyFeature) return kFloat;
    if (name == kFrameIdFeature) return kInt;
    std::lock_guard<std::mutex> lk(ctl_);
    checkUsable();
    int t = typeOf(featureNode(cam_, name));
    check(t >= 0, KY_ERR_NOT_SUPPORTED);
    return t;
}

int32_t Camera::paramMode(const std::string& name) {
    if (name == kLatencyFeature || name == kFrameIdFeature) return 1;
    std::lock_guard<std::mutex> lk(ctl_);
    checkUsable();
    return modeOf(featureNode(cam_, name));
}

std::string Camera::userName() {
    std::lock_guard<std::mutex> lk(ctl_);
    checkUsable();
    ArvGc* gc = arv_device_get_genicam(arv_camera_get_device(cam_));
    ArvGcNode* n = gc ? arv_gc_get_node(gc, "DeviceUserID") : nullptr;
    // A camera without this feature, or one that cannot read it, has an empty name, which a search
    // by a name that is not empty will not match.
    if (n == nullptr || !ARV_IS_GC_STRING(n)) return {};
    GError* e = nullptr;
    const char* v = arv_gc_string_get_value(ARV_GC_STRING(n), &e);
    if (e) {
        g_error_free(e);
        return {};
    }
    return v ? v : "";
}

void Camera::saveConfig(const std::string& path) {
    std::ostringstream os;
    {
        // The lock covers the reading only. The file is opened after all values are collected, so
        // an error from the camera leaves an existing file as it was.
        std::lock_guard<std::mutex> lk(ctl_);
        checkUsable();
        ArvGc* gc = arv_device_get_genicam(arv_camera_get_device(cam_));
        check(gc != nullptr, KY_ERR_NOT_SUPPORTED);
        std::vector<std::string> names;
        std::set<std::string> seen;
        collect(gc, "Root", names, seen, 0);
        os << "# camera configuration: feature name=value, one a line\n";
        for (const auto& n : names) {
            ArvGcNode* node = arv_gc_get_node(gc, n.c_str());
            if (!ARV_IS_GC_FEATURE_NODE(node)) continue;
            auto* f = ARV_GC_FEATURE_NODE(node);
            int t = typeOf(f);
            // Only features that can be read and written now are saved, since the others could not
            // be set again by loadConfig().
            if (t < 0 || t == kCommand || modeOf(f) != 3) continue;
            std::string v;
            try {
                v = readValue(f, lostFlag_.get());
            } catch (const Error& err) {
                // A feature that fails to read is left out, but a lost camera ends the save; the
                // file would otherwise lack everything after it.
                if (err.code == KY_ERR_CAM_LOST) throw;
                continue;
            }
            // The format has one feature per line, so a value with a line break could not be read
            // back.
            if (v.find_first_of("\r\n") != std::string::npos) continue;
            os << n << '=' << v << '\n';
        }
    }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    check(f.good(), KY_ERR_FILE_OPEN);
    f << os.str();
    f.close();
    // Closing writes out what is still buffered, so a full disk may show only here.
    check(!f.fail(), KY_ERR_FILE_WRITE);
}

void Camera::loadConfig(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    check(f.good(), KY_ERR_FILE_OPEN);
    f.seekg(0, std::ios::end);
    auto size = static_cast<int64_t>(f.tellg());
    check(size >= 0, KY_ERR_FILE_READ);
    // At most 1 MiB is read into memory; a larger file is refused before anything is allocated.
    check(size <= (1 << 20), KY_ERR_TOO_LARGE);
    f.seekg(0);
    std::string text(static_cast<size_t>(size), '\0');
    f.read(text.data(), size);
    check(f.gcount() == size, KY_ERR_FILE_READ);
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream is(text);
    std::string line;
    auto trim = [](std::string s) {
        size_t a = s.find_first_not_of(" \t\r");
        size_t b = s.find_last_not_of(" \t\r");
        return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    while (std::getline(is, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        // The line is split at the first equals sign, so a value may contain more of them. "Gain =
        // 4.5" gives the name "Gain" and the value "4.5".
        size_t eq = line.find('=');
        check(eq != std::string::npos, KY_ERR_FILE_FORMAT);
        std::string name = trim(line.substr(0, eq));
        check(!name.empty() && name.find_first_of(" \t") == std::string::npos, KY_ERR_FILE_FORMAT);
        lines.emplace_back(name, trim(line.substr(eq + 1)));
    }
    // The whole file has been parsed by now, so a format error touches nothing. The lock then
    // covers all writes, and no other control call comes in between.
    std::lock_guard<std::mutex> lk(ctl_);
    checkUsable();
    // Every name first, so that a file of another camera changes nothing.
    for (const auto& l : lines) featureNode(cam_, l.first);
    // Features depend on each other (a range on another value): what fails
    // is tried again after the rest, as long as something changes.
    int32_t firstError = 0;
    while (!lines.empty()) {
        std::vector<std::pair<std::string, std::string>> left;
        firstError = 0;
        for (const auto& l : lines) {
            try {
                // The node is looked up again for every attempt; this cannot fail for an unknown
                // name, as all names were found above.
                writeValue(featureNode(cam_, l.first), l.second, lostFlag_.get());
            } catch (const Error& err) {
                if (err.code == KY_ERR_CAM_LOST) throw;
                if (firstError == 0) firstError = err.code;
                left.push_back(l);
            }
        }
        // With three lines of which one needs a later one first, the first pass leaves one and the
        // second leaves none. A pass that leaves as many as it began with made no progress and
        // ends the loop, so there are at most as many passes as lines.
        if (left.size() == lines.size()) break;
        lines = std::move(left);
    }
    // Reports the first error of the last pass. Values written before it stay in the camera.
    if (firstError != 0 && !lines.empty()) fail(firstError);
}

}  // namespace ky::cam
