/* Functions the host exports by name for the vision library and plug-ins
 * (C linkage, resolved from the host executable by libraries loaded later). */
#ifndef RTHOST_VISION_EXPORTS_H
#define RTHOST_VISION_EXPORTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KY_INVALID_THREAD UINT64_MAX

typedef uint32_t (*KyThreadRoutine)(void* argument);

/* Vision initialisation with at most max_threads vision threads: 0 or an
 * error code (8404 above 8). */
int32_t ky_task_init(int32_t max_threads);
/* Exits the library and releases the global object; always 0. */
int32_t ky_task_exit(void);
void ky_task_setExitFlag(void);
/* 0; 8100 when the start record cannot be allocated; 8430 when the thread
 * cannot be created (*handle is then not written). */
int32_t ky_msg_createThread(uint64_t* handle, KyThreadRoutine routine, void* argument);
/* KY_INVALID_THREAD: 0 at once; else waits for the thread and closes the
 * handle: 0, or 8431. */
int32_t ky_msg_waitExitThread(uint64_t handle);
int32_t ky_msg_getNumThreads(void);
uint32_t ky_msg_getThreadId(void);

#ifdef __cplusplus
}
#endif

#endif
