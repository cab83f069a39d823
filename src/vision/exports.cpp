// The exported ky_task_ and ky_msg_ functions.
#include "vision/exports.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>

#include "vision/codes.hpp"
#include "vision/vision_service.hpp"

#define RT_EXPORT __attribute__((visibility("default")))

namespace {

// Carries the two arguments of ky_msg_createThread to the new thread; trampoline owns the record
// once pthread_create has succeeded.
struct StartRecord {
  KyThreadRoutine routine;
  void* argument;
};
static_assert(sizeof(StartRecord) == 16);

void* trampoline(void* p) {
  auto* rec = static_cast<StartRecord*>(p);
  KyThreadRoutine routine = rec->routine;
  void* argument = rec->argument;
  // Freed before the routine runs, so nothing leaks if the routine ends the thread itself with
  // pthread_exit.
  delete rec;
  (void)routine(argument);
  return nullptr;
}

}  // namespace

extern "C" {

RT_EXPORT int32_t ky_task_init(int32_t max_threads) {
  vision::VisionService* s = vision::exported_service();
  // Tested before the service, so a count that is too large gets this code even when there is no
  // service.
  if (max_threads > static_cast<int32_t>(vision::kMaxWorkers)) return vision::code::kTooManyWorkers;
  return s ? s->task_init(max_threads) : vision::code::kNoResources;
}

RT_EXPORT int32_t ky_task_exit(void) {
  if (vision::VisionService* s = vision::exported_service()) return s->task_exit();
  (void)ky_sys_sleep(1);
  (void)ky_sys_exit();
  return 0;
}

RT_EXPORT void ky_task_setExitFlag(void) {}

RT_EXPORT int32_t ky_msg_createThread(uint64_t* handle, KyThreadRoutine routine, void* argument) {
  if (!handle || !routine) return vision::code::kThreadCreate;
  auto* rec = new (std::nothrow) StartRecord{routine, argument};
  if (!rec) return vision::code::kNoResources;
  pthread_t t;
  if (pthread_create(&t, nullptr, trampoline, rec) != 0) {
    // No thread was started, so trampoline will not free the record.
    delete rec;
    return vision::code::kThreadCreate;
  }
  *handle = static_cast<uint64_t>(t);
  return 0;
}

RT_EXPORT int32_t ky_msg_waitExitThread(uint64_t handle) {
  if (handle == KY_INVALID_THREAD) return 0;
  // A thread can be joined once only; the handle is dead afterwards.
  return pthread_join(static_cast<pthread_t>(handle), nullptr) == 0 ? 0 : vision::code::kThreadClose;
}

RT_EXPORT int32_t ky_msg_getNumThreads(void) { return 1; }

// The kernel's thread id, a different number from the pthread_t in a createThread handle.
RT_EXPORT uint32_t ky_msg_getThreadId(void) { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

}  // extern "C"
