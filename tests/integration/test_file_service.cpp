// The file service through the development driver: the kernel posts real
// host-call entries with its paths and buffers in the kernel and data
// windows; C: is mapped to a scratch directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hostcall/file_paths.hpp"
#include "hostcall/file_records.hpp"
#include "hostcall/file_service.hpp"
#include "platform/errors.hpp"
#include "rtlink/crash_dump.hpp"
#include "support/host_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::DriverHost;
namespace calls = hostcall::call;

// What find first answers instead of a search handle when nothing matches.
constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};
constexpr std::uint64_t kDataWindowSize = 0x4000000;  // as the mini start sets it

using testsupport::read_file;

void write_file(const std::string& p, const std::string& content) {
  // Parent directories are made first, so tests can name nested files directly. The temporary
  // stream closes at the end of its statement, so the content is readable by the host as soon as
  // this returns.
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Descriptors of this process open on files or directories under `dir`.
std::size_t open_descriptors(const std::string& dir) {
  // Each entry in /proc/self/fd is a link to what the descriptor is open on. Links that cannot be
  // read are skipped, and sockets or pipes do not match because their targets are not paths under
  // dir.
  std::size_t n = 0;
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::string target = fs::read_symlink(e.path(), ec).string();
    if (!ec && target.compare(0, dir.size(), dir) == 0) ++n;
  }
  return n;
}

rtsim::HostCall make_call(std::uint32_t number, std::initializer_list<std::uint64_t> a,
                          std::initializer_list<std::uint64_t> v = {}) {
  // The first list fills the address arguments a and the second the plain values v; the rest keep
  // their defaults. The copies are not bounds-checked, so a list must not be longer than its
  // array.
  rtsim::HostCall c;
  c.number = number;
  std::copy(a.begin(), a.end(), c.a);
  std::copy(v.begin(), v.end(), c.v);
  return c;
}

// Runs each test against a started driver and kernel with C: on a scratch directory. The short
// helpers put strings in kernel memory, post one call, wait for its completion and return the part
// of the answer that matters for that call.
class FileService : public DriverHost {
 protected:
  std::string disk;  // what C: names

  void SetUp() override {
    DriverHost::SetUp();
    disk = tmp.file("disk");
    fs::create_directories(disk);
    // The drive is mapped before the kernel runs, so no host call can be served while C: is still
    // unknown.
    files().path_map.set_drive('C', disk);
    start_driver();
    run_kernel();
  }
  void TearDown() override {
    // The drive table is reset while the host behind files() is still up; the base class is torn
    // down after it.
    files().path_map.reset();
    DriverHost::TearDown();
  }

  std::string on_disk(const std::string& rel) const { return disk + "/" + rel; }

  rtsim::Completion call(std::uint32_t number, std::initializer_list<std::uint64_t> a,
                         std::initializer_list<std::uint64_t> v, unsigned q = 0, std::uint64_t r0 = 0) {
    rtsim::HostCall c = make_call(number, a, v);
    // Presets the result register, so a test can tell a result that was written from one left
    // alone. With r0 at 5, a call that answers 0 shows 0, and a call that sets no result still
    // shows 5.
    c.r[0] = r0;
    rtsim::Completion done = kernel().call(q, c);
    EXPECT_TRUE(done.done) << "host call " << number;
    return done;
  }
  // Each call places a new string in kernel memory and returns its kernel-side address, not a host
  // pointer.
  std::uint64_t str(const std::string& s, rtsim::Window w = rtsim::Window::Data) { return kernel().put_string(s, w); }
  std::uint64_t open(const std::string& path, const std::string& mode) {
    return call(calls::kOpenFile, {str(path), str(mode)}, {}).r[0];
  }
  // Close reports through the status and leaves the result register as it was, unlike open, whose
  // handle comes back in r[0].
  std::int32_t close(std::uint64_t h) { return call(calls::kCloseFile, {}, {h}).status; }
  // Reads the register as signed, so that answers such as -1 compare directly.
  std::int64_t r0(const rtsim::Completion& c) const { return static_cast<std::int64_t>(c.r[0]); }
};

// ---------------------------------------------------------------- files

TEST_F(FileService, OpenMissingFileThenCloseZero) {
  // The register starts at 77, so the 0 below was really written. A missing file is an ordinary
  // answer with status 0; closing that zero handle is what gives an error status.
  auto c = call(calls::kOpenFile, {str("C:\\missing.txt"), str("rb")}, {}, 0, 77);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.r[0], 0u);
  EXPECT_EQ(close(0), err::kBadArgument);
  EXPECT_EQ(files().open_file_records(), 0u);
}

TEST_F(FileService, OpenWriteCloseThroughTheDriveTable) {
  // The path goes into dir and out again, so dir is created first and the file ends up at the top
  // of the disk directory.
  fs::create_directories(on_disk("dir"));
  std::uint64_t h = open("C:\\dir/..\\out.bin", "wb");  // both separators
  ASSERT_NE(h, 0u);
  EXPECT_EQ(files().open_file_records(), 1u);
  std::uint64_t data = kernel().put_bytes("abcdef", 6, rtsim::Window::Kernel);
  // Two-byte elements, three of them: six bytes are written, and the answer is the element count
  // 3, not the byte count.
  EXPECT_EQ(call(calls::kWriteFile, {data}, {h, 2, 3}).r[0], 3u);
  EXPECT_EQ(close(h), 0);
  EXPECT_EQ(read_file(on_disk("out.bin")), "abcdef");
  EXPECT_EQ(files().open_file_records(), 0u);
}

// Handles the kernel made up, garbage and closed ones: every call answers
// the invalid-handle result and nothing is dereferenced.
TEST_F(FileService, InvalidHandlesGetTheInvalidAnswers) {
  std::uint64_t closed = open("C:\\closed.txt", "wb");
  ASSERT_NE(closed, 0u);
  ASSERT_EQ(close(closed), 0);
  // A record-shaped block in kernel memory with the validity mark set.
  std::uint64_t fake_k = kernel().alloc(16);
  // Imitates an open file record: eight bytes of stream pointer, then the mark at offset 8. A
  // service that accepted any block carrying the mark would go on to use 0x1234 as a stream.
  std::uint8_t* fake = kernel().ptr(fake_k);
  std::uint64_t garbage_stream = 0x1234;
  std::memcpy(fake, &garbage_stream, 8);
  std::uint32_t mark = filesvc::kFileRecordMark;
  std::memcpy(fake + 8, &mark, 4);
  std::uint64_t buf = kernel().alloc(64);
  // Null, garbage, a handle that was once good, and the imitation twice: by its kernel-side
  // address and by the host address, which the host could really read.
  std::uint64_t handles[] = {0, 0xDEADBEEF, closed, fake_k, reinterpret_cast<std::uintptr_t>(fake)};
  for (std::uint64_t h : handles) {
    SCOPED_TRACE(h);
    // The preset 5 shows that each answer is written. The failure value differs by call: seek,
    // write and read answer 0, tell and end of file answer -1. An invalid seek therefore looks the
    // same as a successful one.
    EXPECT_EQ(r0(call(calls::kSeekFile, {}, {h, 0, 0}, 0, 5)), 0);     // seek
    EXPECT_EQ(r0(call(calls::kTellFile, {}, {h}, 1, 5)), -1);           // tell
    EXPECT_EQ(r0(call(calls::kEndOfFile, {}, {h}, 2, 5)), -1);           // end of file
    EXPECT_EQ(r0(call(calls::kWriteFile, {buf}, {h, 1, 8}, 0, 5)), 0);   // write
    EXPECT_EQ(r0(call(calls::kReadFile, {buf}, {h, 1, 8}, 1, 5)), 0);   // read
    auto c = call(calls::kCloseFile, {}, {h}, 2, 5);                      // close
    // Only the zero handle is an error for close. Other unknown handles get status 0, and in both
    // cases the register keeps its 5.
    EXPECT_EQ(c.status, h == 0 ? err::kBadArgument : 0);
    EXPECT_EQ(c.r[0], 5u);
  }
  EXPECT_EQ(files().open_file_records(), 0u);
}

// Guarded buffers: the whole element size x count range must lie in one
// window, beyond the kernel window's first 1 MiB; refused ones move nothing.
TEST_F(FileService, WriteAndReadRefuseBuffersOutsideTheWindows) {
  // Opened for both reading and writing, so a refusal below comes from the buffer and not from the
  // mode.
  std::uint64_t h = open("C:\\guarded.bin", "w+b");
  ASSERT_NE(h, 0u);
  // The lower limit is inclusive: offset 0x100000 is still refused and 0x100001 is the first
  // accepted. In the last two rows the products are 2^65 and 2^64, which both become 0 in 64 bits,
  // so an unchecked multiplication would take them for empty transfers.
  struct Case {
    const char* what;
    std::uint64_t addr, size, count;
  } refused[] = {
      {"first MiB of the kernel window", rtsim::kKernelWindowBase + 0x1000, 1, 16},
      {"last byte of the first MiB", rtsim::kKernelWindowBase + 0x100000, 1, 1},
      {"outside both windows", 0x10, 1, 1},
      {"below the kernel window", rtsim::kKernelWindowBase - 16, 1, 8},
      {"size x count overflows 64 bits", rtsim::kDataWindowBase + 0x1000, 1ull << 33, 1ull << 32},
      {"size x count wraps to a small number", rtsim::kDataWindowBase + 0x1000, 1ull << 63, 2},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(r0(call(calls::kWriteFile, {c.addr}, {h, c.size, c.count}, 0, 9)), 0);
    EXPECT_EQ(r0(call(calls::kReadFile, {c.addr}, {h, c.size, c.count}, 0, 9)), 0);
  }
  EXPECT_EQ(fs::file_size(on_disk("guarded.bin")), 0u);  // nothing reached the stream
  // One byte further than the first MiB is accepted.
  kernel().ptr(rtsim::kKernelWindowBase + 0x100001)[0] = 'k';
  EXPECT_EQ(r0(call(calls::kWriteFile, {rtsim::kKernelWindowBase + 0x100001}, {h, 1, 1})), 1);
  EXPECT_EQ(close(h), 0);
  // Read back after the close, when buffered bytes have been written out: only the accepted byte
  // is there, so no refused write left anything behind.
  EXPECT_EQ(read_file(on_disk("guarded.bin")), "k");
}

// A buffer that starts inside a window but runs past its end transfers the
// whole elements that lie inside; a read that meets the end of the file
// first answers what it read.
TEST_F(FileService, WriteAndReadStopAtTheEndOfTheWindow) {
  // Eight bytes before the end of the data window, so a longer buffer starting here must be cut.
  const std::uint64_t tail = rtsim::kDataWindowBase + kDataWindowSize - 8;
  std::memcpy(kernel().ptr(tail), "ABCDEFGH", 8);
  std::uint64_t h = open("C:\\edge.bin", "wb");
  // Sixteen one-byte elements are asked for and eight fit. In the next call 8 / 3 gives two whole
  // elements, "ABCDEF", and the two bytes left over are not written; the file holds 14 bytes.
  EXPECT_EQ(r0(call(calls::kWriteFile, {tail}, {h, 1, 16})), 8);
  EXPECT_EQ(r0(call(calls::kWriteFile, {tail}, {h, 3, 4})), 2);  // two whole 3-byte elements fit
  EXPECT_EQ(close(h), 0);
  EXPECT_EQ(read_file(on_disk("edge.bin")), "ABCDEFGHABCDEF");
  write_file(on_disk("short.bin"), "12345");
  h = open("C:\\short.bin", "rb");
  // The window leaves room for 8 bytes but the file has only 5, so the file's end decides. The
  // last three bytes of the buffer keep their earlier "FGH".
  EXPECT_EQ(r0(call(calls::kReadFile, {tail}, {h, 1, 16})), 5);
  EXPECT_EQ(std::memcmp(kernel().ptr(tail), "12345FGH", 8), 0);
  EXPECT_EQ(close(h), 0);
}

TEST_F(FileService, TenMegabytesRoundTripByteForByte) {
  constexpr std::size_t kBytes = 10'000'000;
  std::uint64_t src = kernel().alloc(kBytes, rtsim::Window::Kernel);
  std::uint64_t dst = kernel().alloc(kBytes, rtsim::Window::Data);
  ASSERT_NE(src, 0u);
  ASSERT_NE(dst, 0u);
  std::uint8_t* s = kernel().ptr(src);
  // A fixed starting value gives the same bytes on each run. The top byte is used because the low
  // bits of such a generator repeat after a short period.
  std::uint32_t x = 0x12345678;
  for (std::size_t i = 0; i < kBytes; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<std::uint8_t>(x >> 24);
  }
  std::uint64_t h = open("C:\\big.bin", "wb");
  ASSERT_NE(h, 0u);
  EXPECT_EQ(call(calls::kWriteFile, {src}, {h, 1000, 10000}).r[0], 10000u);
  ASSERT_EQ(close(h), 0);
  ASSERT_EQ(fs::file_size(on_disk("big.bin")), kBytes);
  std::string disk_bytes = read_file(on_disk("big.bin"));
  EXPECT_EQ(std::memcmp(disk_bytes.data(), s, kBytes), 0);

  h = open("C:\\big.bin", "rb");
  ASSERT_NE(h, 0u);
  // 4096-byte elements: 2441 whole ones; the partial last one is not counted.
  EXPECT_EQ(call(calls::kReadFile, {dst}, {h, 4096, 2442}).r[0], 2441u);
  EXPECT_NE(r0(call(calls::kEndOfFile, {}, {h})), 0);
  EXPECT_EQ(close(h), 0);
  // All ten million bytes are compared although the read counted fewer: 2441 x 4096 is 9,998,336,
  // and the remaining 1,664 bytes of the partial element were delivered too.
  EXPECT_EQ(std::memcmp(kernel().ptr(dst), s, kBytes), 0);
}

TEST_F(FileService, SeekTellAndEndOfFile) {
  std::uint64_t h = open("C:\\seek.bin", "w+b");
  ASSERT_NE(h, 0u);
  std::uint64_t data = kernel().put_bytes("0123456789", 10);
  std::uint64_t buf = kernel().alloc(16);
  ASSERT_EQ(call(calls::kWriteFile, {data}, {h, 1, 10}).r[0], 10u);
  EXPECT_EQ(r0(call(calls::kTellFile, {}, {h})), 10);
  // The rows depend on their order, because each starts where the one before stopped. Origin 0 is
  // the start, 1 the current position and 2 the end: from 10 the position goes to 0, then 10 - 3 =
  // 7, then 7 + 2 = 9. The last two rows fail and leave it at 9.
  struct Case {
    std::int32_t offset, origin;
    std::int64_t result, position;
  } cases[] = {{0, 0, 0, 0}, {-3, 2, 0, 7}, {2, 1, 0, 9}, {-1, 0, -1, 9}, {0, 7, -1, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin);
    // The casts leave the upper half of the argument zero, so -3 arrives as 0xFFFFFFFD and the
    // service has to read the low 32 bits as signed.
    EXPECT_EQ(r0(call(calls::kSeekFile, {}, {h, static_cast<std::uint32_t>(c.offset), static_cast<std::uint32_t>(c.origin)})),
              c.result);
    EXPECT_EQ(r0(call(calls::kTellFile, {}, {h})), c.position);
  }
  // Standing before the last byte is not the end of the file. The state appears only after a read
  // has tried to go beyond it, as the next call does: it asks for 8 bytes and gets the single '9'.
  EXPECT_EQ(r0(call(calls::kEndOfFile, {}, {h})), 0);
  EXPECT_EQ(call(calls::kReadFile, {buf}, {h, 1, 8}).r[0], 1u);
  EXPECT_EQ(kernel().ptr(buf)[0], '9');
  EXPECT_NE(r0(call(calls::kEndOfFile, {}, {h})), 0);
  EXPECT_EQ(close(h), 0);
}

TEST_F(FileService, StatusRecord) {
  write_file(on_disk("s/file.txt"), std::string(1234, 'z'));
  std::uint64_t rec = kernel().alloc(sizeof(filesvc::StatRecord));
  auto* r = reinterpret_cast<filesvc::StatRecord*>(kernel().ptr(rec));
  // The pattern makes written fields differ from untouched ones. On success the bytes of unused40
  // must still hold it.
  std::memset(r, 0xAA, sizeof(*r));
  EXPECT_EQ(r0(call(calls::kFileStatus, {str("C:\\s\\file.txt"), rec}, {}, 0, 5)), 0);
  struct stat st;
  ASSERT_EQ(::stat(on_disk("s/file.txt").c_str(), &st), 0);
  // The record has 16-bit fields for mode, uid and gid, so the expected values are cut to the same
  // width.
  EXPECT_EQ(r->mode, static_cast<std::uint16_t>(st.st_mode));
  EXPECT_TRUE(S_ISREG(r->mode));
  EXPECT_EQ(r->links, 1u);
  EXPECT_EQ(r->uid, static_cast<std::uint16_t>(st.st_uid));
  EXPECT_EQ(r->gid, static_cast<std::uint16_t>(st.st_gid));
  EXPECT_EQ(r->size, 1234);
  EXPECT_EQ(r->atime, st.st_atim.tv_sec);
  EXPECT_EQ(r->mtime, st.st_mtim.tv_sec);
  EXPECT_EQ(r->ctime, st.st_ctim.tv_sec);
  for (std::uint8_t b : r->unused40) EXPECT_EQ(b, 0xAA);

  EXPECT_EQ(r0(call(calls::kFileStatus, {str("C:\\s"), rec}, {})), 0);
  EXPECT_TRUE(S_ISDIR(r->mode));

  // Filled again to show the contrast: a failed status call clears the whole record, including the
  // unused bytes that a successful one leaves alone.
  std::memset(r, 0xAA, sizeof(*r));
  EXPECT_EQ(r0(call(calls::kFileStatus, {str("C:\\s\\missing.txt"), rec}, {})), -1);
  std::uint8_t zero[sizeof(filesvc::StatRecord)] = {};
  EXPECT_EQ(std::memcmp(r, zero, sizeof(zero)), 0);
}

// ---------------------------------------------------------------- trees

TEST_F(FileService, CopyTreeCodes) {
  write_file(on_disk("data/a.txt"), "a");
  write_file(on_disk("data/sub/b.txt"), "b");
  write_file(on_disk("data2/c.txt"), "c");
  write_file(on_disk("plain.txt"), "p");
  // Each row must be refused with its own code before anything is copied. The third row compares
  // text, not directories: "C:\data" is the beginning of "C:\data2", so the copy is refused
  // although the two are siblings.
  struct Case {
    const char *src, *dst;
    std::uint32_t code;
  } cases[] = {
      {"C:\\data", "C:\\DATA", 228},          // the same path in other letter case
      {"C:\\data", "c:/data", 228},           // the same path in other separators
      {"C:\\data2", "C:\\data", 228},         // destination is a leading part of the source
      {"C:\\data", "C:\\data\\sub", 3206},    // destination inside the source
      {"C:\\nothing", "C:\\x", 222},          // no source
      {"C:\\data", "C:\\plain.txt", 236},     // destination exists and is a file
      {"C:\\data\\a.txt", "C:\\data\\sub", 228},  // a file onto a directory
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.src << " -> " << c.dst);
    // The upper half of the register is preset to ones and the code checked separately, which
    // shows that the service writes only the low 32 bits.
    auto done = call(calls::kCopyTree, {str(c.src), str(c.dst)}, {}, 0, 0xFFFFFFFF00000000ull);
    EXPECT_EQ(static_cast<std::uint32_t>(done.r[0]), c.code);
    EXPECT_EQ(done.r[0] >> 32, 0xFFFFFFFFu);  // written as 32 bits
  }
  // The refused copies left no trace: the destination of the missing source was not created, and
  // the plain file keeps its content.
  EXPECT_FALSE(fs::exists(on_disk("x")));
  EXPECT_EQ(read_file(on_disk("plain.txt")), "p");
}

TEST_F(FileService, CopyTreeCopiesFilesAndDirectories) {
  write_file(on_disk("data/a.txt"), "alpha");
  write_file(on_disk("data/sub/b.txt"), "beta");
  write_file(on_disk("data/.dot"), "skipped");
  // Read-only for owner and group, a combination unlikely to arise by default, so finding it on
  // the copy shows that permissions are carried over.
  fs::permissions(on_disk("data/a.txt"), fs::perms::owner_read | fs::perms::group_read);
  // A single file into a directory path that does not exist yet.
  EXPECT_EQ(static_cast<std::uint32_t>(call(calls::kCopyTree, {str("C:\\data\\a.txt"), str("C:\\new\\deep\\a.txt")}, {}).r[0]), 0u);
  EXPECT_EQ(read_file(on_disk("new/deep/a.txt")), "alpha");
  EXPECT_EQ(fs::status(on_disk("new/deep/a.txt")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read);
  // Replacing an existing file.
  write_file(on_disk("old.txt"), "a much longer old content");
  EXPECT_EQ(static_cast<std::uint32_t>(call(calls::kCopyTree, {str("C:\\data\\sub\\b.txt"), str("C:\\old.txt")}, {}).r[0]), 0u);
  // The old content was longer than "beta", so a copy that overwrote in place without shortening
  // the file would leave a tail here.
  EXPECT_EQ(read_file(on_disk("old.txt")), "beta");
  // A whole tree; dot names are not copied.
  EXPECT_EQ(static_cast<std::uint32_t>(call(calls::kCopyTree, {str("C:\\data"), str("C:\\copy\\of")}, {}).r[0]), 0u);
  EXPECT_EQ(read_file(on_disk("copy/of/a.txt")), "alpha");
  EXPECT_EQ(read_file(on_disk("copy/of/sub/b.txt")), "beta");
  EXPECT_FALSE(fs::exists(on_disk("copy/of/.dot")));
  for (auto& e : fs::directory_iterator(on_disk("copy/of")))  // no temporary copies left behind
    EXPECT_EQ(e.path().filename().string().find(".rtcopy"), std::string::npos);
}

TEST_F(FileService, DeleteTree) {
  write_file(on_disk("d/keep/.profile"), "dot");
  write_file(on_disk("d/keep/gone.txt"), "x");
  write_file(on_disk("d/other/x.txt"), "x");
  write_file(on_disk("ro/locked.txt"), "r");
  // Read-only files are prepared both inside a directory and on their own, because deleting a tree
  // and deleting a single file are both checked.
  fs::permissions(on_disk("ro/locked.txt"), fs::perms::owner_read);
  write_file(on_disk("single.txt"), "s");
  fs::permissions(on_disk("single.txt"), fs::perms::owner_read);

  // A dot file is skipped, so its directory (and the parent) stays: 235.
  EXPECT_EQ(r0(call(calls::kDeleteTree, {str("C:\\d")}, {})), 235);
  EXPECT_TRUE(fs::exists(on_disk("d/keep/.profile")));
  EXPECT_FALSE(fs::exists(on_disk("d/keep/gone.txt")));
  EXPECT_FALSE(fs::exists(on_disk("d/other")));
  // Read-only files are deleted.
  EXPECT_EQ(r0(call(calls::kDeleteTree, {str("C:\\single.txt")}, {})), 0);
  EXPECT_FALSE(fs::exists(on_disk("single.txt")));
  // A trailing separator is accepted. The same directory asked for again answers 222, the code
  // that copying gives for a missing source.
  EXPECT_EQ(r0(call(calls::kDeleteTree, {str("C:\\ro\\")}, {})), 0);
  EXPECT_FALSE(fs::exists(on_disk("ro")));
  EXPECT_EQ(r0(call(calls::kDeleteTree, {str("C:\\ro")}, {})), 222);
}

TEST_F(FileService, MakeDirectoryPath) {
  write_file(on_disk("afile"), "f");
  // The last component is taken as a file name and not created, unless the path ends in a
  // separator. Doubled separators count as one, and levels that exist already, such as m in the
  // second row, are no failure. A plain file in the middle of the path makes the call answer 0.
  struct Case {
    const char* path;
    std::int64_t result;
    const char* dir;  // must exist as a directory afterwards
    const char* absent;
  } cases[] = {
      {"C:\\m\\a\\b\\name.txt", 1, "m/a/b", "m/a/b/name.txt"},
      {"C:\\m\\x\\y\\", 1, "m/x/y", nullptr},
      {"C:/m//z/f", 1, "m/z", "m/z/f"},
      {"C:\\afile\\sub\\f", 0, nullptr, "afile/sub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(r0(call(calls::kMakeDirectoryPath, {str(c.path)}, {})), c.result);
    if (c.dir) {
      EXPECT_TRUE(fs::is_directory(on_disk(c.dir)));
    }
    if (c.absent) {
      EXPECT_FALSE(fs::exists(on_disk(c.absent)));
    }
  }
}

// ---------------------------------------------------------------- searches

std::string name_of(const filesvc::FindData& d) { return std::string(d.file_name, strnlen(d.file_name, filesvc::kMaxPath)); }

TEST_F(FileService, FindFilesWithWildcards) {
  write_file(on_disk("f/Alpha.TXT"), "12345");
  write_file(on_disk("f/beta.txt"), "b");
  write_file(on_disk("f/gamma.dat"), "g");
  write_file(on_disk("f/noext"), "n");
  fs::create_directories(on_disk("f/sub"));
  std::uint64_t rec = kernel().alloc(sizeof(filesvc::FindData));
  // A host pointer to the record the service fills. Each successful find overwrites it, so the
  // name must be copied out before the next call.
  auto* fd = reinterpret_cast<filesvc::FindData*>(kernel().ptr(rec));

  auto list = [&](const std::string& pattern) {
    std::set<std::string> names;
    std::uint64_t h = call(calls::kFindFirst, {str(pattern), rec}, {}).r[0];
    // No handle was given out, so there is nothing to close.
    if (h == kAllOnes) return names;
    names.insert(name_of(*fd));
    // Same queue as find first: both write the record (the host's and the
    // kernel's views of the window are separate mappings, which the race
    // detector cannot relate across dispatcher threads).
    while (call(calls::kFindNext, {rec}, {h}).r[0] == 1) names.insert(name_of(*fd));
    // The first close answers 1 and releases the search; the second answers 0, so a handle stays
    // dead once it is closed.
    EXPECT_EQ(call(calls::kFindClose, {}, {h}).r[0], 1u);
    EXPECT_EQ(call(calls::kFindClose, {}, {h}).r[0], 0u);  // already closed
    return names;
  };
  using Names = std::set<std::string>;
  // Matching ignores letter case in the pattern and in the name on disk, while the name reported
  // keeps its spelling from the disk.
  EXPECT_EQ(list("C:\\f\\*.txt"), (Names{"Alpha.TXT", "beta.txt"}));
  // "*.*" takes in names without a dot as well, such as noext and sub, and the entries "." and
  // "..". In the same way "noext.*" below finds noext.
  EXPECT_EQ(list("C:\\f\\*.*"), (Names{".", "..", "Alpha.TXT", "beta.txt", "gamma.dat", "noext", "sub"}));
  EXPECT_EQ(list("C:\\f\\?ETA.*"), (Names{"beta.txt"}));
  EXPECT_EQ(list("C:\\f\\noext.*"), (Names{"noext"}));
  EXPECT_EQ(list("C:\\f\\alpha.txt"), (Names{"Alpha.TXT"}));
  EXPECT_EQ(files().open_searches(), 0u);

  // The record of one file and of a directory.
  std::uint64_t h = call(calls::kFindFirst, {str("C:/f/alpha.*"), rec}, {}).r[0];
  ASSERT_NE(h, kAllOnes);
  struct stat st;
  ASSERT_EQ(::stat(on_disk("f/Alpha.TXT").c_str(), &st), 0);
  EXPECT_EQ(fd->attributes, filesvc::kAttrArchive);
  EXPECT_EQ(fd->size_low, 5u);
  EXPECT_EQ(fd->size_high, 0u);
  // The time is split into two 32-bit halves, low half first, and counts steps of 100 ns. The
  // expected value is the Unix epoch's offset plus seconds times 10,000,000 plus nanoseconds
  // divided by 100.
  std::uint64_t write_time = (std::uint64_t{fd->last_write[1]} << 32) | fd->last_write[0];
  EXPECT_EQ(write_time, filesvc::kFiletimeUnixEpoch + static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 10000000u +
                            static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100);
  EXPECT_EQ(fd->alternate_name[0], '\0');
  EXPECT_EQ(call(calls::kFindNext, {rec}, {h}).r[0], 0u);
  EXPECT_EQ(name_of(*fd), "Alpha.TXT");  // unchanged when nothing further was found
  EXPECT_EQ(call(calls::kFindClose, {}, {h}).r[0], 1u);
  // Without a wildcard, the name of a directory finds the directory itself and not what it
  // contains.
  h = call(calls::kFindFirst, {str("C:\\f\\sub"), rec}, {}).r[0];
  ASSERT_NE(h, kAllOnes);
  EXPECT_EQ(fd->attributes, filesvc::kAttrDirectory);
  EXPECT_EQ(call(calls::kFindClose, {}, {h}).r[0], 1u);
}

TEST_F(FileService, FindWithNoMatchLeavesTheRecordAlone) {
  write_file(on_disk("f/a.txt"), "a");
  std::uint64_t rec = kernel().alloc(sizeof(filesvc::FindData));
  std::uint8_t* bytes = kernel().ptr(rec);
  // A fill value that a stray write would disturb; the loop below checks the whole record byte by
  // byte after each failed search.
  std::memset(bytes, 0x5A, sizeof(filesvc::FindData));
  // Four ways to find nothing: no name with that ending, a directory that does not exist, an empty
  // name after the last separator, and a drive that is not mapped.
  for (const char* pattern : {"C:\\f\\*.zip", "C:\\nowhere\\*.*", "C:\\f\\", "Q:\\f\\*.*"}) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(call(calls::kFindFirst, {str(pattern), rec}, {}).r[0], kAllOnes);
    for (std::size_t i = 0; i < sizeof(filesvc::FindData); ++i) ASSERT_EQ(bytes[i], 0x5A) << i;
  }
  // Handles that no search returned answer 0 from both calls, and find next leaves the record
  // alone for them too.
  for (std::uint64_t h : {std::uint64_t{0}, kAllOnes, std::uint64_t{0x1234567}}) {
    EXPECT_EQ(call(calls::kFindNext, {rec}, {h}).r[0], 0u);
    EXPECT_EQ(call(calls::kFindClose, {}, {h}).r[0], 0u);
  }
  EXPECT_EQ(bytes[0], 0x5A);
  EXPECT_EQ(files().open_searches(), 0u);
}

// ---------------------------------------------------------------- texts

std::string run_iconv(const std::string& dir, const std::string& from, const std::string& to, const std::string& in) {
  // Input and output go through files, so the text needs no shell quoting. The names and paths are
  // placed in the command unquoted and so must contain no spaces or shell characters. Each run
  // overwrites both files.
  std::string in_path = dir + "/iconv.in", out_path = dir + "/iconv.out";
  write_file(in_path, in);
  std::string cmd = "iconv -f " + from + " -t " + to + " < " + in_path + " > " + out_path;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return read_file(out_path);
}

TEST_F(FileService, ConvertMatchesTheSystemIconv) {
  const std::string utf8 = "Zh\xC5\x8Dngw\xC3\xA9n: \xE4\xB8\xAD\xE6\x96\x87 caf\xC3\xA9";  // Zhōngwén: 中文 café
  const std::string latin = "caf\xC3\xA9 na\xC3\xAFve \xC3\xA0 la cr\xC3\xA8me";
  // The first three rows start from UTF-8 text. The other three take the system tool's output as
  // their input, so both directions are compared with the same reference.
  struct Case {
    const char *from, *to;
    std::string input;
  } cases[] = {
      {"UTF-8", "GBK", utf8},
      {"UTF-8", "UTF-16LE", utf8},
      {"UTF-8", "ISO-8859-1", latin},
      {"GBK", "UTF-8", run_iconv(tmp.path(), "UTF-8", "GBK", utf8)},
      {"UTF-16LE", "UTF-8", run_iconv(tmp.path(), "UTF-8", "UTF-16LE", utf8)},
      {"ISO-8859-1", "UTF-8", run_iconv(tmp.path(), "UTF-8", "ISO-8859-1", latin)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    std::string expected = run_iconv(tmp.path(), c.from, c.to, c.input);
    ASSERT_FALSE(expected.empty());
    // Sixteen bytes more than the result needs, prefilled with 0xAA below, so the padding that the
    // service writes can be told from memory it never touched.
    std::size_t out_size = expected.size() + 16;
    std::uint64_t in = kernel().put_bytes(c.input.data(), c.input.size());
    std::uint64_t out = kernel().alloc(out_size, rtsim::Window::Kernel);
    std::memset(kernel().ptr(out), 0xAA, out_size);
    auto done = call(calls::kConvertCharset, {str(c.from), str(c.to), in, out}, {c.input.size(), out_size});
    EXPECT_EQ(static_cast<std::uint32_t>(done.r[0]), 0u);
    // Built with an explicit length, because UTF-16 text contains zero bytes that would end a C
    // string early.
    std::string got(reinterpret_cast<char*>(kernel().ptr(out)), out_size);
    EXPECT_EQ(got.substr(0, expected.size()), expected);
    EXPECT_EQ(got.substr(expected.size()), std::string(16, '\0'));  // NUL padding
  }
}

TEST_F(FileService, ConvertFailuresAnswer3242WithALine) {
  // The first five bytes are the valid text "café" and the sixth can never occur in UTF-8, so the
  // length passed decides whether the input is valid. Five bytes make four characters, which need
  // 8 bytes in UTF-16LE and cannot fit into the 4 that the third row offers.
  std::uint64_t in = kernel().put_bytes("caf\xC3\xA9\xFF", 6);
  std::uint64_t out = kernel().alloc(64);
  struct Case {
    const char *from, *to;
    std::uint64_t in_len, out_size;
    const char* line;
  } cases[] = {
      {"NO-SUCH-CHARSET", "UTF-8", 4, 64, "iconv_open() failed\n"},
      {"UTF-8", "NO-SUCH-CHARSET", 4, 64, "iconv_open() failed\n"},
      {"UTF-8", "UTF-16LE", 5, 4, "iconv() failed\n"},    // output too small
      {"UTF-8", "ISO-8859-1", 6, 64, "iconv() failed\n"},  // invalid input byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    // Throws away anything printed earlier, so the text taken after the call belongs to this call
    // alone.
    messages().pending().take();
    auto done = call(calls::kConvertCharset, {str(c.from), str(c.to), in, out}, {c.in_len, c.out_size}, 0, 0x7700000000000000ull);
    std::string printed = messages().pending().take();  // the host message output
    EXPECT_EQ(static_cast<std::uint32_t>(done.r[0]), static_cast<std::uint32_t>(err::kConversionFailed));
    // The preset upper half survives, so the conversion's code is written as 32 bits.
    EXPECT_EQ(done.r[0] >> 32, 0x77000000u);
    EXPECT_EQ(printed, c.line);
  }
}

TEST_F(FileService, TimeTexts) {
  std::uint64_t buf = kernel().alloc(64);
  char* text = reinterpret_cast<char*>(kernel().ptr(buf));
  // The last value is the largest one accepted; one second more is refused in the loop below, and
  // so is -1.
  for (time_t t : {time_t{0}, time_t{1700000000}, time_t{32535215999}}) {
    SCOPED_TRACE(t);
    char expected[64];
    ASSERT_NE(ctime_r(&t, expected), nullptr);
    EXPECT_EQ(r0(call(calls::kTimeText, {buf}, {static_cast<std::uint64_t>(t)}, 0, 5)), 0);
    // The text has a fixed length of 26 bytes: 24 characters, a newline and the NUL. The NUL is
    // compared too, so a missing terminator would show.
    EXPECT_EQ(std::string(text, 26), std::string(expected, 25) + '\0');
  }
  for (std::int64_t bad : {std::int64_t{-1}, std::int64_t{32535216000}}) {
    EXPECT_EQ(r0(call(calls::kTimeText, {buf}, {static_cast<std::uint64_t>(bad)})), EINVAL);
    // The buffer still held the previous text, so the refusal has emptied it and not merely left
    // it alone.
    EXPECT_EQ(text[0], '\0');
  }

  time_t t = 1700000000;
  struct tm tm;
  ASSERT_NE(localtime_r(&t, &tm), nullptr);
  char expected[64];
  std::size_t n = std::strftime(expected, sizeof(expected), "%Y-%m-%d %H:%M:%S", &tm);
  std::uint64_t fmt = str("%Y-%m-%d %H:%M:%S");
  EXPECT_EQ(r0(call(calls::kFormatLocalTime, {buf, fmt}, {64, static_cast<std::uint64_t>(t)})), static_cast<std::int64_t>(n));
  EXPECT_EQ(std::string(text), std::string(expected, n));
  // The size must include the NUL. The formatted text has 19 characters, so 19 bytes are too few
  // and the answer is 0, while 20 are just enough and the answer is 19.
  EXPECT_EQ(r0(call(calls::kFormatLocalTime, {buf, fmt}, {n, static_cast<std::uint64_t>(t)}, 0, 5)), 0);  // no room for the NUL
  EXPECT_EQ(r0(call(calls::kFormatLocalTime, {buf, fmt}, {n + 1, static_cast<std::uint64_t>(t)})), static_cast<std::int64_t>(n));
}

// ---------------------------------------------------------------- bad input

// Paths without a NUL in reach are answered like missing paths; garbage
// addresses in unguarded arguments fault into 287. Nothing stays open.
TEST_F(FileService, BadKernelAddressesNeverLeaveAnythingOpen) {
  rtlink::install_crash_reporter(tmp.path());
  write_file(on_disk("f/a.txt"), "a");
  // A starting count, so that the comparison at the end shows a leak whatever was already open
  // under the directory.
  std::size_t fds = open_descriptors(disk);
  // Longer than the most text the service will read from the kernel, so no NUL is found within
  // that limit.
  std::string endless(hostcall::kMaxKernelText + 100, 'x');
  std::uint64_t unterminated = kernel().put_bytes(endless.data(), endless.size());
  std::uint64_t rec = kernel().alloc(sizeof(filesvc::FindData));
  std::uint64_t good = str("C:\\f\\a.txt");
  std::uint64_t buf = kernel().alloc(64);

  EXPECT_EQ(call(calls::kOpenFile, {unterminated, str("wb")}, {}, 0, 5).r[0], 0u);
  EXPECT_EQ(r0(call(calls::kFileStatus, {unterminated, rec}, {})), -1);
  EXPECT_EQ(r0(call(calls::kDeleteTree, {unterminated}, {})), 222);
  EXPECT_EQ(call(calls::kFindFirst, {unterminated, rec}, {}).r[0], kAllOnes);

  constexpr std::uint64_t kNowhere = 0x10;  // no host memory behind it
  // Each call has valid arguments apart from one address. The search pattern matches a real file,
  // because a search that finds nothing would not write to its record.
  struct Case {
    const char* what;
    rtsim::HostCall c;
  } faulting[] = {
      {"open path", make_call(calls::kOpenFile, {kNowhere, str("wb")})},
      {"open mode", make_call(calls::kOpenFile, {good, kNowhere})},
      {"status record", make_call(calls::kFileStatus, {good, kNowhere})},
      {"find-data record", make_call(calls::kFindFirst, {str("C:\\f\\*.*"), kNowhere})},
      {"find next record", make_call(calls::kFindNext, {kNowhere}, {1})},
      {"conversion output", make_call(calls::kConvertCharset, {str("UTF-8"), str("GBK"), buf, kNowhere}, {4, 64})},
      {"conversion input", make_call(calls::kConvertCharset, {str("UTF-8"), str("GBK"), kNowhere, buf}, {4, 64})},
      {"time text", make_call(calls::kTimeText, {kNowhere})},
      {"format text", make_call(calls::kFormatLocalTime, {buf, kNowhere}, {64})},
      {"copy destination", make_call(calls::kCopyTree, {good, kNowhere})},
  };
  for (auto& f : faulting) {
    SCOPED_TRACE(f.what);
    // Each fault must still complete its queue entry; without that the kernel would wait for ever.
    // All ten go to queue 1, so that queue also has to go on serving after each fault.
    auto done = kernel().call(1, f.c);
    EXPECT_TRUE(done.done);
    EXPECT_EQ(done.status, err::kHostCallFaulted);
  }
  EXPECT_EQ(files().open_file_records(), 0u);
  EXPECT_EQ(files().open_searches(), 0u);
  // The same count as before the faults, so a file or directory that a call had opened when it
  // faulted was closed again.
  EXPECT_EQ(open_descriptors(disk), fds);
  EXPECT_FALSE(fs::exists(on_disk("f/a.txt.rtcopy")));
  // The service goes on working after the faults.
  std::uint64_t h = open("C:\\f\\a.txt", "rb");
  EXPECT_NE(h, 0u);
  EXPECT_EQ(close(h), 0);
  // The scratch directory disappears with this test, so the reporter is installed again without
  // it.
  rtlink::install_crash_reporter();
}

// ---------------------------------------------------------------- concurrency

// Three queues at once: own files on each, and one handle that two queues
// write while a third closes it.
TEST_F(FileService, ConcurrentCallsOnThreeQueues) {
  std::uint64_t shared = open("C:\\shared.bin", "wb");
  ASSERT_NE(shared, 0u);
  std::uint64_t chunk = kernel().put_bytes(std::string(512, 'q').data(), 512);
  // Failures are counted across the threads and checked once after they have all been joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> th;
  for (unsigned q = 0; q < 3; ++q) {
    // The queue number is captured by value because the loop goes on changing q while the threads
    // run; the rest is shared by reference and outlives them.
    th.emplace_back([&, q] {
      std::string name = "C:\\own" + std::to_string(q) + ".bin";
      rtsim::HostCall o = make_call(calls::kOpenFile, {str(name), str("wb")});
      std::uint64_t h = kernel().call(q, o).r[0];
      if (h == 0) ++failures;
      for (int i = 0; i < 50; ++i) {
        rtsim::HostCall w = make_call(calls::kWriteFile, {chunk}, {h, 512, 1});
        if (kernel().call(q, w).r[0] != 1) ++failures;
        // One-byte elements here, against a single 512-byte element for the thread's own file. The
        // answer is ignored, because after the close the handle is invalid and a write to it gives
        // 0.
        rtsim::HostCall ws = make_call(calls::kWriteFile, {chunk}, {shared, 1, 512});
        kernel().call(q, ws);  // the shared handle may be closed by now
        // One thread closes the shared handle halfway, while the other two may be writing to it.
        // Its own later writes then use a closed handle as well.
        if (q == 2 && i == 25) {
          rtsim::HostCall c = make_call(calls::kCloseFile, {}, {shared});
          if (kernel().call(q, c).status != 0) ++failures;
        }
      }
      rtsim::HostCall c = make_call(calls::kCloseFile, {}, {h});
      if (kernel().call(q, c).status != 0) ++failures;
    });
  }
  for (auto& t : th) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Each own file must hold all 50 writes, 25,600 bytes, whatever happens to the shared one.
  for (unsigned q = 0; q < 3; ++q) EXPECT_EQ(fs::file_size(on_disk("own" + std::to_string(q) + ".bin")), 50u * 512);
  // How many writes beat the close differs from run to run, so only the remainder can be checked:
  // each write went in whole or not at all.
  EXPECT_EQ(fs::file_size(on_disk("shared.bin")) % 512, 0u);
  EXPECT_EQ(files().open_file_records(), 0u);
}

}  // namespace

namespace {

// Kernel buffers a call never reaches are never touched: a conversion that
// cannot start, a search that finds nothing and a time text shorter than its
// buffer answer as usual even when those buffers lie nowhere.
TEST_F(FileService, BuffersTheCallDoesNotReachAreNotTouched) {
  constexpr std::uint64_t kNowhere = 0x10;
  // Both buffers are unusable, but the charset lookup fails first, so the call gives its ordinary
  // failure code with status 0 and does not fault.
  auto bad_charset = call(calls::kConvertCharset, {str("NO-SUCH-CHARSET"), str("UTF-8"), kNowhere, kNowhere}, {4, 64});
  EXPECT_EQ(bad_charset.status, 0);
  EXPECT_EQ(static_cast<std::uint32_t>(bad_charset.r[0]), static_cast<std::uint32_t>(err::kConversionFailed));
  // The record is written only for a match. The same bad address with a pattern that matches does
  // fault.
  auto no_match = call(calls::kFindFirst, {str("C:\\nothing-here-*.none"), kNowhere}, {});
  EXPECT_EQ(no_match.status, 0);
  EXPECT_EQ(no_match.r[0], kAllOnes);
  // A buffer 32 bytes before the end of the data window that claims 1 MiB.
  const std::uint64_t tail = rtsim::kDataWindowBase + kDataWindowSize - 32;
  auto text = call(calls::kFormatLocalTime, {tail, str("%Y")}, {1u << 20, 331000000});  // mid-1980 anywhere
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.r[0], 4u);
  EXPECT_STREQ(reinterpret_cast<const char*>(kernel().ptr(tail)), "1980");
  EXPECT_EQ(files().open_searches(), 0u);
}

}  // namespace
