// The packet layer: raw Ethernet frames on a network adapter through the
// packet capture library (libpcap), loaded at run time like any platform
// library, so that a machine without it still runs the host and only the
// adapters cannot be opened.
//
// An adapter is opened promiscuous, in immediate mode (a frame is handed
// over as soon as it arrives), with a capture buffer of kCaptureBufferBytes, a filter
// that lets only EtherCAT frames (EtherType 0x88A4) through, and inbound
// direction only, so that the frames the host sends are not looped back to
// its own receiver. Reception is non-blocking: the receiver waits on
// read_fd() and then takes every frame the buffer holds.
#pragma once
#include <pcap/pcap.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ecat {

// The capture keeps each frame in a slot of the whole snap length (some
// 2.1 KB), where a buffer of packed records holds a minimum-size frame in
// 80 bytes: 8 MiB hold some 3,800 frames (190 ms at 20 kHz), about what
// 512000 bytes of packed records of minimum-size frames hold, so that a
// receive thread held up for a while loses nothing.
inline constexpr int kCaptureBufferBytes = 8 << 20;
// Frames longer than this are not delivered; capturing one byte more tells
// a frame of 2049 bytes or more from one of exactly 2048.
inline constexpr int kCaptureSnapLength = 2049;
inline constexpr const char* kEthercatFilter = "ether proto 0x88a4";

// The entry points the frame service uses, resolved by name in this order.
#define RTHOST_PACKET_ENTRY_POINTS(X) \
  X(pcap_findalldevs)                 \
  X(pcap_freealldevs)                 \
  X(pcap_create)                      \
  X(pcap_set_snaplen)                 \
  X(pcap_set_promisc)                 \
  X(pcap_set_immediate_mode)          \
  X(pcap_set_buffer_size)             \
  X(pcap_activate)                    \
  X(pcap_datalink)                    \
  X(pcap_setdirection)                \
  X(pcap_setnonblock)                 \
  X(pcap_get_selectable_fd)           \
  X(pcap_compile)                     \
  X(pcap_setfilter)                   \
  X(pcap_freecode)                    \
  X(pcap_dispatch)                    \
  X(pcap_inject)                      \
  X(pcap_stats)                       \
  X(pcap_geterr)                      \
  X(pcap_close)

// The packet library table: the library handle and its entry points.
// RTHOST_PACKET_LIBRARY names another file to load instead of libpcap.
std::string packet_library_from_environment();

class PacketLibrary {
 public:
  PacketLibrary() = default;
  ~PacketLibrary() { unload(); }
  PacketLibrary(const PacketLibrary&) = delete;
  PacketLibrary& operator=(const PacketLibrary&) = delete;

  // Loads the library (the named file, else libpcap by its shared-object
  // names) and resolves every entry point; when one is missing the library
  // is unloaded and the table cleared.
  bool load(const std::string& file = {});
  void unload();
  bool loaded() const { return handle_ != nullptr; }
  // What the last load() failed on.
  const std::string& error() const { return error_; }

#define RTHOST_PACKET_MEMBER(name) decltype(&::name) name = nullptr;
  RTHOST_PACKET_ENTRY_POINTS(RTHOST_PACKET_MEMBER)
#undef RTHOST_PACKET_MEMBER

 private:
  void clear();
  void* handle_ = nullptr;
  std::string error_;
};

// The adapter names the library lists, in its order; nullopt when the list
// cannot be read.
std::optional<std::vector<std::string>> adapter_names(const PacketLibrary& lib, std::string* error = nullptr);

// The interface's current hardware address; nullopt when it has none of
// Ethernet's 6 bytes.
std::optional<std::array<std::uint8_t, 6>> hardware_address(const std::string& interface_name);

// One captured frame as the capture hands it over.
struct CapturedFrame {
  const std::uint8_t* data;
  std::uint32_t captured;  // bytes at data
  std::uint32_t on_wire;   // the frame's length on the wire
};

// One opened adapter of the packet library. Not copyable; closed with the
// object. Like the library's own handles it serves one call at a time: its
// owner serialises dispatch, send and the rest.
class PacketAdapter {
 public:
  explicit PacketAdapter(const PacketLibrary& lib) : lib_(lib) {}
  ~PacketAdapter() { close(); }
  PacketAdapter(const PacketAdapter&) = delete;
  PacketAdapter& operator=(const PacketAdapter&) = delete;

  // Opens the named interface for EtherCAT: false (with the reason) when it
  // cannot be activated, is not Ethernet, has no hardware address or cannot
  // be limited to inbound frames.
  bool open(const std::string& name, std::string* why);
  void close();
  bool is_open() const { return p_ != nullptr; }
  const std::array<std::uint8_t, 6>& mac() const { return mac_; }
  // False when the EtherType filter could not be set (every frame then
  // reaches the host, which filters again).
  bool filtered() const { return filtered_; }

  // Readable when frames wait in the capture buffer.
  int read_fd() const { return fd_; }
  // Hands every frame waiting in the buffer to fn(user, frame); the count,
  // or -1 on a failure of the capture (error() says which).
  using FrameFn = void (*)(void* user, const CapturedFrame& frame);
  int dispatch(FrameFn fn, void* user);
  // Sends one frame as it is: true when the whole frame was taken.
  bool send(const void* frame, std::size_t n);
  // Frames the capture buffer dropped since the open (no room).
  std::optional<std::uint64_t> dropped();
  std::string error() const;

 private:
  const PacketLibrary& lib_;
  pcap_t* p_ = nullptr;
  int fd_ = -1;
  bool filtered_ = false;
  std::array<std::uint8_t, 6> mac_{};
};

}  // namespace ecat
