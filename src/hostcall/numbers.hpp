// The host-call numbers: the kernel's names for what it asks of the host.
// Handlers, tests and the development driver's kernel programs use these,
// never bare numbers. Numbers 1..50 are dispatched; 51..499 are the named
// part of the table (host call 28 finds them by name).
#pragma once
#include <cstdint>

namespace hostcall::call {

// Files, searches, texts.
inline constexpr std::uint32_t kCloseFile = 1;
inline constexpr std::uint32_t kWriteFile = 2;
inline constexpr std::uint32_t kReadFile = 3;
inline constexpr std::uint32_t kOpenFile = 4;
inline constexpr std::uint32_t kTellFile = 5;
inline constexpr std::uint32_t kEndOfFile = 6;
inline constexpr std::uint32_t kDeleteTree = 7;
inline constexpr std::uint32_t kNotSupported8 = 8;
inline constexpr std::uint32_t kFileStatus = 9;
inline constexpr std::uint32_t kSeekFile = 10;
inline constexpr std::uint32_t kTimeText = 13;
inline constexpr std::uint32_t kConvertCharset = 14;
inline constexpr std::uint32_t kCopyTree = 15;
inline constexpr std::uint32_t kMakeDirectoryPath = 16;
inline constexpr std::uint32_t kFormatLocalTime = 18;
inline constexpr std::uint32_t kFindFirst = 20;
inline constexpr std::uint32_t kFindNext = 21;
inline constexpr std::uint32_t kFindClose = 22;
// EtherCAT frames.
inline constexpr std::uint32_t kOpenEthercatAdapter = 23;
inline constexpr std::uint32_t kSendEthercatFrame = 24;
// No operation, vision workers, named calls.
inline constexpr std::uint32_t kNoOperation25 = 25;
inline constexpr std::uint32_t kCreateVisionWorkers = 27;
inline constexpr std::uint32_t kLookUpNamed = 28;
// Rendering.
inline constexpr std::uint32_t kSetRenderBuffers = 29;
inline constexpr std::uint32_t kRenderScene = 30;
// Ports and sockets.
inline constexpr std::uint32_t kStartPortService = 31;
inline constexpr std::uint32_t kOpenSerialPort = 32;
inline constexpr std::uint32_t kCloseSerialPort = 33;
inline constexpr std::uint32_t kConfigureSerialPort = 34;
inline constexpr std::uint32_t kCreateSocket = 35;
inline constexpr std::uint32_t kCloseSocket = 36;
inline constexpr std::uint32_t kNoOperation37 = 37;
inline constexpr std::uint32_t kSetSocketNonBlocking = 38;
inline constexpr std::uint32_t kListen = 39;
inline constexpr std::uint32_t kConnect = 40;
inline constexpr std::uint32_t kAccept = 41;
inline constexpr std::uint32_t kBind = 42;
inline constexpr std::uint32_t kTestConnection = 43;
inline constexpr std::uint32_t kSendSocket = 44;
inline constexpr std::uint32_t kReceiveSocket = 45;
inline constexpr std::uint32_t kSendDatagram = 46;
inline constexpr std::uint32_t kReceiveDatagram = 47;
inline constexpr std::uint32_t kWriteSerialPort = 48;
inline constexpr std::uint32_t kNotSupported49 = 49;
// RT log.
inline constexpr std::uint32_t kStartRtLog = 50;

// The table.
inline constexpr std::uint32_t kTableSize = 500;
inline constexpr std::uint32_t kFirstNamed = 51;  // numbers below this are dispatched
inline constexpr std::uint32_t kNamedCount = kTableSize - kFirstNamed;

}  // namespace hostcall::call
