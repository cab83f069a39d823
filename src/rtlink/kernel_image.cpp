/*
 * Reads the kernel and boot image files, decrypts those stored as containers and hands them on:
 * ELF segments or a flat file go into the kernel window, a boot image goes to the driver. The key
 * in g_key must be prepared before a container is loaded, because both container paths fetch it
 * through kernel_file_key(). A KernelImage keeps the whole file buffer plus the range of the ELF
 * image in it, and extent, copy_elf and find_function work on that range after a successful load.
 * Offsets and sizes taken from the files are checked against the buffer before they are used.
 */
#include "rtlink/kernel_image.hpp"

#include "platform/debug_log.hpp"
#include "platform/home_file.hpp"

#include "platform/zero_memory.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.hpp"
#include "platform/le.hpp"
#include "platform/rt_device.hpp"
#include "platform/rt_protocol.hpp"
#include "rtlink/messages.hpp"

namespace kimage {
namespace {

// ELF-64 little-endian, System V layout.
// File header (64 bytes): e_ident[16] ... e_phoff@32 u64, e_shoff@40 u64,
// e_phnum@56 u16, e_shnum@60 u16, e_shstrndx@62 u16.
constexpr std::size_t kEhdrSize = 64;
constexpr std::size_t kEhPhoff = 32;
constexpr std::size_t kEhShoff = 40;
constexpr std::size_t kEhPhnum = 56;
constexpr std::size_t kEhShnum = 60;
constexpr std::size_t kEhShstrndx = 62;
constexpr std::uint8_t kElfMagic[4] = {0x7F, 0x45, 0x4C, 0x46};
// Program header (56 bytes): p_type@0 u32, p_offset@8, p_vaddr@16,
// p_filesz@32, p_memsz@40 (u64).
constexpr std::size_t kPhdrSize = 56;
constexpr std::size_t kPhType = 0;
constexpr std::size_t kPhOffset = 8;
constexpr std::size_t kPhVaddr = 16;
constexpr std::size_t kPhFilesz = 32;
constexpr std::size_t kPhMemsz = 40;
constexpr std::uint32_t kPtLoad = 1;
// Section header (64 bytes): sh_name@0 u32, sh_offset@24 u64, sh_size@32
// u64, sh_link@40 u32.
constexpr std::size_t kShdrSize = 64;
constexpr std::size_t kShName = 0;
constexpr std::size_t kShOffset = 24;
constexpr std::size_t kShSize = 32;
constexpr std::size_t kShLink = 40;
// Symbol (24 bytes): st_name@0 u32, st_info@4 u8, st_value@8 u64,
// st_size@16 u64.
constexpr std::size_t kSymSize = 24;
constexpr std::size_t kStName = 0;
constexpr std::size_t kStInfo = 4;
constexpr std::size_t kStValue = 8;
constexpr std::size_t kStSize = 16;
constexpr std::uint8_t kSttFunc = 2;
constexpr std::uint8_t kSttMask = 0x0F;
constexpr char kSymtabName[] = ".symtab";  // compared with its NUL

// Boot image: the real-mode instruction lgdt [imm16] is 0F 01 16 lo hi.
constexpr std::uint8_t kLgdtPattern[3] = {0x0F, 0x01, 0x16};
constexpr std::size_t kLgdtLength = 5;
constexpr std::size_t kLgdtHighByte = 4;
constexpr std::size_t kBootScanPositions = 32;
constexpr std::uint64_t kBootPage = 4096;
constexpr std::uint32_t kBootIoctlOutput = 32;

constexpr const char* kElfTrace = "Loading an ELF image\n";

// Null until a preparation succeeds. Pointers returned by kernel_file_key() borrow from it, so a
// reset or a second preparation invalidates them.
std::unique_ptr<rijndael::Cipher> g_key;

// [off, off + len) lies inside a buffer of size bytes.
bool inside(std::uint64_t size, std::uint64_t off, std::uint64_t len) { return off <= size && len <= size - off; }

// a + b without wrapping; false on overflow.
bool add(std::uint64_t a, std::uint64_t b, std::uint64_t& r) { return !__builtin_add_overflow(a, b, &r); }

// Returns -1 for any other character, so callers test for a negative value before combining
// digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The loaders fall back to another file name on kNotOpened alone; kTooLarge and kFailed end the
// load with an error.
enum class ReadStatus { kOk, kNotOpened, kTooLarge, kFailed };

// Reads a whole regular file of at most limit bytes.
ReadStatus read_whole_file(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& out) {
  // out is empty after every failing return, so stale bytes cannot pass for file contents.
  out.clear();
  // Never blocks on a FIFO or device put in the file's place.
  int fd = platform::open_home_read(path).fd;
  if (fd < 0) return ReadStatus::kNotOpened;
  struct stat st {};
  // Anything but a regular file counts as not opened, which lets a caller try its next file name.
  // For a regular file st_size is the byte count that the code below depends on.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ReadStatus::kNotOpened;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // Tested before the allocation, so limit also bounds the memory used.
  if (size > limit) {
    ::close(fd);
    return ReadStatus::kTooLarge;
  }
  try {
    out.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return ReadStatus::kFailed;
  }
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    // A signal may interrupt the read before any byte arrives; that is retried. Zero means the
    // file became shorter after fstat, and the size test after the loop reports it.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != out.size()) {
    out.clear();
    return ReadStatus::kFailed;
  }
  return ReadStatus::kOk;
}

// Bounds-checked view of an ELF image.
struct Elf {
  std::span<const std::uint8_t> img;

  // The size is compared first, so memcmp does not read past a tiny or empty image.
  bool magic() const { return img.size() >= sizeof kElfMagic && std::memcmp(img.data(), kElfMagic, 4) == 0; }
  // Must hold before the field accessors below are called, since they index fixed header offsets
  // without a check of their own.
  bool header() const { return magic() && img.size() >= kEhdrSize; }
  std::uint64_t phoff() const { return le::u64(&img[kEhPhoff]); }
  std::uint64_t shoff() const { return le::u64(&img[kEhShoff]); }
  std::uint16_t phnum() const { return le::u16(&img[kEhPhnum]); }
  std::uint16_t shnum() const { return le::u16(&img[kEhShnum]); }
  std::uint16_t shstrndx() const { return le::u16(&img[kEhShstrndx]); }
  // The whole program header table lies inside the image.
  bool phdrs_inside() const { return inside(img.size(), phoff(), std::uint64_t{phnum()} * kPhdrSize); }
  // The product is formed in 64 bits and cannot wrap: at most 65535 * 64 = 4194240. An empty table
  // passes if its offset lies inside the image.
  bool shdrs_inside() const { return inside(img.size(), shoff(), std::uint64_t{shnum()} * kShdrSize); }
  // Unchecked: needs phdrs_inside() and i < phnum(). shdr and section need the same of the section
  // table.
  const std::uint8_t* phdr(std::size_t i) const { return &img[phoff() + i * kPhdrSize]; }
  const std::uint8_t* shdr(std::size_t i) const { return &img[shoff() + i * kShdrSize]; }
  // Section data, when it lies inside the image.
  std::optional<std::span<const std::uint8_t>> section(std::size_t i) const {
    const std::uint8_t* sh = shdr(i);
    // Both values come from the file, so they are checked together before the narrowing casts and
    // subspan, which does no check itself.
    std::uint64_t off = le::u64(sh + kShOffset), size = le::u64(sh + kShSize);
    if (!inside(img.size(), off, size)) return std::nullopt;
    return img.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(size));
  }
};

}  // namespace

// ---- key ----------------------------------------------------------------------

std::optional<rijndael::Key> parse_key_text(std::string_view text) {
  if (text.size() < kKeyTextChars) return std::nullopt;
  rijndael::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The text "7F" gives hi = 7 and lo = 15, hence 7 * 16 + 15 = 127.
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

std::string key_file_path(const std::string& exe_dir) {
  // A variable that is set but empty counts as unset.
  if (const char* e = std::getenv(kKeyFileEnv); e && *e) return e;
  // The parts are joined without a separator, so exe_dir has to end with one. The image loaders
  // build their paths the same way.
  return exe_dir + kKeyFileName;
}

int prepare_kernel_file_key(const std::string& exe_dir) {
  rijndael::build_tables();
  // Dropped before the file is read, so a failed preparation cannot leave an earlier key in use.
  g_key.reset();
  std::vector<std::uint8_t> text;
  // Text after the first 64 characters is ignored, yet a key file above 65536 bytes is refused as
  // a whole.
  constexpr std::uint64_t kKeyFileLimit = 1 << 16;
  if (read_whole_file(key_file_path(exe_dir), kKeyFileLimit, text) != ReadStatus::kOk) return err::kKeyNotHex;
  auto key = parse_key_text(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  if (!key) return err::kKeyNotHex;
  g_key = std::make_unique<rijndael::Cipher>(*key);
  return err::kOk;
}

const rijndael::Cipher* kernel_file_key() { return g_key.get(); }
void reset_kernel_file_key() { g_key.reset(); }

// ---- container ----------------------------------------------------------------

int decrypt_container(std::span<std::uint8_t> buf, std::uint32_t expected_type, const rijndael::Cipher* key,
                      std::size_t& payload_length) {
  payload_length = 0;
  if (buf.size() < kContainerHeaderSize) return err::kContainerTooShort;
  // Cannot wrap, because the header size was checked just above.
  const std::uint64_t after_header = buf.size() - kContainerHeaderSize;
  const std::uint32_t length = le::u32(&buf[kOffPayloadLength]);
  // A length that is too small is reported before magic and type are looked at, one that is too
  // large after them. For a 96-byte file after_header is 64: a length of 32 fails here, 96 fails
  // further down and 64 passes.
  if (length < after_header) return err::kContainerTooShort;
  if (le::u32(&buf[kOffMagic]) != kContainerMagic || le::u32(&buf[kOffType]) != expected_type)
    return err::kContainerBadMagic;
  // A payload longer than the file, or ending in a partial block, would be
  // decrypted past the end of the buffer.
  if (length != after_header || length % rijndael::kBlockBytes != 0) return err::kContainerTooShort;
  // Tested last, so a malformed container reports its own error even when no key is prepared.
  if (!key || !key->has_key()) return err::kKeyNotHex;
  key->decrypt_ecb(buf.data() + kContainerHeaderSize, length);
  payload_length = length;
  return err::kOk;
}

std::vector<std::uint8_t> make_container(std::span<const std::uint8_t> payload, std::uint32_t type,
                                         const rijndael::Cipher& key) {
  // Rounds up to whole blocks: with 32-byte blocks, 33 bytes give (33 + 31) / 32 * 32 = 64, while
  // 32 stay 32 and 0 stays 0.
  std::size_t padded = (payload.size() + rijndael::kBlockBytes - 1) / rijndael::kBlockBytes * rijndael::kBlockBytes;
  // The zero fill supplies both the padding and the unused header bytes.
  std::vector<std::uint8_t> out(kContainerHeaderSize + padded, 0);
  le::put32(&out[kOffMagic], kContainerMagic);
  le::put32(&out[kOffType], type);
  // The padded length is stored, as decrypt_container demands. The unpadded size is not recorded,
  // so a reader gets the zeros back as part of the payload.
  le::put32(&out[kOffPayloadLength], static_cast<std::uint32_t>(padded));
  // With an empty payload the index would be one past the end of out, and the source pointer may
  // be null.
  if (!payload.empty()) std::memcpy(&out[kContainerHeaderSize], payload.data(), payload.size());
  key.encrypt_ecb(out.data() + kContainerHeaderSize, padded);
  return out;
}

// ---- kernel image -------------------------------------------------------------

void KernelImage::clear() {
  // package_code_ is left alone, so the result of the last load_package outlives the image.
  buf_.clear();
  buf_.shrink_to_fit();
  elf_offset_ = elf_size_ = 0;
  loaded_ = false;
}

void KernelImage::adopt(std::vector<std::uint8_t> buf, std::size_t elf_offset, std::size_t elf_size) {
  buf_ = std::move(buf);
  // The range is cut to the buffer, so elf() can take its subspan unchecked. With 100 bytes,
  // offset 40 and size 90 the size becomes 60.
  if (elf_offset > buf_.size()) elf_offset = buf_.size();
  if (elf_size > buf_.size() - elf_offset) elf_size = buf_.size() - elf_offset;
  elf_offset_ = elf_offset;
  elf_size_ = elf_size;
  loaded_ = true;
}

// The span points into buf_ and dangles after clear, adopt or another load.
std::span<const std::uint8_t> KernelImage::elf() const {
  if (!loaded_) return {};
  return std::span<const std::uint8_t>(buf_).subspan(elf_offset_, elf_size_);
}

int KernelImage::load_package(const std::string& exe_dir, const std::string& kfmname,
                              std::uint64_t requested_window_size, rtlink::MessageView& view) {
  // The wrapper exists so that each return path of load_package_file is recorded in one place.
  package_code_ = load_package_file(exe_dir, kfmname, requested_window_size, view);
  return package_code_;
}

int KernelImage::load_package_file(const std::string& exe_dir, const std::string& kfmname,
                                   std::uint64_t requested_window_size, rtlink::MessageView& view) {
  // Done first, so a failed load leaves no image instead of the previous one.
  clear();
  std::vector<std::uint8_t> buf;
  ReadStatus st = read_whole_file(exe_dir + kfmname, requested_window_size, buf);
  if (st == ReadStatus::kNotOpened) {
    view.addf_ui_thread("%s open failed.\r\n", kfmname.c_str());
    st = read_whole_file(exe_dir + kElfFileName, requested_window_size, buf);
    if (st == ReadStatus::kNotOpened) return err::kNoKernelFile;
    if (st == ReadStatus::kTooLarge) return err::kFileTooLarge;
    if (st == ReadStatus::kFailed) return err::kNoResources;
    // Taken before the call, because the move into the by-value parameter could happen before a
    // buf.size() in the same argument list is evaluated.
    std::size_t size = buf.size();
    adopt(std::move(buf), 0, size);
    return err::kOk;
  }
  if (st == ReadStatus::kTooLarge) return err::kFileTooLarge;
  if (st == ReadStatus::kFailed) return err::kNoResources;
  std::size_t payload = 0;
  if (int rc = decrypt_container(buf, kTypeKernelPackage, kernel_file_key(), payload); rc != err::kOk) return rc;
  // The header stays in the buffer and the ELF image starts behind it, which avoids copying the
  // payload.
  adopt(std::move(buf), kContainerHeaderSize, payload);
  return err::kOk;
}

std::uint64_t KernelImage::extent() const {
  if (!loaded_) return 0;
  platform::debug_output(kElfTrace);
  Elf e{elf()};
  if (!e.magic()) return 0;
  if (!e.header() || !e.phdrs_inside()) return 0;
  if (e.phnum() == 0) return 0;
  // The first program header gives the base whatever its type, and copy_elf uses the same rule, so
  // the two agree on window offsets.
  const std::uint64_t base = le::u64(e.phdr(0) + kPhVaddr);
  std::uint64_t file_end = 0, mem_end = 0;
  for (std::size_t i = 0; i < e.phnum(); ++i) {
    const std::uint8_t* ph = e.phdr(i);
    if (le::u32(ph + kPhType) != kPtLoad) continue;
    std::uint64_t vaddr = le::u64(ph + kPhVaddr), filesz = le::u64(ph + kPhFilesz), memsz = le::u64(ph + kPhMemsz);
    if (filesz > memsz) return 0;
    if (filesz == 0) continue;
    if (vaddr < base) return 0;  // below the image base: no extent can be given
    // Overwritten on each pass, so the last segment with file bytes decides. With base 0x1000,
    // vaddr 0x3000, filesz 0x200 and memsz 0x800, file_end is 0x2200, mem_end is 0x2800 and the
    // extent is 0x2800.
    if (!add(vaddr - base, filesz, file_end) || !add(vaddr - base, memsz, mem_end)) return 0;
  }
  return file_end > mem_end ? file_end : mem_end;
}

// Segments are checked and copied one after another, so an error at a later segment leaves the
// earlier ones already written. The window contents count after kOk alone.
int KernelImage::copy_elf(std::uint8_t* window, std::uint64_t window_size) const {
  if (!loaded_) return err::kNotElf;
  platform::debug_output(kElfTrace);
  Elf e{elf()};
  if (!e.header() || !e.phdrs_inside()) return err::kNotElf;
  // Without program headers there is no entry 0 to read. The loop then does nothing and the whole
  // window is zeroed.
  const std::uint64_t base = e.phnum() ? le::u64(e.phdr(0) + kPhVaddr) : 0;
  std::uint64_t last_file_end = 0;
  for (std::size_t i = 0; i < e.phnum(); ++i) {
    const std::uint8_t* ph = e.phdr(i);
    if (le::u32(ph + kPhType) != kPtLoad) continue;
    std::uint64_t offset = le::u64(ph + kPhOffset), vaddr = le::u64(ph + kPhVaddr);
    std::uint64_t filesz = le::u64(ph + kPhFilesz), memsz = le::u64(ph + kPhMemsz);
    if (filesz > memsz) return err::kNotElf;
    // Skipped before the range checks, and last_file_end stays where the last copied segment put
    // it.
    if (filesz == 0) continue;
    if (vaddr < base) return err::kSegmentOutsideWindow;
    const std::uint64_t at = vaddr - base;
    std::uint64_t file_end = 0, mem_end = 0;
    // The additions are checked for overflow first, since a wrapped sum would be small and pass
    // the comparison with window_size.
    if (!add(at, filesz, file_end) || !add(at, memsz, mem_end) || file_end > window_size || mem_end > window_size)
      return err::kSegmentOutsideWindow;
    if (!inside(e.img.size(), offset, filesz)) return err::kNotElf;
    std::memcpy(window + at, e.img.data() + offset, static_cast<std::size_t>(filesz));
    // The part of the segment without file bytes starts at file_end. A filesz of 0x200 and a memsz
    // of 0x800 zero 0x600 bytes.
    std::memset(window + file_end, 0, static_cast<std::size_t>(memsz - filesz));
    last_file_end = file_end;
  }
  // last_file_end was held to window_size above, so the subtraction cannot wrap.
  platform::zero_memory(window + last_file_end, static_cast<std::size_t>(window_size - last_file_end));
  return err::kOk;
}

std::optional<SymbolHit> KernelImage::find_function(std::uint64_t addr) const {
  if (!loaded_) return std::nullopt;
  Elf e{elf()};
  // The name table's index must be below the section count before section() may read its header.
  if (!e.header() || !e.shdrs_inside() || e.shstrndx() >= e.shnum()) return std::nullopt;
  auto names = e.section(e.shstrndx());
  if (!names) return std::nullopt;
  for (std::size_t i = 0; i < e.shnum(); ++i) {
    std::uint32_t name = le::u32(e.shdr(i) + kShName);
    // The comparison covers 8 bytes including the NUL, so a longer name such as .symtab_shndx does
    // not match. The bounds test comes first because the name offset is file data.
    if (!inside(names->size(), name, sizeof kSymtabName) ||
        std::memcmp(names->data() + name, kSymtabName, sizeof kSymtabName) != 0)
      continue;
    auto symtab = e.section(i);
    std::uint32_t link = le::u32(e.shdr(i) + kShLink);
    // The first section with this name decides: if it or its string table is unusable, the search
    // ends without a hit.
    if (!symtab || link >= e.shnum()) return std::nullopt;
    auto strtab = e.section(link);
    if (!strtab) return std::nullopt;
    // The division drops an incomplete record at the end of the table.
    const std::size_t count = symtab->size() / kSymSize;
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint8_t* sym = symtab->data() + k * kSymSize;
      if ((sym[kStInfo] & kSttMask) != kSttFunc) continue;
      // For addr 0x1040 and a symbol at 0x1000 delta is 0x40, a hit if the size is above 0x40. An
      // address below the symbol gives a negative delta.
      const std::int32_t delta =
          static_cast<std::int32_t>(static_cast<std::uint32_t>(addr) - static_cast<std::uint32_t>(le::u64(sym + kStValue)));
      const std::int32_t size = static_cast<std::int32_t>(static_cast<std::uint32_t>(le::u64(sym + kStSize)));
      // A symbol of size 0 cannot match, nor can one whose low 32 size bits turn negative in the
      // cast.
      if (delta < 0 || delta >= size) continue;
      std::uint32_t st_name = le::u32(sym + kStName);
      // A bad name offset still yields a hit with an empty name, because the offset into the
      // function is known.
      if (st_name >= strtab->size()) return SymbolHit{std::string(), static_cast<std::uint32_t>(delta)};
      const char* s = reinterpret_cast<const char*>(strtab->data() + st_name);
      // strnlen stops at the end of the string table in case the last name has no NUL.
      return SymbolHit{std::string(s, strnlen(s, strtab->size() - st_name)), static_cast<std::uint32_t>(delta)};
    }
    return std::nullopt;
  }
  return std::nullopt;
}


// ---- flat kernel and boot image -----------------------------------------------

int copy_flat_kernel(const std::string& exe_dir, std::uint64_t requested_window_size, std::uint8_t* window,
                     std::uint64_t window_size) {
  std::vector<std::uint8_t> buf;
  // The smaller limit guarantees that the file fits the window, so neither the copy nor the
  // subtraction below can overrun.
  std::uint64_t limit = requested_window_size < window_size ? requested_window_size : window_size;
  switch (read_whole_file(exe_dir + kFlatFileName, limit, buf)) {
    case ReadStatus::kNotOpened: return err::kNoImageFile;
    case ReadStatus::kTooLarge: return err::kFileTooLarge;
    case ReadStatus::kFailed: return err::kNoResources;
    case ReadStatus::kOk: break;
  }
  // An empty file is accepted: nothing is copied and the whole window is zeroed.
  if (!buf.empty()) std::memcpy(window, buf.data(), buf.size());
  platform::zero_memory(window + buf.size(), static_cast<std::size_t>(window_size - buf.size()));
  return err::kOk;
}

std::optional<BootScan> scan_boot_image(std::span<const std::uint8_t> payload) {
  // The 32 positions are starting points, so a match at 31 reads up to byte 35. The second
  // condition keeps the full instruction inside a short payload.
  for (std::size_t i = 0; i < kBootScanPositions && i + kLgdtLength <= payload.size(); ++i) {
    if (std::memcmp(&payload[i], kLgdtPattern, sizeof kLgdtPattern) != 0) continue;
    BootScan s;
    // Takes the high byte of the address and ignores the low one. The bytes 0F 01 16 34 7C give
    // 0x7C00, which is not page aligned, so page_base is 0x1000 and table_page 0x7000. A high byte
    // of 0x80 gives 0x8000 for all three values.
    const std::uint64_t v = std::uint64_t{payload[i + kLgdtHighByte]} * 256;
    s.table_addr = v;
    if (v % kBootPage == 0) {
      s.page_base = v;
      s.table_page = v;
    } else {
      s.page_base = kBootPage;
      s.table_page = v / kBootPage * kBootPage;
    }
    return s;
  }
  return std::nullopt;
}

int load_boot_image(const std::string& exe_dir, sb::View view, rtlinkio::RtDevice& device) {
  std::vector<std::uint8_t> buf;
  // A view into buf, which therefore has to stay unchanged until the ioctl returns.
  std::span<const std::uint8_t> payload;
  switch (read_whole_file(exe_dir + kBootContainerName, kBootFileLimit, buf)) {
    case ReadStatus::kTooLarge: return err::kFileTooLarge;
    case ReadStatus::kFailed: return err::kNoResources;
    case ReadStatus::kOk: {
      std::size_t length = 0;
      if (int rc = decrypt_container(buf, kTypeBootImage, kernel_file_key(), length); rc != err::kOk) return rc;
      payload = std::span<const std::uint8_t>(buf).subspan(kContainerHeaderSize, length);
      break;
    }
    // The plain file is tried just when the container does not open; a container that fails its
    // checks is not replaced by it.
    case ReadStatus::kNotOpened:
      switch (read_whole_file(exe_dir + kBootPlainName, kBootFileLimit, buf)) {
        case ReadStatus::kNotOpened: return err::kNoImageFile;
        case ReadStatus::kTooLarge: return err::kFileTooLarge;
        case ReadStatus::kFailed: return err::kNoResources;
        case ReadStatus::kOk: break;
      }
      payload = buf;
      break;
  }
  // Refused before the shared block is written or the driver is called.
  if (payload.size() > view.get(sb::kMaxBootImageSize)) return err::kFileTooLarge;
  // Without a match the three fields keep their values and the image is still handed over. With
  // one, they stay set even if the driver refuses the image.
  if (auto s = scan_boot_image(payload)) {
    view.set(sb::kBootTableAddress, s->table_addr);
    view.set(sb::kBootPageBase, s->page_base);
    view.set(sb::kBootTablePage, s->table_page);
  }
  std::uint8_t out[kBootIoctlOutput] = {};
  rtlinkio::IoResult r = device.ioctl(rtproto::IOCTL_RT_LOAD_BOOT_IMAGE, payload.data(),
                                      static_cast<std::uint32_t>(payload.size()), out, sizeof out);
  // Descriptors that came back with the reply belong to this process and would leak, so they are
  // closed on failure too.
  for (int k = 0; k < r.nfds; ++k)
    if (r.fds[k] >= 0) ::close(r.fds[k]);
  return r.ok ? err::kOk : err::kDriverRequestFailed;
}

}  // namespace kimage
