#include "platform/memory_settings.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {
bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}
}  // namespace

MemorySettings apply_memory_settings() {
  MemorySettings s;
  if (!env_is("RTHOST_MALLOC_TUNING", "0")) {
    // Setting the thresholds also ends glibc's own adjustment of them.
    s.allocator_tuned = ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold) == 1 && ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold) == 1;
  }
  if (env_is("RTHOST_MLOCKALL", "1")) {
    s.lock_requested = true;
    s.locked = ::mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) == 0;
    if (!s.locked) s.lock_error = errno;
  }
  return s;
}

std::string MemorySettings::describe() const {
  std::string t = allocator_tuned ? "allocator: large blocks from the heap, freed memory kept"
                                  : "allocator: defaults";
  if (lock_requested)
    t += locked ? "; memory locked as touched" : std::string("; memory lock refused (") + std::strerror(lock_error) + ")";
  return t;
}

}  // namespace platform
