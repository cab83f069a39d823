// The plug-in directory tree: the candidates in walk order (checked against
// a plain recursive walk of the same tree), and a kept result that is used
// only while no folder of the tree changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plugins/tree_walk.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Every regular file with a descriptor beside it, and every library (with
// or without one), as a recursive directory iterator yields them (links to
// folders not followed).
std::vector<std::string> reference_walk(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    const fs::path& p = it->path();
    const std::string ext = p.extension().string();
    if (fs::exists(p.parent_path() / (p.stem().string() + ".xml"), e2) || ext == ".dll" || ext == ".so")
      out.push_back(p.string());
  }
  return out;
}

std::vector<std::string> libraries(const std::vector<plugins::Candidate>& c) {
  std::vector<std::string> out;
  for (const auto& x : c) out.push_back(x.library);
  return out;
}

void touch(const std::string& path) { std::ofstream(path) << "x"; }

// Past the margin within which a folder's stamp is not trusted.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

class PluginTreeTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp;
  std::string root = tmp.path() + "/";
  void SetUp() override {
    for (const char* d : {"sub", "sub/deeper", "flash", "flash/images"}) fs::create_directories(root + d);
    for (const char* f : {"a.so", "a.xml", "b.so", "x.DLL", "x.xml", "sub/c.dll", "sub/c.xml", "sub/deeper/e.so",
                          "sub/deeper/e.xml", "flash/images/p1.png", "flash/images/p2.png", "notes.txt"})
      touch(root + f);
    fs::create_symlink(root + "a.so", root + "link.so");
    touch(root + "link.xml");
    fs::create_directory_symlink(root + "sub", root + "dirlink");
    touch(root + "d.so");
    fs::create_symlink(root + "nowhere.xml", root + "d.xml");  // leads nowhere
  }
};

TEST_F(PluginTreeTest, CandidatesFollowTheWalkOfTheTree) {
  plugins::PluginTree tree;
  const auto& c = tree.candidates(root);
  EXPECT_EQ(libraries(c), reference_walk(root));
  // 0: not a candidate, 1: a library without its descriptor (listed so
  // that the load can report it), 2: a described candidate.
  auto state = [&](const std::string& lib) {
    for (const auto& x : c)
      if (x.library == root + lib) return x.described ? 2 : 1;
    return 0;
  };
  struct Case {
    const char* library;
    int state;
  } cases[] = {{"a.so", 2},      {"b.so", 1},           {"x.DLL", 2},   {"sub/c.dll", 2},
               {"sub/deeper/e.so", 2}, {"link.so", 2},   {"dirlink/c.dll", 0},
               {"d.so", 1},     {"flash/images/p1.png", 0}};
  for (const Case& k : cases) EXPECT_EQ(state(k.library), k.state) << k.library;
  for (const auto& x : c)
    if (x.library == root + "sub/c.dll") {
      EXPECT_EQ(x.descriptor, root + "sub/c.xml");
      EXPECT_EQ(x.stem, "c");
      EXPECT_EQ(x.extension, ".dll");
    }
  EXPECT_TRUE(tree.candidates("").empty());
  EXPECT_TRUE(tree.candidates(root + "missing/").empty());
}

TEST_F(PluginTreeTest, OnlyFoldersThatChangedAreReadAgain) {
  plugins::PluginTree tree;
  settle();
  (void)tree.candidates(root);
  const std::size_t all = tree.folder_reads();
  EXPECT_EQ(all, 5u) << "the root, sub, sub/deeper, flash, flash/images";
  (void)tree.candidates(root);
  EXPECT_EQ(tree.folder_reads(), all) << "nothing changed: nothing read";
  struct Change {
    const char* name;
    std::function<void()> make;
    std::size_t reads;  // folders read again: the changed ones and new ones
  } changes[] = {
      {"pair added deep down",
       [&] {
         touch(root + "flash/images/q.so");
         touch(root + "flash/images/q.xml");
       },
       1},
      {"descriptor removed", [&] { fs::remove(root + "sub/c.xml"); }, 1},
      {"folder renamed", [&] { fs::rename(root + "sub/deeper", root + "sub/moved"); }, 2},
      {"folder added with a pair",
       [&] {
         fs::create_directory(root + "new");
         touch(root + "new/n.so");
         touch(root + "new/n.xml");
       },
       2},
      {"folder's permissions changed", [&] { ::chmod((root + "flash").c_str(), 0700); }, 1},
      {"library replaced by a folder",
       [&] {
         fs::remove(root + "a.so");
         fs::create_directory(root + "a.so");
       },
       2},
  };
  for (const Change& ch : changes) {
    SCOPED_TRACE(ch.name);
    std::size_t before = tree.folder_reads();
    ch.make();
    EXPECT_EQ(libraries(tree.candidates(root)), reference_walk(root));
    EXPECT_EQ(tree.folder_reads() - before, ch.reads);
    settle();
    (void)tree.candidates(root);  // changed close to its reading: read once more
    before = tree.folder_reads();
    EXPECT_EQ(libraries(tree.candidates(root)), reference_walk(root));
    EXPECT_EQ(tree.folder_reads(), before) << "settled: nothing read";
  }
}

}  // namespace
