// Cameras against aravis's fake GigE Vision camera on loopback: discovery
// and the camera interfaces, opening, features, configurations, grabs into
// images (also into borrowed frames), trigger modes and a camera that goes
// away in the middle of a grab.
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "fake_camera.hpp"
#include "helpers.hpp"

using kytest::errText;
using kytest::Obj;

namespace {

// Drives the camera calls of the library against a fake GigE Vision camera that is started afresh
// for each test and stopped after it. The fixture keeps the camera's number in the library's list,
// and the tests pass that number to the ky_cam calls, which answer with a result code, or with a
// handle for borrowed frames, where 0 means failure. Settings go in and come back as text, and
// frames arrive in image objects or as borrowed handles. The library's camera table is shared by
// the whole process, so a test has to leave it released for the next one.
class Cam : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, but GoogleTest still runs TearDown, which
        // therefore has to cope with a camera that was never started.
        ASSERT_TRUE(kytest::FakeGvCamera::installed()) << "aravis-tools is not installed";
        // The process id keeps test programs running at the same time apart: process 1234 asks for
        // KYT1234.
        ASSERT_TRUE(fake.start("KYT" + std::to_string(getpid()))) << "the fake camera never showed up on loopback";
        cam = fake.index();
    }
    void TearDown() override {
        // Released while the fake camera is still running, so the library closes its side against
        // a camera that can answer. Cameras opened under other numbers are let go here too.
        ky_cam_releaseAll();
        fake.stop();
    }
    // Reads one feature as text. A failed read is recorded without ending the test, and the zeroed
    // buffer makes sure the returned text is terminated.
    std::string param(const char* name) {
        char v[256] = {};
        EXPECT_EQ(ky_cam_getParam(cam, name, v, sizeof v), 0) << name;
        return v;
    }
    kytest::FakeGvCamera fake;
    int32_t cam = -1;
};

using Clock = std::chrono::steady_clock;
// Milliseconds on the steady clock, which a change of the system time does not disturb.
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Runs from the interface names through the camera list to switching an interface on and off. The
// count n taken before the fake interface is enabled is the baseline for the later counts.
TEST_F(Cam, InterfacesAndDiscovery) {
    char buf[512];
    KY_OK_(ky_cam_listLib(buf, sizeof buf));
    EXPECT_STREQ(buf, "USB3Vision;GigEVision");
    // The pattern ignores case, and a question mark stands for one character. Unlike listLib,
    // findLib also returns the interface that is switched off, which is why Fake turns up in the
    // next search.
    KY_OK_(ky_cam_findLib(buf, sizeof buf, "*VISION"));
    EXPECT_STREQ(buf, "USB3Vision;GigEVision");
    KY_OK_(ky_cam_findLib(buf, sizeof buf, "F?ke"));
    EXPECT_STREQ(buf, "Fake");
    // Fake is the first match, and four bytes hold three characters and the terminator. The cut
    // text is still delivered along with the error.
    EXPECT_EQ(ky_cam_findLib(buf, 4, "*"), KY_ERR_BUFFER_SMALL);
    EXPECT_STREQ(buf, "Fak");
    KY_OK_(ky_cam_queryLib(buf, sizeof buf, "GigEVision"));
    EXPECT_NE(std::string(buf).find("loaded"), std::string::npos) << buf;
    EXPECT_EQ(ky_cam_queryLib(buf, sizeof buf, "FireWire"), KY_ERR_CAM_NOT_FOUND);
    EXPECT_EQ(ky_cam_removeLib("FireWire"), KY_ERR_CAM_NOT_FOUND);
    EXPECT_EQ(ky_cam_scanLib("/no/such/dir"), KY_ERR_FILE_OPEN);

    KY_OK_(ky_cam_getInfo(cam, buf, sizeof buf));
    std::string info = buf;
    EXPECT_NE(info.find("interface=GigEVision;address=127.0.0.1"), std::string::npos) << info;
    int32_t n = 0;
    KY_OK_(ky_cam_count(&n));
    // Numbers count from 0, so n has to be above cam, and n itself is the first number out of
    // range in the checks below.
    EXPECT_GT(n, cam);
    EXPECT_EQ(ky_cam_getInfo(n, buf, sizeof buf), KY_ERR_OUT_OF_RANGE);
    EXPECT_EQ(ky_cam_getInfo(-1, buf, sizeof buf), KY_ERR_OUT_OF_RANGE);
    EXPECT_EQ(ky_cam_start(n), KY_ERR_OUT_OF_RANGE);
    EXPECT_EQ(ky_cam_scan(-1), KY_ERR_BAD_ARGUMENT);

    // The interface configurations: the fake interface switched on lists
    // aravis's simulated camera after the GigE one; removing it takes it
    // (and only it) away again.
    KY_OK_(ky_cam_allIfConfigs(buf, sizeof buf));
    std::string cfg = buf;
    EXPECT_NE(cfg.find("Fake enabled=0\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("GigEVision enabled=1 broadcastAck=0\n"), std::string::npos) << cfg;
    // Interfaces are configured by their position in this text. Fake has to be on the first line,
    // because the calls below address it as 0.
    int fakeIf = cfg.find("Fake") == 0 ? 0 : -1;
    ASSERT_EQ(fakeIf, 0) << cfg;
    EXPECT_EQ(ky_cam_setIfConfig(0, "enabled=2"), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_cam_setIfConfig(0, "colour=1"), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_cam_setIfConfig(9, "enabled=1"), KY_ERR_OUT_OF_RANGE);
    KY_OK_(ky_cam_setIfConfig(0, "enabled=1"));
    // The simulated camera is looked for on the list only after a scan that follows the switch.
    KY_OK_(ky_cam_scan(0));
    int32_t withFake = 0;
    KY_OK_(ky_cam_count(&withFake));
    ASSERT_EQ(withFake, n + 1);
    bool sawFake = false;
    for (int32_t i = 0; i < withFake; ++i) {
        KY_OK_(ky_cam_getInfo(i, buf, sizeof buf));
        sawFake = sawFake || std::string(buf).find("interface=Fake") != std::string::npos;
    }
    EXPECT_TRUE(sawFake);
    // The count is checked straight after the removal with no scan in between, so removeLib has to
    // update the camera list itself.
    KY_OK_(ky_cam_removeLib("Fake"));
    int32_t after = 0;
    KY_OK_(ky_cam_count(&after));
    EXPECT_EQ(after, n);
    KY_OK_(ky_cam_listLib(buf, sizeof buf));
    EXPECT_STREQ(buf, "USB3Vision;GigEVision");
}

// Opens one camera under several numbers chosen by the caller. The second argument says how the
// key is read: 0 is a serial number, 2 an address, 3 an interface name with an index; 4 is
// refused.
TEST_F(Cam, OpenByKey) {
    const int32_t slot = 40;
    // The number is not open yet, but the missing buffer is reported, so the pointer check comes
    // before the check of the number.
    EXPECT_EQ(ky_cam_getParam(slot, "Width", nullptr, 0), KY_ERR_NULL_POINTER);
    char v[64];
    EXPECT_EQ(ky_cam_getParam(slot, "Width", v, sizeof v), KY_ERR_OUT_OF_RANGE);
    KY_OK_(ky_cam_openBy(slot, 0, fake.serial().c_str()));
    KY_OK_(ky_cam_getParam(slot, "DeviceModelName", v, sizeof v));
    KY_OK_(ky_cam_openBy(slot + 1, 2, "127.0.0.1"));
    KY_OK_(ky_cam_setParam(slot + 1, "Width", "480"));
    // Both numbers are the same opened camera.
    KY_OK_(ky_cam_getParam(slot, "Width", v, sizeof v));
    EXPECT_STREQ(v, "480");
    // With cam at 0 the key is GigEVision:0. A key of this form with no camera behind it gives
    // "not found", while one without the colon is a bad argument.
    KY_OK_(ky_cam_openBy(slot + 2, 3, ("GigEVision:" + std::to_string(cam)).c_str()));
    EXPECT_EQ(ky_cam_openBy(slot + 3, 0, "NO-SUCH-SERIAL"), KY_ERR_CAM_NOT_FOUND);
    EXPECT_EQ(ky_cam_openBy(slot + 3, 3, "GigEVision:99"), KY_ERR_CAM_NOT_FOUND);
    EXPECT_EQ(ky_cam_openBy(slot + 3, 3, "x"), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_cam_openBy(slot + 3, 4, "1"), KY_ERR_BAD_ARGUMENT);
    // The serial exists, so the refusal comes from the number 64 alone.
    EXPECT_EQ(ky_cam_openBy(64, 0, fake.serial().c_str()), KY_ERR_OUT_OF_RANGE);
}

TEST_F(Cam, FeaturesTypesAndAccess) {
    // The type codes seen here are 0 integer, 1 floating point, 2 text, 3 enumeration and 5
    // command. The mode adds 1 for readable and 2 for writable, so Width has 3, SensorWidth 1 and
    // the command TriggerSoftware 2.
    struct Case {
        const char* name;
        int32_t type, mode;
    };
    const Case cases[] = {
        {"Width", 0, 3},           {"ExposureTimeAbs", 1, 3}, {"DeviceVendorName", 2, 1},
        {"PixelFormat", 3, 3},     {"TriggerSoftware", 5, 2}, {"SensorWidth", 0, 1},
    };
    for (const Case& c : cases) {
        int32_t t = -1, m = -1;
        KY_OK_(ky_cam_getParamType(cam, c.name, &t));
        KY_OK_(ky_cam_getParamMode(cam, c.name, &m));
        EXPECT_EQ(t, c.type) << c.name;
        EXPECT_EQ(m, c.mode) << c.name;
    }
    int32_t t = 0;
    char v[64];
    EXPECT_EQ(ky_cam_getParamType(cam, "NoSuchFeature", &t), KY_ERR_UNKNOWN_FEATURE);
    EXPECT_EQ(ky_cam_getParamMode(cam, "NoSuchFeature", &t), KY_ERR_UNKNOWN_FEATURE);
    EXPECT_EQ(ky_cam_getParam(cam, "NoSuchFeature", v, sizeof v), KY_ERR_UNKNOWN_FEATURE);
    EXPECT_EQ(ky_cam_setParam(cam, "NoSuchFeature", "1"), KY_ERR_UNKNOWN_FEATURE);
    EXPECT_EQ(ky_cam_getParamType(cam, "Root", &t), KY_ERR_NOT_SUPPORTED);  // a category
    EXPECT_EQ(ky_cam_setParam(cam, "SensorWidth", "100"), KY_ERR_CAM_READ_ONLY);
    EXPECT_EQ(ky_cam_getParam(cam, "TriggerSoftware", v, sizeof v), KY_ERR_NOT_SUPPORTED);

    // Values as text, each type with what it refuses.
    EXPECT_EQ(param("DeviceVendorName").empty(), false);
    KY_OK_(ky_cam_setParam(cam, "Width", "640"));
    KY_OK_(ky_cam_setParam(cam, "Height", "200"));
    EXPECT_EQ(param("Width"), "640");
    int32_t bytes = 0;
    KY_OK_(ky_cam_payloadSize(cam, &bytes));
    // One byte per pixel: 640 * 200 = 128000. This holds only before the switch to Mono16 further
    // down.
    EXPECT_EQ(bytes, 640 * 200);
    // Covers text that is no number, trailing characters, values out of range, empty text,
    // not-a-number and unknown enumeration names. Width is read again afterwards to show that a
    // refused value leaves the old one in place.
    const char* refused[][2] = {{"Width", "abc"},      {"Width", "64x"},        {"Width", "100000"},
                                {"Width", ""},         {"ExposureTimeAbs", "nan"}, {"ExposureTimeAbs", "-5"},
                                {"PixelFormat", "Mono9"}, {"PixelFormat", ""}};
    for (auto& r : refused) EXPECT_EQ(ky_cam_setParam(cam, r[0], r[1]), KY_ERR_BAD_ARGUMENT) << r[0] << "=" << r[1];
    EXPECT_EQ(param("Width"), "640");
    KY_OK_(ky_cam_setParam(cam, "PixelFormat", "Mono16"));
    EXPECT_EQ(param("PixelFormat"), "Mono16");
    KY_OK_(ky_cam_setParam(cam, "ExposureTimeAbs", "2500"));
    EXPECT_EQ(param("ExposureTimeAbs"), "2500");
    double e = 0;
    // The exposure calls and the text feature work on the same value, so 2500 written as text
    // comes back as a number.
    KY_OK_(ky_cam_getExposure(cam, &e));
    EXPECT_DOUBLE_EQ(e, 2500);
    KY_OK_(ky_cam_setExposure(cam, 1000));
    KY_OK_(ky_cam_getExposure(cam, &e));
    EXPECT_DOUBLE_EQ(e, 1000);
    EXPECT_EQ(ky_cam_setExposure(cam, -1), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_cam_setExposure(cam, 1e30), KY_ERR_BAD_ARGUMENT);
    // A text cut to the buffer.
    EXPECT_EQ(ky_cam_getParam(cam, "Width", v, 3), KY_ERR_BUFFER_SMALL);
    EXPECT_STREQ(v, "64");

    // The library's own read-only feature.
    int32_t m = 0;
    KY_OK_(ky_cam_getParamMode(cam, "ky.FrameLatencyUs", &m));
    EXPECT_EQ(m, 1);
    EXPECT_EQ(ky_cam_setParam(cam, "ky.FrameLatencyUs", "1"), KY_ERR_CAM_READ_ONLY);
    EXPECT_EQ(ky_cam_getParam(cam, "ky.FrameLatencyUs", v, sizeof v), KY_ERR_EMPTY_OBJECT) << "no frame yet";
}

TEST_F(Cam, ConfigurationFiles) {
    std::string dir = ::testing::TempDir();
    // The serial number in the name keeps test programs that share the temporary directory from
    // writing the same file.
    std::string path = dir + "/ky_cam_" + fake.serial() + ".cfg";
    KY_OK_(ky_cam_setParam(cam, "Width", "256"));
    KY_OK_(ky_cam_setParam(cam, "Height", "128"));
    KY_OK_(ky_cam_setParam(cam, "PixelFormat", "RGB8"));
    KY_OK_(ky_cam_saveConfig(cam, path.c_str()));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The line break in front ties the match to the start of a line; without it "SensorWidth=256"
    // would match as well.
    EXPECT_NE(text.find("\nWidth=256\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPixelFormat=RGB8\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("SensorWidth="), std::string::npos) << "read-only features are not saved";

    // Moves both features away from the saved values, so that the load has something to restore.
    KY_OK_(ky_cam_setParam(cam, "Width", "512"));
    KY_OK_(ky_cam_setParam(cam, "PixelFormat", "Mono8"));
    KY_OK_(ky_cam_loadConfig(cam, path.c_str()));
    EXPECT_EQ(param("Width"), "256");
    EXPECT_EQ(param("PixelFormat"), "RGB8");

    // Bad files change nothing.
    struct Bad {
        const char* text;
        int32_t code;
    };
    // The first two texts start with a valid Width=300. Width staying at 256 shows that names and
    // line format are checked for the whole file before anything is set.
    const Bad bad[] = {{"Width=300\nNoSuchFeature=1\n", KY_ERR_UNKNOWN_FEATURE},
                       {"Width=300\njust words\n", KY_ERR_FILE_FORMAT},
                       {"Width 300=1\n", KY_ERR_FILE_FORMAT}};
    for (const Bad& b : bad) {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before loadConfig opens the file.
        std::ofstream(path, std::ios::trunc) << b.text;
        EXPECT_EQ(ky_cam_loadConfig(cam, path.c_str()), b.code) << b.text;
        EXPECT_EQ(param("Width"), "256");
    }
    // Comments, blank lines and spaces around the equals sign are accepted. SensorWidth is a known
    // name, so this file gets past the check and fails only while values are being set; Width, set
    // before it, keeps 300.
    std::ofstream(path, std::ios::trunc) << "# comment\n\nWidth = 300\nSensorWidth=10\n";
    EXPECT_EQ(ky_cam_loadConfig(cam, path.c_str()), KY_ERR_CAM_READ_ONLY);
    EXPECT_EQ(param("Width"), "300");
    EXPECT_EQ(ky_cam_loadConfig(cam, (dir + "/no_such.cfg").c_str()), KY_ERR_FILE_OPEN);
    EXPECT_EQ(ky_cam_saveConfig(cam, "/no/such/dir/x.cfg"), KY_ERR_FILE_OPEN);
    std::remove(path.c_str());
}

// Each pixel format the fake camera offers, into an image of the right kind.
TEST_F(Cam, GrabEachPixelFormat) {
    struct Case {
        const char* format;
        int32_t channels, type;
    };
    // The Bayer formats are expected as three channels, so the grab turns the mosaic into colour.
    // Mono16 keeps its 16 bits.
    const Case cases[] = {{"Mono8", 1, KY_U8},    {"Mono16", 1, KY_U16},   {"RGB8", 3, KY_U8},
                          {"BayerRG8", 3, KY_U8}, {"BayerGB8", 3, KY_U8}, {"BayerBG8", 3, KY_U8},
                          {"BayerGR8", 3, KY_U8}};
    KY_OK_(ky_cam_setParam(cam, "Width", "320"));
    KY_OK_(ky_cam_setParam(cam, "Height", "240"));
    KY_OK_(ky_cam_setParam(cam, "AcquisitionFrameRate", "100"));
    Obj img(KY_TYPE_IMAGE);
    for (const Case& c : cases) {
        KY_OK_(ky_cam_setParam(cam, "PixelFormat", c.format));
        // Nothing has started the camera here; grab does that itself. The stop at the end of the
        // loop lets the next format be set on a camera that is not streaming.
        KY_OK_(ky_cam_grab(img, cam));
        EXPECT_EQ(ky_img_width(img), 320) << c.format;
        EXPECT_EQ(ky_img_height(img), 240) << c.format;
        EXPECT_EQ(ky_img_channels(img), c.channels) << c.format;
        EXPECT_EQ(ky_img_dataType(img), c.type) << c.format;
        double mn = 0, mx = 0;
        // minMaxLoc takes a single channel only, so the colour image is viewed as one channel
        // three times as wide.
        cv::minMaxLoc(kytest::getImage(img).reshape(1), &mn, &mx);
        EXPECT_LT(mn, mx) << c.format << ": the fake camera draws a gradient";
        KY_OK_(ky_cam_stop(cam));
    }
}

// Takes frames in every way the calls offer on one running stream. The order matters: the checks
// before ky_cam_start need a stopped camera, and the live object count is compared again at the
// very end.
TEST_F(Cam, GrabPaths) {
    KY_OK_(ky_cam_setParam(cam, "Width", "320"));
    KY_OK_(ky_cam_setParam(cam, "Height", "240"));
    KY_OK_(ky_cam_setParam(cam, "AcquisitionFrameRate", "50"));
    Obj img(KY_TYPE_IMAGE), mat(KY_TYPE_MATRIX);
    // Unlike grab, get does not start the camera.
    EXPECT_EQ(ky_cam_get(img, cam, 0, 100), KY_ERR_CAM_NOT_STARTED);
    EXPECT_EQ(ky_cam_getFast(cam, 0, 100), 0u);
    KY_OK_(ky_cam_start(cam));
    KY_OK_(ky_cam_get(img, cam, 0, 2000));
    EXPECT_EQ(ky_img_width(img), 320);
    EXPECT_EQ(ky_cam_get(mat, cam, 0, 2000), KY_ERR_WRONG_TYPE);
    // The third argument picks the frame: 0 the next in the queue, 1 the newest; 2 is refused. The
    // last is the timeout in milliseconds, which must be a number and not negative.
    EXPECT_EQ(ky_cam_get(img, cam, 2, 2000), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_cam_get(img, cam, 0, -1), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_cam_get(img, cam, 0, std::nan("")), KY_ERR_BAD_ARGUMENT);
    // The newest frame: after a pause several are queued; the one taken is
    // the last, and the next one taken is the camera's next frame (block
    // ids run 1 .. 65535).
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    KY_OK_(ky_cam_get(img, cam, 1, 2000));
    long newest = std::stol(param("ky.FrameId"));
    Obj img2(KY_TYPE_IMAGE);
    KY_OK_(ky_cam_get(img2, cam, 0, 2000));
    // Adding 65535 keeps the difference positive when the ids wrap: newest 65535 followed by 1
    // gives (1 - 65535 + 65535) % 65535 = 1, the same as 6 followed by 7.
    EXPECT_EQ((std::stol(param("ky.FrameId")) - newest + 65535) % 65535, 1) << "frames older than the newest were dropped";

    // Borrowed frames: one handle per frame, valid until the camera's next
    // frame of this kind, gone with the camera.
    int32_t live = ky_obj_liveCount();
    KyHandle f1 = ky_cam_getFast(cam, 0, 2000);
    ASSERT_NE(f1, 0u);
    EXPECT_EQ(ky_img_width(f1), 320);
    // grabFast and getFast share one borrowed slot per camera, so this call invalidates f1 and the
    // live count grows by one, not two.
    KyHandle f2 = ky_cam_grabFast(cam);
    ASSERT_NE(f2, 0u);
    EXPECT_NE(f1, f2);
    EXPECT_EQ(ky_img_width(f1), 0) << "the earlier frame's handle is no longer valid";
    EXPECT_EQ(ky_img_height(f2), 240);
    EXPECT_EQ(ky_obj_liveCount(), live + 1);

    // Frames kept by images are not written over: the stream works on with
    // fresh buffers while these images hold theirs.
    std::vector<std::unique_ptr<Obj>> kept;
    for (int i = 0; i < 12; ++i) {
        kept.push_back(std::make_unique<Obj>(KY_TYPE_IMAGE));
        KY_OK_(ky_cam_get(*kept.back(), cam, 0, 2000));
    }
    cv::Mat first = kytest::getImage(*kept.front());
    for (int i = 0; i < 10; ++i) KY_OK_(ky_cam_get(img, cam, 0, 2000));
    EXPECT_EQ(cv::norm(first, kytest::getImage(*kept.front()), cv::NORM_INF), 0.0);
    kept.clear();

    // Up to eight workers at once on one camera.
    std::atomic<int> fails{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&, w] {
            Obj own(KY_TYPE_IMAGE);
            for (int i = 0; i < 5; ++i) {
                // Even workers borrow frames, 1 and 5 take the newest, 3 and 7 the next in the
                // queue. A handle of 0 is turned into 1 so that both kinds count failures alike.
                int32_t r = w % 2 ? ky_cam_get(own, cam, w % 4 == 1, 5000) : (ky_cam_grabFast(cam) ? 0 : 1);
                if (r != 0) ++fails;
            }
        });
    for (auto& t : workers) t.join();
    EXPECT_EQ(fails.load(), 0);

    // A stop ends the wait of a worker at once.
    std::atomic<int32_t> waited{-1};
    auto t0 = Clock::now();
    KY_OK_(ky_cam_setTriggerMode(cam, 1));
    // Gives frames already on their way time to arrive, so the loop below can empty the queue.
    // With a timeout of 0 it ends at the first call that finds nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 16 && ky_cam_get(img2, cam, 0, 0) == 0; ++i) {
    }  // the frames from before the trigger mode
    std::thread waiter([&] { waited = ky_cam_get(img2, cam, 0, 10000); });
    // Lets the waiter get into its wait before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    KY_OK_(ky_cam_stop(cam));
    waiter.join();
    EXPECT_EQ(waited.load(), KY_ERR_CAM_NOT_STARTED);
    // The limit lies well below the waiter's 10 s timeout, so a wait that merely ran out would
    // fail here.
    EXPECT_LT(msSince(t0), 5000);

    KY_OK_(ky_cam_releaseAll());
    EXPECT_EQ(ky_img_width(f2), 0);
    EXPECT_EQ(ky_obj_liveCount(), live);
}

// Goes through software, hardware and free-running modes on one stream. It is started once, and
// the later mode changes are made while it runs.
TEST_F(Cam, TriggerModes) {
    KY_OK_(ky_cam_setParam(cam, "Width", "160"));
    KY_OK_(ky_cam_setParam(cam, "Height", "120"));
    Obj img(KY_TYPE_IMAGE);
    EXPECT_EQ(ky_cam_setTriggerMode(cam, 3), KY_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ky_cam_softTrigger(cam), KY_ERR_NOT_SUPPORTED) << "free running";

    // Software: no frame without a trigger, one per trigger.
    KY_OK_(ky_cam_setTriggerMode(cam, 1));
    EXPECT_EQ(param("TriggerMode"), "On");
    EXPECT_EQ(param("TriggerSource"), "Software");
    // The mode is right by now, but a trigger also needs a started camera.
    EXPECT_EQ(ky_cam_softTrigger(cam), KY_ERR_CAM_NOT_STARTED);
    KY_OK_(ky_cam_start(cam));
    EXPECT_EQ(ky_cam_get(img, cam, 0, 300), KY_ERR_CAM_TIMEOUT);
    KY_OK_(ky_cam_softTrigger(cam));
    KY_OK_(ky_cam_get(img, cam, 0, 3000));
    // The single trigger has been used up by the frame before, so this wait has to run out.
    EXPECT_EQ(ky_cam_get(img, cam, 0, 300), KY_ERR_CAM_TIMEOUT);
    KY_OK_(ky_cam_grab(img, cam));  // triggers by itself
    EXPECT_EQ(ky_img_width(img), 160);

    // Hardware: the fake camera has no line to trigger it.
    KY_OK_(ky_cam_setTriggerMode(cam, 2));
    EXPECT_EQ(param("TriggerSource"), "Line0");
    EXPECT_EQ(ky_cam_get(img, cam, 0, 300), KY_ERR_CAM_TIMEOUT);

    KY_OK_(ky_cam_setTriggerMode(cam, 0));
    EXPECT_EQ(param("TriggerMode"), "Off");
    KY_OK_(ky_cam_get(img, cam, 0, 3000));
}

// The camera goes away while a worker waits for a frame: the wait ends with
// an error, nothing is left behind and the next scan no longer lists it.
TEST_F(Cam, CameraStoppedMidGrab) {
    KY_OK_(ky_cam_setParam(cam, "Width", "160"));
    KY_OK_(ky_cam_setParam(cam, "Height", "120"));
    // With software triggering no frame comes by itself, so the worker below is sure to be waiting
    // when the camera goes.
    KY_OK_(ky_cam_setTriggerMode(cam, 1));
    Obj img(KY_TYPE_IMAGE);
    int32_t live = ky_obj_liveCount();
    KY_OK_(ky_cam_start(cam));
    // Triggers its own frame and leaves it borrowed, so that the live count at the end can show it
    // was freed with the lost camera.
    ASSERT_NE(ky_cam_grabFast(cam), 0u);
    std::atomic<int32_t> result{-1};
    auto t0 = Clock::now();
    std::thread worker([&] { result = ky_cam_get(img, cam, 0, 30000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fake.kill();
    worker.join();
    EXPECT_EQ(result.load(), KY_ERR_CAM_LOST) << errText(result.load());
    // Below the worker's 30 s timeout, so the loss itself must have ended the wait.
    EXPECT_LT(msSince(t0), 20000);
    char v[64];
    // The loss sticks to the number: later calls fail too until the camera is released.
    EXPECT_EQ(ky_cam_getParam(cam, "Width", v, sizeof v), KY_ERR_CAM_LOST);
    EXPECT_EQ(ky_cam_grabFast(cam), 0u);
    EXPECT_EQ(fake.find(), -1);
    EXPECT_EQ(ky_obj_liveCount(), live) << "the borrowed frame went with the camera";
    KY_OK_(ky_cam_releaseAll());
    int32_t n = -1;
    KY_OK_(ky_cam_count(&n));
    // Expects an empty list, so any other camera the library finds on the machine would fail this
    // check.
    EXPECT_EQ(n, 0);
}

}  // namespace
