// Process-wide memory settings for a process that serves a real-time side,
// set once at start, before any thread exists.
//
// The allocator keeps what it got: blocks up to 32 MiB come from the heap
// instead of a fresh mapping each time (M_MMAP_THRESHOLD), and freed memory
// stays with the process instead of going back to the system at every free
// (M_TRIM_THRESHOLD). A path that allocates and frees large buffers on every
// call (the renderer's per-frame buffers, large host-call texts) then
// reuses pages already present instead of faulting fresh ones in each time.
// Environment: RTHOST_MALLOC_TUNING=0 leaves the allocator's defaults.
//
// Optionally (RTHOST_MLOCKALL=1; off by default) every page the process
// touches is locked into memory (mlockall with MCL_CURRENT, MCL_FUTURE and
// MCL_ONFAULT: pages are locked as they are first touched, so the large
// kernel windows are not all made present). It needs the right to lock
// memory (CAP_IPC_LOCK or a large enough RLIMIT_MEMLOCK); a refusal is
// reported and the host runs on without it.
#pragma once
#include <string>

namespace platform {

struct MemorySettings {
  bool allocator_tuned = false;
  bool lock_requested = false;
  bool locked = false;
  int lock_error = 0;  // errno of a refused mlockall
  // One line for the log: what was set.
  std::string describe() const;
};

inline constexpr int kMmapThreshold = 32 << 20;
inline constexpr int kTrimThreshold = 512 << 20;

// Applies the settings the environment asks for (see above).
MemorySettings apply_memory_settings();

}  // namespace platform
