// Entry points of the camera family (ky_cam_): the camera list, the camera
// interfaces ("camera libraries": aravis's GigEVision, USB3Vision and Fake),
// and the cameras by number.
//
// The list of the last scan numbers devices from 0; a number names an
// opened camera once it is used (opened on first use) or once ky_cam_openBy
// placed a camera there. All of it lives under one lock; a camera's own
// work (features, frames) runs under the camera's locks only.
#include <arv.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include "kyvision/cam/camera.hpp"
#include "kyvision/core/core.hpp"

using namespace ky;
using ky::cam::Camera;

namespace {

// Numbers run from 0 to 63. The slot table has this fixed size, so a number must be checked
// against it before it indexes a slot, however many devices the list holds.
constexpr int32_t kMaxCameras = 64;
constexpr double kGrabTimeoutMs = 5000;

// Copies of aravis's strings for one device, so they outlive the next update of aravis's own list.
// protocol holds the name of the interface that found the device, and that string is what ties it
// to an Interface entry.
struct DeviceInfo {
    std::string id, physical, address, vendor, model, serial, protocol;
};

// The position of an entry is part of the API: it is the bit in the flags of ky_cam_scan and the
// number ky_cam_setIfConfig takes.
struct Interface {
    std::string name;  // aravis's interface id
    const char* what;
    bool enabled;
    bool broadcastAck = false;
};

// The member functions below do not lock, so their callers must already hold m, which is not
// recursive.
struct System {
    std::mutex m;
    bool ready = false;
    std::vector<Interface> ifaces;
    std::vector<DeviceInfo> list;
    // Slots own the cameras. One camera may sit in several slots, since a device used under two
    // numbers is opened once and shared.
    std::vector<std::shared_ptr<Camera>> slots = std::vector<std::shared_ptr<Camera>>(kMaxCameras);
    // The keys are plain pointers that own nothing. An entry must go when its camera leaves the
    // last slot, or a later camera at the same address would be taken for the old device.
    std::map<Camera*, DeviceInfo> infos;

    // The interfaces and their default use: GigE Vision and USB3 Vision
    // loaded, the fake camera interface not.
    void init() {
        // Runs its work once. Entries are not added or removed afterwards, so positions in ifaces
        // and pointers from iface() stay good.
        if (ready) return;
        for (unsigned i = 0; i < arv_get_n_interfaces(); ++i) {
            std::string id = arv_get_interface_id(i);
            const char* what = id == "GigEVision"   ? "GigE Vision cameras on the network"
                               : id == "USB3Vision" ? "USB3 Vision cameras on USB"
                               : id == "Fake"       ? "aravis's simulated camera, no hardware"
                                                    : "camera interface";
            bool on = id != "Fake";
            // aravis keeps its own enabled state and the entry only mirrors it, so code that
            // changes one must change the other.
            if (on) arv_enable_interface(id.c_str());
            else arv_disable_interface(id.c_str());
            ifaces.push_back({id, what, on});
        }
        ready = true;
    }
    Interface* iface(const std::string& name) {
        for (auto& i : ifaces)
            if (i.name == name) return &i;
        return nullptr;
    }
    void closeIf(const std::function<bool(Camera&)>& pick) {
        for (auto& s : slots) {
            if (s && pick(*s)) {
                // Closing comes before the slot lets go: another thread may still hold the camera
                // by its shared pointer, and close() is what ends that thread's wait for a frame.
                s->close();
                infos.erase(s.get());
                s.reset();
            }
        }
    }
    // Drops cameras nobody numbers any more.
    void forgetUnused() {
        for (auto it = infos.begin(); it != infos.end();) {
            bool used = false;
            // A linear search over the slots is enough for 64 of them. Only the record is erased
            // here; the camera itself ends with its last shared pointer.
            for (auto& s : slots) used = used || s.get() == it->first;
            it = used ? std::next(it) : infos.erase(it);
        }
    }
};

System& sys() {
    // A function-local static is built on first use, and C++ makes that first use thread-safe.
    static System s;
    return s;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Wildcard match, '*' any run and '?' one character, case-insensitive.
bool wildcard(const char* p, const char* s) {
    if (*p == 0) return *s == 0;
    // A star either matches nothing more or swallows one character and stays in place. With "g*n"
    // against "GigEVision", g matches G, the star swallows "igEVisio", and n meets the last
    // letter, so both strings end together.
    if (*p == '*') return wildcard(p + 1, s) || (*s && wildcard(p, s + 1));
    if (*s && (*p == '?' || std::tolower(static_cast<unsigned char>(*p)) == std::tolower(static_cast<unsigned char>(*s))))
        return wildcard(p + 1, s + 1);
    return false;
}

// Text too long for the buffer is cut but still ends in a zero, and the caller learns of it from
// the result: "abcdef" with maxLen 4 leaves "abc" and returns KY_ERR_BUFFER_SMALL. The last byte
// is always kept for the zero, hence the minus one.
int32_t copyText(const std::string& s, char* buffer, int32_t maxLen) {
    if (!buffer) return KY_ERR_NULL_POINTER;
    if (maxLen <= 0) return KY_ERR_BAD_ARGUMENT;
    size_t n = std::min(s.size(), static_cast<size_t>(maxLen) - 1);
    std::memcpy(buffer, s.data(), n);
    buffer[n] = 0;
    return n < s.size() ? KY_ERR_BUFFER_SMALL : KY_OK;
}

// aravis returns null for facts it does not know, and a std::string must not be built from null.
std::string text(const char* s) { return s ? s : ""; }

// aravis's device list as it is now (the caller holds the system lock).
std::vector<DeviceInfo> discover() {
    // The indices below refer to the list this call builds, so the strings are copied out before
    // another update can replace them.
    arv_update_device_list();
    std::vector<DeviceInfo> out;
    for (unsigned i = 0; i < arv_get_n_devices(); ++i)
        out.push_back({text(arv_get_device_id(i)), text(arv_get_device_physical_id(i)),
                       text(arv_get_device_address(i)), text(arv_get_device_vendor(i)), text(arv_get_device_model(i)),
                       text(arv_get_device_serial_nbr(i)), text(arv_get_device_protocol(i))});
    return out;
}

std::shared_ptr<Camera> openDevice(const std::string& id) {
    GError* e = nullptr;
    ArvCamera* c = arv_camera_new(id.c_str(), &e);
    if (c == nullptr) {
        // codeOf also frees the error. A lost connection or an unclassified error during opening
        // is reported as a failed open, because there was no open camera to lose; the more precise
        // codes pass through.
        int32_t code = e ? cam::codeOf(e) : KY_ERR_CAM_OPEN;
        fail(code == KY_ERR_CAM_LOST || code == KY_ERR_INTERNAL ? KY_ERR_CAM_OPEN : code);
    }
    return std::make_shared<Camera>(c, id);
}

// The camera of a number, opened on first use.
std::shared_ptr<Camera> camera(int32_t index) {
    check(index >= 0 && index < kMaxCameras, KY_ERR_OUT_OF_RANGE);
    System& s = sys();
    // The lock is held while the device opens, so two threads using a new number at once cannot
    // both open it. It is released on return, before the caller works with the camera.
    std::lock_guard<std::mutex> lk(s.m);
    s.init();
    // A filled slot wins over the list, which lets a camera placed by ky_cam_openBy be used under
    // a number beyond the end of the list.
    if (s.slots[index]) return s.slots[index];
    check(index < static_cast<int32_t>(s.list.size()), KY_ERR_OUT_OF_RANGE);
    const DeviceInfo& d = s.list[index];
    // The same device under another number is the same camera.
    for (auto& [cam, info] : s.infos) {
        // The map gives only a plain pointer, so the slots are searched for the shared pointer
        // that owns the camera. The new number then shares it.
        if (info.id == d.id) {
            for (auto& sl : s.slots)
                if (sl.get() == cam) return s.slots[index] = sl;
        }
    }
    // If opening throws, neither the record nor the slot has been touched, and the next use of the
    // number tries again.
    auto c = openDevice(d.id);
    s.infos[c.get()] = d;
    return s.slots[index] = c;
}

// The shared pointer returned by camera() lives until f returns, so the camera stays in existence
// even if another thread empties its slot meanwhile. Exceptions become result codes in guard.
template <class F>
int32_t withCamera(int32_t index, F&& f) {
    return guard([&] { f(*camera(index)); });
}

KyHandle fastFrame(int32_t index, int32_t how, double timeoutMs) {
    KyHandle h = 0;
    int32_t r = guard([&] {
        auto c = camera(index);
        // A negative how selects a single grab, which starts acquisition if needed; 0 and 1 go to
        // take(), which requires a started camera.
        cv::Mat m = how < 0 ? c->grabOne(kGrabTimeoutMs) : c->take(how, timeoutMs, false);
        // The camera keeps the handle and replaces it with its next fast frame, so the caller has
        // the image only until then.
        h = c->keepFast(std::move(m));
    });
    return r == KY_OK ? h : 0;
}

// Assigning the matrix shares its pixels without copying them. A frame that uses a pool buffer
// therefore keeps that buffer lent until the image lets go of it.
void intoImage(KyHandle image, const cv::Mat& m) {
    auto img = getThrough<ImageObj>(image);
    img->mat = m;
}

}  // namespace

extern "C" {

// The interfaces keep their settings; only cameras, records and the list go. Until the next scan
// or ky_cam_openBy, camera numbers are out of range.
KY_API int32_t ky_cam_releaseAll(void) {
    return guard([] {
        System& s = sys();
        std::lock_guard<std::mutex> lk(s.m);
        s.closeIf([](Camera&) { return true; });
        s.infos.clear();
        s.list.clear();
    });
}

KY_API int32_t ky_cam_scan(int32_t flags) {
    return guard([&] {
        System& s = sys();
        std::lock_guard<std::mutex> lk(s.m);
        s.init();
        // Bit i stands for interface i and 0 means no filter. With three interfaces the flags may
        // be 0 to 7, and 5 (binary 101) takes the first and the third.
        check(flags >= 0 && flags < (1 << s.ifaces.size()), KY_ERR_BAD_ARGUMENT);
        std::vector<DeviceInfo> found;
        for (auto& d : discover()) {
            if (flags == 0) {
                found.push_back(d);
                continue;
            }
            for (size_t i = 0; i < s.ifaces.size(); ++i)
                if ((flags >> i & 1) && s.ifaces[i].name == d.protocol) found.push_back(d);
        }
        // Open cameras keep going under their new numbers; the ones no
        // longer found close.
        std::vector<std::shared_ptr<Camera>> slots(kMaxCameras);
        // The new slots are filled before anything closes, because the step after decides by them
        // which cameras to keep. If an open camera was number 0 and the scan now finds its device
        // second, it moves to number 1. A lost camera is not carried over, so its next use opens
        // the device again.
        for (size_t j = 0; j < found.size() && j < static_cast<size_t>(kMaxCameras); ++j)
            for (auto& [cam, info] : s.infos)
                if (info.id == found[j].id && !cam->lost())
                    for (auto& sl : s.slots)
                        if (sl.get() == cam) slots[j] = sl;
        s.closeIf([&](Camera& c) {
            return std::none_of(slots.begin(), slots.end(), [&](auto& x) { return x.get() == &c; });
        });
        // The list and the slots are replaced under the same lock, so no thread sees new numbers
        // with old cameras.
        s.slots = std::move(slots);
        s.forgetUnused();
        s.list = std::move(found);
    });
}

KY_API int32_t ky_cam_findLib(char* names, int32_t maxLen, const char* pattern) {
    std::string out;
    int32_t r = guard([&] {
        System& s = sys();
        std::lock_guard<std::mutex> lk(s.m);
        s.init();
        // A null or empty pattern lists everything; wildcard() itself would match an empty pattern
        // only to an empty name.
        const char* p = pattern && *pattern ? pattern : "*";
        for (auto& i : s.ifaces)
            if (wildcard(p, i.name.c_str())) out += (out.empty() ? "" : ";") + i.name;
    });
    return r != KY_OK ? r : copyText(out, names, maxLen);
}

KY_API int32_t ky_cam_listLib(char* names, int32_t maxLen) {
    std::string out;
    int32_t r = guard([&] {
        System& s = sys();
        std::lock_guard<std::mutex> lk(s.m);
        s.init();
        for (auto& i : s.ifaces)
            if (i.enabled) out += (out.empty() ? "" : ";") + i.name;
    });
    return r != KY_OK ? r : copyText(out, names, maxLen);
}

KY_API int32_t ky_cam_scanLib(const char* directory) {
    return guard([&] {
        check(directory != nullptr, KY_ERR_NULL_POINTER);
        // The directory is only checked, and an empty one not even that. Nothing is loaded from
        // it; the call enables the known interfaces except Fake.
        if (*directory) check(ky_sys_pathExists2(directory) == 2, KY_ERR_FILE_OPEN);
        System& s = sys();
        std::lock_guard<std::mutex> lk(s.m);
        s.init();
        for (auto& i : s.ifaces) {
            if (i.name == "Fake") continue;
            arv_enable_interface(i.name.c_str());
            i.enabled = true;
        }
    });
}

KY_API int32_t ky_cam_removeLib(const char* name) {
    return guard([&] {
        check(name != nullptr, KY_ERR_NULL_POINTER);
        System& s = sys();
        std::lock_guard<std::mutex> lk(s.m);
        s.init();
        Interface* i = s.iface(name);
        check(i != nullptr, KY_ERR_CAM_NOT_FOUND);
        arv_disable_interface(i->name.c_str());
        i->enabled = false;
        // The record decides which interface a camera belongs to. That also covers cameras opened
        // by address, which need not be in the list.
        s.closeIf([&](Camera& c) {
            auto it = s.infos.find(&c);
            return it != s.infos.end() && it->second.protocol == i->name;
        });
        s.forgetUnused();
        // The other cameras keep their order, numbered as a scan would.
        std::vector<DeviceInfo> keep;
        std::vector<std::shared_ptr<Camera>> slots(kMaxCameras);
        for (size_t j = 0; j < s.list.size(); ++j) {
            if (s.list[j].protocol == i->name) continue;
            // keep.size() is the new number and j the old one. Removing USB3Vision from a list of
            // GigE A, USB B, GigE C leaves A at 0 and moves C from 2 to 1, together with its open
            // camera.
            slots[keep.size()] = s.slots[j];
            keep.push_back(s.list[j]);
        }
        // Cameras placed beyond the end of the list have no entry to move with, so they keep their
        // numbers where these are free.
        for (size_t j = s.list.size(); j < static_cast<size_t>(kMaxCameras); ++j)
            if (s.slots[j] && !slots[j]) slots[j] = s.slots[j];
        s.slots = std::move(slots);
        s.list = std::move(keep);
    });
}

KY_API int32_t ky_cam_queryLib(char* info, int32_t maxLen, const char* name) {
    std::string out;
    int32_t r = guard([&] {
        check(name != nullptr, KY_ERR_NULL_POINTER);
        System& s = sys();
        std::lock_guard<std::mutex> lk(s.m);
        s.init();
        Interface* i = s.iface(name);
        check(i != nullptr, KY_ERR_CAM_NOT_FOUND);
        // ARAVIS_VERSION is a string literal from the aravis headers, joined at compile time; it
        // names the version built against.
        out = i->name + ": " + i->what + "; aravis " ARAVIS_VERSION "; " +
              (i->enabled ? "loaded" : "not loaded");
    });
    return r != KY_OK ? r : copyText(out, info, maxLen);
}

// Reports the last scan and looks for nothing itself, so the count is 0 before the first scan.
KY_API int32_t ky_cam_count(int32_t* count) {
    return guard([&] {
        check(count != nullptr, KY_ERR_NULL_POINTER);
        System& s = sys();
        std::lock_guard<std::mutex> lk(s.m);
        *count = static_cast<int32_t>(s.list.size());
    });
}

KY_API int32_t ky_cam_getInfo(int32_t camera, char* info, int32_t maxLen) {
    std::string out;
    int32_t r = guard([&] {
        check(camera >= 0 && camera < kMaxCameras, KY_ERR_OUT_OF_RANGE);
        System& s = sys();
        std::lock_guard<std::mutex> lk(s.m);
        const DeviceInfo* d = nullptr;
        // An open camera's own record comes first, because ky_cam_openBy may have put another
        // device under this number than the list shows. A camera not yet open is described from
        // the list and stays unopened.
        if (s.slots[camera]) {
            auto it = s.infos.find(s.slots[camera].get());
            if (it != s.infos.end()) d = &it->second;
        }
        if (!d) {
            check(camera < static_cast<int32_t>(s.list.size()), KY_ERR_OUT_OF_RANGE);
            d = &s.list[camera];
        }
        out = "model=" + d->model + ";serial=" + d->serial + ";interface=" + d->protocol + ";address=" + d->address +
              ";vendor=" + d->vendor + ";id=" + d->id;
    });
    return r != KY_OK ? r : copyText(out, info, maxLen);
}

KY_API int32_t ky_cam_grab(KyHandle image, int32_t camera) {
    return guard([&] {
        // The handle is looked up before the camera is touched, so a bad one fails at once instead
        // of after opening a camera and waiting for a frame.
        getThrough<ImageObj>(image);
        // The parameter hides the function of the same name, hence the leading colons.
        auto c = ::camera(camera);
        intoImage(image, c->grabOne(kGrabTimeoutMs));
    });
}

// Returns 0 on failure, without a reason. The handle stays owned by the camera and ends with its
// next fast frame.
KY_API KyHandle ky_cam_grabFast(int32_t camera) { return fastFrame(camera, -1, kGrabTimeoutMs); }

KY_API int32_t ky_cam_setTriggerMode(int32_t camera, int32_t mode) {
    return withCamera(camera, [&](Camera& c) { c.setTriggerMode(mode); });
}

KY_API int32_t ky_cam_start(int32_t camera) {
    return withCamera(camera, [&](Camera& c) { c.start(); });
}

KY_API int32_t ky_cam_stop(int32_t camera) {
    return withCamera(camera, [&](Camera& c) { c.stop(); });
}

// Value 0 takes the oldest waiting frame, 1 the newest. Acquisition is not started here: without
// ky_cam_start the call fails.
KY_API int32_t ky_cam_get(KyHandle image, int32_t camera, int32_t value, double timeout) {
    return guard([&] {
        getThrough<ImageObj>(image);
        check(value == 0 || value == 1, KY_ERR_BAD_ARGUMENT);
        auto c = ::camera(camera);
        intoImage(image, c->take(value, timeout, false));
    });
}

KY_API KyHandle ky_cam_getFast(int32_t camera, int32_t value, double timeout) {
    // Checked here because fastFrame reads a negative value as a request for a single grab.
    if (value != 0 && value != 1) return 0;
    return fastFrame(camera, value, timeout);
}

KY_API int32_t ky_cam_softTrigger(int32_t camera) {
    return withCamera(camera, [&](Camera& c) { c.softTrigger(); });
}

// The target is written only when the camera answered, so a failed call leaves the caller's value
// alone.
KY_API int32_t ky_cam_getExposure(int32_t camera, double* exposure) {
    if (!exposure) return KY_ERR_NULL_POINTER;
    return withCamera(camera, [&](Camera& c) { *exposure = c.exposure(); });
}

KY_API int32_t ky_cam_setExposure(int32_t camera, double exposure) {
    return withCamera(camera, [&](Camera& c) { c.setExposure(exposure); });
}

KY_API int32_t ky_cam_getParam(int32_t camera, const char* name, char* value, int32_t maxLen) {
    // Arguments are checked before withCamera, since that may open the camera, which takes time
    // and has effects outside the program.
    if (!name || !value) return KY_ERR_NULL_POINTER;
    if (maxLen <= 0) return KY_ERR_BAD_ARGUMENT;
    std::string out;
    int32_t r = withCamera(camera, [&](Camera& c) { out = c.getParam(name); });
    return r != KY_OK ? r : copyText(out, value, maxLen);
}

KY_API int32_t ky_cam_setParam(int32_t camera, const char* name, const char* value) {
    if (!name || !value) return KY_ERR_NULL_POINTER;
    return withCamera(camera, [&](Camera& c) { c.setParam(name, value); });
}

KY_API int32_t ky_cam_getParamType(int32_t camera, const char* name, int32_t* type) {
    if (!name || !type) return KY_ERR_NULL_POINTER;
    return withCamera(camera, [&](Camera& c) { *type = c.paramType(name); });
}

KY_API int32_t ky_cam_getParamMode(int32_t camera, const char* name, int32_t* mode) {
    if (!name || !mode) return KY_ERR_NULL_POINTER;
    return withCamera(camera, [&](Camera& c) { *mode = c.paramMode(name); });
}

KY_API int32_t ky_cam_loadConfig(int32_t camera, const char* path) {
    if (!path) return KY_ERR_NULL_POINTER;
    return withCamera(camera, [&](Camera& c) { c.loadConfig(resolvePath(path)); });
}

KY_API int32_t ky_cam_saveConfig(int32_t camera, const char* path) {
    if (!path) return KY_ERR_NULL_POINTER;
    return withCamera(camera, [&](Camera& c) { c.saveConfig(resolvePath(path)); });
}

KY_API int32_t ky_cam_allIfConfigs(char* configs, int32_t maxLen) {
    std::string out;
    int32_t r = guard([&] {
        System& s = sys();
        std::lock_guard<std::mutex> lk(s.m);
        s.init();
        // One line for each interface, in the order of the numbers that ky_cam_setIfConfig takes.
        for (auto& i : s.ifaces) {
            out += i.name + " enabled=" + (i.enabled ? "1" : "0");
            if (i.name == "GigEVision") out += std::string(" broadcastAck=") + (i.broadcastAck ? "1" : "0");
            out += "\n";
        }
    });
    return r != KY_OK ? r : copyText(out, configs, maxLen);
}

KY_API int32_t ky_cam_setIfConfig(int32_t interface, const char* config) {
    return guard([&] {
        check(config != nullptr, KY_ERR_NULL_POINTER);
        System& s = sys();
        std::lock_guard<std::mutex> lk(s.m);
        s.init();
        check(interface >= 0 && interface < static_cast<int32_t>(s.ifaces.size()), KY_ERR_OUT_OF_RANGE);
        Interface& i = s.ifaces[interface];
        // key=value pairs separated by blanks or ';'; all checked first.
        std::string c = config;
        for (auto& ch : c)
            if (ch == ';' || ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
        // The pairs are applied to a copy, so a bad pair late in the text leaves aravis and the
        // entry unchanged. Keys that are not named keep their present value.
        Interface next = i;
        size_t p = 0;
        while ((p = c.find_first_not_of(' ', p)) != std::string::npos) {
            size_t e = c.find(' ', p);
            std::string kv = c.substr(p, e == std::string::npos ? std::string::npos : e - p);
            // At the last pair e is npos; searching from there finds nothing and ends the loop.
            // "enabled=1;broadcastAck=0" thus gives two pairs. Keys ignore case, values must be
            // exactly 0 or 1.
            p = e;
            size_t eq = kv.find('=');
            check(eq != std::string::npos, KY_ERR_BAD_ARGUMENT);
            std::string k = lower(kv.substr(0, eq)), v = kv.substr(eq + 1);
            check(v == "0" || v == "1", KY_ERR_BAD_ARGUMENT);
            if (k == "enabled") next.enabled = v == "1";
            else if (k == "broadcastack" && i.name == "GigEVision") next.broadcastAck = v == "1";
            else fail(KY_ERR_BAD_ARGUMENT);
        }
        if (next.enabled) arv_enable_interface(i.name.c_str());
        else arv_disable_interface(i.name.c_str());
        if (i.name == "GigEVision")
            arv_set_interface_flags(i.name.c_str(), next.broadcastAck ? ARV_GV_INTERFACE_FLAGS_ALLOW_BROADCAST_DISCOVERY_ACK : 0);
        i = next;
    });
}

KY_API int32_t ky_cam_openBy(int32_t camera, int32_t by, const char* key) {
    return guard([&] {
        check(key != nullptr, KY_ERR_NULL_POINTER);
        check(camera >= 0 && camera < kMaxCameras, KY_ERR_OUT_OF_RANGE);
        check(by >= 0 && by <= 3 && *key, KY_ERR_BAD_ARGUMENT);
        System& s = sys();
        std::lock_guard<std::mutex> lk(s.m);
        s.init();
        // Without a scan the devices are looked up now, but the result is not stored as the list.
        // It is a copy, and pick points into it, so it must not change below.
        std::vector<DeviceInfo> devs = s.list.empty() ? discover() : s.list;
        const DeviceInfo* pick = nullptr;
        std::shared_ptr<Camera> opened;
        std::string k = key;
        if (by == 0) {
            for (auto& d : devs)
                if (!pick && d.serial == k) pick = &d;
        } else if (by == 1) {
            for (auto& d : devs) {
                // The user name is stored in the camera, so each candidate must be open to be
                // asked. Open cameras are asked through their existing object; one opened only for
                // the question is dropped again if its name differs, and one that cannot be opened
                // is passed over.
                if (pick) break;
                std::shared_ptr<Camera> c;
                for (auto& [cam, info] : s.infos)
                    if (info.id == d.id)
                        for (auto& sl : s.slots)
                            if (sl.get() == cam) c = sl;
                if (!c) {
                    try {
                        c = openDevice(d.id);
                    } catch (const Error&) {
                        continue;
                    }
                }
                if (c->userName() == k) {
                    pick = &d;
                    opened = c;
                }
            }
        } else if (by == 2) {
            std::string lk2 = lower(k);
            // Addresses must match exactly, physical ids in either case, so a hardware address may
            // be typed in capitals.
            for (auto& d : devs)
                if (!pick && (d.address == k || lower(d.physical) == lk2)) pick = &d;
        } else {
            // "<interface>:<n>" or "<n>" (the n-th of all interfaces).
            std::string ifName;
            std::string num = k;
            size_t colon = k.rfind(':');
            if (colon != std::string::npos) {
                ifName = k.substr(0, colon);
                num = k.substr(colon + 1);
            }
            // At most five digits keep the number below 100000, so stoi cannot overflow.
            check(!num.empty() && num.size() < 6 && std::all_of(num.begin(), num.end(), ::isdigit), KY_ERR_BAD_ARGUMENT);
            int n = std::stoi(num);
            for (auto& d : devs) {
                if (!ifName.empty() && d.protocol != ifName) continue;
                // n counts down over the matching devices only. For "GigEVision:1" the first such
                // device lowers n from 1 to 0 and the second is picked.
                if (n-- == 0) {
                    pick = &d;
                    break;
                }
            }
        }
        DeviceInfo info;
        if (pick) {
            info = *pick;
            // A device already open under another number is shared, as in camera(), unless its
            // connection is lost; then it is opened anew.
            for (auto& [cam, inf] : s.infos)
                if (!opened && inf.id == info.id)
                    for (auto& sl : s.slots)
                        if (sl.get() == cam && !cam->lost()) opened = sl;
            if (!opened) opened = openDevice(info.id);
        } else {
            // An address that discovery does not reach (another subnet):
            // aravis asks the camera there directly.
            check(by == 2, KY_ERR_CAM_NOT_FOUND);
            GError* e = nullptr;
            ArvCamera* c = arv_camera_new(key, &e);
            if (c == nullptr) {
                if (e) g_error_free(e);
                fail(KY_ERR_CAM_NOT_FOUND);
            }
            opened = std::make_shared<Camera>(c, key);
            info.id = key;
            info.address = key;
            // These must be the exact interface names, because ky_cam_removeLib finds the cameras
            // to close by comparing them.
            info.protocol = arv_camera_is_gv_device(c) ? "GigEVision" : arv_camera_is_uv_device(c) ? "USB3Vision" : "";
            info.model = text(arv_camera_get_model_name(c, nullptr));
            info.vendor = text(arv_camera_get_vendor_name(c, nullptr));
            info.serial = text(arv_camera_get_device_serial_number(c, nullptr));
        }
        // The new camera goes in first, so the search that follows sees the final slots. The old
        // one closes only if no other number still uses it.
        auto old = s.slots[camera];
        s.slots[camera] = opened;
        s.infos[opened.get()] = info;
        if (old && old != opened &&
            std::none_of(s.slots.begin(), s.slots.end(), [&](auto& x) { return x == old; }))
            old->close();
        // Must follow the slot change: only now may the old camera have lost its last number.
        s.forgetUnused();
    });
}

KY_API int32_t ky_cam_payloadSize(int32_t camera, int32_t* bytes) {
    if (!bytes) return KY_ERR_NULL_POINTER;
    return withCamera(camera, [&](Camera& c) {
        int64_t p = c.payload();
        // The API reports 32 bits while the camera counts in 64; a larger size fails instead of
        // wrapping.
        check(p <= INT32_MAX, KY_ERR_TOO_LARGE);
        *bytes = static_cast<int32_t>(p);
    });
}

}  // extern "C"
