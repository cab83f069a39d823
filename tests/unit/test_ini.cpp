// Profile file semantics of the INI layer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "shell/config/ini.hpp"
#include "support/temp_dir.hpp"

namespace {

using testsupport::read_file;

void put(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

const char* const kSample =
    "; settings of the host\r\n"
    "[Other]\r\n"
    "memory=1\r\n"
    "\r\n"
    "[Config]\r\n"
    "  Memory =  268435456  \r\n"
    "; a comment inside the section\r\n"
    "kfmname=my kernel.kfm ; not a comment\r\n"
    "noequals line\r\n"
    "empty=\r\n"
    "\r\n"
    "[x]\r\n"
    "[config]\r\n"
    "late=only in the second section of that name\r\n";

TEST(IniDocument, LookupIsCaseInsensitiveAndKeepsValueTextVerbatim) {
  ini::Document d(kSample);
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> want;
  } cases[] = {
      {"config", "memory", "268435456"},
      {"CONFIG", "MEMORY", "268435456"},
      {"Other", "memory", "1"},
      {"config", "kfmname", "my kernel.kfm ; not a comment"},
      {"config", "empty", ""},
      {"config", "noequals line", std::nullopt},
      {"config", "late", std::nullopt},  // only the first section of a name counts
      {"config", "; a comment inside the section", std::nullopt},
      {"missing", "memory", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(d.get(c.section, c.key), c.want);
  }
}

TEST(IniDocument, WriteEditsInPlaceAndKeepsEveryOtherLine) {
  ini::Document d(kSample);
  d.set("CONFIG", "MEMORY", "1024");
  std::string want = kSample;
  want.replace(want.find("  Memory =  268435456  "), std::string("  Memory =  268435456  ").size(), "Memory=1024");
  EXPECT_EQ(d.text(), want);
}

TEST(IniDocument, NewKeyGoesToTheEndOfItsSectionNewSectionToTheEnd) {
  ini::Document d("[a]\nx=1\n; tail comment\n\n[b]\ny=2");
  d.set("A", "z", "3");
  d.set("c", "w", "4");
  EXPECT_EQ(d.text(), "[a]\nx=1\n; tail comment\nz=3\n\n[b]\ny=2\n[c]\nw=4\n");
  EXPECT_EQ(d.get("a", "z"), "3");
}

TEST(IniDocument, DeletingRemovesOnlyThatLine) {
  ini::Document d("[config]\r\na=1\r\nb=2\r\n");
  d.set("config", "A", std::nullopt);
  EXPECT_EQ(d.text(), "[config]\r\nb=2\r\n");
  d.set("config", "absent", std::nullopt);
  d.set("nosection", "b", std::nullopt);
  EXPECT_EQ(d.text(), "[config]\r\nb=2\r\n");
}

TEST(IniDocument, LookupsAfterEditsMatchAFreshRead) {
  // Every edit moves, adds or removes lines; what the edited document reads
  // must be what the same text reads when parsed anew.
  ini::Document d(kSample);
  struct Edit {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  };
  const Edit edits[] = {
      {"other", "new1", "a"},         // into the first section: every later line moves
      {"CONFIG", "memory", "7"},      // in place
      {"config", "added", "b"},       // after the last line of [Config], before [x]
      {"x", "inx", "c"},              // into a section with no lines
      {"config", "memory", std::nullopt},
      {"config", "Memory", "8"},      // back again, at the end of its section
      {"brand new", "k", "d"},        // a new section at the end
      {"other", "memory", std::nullopt},
      {"other", "new2", "e"},
      {"config", "late", "f"},        // only the first [config] counts
  };
  const std::pair<const char*, const char*> probes[] = {
      {"other", "memory"}, {"other", "new1"}, {"other", "new2"}, {"config", "memory"}, {"config", "kfmname"},
      {"config", "empty"}, {"config", "added"}, {"config", "late"}, {"x", "inx"},       {"brand new", "k"},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(std::string(e.section) + "/" + e.key);
    if (e.value) {
      d.set(e.section, e.key, std::string_view(*e.value));
    } else {
      d.set(e.section, e.key, std::nullopt);
    }
    const ini::Document fresh(d.text());
    for (auto [sec, key] : probes) EXPECT_EQ(d.get(sec, key), fresh.get(sec, key)) << sec << "/" << key;
    if (e.value) {
      EXPECT_EQ(d.get(e.section, e.key), e.value);
    }
  }
  EXPECT_EQ(d.get("config", "late"), "f");
  EXPECT_EQ(ini::Document(d.text()).get("config", "late"), "f");
}

TEST(IniFile, SpecialFilesAreNeitherReadNorWrittenThrough) {
  testsupport::TempDir dir;
  const std::string fifo = dir.file("fifo.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ini::Document doc;
  ini::FileResult r = ini::load_file(fifo, doc);  // a blocking open would hang here
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.not_regular);
  EXPECT_EQ(ini::get_profile_string(fifo, "config", "k", "d"), "d");

  const std::string target = dir.file("target.ini");
  put(target, "[config]\nk=1\n");
  const std::string link = dir.file("link.ini");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(ini::write_profile_string(link, "config", "k", "2"));
  EXPECT_EQ(read_file(target), "[config]\nk=1\n");
}

TEST(IniFile, MissingFileGivesDefaultAndWriteCreatesIt) {
  testsupport::TempDir dir;
  const std::string path = dir.file("t.ini");
  EXPECT_EQ(ini::get_profile_string(path, "config", "k", "dflt"), "dflt");
  ASSERT_TRUE(ini::write_profile_string(path, "config", "k", "v"));
  EXPECT_EQ(read_file(path), "[config]\nk=v\n");
  ini::CIni c(path);
  EXPECT_EQ(c.get_string("K"), "v");
  EXPECT_EQ(c.get_string("other", "d"), "d");
  EXPECT_TRUE(c.delete_key("k"));
  EXPECT_EQ(c.get_string("k", "gone"), "gone");
}

TEST(IniFile, ExistingFileKeepsCommentsAcrossWrites) {
  testsupport::TempDir dir;
  const std::string path = dir.file("t.ini");
  put(path, "# keep me\n[config]\nmemory=5 ; five\n");
  ini::CIni c(path);
  ASSERT_TRUE(c.write_string("cpuusage", "1000"));
  ASSERT_TRUE(c.write_string("memory", "6"));
  EXPECT_EQ(read_file(path), "# keep me\n[config]\nmemory=6\ncpuusage=1000\n");
}

TEST(IniFile, WriteFailsWhereTheFileCannotBeWritten) {
  testsupport::TempDir dir;
  ini::CIni in_missing_dir(dir.file("no/such/dir/t.ini"));
  EXPECT_FALSE(in_missing_dir.write_string("k", "v"));
  ini::CIni a_directory(dir.path());
  EXPECT_FALSE(a_directory.write_string("k", "v"));
  EXPECT_EQ(a_directory.get_string("k", "d"), "d");
}

}  // namespace
