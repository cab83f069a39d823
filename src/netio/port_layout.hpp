// The port service's rings in kernel memory: the command ring (kernel ->
// host, fire-and-forget port commands) and the event ring (host -> kernel,
// received data and connection events). Declared once here; the kernel side
// of the development driver uses the same declarations.
//
// Addresses are IPv4 in network byte order (as in a socket address); ports
// are in host byte order.
#pragma once
#include <cstddef>
#include <cstdint>

namespace netio {

inline constexpr std::size_t kPortDataSize = 2048;
inline constexpr std::size_t kCommandEntries = 48;
inline constexpr std::size_t kEventEntries = 60;
// Serial data events carry at most this many bytes, so that a NUL fits.
inline constexpr std::size_t kMaxSerialEvent = kPortDataSize - 1;

struct CommandEntry {
  std::uint32_t posted;             // 0    nonzero: waits; the host sets 0 when done
  std::int32_t channel;             // 4    channel number
  std::uint64_t handle;             // 8    socket, or serial port handle
  std::uint32_t code;               // 16   command code
  std::uint16_t port;               // 20   host order
  std::uint16_t reserved22;         // 22
  std::uint32_t address;            // 24   IPv4, network order
  std::uint8_t data[kPortDataSize]; // 28
  std::int32_t length;              // 2076 data length in bytes
};
static_assert(sizeof(CommandEntry) == 2080);
static_assert(offsetof(CommandEntry, channel) == 4);
static_assert(offsetof(CommandEntry, handle) == 8);
static_assert(offsetof(CommandEntry, code) == 16);
static_assert(offsetof(CommandEntry, port) == 20);
static_assert(offsetof(CommandEntry, address) == 24);
static_assert(offsetof(CommandEntry, data) == 28);
static_assert(offsetof(CommandEntry, length) == 2076);

struct CommandRing {
  std::uint32_t write_index;        // 0 the kernel's; not read by the host
  std::uint32_t read_index;         // 4 next entry the host serves, 0..47
  std::uint32_t wait_id;            // 8 for IOCTL_RT_WAIT_RING
  std::uint32_t reserved12;         // 12
  CommandEntry entries[kCommandEntries];
};
static_assert(sizeof(CommandRing) == 16 + 48 * 2080);
static_assert(offsetof(CommandRing, read_index) == 4);
static_assert(offsetof(CommandRing, wait_id) == 8);
static_assert(offsetof(CommandRing, entries) == 16);

struct EventEntry {
  std::uint32_t posted;             // 0    the host sets 1 when complete; the kernel 0 when taken
  std::int32_t channel;             // 4    channel number
  std::uint64_t handle;             // 8
  std::uint32_t type;               // 16   event type
  std::uint16_t port;               // 20   peer port, host order
  std::uint16_t reserved22;         // 22
  std::uint32_t address;            // 24   peer IPv4, network order
  std::int32_t length;              // 28
  std::uint32_t reserved32;         // 32   written as 0
  std::uint8_t data[kPortDataSize]; // 36
  std::uint32_t reserved2084;       // 2084
};
static_assert(sizeof(EventEntry) == 2088);
static_assert(offsetof(EventEntry, channel) == 4);
static_assert(offsetof(EventEntry, handle) == 8);
static_assert(offsetof(EventEntry, type) == 16);
static_assert(offsetof(EventEntry, port) == 20);
static_assert(offsetof(EventEntry, address) == 24);
static_assert(offsetof(EventEntry, length) == 28);
static_assert(offsetof(EventEntry, reserved32) == 32);
static_assert(offsetof(EventEntry, data) == 36);

struct EventRing {
  std::uint32_t write_index;        // 0 next entry the host fills, 0..59
  std::uint32_t reserved4;          // 4
  EventEntry entries[kEventEntries];
};
static_assert(sizeof(EventRing) == 8 + 60 * 2088);
static_assert(offsetof(EventRing, entries) == 8);

// Event types.
namespace event {
inline constexpr std::uint32_t kSerialData = 1;
inline constexpr std::uint32_t kStreamData = 2;
inline constexpr std::uint32_t kDatagram = 3;
inline constexpr std::uint32_t kConnected = 15;
inline constexpr std::uint32_t kAccepted = 16;
inline constexpr std::uint32_t kClosed = 17;
inline constexpr std::uint32_t kDeviceChange = 18;
}  // namespace event

// Port command codes.
namespace command {
inline constexpr std::uint32_t kWriteSerial = 1;
inline constexpr std::uint32_t kSend = 2;
inline constexpr std::uint32_t kSendDatagram = 3;
inline constexpr std::uint32_t kListen = 4;
inline constexpr std::uint32_t kNothing5 = 5;
inline constexpr std::uint32_t kConnect = 6;
inline constexpr std::uint32_t kCloseSocket = 8;
inline constexpr std::uint32_t kCloseSerial = 9;
inline constexpr std::uint32_t kRegisterAccepted = 10;
inline constexpr std::uint32_t kCloseSocketOnly = 11;
inline constexpr std::uint32_t kSetNonBlocking = 12;
inline constexpr std::uint32_t kKeepAlive = 13;
inline constexpr std::uint32_t kKeepAliveTimes = 14;
}  // namespace command

// Keep-alive times of command 14.
inline constexpr int kKeepAliveTimeMs = 2000;
inline constexpr int kKeepAliveIntervalMs = 6000;

}  // namespace netio
