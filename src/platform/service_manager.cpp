#include "platform/service_manager.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#if __has_include(<systemd/sd-daemon.h>)
#include <systemd/sd-daemon.h>
#define RTHOST_HAVE_SD_DAEMON 1
#endif

namespace platform {

namespace {
void notify(const std::string& s) {
#ifdef RTHOST_HAVE_SD_DAEMON
  (void)sd_notify(0, s.c_str());
#else
  (void)s;
#endif
}
}  // namespace

void notify_ready(const std::string& status) {
  notify(status.empty() ? std::string("READY=1") : "READY=1\nSTATUS=" + status);
}

void notify_stopping() { notify("STOPPING=1"); }

void notify_status(const std::string& status) { notify("STATUS=" + status); }

std::uint64_t watchdog_interval_us() {
#ifdef RTHOST_HAVE_SD_DAEMON
  std::uint64_t us = 0;
  if (sd_watchdog_enabled(0, &us) > 0) return us;
#endif
  return 0;
}

void notify_watchdog() { notify("WATCHDOG=1"); }

bool stdout_is_journal() {
  // JOURNAL_STREAM is "device:inode" of the stream the manager connected.
  const char* e = std::getenv("JOURNAL_STREAM");
  if (!e) return false;
  unsigned long long dev = 0, ino = 0;
  if (std::sscanf(e, "%llu:%llu", &dev, &ino) != 2) return false;
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0) return false;
  return st.st_dev == dev && st.st_ino == ino;
}

}  // namespace platform
