// Result codes of the vision service (the 8000-9999 range) and the vision
// command numbers the host itself knows. The library writes the text of
// every one of these codes (ky_err_checkStatus).
#pragma once
#include <cstdint>

namespace vision {

namespace code {
inline constexpr std::int32_t kDataDirectory = 8014;      // data directory path cannot be built
inline constexpr std::int32_t kNoResources = 8100;        // row mutex, pointer list or object not created
inline constexpr std::int32_t kBorrowedRow = 8396;        // command 60 on a borrowed row
inline constexpr std::int32_t kCommandOutOfRange = 8402;  // command number outside 0..2047
inline constexpr std::int32_t kUnassigned = 8403;         // no command at that number
inline constexpr std::int32_t kTooManyWorkers = 8404;     // more than 8 vision threads
inline constexpr std::int32_t kLengthTooLarge = 8423;     // text/array limit beyond the response area
inline constexpr std::int32_t kThreadCreate = 8430;
inline constexpr std::int32_t kThreadClose = 8431;
inline constexpr std::int32_t kSameRows = 8441;           // object row and list row are the same
inline constexpr std::int32_t kUnknownFileObject = 8503;
inline constexpr std::int32_t kNoFrame = 8520;            // the camera returned no frame
inline constexpr std::int32_t kNoObject = 8601;           // empty or stale row
inline constexpr std::int32_t kNoElementAtPosition = 8602;
inline constexpr std::int32_t kNotImage = 8621;           // not an image, or no object handed back
inline constexpr std::int32_t kNoElementAtIndex = 8643;
inline constexpr std::int32_t kTooFewValues = 8700;
inline constexpr std::int32_t kNotOwned = 8862;           // list insert/set of a row that does not own
inline constexpr std::int32_t kPluginCallFailed = 9980;  // a plug-in function failed or is not registered
inline constexpr std::int32_t kEmptyClip = 9996;
inline constexpr std::int32_t kRowOutOfRange = 9997;
inline constexpr std::int32_t kBadRecord = 8424;          // text without its NUL / array beyond the record
inline constexpr std::int32_t kThreadFailed = 20006;      // host call 27: a worker thread not created
}  // namespace code

// Vision command numbers (index into the command table).
namespace cmd {
inline constexpr std::int32_t kReset = 5;
inline constexpr std::int32_t kGetParamString = 14;
inline constexpr std::int32_t kSetParamString = 15;
inline constexpr std::int32_t kObjectType = 56;
inline constexpr std::int32_t kIsEmpty = 57;
inline constexpr std::int32_t kHoldsObject = 58;
inline constexpr std::int32_t kCopyObject = 59;
inline constexpr std::int32_t kClearObject = 60;
inline constexpr std::int32_t kDetach = 61;
inline constexpr std::int32_t kImageGenConst = 95;
inline constexpr std::int32_t kImageSplit3 = 111;
inline constexpr std::int32_t kMatGenConst = 170;
inline constexpr std::int32_t kMatGetRow = 162;
inline constexpr std::int32_t kMatSetRow = 163;
inline constexpr std::int32_t kCameraGrabFast = 227;
inline constexpr std::int32_t kCameraGetFast = 228;
inline constexpr std::int32_t kRegionThreshold = 265;
inline constexpr std::int32_t kRegionConnectCount = 268;
inline constexpr std::int32_t kErode = 701;
inline constexpr std::int32_t kListCount = 1915;
inline constexpr std::int32_t kElementReference = 1916;
inline constexpr std::int32_t kListInsert = 1917;
inline constexpr std::int32_t kListDelete = 1918;
inline constexpr std::int32_t kListExtend = 1919;
inline constexpr std::int32_t kListSet = 1920;
inline constexpr std::int32_t kListSlice = 1921;
inline constexpr std::int32_t kNoOperation = 2040;
inline constexpr std::int32_t kTimingTest = 2041;
inline constexpr std::int32_t kTableSize = 2048;
}  // namespace cmd

// Error reporter call sites ("ky_app" + number).
namespace site {
inline constexpr std::int32_t kOutOfRange = 319;
inline constexpr std::int32_t kUnassigned = 606;
inline constexpr std::int32_t kRowBound = 700;
inline constexpr std::int32_t kRowCommand = 710;
inline constexpr std::int32_t kWrapper = 720;
inline constexpr std::int32_t kRecord = 730;
inline constexpr std::int32_t kLimits = 740;
inline constexpr std::int32_t kDisplay = 750;
inline constexpr std::int32_t kHandedBack = 760;
inline constexpr std::int32_t kPackage = 770;
inline constexpr std::int32_t kTypedOutput = 780;
inline constexpr std::int32_t kPlugin = 790;
}  // namespace site

}  // namespace vision
