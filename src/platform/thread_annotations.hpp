// Clang thread-safety annotations and an annotated mutex. Tables guarded by
// a mutex declare it with RT_GUARDED_BY, and the clang build checks every
// access (-Wthread-safety); other compilers see plain std::mutex.
#pragma once
#include <mutex>

#if defined(__clang__)
#define RT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define RT_THREAD_ANNOTATION(x)
#endif

#define RT_CAPABILITY(x) RT_THREAD_ANNOTATION(capability(x))
#define RT_SCOPED_CAPABILITY RT_THREAD_ANNOTATION(scoped_lockable)
#define RT_GUARDED_BY(x) RT_THREAD_ANNOTATION(guarded_by(x))
#define RT_PT_GUARDED_BY(x) RT_THREAD_ANNOTATION(pt_guarded_by(x))
#define RT_REQUIRES(...) RT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define RT_ACQUIRE(...) RT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RT_RELEASE(...) RT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RT_EXCLUDES(...) RT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RT_NO_THREAD_SAFETY_ANALYSIS RT_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace platform {

class RT_CAPABILITY("mutex") Mutex {
 public:
  void lock() RT_ACQUIRE() { mu_.lock(); }
  void unlock() RT_RELEASE() { mu_.unlock(); }
  bool try_lock() RT_THREAD_ANNOTATION(try_acquire_capability(true)) { return mu_.try_lock(); }
  std::mutex& native() { return mu_; }

 private:
  std::mutex mu_;
};

class RT_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) RT_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~MutexLock() RT_RELEASE() { m_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_;
};

}  // namespace platform
