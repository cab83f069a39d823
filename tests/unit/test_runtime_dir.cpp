// The runtime directory (control socket, instance lock): a directory that
// another user made or left open is refused with its cause, and the instance
// lock tells "another instance" apart from "cannot make the lock".
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "platform/paths.hpp"
#include "shell/control_socket.hpp"
#include "support/temp_dir.hpp"

namespace {

using platform::RuntimeDir;

struct DirCase {
  const char* what;
  void (*make)(const std::string& path, const std::string& scratch);
  const char* cause;  // nullptr: usable
};

void mkdir_mode(const std::string& p, mode_t m) {
  ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(p.c_str(), m), 0);  // past the umask
}

const DirCase kDirCases[] = {
    {"missing: made private", [](const std::string&, const std::string&) {}, nullptr},
    {"private already", [](const std::string& p, const std::string&) { mkdir_mode(p, 0700); }, nullptr},
    {"open to the group and others", [](const std::string& p, const std::string&) { mkdir_mode(p, 0755); },
     "its mode is 0755, not 0700"},
    {"writable by all (sticky)", [](const std::string& p, const std::string&) { mkdir_mode(p, 01777); },
     "its mode is 1777, not 0700"},
    {"a link to a private directory",
     [](const std::string& p, const std::string& scratch) {
       mkdir_mode(scratch, 0700);
       ASSERT_EQ(::symlink(scratch.c_str(), p.c_str()), 0);
     },
     "it is a symbolic link"},
    {"a regular file", [](const std::string& p, const std::string&) { std::ofstream(p) << "x"; },
     "it is not a directory"},
};

TEST(RuntimeDirectory, OnlyAPrivateRealDirectoryOfThisUserIsUsed) {
  for (const DirCase& c : kDirCases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir tmp;
    const std::string path = tmp.file("rthost-run");
    c.make(path, tmp.file("elsewhere"));
    RuntimeDir r = platform::private_dir(path);
    EXPECT_EQ(r.path, path + "/");
    if (!c.cause) {
      EXPECT_TRUE(r.usable()) << r.error;
      struct stat st;
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      continue;
    }
    EXPECT_FALSE(r.usable());
    EXPECT_NE(r.error.find(path + "/"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(c.cause), std::string::npos) << r.error;
  }
}

// A throw-away system user, removed again at the end.
class OtherUser {
 public:
  OtherUser() {
    name_ = "rthsq" + std::to_string(::getpid());
    std::string cmd = "useradd --system --no-create-home --shell /usr/sbin/nologin " + name_ + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    if (passwd* pw = ::getpwnam(name_.c_str())) uid_ = pw->pw_uid;
  }
  ~OtherUser() {
    std::string cmd = "userdel " + name_ + " >/dev/null 2>&1";
    if (uid_) (void)!std::system(cmd.c_str());
  }
  std::optional<uid_t> uid() const { return uid_; }

 private:
  std::string name_;
  std::optional<uid_t> uid_;
};

TEST(RuntimeDirectory, DirectoryOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a second user";
  OtherUser other;
  ASSERT_TRUE(other.uid()) << "useradd failed";
  testsupport::TempDir tmp;
  const std::string path = tmp.file("rthost-run");
  mkdir_mode(path, 0700);
  ASSERT_EQ(::chown(path.c_str(), *other.uid(), static_cast<gid_t>(-1)), 0);
  RuntimeDir r = platform::private_dir(path);
  EXPECT_FALSE(r.usable());
  EXPECT_NE(r.error.find(path + "/"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("belongs to user " + std::to_string(*other.uid())), std::string::npos) << r.error;
}

class InstanceLockTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp;
  std::string dir = tmp.path() + "/";
  std::optional<std::string> saved_;
  void SetUp() override {
    if (const char* x = std::getenv("XDG_RUNTIME_DIR")) saved_ = x;
  }
  void TearDown() override {
    if (saved_) ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
  }
};

TEST_F(InstanceLockTest, SecondInstanceIsToldApartFromAFailure) {
  ::setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
  std::optional<shell::InstanceLock> first(std::in_place);
  EXPECT_EQ(first->acquire().status, shell::LockStatus::kAcquired);
  shell::InstanceLock second;
  shell::LockResult r = second.acquire();
  EXPECT_EQ(r.status, shell::LockStatus::kHeld);
  EXPECT_FALSE(r);
  first.reset();
  EXPECT_TRUE(second.acquire());
}

TEST_F(InstanceLockTest, LockFileThatCannotBeMadeIsAFailureWithItsCause) {
  struct Case {
    const char* what;
    void (*make)(const std::string& lock, const std::string& dir);
    int error;
  };
  const Case cases[] = {
      {"a directory as the lock", [](const std::string& lock, const std::string&) { ::mkdir(lock.c_str(), 0700); },
       EISDIR},
      {"a link as the lock",
       [](const std::string& lock, const std::string& dir) {
         std::ofstream(dir + "target") << "";
         (void)!::symlink((dir + "target").c_str(), lock.c_str());
       },
       ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir own;
    const std::string d = own.path() + "/";
    const std::string lock = d + shell::kInstanceLockName;
    c.make(lock, d);
    shell::InstanceLock l;
    shell::LockResult r = l.acquire_in(d);
    EXPECT_EQ(r.status, shell::LockStatus::kFailed);
    EXPECT_NE(r.message.find(lock), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(std::strerror(c.error)), std::string::npos) << r.message;
  }
}

TEST_F(InstanceLockTest, UnusableRuntimeDirectoryIsAFailureNamingIt) {
  const std::string file = tmp.file("not-a-dir");
  std::ofstream(file) << "x";
  ::setenv("XDG_RUNTIME_DIR", file.c_str(), 1);
  shell::InstanceLock l;
  shell::LockResult r = l.acquire();
  EXPECT_EQ(r.status, shell::LockStatus::kFailed);
  EXPECT_NE(r.message.find(file), std::string::npos) << r.message;
  EXPECT_EQ(shell::control_socket_path(), "");  // no socket beside the working directory
}

}  // namespace
