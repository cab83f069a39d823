// Where the host keeps its files.
#pragma once
#include <string>

namespace platform {

// The executable directory with a trailing '/': the directory of
// /proc/self/exe, unless --home DIR or $RTHOST_HOME overrides it. Every host
// file (configuration, rtlog.txt, ksimuvr.dat, kernel files, key file,
// flash/, plug-ins) lives there.
std::string executable_dir();
// Full path of the running executable.
std::string executable_path();
// Sets the override (a trailing '/' is added). Empty clears it.
void set_home(const std::string& dir);

// The directory of the control socket and the single-instance lock, or why
// it cannot be used.
struct RuntimeDir {
  std::string path;   // with a trailing '/'
  std::string error;  // empty when usable, else a sentence naming path and cause
  bool usable() const { return error.empty(); }
};

// $XDG_RUNTIME_DIR (it must be a directory), or the private
// /tmp/rthost-<uid>/ made on first use.
RuntimeDir runtime_dir_status();
// Makes dir (mode 0700) when missing, then accepts it only as a real
// directory (no symbolic link) owned by this user with mode 0700: anything
// else may have been put there by another user.
RuntimeDir private_dir(const std::string& dir);
// runtime_dir_status().path when usable, else empty.
std::string runtime_dir();

}  // namespace platform
