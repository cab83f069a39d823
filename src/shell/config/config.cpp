#include "shell/config/config.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include <QSettings>
#include <QString>

#include "platform/home_file.hpp"
#include "platform/le.hpp"
#include "platform/paths.hpp"
#include "shell/config/ini.hpp"
#include "rtlink/messages.hpp"

namespace config {
namespace {

constexpr std::string_view kAutorunName = "TervaneRt410";
constexpr std::string_view kAutorunArgument = " -autorun";
constexpr std::string_view kDesktopSection = "Desktop Entry";
constexpr const char* kProfileOrganisation = "TervaneRtAux420";
constexpr const char* kRunningKey = "State/Running";

std::string indexed(std::string_view base, std::size_t i) { return std::string(base) + std::to_string(i); }

std::string config_value(const ini::Document& doc, std::string_view key, std::string_view def = {}) {
  std::optional<std::string> v = doc.get(ini::CIni::kSection, key);
  return v ? *v : std::string(def);
}

// A numeric key: empty text gives def, anything else is converted.
std::uint32_t read_number(const ini::Document& doc, std::string_view key, std::uint32_t def) {
  std::string text = config_value(doc, key);
  if (text.size() > kNumberTextChars) text.resize(kNumberTextChars);
  if (text.empty()) return def;
  return parse_unsigned(text);
}

std::uint8_t read_switch(const ini::Document& doc, std::string_view key) {
  return static_cast<std::uint8_t>(read_number(doc, key, 0) & 0xFF);
}

std::string read_text(const ini::Document& doc, std::string_view key, std::string_view def, std::size_t max_chars) {
  std::string text = config_value(doc, key, def);
  if (text.empty()) text = std::string(def);
  if (text.size() > max_chars) text.resize(max_chars);
  return text;
}

std::string decimal(std::uint32_t v) { return std::to_string(static_cast<std::int32_t>(v)); }  // "%d"

void write_number(ini::Document& doc, std::string_view key, std::uint32_t v) {
  doc.set(ini::CIni::kSection, key, decimal(v));
}

void write_text(ini::Document& doc, std::string_view key, std::string_view v) { doc.set(ini::CIni::kSection, key, v); }

// The configuration file, read once. Anything but a regular file (a FIFO, a
// device, a directory) is left as it is and reported; the file then reads
// as empty, that is as the defaults.
ini::Document load_configuration(const std::string& path, rtlink::MessageView& view) {
  ini::Document doc;
  ini::FileResult r = ini::load_file(path, doc);
  if (r.ok) return doc;
  if (r.not_regular) {
    view.addf_ui_thread("%s is not a regular file: it is left as it is and the defaults are used.\r\n", path.c_str());
  } else {
    view.addf_ui_thread("%s cannot be read (%s): the defaults are used.\r\n", path.c_str(), r.reason.c_str());
  }
  return doc;
}

// Reads the configuration file once, lets edit change it and writes it back
// once. false when the file cannot be read or written: kWriteFailedText goes
// to the message view, after the cause when something else than a regular
// file is in the way (it is left as it is).
template <typename Edit>
bool update_configuration(const std::string& path, rtlink::MessageView& view, Edit edit) {
  ini::Document doc;
  ini::FileResult r = ini::load_file(path, doc);
  if (r.ok) {
    const std::string before = doc.text();
    edit(doc);
    if (r.missing || doc.text() != before) r = ini::save_file(path, doc);
  }
  if (!r.ok) {
    if (r.not_regular) view.addf_ui_thread("%s is not a regular file: it is left as it is.\r\n", path.c_str());
    view.add_ui_thread(kWriteFailedText);
  }
  return r.ok;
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
  b.hmi_num = hminum;
  b.hmi_size = hmisize;
  b.kylat_num = kylatnum;
  b.kylat_size = kylatsize;
  b.kar_size = karsize;
  b.com_port_max = comportmax;
  b.eth_port_max = ethportmax;
  b.eth_custom_max = ethcustommax;
  b.task_num = tasknum;
  b.array_space = arrayspace;
  b.sub_max = submax;
  b.kyobj_max = kyobjmax;
  b.solid3d_max = solid3dmax;
  return b;
}

Config read_configuration(const std::string& exe_dir, rtlink::MessageView* view) {
  rtlink::DebugView debug;
  rtlink::MessageView& out = view ? *view : debug;
  Config c;  // defaults of the key table, fixed value, zeroed arrays
  c.config_path = exe_dir + std::string(kConfigFileName);
  c.rtlog_path = exe_dir + std::string(kRtLogFileName);
  const ini::Document doc = load_configuration(c.config_path, out);

  c.memory = static_cast<std::int32_t>(read_number(doc, "memory", static_cast<std::uint32_t>(c.memory)));
  c.cpuusage = read_number(doc, "cpuusage", c.cpuusage);
  c.hminum = read_number(doc, "hminum", c.hminum);
  c.hmisize = read_number(doc, "hmisize", c.hmisize);
  c.kylatnum = read_number(doc, "kylatnum", c.kylatnum);
  c.kylatsize = read_number(doc, "kylatsize", c.kylatsize);
  c.karsize = read_number(doc, "karsize", c.karsize);
  c.tasknum = read_number(doc, "tasknum", c.tasknum);
  c.arrayspace = read_number(doc, "arrayspace", c.arrayspace);
  c.kyobjmax = read_number(doc, "kyobjmax", c.kyobjmax);
  c.submax = read_number(doc, "submax", c.submax);
  c.comportmax = read_number(doc, "comportmax", c.comportmax);
  c.ethportmax = read_number(doc, "ethportmax", c.ethportmax);
  c.ethcustommax = read_number(doc, "ethcustommax", c.ethcustommax);
  c.solid3dmax = read_number(doc, "solid3dmax", c.solid3dmax);
  c.autorunapp = read_switch(doc, "autorunapp");
  c.autorunrt = read_switch(doc, "autorunrt");
  c.rtlogsave = read_switch(doc, "rtlogsave");
  c.showhide = read_switch(doc, "showhide");
  c.operpassword = read_number(doc, "operpassword", 0);
  c.kfmname = read_text(doc, "kfmname", kDefaultKfmName, kMaxKfmNameChars);

  if (c.comportmax > kMaxComPorts) c.comportmax = kMaxComPorts;
  for (std::uint32_t i = 0; i < c.comportmax; ++i) c.comport[i] = read_number(doc, indexed("comport", i), i + 1);

  c.pcinum = read_number(doc, "pcinum", 0);
  if (c.pcinum > kMaxPciCards) c.pcinum = kMaxPciCards;
  for (std::uint32_t i = 0; i < c.pcinum; ++i) {
    c.pciid[i] = read_number(doc, indexed("pciid", i), 0);
    c.pciboma[i] = read_number(doc, indexed("pciboma", i), 0);
  }

  c.vcardnum = read_number(doc, "vcardnum", 0);
  if (c.vcardnum > kMaxVirtualCards) c.vcardnum = kMaxVirtualCards;
  for (std::uint32_t i = 0; i < c.vcardnum; ++i) {
    c.vcardid[i] = read_number(doc, indexed("vcardid", i), 0);
    c.vcardset[i] = read_number(doc, indexed("vcardset", i), 0);
    c.vcardname[i] = read_text(doc, indexed("vcardname", i), "", kMaxVcardNameChars);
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
  platform::HomeFile f = platform::open_home_write(path, false);
  if (!f) return AutorunResult::kFailed;
  bool ok = platform::write_all(f.fd, text.data(), text.size());
  ok = (::close(f.fd) == 0) && ok;
  return ok ? AutorunResult::kWritten : AutorunResult::kFailed;
}

WriteResult write_configuration(const Config& c, const std::string& exe_path, rtlink::MessageView* view) {
  rtlink::DebugView debug;
  rtlink::MessageView& out = view ? *view : debug;
  WriteResult r;
  r.file_ok = update_configuration(c.config_path, out, [&c](ini::Document& doc) {
    write_number(doc, "memory", static_cast<std::uint32_t>(c.memory));
    write_number(doc, "cpuusage", c.cpuusage);
    write_number(doc, "hminum", c.hminum);
    write_number(doc, "hmisize", c.hmisize);
    write_number(doc, "kylatnum", c.kylatnum);
    write_number(doc, "kylatsize", c.kylatsize);
    write_number(doc, "karsize", c.karsize);
    write_number(doc, "tasknum", c.tasknum);
    write_number(doc, "arrayspace", c.arrayspace);
    write_number(doc, "kyobjmax", c.kyobjmax);
    write_number(doc, "submax", c.submax);
    write_number(doc, "comportmax", c.comportmax);
    write_number(doc, "ethportmax", c.ethportmax);
    write_number(doc, "ethcustommax", c.ethcustommax);
    write_number(doc, "solid3dmax", c.solid3dmax);
    write_number(doc, "operpassword", c.operpassword);
    write_text(doc, "kfmname", c.kfmname);
    // Channels 0 and 1 are always present after a write.
    std::size_t ports = c.comportmax < 2 ? 2 : c.comportmax;
    if (ports > kMaxComPorts) ports = kMaxComPorts;
    for (std::size_t i = 0; i < ports; ++i) write_number(doc, indexed("comport", i), c.comport[i]);
    write_number(doc, "autorunapp", c.autorunapp);
    write_number(doc, "autorunrt", c.autorunrt);
    write_number(doc, "rtlogsave", c.rtlogsave);
  });
  r.autorun = update_autorun(c.autorunapp != 0, exe_path);
  return r;
}

bool write_card_configuration(const Config& c, rtlink::MessageView* view) {
  rtlink::DebugView debug;
  rtlink::MessageView& out = view ? *view : debug;
  return update_configuration(c.config_path, out, [&c](ini::Document& doc) {
    write_number(doc, "pcinum", c.pcinum);
    std::size_t pci = c.pcinum < kMaxPciCards ? c.pcinum : kMaxPciCards;
    for (std::size_t i = 0; i < pci; ++i) {
      write_number(doc, indexed("pciid", i), c.pciid[i]);
      write_number(doc, indexed("pciboma", i), c.pciboma[i]);
    }
    write_number(doc, "vcardnum", c.vcardnum);
    std::size_t vc = c.vcardnum < kMaxVirtualCards ? c.vcardnum : kMaxVirtualCards;
    for (std::size_t i = 0; i < vc; ++i) {
      write_number(doc, indexed("vcardid", i), c.vcardid[i]);
      write_number(doc, indexed("vcardset", i), c.vcardset[i]);
      write_text(doc, indexed("vcardname", i), c.vcardname[i]);
    }
  });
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
