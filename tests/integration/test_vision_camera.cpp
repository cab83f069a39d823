// Camera frames into rows through the vision commands that take borrowed
// frames (grab, get), against aravis's fake GigE Vision camera on
// loopback: the row holds the camera's image and other commands compute on
// it, a later frame of the camera takes the earlier one's place, and a
// camera that goes away answers "no frame" while the host stays up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "kyvision/fake_camera.hpp"
#include "support/vision_host.hpp"
#include "vision/codes.hpp"
#include "vision/command.hpp"

namespace {

using testsupport::Record;
using namespace vision;

// The number of the command line that calls exactly this operation.
std::int32_t number_of(const char* op) {
  for (const Line& line : command_lines())
    if (std::strcmp(line.ops, op) == 0) return line.number;
  ADD_FAILURE() << "no command calls " << op;
  return -1;
}

class VisionCamera : public testsupport::VisionHost {
 protected:
  void SetUp() override {
    VisionHost::SetUp();
    ASSERT_EQ(create_workers(0, 1), 0);
    ASSERT_TRUE(kytest::FakeGvCamera::installed()) << "aravis-tools is not installed";
    ASSERT_TRUE(fake.start("KYH" + std::to_string(getpid()))) << "the fake camera never showed up on loopback";
    cam = fake.index();
    ASSERT_EQ(ky_cam_setParam(cam, "Width", "320"), 0);
    ASSERT_EQ(ky_cam_setParam(cam, "Height", "240"), 0);
    ASSERT_EQ(ky_cam_setParam(cam, "AcquisitionFrameRate", "50"), 0);
  }
  void TearDown() override {
    // The camera's frames are the library's: they go with the camera.
    ky_cam_releaseAll();
    fake.stop();
    VisionHost::TearDown();
  }
  // The value a one-row accessor answers; 0 when it fails.
  std::int32_t value_of(std::int32_t number, std::int32_t r) {
    auto a = command(number, Record().at(0, r));
    return a.result == 0 ? i32_of(a) : 0;
  }
  rtsim::VisionAnswer grab(std::int32_t r) { return command(cmd::kCameraGrabFast, Record().at(0, r).at(4, cam)); }
  rtsim::VisionAnswer get(std::int32_t r, std::int32_t newest, double timeout_ms) {
    return command(cmd::kCameraGetFast, Record().at(0, r).at(4, cam).at(8, newest).at(16, timeout_ms));
  }

  kytest::FakeGvCamera fake;
  std::int32_t cam = -1;
  const std::int32_t kImageWidth = number_of("ky_img_width");
  const std::int32_t kImageHeight = number_of("ky_img_height");
};

TEST_F(VisionCamera, FramesIntoRowsThroughGrabAndGet) {
  auto a = grab(3);
  ASSERT_EQ(a.result, 0) << text_of(a);
  EXPECT_EQ(value_of(cmd::kObjectType, 3), KY_TYPE_IMAGE);
  EXPECT_EQ(value_of(kImageWidth, 3), 320);
  EXPECT_EQ(value_of(kImageHeight, 3), 240);
  // Another command computes on the borrowed frame.
  a = command(cmd::kRegionThreshold, Record().at(0, 3).at(4, 5).at(8, 0.0).at(16, 255.0));
  ASSERT_EQ(a.result, 0) << text_of(a);
  EXPECT_EQ(value_of(cmd::kRegionArea, 5), 320 * 240);

  // The newest and the oldest queued frame, each into a row of its own;
  // the camera's next frame replaces the one row 3 showed.
  for (std::int32_t newest : {1, 0}) {
    a = get(4, newest, 2000);
    ASSERT_EQ(a.result, 0) << text_of(a);
    EXPECT_EQ(value_of(kImageWidth, 4), 320);
  }
  EXPECT_EQ(value_of(kImageWidth, 3), 0) << "an earlier frame of the camera is no longer valid in its row";

  // Bad arguments and a camera that does not exist: no frame, the row is
  // left empty.
  EXPECT_EQ(get(6, 2, 100).result, code::kNoFrame);
  EXPECT_EQ(get(6, 0, -1).result, code::kNoFrame);
  EXPECT_EQ(command(cmd::kCameraGrabFast, Record().at(0, 6).at(4, cam + 40)).result, code::kNoFrame);
  EXPECT_EQ(value_of(cmd::kObjectType, 6), 0);
}

TEST_F(VisionCamera, CameraGoneWhileTheHostWaits) {
  ASSERT_EQ(grab(3).result, 0);
  fake.kill();
  // The host answers every request. Frames that arrived before the camera
  // went are still taken (at most the stream's buffers); then no frame
  // within the time-out, and the rows and commands go on working.
  int queued = 0;
  while (queued < 12 && get(4, 0, 300).result == 0) ++queued;
  EXPECT_LE(queued, 8) << "frames after the camera went away";
  EXPECT_EQ(get(4, 0, 300).result, code::kNoFrame);
  auto a = command(cmd::kImageGenConst, Record().at(0, 7).at(4, 8).at(8, 8).at(12, 1).at(16, KY_U8).at(24, 5.0));
  EXPECT_EQ(a.result, 0) << text_of(a);
  EXPECT_EQ(value_of(kImageWidth, 7), 8);
}

}  // namespace
