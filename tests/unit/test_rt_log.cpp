// Rings, fatal error reports and the host message output on a shared block
// held in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/errors.hpp"
#include "platform/paths.hpp"
#include "rtlink/host_messages.hpp"
#include "rtlink/kernel_control.hpp"
#include "rtlink/link.hpp"
#include "rtlink/crash_dump.hpp"
#include "rtlink/rt_log.hpp"
#include <thread>
#include "support/temp_dir.hpp"

namespace {

struct Block {
  std::vector<std::uint64_t> mem = std::vector<std::uint64_t>(0x7000 / 8, 0);
  sb::View v{mem.data()};
};

TEST(Rings, ConsumeRuleTakesTheWrappedTextInTwoPieces) {
  Block b;
  char* data = reinterpret_cast<char*>(b.v.bytes(sb::kPrintData));
  std::memcpy(data + 4090, "abcdef", 6);
  std::memcpy(data, "0123456789", 10);
  b.v.set(sb::kPrintWrite, 10);
  b.v.set(sb::kPrintRead, 4090);
  EXPECT_EQ(rtlink::take_ring_piece(b.v, sb::kPrintRing), "abcdef");
  EXPECT_EQ(b.v.get(sb::kPrintRead), 0u);
  EXPECT_EQ(rtlink::take_ring_piece(b.v, sb::kPrintRing), "0123456789");
  EXPECT_EQ(b.v.get(sb::kPrintRead), 10u);
  EXPECT_EQ(rtlink::take_ring_piece(b.v, sb::kPrintRing), "");
}

TEST(Rings, IndexesOutOfRangeNeverReadOutside) {
  Block b;
  struct Case {
    std::uint32_t w, r;
  } cases[] = {{4096, 0}, {0xFFFFFFFF, 5}, {3, 0x80000000}, {9000, 9001}};
  for (auto& c : cases) {
    b.v.set(sb::kPrintWrite, c.w);
    b.v.set(sb::kPrintRead, c.r);
    std::string piece = rtlink::take_ring_piece(b.v, sb::kPrintRing);
    EXPECT_LE(piece.size(), 4095u);
    EXPECT_LT(b.v.get(sb::kPrintRead), 4096u);
  }
}

TEST(HostMessageRing, WritesWrapAndDropWhatDoesNotFit) {
  Block b;
  rtlink::HostMessages m;
  m.attach_ring(b.v);
  b.v.set(sb::kHostMsgWrite, 4090);
  b.v.set(sb::kHostMsgRead, 4090);
  EXPECT_TRUE(m.write_ring("0123456789"));
  EXPECT_EQ(b.v.get(sb::kHostMsgWrite), 4u);
  EXPECT_EQ(std::memcmp(b.v.bytes(sb::kHostMsgData) + 4090, "012345", 6), 0);
  EXPECT_EQ(std::memcmp(b.v.bytes(sb::kHostMsgData), "6789", 4), 0);
  // Free space is R - W - 2 = 4096 - 10 - 2 = 4084 now.
  EXPECT_FALSE(m.write_ring(std::string(4085, 'x')));
  EXPECT_EQ(b.v.get(sb::kHostMsgWrite), 4u);
  EXPECT_TRUE(m.write_ring(std::string(4084, 'x')));
  m.detach_ring();
  EXPECT_FALSE(m.write_ring("x"));
}

TEST(HostMessage, LongMessagesAreCutTo2047OnEveryOutput) {
  Block b;
  rtlink::HostMessages m;
  m.attach_ring(b.v);
  std::string big(3000, 'q');
  m.post_any_thread("%s", big.c_str());
  EXPECT_EQ(m.pending().take(), std::string(2047, 'q'));
  EXPECT_EQ(b.v.get(sb::kHostMsgWrite), 2047u);
}

TEST(PendingText, StaysBoundedWhenNobodyTakesIt) {
  rtlink::PendingText p;
  for (int i = 0; i < 2000; ++i) p.append(std::string(4095, 'a' + i % 26));
  std::string t = p.take();
  EXPECT_LE(t.size(), 1000000u);
  EXPECT_EQ(t.back(), static_cast<char>('a' + 1999 % 26));  // the newest text is kept
}

class FatalReport : public ::testing::Test {
 protected:
  Block b;
  kimage::KernelImage image;
  void SetUp() override {
    std::ifstream f(std::string(RTHOST_BINARY_DIR) + "/demo-home/rtkernel.elf", std::ios::binary);
    std::vector<std::uint8_t> elf((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(elf.empty());
    std::size_t n = elf.size();
    image.adopt(std::move(elf), 0, n);
  }
  void frame(std::uint64_t rip, std::vector<std::uint64_t> stack) {
    for (std::size_t i = 0; i < 19; ++i) b.v.set(sb::kRegisterFrame, i, 0x100 + i);
    b.v.set(sb::kRegisterFrame, sb::RIP, rip);
    for (std::size_t i = 0; i < 10; ++i) b.v.set(sb::kStackWords, i, i < stack.size() ? stack[i] : 0);
    b.v.set(sb::kFatalErrorNo, 13);
  }
};

// servo_tick of the demonstration kernel lies at 0xc000000b0 (rtkernel.nm).
TEST_F(FatalReport, GoldenTextWithRipEqualToTheFirstStackWord) {
  frame(0xc000000b4, {0xc000000b4, 0x1000, 0, 0x2000, 0, 0});
  EXPECT_EQ(rtlink::fatal_report(b.v, &image),
            "fator err no:13,rip:c000000b4h rsp:111h eflag:110h orig_rax:10dh\r\n"
            "rsi:10bh rdi:10ch rdx:10ah rcx:109h rax:108h\r\n"
            "r8:107h r9:106h r10:105h r11:104h r12:101h\r\n"
            "ss:112h cs:10fh rbx:103h rbp:102h r13:100h\r\n"
            "stack0:0x112\r\n"
            "stack0:0xc000000b4\r\n"
            "func:servo_tick:+4\r\n"
            "stack1:0x1000\r\n"
            "stack2:0x0\r\n"
            "stack3:0x2000\r\n");
}

TEST_F(FatalReport, RipApartFromTheStackAndNoImage) {
  frame(0x7777, {0x1000, 0, 0x2000, 0, 0});
  EXPECT_EQ(rtlink::fatal_report(b.v, nullptr),
            "fator err no:13,rip:7777h rsp:111h eflag:110h orig_rax:10dh\r\n"
            "rsi:10bh rdi:10ch rdx:10ah rcx:109h rax:108h\r\n"
            "r8:107h r9:106h r10:105h r11:104h r12:101h\r\n"
            "ss:112h cs:10fh rbx:103h rbp:102h r13:100h\r\n"
            "stack0:0x112\r\n"
            "stack1:0x7777\r\n"
            "stack1:0x1000\r\n"
            "stack2:0x0\r\n"
            "stack3:0x2000\r\n");
}

}  // namespace

namespace {

// Without a written dump the report names the fault address with one "0x".
TEST(CrashReport, FaultAddressHasOnePrefix) {
  rtlink::HostMessages m;
  platform::FaultInfo info;
  info.signo = 11;
  info.ip = 0x1234abcd;
  std::thread([&] { rtlink::crash_dump_filter(m, info); }).join();  // a thread that wrote no dump
  std::string text = m.pending().take();
  EXPECT_NE(text.find("Exception Address : 0x1234abcd\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("0x0x"), std::string::npos) << text;
}

}  // namespace
