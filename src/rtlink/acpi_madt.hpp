// Processor topology from the firmware's ACPI interrupt controller table
// (MADT, signature "APIC"), read from /sys/firmware/acpi/tables/APIC (root
// only) or from an overriding path.
//
// Table layout: a 36-byte header (signature @0, total length u32 @4) and 8
// further bytes, then interrupt controller structures from offset 44 up to
// the total length, each starting with a type byte and a length byte.
// Processors are the enabled structures of type 0 (local APIC: flags u32 @4,
// APIC id byte @3) when there is at least one, else of type 9 (local x2APIC:
// flags u32 @8, x2APIC id u32 @4, of which the low 8 bits are taken).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtlink/messages.hpp"
#include "rtlink/shared_block.hpp"

namespace acpi {

inline constexpr const char* kDefaultMadtPath = "/sys/firmware/acpi/tables/APIC";
inline constexpr const char* kMadtPathEnv = "RTHOST_MADT_PATH";
inline constexpr std::size_t kMaxProcessors = 256;

// The path read: the override set here, else $RTHOST_MADT_PATH, else the
// default. An empty path clears the override.
void set_madt_path(const std::string& path);
std::string madt_path();

// Reads the table file; nullopt when it cannot be read, does not start with
// "APIC", or its length field is shorter than the header or longer than the
// file. The bytes returned are exactly the table length.
std::optional<std::vector<std::uint8_t>> read_madt();

// APIC ids of the processor list, in table order (at most 256 entries). The
// walk covers offsets 44 up to the table length (or the bytes given, when
// fewer) and ends at a zero-length structure or at one that reaches past the
// table; structures too short for their fields are skipped.
std::vector<std::uint8_t> processor_ids(std::span<const std::uint8_t> table);

// Number of processors; 0 when the table cannot be read.
std::uint32_t processor_count();
// The index-th smallest APIC id (0-based, stable order); -1 when the table
// cannot be read or index is not below the count.
int apic_id(std::uint32_t index);

// Chooses the RT processor before a start: writes the processor count, the
// RT processor index and APIC id and the last host processor's APIC id into
// the shared block. 0, or 244 with "cpunum config error.\r\n" or
// "apic id get error.\r\n" in the message view.
[[nodiscard]] int select_rt_processor(sb::View view, rtlink::MessageView& messages);

}  // namespace acpi
