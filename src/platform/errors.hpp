// Result codes shared by every part of the host: 0 is success, a positive
// number names the failure. The numbers are part of what the kernel and
// outside programs see.
#pragma once
#include <cstdint>

namespace err {
inline constexpr int kOk = 0;
inline constexpr int kFileTooLarge = 210;          // file larger than its limit
inline constexpr int kNotReady = 212;              // not ready, or already running
inline constexpr int kRemovableSlotsFull = 215;
inline constexpr int kNoKernelFile = 220;          // neither kernel package nor ELF image opens
inline constexpr int kNoImageFile = 222;           // boot image or flat kernel cannot be opened
inline constexpr int kTreeSourceMissing = 222;
inline constexpr int kNoDevice = 225;              // no RT device, or the kernel does not run
inline constexpr int kCannotWrite = 228;           // file cannot be written / copy failed
inline constexpr int kCannotDelete = 235;
inline constexpr int kCannotCreateDir = 236;
inline constexpr int kConfigRefused = 244;         // processor or memory configuration refused
inline constexpr int kHostCallFaulted = 287;
inline constexpr int kNoSuchChannel = 3203;        // no port channel has the handle
inline constexpr int kPortNotOpen = 3204;          // serial port not open
inline constexpr int kNotSupported = 3205;
inline constexpr int kBadArgument = 3206;          // bad argument, or unknown host call
inline constexpr int kKeyNotHex = 3212;
inline constexpr int kConversionFailed = 3242;
inline constexpr int kRenderBadImageSize = 8021;   // scene width or height not above 0
inline constexpr int kRenderFailed = 8022;         // render buffers unset, or off-screen drawing failed
inline constexpr int kDriverRequestFailed = 20001;
inline constexpr int kKernelTimeout = 20002;
inline constexpr int kNoResources = 20006;         // thread, lock, memory or object
inline constexpr int kOpenFailed = 20007;          // serial port cannot be opened or set up
inline constexpr int kNotElf = 20011;
inline constexpr int kSegmentOutsideWindow = 20012;
inline constexpr int kContainerTooShort = 20018;
inline constexpr int kContainerBadMagic = 20020;
inline constexpr int kIoctlFailed = 20023;
inline constexpr int kNotOneDevice = 20025;
inline constexpr int kLayoutMismatch = 20027;
}  // namespace err
