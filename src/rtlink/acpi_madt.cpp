/*
 * Finds the enabled processors in the firmware's interrupt controller table and chooses the one
 * that RT gets. The table is loaded and checked, its structures are walked into a list of ids, and
 * the count and id queries rest on that list. Nothing is cached, so each query reads the file
 * again. The selection stores its results in the shared block as it goes, so a refusal leaves the
 * fields written up to that point.
 */
#include "rtlink/acpi_madt.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "platform/errors.hpp"
#include "platform/le.hpp"
#include "rtlink/messages.hpp"

namespace acpi {
namespace {

// Table header: signature[4] @0, length u32 @4; structures from @44.
constexpr char kSignature[4] = {'A', 'P', 'I', 'C'};
constexpr std::size_t kOffLength = 4;
constexpr std::size_t kFirstStructure = 44;
// Structure header: type u8 @0, length u8 @1.
constexpr std::size_t kStructType = 0;
constexpr std::size_t kStructLength = 1;
// Type 0, processor local APIC (8 bytes): APIC id u8 @3, flags u32 @4.
constexpr std::uint8_t kTypeLocalApic = 0;
constexpr std::size_t kLapicId = 3;
constexpr std::size_t kLapicFlags = 4;
constexpr std::size_t kLapicMinLength = 8;
// Type 9, processor local x2APIC (16 bytes): x2APIC id u32 @4, flags u32 @8.
constexpr std::uint8_t kTypeLocalX2Apic = 9;
constexpr std::size_t kX2apicId = 4;
constexpr std::size_t kX2apicFlags = 8;
constexpr std::size_t kX2apicMinLength = 12;
constexpr std::uint32_t kFlagEnabled = 1;

// Guards g_path. madt_path() returns a copy, so no caller refers to the string outside the lock.
std::mutex g_mu;
std::string g_path;

// The enabled processors of one structure type, in table order.
std::vector<std::uint8_t> collect(std::span<const std::uint8_t> t, std::uint8_t type) {
  std::vector<std::uint8_t> ids;
  if (t.size() < kFirstStructure) return ids;
  // In an 80-byte span, a length field of 60 leaves 60 bytes to walk; a value of 44 or less leaves
  // no structures.
  t = t.first(std::min<std::size_t>(t.size(), le::u32(&t[kOffLength])));  // walk up to the table length
  std::size_t pos = kFirstStructure;
  while (pos < t.size()) {
    if (t.size() - pos < 2) break;  // no room for a structure header
    const std::size_t len = t[pos + kStructLength];
    // A zero length would keep pos in place forever, and one past the end would let the field
    // reads below leave the table.
    if (len == 0 || len > t.size() - pos) break;
    const std::uint8_t* s = &t[pos];
    if (s[kStructType] == type) {
      // The length is tested before the flags are read, so a short structure is passed over
      // without reading into the next one.
      if (type == kTypeLocalApic && len >= kLapicMinLength && (le::u32(s + kLapicFlags) & kFlagEnabled)) {
        ids.push_back(s[kLapicId]);
      } else if (type == kTypeLocalX2Apic && len >= kX2apicMinLength && (le::u32(s + kX2apicFlags) & kFlagEnabled)) {
        ids.push_back(static_cast<std::uint8_t>(le::u32(s + kX2apicId) & 0xFF));
      }
      if (ids.size() == kMaxProcessors) break;
    }
    pos += len;
  }
  return ids;
}

}  // namespace

void set_madt_path(const std::string& path) {
  std::lock_guard<std::mutex> g(g_mu);
  g_path = path;
}

std::string madt_path() {
  {
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_path.empty()) return g_path;
  }
  if (const char* e = std::getenv(kMadtPathEnv); e && *e) return e;
  return kDefaultMadtPath;
}

std::optional<std::vector<std::uint8_t>> read_madt() {
  int fd = ::open(madt_path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<std::uint8_t> t;
  std::uint8_t buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal has delivered nothing and is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    t.insert(t.end(), buf, buf + n);
  }
  ::close(fd);
  // The size test comes first: the signature and the length field can only be read when the header
  // is there.
  if (t.size() < kFirstStructure || std::memcmp(t.data(), kSignature, sizeof kSignature) != 0) return std::nullopt;
  const std::uint32_t length = le::u32(&t[kOffLength]);
  if (length < kFirstStructure || length > t.size()) return std::nullopt;
  t.resize(length);
  return t;
}

std::vector<std::uint8_t> processor_ids(std::span<const std::uint8_t> table) {
  std::vector<std::uint8_t> ids = collect(table, kTypeLocalApic);
  // The two kinds are never merged, so a processor described by both is not counted twice.
  if (ids.empty()) ids = collect(table, kTypeLocalX2Apic);
  return ids;
}

std::uint32_t processor_count() {
  auto t = read_madt();
  if (!t) return 0;
  return static_cast<std::uint32_t>(processor_ids(*t).size());
}

int apic_id(std::uint32_t index) {
  auto t = read_madt();
  if (!t) return -1;
  std::vector<std::uint8_t> ids = processor_ids(*t);
  // The index follows ascending ids, not table order: for ids 0, 4, 2, 6, index 2 gives 4.
  std::stable_sort(ids.begin(), ids.end());
  if (index >= ids.size()) return -1;
  return ids[index];
}

int select_rt_processor(sb::View view, rtlink::MessageView& messages) {
  const std::uint32_t c = processor_count();
  view.set(sb::kProcessorCount, c);
  const std::uint32_t h = view.get(sb::kHostProcessorCount);
  // With h = 8, counts of 8 and 6 are refused here. With h = 7, a count of 6 passes this test but
  // is refused below, as index 7 has no id.
  if (c == h || (c < h && h % 2 == 0)) {
    messages.add_ui_thread("cpunum config error.\r\n");
    return err::kConfigRefused;
  }
  // Indexes start at 0, so index h is the processor just after the host's h: with h = 7 the host
  // has 0 to 6 and RT gets 7.
  view.set(sb::kRtProcessorIndex, h);
  const int rt = apic_id(h);
  // Stored before the check, so a failed lookup leaves 0xFFFFFFFF in the block.
  view.set(sb::kRtProcessorApic, static_cast<std::uint32_t>(rt));
  if (rt == -1) {
    messages.add_ui_thread("apic id get error.\r\n");
    return err::kConfigRefused;
  }
  std::uint32_t j = view.get(sb::kLastHostProcessorIndex);
  // Keeps the index among the host's processors: 9 with h = 4 becomes 3. With h = 0 the
  // subtraction wraps to 4294967295, which has no id, so the start is refused below.
  if (j >= h) {
    j = h - 1;
    view.set(sb::kLastHostProcessorIndex, j);
  }
  const int last = apic_id(j);
  view.set(sb::kLastHostProcessorApic, static_cast<std::uint32_t>(last));
  if (last == -1) {
    messages.add_ui_thread("apic id get error.\r\n");
    return err::kConfigRefused;
  }
  return err::kOk;
}

}  // namespace acpi
