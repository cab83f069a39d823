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
 * other value refuses the load, after the exit function was called). */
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
