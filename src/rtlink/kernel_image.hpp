// Kernel and boot images: the protected container, the kernel file key, the
// ELF loader that copies the kernel into the kernel window, the boot image
// hand-over and the function symbol lookup used by the fatal error report.
//
// Files (all in the executable directory):
//   boot image:   "rtboot.dat" (container, type 3234), else "rtboot.bin" (plain)
//   kernel image: the kernel package named by "kfmname" (container, type 1234,
//                 payload is an ELF image), else "rtkernel.elf" (plain ELF),
//                 else "rtkernel.bin" (flat image, copied by copy_flat_kernel)
//
// Container layout (little-endian):
//   0  u32 magic 7420      4  4 bytes (unused)    8  u32 type
//   12 u32 payload length  16 16 bytes (unused)   32 payload, encrypted in
//   32-byte blocks, each on its own (Rijndael-256/256 in ECB mode).
//
// The kernel file key is a setting: a key file "rtkernel.key" beside the
// executable ($RTHOST_KERNEL_KEY_FILE overrides the path) whose first 64
// characters are the 32 key bytes in hexadecimal; anything after them is
// ignored.
//
// Everything here runs on the user-interface thread, except find_function,
// which the timer of the same thread calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtlink/rijndael.hpp"
#include "rtlink/messages.hpp"
#include "rtlink/shared_block.hpp"

namespace rtlinkio {
class RtDevice;
}

namespace kimage {

inline constexpr std::uint32_t kContainerMagic = 7420;
inline constexpr std::uint32_t kTypeBootImage = 3234;
inline constexpr std::uint32_t kTypeKernelPackage = 1234;
inline constexpr std::size_t kContainerHeaderSize = 32;
// Container header fields.
inline constexpr std::size_t kOffMagic = 0;
inline constexpr std::size_t kOffType = 8;
inline constexpr std::size_t kOffPayloadLength = 12;

inline constexpr std::size_t kBootFileLimit = 4096;  // a boot image file larger than this is refused
inline constexpr std::size_t kKeyTextChars = 64;     // hex digits of the key used

inline constexpr const char* kKeyFileName = "rtkernel.key";
inline constexpr const char* kKeyFileEnv = "RTHOST_KERNEL_KEY_FILE";
inline constexpr const char* kElfFileName = "rtkernel.elf";
inline constexpr const char* kFlatFileName = "rtkernel.bin";
inline constexpr const char* kBootContainerName = "rtboot.dat";
inline constexpr const char* kBootPlainName = "rtboot.bin";

// ---- key --------------------------------------------------------------------

// Converts the first 64 characters of text into 32 bytes, two hexadecimal
// digits per byte (either case, high digit first). nullopt when a character
// is not a hexadecimal digit or the text is shorter.
std::optional<rijndael::Key> parse_key_text(std::string_view text);

// Path of the key file: $RTHOST_KERNEL_KEY_FILE, else exe_dir + "rtkernel.key".
std::string key_file_path(const std::string& exe_dir);

// Builds the cipher tables, reads the key file and prepares the decryption
// schedule for the rest of the process. 0, or 3212 when the key text is not
// hexadecimal (also when the file is missing or shorter than 64 characters);
// no key is kept then.
[[nodiscard]] int prepare_kernel_file_key(const std::string& exe_dir);
// The prepared key, or nullptr before a successful preparation.
const rijndael::Cipher* kernel_file_key();
// Tests: forget the prepared key.
void reset_kernel_file_key();

// ---- container --------------------------------------------------------------

// Checks a whole container file in buf and decrypts its payload in place.
// Returns 0 and sets payload_length; 20018 when the file is shorter than the
// header, the payload length differs from the bytes after the header or is
// not a multiple of 32; 20020 when magic or type is wrong; 3212 when no key
// was given. Nothing outside buf is read or written.
[[nodiscard]] int decrypt_container(std::span<std::uint8_t> buf, std::uint32_t expected_type, const rijndael::Cipher* key,
                      std::size_t& payload_length);

// Builds a container (the packer's side): header, payload padded with zeros
// to a multiple of 32, encrypted.
std::vector<std::uint8_t> make_container(std::span<const std::uint8_t> payload, std::uint32_t type,
                                         const rijndael::Cipher& key);

// ---- kernel image -----------------------------------------------------------

struct SymbolHit {
  std::string name;
  std::uint32_t offset = 0;  // address - symbol value
};

// The kernel image loaded by the last start. Survives a stop, so that the
// symbol lookup keeps working after a fatal error.
class KernelImage {
 public:
  // Frees the previous image, then loads exe_dir + kfmname (container) or,
  // when that file does not open, "rtkernel.elf" after the message
  // "<kfmname> open failed.\r\n". Result 0, 210 (file above
  // requested_window_size), 220 (neither file opens), 20006 (short read or
  // no memory), 20018/20020 (container checks, nothing else is tried), 3212
  // (no key prepared). elf_loaded() tells whether an ELF image is held.
  // The message goes to view. The result is also kept (package_code()) so
  // that a later failure can name the package's own reason.
  [[nodiscard]] int load_package(const std::string& exe_dir, const std::string& kfmname, std::uint64_t requested_window_size,
                   rtlink::MessageView& view);
  int package_code() const { return package_code_; }

  // Holds an ELF image given in memory (tests, fuzzing): the image starts at
  // offset elf_offset of buf and is elf_size bytes long.
  void adopt(std::vector<std::uint8_t> buf, std::size_t elf_offset, std::size_t elf_size);
  void clear();

  bool elf_loaded() const { return loaded_; }
  std::span<const std::uint8_t> elf() const;

  // Bytes the kernel window must hold: the larger of file end and memory end
  // (relative to the image base, the p_vaddr of the first program header) of
  // the last PT_LOAD with a nonzero p_filesz. 0 when not loaded, not an ELF
  // image, a p_filesz above its p_memsz, or headers outside the image.
  std::uint64_t extent() const;

  // Copies the PT_LOAD segments into the window (host address, mapped size),
  // zeroes their bss and the window behind the last copied segment. 0; 20011
  // not loaded, not an ELF image, p_filesz > p_memsz, or headers/segment
  // data outside the image; 20012 a segment does not fit into the window.
  [[nodiscard]] int copy_elf(std::uint8_t* window, std::uint64_t window_size) const;

  // The function symbol (.symtab, type FUNC) whose range holds addr, compared
  // on the low 32 bits in signed arithmetic; first match in table order.
  std::optional<SymbolHit> find_function(std::uint64_t addr) const;

 private:
  int load_package_file(const std::string& exe_dir, const std::string& kfmname, std::uint64_t requested_window_size,
                        rtlink::MessageView& view);
  std::vector<std::uint8_t> buf_;
  std::size_t elf_offset_ = 0;
  std::size_t elf_size_ = 0;
  bool loaded_ = false;
  int package_code_ = 0;
};

// Copies exe_dir + "rtkernel.bin" to the start of the window and zeroes the
// rest. 0; 222 the file does not open; 210 larger than requested_window_size
// or than the window; 20006 short read or no memory.
[[nodiscard]] int copy_flat_kernel(const std::string& exe_dir, std::uint64_t requested_window_size, std::uint8_t* window,
                     std::uint64_t window_size);

// Result of the boot image scan for the instruction that loads the global
// descriptor table from a 16-bit address (0F 01 16 lo hi) in the first 32
// bytes: the three shared block values, when found.
struct BootScan {
  std::uint64_t page_base = 0;   // -> kBootPageBase
  std::uint64_t table_addr = 0;  // -> kBootTableAddress
  std::uint64_t table_page = 0;  // -> kBootTablePage
};
std::optional<BootScan> scan_boot_image(std::span<const std::uint8_t> payload);

// Loads "rtboot.dat" (container) or "rtboot.bin", scans it, writes the scan
// result into the shared block and hands the payload to the driver with
// IOCTL_RT_LOAD_BOOT_IMAGE. 0; 210 file above 4096 bytes or payload above
// the shared block's maximum boot image size; 222 neither file opens; 20006
// short read; 20018/20020 container checks; 3212 no key; 20001 the driver
// refused it.
[[nodiscard]] int load_boot_image(const std::string& exe_dir, sb::View view, rtlinkio::RtDevice& device);

}  // namespace kimage
