/* Plug-in libraries for the tests, one source built in several variants
 * (TP_VARIANT). Every variant that names functions names one after its own
 * file stem (so that copies under different names register different
 * functions); the full variant also names the functions the gateway tests
 * call. Counters are exported so that a test holding the library can see
 * what the host did with it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>
#include <unistd.h>

#include "kyvision/kyvision.h"
#include "rthost_plugin.h"

#define TP_FULL 0
#define TP_INIT5 1
#define TP_V00 2
#define TP_NOINFO 3
#define TP_NOENTRY 4
#define TP_EMPTY 5
#define TP_LIE_COUNT 6
#define TP_LIE_NAME 7
#define TP_LIE_ADDRESS 8
#define TP_MANY 9
#define TP_INIT_FAULT 10
#define TP_CTOR_FAULT 11
#define TP_INIT_HANG 12
#define TP_CTOR_HANG 13

KEXT_EXPORT int tp_exit_calls = 0;
KEXT_EXPORT int tp_calls = 0;
KEXT_EXPORT int tp_last_add = -1;
KEXT_EXPORT KextHandle tp_seen_in = 0;
KEXT_EXPORT KextHandle tp_seen_out = 0;
/* Set by a test (through the library's handle) to let a function or an
 * init that waits for it return. */
KEXT_EXPORT int tp_release = 0;

__attribute__((unused)) static void wait_for_release(void) {
  while (!__atomic_load_n(&tp_release, __ATOMIC_SEQ_CST)) usleep(1000);
}

__attribute__((unused)) static void fault_here(void) {
  static volatile unsigned long nowhere = 0x10;
  *(volatile int*)nowhere = 1;
}

#if TP_VARIANT == TP_CTOR_FAULT
__attribute__((constructor)) static void faulting_constructor(void) { fault_here(); }
#elif TP_VARIANT == TP_CTOR_HANG
__attribute__((constructor)) static void hanging_constructor(void) {
  for (;;) pause();
}
#endif

__attribute__((unused)) static void on_exit_fn(void) { __atomic_add_fetch(&tp_exit_calls, 1, __ATOMIC_SEQ_CST); }

__attribute__((unused)) static int32_t stem_fn(KextParamList* p, KextResultBlock* r) {
  (void)p;
  (void)r;
  __atomic_add_fetch(&tp_calls, 1, __ATOMIC_SEQ_CST);
  return 0;
}

#if TP_VARIANT != TP_NOENTRY
/* The file stem of this library, as loaded. */
static void own_stem(char* out, size_t n) {
  Dl_info info;
  out[0] = '\0';
  if (!dladdr((void*)&kext_pluginInit, &info) || !info.dli_fname) return;
  const char* base = strrchr(info.dli_fname, '/');
  base = base ? base + 1 : info.dli_fname;
  const char* dot = strrchr(base, '.');
  size_t len = dot ? (size_t)(dot - base) : strlen(base);
  if (len >= n) len = n - 1;
  memcpy(out, base, len);
  out[len] = '\0';
}
#endif

#if TP_VARIANT == TP_FULL
/* Two outputs of 3 and 2 doubles, to the destinations of parameters 0 and 1. */
static int32_t outs(KextParamList* p, KextResultBlock* r) {
  int32_t d0, d1, n0, n1;
  const double a[3] = {1.0, 2.0, 3.0}, b[2] = {4.0, 5.0};
  if (kext_getParamTableOut(p, 0, &d0, &n0) || kext_getParamTableOut(p, 1, &d1, &n1)) return 1;
  if (kext_setParamOut(r, d0, a, 3) || kext_setParamOut(r, d1, b, 2)) return 2;
  __atomic_add_fetch(&tp_calls, 1, __ATOMIC_SEQ_CST);
  return 0;
}

/* Writes two outputs and its own error, then fails with 3. */
static int32_t fail3(KextParamList* p, KextResultBlock* r) {
  const double a[2] = {7.0, 8.0};
  (void)p;
  kext_setParamOut(r, 1, a, 2);
  kext_setParamOut(r, 2, a, 1);
  kext_setExtendedErrorInfo(r, 255, "bad size");
  __atomic_add_fetch(&tp_calls, 1, __ATOMIC_SEQ_CST);
  return 3;
}

/* Parameter 0 an input image, 1 an output image: the output becomes the
 * input with every value v replaced by 255 - v. */
static int32_t invert(KextParamList* p, KextResultBlock* r) {
  KextHandle in = 0, out = 0;
  int32_t w, h, x, y;
  (void)r;
  if (kext_getParamImage(p, 0, &in) || kext_getParamImage(p, 1, &out)) return 1;
  __atomic_store_n(&tp_seen_in, in, __ATOMIC_SEQ_CST);
  __atomic_store_n(&tp_seen_out, out, __ATOMIC_SEQ_CST);
  if (ky_img_copy(in, out) != 0) return 2;
  w = ky_img_width(out);
  h = ky_img_height(out);
  for (y = 0; y < h; ++y)
    for (x = 0; x < w; ++x) {
      double v = 0;
      ky_img_getValue(out, x, y, 0, &v);
      ky_img_setValue(out, x, y, 0, 255.0 - v);
    }
  __atomic_add_fetch(&tp_calls, 1, __ATOMIC_SEQ_CST);
  return 0;
}

/* Parameter 0 an output object: only remembers the handle it was given. */
static int32_t make(KextParamList* p, KextResultBlock* r) {
  (void)r;
  KextHandle seen = 0;
  if (kext_getParamObject(p, 0, &seen)) return 1;
  __atomic_store_n(&tp_seen_out, seen, __ATOMIC_SEQ_CST);
  __atomic_add_fetch(&tp_calls, 1, __ATOMIC_SEQ_CST);
  return 0;
}

/* Parameter 0 a STRING, 1 an output CHAR table: the text back. */
static int32_t echo(KextParamList* p, KextResultBlock* r) {
  const char* text = 0;
  int32_t d, n;
  if (kext_getParamString(p, 0, &text) || kext_getParamTableOut(p, 1, &d, &n)) return 1;
  __atomic_add_fetch(&tp_calls, 1, __ATOMIC_SEQ_CST);
  return kext_setParamOutStr(r, d, text, n);
}

/* Takes a little while, so that registry changes meet running calls. */
static int32_t slow(KextParamList* p, KextResultBlock* r) {
  (void)p;
  (void)r;
  usleep(200);
  __atomic_add_fetch(&tp_calls, 1, __ATOMIC_SEQ_CST);
  return 0;
}

/* Does not return until the test sets tp_release. */
static int32_t hang(KextParamList* p, KextResultBlock* r) {
  (void)p;
  (void)r;
  wait_for_release();
  __atomic_add_fetch(&tp_calls, 1, __ATOMIC_SEQ_CST);
  return 0;
}

/* Faults inside the function (an address with nothing behind it). */
static int32_t crash(KextParamList* p, KextResultBlock* r) {
  static volatile unsigned long nowhere = 0x10;
  (void)p;
  (void)r;
  *(volatile int*)nowhere = 1;
  return 0;
}
#endif

#if TP_VARIANT == TP_LIE_ADDRESS
static const char not_code[64] = "data, not code";
#endif

#if TP_VARIANT != TP_NOENTRY
KEXT_EXPORT int32_t kext_pluginInit(KextInfoBlock* info) {
  char stem[64];
  own_stem(stem, sizeof(stem));
#if TP_VARIANT == TP_V00
  kext_initInfo(info, 0, 0, on_exit_fn);
#elif TP_VARIANT != TP_NOINFO
  kext_initInfo(info, 0, 1, on_exit_fn);
#endif
#if TP_VARIANT == TP_INIT5
  return 5;
#elif TP_VARIANT == TP_INIT_FAULT
  fault_here();
#elif TP_VARIANT == TP_INIT_HANG
  wait_for_release();
#endif
#if TP_VARIANT != TP_EMPTY
  kext_addFunc(info, stem, stem_fn);
#endif
#if TP_VARIANT == TP_FULL
  kext_addFunc(info, "grab", stem_fn);
  kext_addFunc(info, "outs", outs);
  kext_addFunc(info, "fail3", fail3);
  kext_addFunc(info, "invert", invert);
  kext_addFunc(info, "make", make);
  kext_addFunc(info, "echo", echo);
  kext_addFunc(info, "slow", slow);
  kext_addFunc(info, "crash", crash);
  kext_addFunc(info, "hang", hang);
#elif TP_VARIANT == TP_LIE_COUNT
  info->count = 150;
#elif TP_VARIANT == TP_LIE_NAME
  memset(info->funcs[0].name, 'A', sizeof(info->funcs[0].name));
#elif TP_VARIANT == TP_LIE_ADDRESS
  info->funcs[0].address = (KextFunction)(void*)not_code;
#elif TP_VARIANT == TP_MANY
  for (int i = 1; i <= 99; ++i) {
    char name[16] = "F";
    name[1] = (char)('0' + i / 10);
    name[2] = (char)('0' + i % 10);
    __atomic_store_n(&tp_last_add, kext_addFunc(info, name, stem_fn), __ATOMIC_SEQ_CST);
  }
#endif
  return 0;
}
#else
KEXT_EXPORT int32_t tp_no_entry_here(void) { return 0; }
#endif
