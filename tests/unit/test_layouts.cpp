// Golden layouts of the records shared with the kernel: each field written
// through its declaration lands at the byte offset the kernel reads.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hostcall/layout.hpp"
#include "netio/port_layout.hpp"
#include "platform/le.hpp"
#include "render/records.hpp"
#include "rtlink/shared_block.hpp"
#include "vision/mailbox_layout.hpp"

namespace {

// Writes a distinctive value through a declared field or struct member, then reads the raw bytes
// at a literal offset with the le:: helpers. The declarations and the literals are two independent
// statements of the same layout, so moving, resizing or reordering a field makes them disagree.
// Every test owns a zeroed buffer and shares no state with the others. Where records repeat, a
// high index is used, so that a wrong record size shows up as a shifted address.
TEST(SharedBlockLayout, FieldsLandAtTheirOffsets) {
  // Storage in 64-bit words gives the block 8-byte alignment; 0x7000 bytes reach past the highest
  // offset tested here, 0x5078.
  std::vector<std::uint64_t> mem(0x7000 / 8, 0);
  auto* bytes = reinterpret_cast<std::uint8_t*>(mem.data());
  sb::View v(mem.data());
  struct U32Case {
    sb::U32 f;
    std::size_t off;
  } u32s[] = {{sb::kLayoutMagic, 0x0000},  {sb::kHostMagic, 0x000C},      {sb::kPrintWrite, 0x0010},
              {sb::kPrintRead, 0x0014},    {sb::kFatalErrorNo, 0x101C},    {sb::kBuildStamp, 0x1130},
              {sb::kProcessorCount, 0x113C}, {sb::kHostProcessorCount, 0x1140}, {sb::kRtProcessorApic, 0x1154},
              {sb::kCpuUsage, 0x1168},     {sb::kLayoutMarker, 0x1178},          {sb::kKernelErrorCode, 0x127C},
              {sb::kKernelStarted, 0x1280}, {sb::kRtState, 0x1284},       {sb::kRealCardCount, 0x1B48},
              {sb::kTotalCardCount, 0x1B50}, {sb::kVrAreaSize, 0x405C},   {sb::kVrSaveRequest, 0x4060},
              {sb::kHostMsgWrite, 0x4064}, {sb::kLogWrite, 0x506C},        {sb::kLogWaitId, 0x5074},
              {sb::kProcessorReserved, 0x114C}, {sb::kKernelTickBase, 0x1158}, {sb::kMailboxSlotCount, 0x1204}};
  for (auto& c : u32s) {
    // Clearing before each write matters because every case stores the same value: a field that
    // landed on an offset tested earlier would otherwise leave old bytes that still compare equal.
    std::memset(bytes, 0, 0x7000);
    v.set(c.f, 0xA1B2C3D4u);
    EXPECT_EQ(le::u32(bytes + c.off), 0xA1B2C3D4u) << std::hex << c.off;
  }
  // Several of these 64-bit fields sit on 4-byte boundaries only: 0x1294, 0x12D4 and 0x3FFC all
  // leave 4 when divided by 8. Natural alignment of a 64-bit member would move them, so the
  // declarations must keep the exact offset.
  struct U64Case {
    sb::U64 f;
    std::size_t off;
  } u64s[] = {{sb::kBootPageBase, 0x1180},      {sb::kMaxBootImageSize, 0x11C8}, {sb::kKernelWindowRequested, 0x11D0},
              {sb::kKernelWindowSize, 0x11E0},  {sb::kDataWindowSize, 0x11E8},   {sb::kDriverMemorySize, 0x11F0},
              {sb::kOutsideWindowOffset, 0x1294}, {sb::kKernelWindowBase, 0x12D4}, {sb::kKernelWindowHost, 0x12E4},
              {sb::kDataWindowBase, 0x12F4},    {sb::kHostCallRegionOffset, 0x3FFC}, {sb::kVrAreaOffset, 0x4054},
              {sb::kKernelAreaSize0, 0x1198},   {sb::kKernelAreaSize1, 0x11A0},  {sb::kKernelAreaSize2, 0x11A8},
              {sb::kKernelUpperBase, 0x11B0},   {sb::kDataWindowStart, 0x11B8},  {sb::kKernelWindowStart, 0x11C0},
              {sb::kHostSharedReserve, 0x11D8}, {sb::kDataWindowAlias, 0x1314},  {sb::kRegionReserved, 0x3FF4}};
  for (auto& c : u64s) {
    std::memset(bytes, 0, 0x7000);
    v.set(c.f, 0x0102030405060708ull);
    EXPECT_EQ(le::u64(bytes + c.off), 0x0102030405060708ull) << std::hex << c.off;
    // Reading back through the view checks that get and set agree on the place as well as on the
    // width.
    EXPECT_EQ(v.get(c.f), 0x0102030405060708ull);
  }
  std::memset(bytes, 0, 0x7000);
  // Array fields take an index, and the literal pins both base and stride: RIP must be word 14 of
  // the frame, at 0x1030 + 112 = 0x10A0.
  v.set(sb::kRegisterFrame, sb::RIP, 0x77);
  EXPECT_EQ(le::u64(bytes + 0x1030 + 14 * 8), 0x77u);
  v.set(sb::kStackWords, 9, 0x99);
  EXPECT_EQ(le::u64(bytes + 0x10C8 + 9 * 8), 0x99u);
  v.set(sb::kCardTypeCode, 15, 5);
  EXPECT_EQ(le::u32(bytes + 0x1BD4 + 60), 5u);
  // The ready flags are one byte apart, unlike the 4-byte card codes above: entry 63 is at 0x15D0
  // + 63 = 0x160F.
  v.set(sb::kProcessorReady, 63, 1);
  EXPECT_EQ(bytes[0x15D0 + 63], 1);
  // Text fields are checked by address alone. A virtual card name takes 128 bytes, so entry 7
  // starts 896 bytes into its table, while a removable drive entry takes 16.
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(v.text(sb::kVirtualCardNames, 7)) - bytes, 0x2394 + 7 * 128);
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(v.text(sb::kRemovableDrives, 1)) - bytes, 0x1890 + 16);
  EXPECT_EQ(v.bytes(sb::kConfigBlock) - bytes, 0x27F4);
  EXPECT_EQ(v.bytes(sb::kLogData) - bytes, 0x5078);
}

TEST(SharedBlockLayout, RenderFields) {
  std::vector<std::uint64_t> mem(0x7000 / 8, 0);
  auto* bytes = reinterpret_cast<std::uint8_t*>(mem.data());
  sb::View v(mem.data());
  v.set(sb::kSolid3dMax, 128);
  v.set(sb::kRenderTargetOffset, 7, 0x11223344u);
  // The pitch is stored in an unsigned field but carries a sign: -640 goes in as 0xFFFFFD80 and
  // must come back as -640 when read as signed.
  v.set(sb::kRenderTargetPitch, 7, static_cast<std::uint32_t>(-640));
  EXPECT_EQ(le::u32(bytes + 0x2834), 128u);
  // Entry 7 ends at 0x1A44 + 32 = 0x1A64, which is exactly where the pitch table begins, so a
  // wider or longer offset table would overlap it.
  EXPECT_EQ(le::u32(bytes + 0x1A44 + 4 * 7), 0x11223344u);
  EXPECT_EQ(le::i32(bytes + 0x1A64 + 4 * 7), -640);
}

// Scene records and primitive groups as the kernel lays them out: every
// field the render reads, written through its declaration, at its byte.
TEST(RenderLayout, SceneRecordBytes) {
  // The third record is used so that the compiler's sizeof and the literal 1280 must agree; with a
  // different struct size, s and b would point to different places.
  std::vector<std::uint8_t> mem(3 * sizeof(render::SceneRecord), 0);
  auto* s = reinterpret_cast<render::SceneRecord*>(mem.data()) + 2;
  const std::uint8_t* b = mem.data() + 2 * 1280;
  s->valid = 1;
  // The second projection comes before the first in the record: its element 15 is at 0x040 + 60 =
  // 0x07C, and the first starts at 0x098.
  s->second_projection[15] = 2.0f;
  s->first_projection[0] = 3.0f;
  s->x0 = -4;
  s->y0 = 5;
  s->width = 640;
  s->height = 480;
  s->light_model_ambient[3] = 6.0f;
  s->light_model_local_viewer[0] = 7.0f;
  s->light_model_two_side[0] = 8.0f;
  // Lights repeat every 116 bytes. The enabled byte of light 3 is at 0x162 + 348, two bytes before
  // that light's ambient values.
  s->lights[3].enabled = 1;
  s->lights[3].ambient[0] = 9.0f;
  s->lights[7].spot_cutoff[0] = 10.0f;
  // Copying the four bytes out avoids reading the byte buffer through a float pointer, which the
  // aliasing rules do not allow.
  auto f32 = [](const std::uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
  };
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(f32(b + 0x040 + 60), 2.0f);
  EXPECT_EQ(f32(b + 0x098), 3.0f);
  EXPECT_EQ(le::i32(b + 0x0D8), -4);
  EXPECT_EQ(le::i32(b + 0x0DC), 5);
  EXPECT_EQ(le::i32(b + 0x0E0), 640);
  EXPECT_EQ(le::i32(b + 0x0E4), 480);
  EXPECT_EQ(f32(b + 0x130 + 12), 6.0f);
  EXPECT_EQ(f32(b + 0x140), 7.0f);
  EXPECT_EQ(f32(b + 0x150), 8.0f);
  EXPECT_EQ(b[0x162 + 3 * 116], 1);
  EXPECT_EQ(f32(b + 0x164 + 3 * 116), 9.0f);
  // Light 7 starts its parameters at 356 + 812 = 1168, and the spot cutoff lies six 16-byte slots
  // further, at 1264.
  EXPECT_EQ(f32(b + 0x164 + 7 * 116 + 6 * 16), 10.0f);
  EXPECT_EQ(0x164 + 7 * 116 + 7 * 16, 1280);  // the last light's parameters end the record
}

TEST(RenderLayout, PrimitiveGroupBytes) {
  std::vector<std::uint8_t> mem(2 * sizeof(render::PrimitiveGroup), 0);
  auto* g = reinterpret_cast<render::PrimitiveGroup*>(mem.data()) + 1;
  // One group is 5276 bytes up to the primitives, then 6 * 40964 for the primitives, then 4 more,
  // which makes 251064. Group 1 is used so that this total is checked too.
  const std::uint8_t* b = mem.data() + 251064;
  g->head.pass = 2;
  g->head.style = 5;
  // The face is a 16-bit field, so -1 must read back as 0xFFFF with no spill into the ambient
  // values at 0x0024.
  g->head.material_face = -1;
  g->head.ambient[0] = 1.0f;
  g->head.colour_indexes[2] = 2.0f;
  g->head.shininess[0] = 3.0f;
  g->head.primitive_count = 6;
  g->primitives[5].head.mode = 7;
  g->primitives[5].head.vertex_count = 1024;
  // This float is the very end of a primitive: 4 head bytes + 1023 * 40 + 36 = 40960, and four
  // more bytes give the 40964 stride.
  g->primitives[5].vertices[1023].colour[3] = 0.5f;
  g->primitives[1].vertices[2].normal[1] = 4.0f;
  auto f32 = [](const std::uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
  };
  EXPECT_EQ(b[0x0002], 2);
  EXPECT_EQ(le::i32(b + 0x001C), 5);
  EXPECT_EQ(le::u16(b + 0x0020), 0xFFFF);
  EXPECT_EQ(f32(b + 0x0024), 1.0f);
  EXPECT_EQ(f32(b + 0x0084 + 8), 2.0f);
  EXPECT_EQ(f32(b + 0x0064), 3.0f);
  EXPECT_EQ(le::u16(b + 0x1498), 6);
  const std::uint8_t* p5 = b + 0x149C + 5 * 40964;
  EXPECT_EQ(p5[0], 7);
  EXPECT_EQ(le::u16(p5 + 2), 1024);
  EXPECT_EQ(f32(p5 + 4 + 1023 * 40 + 36), 0.5f);
  // In a 40-byte vertex normal[1] is at 16 and colour[3] at 36, so an inserted vertex member would
  // break one of the two checks.
  EXPECT_EQ(f32(b + 0x149C + 40964 + 4 + 2 * 40 + 16), 4.0f);
}

TEST(HostCallLayout, EntryAndQueueBytes) {
  // Room for five queues, because the last one, index 4, is the one tested.
  std::vector<std::uint64_t> mem(sizeof(hc::Queue) * 5 / 8, 0);
  auto* region = reinterpret_cast<std::uint8_t*>(mem.data());
  hc::Queue* q4 = hc::queue_at(region, 4);
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(q4) - region, 4 * 70416);
  hc::Entry& e = q4->entries[31];
  // A queue is a 16-byte head and 32 entries of 2200 bytes: 16 + 70400 = 70416, so entry 31 is the
  // last that fits.
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(&e) - region, 4 * 70416 + 16 + 31 * 2200);
  e.v[1] = 0x1122334455667788ull;
  e.r[2] = 5;
  // The data bytes start at 0x98, and 152 + 2048 = 2200, so index 2047 is the entry's last byte.
  e.d[2047] = 0xEE;
  const std::uint8_t* eb = reinterpret_cast<const std::uint8_t*>(&e);
  EXPECT_EQ(le::u32(eb + 0x60), 0x55667788u);  // V1 as signed 32-bit: its first four bytes
  EXPECT_EQ(le::u64(eb + 0x90), 5u);
  EXPECT_EQ(eb[0x98 + 2047], 0xEE);
}

TEST(MailboxLayout, SlotHalves) {
  std::vector<std::uint64_t> mem(mbx::kMailboxAreaSize / 8, 0);
  auto* area = reinterpret_cast<std::uint8_t*>(mem.data());
  mbx::Slot* s = mbx::slot_at(area, 19);
  // The response lies ahead of the request in a slot: its length is at byte 12, the request's
  // command at 2056. Swapping the two halves would still compile, and these offsets catch it.
  s->request.command = -2;
  s->response.length = 7;
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(s) - area, 19 * 4096);
  EXPECT_EQ(le::i32(area + 19 * 4096 + 2056), -2);
  EXPECT_EQ(le::i32(area + 19 * 4096 + 12), 7);
}

// The port service's rings: fields written through the structs land at
// the bytes the kernel reads.
TEST(PortRingLayout, CommandAndEventEntries) {
  // The extra word covers the remainder if the ring's size is not a multiple of eight.
  std::vector<std::uint64_t> cmem(sizeof(netio::CommandRing) / 8 + 1, 0);
  auto* cbytes = reinterpret_cast<std::uint8_t*>(cmem.data());
  auto* cr = reinterpret_cast<netio::CommandRing*>(cbytes);
  cr->wait_id = 0x51;
  netio::CommandEntry& c = cr->entries[47];
  c.channel = -3;
  c.handle = 0x1122334455667788ull;
  c.code = 14;
  c.port = 0xABCD;
  c.address = 0x0100007F;
  c.data[2047] = 0xEE;
  // In a command the length follows the data: 28 + 2048 = 2076, and its four bytes complete the
  // 2080-byte stride.
  c.length = 2048;
  const std::uint8_t* cb = cbytes + 16 + 47 * 2080;
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(&c), cb);
  EXPECT_EQ(le::u32(cbytes + 8), 0x51u);
  EXPECT_EQ(le::i32(cb + 4), -3);
  EXPECT_EQ(le::u64(cb + 8), 0x1122334455667788ull);
  EXPECT_EQ(le::u32(cb + 16), 14u);
  EXPECT_EQ(le::u16(cb + 20), 0xABCDu);
  EXPECT_EQ(le::u32(cb + 24), 0x0100007Fu);
  EXPECT_EQ(cb[28 + 2047], 0xEE);
  EXPECT_EQ(le::i32(cb + 2076), 2048);

  std::vector<std::uint64_t> emem(sizeof(netio::EventRing) / 8 + 1, 0);
  auto* ebytes = reinterpret_cast<std::uint8_t*>(emem.data());
  auto* er = reinterpret_cast<netio::EventRing*>(ebytes);
  er->write_index = 59;
  netio::EventEntry& e = er->entries[59];
  e.posted = 1;
  e.channel = 7;
  // All ones in the handle prove that the full eight bytes are stored, and the type at byte 16
  // must not overlap them.
  e.handle = ~0ull;
  e.type = netio::event::kAccepted;
  e.port = 0x1234;
  e.address = 0x0200007F;
  e.length = 0x7FF;
  e.data[2047] = 0xDD;
  // Events differ from commands: the ring head is 8 bytes instead of 16, the stride is 2088, and
  // the length stands before the data, at 28 instead of 2076.
  const std::uint8_t* eb = ebytes + 8 + 59 * 2088;
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(&e), eb);
  EXPECT_EQ(le::u32(ebytes), 59u);
  EXPECT_EQ(le::u32(eb), 1u);
  EXPECT_EQ(le::i32(eb + 4), 7);
  EXPECT_EQ(le::u64(eb + 8), ~0ull);
  EXPECT_EQ(le::u32(eb + 16), 16u);
  EXPECT_EQ(le::u16(eb + 20), 0x1234u);
  EXPECT_EQ(le::u32(eb + 24), 0x0200007Fu);
  EXPECT_EQ(le::i32(eb + 28), 0x7FF);
  EXPECT_EQ(eb[36 + 2047], 0xDD);
}

}  // namespace
