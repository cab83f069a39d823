// Kernel and boot image loading: key, container checks, ELF extent/copy,
// symbol lookup, flat kernel and the boot image hand-over.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "platform/le.hpp"
#include "platform/rt_device.hpp"
#include "platform/rt_protocol.hpp"
#include "rtlink/kernel_image.hpp"
#include "support/capture_view.hpp"
#include "rtlink/shared_block.hpp"
#include "support/temp_dir.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Holds 64 hex digits, the first half in upper case and the second in lower case, so tests that
// load this key also need both cases to parse.
const char* const kTestKeyText = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";

// A file that does not open gives an empty vector, not an error, so callers check the size first.
// The callers all sit inside the RTHOST_ELFKERNEL_DIR block, hence maybe_unused for builds without
// it.
[[maybe_unused]] Bytes slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
// The stream is a temporary, so the file is truncated, written and closed before put returns and
// can be loaded on the next line. An existing file of the same name is replaced.
void put(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
void put_text(const std::string& path, const std::string& s) { std::ofstream(path, std::ios::binary) << s; }

// Dereferences the parse result unchecked, so kTestKeyText has to stay a valid key.
rijndael::Cipher test_cipher() { return rijndael::Cipher(*kimage::parse_key_text(kTestKeyText)); }

// ---- synthetic ELF images --------------------------------------------------------

constexpr std::size_t kEhdr = 64, kPhdr = 56, kShdr = 64, kSym = 24;

struct Seg {
  std::uint32_t type;
  std::uint64_t offset, vaddr, filesz, memsz;
};

// Header + program headers at 64; segment file bytes are filled with
// 0x10 + segment index so that copies can be told apart.
Bytes elf_with_segments(const std::vector<Seg>& segs, std::size_t file_size) {
  // The buffer must hold the ELF header and the program headers, at least 64 + 56 * segs.size()
  // bytes, because the writes below are not bounds-checked. Segment offsets and sizes, in
  // contrast, may be nonsense.
  Bytes b(file_size, 0);
  const std::uint8_t magic[4] = {0x7F, 'E', 'L', 'F'};
  std::memcpy(b.data(), magic, 4);
  b[4] = 2;  // ELFCLASS64
  b[5] = 1;  // little-endian
  // e_phoff is at 32 and e_phnum at 56. The entry size field at 54 stays 0, so a reader has to
  // take 56 bytes per program header as given.
  le::put64(&b[32], kEhdr);
  le::put16(&b[56], static_cast<std::uint16_t>(segs.size()));
  for (std::size_t i = 0; i < segs.size(); ++i) {
    std::uint8_t* ph = &b[kEhdr + i * kPhdr];
    le::put32(ph + 0, segs[i].type);
    le::put64(ph + 8, segs[i].offset);
    le::put64(ph + 16, segs[i].vaddr);
    le::put64(ph + 32, segs[i].filesz);
    le::put64(ph + 40, segs[i].memsz);
    // The offset is compared with file_size before the subtraction, so an offset near 2^64 writes
    // nothing. With offset 0x180, filesz 0x100 and a 0x200 byte file, 0x80 bytes are filled. The
    // inner test keeps a segment that starts at offset 0 from overwriting the headers.
    for (std::uint64_t k = 0; k < segs[i].filesz && segs[i].offset < file_size && k < file_size - segs[i].offset; ++k)
      if (segs[i].offset + k >= kEhdr + segs.size() * kPhdr) b[segs[i].offset + k] = static_cast<std::uint8_t>(0x10 + i);
  }
  return b;
}

// Carries the offsets along with the image so that a test can patch one header or symbol field
// without parsing the image again.
struct SymElf {
  Bytes bytes;
  std::size_t shoff, symtab_off, strtab_off;
};

// An image with sections: [0] null, [1] .symtab, [2] .strtab, [3] .shstrtab.
// Symbols: alpha FUNC 0x1000+0x10, beta OBJECT 0x1008+8, gamma FUNC
// 0x1020+0x20, huge FUNC 0x2000 size 0x80000000.
SymElf elf_with_symbols() {
  // The explicit lengths keep the embedded NULs, which a plain literal conversion would stop at.
  // The section names start at 1, 9 and 17; these numbers are repeated in hs below and must change
  // with the string.
  const std::string shstr("\0.symtab\0.strtab\0.shstrtab\0", 27);
  const std::string str("\0alpha\0beta\0gamma\0huge\0", 23);
  struct S { std::uint32_t name; std::uint8_t info; std::uint64_t value, size; };
  // The first field is the offset in str: alpha 1, beta 7, gamma 12, huge 18. The low four bits of
  // the info byte are the symbol type, 2 for a function and 1 for an object. Entry 0 is the null
  // symbol that ELF requires.
  const S syms[] = {{0, 0, 0, 0}, {1, 0x12, 0x1000, 0x10}, {7, 0x11, 0x1008, 8}, {12, 0x12, 0x1020, 0x20},
                    {18, 0x12, 0x2000, 0x80000000u}};
  SymElf e;
  Bytes& b = e.bytes;
  b = elf_with_segments({}, kEhdr);
  const std::size_t shstr_off = b.size();
  b.insert(b.end(), shstr.begin(), shstr.end());
  e.strtab_off = b.size();
  b.insert(b.end(), str.begin(), str.end());
  while (b.size() % 8) b.push_back(0);
  // With the strings above, .shstrtab starts at 64, .strtab at 91 and ends at 114; padding to 8
  // puts the symbols at 120. Five entries of 24 bytes then put the section headers at 240.
  e.symtab_off = b.size();
  for (const S& s : syms) {
    std::uint8_t r[kSym] = {};
    le::put32(r + 0, s.name);
    r[4] = s.info;
    le::put64(r + 8, s.value);
    le::put64(r + 16, s.size);
    b.insert(b.end(), r, r + kSym);
  }
  e.shoff = b.size();
  struct H { std::uint32_t name; std::uint64_t off, size; std::uint32_t link; };
  // The link value 2 of .symtab is the index of .strtab in this array, so reordering the entries
  // breaks the name lookup.
  const H hs[] = {{0, 0, 0, 0},
                  {1, e.symtab_off, sizeof syms / sizeof syms[0] * kSym, 2},
                  {9, e.strtab_off, str.size(), 0},
                  {17, shstr_off, shstr.size(), 0}};
  for (const H& h : hs) {
    // The section type at offset 4 stays 0, so the tables can be recognised only by their names.
    std::uint8_t r[kShdr] = {};
    le::put32(r + 0, h.name);
    le::put64(r + 24, h.off);
    le::put64(r + 32, h.size);
    le::put32(r + 40, h.link);
    b.insert(b.end(), r, r + kShdr);
  }
  // The header is completed last because the section header offset is known only now. The address
  // is taken afresh since the inserts may have moved the buffer. The fields at 60 and 62 are the
  // section count and the index of .shstrtab.
  le::put64(&b[40], e.shoff);
  le::put16(&b[60], 4);
  le::put16(&b[62], 3);
  return e;
}

kimage::KernelImage held(Bytes b) {
  kimage::KernelImage k;
  // The size is read before the move: the evaluation order of call arguments is unspecified, so
  // b.size() inside the call could see an already emptied vector.
  std::size_t n = b.size();
  k.adopt(std::move(b), 0, n);
  return k;
}

// ---- a minimal RT device: one connection, answers every request -------------

class FakeDevice {
 public:
  // Binds and listens before the constructor returns, so a client can connect at once, even if the
  // thread has not reached accept yet. The path has to fit into sun_path, since snprintf cuts a
  // longer one.
  FakeDevice(const std::string& path, bool accept_requests) : ok_(accept_requests), path_(path) {
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 1);
    thread_ = std::thread([this] { serve(); });
  }
  // The thread has to end before the descriptor it accepts on is closed. Removing the socket file
  // lets the next FakeDevice bind the same path; bind fails on a name that still exists.
  ~FakeDevice() {
    join();
    ::close(listen_);
    ::unlink(path_.c_str());
  }
  // Waits until the client has gone (or never came).
  void join() {
    // Makes a second call harmless: the destructor calls join again after a test has done so. The
    // shutdown below wakes a thread still waiting in accept, but it does not end an accepted
    // connection, so the client must close its side first or this blocks.
    if (!thread_.joinable()) return;
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
  }
  std::vector<std::pair<std::uint32_t, Bytes>> requests;  // read after the client is gone

 private:
  // A stream socket may deliver fewer bytes than asked for, so this loops until n bytes are in.
  // End of stream and errors both return false, even after part of the data has arrived.
  static bool read_all(int fd, void* p, std::size_t n) {
    auto* c = static_cast<std::uint8_t*>(p);
    while (n) {
      ssize_t r = ::recv(fd, c, n, 0);
      if (r <= 0) return false;
      c += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }
  void serve() {
    int fd = ::accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    std::uint8_t hdr[rtproto::kRequestHeaderSize];
    // A request header holds the request code at 0, the input length at 4 and the output size the
    // client can take at 8. The loop ends when the client closes the connection.
    while (read_all(fd, hdr, sizeof hdr)) {
      Bytes in(le::u32(hdr + 4));
      if (!in.empty() && !read_all(fd, in.data(), in.size())) break;
      requests.emplace_back(le::u32(hdr), std::move(in));
      // The reply carries at most 32 zero bytes: a client that offers 4096 gets 32, one that
      // offers 8 gets 8. The length put into the reply header tells it how much follows.
      std::uint32_t out_len = std::min<std::uint32_t>(le::u32(hdr + 8), 32);
      Bytes reply(rtproto::kReplyHeaderSize + out_len, 0);
      // A refusing device reports status 1 for each request but still records it and sends a
      // complete reply.
      le::put32(&reply[0], ok_ ? 0 : 1);
      le::put32(&reply[4], out_len);
      // Without MSG_NOSIGNAL a client that has already hung up would raise SIGPIPE and end the
      // whole test process.
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
    }
    ::close(fd);
  }
  bool ok_;
  std::string path_;
  int listen_ = -1;
  std::thread thread_;
};

class KernelImageTest : public ::testing::Test {
 protected:
  // Removing nothing by hand is enough here: each test gets its own fixture object, hence its own
  // directory and message list.
  testsupport::TempDir dir;
  std::string exe_dir;
  std::vector<std::string> messages;
  // Refers to messages, so it has to be declared after it; members are constructed in declaration
  // order.
  testsupport::CaptureView capture{messages};

  void SetUp() override {
    // The trailing slash matters because file names are appended directly. The environment
    // variable is cleared next so that a value set outside the test cannot redirect the key
    // lookup.
    exe_dir = dir.path() + "/";
    ::unsetenv(kimage::kKeyFileEnv);
    put_text(exe_dir + "rtkernel.key", std::string(kTestKeyText) + "trailing text that is not part of the key\n");
    ASSERT_EQ(kimage::prepare_kernel_file_key(exe_dir), 0);
  }
  // The key is held outside the fixture and would otherwise carry over into the next test in the
  // same process.
  void TearDown() override { kimage::reset_kernel_file_key(); }
};

// ---- key ------------------------------------------------------------------------

TEST_F(KernelImageTest, KeyPreparation) {
  struct Case {
    const char* name;
    std::string text;
    int rc;
  } cases[] = {
      {"exact 64 digits, both cases", kTestKeyText, 0},
      {"longer text", std::string(kTestKeyText) + "zz-not-hex", 0},
      {"non-hex in the first 64", std::string(kTestKeyText).replace(63, 1, "g"), 3212},
      {"shorter than 64", std::string(kTestKeyText).substr(0, 63), 3212},
      {"empty", "", 3212},
  };
  // The accepted texts come first, so the first rejected one runs while a key is still held.
  // Expecting a null key then shows that a failed preparation also drops the earlier key.
  // Replacing character 63 hits the last digit that counts; text from position 64 on is ignored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_text(exe_dir + "rtkernel.key", c.text);
    EXPECT_EQ(kimage::prepare_kernel_file_key(exe_dir), c.rc);
    EXPECT_EQ(kimage::kernel_file_key() != nullptr, c.rc == 0);
  }
  std::remove((exe_dir + "rtkernel.key").c_str());
  EXPECT_EQ(kimage::prepare_kernel_file_key(exe_dir), 3212);

  // rtkernel.key has just been removed, so success here can come only from the file that the
  // environment variable names.
  put_text(exe_dir + "elsewhere.key", kTestKeyText);
  ::setenv(kimage::kKeyFileEnv, (exe_dir + "elsewhere.key").c_str(), 1);
  EXPECT_EQ(kimage::key_file_path(exe_dir), exe_dir + "elsewhere.key");
  EXPECT_EQ(kimage::prepare_kernel_file_key(exe_dir), 0);
  ::unsetenv(kimage::kKeyFileEnv);
}

TEST(KernelKeyFile, ShippedKeyIsUsable) {
  const std::string text = [] {
    std::ifstream f(std::string(RTHOST_TEST_DATA_DIR) + "/../../../tools/keys/rtkernel.key");
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }();
  // A missing file reads as empty text and fails here. The strict comparison also expects some
  // text after the 64 digits, which the parser has to ignore.
  EXPECT_GT(text.size(), 64u);
  EXPECT_TRUE(kimage::parse_key_text(text).has_value());
}

// ---- container ------------------------------------------------------------------

TEST_F(KernelImageTest, ContainerChecks) {
  const rijndael::Cipher key = test_cipher();
  // 96 is a multiple of 32, so the container needs no padding and its size is exactly the 32 byte
  // header plus the payload.
  Bytes payload(96);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes good = kimage::make_container(payload, kimage::kTypeKernelPackage, key);
  ASSERT_EQ(good.size(), 32u + 96u);

  // Applies one change to a fresh copy of the good container, so each case has a single reason to
  // fail.
  auto with = [&](auto f) {
    Bytes b = good;
    f(b);
    return b;
  };
  // The length field is corrected to 91, which matches the 123 byte file (32 + 91), so the length
  // comparison passes and the block alignment is what fails.
  Bytes misaligned(good.begin(), good.end() - 5);  // 91 payload bytes, as the length says
  le::put32(&misaligned[12], 91);
  struct Case {
    const char* name;
    Bytes file;
    int rc;
  } cases[] = {
      {"good", good, 0},
      {"shorter than the header", Bytes(good.begin(), good.begin() + 31), 20018},
      {"length below the data", with([](Bytes& b) { le::put32(&b[12], 64); }), 20018},
      {"truncated file: length above the data", Bytes(good.begin(), good.end() - 32), 20018},
      {"wrong magic", with([](Bytes& b) { le::put32(&b[0], 7421); }), 20020},
      {"wrong type", with([](Bytes& b) { le::put32(&b[8], kimage::kTypeBootImage); }), 20020},
      {"misaligned payload", misaligned, 20018},
      {"huge length", with([](Bytes& b) { le::put32(&b[12], 0xFFFFFFFFu); }), 20018},
  };
  // The loop variable is not const because decryption works in place: the clear payload ends up
  // behind the header in the same buffer. In the huge length case 32 + 0xFFFFFFFF would wrap to 31
  // in 32 bits and look small, so it needs a wider sum or a subtraction.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value no case expects, which shows that a failing call sets the length to 0 and
    // does not just leave it alone.
    std::size_t len = 99;
    EXPECT_EQ(kimage::decrypt_container(c.file, kimage::kTypeKernelPackage, &key, len), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(len, payload.size());
      EXPECT_EQ(Bytes(c.file.begin() + 32, c.file.end()), payload);
    } else {
      EXPECT_EQ(len, 0u);
    }
  }
  // The container itself is intact, so the missing key alone causes the code, the same one a
  // failed key preparation returns.
  Bytes b = good;
  std::size_t len = 0;
  EXPECT_EQ(kimage::decrypt_container(b, kimage::kTypeKernelPackage, nullptr, len), 3212);
}

// ---- kernel package order ---------------------------------------------------------

Bytes small_elf() { return elf_with_segments({{1, 0x100, 0x400000, 0x40, 0x80}}, 0x200); }

TEST_F(KernelImageTest, PackageIsPreferredAndDecrypted) {
  const Bytes elf = small_elf();
  put(exe_dir + "rtkernel.kfm", kimage::make_container(elf, kimage::kTypeKernelPackage, test_cipher()));
  // 64 zero bytes are no ELF image, so falling back to this file would show in the size and
  // content checks below.
  put(exe_dir + "rtkernel.elf", Bytes(64, 0));
  kimage::KernelImage k;
  EXPECT_EQ(k.load_package(exe_dir, "rtkernel.kfm", 0x10000000, capture), 0);
  EXPECT_TRUE(k.elf_loaded());
  ASSERT_EQ(k.elf().size(), elf.size());
  EXPECT_TRUE(std::equal(elf.begin(), elf.end(), k.elf().begin()));
  EXPECT_TRUE(messages.empty());
  // The extent follows the segment's memory size 0x80, not its 0x40 file bytes.
  EXPECT_EQ(k.extent(), 0x80u);
}

TEST_F(KernelImageTest, MissingPackageFallsBackToElfWithMessage) {
  put(exe_dir + "rtkernel.elf", small_elf());
  kimage::KernelImage k;
  EXPECT_EQ(k.load_package(exe_dir, "mykernel.kfm", 0x10000000, capture), 0);
  EXPECT_TRUE(k.elf_loaded());
  EXPECT_EQ(Bytes(k.elf().begin(), k.elf().end()), small_elf());
  // The message names the package that was asked for, while the fallback file has the fixed name
  // rtkernel.elf.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "mykernel.kfm open failed.\r\n");
}

TEST_F(KernelImageTest, PackageFailuresLeaveTheElfFlagClear) {
  const Bytes pkg = kimage::make_container(small_elf(), kimage::kTypeKernelPackage, test_cipher());
  put(exe_dir + "rtkernel.elf", small_elf());  // present, but a failing package never falls back to it
  Bytes bad_magic = pkg;
  le::put32(&bad_magic[0], 1);
  Bytes wrong_type = pkg;
  le::put32(&wrong_type[8], kimage::kTypeBootImage);
  struct Case {
    const char* name;
    Bytes file;
    std::uint64_t limit;
    int rc;
  } cases[] = {
      {"wrong magic", bad_magic, 0x10000000, 20020},
      {"wrong type", wrong_type, 0x10000000, 20020},
      {"truncated", Bytes(pkg.begin(), pkg.end() - 1), 0x10000000, 20018},
      {"above the requested window", pkg, pkg.size() - 1, 210},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kimage::KernelImage k;
    // Each case first loads an intact package into the same object. The cleared flag and extent
    // are then the work of the failing load, not the initial state.
    put(exe_dir + "rtkernel.kfm", pkg);
    ASSERT_EQ(k.load_package(exe_dir, "rtkernel.kfm", 0x10000000, capture), 0);
    ASSERT_TRUE(k.elf_loaded());
    put(exe_dir + "rtkernel.kfm", c.file);
    // The limit applies to the package file with its header: the file is 544 bytes (512 + 32), and
    // a limit of 543 fails although the 512 byte payload would fit.
    EXPECT_EQ(k.load_package(exe_dir, "rtkernel.kfm", c.limit, capture), c.rc);
    EXPECT_FALSE(k.elf_loaded()) << "the start goes on with the flat image";
    EXPECT_EQ(k.extent(), 0u);
    EXPECT_FALSE(k.find_function(0x400000).has_value());
  }
  // The open message belongs to packages that do not open; one that opens and then fails its
  // checks reports through the return code alone.
  EXPECT_TRUE(messages.empty());

  std::remove((exe_dir + "rtkernel.kfm").c_str());
  std::remove((exe_dir + "rtkernel.elf").c_str());
  kimage::KernelImage k;
  // With neither file present the code is 220. The next step adds the ELF file again and shows
  // that the size limit, 511 for 512 bytes, covers the fallback too.
  EXPECT_EQ(k.load_package(exe_dir, "rtkernel.kfm", 0x10000000, capture), 220);
  EXPECT_FALSE(k.elf_loaded());
  put(exe_dir + "rtkernel.elf", small_elf());
  EXPECT_EQ(k.load_package(exe_dir, "rtkernel.kfm", small_elf().size() - 1, capture), 210);
  EXPECT_FALSE(k.elf_loaded());
  // An empty package name names the directory itself: it does not open as a file.
  messages.clear();
  // Succeeds through rtkernel.elf, which the step above has put in place. The message list was
  // cleared so that the count covers this call alone.
  EXPECT_EQ(k.load_package(exe_dir, "", 0x10000000, capture), 0);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], " open failed.\r\n");
}

// ---- ELF extent and copy ----------------------------------------------------------

TEST(ElfCopy, ZeroFileSizeSegmentsAreZeroedOnlyBehindTheLastCopiedOne) {
  // A: copied at 0; B: p_filesz 0 between A and C; C: copied at 0x400;
  // D: p_filesz 0 behind C. The first program header is a non-load header
  // whose p_vaddr still sets the base.
  kimage::KernelImage k = held(elf_with_segments({{6, 0, 0x100000, 0, 0},
                                                  {1, 0x200, 0x100000, 0x100, 0x180},
                                                  {1, 0, 0x100200, 0, 0x100},
                                                  {1, 0x300, 0x100400, 0x80, 0x100},
                                                  {1, 0, 0x100800, 0, 0x100}},
                                                 0x400));
  // C ends at 0x100400 - 0x100000 + 0x100 = 0x500. D would reach 0x900 but has no file bytes and
  // does not count.
  EXPECT_EQ(k.extent(), 0x500u) << "the last PT_LOAD with file bytes decides";
  // 0xAA is neither zero nor a segment fill byte, so untouched, cleared and copied memory can be
  // told apart.
  Bytes win(0x1000, 0xAA);
  ASSERT_EQ(k.copy_elf(win.data(), win.size()), 0);
  // The range is half open: to is not checked.
  auto all = [&](std::size_t from, std::size_t to, std::uint8_t v) {
    for (std::size_t i = from; i < to; ++i)
      if (win[i] != v) return false;
    return true;
  };
  EXPECT_TRUE(all(0x000, 0x100, 0x11));  // A's file bytes
  EXPECT_TRUE(all(0x100, 0x180, 0x00));  // A's memory beyond its file bytes
  EXPECT_TRUE(all(0x180, 0x400, 0xAA));  // B (p_filesz 0) lies before C: untouched
  EXPECT_TRUE(all(0x400, 0x480, 0x13));  // C's file bytes
  // Clearing runs from the end of C's file bytes to the end of the window, past the extent of
  // 0x500, which is how D at 0x800 gets its zeros.
  EXPECT_TRUE(all(0x480, 0x1000, 0x00)); // C's memory, D and the rest of the window
}

TEST(ElfCopy, BadImagesGiveCodesNotReads) {
  struct Case {
    const char* name;
    Bytes img;
    std::uint64_t extent;
    int copy_rc;
  };
  const Bytes good = small_elf();
  Bytes no_magic = good;
  no_magic[1] = 'X';
  Bytes phoff_outside = small_elf();
  // 0x1F0 lies inside the 0x200 byte file, but the 56 byte header would end at 0x228.
  le::put64(&phoff_outside[32], 0x1F0);
  Bytes phnum_huge = small_elf();
  le::put16(&phnum_huge[56], 0xFFFF);
  Bytes phoff_wraps = small_elf();
  // The offset is 2^64 - 9. Adding 56 wraps to 47, so a plain end-of-table sum would look as if it
  // were inside the file.
  le::put64(&phoff_wraps[32], ~std::uint64_t{0} - 8);
  // 20011 stands for an image that is malformed in itself, 20012 for segments that do not fit the
  // window. Extent can be nonzero for an image that copy rejects, because it works from the
  // program headers without checking that the data is in the file. In the beyond-the-window case
  // the second segment ends at 0x1F00 - 0x1000 + 0x200 = 0x1100.
  Case cases[] = {
      {"not an ELF image", no_magic, 0, 20011},
      {"magic only", Bytes{0x7F, 'E', 'L', 'F'}, 0, 20011},
      {"header cut short", Bytes(good.begin(), good.begin() + 60), 0, 20011},
      {"program headers outside the file", phoff_outside, 0, 20011},
      {"too many program headers", phnum_huge, 0, 20011},
      {"program header offset wraps", phoff_wraps, 0, 20011},
      {"p_filesz above p_memsz", elf_with_segments({{1, 0x100, 0x1000, 0x40, 0x20}}, 0x200), 0, 20011},
      {"segment data outside the file", elf_with_segments({{1, 0x180, 0x1000, 0x100, 0x100}}, 0x200), 0x100, 20011},
      {"segment offset wraps", elf_with_segments({{1, ~std::uint64_t{0} - 4, 0x1000, 0x10, 0x10}}, 0x200), 0x10, 20011},
      {"segment beyond the window", elf_with_segments({{1, 0x100, 0x1000, 0x40, 0x40}, {1, 0x100, 0x1F00, 0x40, 0x200}}, 0x200), 0x1100, 20012},
      {"bss beyond the window", elf_with_segments({{1, 0x100, 0x1000, 0x40, 0x1001}}, 0x200), 0x1001, 20012},
      {"segment below the base", elf_with_segments({{1, 0x100, 0x1000, 0x40, 0x40}, {1, 0x100, 0x800, 0x40, 0x40}}, 0x200), 0, 20012},
      {"address arithmetic wraps", elf_with_segments({{1, 0x100, 0, 0x40, 0x40}, {1, 0x100, ~std::uint64_t{0} - 0x10, 0x40, 0x40}}, 0x200), 0, 20012},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    kimage::KernelImage k = held(c.img);
    EXPECT_EQ(k.extent(), c.extent);
    // The window size is part of the cases: 0x1000 is one byte less than the 0x1001 of the bss
    // case.
    Bytes win(0x1000, 0xAA);
    EXPECT_EQ(k.copy_elf(win.data(), win.size()), c.copy_rc);
    EXPECT_FALSE(k.find_function(0x1000).has_value());
  }
  // An object that never received an image behaves like one holding a non-ELF file.
  kimage::KernelImage none;
  Bytes win(16);
  EXPECT_EQ(none.extent(), 0u);
  EXPECT_EQ(none.copy_elf(win.data(), win.size()), 20011);
}

// ---- symbol lookup -------------------------------------------------------------------

TEST(ElfSymbols, LookupOnLow32BitsSigned) {
  kimage::KernelImage k = held(elf_with_symbols().bytes);
  // want holds the function name and the distance from its start. The end of a function is
  // exclusive: alpha covers 0x1000 to 0x100F, so 0x1010 finds nothing.
  struct Case {
    std::uint64_t addr;
    std::optional<std::pair<std::string, std::uint32_t>> want;
  } cases[] = {
      {0x1000, std::pair<std::string, std::uint32_t>{"alpha", 0}},
      {0x100F, std::pair<std::string, std::uint32_t>{"alpha", 0xF}},  // beta (an object) overlaps but is no function
      {0x1010, std::nullopt},
      {0x0FFF, std::nullopt},
      {0x1020, std::pair<std::string, std::uint32_t>{"gamma", 0}},
      {0x103F, std::pair<std::string, std::uint32_t>{"gamma", 0x1F}},
      {0xC'0000'1004, std::pair<std::string, std::uint32_t>{"alpha", 4}},  // only the low 32 bits count
      {0x2000, std::nullopt},  // size 0x80000000 is negative in 32-bit signed arithmetic
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    auto hit = k.find_function(c.addr);
    // Fatal on purpose: past this line a hit implies that want has a value, so both can be
    // dereferenced.
    ASSERT_EQ(hit.has_value(), c.want.has_value());
    if (hit) {
      EXPECT_EQ(hit->name, c.want->first);
      EXPECT_EQ(hit->offset, c.want->second);
    }
  }
}

TEST(ElfSymbols, BrokenSectionDataGivesNoResult) {
  const SymElf base = elf_with_symbols();
  auto with = [&](auto f) {
    Bytes b = base.bytes;
    f(b);
    return b;
  };
  // The section headers start at 240, so these are 304, 368 and 432. Within a header the name is
  // at 0, the file offset at 24, the size at 32 and the link at 40.
  const std::size_t symtab_hdr = base.shoff + 1 * kShdr, strtab_hdr = base.shoff + 2 * kShdr,
                    shstr_hdr = base.shoff + 3 * kShdr;
  // hit tells whether 0x1004, inside alpha, is still found. Damage to the tables that lead to the
  // symbols gives no result, while a bad name offset or an unterminated string table affects only
  // the name and leaves the address match standing.
  struct Case {
    const char* name;
    Bytes img;
    bool hit;
  } cases[] = {
      {"section headers outside the file", with([&](Bytes& b) { le::put64(&b[40], b.size() - 10); }), false},
      {"section name table index out of range", with([](Bytes& b) { le::put16(&b[62], 4); }), false},
      {"section name table outside the file", with([&](Bytes& b) { le::put64(&b[shstr_hdr + 24], 1u << 30); }), false},
      {"section name offset beyond its table", with([&](Bytes& b) { le::put32(&b[symtab_hdr], 0x7FFFFFFF); }), false},
      {"name .symtab cut by the end of its table", with([&](Bytes& b) { le::put64(&b[shstr_hdr + 32], 8); }), false},
      {"symbols outside the file", with([&](Bytes& b) { le::put64(&b[symtab_hdr + 32], 1u << 20); }), false},
      {"string table link out of range", with([&](Bytes& b) { le::put32(&b[symtab_hdr + 40], 9); }), false},
      {"string table outside the file", with([&](Bytes& b) { le::put64(&b[strtab_hdr + 24], ~std::uint64_t{0}); }), false},
      {"symbol name beyond the string table", with([&](Bytes& b) { le::put32(&b[base.symtab_off + kSym], 999); }), true},
      {"string table without its final NUL", with([&](Bytes& b) { le::put64(&b[strtab_hdr + 32], 4); }), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kimage::KernelImage k = held(c.img);
    EXPECT_EQ(k.find_function(0x1004).has_value(), c.hit);
  }
  kimage::KernelImage cut = held(with([&](Bytes& b) { le::put64(&b[strtab_hdr + 32], 4); }));
  // The string table is cut to 4 bytes, a NUL and "alp", so the name ends at the table's edge and
  // not at a NUL.
  EXPECT_EQ(cut.find_function(0x1004)->name, "alp");
}

// ---- flat kernel ------------------------------------------------------------------------

TEST_F(KernelImageTest, FlatKernelCopyAndLimits) {
  Bytes win(0x100, 0xAA);
  // rtkernel.bin does not exist yet at this point, which is the 222 case.
  EXPECT_EQ(kimage::copy_flat_kernel(exe_dir, 0x100, win.data(), win.size()), 222);
  put(exe_dir + "rtkernel.bin", Bytes(0x40, 0x5C));
  ASSERT_EQ(kimage::copy_flat_kernel(exe_dir, 0x100, win.data(), win.size()), 0);
  EXPECT_TRUE(std::all_of(win.begin(), win.begin() + 0x40, [](auto b) { return b == 0x5C; }));
  // The rest of the window is cleared, not left at 0xAA, so remains of an earlier image cannot
  // show through.
  EXPECT_TRUE(std::all_of(win.begin() + 0x40, win.end(), [](auto b) { return b == 0; }));
  // The file has 0x40 bytes. This call makes the requested limit one byte too small, the next one
  // the window, so each bound is shown to work by itself.
  EXPECT_EQ(kimage::copy_flat_kernel(exe_dir, 0x3F, win.data(), win.size()), 210);
  EXPECT_EQ(kimage::copy_flat_kernel(exe_dir, 0x100, win.data(), 0x3F), 210) << "never past the mapped window";
}

// ---- boot image -------------------------------------------------------------------------

class BootImageTest : public KernelImageTest {
 protected:
  // The block starts zeroed for each test, which is what lets a test read 0 as "field not
  // written".
  alignas(64) std::uint8_t block[sb::kMinSize] = {};
  sb::View view{block};
  void SetUp() override {
    KernelImageTest::SetUp();
    // A zeroed block would give a maximum of 0 and any nonempty boot image would be refused.
    view.set(sb::kMaxBootImageSize, 0x1000);
  }
  using Requests = std::vector<std::pair<std::uint32_t, Bytes>>;
  // Runs load_boot_image against a device; returns the result and what the device got.
  std::pair<int, Requests> run(bool device_accepts = true) {
    FakeDevice dev(dir.file("dev"), device_accepts);
    // Stays -1 if the device cannot be opened, a value that no test expects.
    int rc = -1;
    {
      // The inner scope is needed: the device thread serves until the connection closes, so join
      // below would wait forever if the handle were still open.
      auto handle = rtlinkio::RtDevice::open(dir.file("dev"));
      EXPECT_TRUE(handle);
      if (handle) rc = kimage::load_boot_image(exe_dir, view, *handle);
    }  // closing the handle ends the device's connection
    dev.join();
    // Read after join, when the device thread no longer writes to the list.
    return {rc, dev.requests};
  }
  std::array<std::uint64_t, 3> fields() const {
    return {view.get(sb::kBootPageBase), view.get(sb::kBootTableAddress), view.get(sb::kBootTablePage)};
  }
};

Bytes boot_with_lgdt(std::size_t size, std::size_t at, std::uint8_t high) {
  // Fills with 0x90 and places the five byte pattern 0F 01 16 34 high, a 16-bit lgdt with an
  // absolute operand, at the given position. If it does not fit, the image is left without a
  // pattern.
  Bytes b(size, 0x90);
  if (at + 5 <= size) {
    b[at] = 0x0F;
    b[at + 1] = 0x01;
    b[at + 2] = 0x16;
    b[at + 3] = 0x34;
    b[at + 4] = high;
  }
  return b;
}

TEST_F(BootImageTest, ContainerIsDecryptedScannedAndHandedOver) {
  const Bytes payload = boot_with_lgdt(64, 5, 0x12);
  put(exe_dir + "rtboot.dat", kimage::make_container(payload, kimage::kTypeBootImage, test_cipher()));
  put(exe_dir + "rtboot.bin", Bytes(16, 0));  // not used while rtboot.dat opens
  auto [rc, got] = run();
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, rtproto::IOCTL_RT_LOAD_BOOT_IMAGE);
  // The device receives the decrypted payload alone, without the container header.
  EXPECT_EQ(got[0].second, payload);
  // The operand is 0x1234, but only its high byte counts: 0x12 gives the table address 0x1200 in
  // page 0x1000. As 0x1200 is no multiple of 4096, the page base is 0x1000.
  EXPECT_EQ(fields(), (std::array<std::uint64_t, 3>{0x1000, 0x1200, 0x1000}));
}

TEST_F(BootImageTest, ScanRules) {
  struct Case {
    const char* name;
    Bytes payload;
    // The page base equals the table address when that is a multiple of 4096 (0x2000) and is
    // 0x1000 otherwise (0x3500). The table page is the address rounded down to 4096, so 0x0A00
    // gives 0. A match may start at offsets 0 to 31 and needs all five bytes inside the payload.
    std::array<std::uint64_t, 3> want;  // page base, table address, table page
  } cases[] = {
      {"address a multiple of 4096", boot_with_lgdt(64, 0, 0x20), {0x2000, 0x2000, 0x2000}},
      {"address inside a page", boot_with_lgdt(64, 31, 0x35), {0x1000, 0x3500, 0x3000}},
      {"pattern at 32 is not scanned", boot_with_lgdt(64, 32, 0x12), {0, 0, 0}},
      {"no pattern", Bytes(64, 0x90), {0, 0, 0}},
      {"pattern cut by the end of the payload", Bytes{0x90, 0x0F, 0x01, 0x16, 0x34}, {0, 0, 0}},
      {"pattern exactly at the end", Bytes{0x0F, 0x01, 0x16, 0x34, 0x0A}, {0x1000, 0x0A00, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = kimage::scan_boot_image(c.payload);
    std::array<std::uint64_t, 3> got{0, 0, 0};
    if (s) got = {s->page_base, s->table_addr, s->table_page};
    EXPECT_EQ(got, c.want);
  }
  // Without a match the shared block fields keep their 0.
  put(exe_dir + "rtboot.bin", Bytes(64, 0x90));
  // Finding no pattern is not an error: the load returns 0 and the image still goes to the device.
  auto [rc, got] = run();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(fields(), (std::array<std::uint64_t, 3>{0, 0, 0}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second.size(), 64u);
}

TEST_F(BootImageTest, FailureCodes) {
  EXPECT_EQ(run().first, 222);

  // 4097 and 4096 bytes bracket the file size limit, which is inclusive.
  put(exe_dir + "rtboot.bin", Bytes(4097, 0));
  EXPECT_EQ(run().first, 210);
  put(exe_dir + "rtboot.bin", Bytes(4096, 0));
  EXPECT_EQ(run().first, 0);
  view.set(sb::kMaxBootImageSize, 100);
  EXPECT_EQ(run().first, 210) << "payload above the shared block's maximum";
  // Restores the maximum so that the next failure comes from the device's refusal and not from the
  // size check.
  view.set(sb::kMaxBootImageSize, 0x1000);
  EXPECT_EQ(run(false).first, 20001);

  // rtboot.bin is still there and loads, yet once rtboot.dat opens its errors are final and there
  // is no fallback.
  put(exe_dir + "rtboot.dat", Bytes(4097, 0));
  EXPECT_EQ(run().first, 210);
  put(exe_dir + "rtboot.dat", kimage::make_container(Bytes(64, 1), kimage::kTypeKernelPackage, test_cipher()));
  EXPECT_EQ(run().first, 20020);
  // Header fields are all zero here, so the magic is wrong as well. The result 20018 and not 20020
  // shows that the length, 0 against 8 bytes of data, is checked first.
  put(exe_dir + "rtboot.dat", Bytes(40, 0));
  EXPECT_EQ(run().first, 20018);
}

// ---- the real ELF image built by the test build ----------------------------------------

#ifdef RTHOST_ELFKERNEL_DIR
struct NmSymbol {
  std::uint64_t addr = 0, size = 0;
  char type = 0;
  std::string name;
};

// Maps names to the entries of kernel.nm, whose usable lines have four columns: hex address, hex
// size, type letter and name. If a name occurs twice, the later line wins.
std::map<std::string, NmSymbol> nm_symbols() {
  std::map<std::string, NmSymbol> out;
  std::ifstream f(std::string(RTHOST_ELFKERNEL_DIR) + "/kernel.nm");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream ss(line);
    std::vector<std::string> t;
    for (std::string w; ss >> w;) t.push_back(w);
    if (t.size() != 4) continue;  // symbols without a size
    NmSymbol s{std::stoull(t[0], nullptr, 16), std::stoull(t[1], nullptr, 16), t[2][0], t[3]};
    out[s.name] = s;
  }
  return out;
}

constexpr std::uint64_t kElfKernelBase = 0x200000;  // set by the test kernel's linker script

class RealElfTest : public KernelImageTest {
 protected:
  // A missing file gives an empty vector here, which the size check at the start of the extent
  // test catches.
  Bytes elf = slurp(std::string(RTHOST_ELFKERNEL_DIR) + "/kernel.elf");
  std::map<std::string, NmSymbol> syms = nm_symbols();
};

TEST_F(RealElfTest, ExtentCopyAndSymbolsMatchTheToolchain) {
  ASSERT_GT(elf.size(), 64u);
  // Must come before the lookups below, because operator[] on the map would add a missing symbol
  // with address 0 and the offsets would wrap.
  ASSERT_TRUE(syms.count("mix") && syms.count("table") && syms.count("scratch") && syms.count("counter"));
  put(exe_dir + "rtkernel.elf", elf);
  kimage::KernelImage k;
  ASSERT_EQ(k.load_package(exe_dir, "rtkernel.kfm", 0x10000000, capture), 0);

  // The zero-initialised area is the last thing in memory.
  const std::uint64_t extent = syms["scratch"].addr + syms["scratch"].size - kElfKernelBase;
  EXPECT_EQ(k.extent(), extent);

  // The window is 0x1000 bytes longer than the extent so that the clearing behind the image can be
  // checked too.
  Bytes win(extent + 0x1000, 0xAA);
  ASSERT_EQ(k.copy_elf(win.data(), win.size()), 0);
  // The test kernel's table holds the 64-bit values 1 to 16 and its counter starts at 7, which
  // shows that initialised data was copied to the right place.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(le::u64(&win[syms["table"].addr - kElfKernelBase + 8 * i]), std::uint64_t(i + 1));
  EXPECT_EQ(le::u64(&win[syms["counter"].addr - kElfKernelBase]), 7u);
  const std::size_t s0 = syms["scratch"].addr - kElfKernelBase;
  EXPECT_TRUE(std::all_of(win.begin() + s0, win.end(), [](auto b) { return b == 0; }));

  int functions = 0;
  for (auto& [name, s] : syms) {
    SCOPED_TRACE(name);
    if (s.type == 'T' || s.type == 't') {
      ++functions;
      // Text lies at file offset = address - base (first segment maps the file start).
      const std::size_t at = s.addr - kElfKernelBase;
      EXPECT_TRUE(std::equal(elf.begin() + at, elf.begin() + at + s.size, win.begin() + at));
      auto first = k.find_function(s.addr);
      // The last byte of a function still has to resolve to it, with offset size - 1.
      auto last = k.find_function(s.addr + s.size - 1);
      ASSERT_TRUE(first && last);
      EXPECT_EQ(first->name, name);
      EXPECT_EQ(first->offset, 0u);
      EXPECT_EQ(last->name, name);
      EXPECT_EQ(last->offset, s.size - 1);
      // The added bits lie above the low 32, so the lookup has to give the same function.
      auto high = k.find_function(s.addr + 0xC'0000'0000);
      ASSERT_TRUE(high);
      EXPECT_EQ(high->name, name);
    } else {
      auto hit = k.find_function(s.addr);
      EXPECT_TRUE(!hit || hit->name != name) << "data symbols are no functions";
    }
  }
  // Guards against a symbol list with few or no functions, with which the loop above would pass
  // without testing much.
  EXPECT_GE(functions, 5);

  // One byte less than the extent is enough for the copy to be refused.
  Bytes small(extent - 1);
  EXPECT_EQ(k.copy_elf(small.data(), small.size()), 20012);
}

TEST_F(RealElfTest, PackerRoundTrip) {
  // The fixture has loaded the test key, but the packer below encrypts with this one, so the held
  // key is replaced through the environment variable. The variable can be cleared right after,
  // since the key is already in memory.
  const std::string key = std::string(RTHOST_TEST_DATA_DIR) + "/../../../tools/keys/rtkernel.key";
  ::setenv(kimage::kKeyFileEnv, key.c_str(), 1);
  ASSERT_EQ(kimage::prepare_kernel_file_key(exe_dir), 0);
  ::unsetenv(kimage::kKeyFileEnv);

  const std::string cmd = std::string(RTHOST_KPACK) + " --type kernel --key " + key + " " + RTHOST_ELFKERNEL_DIR +
                          "/kernel.elf " + exe_dir + "rtkernel.kfm";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const Bytes pkg = slurp(exe_dir + "rtkernel.kfm");
  EXPECT_EQ(le::u32(&pkg[0]), 7420u);
  EXPECT_EQ(le::u32(&pkg[8]), 1234u);
  EXPECT_EQ(pkg.size() % 32, 0u);
  // The payload must differ from the start of the plain ELF file, which shows that the packer
  // encrypted it.
  EXPECT_NE(Bytes(pkg.begin() + 32, pkg.begin() + 96), Bytes(elf.begin(), elf.begin() + 64));

  kimage::KernelImage k;
  ASSERT_EQ(k.load_package(exe_dir, "rtkernel.kfm", 0x10000000, capture), 0);
  // Not an equality, because the packer pads the payload to a multiple of 32 bytes and the padding
  // remains after decryption.
  ASSERT_GE(k.elf().size(), elf.size());
  EXPECT_TRUE(std::equal(elf.begin(), elf.end(), k.elf().begin()));
  EXPECT_EQ(k.find_function(syms["kernel_tick"].addr + 3)->name, "kernel_tick");

  // Boot image through the packer.
  const Bytes boot = boot_with_lgdt(100, 8, 0x70);
  put(exe_dir + "boot.bin", boot);
  const std::string bcmd = std::string(RTHOST_KPACK) + " --type boot --key " + key + " " + exe_dir + "boot.bin " +
                           exe_dir + "rtboot.dat";
  ASSERT_EQ(std::system(bcmd.c_str()), 0);
  Bytes dat = slurp(exe_dir + "rtboot.dat");
  std::size_t len = 0;
  ASSERT_EQ(kimage::decrypt_container(dat, kimage::kTypeBootImage, kimage::kernel_file_key(), len), 0);
  // The 100 byte image is padded to 128, the next multiple of 32, so only its first 100 bytes are
  // compared below.
  EXPECT_EQ(len, 128u);
  EXPECT_TRUE(std::equal(boot.begin(), boot.end(), dat.begin() + 32));
  // A boot image that would make a container above 4096 bytes is refused.
  put(exe_dir + "big.bin", Bytes(4096 - 31, 0));
  // 4065 bytes are padded to 4096, and the 32 byte header makes 4128. Its error output is
  // discarded because the failure is expected.
  const std::string big = std::string(RTHOST_KPACK) + " --type boot --key " + key + " " + exe_dir + "big.bin " +
                          exe_dir + "big.dat 2>/dev/null";
  EXPECT_NE(std::system(big.c_str()), 0);
}
#else
// Keeps the absent tests visible as a skip in the results of builds without the test kernel.
TEST(RealElf, NotBuilt) { GTEST_SKIP() << "tests/unit/elfkernel.cmake is not included in this build"; }
#endif

}  // namespace
