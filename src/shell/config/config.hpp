// The host's settings: one profile file "TervaneRtConfig.ini" beside the
// executable, section "config", read once at start-up and written back by
// the configuration dialogs; the autorun entry; the persisted state value
// "Running".
#pragma once
#include "rtlink/messages.hpp"
#include "rtlink/shared_block.hpp"
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace config {

inline constexpr std::string_view kConfigFileName = "TervaneRtConfig.ini";
inline constexpr std::string_view kRtLogFileName = "rtlog.txt";
inline constexpr std::string_view kDefaultKfmName = "rtkernel.kfm";
inline constexpr std::string_view kWriteFailedText = "Write TervaneRtConfig.ini fail.\r\n";
inline constexpr std::string_view kAutorunFailedText = "RegSetValueEx error, can not set autorun.";

inline constexpr std::size_t kMaxComPorts = 16;       // "comportmax" is clamped to this
inline constexpr std::size_t kMaxPciCards = 16;       // "pcinum" is clamped to this
inline constexpr std::size_t kMaxVirtualCards = 8;    // "vcardnum" is clamped to this
inline constexpr std::size_t kVirtualSetValues = 16;  // of which kMaxVirtualCards are used
inline constexpr std::size_t kMaxKfmNameChars = 255;
inline constexpr std::size_t kMaxVcardNameChars = 127;
inline constexpr std::size_t kNumberTextChars = 64;   // only this much of a numeric value is read
inline constexpr std::uint32_t kFixedValue = 10000;   // goes to the shared block at every start

// The configuration block handed unchanged to the kernel at every start.
using ConfigBlock = sb::ConfigBlock;

struct Config {
  // Fixed at start-up from the executable directory.
  std::string config_path;
  std::string rtlog_path;

  std::int64_t memory = 268435456;  // bytes: a 32-bit signed number held as 64-bit
  std::uint32_t cpuusage = 1000;
  std::uint32_t hminum = 2;
  std::uint32_t hmisize = 0x500000;
  std::uint32_t kylatnum = 4;
  std::uint32_t kylatsize = 0x500000;
  std::uint32_t karsize = 0x2000000;
  std::uint32_t comportmax = 0;  // at most kMaxComPorts after reading
  std::uint32_t ethportmax = 0;
  std::uint32_t ethcustommax = 0;
  std::uint32_t tasknum = 28;
  std::uint32_t arrayspace = 2560000;
  std::uint32_t submax = 4096;
  std::uint32_t kyobjmax = 2048;
  std::uint32_t solid3dmax = 128;
  // Serial port number of channel i; ports that were never read are 0.
  std::array<std::uint32_t, kMaxComPorts> comport{};
  std::uint8_t autorunapp = 0;
  std::uint8_t autorunrt = 0;
  std::uint8_t rtlogsave = 0;
  std::uint8_t showhide = 0;  // read, never written
  std::uint32_t operpassword = 0;
  std::string kfmname{kDefaultKfmName};  // at most kMaxKfmNameChars

  // Configured physical cards (compared with the cards found).
  std::uint32_t pcinum = 0;  // at most kMaxPciCards after reading
  std::array<std::uint32_t, kMaxPciCards> pciid{};
  std::array<std::uint32_t, kMaxPciCards> pciboma{};
  // Virtual cards; copied into the first card record after reading.
  std::uint32_t vcardnum = 0;  // at most kMaxVirtualCards after reading
  std::array<std::uint32_t, kMaxVirtualCards> vcardid{};
  std::array<std::uint32_t, kVirtualSetValues> vcardset{};
  std::array<std::string, kMaxVirtualCards> vcardname{};  // each at most kMaxVcardNameChars

  std::uint32_t fixed_value = kFixedValue;

  // The configuration block built from the values above.
  ConfigBlock block() const;
};

// The run-time library's unsigned decimal conversion on 32 bits: leading
// blanks and one sign accepted, stops at the first non-digit, no digits give
// 0, overflow gives 4294967295, a minus sign negates modulo 2^32.
std::uint32_t parse_unsigned(std::string_view text);

// Reads the configuration file in exe_dir (which ends with '/') once. A
// missing file or key gives the defaults; a file that cannot be read, or
// anything but a regular file in its place (left as it is), is reported in
// the message view and gives the defaults as well.
Config read_configuration(const std::string& exe_dir, rtlink::MessageView* view = nullptr);

// Where the autorun entry is: $XDG_CONFIG_HOME/autostart/TervaneRt410.desktop
// ($HOME/.config when XDG_CONFIG_HOME is unset); empty when neither is set.
std::string autostart_entry_path();

enum class AutorunResult {
  kUnchanged,  // entry already as wanted (or absent and not wanted)
  kWritten,    // entry created or replaced
  kRemoved,    // entry deleted
  kFailed,     // entry could not be written: show kAutorunFailedText
  kNoLocation  // no autostart location: nothing happens
};
// Makes the autorun entry start exe_path with "-autorun" (enabled) or removes
// it. The entry is written only when missing or different.
AutorunResult update_autorun(bool enabled, const std::string& exe_path);

struct WriteResult {
  bool file_ok = false;  // the configuration file was written
  AutorunResult autorun = AutorunResult::kUnchanged;
};
// Messages go to view (the main window's message view; without one, to
// the debug output).
//
// Writes the general keys to cfg.config_path (one rewrite of the file) and
// updates the autorun entry for exe_path. A failed write adds
// kWriteFailedText to the message view (after the cause when something else
// than a regular file is in the way: it is never written through); the
// caller shows kAutorunFailedText when autorun is kFailed.
WriteResult write_configuration(const Config& cfg, const std::string& exe_path, rtlink::MessageView* view = nullptr);

// Writes the card keys; false (and kWriteFailedText in the message view)
// when the file cannot be written.
bool write_card_configuration(const Config& cfg, rtlink::MessageView* view = nullptr);

// Persisted state "Running" (section "State") in the per-user application
// profile: organisation "TervaneRtAux420", application = the executable's
// base name unless set_profile_application() chose another.
std::uint32_t read_running_state();
void write_running_state(std::uint32_t value);
void set_profile_application(const std::string& name);
// Directory of the per-user profile files (tests); empty restores the default.
void set_profile_directory(const std::string& dir);

}  // namespace config
