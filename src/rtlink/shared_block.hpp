// Layout of the per-device shared block, as far as the host uses it.
//
// The block is plain memory shared with the RT kernel on another processor.
// All fields are little-endian. Fields are named here once, with their type;
// nothing else in the host spells an offset. Scalar fields go through the
// shm helpers (atomic, lock-free); 64-bit fields that sit on 4-byte
// boundaries are split into two ordered 32-bit halves.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/shm_atomic.hpp"

namespace sb {

struct U32 { std::size_t off; };
struct U64 { std::size_t off; };
struct U8Array { std::size_t off; std::size_t count; };
struct U32Array { std::size_t off; std::size_t count; };
struct U64Array { std::size_t off; std::size_t count; };
struct Bytes { std::size_t off; std::size_t size; };
struct Texts { std::size_t off; std::size_t count; std::size_t width; };  // char[count][width]

inline constexpr std::size_t kMinSize = 0x6078;
inline constexpr std::uint32_t kSharedLayoutMagic = 420133;
inline constexpr std::uint32_t kHostInterfaceMagic = 420118;
inline constexpr std::size_t kRingSize = 4096;

// Identification and kernel console.
inline constexpr U32 kLayoutMagic{0x0000};
inline constexpr U32 kHostMagic{0x000C};
inline constexpr U32 kPrintWrite{0x0010};
inline constexpr U32 kPrintRead{0x0014};
inline constexpr Bytes kPrintData{0x001C, kRingSize};
inline constexpr U32 kFatalErrorNo{0x101C};
inline constexpr U64Array kRegisterFrame{0x1030, 19};  // r13 r12 rbp rbx r11 r10 r9 r8 rax rcx rdx rsi rdi orig_rax rip cs eflags rsp ss
inline constexpr U64Array kStackWords{0x10C8, 10};
inline constexpr U32 kBuildStamp{0x1130};

// Register frame indexes.
enum Reg : std::size_t { R13, R12, RBP, RBX, R11, R10, R9, R8, RAX, RCX, RDX, RSI, RDI, ORIG_RAX, RIP, CS, EFLAGS, RSP, SS };

// Processor and memory configuration. Unless noted, the start sequence
// writes these (host); "driver" marks fields the driver or the kernel write.
// Several are values whose meaning is the kernel's business: the host only
// hands over the fixed value named beside the field (kStart...).
inline constexpr U32 kProcessorCount{0x113C};           // host: processors of the firmware table
inline constexpr U32 kHostProcessorCount{0x1140};       // driver
inline constexpr U32 kLastHostProcessorIndex{0x1144};   // host
inline constexpr U32 kLastHostProcessorApic{0x1148};    // host
inline constexpr U32 kProcessorReserved{0x114C};        // host: kStartProcessorReserved
inline constexpr U32 kRtProcessorIndex{0x1150};         // host
inline constexpr U32 kRtProcessorApic{0x1154};          // host
inline constexpr U32 kKernelTickBase{0x1158};           // host: kStartKernelTickBase
inline constexpr U32 kCpuUsage{0x1168};                 // host: configuration "cpuusage"
inline constexpr U32 kLayoutMarker{0x1178};             // host: kStartLayoutMarker
inline constexpr U64 kBootPageBase{0x1180};             // host: 0, or the boot image scan's value
inline constexpr U64 kBootTableAddress{0x1188};         // host: 0, or the boot image scan's value
inline constexpr U64 kBootTablePage{0x1190};            // host: 0, or the boot image scan's value
inline constexpr U64 kKernelAreaSize0{0x1198};          // host: kStartKernelAreaSize0
inline constexpr U64 kKernelAreaSize1{0x11A0};          // host: kStartKernelAreaSize1
inline constexpr U64 kKernelAreaSize2{0x11A8};          // host: kStartKernelAreaSize2
inline constexpr U64 kKernelUpperBase{0x11B0};          // host: kStartKernelUpperBase
inline constexpr U64 kDataWindowStart{0x11B8};          // host: kDataWindowAddress
inline constexpr U64 kKernelWindowStart{0x11C0};        // host: kKernelWindowAddress
inline constexpr U64 kMaxBootImageSize{0x11C8};         // host: kStartMaxBootImageSize
inline constexpr U64 kKernelWindowRequested{0x11D0};    // host: kStartKernelWindowRequest, raised to the image extent
inline constexpr U64 kHostSharedReserve{0x11D8};        // host: kStartHostSharedReserve
inline constexpr U64 kKernelWindowSize{0x11E0};         // host: as mapped
inline constexpr U64 kDataWindowSize{0x11E8};           // host: configuration "memory"
inline constexpr U64 kDriverMemorySize{0x11F0};         // driver
inline constexpr U32 kMailboxSlotCount{0x1204};         // host: kStartMailboxSlotCount
inline constexpr U32 kKernelErrorCode{0x127C};          // host writes 0, driver names a failed start
inline constexpr U32 kKernelStarted{0x1280};            // driver
inline constexpr U32 kRtState{0x1284};                  // driver
inline constexpr U64 kOutsideWindowOffset{0x1294};      // driver
inline constexpr U64 kKernelWindowBase{0x12D4};         // host: kKernelWindowAddress
inline constexpr U64 kKernelWindowHost{0x12E4};         // host
inline constexpr U64 kDataWindowBase{0x12F4};           // host: kDataWindowAddress
inline constexpr U64 kDataWindowAlias{0x1314};          // host: kDataWindowAddress
inline constexpr U8Array kProcessorReady{0x15D0, 64};   // driver
inline constexpr Bytes kExecutableDir{0x1690, 256};
inline constexpr Texts kRemovableDrives{0x1890, 2, 16};
inline constexpr U32Array kRenderTargetOffset{0x1A44, 8};
inline constexpr U32Array kRenderTargetPitch{0x1A64, 8};

// Cards and configuration.
inline constexpr U32Array kSerialPorts{0x1B08, 16};
inline constexpr U32 kRealCardCount{0x1B48};
inline constexpr U32 kVirtualCardCount{0x1B4C};
inline constexpr U32 kTotalCardCount{0x1B50};
inline constexpr U32Array kCardErrorFlag{0x1B54, 16};
inline constexpr U32Array kCardTypeCode{0x1BD4, 16};
inline constexpr U32Array kCardSubId{0x1C14, 16};
inline constexpr U32Array kBoardNumber{0x1C54, 16};
inline constexpr U32Array kSerialNumber{0x1C94, 16};
inline constexpr U32Array kCardSlotIndex{0x1D14, 16};
inline constexpr U32Array kCardSizeValue{0x1F14, 16};
inline constexpr U32Array kKernelCardNumber{0x2214, 16};
inline constexpr U32Array kSlotZero{0x2294, 16};
inline constexpr Texts kVirtualCardNames{0x2394, 8, 128};
inline constexpr U32Array kVirtualCardTypeIds{0x2794, 8};
inline constexpr U32Array kVirtualCardSetValues{0x27B4, 8};
inline constexpr U32Array kVirtualCardSlots{0x27D4, 8};
inline constexpr Bytes kConfigBlock{0x27F4, 4096};
inline constexpr U64 kRegionReserved{0x3FF4};          // host: 0 before a start
inline constexpr U64 kHostCallRegionOffset{0x3FFC};     // host writes 0, the kernel publishes
inline constexpr U64 kVrAreaOffset{0x4054};
inline constexpr U32 kVrAreaSize{0x405C};
inline constexpr U32 kVrSaveRequest{0x4060};            // driver sets, host clears
inline constexpr U32 kHostMsgWrite{0x4064};
inline constexpr U32 kHostMsgRead{0x4068};
inline constexpr Bytes kHostMsgData{0x406C, kRingSize};
inline constexpr U32 kLogWrite{0x506C};
inline constexpr U32 kLogRead{0x5070};
inline constexpr U32 kLogWaitId{0x5074};
inline constexpr Bytes kLogData{0x5078, kRingSize};

static_assert(kLogData.off + kLogData.size <= kMinSize + 0x1000);
static_assert(kPrintData.off + kPrintData.size == kFatalErrorNo.off);
static_assert(kRegisterFrame.off + 19 * 8 == kStackWords.off);
static_assert(kStackWords.off + 10 * 8 <= kBuildStamp.off);
static_assert(kHostMsgData.off + kRingSize == kLogWrite.off);
static_assert(kConfigBlock.off + kConfigBlock.size <= kRegionReserved.off);

// The values the start sequence writes into the fields above.
inline constexpr std::uint64_t kKernelWindowAddress = 0xC00000000ull;  // kernel-side address of the kernel window
inline constexpr std::uint64_t kDataWindowAddress = 0xC40000000ull;    // kernel-side address of the data window
inline constexpr std::uint32_t kStartProcessorReserved = 0;
inline constexpr std::uint32_t kStartKernelTickBase = 10000;
inline constexpr std::uint32_t kStartLayoutMarker = 0xF1F2F3F4u;
inline constexpr std::uint64_t kStartKernelAreaSize0 = 0x20000;
inline constexpr std::uint64_t kStartKernelAreaSize1 = 0x20000;
inline constexpr std::uint64_t kStartKernelAreaSize2 = 0x30000;
inline constexpr std::uint64_t kStartKernelUpperBase = 0xC20000000ull;
inline constexpr std::uint64_t kStartMaxBootImageSize = 0x1000;
inline constexpr std::uint64_t kStartKernelWindowRequest = 0x10000000;
inline constexpr std::uint64_t kStartHostSharedReserve = 0x1000000;
inline constexpr std::uint32_t kStartMailboxSlotCount = 20;

// The configuration block at kConfigBlock: handed over unchanged at every
// start (host). Little-endian 32-bit fields; everything else is 0.
struct ConfigBlock {
  std::uint32_t hmi_num;            // 0x00 "hminum"
  std::uint32_t hmi_size;           // 0x04 "hmisize"
  std::uint32_t kylat_num;          // 0x08 "kylatnum"
  std::uint32_t kylat_size;         // 0x0C "kylatsize"
  std::uint32_t kar_size;           // 0x10 "karsize"
  std::uint32_t com_port_max;       // 0x14 "comportmax"
  std::uint32_t eth_port_max;       // 0x18 "ethportmax"
  std::uint32_t eth_custom_max;     // 0x1C "ethcustommax"
  std::uint32_t reserved20[2];      // 0x20
  std::uint32_t task_num;           // 0x28 "tasknum"
  std::uint32_t array_space;        // 0x2C "arrayspace"
  std::uint32_t sub_max;            // 0x30 "submax"
  std::uint32_t reserved34[2];      // 0x34
  std::uint32_t kyobj_max;          // 0x3C "kyobjmax"
  std::uint32_t solid3d_max;        // 0x40 "solid3dmax"
  std::uint8_t reserved44[4096 - 0x44];
};
static_assert(std::endian::native == std::endian::little, "the block is copied as it is");
static_assert(sizeof(ConfigBlock) == kConfigBlock.size);
static_assert(offsetof(ConfigBlock, hmi_size) == 0x04);
static_assert(offsetof(ConfigBlock, kar_size) == 0x10);
static_assert(offsetof(ConfigBlock, eth_custom_max) == 0x1C);
static_assert(offsetof(ConfigBlock, task_num) == 0x28);
static_assert(offsetof(ConfigBlock, sub_max) == 0x30);
static_assert(offsetof(ConfigBlock, kyobj_max) == 0x3C);
static_assert(offsetof(ConfigBlock, solid3d_max) == 0x40);
static_assert(offsetof(ConfigBlock, reserved44) == 0x44);

// The configured maximum number of 3D solids as the render reads it at
// every scene: the configuration block's field, in place.
inline constexpr U32 kSolid3dMax{kConfigBlock.off + offsetof(ConfigBlock, solid3d_max)};
static_assert(kSolid3dMax.off == 0x2834);

// A ring of the shared block: writer index, reader index, data.
struct Ring {
  U32 write;
  U32 read;
  Bytes data;
};
inline constexpr Ring kPrintRing{kPrintWrite, kPrintRead, kPrintData};
inline constexpr Ring kHostMsgRing{kHostMsgWrite, kHostMsgRead, kHostMsgData};
inline constexpr Ring kLogRing{kLogWrite, kLogRead, kLogData};

// Typed view of a mapped shared block.
class View {
 public:
  View() = default;
  explicit View(void* base) : base_(static_cast<std::uint8_t*>(base)) {}
  explicit operator bool() const { return base_ != nullptr; }
  std::uint8_t* base() const { return base_; }

  std::uint32_t get(U32 f) const { return shm::load_acquire(shm::at<std::uint32_t>(base_, f.off)); }
  void set(U32 f, std::uint32_t v) const { shm::publish(shm::at<std::uint32_t>(base_, f.off), v); }
  std::uint64_t get(U64 f) const {
    if (f.off % 8 == 0) return shm::load_acquire(shm::at<std::uint64_t>(base_, f.off));
    return shm::load_u64_split(base_, f.off);
  }
  void set(U64 f, std::uint64_t v) const {
    if (f.off % 8 == 0) shm::publish(shm::at<std::uint64_t>(base_, f.off), v);
    else shm::store_u64_split(base_, f.off, v);
  }
  std::uint32_t get(U32Array a, std::size_t i) const { return get(U32{a.off + 4 * i}); }
  void set(U32Array a, std::size_t i, std::uint32_t v) const { set(U32{a.off + 4 * i}, v); }
  std::uint64_t get(U64Array a, std::size_t i) const { return get(U64{a.off + 8 * i}); }
  void set(U64Array a, std::size_t i, std::uint64_t v) const { set(U64{a.off + 8 * i}, v); }
  std::uint8_t get(U8Array a, std::size_t i) const { return shm::load_acquire(base_ + a.off + i); }
  void set(U8Array a, std::size_t i, std::uint8_t v) const { shm::publish(base_ + a.off + i, v); }
  std::uint8_t* bytes(Bytes b) const { return base_ + b.off; }
  char* text(Texts t, std::size_t i) const { return reinterpret_cast<char*>(base_ + t.off + i * t.width); }
  // Copies s into a fixed text field, cut so that the terminating NUL fits.
  void set_text(Bytes b, std::string_view s) const {
    std::size_t n = s.size() < b.size ? s.size() : b.size - 1;
    std::memcpy(base_ + b.off, s.data(), n);
    base_[b.off + n] = 0;
  }

 private:
  std::uint8_t* base_ = nullptr;
};

}  // namespace sb
