/* Vision plug-ins for the RT host: the contract between the host and a
 * plug-in library.
 *
 * A plug-in is a pair of files in the host's plug-in directory tree: a
 * shared library ("name.so", or "name.dll") and a descriptor "name.xml" in
 * the same folder. The descriptor declares the functions and the kind and
 * type of every parameter; the library exports kext_pluginInit, which names
 * the functions' addresses with kext_addFunc. The RT kernel lists the
 * functions (vision command 1) and calls them (vision command 8) with a
 * parameter list and a result block, read and written with the kext_
 * functions below. The host executable exports every function declared
 * here; a plug-in links against nothing of the host and resolves them when
 * it is loaded.
 *
 * All records are little-endian with the layouts below; they are shared
 * with the RT kernel and never change.
 *
 * What the host guarantees and asks of a plug-in
 * ----------------------------------------------
 * Threads. The functions run on the vision workers: up to 8 at once, the
 * same function on several workers at the same time. They must be thread
 * safe (no unguarded global state); the vision library may be called from
 * several workers at once. A function that never returns keeps its worker
 * for good: the next kernel start is refused (212) with a message naming
 * the worker and the function, and the host's exit ends without it.
 *
 * Loading. kext_pluginInit runs at every kernel start (vision start), again
 * without the exit function in between: the registry is rebuilt and the
 * library, still loaded, is initialised once more. It must be repeatable.
 * The exit function runs only when the plug-in is unloaded (the inner
 * functions KY_EXTUNLOADPLUGIN/KY_EXTUNLOADPLUGINS, a load that refuses
 * the library after kext_pluginInit, the host's exit). kext_pluginInit
 * runs on a loader thread of its own and the load waits for it at most
 * 10 s: one that does not return is named in the message view, its load
 * answers 212 (a kernel start fails with 212) and every later load or
 * unload is refused with 212 until it returns. The library's constructors
 * run first in a trial load in a child process (so they run twice and must
 * have no effect outside the process); constructors that fault or do not
 * return in time, or a kext_pluginInit that faults, refuse the library
 * (9950) with a crash report, and the host goes on. A library whose
 * kext_pluginInit faulted stays mapped, unused (nothing of it runs again).
 *
 * Inside a plug-in (kext_pluginInit, a function, the exit function) the
 * ky_ext_ queries work; a change asked for from there (ky_ext_loadPlugin,
 * ky_ext_loadPlugins, ky_ext_unloadPlugin, ky_ext_unloadPlugins,
 * ky_ext_setExtPath, kext_managerInit) is not made: the loads and
 * kext_managerInit answer 212, the others their usual 0, and the message
 * view names the refusal.
 *
 * The descriptor (name.xml) is read as a regular file only (a FIFO, a
 * device or a folder in its place is refused with 9965, never waited on),
 * at most 1 MiB. Names are compared without regard to case:
 *   ptype:  VALUE, STRING, TABLE, OBJECT
 *   dtype of VALUE and TABLE: CHAR, INT8, UINT8, INT16, UINT16,
 *           INT32 (also INT), UINT32 (also UINT), FLOAT, DOUBLE
 *   dtype of OBJECT: IMAGE, MATRIX, CONTOUR, REGION, LIST, HANDLE
 *   isout:  TRUE (in any case) marks an output TABLE or OBJECT
 * At most 20 parameters per function, 8 of them OBJECT. Budgets, each at
 * most 2032 bytes (a mailbox data area), else 9984:
 *   request  = 336 (the list header, 16, and 20 entries of 16)
 *              + 32 per STRING + element size x length per input TABLE
 *              (element sizes: CHAR, INT8, UINT8 1; INT16, UINT16 2;
 *              INT32, UINT32, FLOAT 4; DOUBLE 8)
 *   response = 584 (the result block's fixed part) + 8 x length per
 *              output TABLE
 * so one output TABLE of DOUBLE takes at most 181 elements.
 *
 * Load codes (the result of ky_ext_loadPlugin; the inner function
 * KY_EXTLOADPLUGIN answers every one of them as 9980 through command 8):
 *   212   kext_pluginInit did not return within the limit, or an earlier
 *         one still has not; or the load was asked for inside a plug-in
 *   9950  the library cannot be loaded: dlopen fails, its constructors
 *         fault or do not return (trial load), its kext_pluginInit faults
 *   9951  no export kext_pluginInit; a descriptor function the plug-in
 *         does not name (kext_addFunc); an information block that lies (a
 *         count beyond 99, a name without its end, an address outside the
 *         library's code)
 *   9954  the descriptor's version, or the one given to kext_initInfo, is
 *         below 0.1
 *   9965  the descriptor cannot be read or parsed (or is no regular file,
 *         or is larger than 1 MiB); ky_ext_loadPlugin found no ".dll" of
 *         that stem with its descriptor
 *   9966  no root element, no "version" attribute, a version without a
 *         point inside it, or no "function" element
 *   9967  a function name absent, empty or longer than 31 characters; a
 *         ptype, dtype or length absent, too long or unknown; a file stem
 *         (the plug-in's name) longer than 31 characters
 *   9969  a plug-in of that name, or a function of one of its names, is
 *         registered already (a directory load stops there)
 *   9970  more than 99 plug-ins in the directory tree (the first 99 load)
 *   9984  a function's parameters beyond the budgets or the counts above
 *   other the nonzero result of kext_pluginInit, passed on
 * A directory load (kernel start, KY_EXTLOADPLUGINS) names in the message
 * view every library it skips and why: "plug-in <path> skipped: no
 * descriptor <path>.xml", "plug-in <path> skipped: <reason> (<code>)", and
 * "plug-in load stopped at <path>: ..." for 9969 and 9970.
 *
 * Command 1 answers 3206 (the host's code for a bad argument, with its
 * text) when the kernel's buffer for the records does not lie whole in the
 * kernel's memory; nothing is written then.
 */
#ifndef RTHOST_PLUGIN_H
#define RTHOST_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KEXT_EXPORT __attribute__((visibility("default")))
#else
#define KEXT_EXPORT
#endif

/* Plug-in API version: major * 100 + minor must be at least this for a
 * plug-in (kext_initInfo) and its descriptor (root attribute "version"). */
#define KEXT_API_MAJOR 0
#define KEXT_API_MINOR 1

#define KEXT_NAME_SIZE 32   /* names: at most 31 characters and the NUL */
#define KEXT_MAX_FUNCS 99   /* functions one library can name */
#define KEXT_MAX_PARAMS 20  /* parameters of one function */
#define KEXT_MAX_OBJECTS 8  /* OBJECT parameters of one function */
#define KEXT_MAX_OUTPUTS 20 /* outputs of one call */
#define KEXT_AREA_SIZE 2032 /* a parameter list or result block, whole */
#define KEXT_OUTPUT_DATA 584 /* offset of the output data in the result block */

/* Parameter kinds (ptype). */
enum { KEXT_VALUE = 0, KEXT_STRING = 1, KEXT_TABLE = 2, KEXT_OBJECT = 3 };
/* Data types (dtype of VALUE and TABLE). */
enum {
  KEXT_CHAR = 0, KEXT_INT8 = 1, KEXT_UINT8 = 2, KEXT_INT16 = 3, KEXT_UINT16 = 4,
  KEXT_INT32 = 5, KEXT_UINT32 = 6, KEXT_FLOAT = 7, KEXT_DOUBLE = 8
};
/* Object kinds (dtype of OBJECT). */
enum {
  KEXT_IMAGE = 32, KEXT_MATRIX = 33, KEXT_CONTOUR = 34, KEXT_REGION = 35, KEXT_LIST = 36,
  KEXT_HANDLE = 38
};

/* Result codes of the kext_ functions. */
#define KEXT_OK 0
#define KEXT_ERR_NAME 8014        /* kext_addFunc: name empty or too long, or the table is full */
#define KEXT_ERR_NO_ADDRESS 9981  /* a required address argument is 0 */
#define KEXT_ERR_INDEX 9982       /* parameter index outside the list */
#define KEXT_ERR_KIND 9983        /* another kind, type or direction than the getter reads */
#define KEXT_ERR_NO_ROOM 9984     /* the output does not fit into the result block */

/* A vision library object as the plug-in sees it (the vision library's
 * own handle type). */
typedef uint64_t KextHandle;

/* One parameter of a call (16 bytes). */
typedef struct KextParam {
  union {
    double number;    /* VALUE; TABLE output: the destination */
    uint64_t address; /* STRING, TABLE input: host address of the data */
    KextHandle object;/* OBJECT: the vision library object */
  } value;
  int16_t ptype;
  uint16_t dtype;
  uint16_t length;    /* element count of a TABLE */
  uint8_t isout;      /* nonzero: output TABLE or OBJECT */
  uint8_t reserved;
} KextParam;

/* The parameter list a function receives: the header and count entries;
 * the data of STRING and input TABLE parameters follow in the same area. */
typedef struct KextParamList {
  uint64_t entry;     /* entry address of the function called */
  int32_t count;
  int32_t reserved;
  KextParam params[]; /* count entries */
} KextParamList;

/* One output of a call (16 bytes). */
typedef struct KextOutput {
  int32_t destination;
  uint32_t count;     /* doubles */
  uint64_t data;      /* host address of the doubles inside the result block */
} KextOutput;

/* The result block a function fills (2032 bytes). */
typedef struct KextResultBlock {
  int32_t count;                      /* outputs written */
  int32_t error_code;                 /* kext_setExtendedErrorInfo */
  KextOutput outputs[KEXT_MAX_OUTPUTS];
  char error_text[256];               /* kext_setExtendedErrorInfo */
  double data[(KEXT_AREA_SIZE - KEXT_OUTPUT_DATA) / 8];
} KextResultBlock;

/* A plug-in function: 0 for success. */
typedef int32_t (*KextFunction)(KextParamList* params, KextResultBlock* result);
typedef void (*KextExitFunction)(void);

/* One entry of the function table of the information block (40 bytes). */
typedef struct KextFuncEntry {
  KextFunction address;
  char name[KEXT_NAME_SIZE];          /* upper case */
} KextFuncEntry;

/* The information block (3984 bytes) the host hands to kext_pluginInit. */
typedef struct KextInfoBlock {
  KextFuncEntry funcs[KEXT_MAX_FUNCS];
  int32_t count;
  uint16_t major;
  uint16_t minor;
  KextExitFunction exit_function;
  uint64_t module;                    /* written by the host */
} KextInfoBlock;

/* A registered function as vision command 1 describes it (368 bytes):
 * from offset 32 on a template of the parameter list for a call of it,
 * every value -1.0. */
typedef struct KextFuncInfo {
  char name[KEXT_NAME_SIZE];
  uint64_t entry;
  int32_t count;
  int32_t reserved;
  KextParam params[KEXT_MAX_PARAMS];
} KextFuncInfo;

/* -------------------------------------------------------------- the plug-in
 * Every plug-in library exports this: it calls kext_initInfo and then
 * kext_addFunc for each function of its descriptor, and returns 0 (any
 * other value refuses the load, after the exit function was called). It
 * runs at every kernel start, on a loader thread, within 10 s (see the top
 * of this file). */
KEXT_EXPORT int32_t kext_pluginInit(KextInfoBlock* info);

/* ------------------------------------------------------- load time (host) */
/* Records the plug-in's version and its exit function (called before the
 * library is unloaded; may be NULL). */
void kext_initInfo(KextInfoBlock* info, uint16_t major, uint16_t minor, KextExitFunction exit_function);
/* Names one function (the name is compared without regard to case with
 * the descriptor's): 0, or KEXT_ERR_NAME. */
int32_t kext_addFunc(KextInfoBlock* info, const char* name, KextFunction function);

/* -------------------------------------------------------- parameters (host)
 * Every getter: 0, 9981 (a NULL argument), 9982 (index outside the list) or
 * 9983 (the parameter is of another kind, type or direction). */
int32_t kext_getParamVal(const KextParamList* list, int32_t index, double* value);
int32_t kext_getParamChar(const KextParamList* list, int32_t index, char* value);
int32_t kext_getParamInt8(const KextParamList* list, int32_t index, int8_t* value);
int32_t kext_getParamUInt8(const KextParamList* list, int32_t index, uint8_t* value);
int32_t kext_getParamInt16(const KextParamList* list, int32_t index, int16_t* value);
int32_t kext_getParamUInt16(const KextParamList* list, int32_t index, uint16_t* value);
int32_t kext_getParamInt32(const KextParamList* list, int32_t index, int32_t* value);
int32_t kext_getParamInt(const KextParamList* list, int32_t index, int32_t* value);
int32_t kext_getParamUInt32(const KextParamList* list, int32_t index, uint32_t* value);
int32_t kext_getParamUInt(const KextParamList* list, int32_t index, uint32_t* value);
int32_t kext_getParamFloat(const KextParamList* list, int32_t index, float* value);
int32_t kext_getParamDouble(const KextParamList* list, int32_t index, double* value);
int32_t kext_getParamString(const KextParamList* list, int32_t index, const char** text);

/* Input tables: the data's address and the element count. */
int32_t kext_getParamTableChar(const KextParamList* list, int32_t index, const char** data, int32_t* count);
int32_t kext_getParamTableInt8(const KextParamList* list, int32_t index, const int8_t** data, int32_t* count);
int32_t kext_getParamTableUint8(const KextParamList* list, int32_t index, const uint8_t** data, int32_t* count);
int32_t kext_getParamTablInt16(const KextParamList* list, int32_t index, const int16_t** data, int32_t* count);
int32_t kext_getParamTableUint16(const KextParamList* list, int32_t index, const uint16_t** data, int32_t* count);
int32_t kext_getParamTableInt32(const KextParamList* list, int32_t index, const int32_t** data, int32_t* count);
int32_t kext_getParamTableInt(const KextParamList* list, int32_t index, const int32_t** data, int32_t* count);
int32_t kext_getParamTableUInt32(const KextParamList* list, int32_t index, const uint32_t** data, int32_t* count);
int32_t kext_getParamTableUInt(const KextParamList* list, int32_t index, const uint32_t** data, int32_t* count);
int32_t kext_getParamTableFloat(const KextParamList* list, int32_t index, const float** data, int32_t* count);
int32_t kext_getParamTableDouble(const KextParamList* list, int32_t index, const double** data, int32_t* count);
/* An output table: where its output goes and how many elements it takes. */
int32_t kext_getParamTableOut(const KextParamList* list, int32_t index, int32_t* destination, int32_t* count);

/* Objects: the vision library object (for an output, the object the host
 * prepared for the plug-in to fill). */
int32_t kext_getParamObject(const KextParamList* list, int32_t index, KextHandle* object);
int32_t kext_getParamImage(const KextParamList* list, int32_t index, KextHandle* object);
int32_t kext_getParamMatrix(const KextParamList* list, int32_t index, KextHandle* object);
int32_t kext_getParamContour(const KextParamList* list, int32_t index, KextHandle* object);
int32_t kext_getParamRegion(const KextParamList* list, int32_t index, KextHandle* object);
int32_t kext_getParamList(const KextParamList* list, int32_t index, KextHandle* object);
int32_t kext_getParamHandle(const KextParamList* list, int32_t index, KextHandle* object);

/* ----------------------------------------------------------- results (host)
 * Appends one output of count doubles: 0, 9981, or 9984 (no room, or
 * already KEXT_MAX_OUTPUTS outputs; nothing is reported then). */
int32_t kext_setParamOut(KextResultBlock* result, int32_t destination, const double* values, uint32_t count);
/* Appends a text as one double per character and a final 0.0, cut to
 * max_count - 1 characters: 0, 9981 or 9984. */
int32_t kext_setParamOutStr(KextResultBlock* result, int32_t destination, const char* text, int32_t max_count);
/* Records the plug-in's own error code and the text
 * "Error: 0X%08X - <text>": 0 or 9981. */
int32_t kext_setExtendedErrorInfo(KextResultBlock* result, int32_t code, const char* text);

/* ------------------------------------------------------- the manager (host) */
int32_t kext_managerInit(void);
int32_t ky_ext_loadPlugin(const char* name);
int32_t ky_ext_loadPlugins(void);
int32_t ky_ext_unloadPlugin(const char* name);
int32_t ky_ext_unloadPlugins(void);
int32_t ky_ext_getPluginCount(void);
int32_t ky_ext_getPluginFuncCount(const char* name);
int32_t ky_ext_getInnerFuncCount(void);
int32_t ky_ext_getFuncCount(void);
/* 1 when registered, else 0. */
int32_t ky_ext_funcVaild(const char* name);
int32_t ky_ext_pluginVaild(const char* name);
/* Texts: valid until the calling thread's next call of the same function. */
const char* ky_ext_getFuncPlugin(const char* function_name);
const char* ky_ext_getPluginMVersion(void);
const char* ky_ext_getExtPath(void);
int32_t ky_ext_setExtPath(const char* path);
/* A parameter-list template for a call of the function named: 0 or 8396. */
int32_t ky_ext_getFuncInfo(const char* name, KextParamList* list_template);
/* Up to max records, registry order: the number written. */
int32_t ky_ext_getFuncInfoAll(KextFuncInfo* records, int32_t max);

#ifdef __cplusplus
}
#endif

#endif
