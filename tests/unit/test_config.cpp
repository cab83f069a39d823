// Configuration file, autorun entry and the persisted "Running" value.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "platform/le.hpp"
#include "shell/config/config.hpp"
#include "shell/config/ini.hpp"
#include "support/capture_view.hpp"
#include "support/temp_dir.hpp"

namespace {

using testsupport::read_file;

class ConfigTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::string exe_dir;
  std::vector<std::string> messages;
  testsupport::CaptureView capture{messages};

  void SetUp() override {
    exe_dir = dir.path() + "/";
  }

  std::string ini_path() const { return exe_dir + "TervaneRtConfig.ini"; }
  void write_ini(const std::string& body) {
    std::ofstream f(ini_path(), std::ios::binary);
    f << "[config]\r\n" << body;
  }
  std::optional<std::string> key(const std::string& k) const {
    ini::Document d(read_file(ini_path()));
    return d.get("config", k);
  }
};

TEST_F(ConfigTest, MissingFileGivesTheDefaultsAndTheBlockLayout) {
  config::Config c = config::read_configuration(exe_dir, &capture);
  EXPECT_EQ(c.config_path, exe_dir + "TervaneRtConfig.ini");
  EXPECT_EQ(c.rtlog_path, exe_dir + "rtlog.txt");
  EXPECT_EQ(c.memory, 268435456);
  EXPECT_EQ(c.cpuusage, 1000u);
  EXPECT_EQ(c.kfmname, "rtkernel.kfm");
  EXPECT_EQ(c.comportmax, 0u);
  EXPECT_EQ(c.fixed_value, 10000u);
  EXPECT_EQ(c.pcinum, 0u);
  EXPECT_EQ(c.vcardnum, 0u);

  const config::ConfigBlock block = c.block();
  const auto* b = reinterpret_cast<const std::uint8_t*>(&block);
  const std::pair<std::size_t, std::uint32_t> fields[] = {
      {0x00, 2},         {0x04, 0x500000}, {0x08, 4},    {0x0C, 0x500000}, {0x10, 0x2000000},
      {0x14, 0},         {0x18, 0},        {0x1C, 0},    {0x20, 0},        {0x24, 0},
      {0x28, 28},        {0x2C, 2560000},  {0x30, 4096}, {0x34, 0},        {0x38, 0},
      {0x3C, 2048},      {0x40, 128},
  };
  for (auto [off, v] : fields) EXPECT_EQ(le::u32(&b[off]), v) << "offset " << off;
  for (std::size_t off = 0x44; off < sizeof(block); ++off) ASSERT_EQ(b[off], 0) << "offset " << off;
}

TEST(ConfigNumbers, UnsignedDecimalConversion) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"123", 123u},          {"  42", 42u},          {"+7", 7u},
      {"-1", 4294967295u},    {"-5", 4294967291u},    {"abc", 0u},
      {"12abc", 12u},         {"", 0u},               {"4294967295", 4294967295u},
      {"4294967296", 4294967295u}, {"99999999999999999999", 4294967295u},
      {"-4294967296", 4294967295u}, {"- 3", 0u},
  };
  for (auto [text, want] : cases) EXPECT_EQ(config::parse_unsigned(text), want) << '"' << text << '"';
}

TEST_F(ConfigTest, NumericTextRules) {
  // Not a number gives 0 (not the default); only the first 64 characters count;
  // a negative memory size stays negative.
  write_ini("memory=abc\r\ncpuusage=\r\nhminum=" + std::string(64, '0') + "9\r\nkylatnum=-1\r\n"
            "autorunapp=257\r\nshowhide=1\r\nkarsize=  77 \r\n");
  config::Config c = config::read_configuration(exe_dir, &capture);
  EXPECT_EQ(c.memory, 0);
  EXPECT_EQ(c.cpuusage, 1000u);
  EXPECT_EQ(c.hminum, 0u);
  EXPECT_EQ(c.kylatnum, 4294967295u);
  EXPECT_EQ(c.autorunapp, 1);
  EXPECT_EQ(c.showhide, 1);
  EXPECT_EQ(c.karsize, 77u);

  write_ini("memory=-1\r\n");
  EXPECT_EQ(config::read_configuration(exe_dir, &capture).memory, -1);
}

TEST_F(ConfigTest, ComPortsAreClampedToSixteenAndWrittenBackAsSixteen) {
  std::string body = "comportmax=20\r\n";
  for (int i = 0; i < 20; ++i) body += "comport" + std::to_string(i) + "=" + std::to_string(100 + i) + "\r\n";
  write_ini(body);
  config::Config c = config::read_configuration(exe_dir, &capture);
  EXPECT_EQ(c.comportmax, 16u);
  EXPECT_EQ(c.comport[0], 100u);
  EXPECT_EQ(c.comport[15], 115u);
  EXPECT_EQ(c.block().com_port_max, 16u);

  config::write_configuration(c, "/opt/rthost/rthost", &capture);
  EXPECT_EQ(key("comportmax"), "16");
  EXPECT_EQ(key("comport15"), "115");
  EXPECT_EQ(key("comport19"), "119") << "higher indexes stay in the file";
}

TEST_F(ConfigTest, ComPortDefaultsAndAlwaysWrittenFirstTwo) {
  write_ini("comportmax=3\r\ncomport0=5\r\n");
  config::Config c = config::read_configuration(exe_dir, &capture);
  EXPECT_EQ(c.comport[0], 5u);
  EXPECT_EQ(c.comport[1], 2u);
  EXPECT_EQ(c.comport[2], 3u);
  EXPECT_EQ(c.comport[3], 0u) << "ports that were never read are 0";

  write_ini("comportmax=0\r\n");
  c = config::read_configuration(exe_dir, &capture);
  config::write_configuration(c, "/opt/rthost/rthost", &capture);
  EXPECT_EQ(key("comport0"), "0");
  EXPECT_EQ(key("comport1"), "0");
  EXPECT_EQ(key("comport2"), std::nullopt);
}

TEST_F(ConfigTest, CardCountsAreClampedAndTextsCut) {
  std::string body = "vcardnum=9\r\npcinum=-1\r\nkfmname=" + std::string(300, 'k') + "\r\n";
  for (int i = 0; i < 9; ++i) {
    body += "vcardid" + std::to_string(i) + "=6000" + std::to_string(i) + "\r\n";
    body += "vcardname" + std::to_string(i) + "=" + (i == 0 ? std::string(200, 'n') : "eth" + std::to_string(i)) + "\r\n";
  }
  body += "pciid15=77\r\npciboma15=3\r\n";
  write_ini(body);
  config::Config c = config::read_configuration(exe_dir, &capture);
  EXPECT_EQ(c.vcardnum, 8u);
  EXPECT_EQ(c.vcardid[7], 60007u);
  EXPECT_EQ(c.vcardname[7], "eth7");
  EXPECT_EQ(c.vcardname[0].size(), 127u);
  EXPECT_EQ(c.pcinum, 16u);
  EXPECT_EQ(c.pciid[15], 77u);
  EXPECT_EQ(c.pciboma[15], 3u);
  EXPECT_EQ(c.kfmname.size(), 255u);

  write_ini("kfmname=\r\n");
  EXPECT_EQ(config::read_configuration(exe_dir, &capture).kfmname, "rtkernel.kfm");
}

TEST_F(ConfigTest, WriteUsesSignedDecimalAndNeverWritesShowhide) {
  write_ini("; my settings\r\nshowhide=1\r\n");
  config::Config c = config::read_configuration(exe_dir, &capture);
  c.memory = 0x1'2345'6789;  // only the low 32 bits are written
  c.cpuusage = 4294967295u;
  c.kfmname = "other.kfm";
  c.showhide = 0;
  config::WriteResult r = config::write_configuration(c, "/opt/rthost/rthost", &capture);
  EXPECT_TRUE(r.file_ok);
  EXPECT_EQ(key("memory"), std::to_string(0x23456789));
  EXPECT_EQ(key("cpuusage"), "-1");
  EXPECT_EQ(key("kfmname"), "other.kfm");
  EXPECT_EQ(key("showhide"), "1");
  EXPECT_EQ(key("autorunapp"), "0");
  EXPECT_EQ(read_file(ini_path()).rfind("[config]\r\n; my settings\r\nshowhide=1\r\nmemory=", 0), 0u);
  EXPECT_EQ(config::read_configuration(exe_dir, &capture).cpuusage, 4294967295u);
}

TEST_F(ConfigTest, FailedFirstWriteIsReported) {
  config::Config c = config::read_configuration(exe_dir + "no/such/dir/", &capture);
  messages.clear();
  config::WriteResult r = config::write_configuration(c, "/opt/rthost/rthost", &capture);
  EXPECT_FALSE(r.file_ok);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Write TervaneRtConfig.ini fail.\r\n");
  messages.clear();
  EXPECT_FALSE(config::write_card_configuration(c, &capture));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Write TervaneRtConfig.ini fail.\r\n");
}

TEST_F(ConfigTest, CardConfigurationWriteLeavesHigherIndexes) {
  write_ini("pcinum=4\r\npciid3=9\r\nvcardnum=2\r\nvcardname1=old\r\n");
  config::Config c = config::read_configuration(exe_dir, &capture);
  c.pcinum = 1;
  c.pciid[0] = 21;
  c.vcardnum = 1;
  c.vcardid[0] = 60002;
  c.vcardname[0] = "enp3s0";
  ASSERT_TRUE(config::write_card_configuration(c, &capture));
  EXPECT_EQ(key("pcinum"), "1");
  EXPECT_EQ(key("pciid0"), "21");
  EXPECT_EQ(key("pciboma0"), "0");
  EXPECT_EQ(key("pciid3"), "9");
  EXPECT_EQ(key("vcardnum"), "1");
  EXPECT_EQ(key("vcardid0"), "60002");
  EXPECT_EQ(key("vcardname0"), "enp3s0");
  EXPECT_EQ(key("vcardname1"), "old");
  config::Config back = config::read_configuration(exe_dir, &capture);
  EXPECT_EQ(back.vcardname[0], "enp3s0");
  EXPECT_EQ(back.pcinum, 1u);
}

TEST_F(ConfigTest, TenMegabyteFileIsReadAndWrittenWhole) {
  // Mostly lines that are no keys of ours, in a section before [config] and
  // inside it; the keys the host reads sit at the end of the file.
  std::string body;
  for (int i = 0; body.size() < (5u << 20); ++i) body += "filler" + std::to_string(i) + "=some text to skip\r\n";
  std::string text = "[other]\r\n" + body + "[config]\r\n" + body;
  text += "memory=12345\r\nvcardnum=8\r\nvcardname7=eth7\r\npcinum=16\r\npciid15=77\r\nkfmname=big.kfm\r\n";
  ASSERT_GE(text.size(), 10u << 20);
  {
    std::ofstream f(ini_path(), std::ios::binary);
    f << text;
  }
  config::Config c = config::read_configuration(exe_dir, &capture);
  EXPECT_EQ(c.memory, 12345);
  EXPECT_EQ(c.vcardnum, 8u);
  EXPECT_EQ(c.vcardname[7], "eth7");
  EXPECT_EQ(c.pciid[15], 77u);
  EXPECT_EQ(c.kfmname, "big.kfm");
  EXPECT_EQ(c.cpuusage, 1000u);
  EXPECT_TRUE(messages.empty());

  c.cpuusage = 500;
  c.vcardname[7] = "eth8";
  EXPECT_TRUE(config::write_configuration(c, "/opt/rthost/rthost", &capture).file_ok);
  EXPECT_TRUE(config::write_card_configuration(c, &capture));
  config::Config back = config::read_configuration(exe_dir, &capture);
  EXPECT_EQ(back.cpuusage, 500u);
  EXPECT_EQ(back.vcardname[7], "eth8");
  EXPECT_EQ(back.memory, 12345);
  EXPECT_EQ(read_file(ini_path()).rfind("[other]\r\n" + body + "[config]\r\n" + body, 0), 0u)
      << "every other line stays";
}

// Runs f on a thread; when it has not returned after a generous time, opens
// the FIFO at fifo for writing (which releases an open blocked on it) so the
// test fails instead of hanging.
template <typename F>
auto with_watchdog(const std::string& fifo, F f) {
  auto result = std::async(std::launch::async, f);
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "blocked on " << fifo;
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    result.wait();
    if (fd >= 0) ::close(fd);
  }
  return result.get();
}

TEST_F(ConfigTest, SpecialFileInPlaceOfTheConfigurationIsLeftAloneAndGivesDefaults) {
  struct Case {
    const char* what;
    void (*make)(const std::string& path);
    mode_t type;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, S_IFIFO},
      {"a directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, S_IFDIR},
      {"a link to a device", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }, S_IFLNK},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::filesystem::remove_all(ini_path());
    messages.clear();
    k.make(ini_path());

    config::Config c = with_watchdog(ini_path(), [&] { return config::read_configuration(exe_dir, &capture); });
    EXPECT_EQ(c.memory, 268435456);
    EXPECT_EQ(c.kfmname, "rtkernel.kfm");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(ini_path()), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("not a regular file"), std::string::npos) << messages[0];

    messages.clear();
    config::WriteResult w =
        with_watchdog(ini_path(), [&] { return config::write_configuration(c, "/opt/rthost/rthost", &capture); });
    EXPECT_FALSE(w.file_ok);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("not a regular file"), std::string::npos) << messages[0];
    EXPECT_EQ(messages[1], "Write TervaneRtConfig.ini fail.\r\n");

    struct stat st;
    ASSERT_EQ(::lstat(ini_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, k.type) << "left as it was";
  }
}

TEST_F(ConfigTest, LinkAsTheConfigurationIsNotWrittenThrough) {
  const std::string target = dir.file("elsewhere.ini");
  {
    std::ofstream f(target, std::ios::binary);
    f << "[config]\r\nmemory=5\r\n";
  }
  ASSERT_EQ(::symlink(target.c_str(), ini_path().c_str()), 0);
  config::Config c = config::read_configuration(exe_dir, &capture);
  c.memory = 6;
  EXPECT_FALSE(config::write_configuration(c, "/opt/rthost/rthost", &capture).file_ok);
  EXPECT_FALSE(config::write_card_configuration(c, &capture));
  EXPECT_EQ(read_file(target), "[config]\r\nmemory=5\r\n");
  EXPECT_TRUE(std::filesystem::is_symlink(ini_path()));
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages[0].find("not a regular file"), std::string::npos) << messages[0];
}

class AutorunTest : public ConfigTest {
 protected:
  std::optional<std::string> saved_;
  void SetUp() override {
    ConfigTest::SetUp();
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) saved_ = x;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    ConfigTest::TearDown();
  }
  std::string entry() const { return dir.path() + "/autostart/TervaneRt410.desktop"; }
  std::optional<std::string> exec() const {
    if (!std::filesystem::exists(entry())) return std::nullopt;
    return ini::Document(read_file(entry())).get("Desktop Entry", "Exec");
  }
};

TEST_F(AutorunTest, WrittenOnceThenRemoved) {
  EXPECT_EQ(config::autostart_entry_path(), entry());
  EXPECT_EQ(config::update_autorun(true, "/opt/rthost/rthost"), config::AutorunResult::kWritten);
  EXPECT_EQ(exec(), "/opt/rthost/rthost -autorun");
  struct stat before {};
  ASSERT_EQ(::stat(entry().c_str(), &before), 0);
  EXPECT_EQ(config::update_autorun(true, "/opt/rthost/rthost"), config::AutorunResult::kUnchanged);
  struct stat after {};
  ASSERT_EQ(::stat(entry().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  EXPECT_EQ(config::update_autorun(true, "/usr/local/bin/rthost"), config::AutorunResult::kWritten);
  EXPECT_EQ(exec(), "/usr/local/bin/rthost -autorun");
  EXPECT_EQ(config::update_autorun(false, "/usr/local/bin/rthost"), config::AutorunResult::kRemoved);
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_EQ(config::update_autorun(false, "/usr/local/bin/rthost"), config::AutorunResult::kUnchanged);
}

TEST_F(AutorunTest, WriteConfigurationFollowsTheSwitchAndQuotesOddPaths) {
  config::Config c = config::read_configuration(exe_dir, &capture);
  c.autorunapp = 1;
  EXPECT_EQ(config::write_configuration(c, "/opt/rt host/rthost", &capture).autorun, config::AutorunResult::kWritten);
  EXPECT_EQ(exec(), "\"/opt/rt host/rthost\" -autorun");
  EXPECT_EQ(config::write_configuration(c, "/opt/rt host/rthost", &capture).autorun, config::AutorunResult::kUnchanged);
  c.autorunapp = 0;
  EXPECT_EQ(config::write_configuration(c, "/opt/rt host/rthost", &capture).autorun, config::AutorunResult::kRemoved);
}

TEST_F(AutorunTest, UnwritableLocationIsAFailure) {
  std::ofstream(dir.file("autostart")) << "a file where the directory should be";
  EXPECT_EQ(config::update_autorun(true, "/opt/rthost/rthost"), config::AutorunResult::kFailed);
}

TEST(RunningState, PersistsInTheApplicationProfile) {
  testsupport::TempDir dir;
  config::set_profile_directory(dir.path());
  config::set_profile_application("rthost");
  EXPECT_EQ(config::read_running_state(), 0u);
  config::write_running_state(1);
  EXPECT_EQ(config::read_running_state(), 1u);
  const std::string file = dir.path() + "/TervaneRtAux420/rthost.conf";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_NE(read_file(file).find("Running=1"), std::string::npos);
  config::write_running_state(0);
  EXPECT_EQ(config::read_running_state(), 0u);
  config::set_profile_directory("");
  config::set_profile_application("");
}

}  // namespace
