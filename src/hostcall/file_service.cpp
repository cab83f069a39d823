// File service host calls (registered by register_file_calls).
#include "hostcall/file_service.hpp"

#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "hostcall/file_paths.hpp"
#include "hostcall/file_records.hpp"
#include "hostcall/file_tree.hpp"
#include "hostcall/table.hpp"
#include "platform/errors.hpp"

namespace filesvc {

namespace {

using hostcall::Call;
using hostcall::KernelText;

// ---------------------------------------------------------------- records

// ---------------------------------------------------------------- helpers

// The host path of a kernel path text; nullopt for a text without NUL in
// reach or an unknown drive (answered like a path that does not exist).
std::optional<std::string> host_path(FileService& svc, const KernelText& t) {
  if (!t.terminated) return std::nullopt;
  return svc.path_map.map(t.view());
}

// The record behind a handle, locked, or nothing for an invalid handle.
struct OpenFile {
  std::shared_ptr<FileRecord> rec;
  std::unique_lock<std::mutex> lock;
  explicit operator bool() const { return rec != nullptr; }
  std::FILE* stream() const { return rec->stream; }
};
OpenFile open_file(FileService& svc, std::uint64_t handle) {
  OpenFile f;
  if (handle == 0) return f;
  auto rec = svc.files.find(handle);
  if (!rec) return f;
  std::unique_lock<std::mutex> lk(rec->mu);
  if (rec->mark != kFileRecordMark) return f;
  f.rec = std::move(rec);
  f.lock = std::move(lk);
  return f;
}

// ---------------------------------------------------------------- files

// 4: open. A0 path, A1 mode text.
std::int32_t open_call(FileService& svc, Call& c) {
  KernelText path = c.text(0);
  KernelText mode = c.text(1);
  c.set_r0(0);
  auto p = host_path(svc, path);
  if (!p || !mode.terminated) return 0;
  std::shared_ptr<FileRecord> rec;
  try {
    rec = std::make_shared<FileRecord>();
  } catch (const std::bad_alloc&) {
    return 0;
  }
  std::string m(mode.view());
  rec->stream = std::fopen(p->c_str(), m.c_str());
  if (!rec->stream) return 0;
  rec->mark = kFileRecordMark;
  c.set_r0(static_cast<std::int64_t>(svc.files.add(std::move(rec))));
  return 0;
}

// 1: close. V0 handle. Flushes, commits to disk and closes. The record is
// released whether or not the close succeeds: the stream is gone either
// way. A failed flush, commit or close answers 228 so that a lost write is
// not taken for a success.
std::int32_t close_call(FileService& svc, Call& c) {
  std::uint64_t h = c.v(0);
  if (h == 0) return err::kBadArgument;
  OpenFile f = open_file(svc, h);
  if (!f) return 0;
  bool ok = std::fflush(f.stream()) == 0;
  // Streams on things that cannot be synced (pipes, devices) only flush.
  if (::fsync(fileno(f.stream())) != 0 && errno != EINVAL && errno != EROFS) ok = false;
  if (std::fclose(f.stream()) != 0) ok = false;
  f.rec->stream = nullptr;
  f.rec->mark = 0;
  svc.files.remove(h);
  return ok ? 0 : err::kCannotWrite;
}

// 2 and 3: write and read. A0 buffer (guarded: from its start, at most
// what lies inside the accepted part of its window is transferred); V0
// handle; V1 element size; V2 count.
template <bool Write>
std::int32_t transfer_call(FileService& svc, Call& c) {
  std::uint64_t size = c.v(1), count = c.v(2);
  c.set_r0(0);
  std::uint64_t room = c.memory().guarded_extent(c.a(0));
  if (room == 0) return 0;
  if (size != 0 && count > room / size) count = room / size;  // whole elements inside the window
  void* buf = c.address(0);
  OpenFile f = open_file(svc, c.v(0));
  if (!f) return 0;
  std::size_t n = Write ? std::fwrite(buf, size, count, f.stream()) : std::fread(buf, size, count, f.stream());
  c.set_r0(static_cast<std::int64_t>(n));
  return 0;
}

// 10: seek. V1 offset (signed 32-bit), V2 origin (signed 32-bit).
std::int32_t seek_call(FileService& svc, Call& c) {
  OpenFile f = open_file(svc, c.v(0));
  if (!f) return c.set_r0(0), 0;
  c.set_r0(std::fseek(f.stream(), c.v_i32(1), c.v_i32(2)) == 0 ? 0 : -1);
  return 0;
}

// 5: tell. A position beyond the 32-bit range answers -1 rather than a
// truncated value.
std::int32_t tell_call(FileService& svc, Call& c) {
  OpenFile f = open_file(svc, c.v(0));
  if (!f) return c.set_r0(-1), 0;
  off_t pos = ftello(f.stream());
  c.set_r0(pos < 0 || pos > INT32_MAX ? -1 : static_cast<std::int64_t>(pos));
  return 0;
}

// 6: end of file.
std::int32_t eof_call(FileService& svc, Call& c) {
  OpenFile f = open_file(svc, c.v(0));
  if (!f) return c.set_r0(-1), 0;
  c.set_r0(std::feof(f.stream()));
  return 0;
}

// 9: file status. A0 path, A1 status record. A size beyond the signed
// 32-bit range fails the call, as for a 32-bit size field, rather than
// reporting a truncated size.
std::int32_t stat_call(FileService& svc, Call& c) {
  KernelText path = c.text(0);
  void* out = c.address(1);
  hostcall::probe_writable(out, sizeof(StatRecord));
  auto p = host_path(svc, path);
  struct stat st;
  if (!p || ::stat(p->c_str(), &st) != 0 || st.st_size > INT32_MAX) {
    std::memset(out, 0, sizeof(StatRecord));
    c.set_r0(-1);
    return 0;
  }
  StatRecord r;
  r.mode = static_cast<std::uint16_t>(st.st_mode);
  r.links = static_cast<std::uint16_t>(st.st_nlink);
  r.uid = static_cast<std::uint16_t>(st.st_uid);
  r.gid = static_cast<std::uint16_t>(st.st_gid);
  r.size = static_cast<std::int32_t>(st.st_size);
  r.atime = st.st_atim.tv_sec;
  r.mtime = st.st_mtim.tv_sec;
  r.ctime = st.st_ctim.tv_sec;
  std::memcpy(out, &r, offsetof(StatRecord, unused40));  // bytes 40..47 stay as they are
  c.set_r0(0);
  return 0;
}

// ---------------------------------------------------------------- trees

// 7: delete file or directory tree. A0 path.
std::int32_t delete_tree_call(FileService& svc, Call& c) {
  auto p = host_path(svc, c.text(0));
  c.set_r0(p ? delete_tree(*p) : kTreeSourceMissing);
  return 0;
}

// 15: copy file or directory tree. A0 source, A1 destination.
std::int32_t copy_tree_call(FileService& svc, Call& c) {
  KernelText src = c.text(0);
  KernelText dst = c.text(1);
  auto s = host_path(svc, src);
  auto d = host_path(svc, dst);
  std::uint32_t code = !s ? kTreeSourceMissing : !d ? kTreeCannotCreateDir : copy_tree(*s, *d);
  c.set_r0_u32(code);
  return 0;
}

// 16: make directory path. A0 path.
std::int32_t make_path_call(FileService& svc, Call& c) {
  auto p = host_path(svc, c.text(0));
  c.set_r0(p && make_directory_path(*p) ? 1 : 0);
  return 0;
}

// ---------------------------------------------------------------- searches

// A search whose record write faulted is released by the next find-first on
// the same thread (the fault jumped past its release).
thread_local std::shared_ptr<SearchSlot> t_unfinished_search;

// 20: find first. A0 pattern, A1 find-data record (touched only when an
// entry was found).
std::int32_t find_first_call(FileService& svc, Call& c) {
  t_unfinished_search.reset();
  KernelText pattern = c.text(0);
  c.set_r0(static_cast<std::int64_t>(kInvalidSearch));
  auto p = host_path(svc, pattern);
  if (!p) return 0;
  auto s = start_search(*p);
  if (!s) return 0;
  FindData fd;
  if (!s->next_entry(fd)) return 0;
  t_unfinished_search = std::make_shared<SearchSlot>();
  t_unfinished_search->search = std::move(*s);
  void* out = c.address(1);
  hostcall::probe_writable(out, sizeof(FindData));
  std::memcpy(out, &fd, sizeof(fd));
  c.set_r0(static_cast<std::int64_t>(svc.searches.add(std::move(t_unfinished_search))));
  return 0;
}

// 21: find next. V0 search handle, A0 find-data record (written only when
// a further entry was found).
std::int32_t find_next_call(FileService& svc, Call& c) {
  void* out = c.address(0);
  hostcall::probe_writable(out, sizeof(FindData));
  c.set_r0(0);
  auto slot = svc.searches.find(c.v(0));
  if (!slot) return 0;
  std::lock_guard<std::mutex> g(slot->mu);
  FindData fd;
  if (!slot->search.next_entry(fd)) return 0;
  std::memcpy(out, &fd, sizeof(fd));
  c.set_r0(1);
  return 0;
}

// 22: close search. V0 search handle.
std::int32_t find_close_call(FileService& svc, Call& c) {
  c.set_r0(svc.searches.remove(c.v(0)) ? 1 : 0);
  return 0;
}

// ---------------------------------------------------------------- texts

// A converter whose call faulted is closed by the next conversion on the
// same thread (the fault jumped past the close).
thread_local iconv_t t_open_converter = reinterpret_cast<iconv_t>(-1);

// 14: convert character set. A0 source encoding, A1 target encoding, A2
// input, A3 output; V0 input length, V1 output size. The buffers are
// touched only once the converter is open.
std::int32_t convert_call(FileService& svc, Call& c) {
  if (t_open_converter != reinterpret_cast<iconv_t>(-1)) {
    iconv_close(t_open_converter);
    t_open_converter = reinterpret_cast<iconv_t>(-1);
  }
  KernelText from = c.text(0);
  KernelText to = c.text(1);
  char* in = c.address_as<char>(2);
  char* out = c.address_as<char>(3);
  std::uint64_t in_len = c.v(0), out_len = c.v(1);
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  if (from.terminated && to.terminated) {
    std::string f(from.view()), t(to.view());
    cd = iconv_open(t.c_str(), f.c_str());
  }
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    svc.messages.post_any_thread("iconv_open() failed\n");
    c.set_r0_u32(err::kConversionFailed);
    return 0;
  }
  t_open_converter = cd;
  if (in) hostcall::probe_readable(in, in_len);
  hostcall::probe_writable(out, out_len);
  std::memset(out, 0, out_len);
  std::size_t out_left = out_len;
  char* op = out;
  std::size_t r;
  if (in) {
    std::size_t in_left = in_len;
    char* ip = in;
    r = iconv(cd, &ip, &in_left, &op, &out_left);
  } else {
    r = iconv(cd, nullptr, nullptr, &op, &out_left);
  }
  t_open_converter = reinterpret_cast<iconv_t>(-1);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) {
    svc.messages.post_any_thread("iconv() failed\n");
    c.set_r0_u32(err::kConversionFailed);
    return 0;
  }
  c.set_r0_u32(0);
  return 0;
}

// Latest time the fixed 24-character text can show (year 3000).
inline constexpr std::int64_t kLatestTextTime = 32535215999;
inline constexpr std::size_t kTimeTextSize = 26;

// 13: time to text. A0 buffer (26 bytes), V0 time.
std::int32_t time_text_call(FileService&, Call& c) {
  char* out = c.address_as<char>(0);
  hostcall::probe_writable(out, kTimeTextSize);
  auto t = static_cast<std::int64_t>(c.v(0));
  struct tm tm;
  time_t tt = static_cast<time_t>(t);
  if (t < 0 || t > kLatestTextTime || !localtime_r(&tt, &tm)) {
    out[0] = '\0';
    c.set_r0(EINVAL);
    return 0;
  }
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];  // the text itself is 24 characters + newline + NUL up to the year 3000
  std::snprintf(text, sizeof(text), "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays[tm.tm_wday], kMonths[tm.tm_mon],
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  std::memcpy(out, text, kTimeTextSize);
  c.set_r0(0);
  return 0;
}

// The longest text a format within the kernel text bound can produce:
// every conversion of a 4096-byte format expands to well under this.
inline constexpr std::size_t kMaxFormattedTime = 65536;

// 18: format local time. A0 buffer, A1 format, V0 buffer size (32-bit), V1
// time. R0: characters written without the NUL, 0 when it did not fit. Only
// the bytes of the text and its NUL are written.
std::int32_t format_time_call(FileService&, Call& c) {
  char* out = c.address_as<char>(0);
  KernelText format = c.text(1);
  std::uint32_t size = c.v_u32(0);
  c.set_r0(0);
  struct tm tm;
  time_t tt = static_cast<time_t>(c.v_i64(1));
  if (!format.terminated || !localtime_r(&tt, &tm)) {
    if (size) out[0] = '\0';
    return 0;
  }
  std::string f(format.view());
  std::string text(std::min<std::size_t>(size, kMaxFormattedTime), '\0');
  std::size_t n = text.empty() ? 0 : std::strftime(text.data(), text.size(), f.c_str(), &tm);
  if (n == 0) return 0;  // did not fit (or nothing to write)
  std::memcpy(out, text.data(), n + 1);
  c.set_r0(static_cast<std::int64_t>(n));
  return 0;
}

}  // namespace

std::size_t FileService::open_file_records() { return files.size(); }
std::size_t FileService::open_searches() { return searches.size(); }

void FileService::stop() {
  // The handles of a stopped run are dead: nothing the kernel held stays open.
  for (auto& rec : files.take_all()) {
    std::unique_lock<std::mutex> lk(rec->mu);
    if (rec->mark != kFileRecordMark || !rec->stream) continue;
    std::fclose(rec->stream);
    rec->stream = nullptr;
    rec->mark = 0;
  }
  searches.take_all();
}

void FileService::register_calls(hostcall::Table& t) {
  namespace call = hostcall::call;
  t.set<close_call>(call::kCloseFile, "close file", *this);
  t.set<transfer_call<true>>(call::kWriteFile, "write file", *this);
  t.set<transfer_call<false>>(call::kReadFile, "read file", *this);
  t.set<open_call>(call::kOpenFile, "open file", *this);
  t.set<tell_call>(call::kTellFile, "tell file position", *this);
  t.set<eof_call>(call::kEndOfFile, "test end of file", *this);
  t.set<delete_tree_call>(call::kDeleteTree, "delete file or directory tree", *this);
  t.set<stat_call>(call::kFileStatus, "file status", *this);
  t.set<seek_call>(call::kSeekFile, "seek in file", *this);
  t.set<time_text_call>(call::kTimeText, "time to text", *this);
  t.set<convert_call>(call::kConvertCharset, "convert character set", *this);
  t.set<copy_tree_call>(call::kCopyTree, "copy file or directory tree", *this);
  t.set<make_path_call>(call::kMakeDirectoryPath, "make directory path", *this);
  t.set<format_time_call>(call::kFormatLocalTime, "format local time", *this);
  t.set<find_first_call>(call::kFindFirst, "find first file", *this);
  t.set<find_next_call>(call::kFindNext, "find next file", *this);
  t.set<find_close_call>(call::kFindClose, "close file search", *this);
}

}  // namespace filesvc
