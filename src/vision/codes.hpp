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
// The number itself is invalid here: with 2048 table entries, 2047 is the last that passes and
// 2048 gives this code. A number in range that has no handler gives kUnassigned instead.
inline constexpr std::int32_t kCommandOutOfRange = 8402;  // command number outside 0..2047
inline constexpr std::int32_t kUnassigned = 8403;         // no command at that number
inline constexpr std::int32_t kTooManyWorkers = 8404;     // more than 8 vision threads
// Concerns the limit the caller asks for, not the size of the actual result. The input side, a
// record whose contents do not fit, has kBadRecord.
inline constexpr std::int32_t kLengthTooLarge = 8423;     // text/array limit beyond the response area
inline constexpr std::int32_t kThreadCreate = 8430;
inline constexpr std::int32_t kThreadClose = 8431;
inline constexpr std::int32_t kSameRows = 8441;           // object row and list row are the same
inline constexpr std::int32_t kUnknownFileObject = 8503;
inline constexpr std::int32_t kNoFrame = 8520;            // the camera returned no frame
// The row number is valid but nothing usable is in the row. A number at or above the row count is
// kRowOutOfRange.
inline constexpr std::int32_t kNoObject = 8601;           // empty or stale row
inline constexpr std::int32_t kNoElementAtPosition = 8602;
// Two causes share this code, so the site number is needed to tell them apart: site 755 speaks of
// a row without an image, site 708 of a library call that handed back nothing.
inline constexpr std::int32_t kNotImage = 8621;           // not an image, or no object handed back
inline constexpr std::int32_t kNoElementAtIndex = 8643;
inline constexpr std::int32_t kTooFewValues = 8700;
// Ownership has two codes: this one for putting a row that does not own its object into a list,
// and kBorrowedRow for clearing a borrowed row.
inline constexpr std::int32_t kNotOwned = 8862;           // list insert/set of a row that does not own
inline constexpr std::int32_t kPluginCallFailed = 9980;  // a plug-in function failed or is not registered
inline constexpr std::int32_t kEmptyClip = 9996;
inline constexpr std::int32_t kRowOutOfRange = 9997;
// Listed out of numeric order; its value follows kLengthTooLarge. An inline array fails with a
// negative count, or with a count of 12 where the record has room for only 10 elements.
inline constexpr std::int32_t kBadRecord = 8424;          // text without its NUL / array beyond the record
// The one code here outside 8000-9999, so a range test for vision codes does not catch it.
inline constexpr std::int32_t kThreadFailed = 20006;      // host call 27: a worker thread not created
}  // namespace code

// Vision command numbers (index into the command table).
namespace cmd {
// This is not the full list of commands. The site texts below name others, such as 52 (read
// object), 80 (image information) and 1961 (insert matrix rows), so a number without a constant
// here may still be in use. Look through the whole list before adding one, since it is not sorted
// throughout.
inline constexpr std::int32_t kReset = 5;
inline constexpr std::int32_t kGetParamString = 14;
inline constexpr std::int32_t kSetParamString = 15;
inline constexpr std::int32_t kObjectType = 56;
inline constexpr std::int32_t kIsEmpty = 57;
inline constexpr std::int32_t kHoldsObject = 58;
// Several names occur both here and in namespace site with different values: kCopyObject is 59 as
// a command and 713 as a site. Both are plain int32_t, so the compiler does not notice a mix-up;
// keep the namespace prefix where they are used.
inline constexpr std::int32_t kCopyObject = 59;
inline constexpr std::int32_t kClearObject = 60;
inline constexpr std::int32_t kDetach = 61;
inline constexpr std::int32_t kImageGenConst = 95;
inline constexpr std::int32_t kImageSplit3 = 111;
inline constexpr std::int32_t kMatGenConst = 170;
// The row commands 162 and 163 have column counterparts, 164 and 165, without constants here.
// Reading a row or a column shares sites 725 and 726, and writing one shares 727 to 729, so the
// site does not tell rows from columns.
inline constexpr std::int32_t kMatGetRow = 162;
inline constexpr std::int32_t kMatSetRow = 163;
// This command and 228 share one error site, 717.
inline constexpr std::int32_t kCameraGrabFast = 227;
inline constexpr std::int32_t kCameraGetFast = 228;
inline constexpr std::int32_t kRegionThreshold = 265;
inline constexpr std::int32_t kRegionArea = 290;
inline constexpr std::int32_t kContourGen = 415;
inline constexpr std::int32_t kDrawRect = 763;
inline constexpr std::int32_t kRegionConnectCount = 268;
inline constexpr std::int32_t kErode = 701;
inline constexpr std::int32_t kListCount = 1915;
inline constexpr std::int32_t kElementReference = 1916;
// Insert and set (1920) report through the same two sites: 719 when object and list are the same
// row, 720 when the insert itself fails.
inline constexpr std::int32_t kListInsert = 1917;
inline constexpr std::int32_t kListDelete = 1918;
inline constexpr std::int32_t kListExtend = 1919;
inline constexpr std::int32_t kListSet = 1920;
inline constexpr std::int32_t kListSlice = 1921;
inline constexpr std::int32_t kNoOperation = 2040;
inline constexpr std::int32_t kTimingTest = 2041;
inline constexpr std::int32_t kTableSize = 2048;
}  // namespace cmd

// Error reporter call sites ("ky_app" + number): one number for each place
// in the host that reports, so that an error text names the step that
// failed. The reference for kernel-side programmers lists them (kSites).
namespace site {
// A site says where a failure was reported, a result code says why, and one code can come from
// several sites. An error text with ky_app717, for example, points to the camera grab. Give each
// new reporting place a number of its own, or the text no longer singles out one step.
inline constexpr std::int32_t kOutOfRange = 319;   // worker: command number outside the table
inline constexpr std::int32_t kUnassigned = 606;   // the unassigned-command handler
inline constexpr std::int32_t kTextLimit = 701;
inline constexpr std::int32_t kArrayLimit = 702;
// The bound is exclusive: with 100 rows, row 99 passes and row 100 fails. The same condition has
// separate sites for hand-written commands (711) and plug-in calls (792), so the number also tells
// which kind of command refused the row.
inline constexpr std::int32_t kRowBound = 703;
inline constexpr std::int32_t kTextRecord = 704;
inline constexpr std::int32_t kArrayRecord = 705;
inline constexpr std::int32_t kEmptyInput = 706;
// Sites 707 to 710 separate the stages of a table command's result: the operation failed, it
// handed back no object, there was no output row for the object, or copying it into its row
// failed.
inline constexpr std::int32_t kOperation = 707;
inline constexpr std::int32_t kNothingHandedBack = 708;
inline constexpr std::int32_t kNoOutputRow = 709;
inline constexpr std::int32_t kHandedBackCopy = 710;
inline constexpr std::int32_t kHandRowBound = 711;
inline constexpr std::int32_t kCopySourceEmpty = 712;
inline constexpr std::int32_t kCopyObject = 713;
inline constexpr std::int32_t kClearBorrowed = 714;
inline constexpr std::int32_t kClearObject = 715;
inline constexpr std::int32_t kDetach = 716;
inline constexpr std::int32_t kCameraFrame = 717;
inline constexpr std::int32_t kElementReference = 718;
inline constexpr std::int32_t kListSameRow = 719;
inline constexpr std::int32_t kListPut = 720;
inline constexpr std::int32_t kListDelete = 721;
// Here the list row holds no pointer list; kListExtend is for a failure of the extend itself.
inline constexpr std::int32_t kListExtendSource = 722;
inline constexpr std::int32_t kListExtend = 723;
inline constexpr std::int32_t kListSlice = 724;
inline constexpr std::int32_t kMatLineLimit = 725;
inline constexpr std::int32_t kMatGetLine = 726;
inline constexpr std::int32_t kMatSetLineRecord = 727;
// The values fit the record but are too few for the matrix, such as four values for a row of a
// matrix with six columns. A count that runs past the record is kMatSetLineRecord.
inline constexpr std::int32_t kMatSetLineFew = 728;
inline constexpr std::int32_t kMatSetLine = 729;
inline constexpr std::int32_t kMatRangeLimit = 730;
inline constexpr std::int32_t kMatGetRange = 731;
inline constexpr std::int32_t kReadObjectPath = 732;
inline constexpr std::int32_t kReadObjectType = 733;
inline constexpr std::int32_t kReadObject = 734;
inline constexpr std::int32_t kDefectName = 735;
inline constexpr std::int32_t kDefectType = 736;
inline constexpr std::int32_t kDefectObject = 737;
// The record must hold rows x columns values: a 3 x 4 matrix needs 12.
inline constexpr std::int32_t kGenDataRecord = 738;
inline constexpr std::int32_t kGenData = 739;
inline constexpr std::int32_t kEstimateLimit = 740;
// The opposite of kEstimateLimit: there the byte limit is too large for the response area, here it
// is too small for the points.
inline constexpr std::int32_t kEstimateRoom = 741;
inline constexpr std::int32_t kEstimate = 742;
inline constexpr std::int32_t kInsertRowsRecord = 743;
// Zero columns is a case of its own, since no value count can be divided by it. With four columns,
// 12 values make three rows, while 10 leave two over and belong to kInsertRowsDivide.
inline constexpr std::int32_t kInsertRowsNoColumns = 744;
inline constexpr std::int32_t kInsertRowsDivide = 745;
inline constexpr std::int32_t kInsertRows = 746;
inline constexpr std::int32_t kImageInfo = 747;
inline constexpr std::int32_t kPathExistsPath = 748;
inline constexpr std::int32_t kRandomFill = 749;
// Commands 48 and 49 share these four sites, so the number names the failed step but not which of
// the two commands ran.
inline constexpr std::int32_t kPackagePath = 750;
inline constexpr std::int32_t kPackageLength = 751;
inline constexpr std::int32_t kPackageBuffer = 752;
inline constexpr std::int32_t kPackage = 753;
inline constexpr std::int32_t kLatchConvert = 754;
inline constexpr std::int32_t kDrawNotImage = 755;
inline constexpr std::int32_t kDrawEmptyClip = 756;
inline constexpr std::int32_t kDrawConvert = 757;
// The plug-in sites start a block of their own; 758 to 789 are unused.
inline constexpr std::int32_t kPluginListBuffer = 790;
inline constexpr std::int32_t kPluginCallCount = 791;
inline constexpr std::int32_t kPluginCallRow = 792;
// Sites 793 and 794 are different limits: this one counts the object parameters against the
// working set, the next counts outputs that share rows against the worker's temporary rows.
inline constexpr std::int32_t kPluginCallObjects = 793;
inline constexpr std::int32_t kPluginCallTemp = 794;

// The text points to a string literal, which lives as long as the program and is never freed.
struct Site {
  std::int32_t number;
  const char* what;
};
// Each site constant above has one entry, in ascending order. Nothing enforces this: a new
// constant without an entry still compiles, so add both together. The position is not the site
// number (701 is the third entry), so a lookup has to compare the number field.
inline constexpr Site kSites[] = {
    {kOutOfRange, "worker: the command number is outside the table"},
    {kUnassigned, "no handler is assigned to the command number"},
    {kTextLimit, "table command: the text result's length L beyond the response area"},
    {kArrayLimit, "table command: the array result's element limit L beyond the response area"},
    {kRowBound, "table command: a row number at or above the row count"},
    {kTextRecord, "table command: a text argument without its NUL"},
    {kArrayRecord, "table command: an inline array that runs past the record (negative count, or more elements than fit)"},
    {kEmptyInput, "table command: an input row that must hold an object is empty"},
    {kOperation, "table command: the library operation failed (its code)"},
    {kNothingHandedBack, "table command: the library handed back no object"},
    {kNoOutputRow, "table command: no output row for the handed-back object"},
    {kHandedBackCopy, "table command: copying the handed-back object into its row failed"},
    {kHandRowBound, "hand-written command: a row number at or above the row count"},
    {kCopySourceEmpty, "59 (copy object): the source row is empty"},
    {kCopyObject, "59 (copy object): the copy failed"},
    {kClearBorrowed, "60 (clear object): the row is borrowed"},
    {kClearObject, "60 (clear object): the clear failed"},
    {kDetach, "61 (detach): emptying the row failed"},
    {kCameraFrame, "227, 228 (camera frame): the grab failed"},
    {kElementReference, "1916 (element reference): the element could not be referenced"},
    {kListSameRow, "1917, 1920 (list insert/set): object and list are the same row"},
    {kListPut, "1917, 1920 (list insert/set): the insert failed"},
    {kListDelete, "1918 (list delete): the delete failed"},
    {kListExtendSource, "1919 (list extend): the list row holds no pointer list"},
    {kListExtend, "1919 (list extend): the extend failed"},
    {kListSlice, "1921 (list slice): the slice failed"},
    {kMatLineLimit, "162, 164 (matrix row/column): element limit beyond the response area"},
    {kMatGetLine, "162, 164 (matrix row/column): reading the values failed"},
    {kMatSetLineRecord, "163, 165 (set matrix row/column): value count past the record"},
    {kMatSetLineFew, "163, 165 (set matrix row/column): fewer values than the matrix has columns/rows"},
    {kMatSetLine, "163, 165 (set matrix row/column): writing the values failed"},
    {kMatRangeLimit, "168 (matrix range): element limit beyond the response area"},
    {kMatGetRange, "168 (matrix range): reading the values failed"},
    {kReadObjectPath, "52 (read object): the path has no NUL"},
    {kReadObjectType, "52 (read object): the file holds no object the library knows"},
    {kReadObject, "52 (read object): reading the object failed"},
    {kDefectName, "933 (defect information): the name has no NUL"},
    {kDefectType, "931, 933 (defect object/information): the result holds nothing of that index or name"},
    {kDefectObject, "931, 933 (defect object/information): fetching it failed"},
    {kGenDataRecord, "172 (matrix from values): rows x columns values past the record"},
    {kGenData, "172 (matrix from values): building the matrix failed"},
    {kEstimateLimit, "1011, 1012 (estimate transform): byte limit beyond the response area"},
    {kEstimateRoom, "1011, 1012 (estimate transform): the byte limit is smaller than the points need"},
    {kEstimate, "1011, 1012 (estimate transform): the estimation failed"},
    {kInsertRowsRecord, "1961 (insert matrix rows): value count past the record"},
    {kInsertRowsNoColumns, "1961 (insert matrix rows): the matrix has no columns"},
    {kInsertRowsDivide, "1961 (insert matrix rows): the value count is not a multiple of the columns"},
    {kInsertRows, "1961 (insert matrix rows): the insert failed"},
    {kImageInfo, "80 (image information): the library could not describe the image"},
    {kPathExistsPath, "16 (path exists): the path has no NUL"},
    {kRandomFill, "599 (random fill): the fill failed"},
    {kPackagePath, "48, 49 (packages): the path has no NUL"},
    {kPackageLength, "48, 49 (packages): a negative length or capacity"},
    {kPackageBuffer, "48, 49 (packages): a kernel-side buffer outside the kernel's memory"},
    {kPackage, "48, 49 (packages): packing or unpacking failed"},
    {kLatchConvert, "6 (display conversion): the conversion failed"},
    {kDrawNotImage, "7 (display drawing): the row holds no image"},
    {kDrawEmptyClip, "7 (display drawing): the clip rectangle is empty"},
    {kDrawConvert, "7 (display drawing): the conversion failed"},
    {kPluginListBuffer, "1 (plug-in list): the record buffer lies outside the kernel's memory"},
    {kPluginCallCount, "8 (plug-in call): parameter count below 0 or above the list's room"},
    {kPluginCallRow, "8 (plug-in call): an object row at or above the row count"},
    {kPluginCallObjects, "8 (plug-in call): more object parameters than the working set holds"},
    {kPluginCallTemp, "8 (plug-in call): more outputs sharing rows than the worker has temporary rows"},
};
}  // namespace site

}  // namespace vision
