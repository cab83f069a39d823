#include "shell/config/config.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include <QSettings>
#include <QString>

#include "platform/le.hpp"
#include "platform/paths.hpp"
#include "shell/config/ini.hpp"

namespace config {
namespace {

constexpr std::string_view kAutorunName = "TervaneRt410";
constexpr std::string_view kAutorunArgument = " -autorun";
constexpr std::string_view kDesktopSection = "Desktop Entry";
constexpr const char* kProfileOrganisation = "TervaneRtAux420";
constexpr const char* kRunningKey = "State/Running";

std::string indexed(std::string_view base, std::size_t i) { return std::string(base) + std::to_string(i); }

// A numeric key: empty text gives def, anything else is converted.
std::uint32_t read_number(const ini::CIni& ini, std::string_view key, std::uint32_t def) {
  std::string text = ini.get_string(key);
  if (text.size() > kNumberTextChars) text.resize(kNumberTextChars);
  if (text.empty()) return def;
  return parse_unsigned(text);
}

std::uint8_t read_switch(const ini::CIni& ini, std::string_view key) {
  return static_cast<std::uint8_t>(read_number(ini, key, 0) & 0xFF);
}

std::string read_text(const ini::CIni& ini, std::string_view key, std::string_view def, std::size_t max_chars) {
  std::string text = ini.get_string(key, def);
  if (text.empty()) text = std::string(def);
  if (text.size() > max_chars) text.resize(max_chars);
  return text;
}

std::string decimal(std::uint32_t v) { return std::to_string(static_cast<std::int32_t>(v)); }  // "%d"

bool write_number(const ini::CIni& ini, std::string_view key, std::uint32_t v) {
  return ini.write_string(key, decimal(v));
}

std::mutex g_profile_mu;
std::string g_profile_app;
std::string g_profile_dir;

std::string profile_application() {
  if (!g_profile_app.empty()) return g_profile_app;
  return std::filesystem::path(platform::executable_path()).filename().string();
}

template <typename F>
auto with_profile(F f) {
  std::lock_guard<std::mutex> g(g_profile_mu);
  QString app = QString::fromStdString(profile_application());
  if (!g_profile_dir.empty()) {
    QSettings s(QString::fromStdString(g_profile_dir) + "/" + kProfileOrganisation + "/" + app + ".conf",
                QSettings::NativeFormat);
    return f(s);
  }
  QSettings s(QSettings::NativeFormat, QSettings::UserScope, kProfileOrganisation, app);
  return f(s);
}

bool needs_quoting(std::string_view s) {
  for (char c : s) {
    switch (c) {
      case ' ': case '\t': case '\n': case '"': case '\'': case '\\': case '>': case '<': case '~':
      case '|': case '&': case ';': case '$': case '*': case '?': case '#': case '(': case ')': case '`':
        return true;
      default:
        break;
    }
  }
  return false;
}

// The Exec value of the autostart entry: the executable path (quoted and
// escaped as desktop entries require when it holds reserved characters)
// followed by " -autorun".
std::string exec_value(const std::string& exe_path) {
  std::string arg;
  if (needs_quoting(exe_path)) {
    arg.push_back('"');
    for (char c : exe_path) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') arg.push_back('\\');
      arg.push_back(c);
    }
    arg.push_back('"');
  } else {
    arg = exe_path;
  }
  std::string out;
  for (char c : arg) {
    if (c == '\\') out += "\\\\";      // string escape of the desktop file
    else if (c == '%') out += "%%";    // field code escape
    else out.push_back(c);
  }
  return out + std::string(kAutorunArgument);
}

}  // namespace

std::uint32_t parse_unsigned(std::string_view text) {
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (i < text.size() && space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::uint64_t v = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (v > 0xFFFFFFFFu) {
      overflow = true;
      v = 0xFFFFFFFFu;
    }
  }
  if (overflow) return 0xFFFFFFFFu;
  std::uint32_t r = static_cast<std::uint32_t>(v);
  return negative ? static_cast<std::uint32_t>(0u - r) : r;
}

ConfigBlock Config::block() const {
  ConfigBlock b{};
  le::put32(&b[block::kHmiNum], hminum);
  le::put32(&b[block::kHmiSize], hmisize);
  le::put32(&b[block::kKylatNum], kylatnum);
  le::put32(&b[block::kKylatSize], kylatsize);
  le::put32(&b[block::kKarSize], karsize);
  le::put32(&b[block::kComPortMax], comportmax);
  le::put32(&b[block::kEthPortMax], ethportmax);
  le::put32(&b[block::kEthCustomMax], ethcustommax);
  le::put32(&b[block::kTaskNum], tasknum);
  le::put32(&b[block::kArraySpace], arrayspace);
  le::put32(&b[block::kSubMax], submax);
  le::put32(&b[block::kKyObjMax], kyobjmax);
  le::put32(&b[block::kSolid3dMax], solid3dmax);
  return b;
}

Config read_configuration(const std::string& exe_dir) {
  Config c;  // defaults of the key table, fixed value, zeroed arrays
  c.config_path = exe_dir + std::string(kConfigFileName);
  c.rtlog_path = exe_dir + std::string(kRtLogFileName);
  ini::CIni ini(c.config_path);

  c.memory = static_cast<std::int32_t>(read_number(ini, "memory", static_cast<std::uint32_t>(c.memory)));
  c.cpuusage = read_number(ini, "cpuusage", c.cpuusage);
  c.hminum = read_number(ini, "hminum", c.hminum);
  c.hmisize = read_number(ini, "hmisize", c.hmisize);
  c.kylatnum = read_number(ini, "kylatnum", c.kylatnum);
  c.kylatsize = read_number(ini, "kylatsize", c.kylatsize);
  c.karsize = read_number(ini, "karsize", c.karsize);
  c.tasknum = read_number(ini, "tasknum", c.tasknum);
  c.arrayspace = read_number(ini, "arrayspace", c.arrayspace);
  c.kyobjmax = read_number(ini, "kyobjmax", c.kyobjmax);
  c.submax = read_number(ini, "submax", c.submax);
  c.comportmax = read_number(ini, "comportmax", c.comportmax);
  c.ethportmax = read_number(ini, "ethportmax", c.ethportmax);
  c.ethcustommax = read_number(ini, "ethcustommax", c.ethcustommax);
  c.solid3dmax = read_number(ini, "solid3dmax", c.solid3dmax);
  c.autorunapp = read_switch(ini, "autorunapp");
  c.autorunrt = read_switch(ini, "autorunrt");
  c.rtlogsave = read_switch(ini, "rtlogsave");
  c.showhide = read_switch(ini, "showhide");
  c.operpassword = read_number(ini, "operpassword", 0);
  c.kfmname = read_text(ini, "kfmname", kDefaultKfmName, kMaxKfmNameChars);

  if (c.comportmax > kMaxComPorts) c.comportmax = kMaxComPorts;
  for (std::uint32_t i = 0; i < c.comportmax; ++i) c.comport[i] = read_number(ini, indexed("comport", i), i + 1);

  c.pcinum = read_number(ini, "pcinum", 0);
  if (c.pcinum > kMaxPciCards) c.pcinum = kMaxPciCards;
  for (std::uint32_t i = 0; i < c.pcinum; ++i) {
    c.pciid[i] = read_number(ini, indexed("pciid", i), 0);
    c.pciboma[i] = read_number(ini, indexed("pciboma", i), 0);
  }

  c.vcardnum = read_number(ini, "vcardnum", 0);
  if (c.vcardnum > kMaxVirtualCards) c.vcardnum = kMaxVirtualCards;
  for (std::uint32_t i = 0; i < c.vcardnum; ++i) {
    c.vcardid[i] = read_number(ini, indexed("vcardid", i), 0);
    c.vcardset[i] = read_number(ini, indexed("vcardset", i), 0);
    c.vcardname[i] = read_text(ini, indexed("vcardname", i), "", kMaxVcardNameChars);
  }
  return c;
}

std::string autostart_entry_path() {
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::string(h) + "/.config";
  } else {
    return {};
  }
  return base + "/autostart/" + std::string(kAutorunName) + ".desktop";
}

AutorunResult update_autorun(bool enabled, const std::string& exe_path) {
  const std::string path = autostart_entry_path();
  if (path.empty()) return AutorunResult::kNoLocation;
  std::error_code ec;
  if (!enabled) {
    if (std::filesystem::remove(path, ec)) return AutorunResult::kRemoved;
    return AutorunResult::kUnchanged;
  }
  const std::string want = exec_value(exe_path);
  std::optional<std::string> current;
  if (std::filesystem::exists(path, ec)) {
    std::string have = ini::get_profile_string(path, kDesktopSection, "Exec", "\x01");
    if (have != "\x01") current = have;
  }
  if (current && *current == want) return AutorunResult::kUnchanged;

  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::string text = "[Desktop Entry]\n"
                     "Type=Application\n"
                     "Name=" + std::string(kAutorunName) + "\n"
                     "Exec=" + want + "\n"
                     "X-GNOME-Autostart-enabled=true\n";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return AutorunResult::kFailed;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = (std::fclose(f) == 0) && ok;
  return ok ? AutorunResult::kWritten : AutorunResult::kFailed;
}

WriteResult write_configuration(const Config& c, const std::string& exe_path) {
  WriteResult r;
  ini::CIni ini(c.config_path);
  r.file_ok = write_number(ini, "memory", static_cast<std::uint32_t>(c.memory));
  write_number(ini, "cpuusage", c.cpuusage);
  write_number(ini, "hminum", c.hminum);
  write_number(ini, "hmisize", c.hmisize);
  write_number(ini, "kylatnum", c.kylatnum);
  write_number(ini, "kylatsize", c.kylatsize);
  write_number(ini, "karsize", c.karsize);
  write_number(ini, "tasknum", c.tasknum);
  write_number(ini, "arrayspace", c.arrayspace);
  write_number(ini, "kyobjmax", c.kyobjmax);
  write_number(ini, "submax", c.submax);
  write_number(ini, "comportmax", c.comportmax);
  write_number(ini, "ethportmax", c.ethportmax);
  write_number(ini, "ethcustommax", c.ethcustommax);
  write_number(ini, "solid3dmax", c.solid3dmax);
  write_number(ini, "operpassword", c.operpassword);
  ini.write_string("kfmname", c.kfmname);
  // Channels 0 and 1 are always present after a write.
  std::size_t ports = c.comportmax < 2 ? 2 : c.comportmax;
  if (ports > kMaxComPorts) ports = kMaxComPorts;
  for (std::size_t i = 0; i < ports; ++i) write_number(ini, indexed("comport", i), c.comport[i]);
  write_number(ini, "autorunapp", c.autorunapp);
  write_number(ini, "autorunrt", c.autorunrt);
  write_number(ini, "rtlogsave", c.rtlogsave);
  r.autorun = update_autorun(c.autorunapp != 0, exe_path);
  return r;
}

bool write_card_configuration(const Config& c) {
  ini::CIni ini(c.config_path);
  bool ok = write_number(ini, "pcinum", c.pcinum);
  std::size_t pci = c.pcinum < kMaxPciCards ? c.pcinum : kMaxPciCards;
  for (std::size_t i = 0; i < pci; ++i) {
    write_number(ini, indexed("pciid", i), c.pciid[i]);
    write_number(ini, indexed("pciboma", i), c.pciboma[i]);
  }
  write_number(ini, "vcardnum", c.vcardnum);
  std::size_t vc = c.vcardnum < kMaxVirtualCards ? c.vcardnum : kMaxVirtualCards;
  for (std::size_t i = 0; i < vc; ++i) {
    write_number(ini, indexed("vcardid", i), c.vcardid[i]);
    write_number(ini, indexed("vcardset", i), c.vcardset[i]);
    ini.write_string(indexed("vcardname", i), c.vcardname[i]);
  }
  return ok;
}

std::uint32_t read_running_state() {
  return with_profile([](QSettings& s) { return s.value(kRunningKey, 0u).toUInt(); });
}

void write_running_state(std::uint32_t value) {
  with_profile([value](QSettings& s) {
    s.setValue(kRunningKey, value);
    s.sync();
    return 0;
  });
}

void set_profile_application(const std::string& name) {
  std::lock_guard<std::mutex> g(g_profile_mu);
  g_profile_app = name;
}

void set_profile_directory(const std::string& dir) {
  std::lock_guard<std::mutex> g(g_profile_mu);
  g_profile_dir = dir;
}

}  // namespace config
