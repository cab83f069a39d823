// Processor topology from the ACPI interrupt controller table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "platform/le.hpp"
#include "rtlink/acpi_madt.hpp"
#include "support/capture_view.hpp"
#include "rtlink/shared_block.hpp"
#include "support/temp_dir.hpp"

namespace {

// Builds a table: header (signature, length, 36 header bytes + 8), then the
// structures given.
class Madt {
 public:
  // The length field stays zero here and is filled in by bytes(), once the structures are known.
  Madt() : t_(44, 0) { std::memcpy(t_.data(), "APIC", 4); }
  // A local APIC structure: type 0, length 8, the id in byte 3 and the flags in bytes 4 to 7,
  // where bit 0 means enabled.
  Madt& lapic(std::uint8_t id, bool enabled = true) {
    std::uint8_t s[8] = {0, 8, 0, id, 0, 0, 0, 0};
    le::put32(s + 4, enabled ? 1 : 0);
    return raw(s, sizeof s);
  }
  // The x2APIC form is type 9 with 16 bytes and has a 32-bit id, which lets a test use ids above
  // 255.
  Madt& x2apic(std::uint32_t id, bool enabled = true) {
    std::uint8_t s[16] = {9, 16};
    le::put32(s + 4, id);
    le::put32(s + 8, enabled ? 1 : 0);
    return raw(s, sizeof s);
  }
  // An I/O APIC structure describes no processor, so a correct walk steps over its 12 bytes and
  // adds nothing.
  Madt& ioapic() {
    std::uint8_t s[12] = {1, 12};
    return raw(s, sizeof s);
  }
  // Appends bytes unchecked, so a test can also add malformed structures; returning the builder
  // lets calls be chained.
  Madt& raw(const std::uint8_t* s, std::size_t n) {
    t_.insert(t_.end(), s, s + n);
    return *this;
  }
  // Works on a copy, so one builder can give several tables. A given length replaces the real size
  // and makes the header lie about it: bytes(43) claims less than the 44-byte header.
  std::vector<std::uint8_t> bytes(std::optional<std::uint32_t> length = std::nullopt) const {
    auto t = t_;
    le::put32(&t[4], length.value_or(static_cast<std::uint32_t>(t.size())));
    return t;
  }

 private:
  std::vector<std::uint8_t> t_;
};

class MadtTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::vector<std::string> messages;
  // Declared before view, and messages before capture, because members are initialised in
  // declaration order and the later ones refer to the earlier ones.
  alignas(64) std::uint8_t block[sb::kMinSize] = {};
  sb::View view{block};

  testsupport::CaptureView capture{messages};

  // The table path is shared by the whole process, so it is put back after each test; otherwise a
  // later test would look for a file in a deleted folder.
  void TearDown() override { acpi::set_madt_path(""); }
  // The temporary stream is closed at the end of its statement, so the bytes are in the file
  // before the path is handed over.
  void use(const std::vector<std::uint8_t>& t) {
    std::ofstream(dir.file("APIC"), std::ios::binary).write(reinterpret_cast<const char*>(t.data()),
                                                             static_cast<std::streamsize>(t.size()));
    acpi::set_madt_path(dir.file("APIC"));
  }
};

// Even ids come before odd ones, so a lookup that kept table order would fail. Returning by value
// copies the builder, so the reference to the local m does not escape.
Madt eight_interleaved() {
  Madt m;
  for (std::uint8_t id : {0, 2, 4, 6, 1, 3, 5, 7}) m.lapic(id);
  return m.ioapic();
}

TEST_F(MadtTest, SelectsTheRtProcessorFromSortedIds) {
  use(eight_interleaved().bytes());
  EXPECT_EQ(acpi::processor_count(), 8u);
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(acpi::apic_id(i), static_cast<int>(i));
  EXPECT_EQ(acpi::apic_id(8), -1);

  view.set(sb::kHostProcessorCount, 6);
  view.set(sb::kLastHostProcessorIndex, 0);  // what the driver left before the first start
  // With 6 host processors of 8, the RT processor is the first one after them, index 6. The last
  // host index 0 is kept as given, although h - 1 is 5.
  EXPECT_EQ(acpi::select_rt_processor(view, capture), 0);
  EXPECT_EQ(view.get(sb::kProcessorCount), 8u);
  EXPECT_EQ(view.get(sb::kRtProcessorIndex), 6u);
  EXPECT_EQ(view.get(sb::kRtProcessorApic), 6u);
  EXPECT_EQ(view.get(sb::kLastHostProcessorApic), 0u);

  view.set(sb::kLastHostProcessorIndex, 5);  // set by the memory configuration of a start
  EXPECT_EQ(acpi::select_rt_processor(view, capture), 0);
  EXPECT_EQ(view.get(sb::kLastHostProcessorApic), 5u);

  view.set(sb::kLastHostProcessorIndex, 40);  // not below h: taken as h - 1
  EXPECT_EQ(acpi::select_rt_processor(view, capture), 0);
  EXPECT_EQ(view.get(sb::kLastHostProcessorIndex), 5u);
  EXPECT_EQ(view.get(sb::kLastHostProcessorApic), 5u);
  EXPECT_TRUE(messages.empty());
}

TEST_F(MadtTest, ProcessorListRules) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> table;
    std::vector<std::uint8_t> ids;
  };
  // A zero length would never advance the walk, so it must end there; the valid id 4 placed behind
  // it is therefore not found.
  const std::uint8_t zero_length[8] = {0, 0, 0, 9, 1, 0, 0, 0};
  const std::uint8_t past_end[8] = {0, 40, 0, 9, 1, 0, 0, 0};
  // A length of 4 is too small to hold the flags but still tells where the next structure starts,
  // so the walk goes on and finds id 6.
  const std::uint8_t too_short[4] = {0, 4, 0, 9};
  std::vector<Case> cases = {
      {"x2apic only, low 8 bits", Madt().x2apic(0x102).x2apic(0x01).bytes(), {2, 1}},
      {"local apic wins over x2apic", Madt().x2apic(5).lapic(3).bytes(), {3}},
      {"x2apic used when every local apic is disabled", Madt().lapic(3, false).x2apic(7).bytes(), {7}},
      {"disabled entries skipped", Madt().lapic(0).lapic(1, false).lapic(2).bytes(), {0, 2}},
      {"zero-length structure ends the walk", Madt().lapic(0).raw(zero_length, 8).lapic(4).bytes(), {0}},
      {"structure past the table ends the walk", Madt().lapic(0).raw(past_end, 8).bytes(), {0}},
      {"structure too short is skipped", Madt().lapic(0).raw(too_short, 4).lapic(6).bytes(), {0, 6}},
      {"table length cuts the walk", Madt().lapic(0).lapic(1).bytes(44 + 8), {0}},
      {"one byte left is no structure", Madt().lapic(0).raw(too_short, 1).bytes(), {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This function works on bytes in memory and keeps table order, as {2, 1} shows; sorting
    // belongs to apic_id. Ids are cut to eight bits, so 0x102 gives 2.
    EXPECT_EQ(acpi::processor_ids(c.table), c.ids);
  }
}

TEST_F(MadtTest, MoreThan256ProcessorsStopAt256) {
  Madt m;
  // Ids 256 to 299 become 0 to 43 in eight bits. The limit must therefore apply in table order,
  // before sorting: sorting 300 entries first would put 211 at index 255.
  for (int i = 0; i < 300; ++i) m.x2apic(static_cast<std::uint32_t>(i));
  use(m.bytes());
  EXPECT_EQ(acpi::processor_count(), 256u);
  EXPECT_EQ(acpi::apic_id(255), 255);
  EXPECT_EQ(acpi::apic_id(256), -1);
}

TEST_F(MadtTest, UnreadableTablesGiveCountZeroAndSelectionFails) {
  auto good = eight_interleaved().bytes();
  auto bad_sig = good;
  bad_sig[0] = 'X';
  // The good table is 44 + 8 * 8 + 12 = 120 bytes long, so the first case claims 121.
  std::vector<std::vector<std::uint8_t>> bad = {
      eight_interleaved().bytes(static_cast<std::uint32_t>(good.size() + 1)),  // length beyond the file
      eight_interleaved().bytes(43),                                            // shorter than the header
      bad_sig,
      std::vector<std::uint8_t>(good.begin(), good.begin() + 20),               // truncated header
  };
  for (std::size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    use(bad[i]);
    EXPECT_EQ(acpi::processor_count(), 0u);
    EXPECT_EQ(acpi::apic_id(0), -1);
  }
  acpi::set_madt_path(dir.file("missing"));
  EXPECT_EQ(acpi::processor_count(), 0u);

  // c = 0 < h with h odd: fails at the RT processor's APIC id.
  view.set(sb::kHostProcessorCount, 1);
  EXPECT_EQ(acpi::select_rt_processor(view, capture), 244);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "apic id get error.\r\n");
  // The failed lookup's -1 is stored in the block all the same, and reads as all ones in the
  // unsigned field.
  EXPECT_EQ(view.get(sb::kRtProcessorApic), 0xFFFFFFFFu);
  // h even: the count check fails first.
  messages.clear();
  view.set(sb::kHostProcessorCount, 2);
  EXPECT_EQ(acpi::select_rt_processor(view, capture), 244);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "cpunum config error.\r\n");
}

TEST_F(MadtTest, HostCountEqualToProcessorCountIsRefused) {
  use(eight_interleaved().bytes());
  view.set(sb::kHostProcessorCount, 8);
  EXPECT_EQ(acpi::select_rt_processor(view, capture), 244);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "cpunum config error.\r\n");
  // The count is written before the check refuses it, so the block holds 8 although the call
  // failed. The host count must stay below the processor count to leave one for the RT side.
  EXPECT_EQ(view.get(sb::kProcessorCount), 8u);
}

TEST_F(MadtTest, EnvironmentOverridesTheDefaultPath) {
  use(eight_interleaved().bytes());
  // An empty path removes the explicit choice made by use(), so the lookup falls through to the
  // environment variable and, once that is unset, to the default.
  acpi::set_madt_path("");
  ::setenv(acpi::kMadtPathEnv, dir.file("APIC").c_str(), 1);
  EXPECT_EQ(acpi::madt_path(), dir.file("APIC"));
  EXPECT_EQ(acpi::processor_count(), 8u);
  ::unsetenv(acpi::kMadtPathEnv);
  EXPECT_EQ(acpi::madt_path(), acpi::kDefaultMadtPath);
}

TEST(MadtMachine, CountMatchesThisMachine) {
  acpi::set_madt_path("");
  if (::access(acpi::kDefaultMadtPath, R_OK) != 0) GTEST_SKIP() << "firmware table not readable (needs root)";
  ASSERT_TRUE(acpi::read_madt().has_value());
  // Compares with the configured processors, not the online ones, since taking a processor offline
  // does not change the firmware table.
  EXPECT_EQ(static_cast<long>(acpi::processor_count()), ::sysconf(_SC_NPROCESSORS_CONF));
  EXPECT_GE(acpi::apic_id(0), 0);
}

}  // namespace
