/* Vision library: C entry points.
 *
 * Conventions
 *  - Objects are named by 64-bit handles; 0 names no object. A handle that
 *    was released, never issued or forged is answered with
 *    KY_ERR_INVALID_HANDLE, never with a crash.
 *  - Operations return 0 or a positive error code (ky_errors.h);
 *    ky_err_checkStatus writes the text of any code. Accessors (sizes,
 *    counts, flags, handles) return their value directly and 0 for an
 *    invalid handle.
 *  - An operation with an output object fills a handle that the caller
 *    created (ky_obj_create) with the right type.
 *  - The library may be called from many threads at once; callers serialise
 *    work on the same object themselves (or with the library's mutexes).
 *  - Images: width x height pixels, 1..4 channels, values of type
 *    KY_U8, KY_U16 or KY_F32. x is the column, y the row.
 *  - Regions: sets of pixels stored as sorted runs (row, first column, last
 *    column). Row and column coordinates, rows growing downwards.
 *  - Angles are in radians, counter-clockwise with rows pointing down
 *    (i.e. a positive angle turns the column axis towards smaller rows).
 */
#ifndef KYVISION_KYVISION_H
#define KYVISION_KYVISION_H

#include <stddef.h>
#include <stdint.h>

#include "kyvision/ky_errors.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KY_API __attribute__((visibility("default")))
#else
#define KY_API
#endif

typedef uint64_t KyHandle;

/* object type codes */
enum {
    KY_TYPE_IMAGE = 1,
    KY_TYPE_MATRIX = 2,
    KY_TYPE_REGION = 3,
    KY_TYPE_CONTOUR = 4,
    KY_TYPE_LIST = 5,
    KY_TYPE_CAMERA_PARAM = 6,
    KY_TYPE_MEASURE = 7,
    KY_TYPE_NCC_MODEL = 8,
    KY_TYPE_SHAPE_MODEL = 9,
    KY_TYPE_PATTERN_MODEL = 10,
    KY_TYPE_FAST_MODEL = 11,
    KY_TYPE_COLOUR_MODEL = 12,
    KY_TYPE_OCR_SEG_PARAM = 13,
    KY_TYPE_OCR_SAMPLES = 14,
    KY_TYPE_OCR_CLASSIFIER = 15,
    KY_TYPE_DEFECT_RESULT = 18,
    KY_TYPE_DEFECT_MODEL = 19,
    KY_TYPE_CORRECTION = 41,
    KY_TYPE_FILE_LIST = 44,
    KY_TYPE_MUTEX = 47,
    KY_TYPE_PTR_LIST = 58,
    KY_TYPE_PTR_OBJ = 59,
    KY_TYPE_SHAPE_HANDLE = 54
};

/* image value types (ky_img_dataType) */
enum { KY_U8 = 1, KY_U16 = 2, KY_F32 = 3 };

/* ------------------------------------------------------------------ sys */
typedef struct KySysInitParam {
    uint64_t reserved0, reserved1, reserved2;
    int32_t workerThreads; /* threads the library may use for itself */
    int32_t flags;
    const char* dataDir;   /* data directory, may be null */
} KySysInitParam;

KY_API int32_t ky_sys_init(const KySysInitParam* param);
KY_API int32_t ky_sys_exit(void);
/* Forgets the library's own state: parameters return to their defaults.
 * Objects stay valid. */
KY_API int32_t ky_sys_reset(void);
KY_API int32_t ky_sys_sleep(int32_t milliseconds);
/* Monotonic time in microseconds. */
KY_API double ky_sys_getTimeUs(void);

/* Named parameters. Each has a value type (integer, double, text) fixed by
 * its first setting; built-in ones: "DataDir", "DefDataDir" (text),
 * "ClipWidth", "ClipHeight", "Neighborhood" (integer). Relative file paths
 * are taken relative to "DataDir" when it is set. */
KY_API int32_t ky_sys_getParamInt(const char* name, int32_t* value);
KY_API int32_t ky_sys_setParamInt(const char* name, int32_t value);
KY_API int32_t ky_sys_getParamDouble(const char* name, double* value);
KY_API int32_t ky_sys_setParamDouble(const char* name, double value);
/* Writes at most maxLen bytes including the NUL; KY_ERR_BUFFER_SMALL when
 * the text does not fit (the buffer then holds the cut text). */
KY_API int32_t ky_sys_getParamString(const char* name, char* buffer, int32_t maxLen);
KY_API int32_t ky_sys_setParamString(const char* name, const char* text);

/* Array view of objects: a file list is an array of texts (type 1), a
 * matrix an array of its values in row order (type 0). */
KY_API int32_t ky_sys_getArrayType(KyHandle array, int32_t* type);
KY_API int32_t ky_sys_getArraySize(KyHandle array, int32_t* size);
KY_API int32_t ky_sys_getArrayString(KyHandle array, int32_t index, char* buffer, int32_t maxLen);
KY_API int32_t ky_sys_getArrayValue(KyHandle array, int32_t index, double* value);

/* 0: nothing there, 1: a file, 2: a directory. */
KY_API int32_t ky_sys_pathExists2(const char* path);
/* Fills a file list with the paths below dir whose name matches one of the
 * ';'-separated wildcard patterns (case-insensitive; "*" when empty).
 * flags bit 0: descend into subdirectories; bit 1: list directories too.
 * The list is sorted by path. */
KY_API int32_t ky_sys_listFiles(KyHandle fileList, int32_t flags, const char* dir, const char* patterns);
/* Starts the text as a shell command line and returns without waiting. */
KY_API int32_t ky_sys_shellExec(const char* commandLine);

/* Mutex objects (type 47), re-entrant for the owning thread. */
KY_API int32_t ky_sys_lockMutex(KyHandle mutex);
KY_API int32_t ky_sys_tryLockMutex(KyHandle mutex); /* nonzero: acquired */
KY_API int32_t ky_sys_unlockMutex(KyHandle mutex);

/* ------------------------------------------------------------------ err */
/* Writes "<module>: <text> (<code>)[: second][ @site]" into buffer, always
 * NUL-terminated and cut to bufferSize. */
KY_API int32_t ky_err_checkStatus(char* buffer, int32_t bufferSize, int32_t code, const char* module,
                                  const char* second, int32_t site);
/* Static text of a code ("unknown error" for codes without one). */
KY_API const char* ky_err_text(int32_t code);

/* ------------------------------------------------------------------ obj */
KY_API KyHandle ky_obj_create(int32_t type);
/* Releases the object and sets *handle to 0. */
KY_API int32_t ky_obj_release(KyHandle* handle);
KY_API int32_t ky_obj_type(KyHandle handle);
/* Deep copy of src into dst; dst must have the same type. */
KY_API int32_t ky_obj_copy(KyHandle src, KyHandle dst);
KY_API int32_t ky_obj_clear(KyHandle handle);
/* 1 when empty or not a valid object, 0 otherwise. */
KY_API int32_t ky_obj_isEmpty(KyHandle handle);
/* Number of live objects (diagnostics). */
KY_API int32_t ky_obj_liveCount(void);

/* ------------------------------------------------------------------ ptr */
/* A pointer object (59) shares one object between several holders (rows,
 * pointer lists). It carries a mutex that every holder may lock. */
KY_API KyHandle ky_ptr_setObj(KyHandle object);
KY_API KyHandle ky_ptr_getObj(KyHandle handle);   /* 0 when not a pointer object */
KY_API KyHandle ky_ptr_getMutex(KyHandle handle); /* 0 when not a pointer object */
/* Pointer list -> plain list view owned by the pointer list; any other
 * handle is returned unchanged. */
KY_API KyHandle ky_ptr_getList(KyHandle handle);
/* Plain list -> pointer list taking over its elements; the plain list is
 * released. Any other handle is returned unchanged. */
KY_API KyHandle ky_ptr_setList(KyHandle handle);
/* Gives a pointer object (or each element of a pointer list) a private copy
 * of its object, ending the sharing. 0 for objects that share nothing. */
KY_API int32_t ky_ptr_detach(KyHandle handle);
KY_API int32_t ky_ptr_listGet(KyHandle ptrList, KyHandle ptrObj, int32_t index);
/* position -1 (or the count) appends */
KY_API int32_t ky_ptr_listInsert(KyHandle ptrObj, KyHandle ptrList, int32_t position);
KY_API int32_t ky_ptr_listDelete(KyHandle ptrList, int32_t position);
/* Appends the source's elements (shared from a pointer list or pointer
 * object, copied from a plain list or a single object). */
KY_API int32_t ky_ptr_listExtend(KyHandle source, KyHandle ptrList);
/* dst becomes the elements [start, end) of source; end -1 = to the end. */
KY_API int32_t ky_ptr_listSlice(KyHandle source, KyHandle ptrList, int32_t start, int32_t end);
KY_API int32_t ky_ptr_listCount(KyHandle ptrList);

/* ----------------------------------------------------------------- list */
KY_API KyHandle ky_list_get(KyHandle list, int32_t index);
/* elements of a list, 1 for another non-empty object, 0 otherwise */
KY_API int32_t ky_list_count_o(KyHandle handle);
/* Appends a copy of the object. */
KY_API int32_t ky_list_append(KyHandle list, KyHandle object);

/* ---------------------------------------------------------------- image */
KY_API int32_t ky_img_genConst(KyHandle img, int32_t width, int32_t height, int32_t channels, int32_t dataType,
                               double value);
/* Copies rows of rowBytes bytes from data (rowBytes 0: packed). */
KY_API int32_t ky_img_genData(KyHandle img, int32_t width, int32_t height, int32_t channels, int32_t dataType,
                              const void* data, int64_t rowBytes);
/* Address of the first row and the distance between rows. The address
 * stays valid until the image is changed or released. */
KY_API int32_t ky_img_getPointer(KyHandle img, void** data, int64_t* rowBytes);
KY_API int32_t ky_img_copy(KyHandle src, KyHandle dst);
KY_API int32_t ky_img_setConst(KyHandle img, double value);
/* Same values seen with other dimensions: width*height*channels unchanged. */
KY_API int32_t ky_img_reshape(KyHandle img, int32_t width, int32_t height, int32_t channels);
KY_API int32_t ky_img_width(KyHandle img);
KY_API int32_t ky_img_height(KyHandle img);
KY_API int32_t ky_img_channels(KyHandle img);
KY_API int32_t ky_img_dataType(KyHandle img);
KY_API int32_t ky_img_valueSize(KyHandle img);
KY_API int32_t ky_img_isValid(KyHandle img);
KY_API int32_t ky_img_info(KyHandle img, int32_t* width, int32_t* height, int32_t* channels, int32_t* dataType,
                           int32_t* rowBytes, int32_t* totalBytes);
KY_API int32_t ky_img_getValue(KyHandle img, int32_t x, int32_t y, int32_t channel, double* value);
KY_API int32_t ky_img_setValue(KyHandle img, int32_t x, int32_t y, int32_t channel, double value);
/* all channels; channels beyond the image's read as 0 */
KY_API int32_t ky_img_getElement(KyHandle img, int32_t x, int32_t y, double values[4]);
KY_API int32_t ky_img_setElement(KyHandle img, int32_t x, int32_t y, const double values[4]);
KY_API int32_t ky_img_getSub(KyHandle src, KyHandle dst, int32_t x, int32_t y, int32_t width, int32_t height);
/* Pastes src into dst at (x, y), cut at dst's border; same type needed. */
KY_API int32_t ky_img_setSub(KyHandle dst, KyHandle src, int32_t x, int32_t y);
KY_API int32_t ky_img_getChannel(KyHandle src, KyHandle dst, int32_t channel);
/* bilinear interpolation */
KY_API int32_t ky_img_getValueSubPix(KyHandle img, double x, double y, int32_t channel, double* value);
KY_API int32_t ky_img_split2(KyHandle src, KyHandle d0, KyHandle d1);
KY_API int32_t ky_img_split3(KyHandle src, KyHandle d0, KyHandle d1, KyHandle d2);
KY_API int32_t ky_img_split4(KyHandle src, KyHandle d0, KyHandle d1, KyHandle d2, KyHandle d3);
KY_API int32_t ky_img_merge2(KyHandle s0, KyHandle s1, KyHandle dst);
KY_API int32_t ky_img_merge3(KyHandle s0, KyHandle s1, KyHandle s2, KyHandle dst);
KY_API int32_t ky_img_merge4(KyHandle s0, KyHandle s1, KyHandle s2, KyHandle s3, KyHandle dst);
/* dst = src * scale + offset, saturated to the new value type */
KY_API int32_t ky_img_convert(KyHandle src, KyHandle dst, int32_t dataType, double scale, double offset);
/* Tiles the images of a list (all of one type) row by row into dst with the
 * given number of columns; cells take the largest width and height. */
KY_API int32_t ky_img_tile(KyHandle list, KyHandle dst, int32_t columns);
/* Entropy (bits) and anisotropy of the grey histogram of a 1-channel
 * 8-bit image. */
KY_API int32_t ky_img_entropy(KyHandle img, double* entropy, double* anisotropy);

/* --------------------------------------------------------------- matrix */
KY_API int32_t ky_mat_genConst(KyHandle mat, int32_t rows, int32_t cols, double value);
KY_API int32_t ky_mat_genEye(KyHandle mat, int32_t size);
KY_API int32_t ky_mat_genData(KyHandle mat, int32_t rows, int32_t cols, const double* data);
KY_API int32_t ky_mat_copy(KyHandle src, KyHandle dst);
KY_API int32_t ky_mat_setConst(KyHandle mat, double value);
KY_API int32_t ky_mat_reshape(KyHandle mat, int32_t rows, int32_t cols);
KY_API int32_t ky_mat_rows(KyHandle mat);
KY_API int32_t ky_mat_cols(KyHandle mat);
KY_API int32_t ky_mat_isValid(KyHandle mat);
KY_API int32_t ky_mat_getValue(KyHandle mat, int32_t row, int32_t col, double* value);
KY_API int32_t ky_mat_setValue(KyHandle mat, int32_t row, int32_t col, double value);
/* maxCount -1: no limit; KY_ERR_BUFFER_SMALL when the row has more values */
KY_API int32_t ky_mat_getRow(KyHandle mat, int32_t row, double* values, int32_t maxCount);
/* count must reach the column count; extra values are ignored */
KY_API int32_t ky_mat_setRow(KyHandle mat, int32_t row, const double* values, int32_t count);
KY_API int32_t ky_mat_getCol(KyHandle mat, int32_t col, double* values, int32_t maxCount);
KY_API int32_t ky_mat_setCol(KyHandle mat, int32_t col, const double* values, int32_t count);
KY_API int32_t ky_mat_getSub(KyHandle src, KyHandle dst, int32_t row, int32_t col, int32_t rows, int32_t cols);
KY_API int32_t ky_mat_setSub(KyHandle dst, KyHandle src, int32_t row, int32_t col);
/* values [first, first+count) in row order */
KY_API int32_t ky_mat_getRange(KyHandle mat, int32_t first, int32_t count, double* values);
KY_API int32_t ky_mat_setRange(KyHandle mat, int32_t first, int32_t count, const double* values);
/* Sorts the values of each row (byColumn 0) or each column (1). sortIndex
 * writes the original indices as a 1-channel KY_F32 image. */
KY_API int32_t ky_mat_sortIndex(KyHandle mat, KyHandle indexImage, int32_t byColumn, int32_t descending);
KY_API int32_t ky_mat_sort(KyHandle mat, KyHandle dst, int32_t byColumn, int32_t descending);

/* --------------------------------------------------------------- region */
KY_API int32_t ky_re_runsNum(KyHandle re, int32_t* count);
KY_API int32_t ky_re_runs(KyHandle re, int32_t index, int32_t* row, int32_t* colBegin, int32_t* colEnd);
/* n x 2 matrix of (row, column) of every pixel */
KY_API int32_t ky_re_getRegionPoints(KyHandle re, KyHandle mat);
/* Builds a region from runs (any order, overlaps allowed). */
KY_API int32_t ky_re_genRuns(KyHandle out, int32_t count, const int32_t* rowBeginEnd);
/* Clipping rectangle [0,width) x [0,height) applied to every generated or
 * transformed region; 0 x 0 (the default) switches clipping off. */
KY_API int32_t ky_re_setClipSize(int32_t width, int32_t height);
KY_API int32_t ky_re_getClipSize(int32_t* width, int32_t* height);
KY_API int32_t ky_re_clipRegion(KyHandle in, KyHandle out, int32_t row1, int32_t col1, int32_t row2, int32_t col2);
KY_API int32_t ky_re_clipList(KyHandle in, KyHandle out, int32_t row1, int32_t col1, int32_t row2, int32_t col2);

KY_API int32_t ky_re_genImageFull(KyHandle out, int32_t width, int32_t height);
KY_API int32_t ky_re_genLine(KyHandle out, double row1, double col1, double row2, double col2);
KY_API int32_t ky_re_genRectangle(KyHandle out, double row1, double col1, double row2, double col2);
/* centre, angle of the first half-axis, half lengths */
KY_API int32_t ky_re_genRectangle2(KyHandle out, double row, double col, double phi, double len1, double len2);
KY_API int32_t ky_re_genCircle(KyHandle out, double row, double col, double radius);
KY_API int32_t ky_re_genAnnular(KyHandle out, double row, double col, double radius1, double radius2);
KY_API int32_t ky_re_genSector(KyHandle out, double row, double col, double radius, double startPhi,
                               double endPhi);
/* count corners, rowCol holds row, column pairs */
KY_API int32_t ky_re_genPolygon(KyHandle out, int32_t count, const double* rowCol);

/* Pixels with minGray <= value <= maxGray of a 1-channel image. */
KY_API int32_t ky_re_threshold(KyHandle img, KyHandle out, double minGray, double maxGray);
/* Otsu threshold t of a 1-channel 8-bit image: light != 0 selects
 * value > t, else value <= t. */
KY_API int32_t ky_re_autoThreshold(KyHandle img, KyHandle out, int32_t light, int32_t* threshold);
/* neighbourhood 4 or 8; out is a list of regions ordered by first run */
KY_API int32_t ky_re_connection(KyHandle in, KyHandle outList, int32_t neighbourhood);
KY_API int32_t ky_re_connectCount(KyHandle in, int32_t neighbourhood, int32_t* count);

KY_API int32_t ky_re_intersection2(KyHandle a, KyHandle b, KyHandle out);
KY_API int32_t ky_re_union2(KyHandle a, KyHandle b, KyHandle out);
KY_API int32_t ky_re_difference2(KyHandle a, KyHandle b, KyHandle out);
/* within the clipping rectangle, or [0, max row] x [0, max column] of the
 * region when clipping is off */
KY_API int32_t ky_re_complement(KyHandle in, KyHandle out);
KY_API int32_t ky_re_intersectionList2(KyHandle list, KyHandle b, KyHandle outList);
KY_API int32_t ky_re_unionList2(KyHandle list, KyHandle b, KyHandle outList);
KY_API int32_t ky_re_differenceList2(KyHandle list, KyHandle b, KyHandle outList);
KY_API int32_t ky_re_complementList(KyHandle list, KyHandle outList);
KY_API int32_t ky_re_unionRegions(KyHandle list, KyHandle out);
/* type 0: inner boundary (region pixels with a 4-neighbour outside),
 * 1: outer boundary (outside pixels with an 8-neighbour inside) */
KY_API int32_t ky_re_boundary(KyHandle in, KyHandle out, int32_t type);
KY_API int32_t ky_re_boundaryList(KyHandle in, KyHandle out, int32_t type);
KY_API int32_t ky_re_fillUp(KyHandle in, KyHandle out);
KY_API int32_t ky_re_fillUpList(KyHandle in, KyHandle out);
/* 0 convex hull, 1 smallest enclosing circle, 2 largest inner circle,
 * 3 smallest axis-parallel rectangle, 4 smallest rotated rectangle,
 * 5 ellipse of equal moments */
KY_API int32_t ky_re_shapeTrans(KyHandle in, KyHandle out, int32_t type);
KY_API int32_t ky_re_shapeTransList(KyHandle in, KyHandle out, int32_t type);
/* KY_F32 image of width x height with each pixel's distance to the nearest
 * pixel outside the region; metric 0: city block, 1: chessboard,
 * 2: Euclidean */
KY_API int32_t ky_re_distanceTransform2(KyHandle in, KyHandle img, int32_t metric, int32_t width, int32_t height);

KY_API int32_t ky_re_area(KyHandle re, int32_t* area);
KY_API int32_t ky_re_areaCenter(KyHandle re, double* area, double* row, double* col);
KY_API int32_t ky_re_contlength(KyHandle re, double* length);
KY_API int32_t ky_re_ellipticAxis(KyHandle re, double* ra, double* rb, double* phi);
KY_API int32_t ky_re_orientation(KyHandle re, double* phi);
KY_API int32_t ky_re_convexity(KyHandle re, double* convexity);
KY_API int32_t ky_re_circularity(KyHandle re, double* circularity);
KY_API int32_t ky_re_compactness(KyHandle re, double* compactness);
KY_API int32_t ky_re_rectangularity(KyHandle re, double* rectangularity);
KY_API int32_t ky_re_eccentricity(KyHandle re, double* anisometry, double* bulkiness, double* structureFactor);
KY_API int32_t ky_re_holesCount(KyHandle re, int32_t* count);
KY_API int32_t ky_re_holesArea(KyHandle re, int32_t* area);
/* normalised central moments nu20, nu11, nu02 (x = column, y = row), the
 * invariants phi1 = nu20 + nu02, phi2 = (nu20 - nu02)^2 + 4 nu11^2 and the
 * affine invariant (mu20 mu02 - mu11^2) / m00^4 */
KY_API int32_t ky_re_moment2RelInvar(KyHandle re, double out[6]);
/* third-order invariants hu3, hu4, hu5, hu6 (counted from 1) */
KY_API int32_t ky_re_moment3Invar(KyHandle re, double out[4]);
/* central moments mu30, mu21, mu12, mu03 (x = column, y = row) */
KY_API int32_t ky_re_momentCentral(KyHandle re, double out[4]);
KY_API int32_t ky_re_smallestRect(KyHandle re, int32_t* row1, int32_t* col1, int32_t* row2, int32_t* col2);
/* over pixel centres; len1 >= len2 are half side lengths */
KY_API int32_t ky_re_smallestRect2(KyHandle re, double* row, double* col, double* phi, double* len1,
                                   double* len2);
KY_API int32_t ky_re_smallestCircle(KyHandle re, double* row, double* col, double* radius);
/* centre and radius of a largest disc inside the region */
KY_API int32_t ky_re_innerCircle(KyHandle re, double* row, double* col, double* radius);
/* one feature by name (see ky_re_featureNames) */
KY_API int32_t ky_re_feature(KyHandle re, const char* name, double* value);
/* matrix with one row per region (a region or a list) and one column per
 * name of the ','-separated list */
KY_API int32_t ky_re_features(KyHandle reOrList, const char* names, KyHandle mat);
KY_API const char* ky_re_featureNames(void);

/* hom: 2x3 or 3x3 matrix mapping (row, col, 1) to (row', col') */
KY_API int32_t ky_re_affine(KyHandle in, KyHandle out, KyHandle hom);
KY_API int32_t ky_re_affineList(KyHandle in, KyHandle out, KyHandle hom);
KY_API int32_t ky_re_zoom(KyHandle in, KyHandle out, double scaleRow, double scaleCol);
KY_API int32_t ky_re_zoomList(KyHandle in, KyHandle out, double scaleRow, double scaleCol);
KY_API int32_t ky_re_move(KyHandle in, KyHandle out, int32_t dRow, int32_t dCol);
KY_API int32_t ky_re_moveList(KyHandle in, KyHandle out, int32_t dRow, int32_t dCol);

/* Keeps, in place, the regions of a list whose feature lies in [min, max]. */
KY_API int32_t ky_re_filter(KyHandle list, const char* feature, double min, double max);
/* Sorts a list in place by a feature. */
KY_API int32_t ky_re_sort(KyHandle list, const char* feature, int32_t descending);
KY_API int32_t ky_re_select(KyHandle list, KyHandle outList, const char* feature, double min, double max);
KY_API int32_t ky_re_sorted(KyHandle list, KyHandle outList, const char* feature, int32_t descending);
/* byColumn 0: by first row then column of the bounding box; 1: column first */
KY_API int32_t ky_re_sortPos(KyHandle list, KyHandle outList, int32_t byColumn, int32_t descending);
/* Reading order of characters: lines of overlapping row extents top to
 * bottom, each line left to right. */
KY_API int32_t ky_re_sortCharacter(KyHandle list, KyHandle outList);
KY_API int32_t ky_re_testPoint(KyHandle re, int32_t row, int32_t col, int32_t* inside);

/* rectangle width x height, offsets -(w-1)/2 .. w/2 */
KY_API int32_t ky_re_dilate(KyHandle in, KyHandle out, int32_t width, int32_t height);
KY_API int32_t ky_re_erode(KyHandle in, KyHandle out, int32_t width, int32_t height);
KY_API int32_t ky_re_opening(KyHandle in, KyHandle out, int32_t width, int32_t height);
KY_API int32_t ky_re_closing(KyHandle in, KyHandle out, int32_t width, int32_t height);
KY_API int32_t ky_re_dilateList(KyHandle in, KyHandle out, int32_t width, int32_t height);
KY_API int32_t ky_re_erodeList(KyHandle in, KyHandle out, int32_t width, int32_t height);
KY_API int32_t ky_re_openingList(KyHandle in, KyHandle out, int32_t width, int32_t height);
KY_API int32_t ky_re_closingList(KyHandle in, KyHandle out, int32_t width, int32_t height);
/* disc of all offsets with dr^2 + dc^2 <= radius^2 */
KY_API int32_t ky_re_dilateCircle(KyHandle in, KyHandle out, double radius);
KY_API int32_t ky_re_erodeCircle(KyHandle in, KyHandle out, double radius);
KY_API int32_t ky_re_openingCircle(KyHandle in, KyHandle out, double radius);
KY_API int32_t ky_re_closingCircle(KyHandle in, KyHandle out, double radius);
KY_API int32_t ky_re_dilateCircleList(KyHandle in, KyHandle out, double radius);
KY_API int32_t ky_re_erodeCircleList(KyHandle in, KyHandle out, double radius);
KY_API int32_t ky_re_openingCircleList(KyHandle in, KyHandle out, double radius);
KY_API int32_t ky_re_closingCircleList(KyHandle in, KyHandle out, double radius);
/* General structuring element: the pixels of se are offsets (row, col)
 * from the origin. op 0 dilation (union of se shifted to every pixel),
 * 1 erosion (pixels p with p + se inside), 2 opening, 3 closing. */
KY_API int32_t ky_re_morph(KyHandle in, KyHandle out, KyHandle se, int32_t op);
KY_API int32_t ky_re_morphList(KyHandle in, KyHandle out, KyHandle se, int32_t op);
/* one-pixel wide 8-connected skeleton */
KY_API int32_t ky_re_skeleton(KyHandle in, KyHandle out);
KY_API int32_t ky_re_skeletonList(KyHandle in, KyHandle out);
/* of a skeleton: kind 0 junction pixels (3 or more branches), 1 end pixels */
KY_API int32_t ky_re_skeletonJunction(KyHandle in, KyHandle out, int32_t kind);
KY_API int32_t ky_re_skeletonJunctionList(KyHandle in, KyHandle out, int32_t kind);
/* 1-channel 8-bit image of width x height: value inside, 0 outside */
KY_API int32_t ky_re_toImage(KyHandle re, KyHandle img, int32_t width, int32_t height, int32_t value);
/* list of regions -> one image, region i painted with value i+1 (8 or
 * 16 bits as needed) */
KY_API int32_t ky_re_toImageList(KyHandle list, KyHandle img, int32_t width, int32_t height);

/* ----------------------------------------------------------------- file */
/* Type of the object stored in an object file, 0 when the file is none. */
KY_API int32_t ky_file_objType(const char* path);
KY_API int32_t ky_file_readObject(KyHandle obj, const char* path);
KY_API int32_t ky_file_writeObject(KyHandle obj, const char* path);
/* Reads an object file from memory into a new object. */
KY_API int32_t ky_file_readObjectMem(const void* data, size_t size, KyHandle* obj);
KY_API int32_t ky_file_readList(KyHandle list, const char* path);
KY_API int32_t ky_file_writeList(KyHandle list, const char* path);
KY_API int32_t ky_file_readMatrix(KyHandle mat, const char* path);
KY_API int32_t ky_file_writeMatrix(KyHandle mat, const char* path);
KY_API int32_t ky_file_readRegion(KyHandle re, const char* path);
KY_API int32_t ky_file_writeRegion(KyHandle re, const char* path);
KY_API int32_t ky_file_readContour(KyHandle cont, const char* path);
KY_API int32_t ky_file_writeContour(KyHandle cont, const char* path);
/* PNG, TIFF, BMP, JPEG by extension; also our object files (".kyo").
 * readImage flags: 0 as stored, 1 grey, 2 colour (3 channels). Colour
 * images are kept in the order red, green, blue. writeImage value: JPEG
 * quality (0 = default). */
KY_API int32_t ky_file_readImage(KyHandle img, int32_t flags, const char* path);
KY_API int32_t ky_file_writeImage(KyHandle img, int32_t value, const char* path);

/* ------------------------------------------------------------------- ip */
/* Grey-value erosion with a width x height rectangle (minimum over the
 * rectangle, borders replicated); the output gets the input's type. */
KY_API int32_t ky_ip_erode(KyHandle in, KyHandle out, int32_t width, int32_t height);

/* ------------------------------------------------------------------ cam */
/* The latest frame of a camera as an image the camera keeps (never
 * released by the caller), 0 when there is none. No camera interface is
 * built in: both answer 0 until one is added. */
KY_API KyHandle ky_cam_grabFast(int32_t camera);
KY_API KyHandle ky_cam_getFast(int32_t camera, int32_t value, double timeout);

/* ================================================================
 * Families of operations. Where an operation is declared but not computed
 * yet it answers KY_ERR_NOT_AVAILABLE (ky_sys_operationAvailable).
 */
/* ---- packages: a kernel buffer into a package file and back */
/* Writes length bytes of data as a package file; *written: bytes stored. */
KY_API int32_t ky_file_kpkPack(int32_t length, const void* data, int32_t* written, const char* path);
/* Reads a package file into data (capacity bytes); *length: bytes read. */
KY_API int32_t ky_file_kpkUnpack(int32_t capacity, void* data, int32_t* length, const char* path);

/* ---- display conversion: an image into a display latch
 * The latch named by `latch` (any 64-bit key) receives the image scaled to
 * width x height as 4 bytes per pixel (blue, green, red, alpha; `colour`
 * fills what the image leaves free). *frame counts the conversions of that
 * latch, *bytes receives the latch's byte count, *stamp the time of the
 * conversion in microseconds. */
KY_API int32_t ky_hmi_latchConvertImage(KyHandle image, int32_t* frame, int32_t* bytes, int32_t width,
                                        int32_t height, uint32_t colour, int64_t* stamp, uint64_t latch);
/* Draws the part (x1, y1)-(x2, y2) of the image into the latch `latch` of
 * displayWidth x displayHeight pixels, at the same place. */
KY_API int32_t ky_hmi_drawConvertImage(KyHandle image, int32_t displayWidth, int32_t displayHeight, int32_t x1,
                                       int32_t y1, int32_t x2, int32_t y2, uint64_t latch);
/* The pixels of a latch (0 when it has none): width, height, 4 bytes per
 * pixel; the data stays valid until the next conversion into it. */
KY_API const uint8_t* ky_hmi_latchPixels(uint64_t latch, int32_t* width, int32_t* height);
KY_API int32_t ky_hmi_releaseLatches(void);

/* ---- transformation estimates with their residuals: *bytes receives the
 * byte count written to data (at most maxBytes). */
KY_API int32_t ky_tk_estimateSimilarity(KyHandle points1, KyHandle points2, KyHandle hom, int32_t maxBytes,
                                        int32_t* bytes, void* data);
KY_API int32_t ky_tk_estimateAffine(KyHandle points1, KyHandle points2, KyHandle hom, int32_t maxBytes,
                                    int32_t* bytes, void* data);

/* Whether the library computes an operation (by name); the others answer
 * KY_ERR_NOT_AVAILABLE (and the value accessors among them 0). */
KY_API int32_t ky_sys_operationAvailable(const char* name);

/* ---- file */
KY_API int32_t ky_file_kpkGetInfo(char* info, int32_t maxLen, const char* path);
/* NCC model (template, its domain, levels and angle range) from or to an
 * object file of its own type (versioned, CRC-checked); writing an empty
 * model: KY_ERR_EMPTY_OBJECT. */
KY_API int32_t ky_file_readNCCModel(KyHandle model, const char* path);
KY_API int32_t ky_file_writeNCCModel(KyHandle model, const char* path);
KY_API int32_t ky_file_readShapeModel(KyHandle model, const char* path);
KY_API int32_t ky_file_writeShapeModel(KyHandle model, const char* path);
KY_API int32_t ky_file_readCalibParam(KyHandle camParam, const char* path);
KY_API int32_t ky_file_writeCalibParam(KyHandle camParam, const char* path);
KY_API int32_t ky_file_readOcrSVM(KyHandle classifier, const char* path);
KY_API int32_t ky_file_writeOcrSVM(KyHandle classifier, const char* path);
KY_API int32_t ky_file_readOcrMLP(KyHandle classifier, const char* path);
KY_API int32_t ky_file_writeOcrMLP(KyHandle classifier, const char* path);
KY_API int32_t ky_file_readClrModel(KyHandle model, const char* path);
KY_API int32_t ky_file_writeClrModel(KyHandle model, const char* path);
KY_API int32_t ky_file_readOcrSample(KyHandle samples, const char* path);
KY_API int32_t ky_file_writeOcrSample(KyHandle samples, const char* path);

/* ---- ip */
KY_API int32_t ky_ip_clarity(KyHandle image, int32_t method, double* clarity);
KY_API int32_t ky_ip_warpRect2(KyHandle image, KyHandle warped, double row, double col, double phi, double len1, double len2, int32_t interpolation);
KY_API int32_t ky_ip_warpRing(KyHandle image, KyHandle warped, double row, double col, double radius1, double radius2, double startPhi, double endPhi);
KY_API int32_t ky_ip_convertMapType(KyHandle map, KyHandle converted, int32_t type);
KY_API int32_t ky_ip_mirror(KyHandle image, KyHandle mirrored, int32_t mode);
KY_API int32_t ky_ip_rotate(KyHandle image, KyHandle rotated, double phi, int32_t interpolation);
KY_API int32_t ky_ip_zoom(KyHandle image, KyHandle zoomed, double scaleX, double scaleY, int32_t interpolation);
KY_API int32_t ky_ip_resize(KyHandle image, KyHandle resized, int32_t width, int32_t height, int32_t interpolation);
KY_API int32_t ky_ip_mapImage(KyHandle image, KyHandle map, KyHandle mapped);
KY_API int32_t ky_ip_affine(KyHandle image, KyHandle hom, KyHandle transformed, int32_t interpolation);
KY_API int32_t ky_ip_affineEx(KyHandle image, KyHandle hom, KyHandle transformed, int32_t interpolation, int32_t width, int32_t height);
KY_API int32_t ky_ip_polar(KyHandle image, KyHandle polar, double row, double col, double radius1, double radius2, int32_t width, int32_t height);
KY_API int32_t ky_ip_polarInv(KyHandle image, KyHandle cartesian, double row, double col, double radius1, double radius2, int32_t width, int32_t height);
KY_API int32_t ky_ip_rgbToGray(KyHandle image, KyHandle gray);
KY_API int32_t ky_ip_grayToRgb(KyHandle image, KyHandle rgb);
KY_API int32_t ky_ip_colorToRgb(KyHandle image, KyHandle rgb, int32_t space);
KY_API int32_t ky_ip_rgbToColor(KyHandle image, KyHandle converted, int32_t space);
KY_API int32_t ky_ip_bayerToRgb(KyHandle image, KyHandle rgb, int32_t pattern);
KY_API int32_t ky_ip_medianBlur(KyHandle image, KyHandle filtered, int32_t size);
KY_API int32_t ky_ip_meanBlur(KyHandle image, KyHandle filtered, int32_t width, int32_t height);
KY_API int32_t ky_ip_gaussBlur(KyHandle image, KyHandle filtered, int32_t size, double sigma);
KY_API int32_t ky_ip_stackBlur(KyHandle image, KyHandle filtered, int32_t radius);
KY_API int32_t ky_ip_bilateralFilter(KyHandle image, KyHandle filtered, int32_t size, double sigmaColour, double sigmaSpace);
KY_API int32_t ky_ip_sobel(KyHandle image, KyHandle filtered, int32_t dx, int32_t dy, int32_t size);
KY_API int32_t ky_ip_scharr(KyHandle image, KyHandle filtered, int32_t dx, int32_t dy);
KY_API int32_t ky_ip_laplace(KyHandle image, KyHandle filtered, int32_t size);
KY_API int32_t ky_ip_canny(KyHandle image, KyHandle edges, double low, double high, int32_t size);
KY_API int32_t ky_ip_gradient(KyHandle image, KyHandle gradient, int32_t mode);
KY_API int32_t ky_ip_reverse(KyHandle image, KyHandle reversed);
KY_API int32_t ky_ip_equalizeHist(KyHandle image, KyHandle equalized);
KY_API int32_t ky_ip_gammaTrans(KyHandle image, KyHandle transformed, double gamma);
KY_API int32_t ky_ip_lightCompensate(KyHandle image, KyHandle compensated, int32_t size);
KY_API int32_t ky_ip_shadeCorrect(KyHandle image, KyHandle reference, KyHandle corrected);
KY_API int32_t ky_ip_grayStretch(KyHandle image, KyHandle stretched, double low, double high);
KY_API int32_t ky_ip_normalize(KyHandle image, KyHandle normalized, double min, double max, int32_t type);
KY_API int32_t ky_ip_emphasize(KyHandle image, KyHandle emphasized, int32_t width, int32_t height, double factor);
KY_API int32_t ky_ip_dotsImage(KyHandle image, KyHandle dots, int32_t diameter, int32_t type);
KY_API int32_t ky_ip_dft(KyHandle image, KyHandle spectrum, int32_t flags);
KY_API int32_t ky_ip_idft(KyHandle spectrum, KyHandle image, int32_t flags);
KY_API int32_t ky_ip_showSpecImage(KyHandle spectrum, KyHandle image);
KY_API int32_t ky_ip_mulSpectrum(KyHandle spectrum1, KyHandle spectrum2, KyHandle product, int32_t conjugate);
KY_API int32_t ky_ip_genGaussFilter(KyHandle filter, int32_t width, int32_t height, double sigmaX, double sigmaY);
KY_API int32_t ky_ip_genLowPassFilter(KyHandle filter, int32_t width, int32_t height, double frequency);
KY_API int32_t ky_ip_genHighPassFilter(KyHandle filter, int32_t width, int32_t height, double frequency);
KY_API int32_t ky_ip_lowPassFilter(KyHandle image, KyHandle filtered, double frequency);
KY_API int32_t ky_ip_highPassFilter(KyHandle image, KyHandle filtered, double frequency);
KY_API int32_t ky_ip_dilate(KyHandle image, KyHandle dilated, int32_t width, int32_t height);
KY_API int32_t ky_ip_opening(KyHandle image, KyHandle opened, int32_t width, int32_t height);
KY_API int32_t ky_ip_closing(KyHandle image, KyHandle closed, int32_t width, int32_t height);
KY_API int32_t ky_ip_morphSe(KyHandle element, int32_t shape, int32_t width, int32_t height);
KY_API int32_t ky_ip_morph(KyHandle image, KyHandle element, KyHandle result, int32_t operation);
KY_API int32_t ky_ip_label(KyHandle image, KyHandle labels, int32_t neighbourhood);
KY_API int32_t ky_ip_threshold(KyHandle image, KyHandle binary, double threshold, double maxValue, int32_t type);
KY_API int32_t ky_ip_threshold1(KyHandle image, KyHandle binary, double low, double high);
KY_API int32_t ky_ip_adpThreshold(KyHandle image, KyHandle binary, int32_t size, double offset, int32_t method);
KY_API int32_t ky_ip_autoThreshold(KyHandle image, KyHandle binary, int32_t method, double* threshold);
KY_API int32_t ky_ip_pureFillUp(KyHandle image, KyHandle filled, int32_t value);
KY_API int32_t ky_ip_similarity(KyHandle image1, KyHandle image2, int32_t method, double* similarity);
KY_API int32_t ky_ip_addNoise(KyHandle image, KyHandle noisy, int32_t kind, double amount);
KY_API int32_t ky_ip_motionBlur(KyHandle image, KyHandle blurred, int32_t length, double phi);

/* ---- cam */
KY_API int32_t ky_cam_releaseAll(void);
KY_API int32_t ky_cam_scan(int32_t flags);
KY_API int32_t ky_cam_findLib(char* names, int32_t maxLen, const char* pattern);
KY_API int32_t ky_cam_listLib(char* names, int32_t maxLen);
KY_API int32_t ky_cam_scanLib(const char* directory);
KY_API int32_t ky_cam_removeLib(const char* name);
KY_API int32_t ky_cam_queryLib(char* info, int32_t maxLen, const char* name);
KY_API int32_t ky_cam_count(int32_t* count);
KY_API int32_t ky_cam_getInfo(int32_t camera, char* info, int32_t maxLen);
KY_API int32_t ky_cam_grab(KyHandle image, int32_t camera);
KY_API int32_t ky_cam_setTriggerMode(int32_t camera, int32_t mode);
KY_API int32_t ky_cam_start(int32_t camera);
KY_API int32_t ky_cam_stop(int32_t camera);
KY_API int32_t ky_cam_get(KyHandle image, int32_t camera, int32_t value, double timeout);
KY_API int32_t ky_cam_softTrigger(int32_t camera);
KY_API int32_t ky_cam_getExposure(int32_t camera, double* exposure);
KY_API int32_t ky_cam_setExposure(int32_t camera, double exposure);
KY_API int32_t ky_cam_getParam(int32_t camera, const char* name, char* value, int32_t maxLen);
KY_API int32_t ky_cam_setParam(int32_t camera, const char* name, const char* value);
KY_API int32_t ky_cam_getParamType(int32_t camera, const char* name, int32_t* type);
KY_API int32_t ky_cam_getParamMode(int32_t camera, const char* name, int32_t* mode);
KY_API int32_t ky_cam_loadConfig(int32_t camera, const char* path);
KY_API int32_t ky_cam_saveConfig(int32_t camera, const char* path);
KY_API int32_t ky_cam_allIfConfigs(char* configs, int32_t maxLen);
KY_API int32_t ky_cam_setIfConfig(int32_t interface, const char* config);
KY_API int32_t ky_cam_openBy(int32_t camera, int32_t by, const char* key);
KY_API int32_t ky_cam_payloadSize(int32_t camera, int32_t* bytes);

/* ---- cont */
KY_API int32_t ky_cont_count(KyHandle contour, int32_t* count);
KY_API int32_t ky_cont_getPoint(KyHandle contour, int32_t index, double* row, double* col);
KY_API int32_t ky_cont_getPointsRange(KyHandle contour, int32_t first, int32_t maxCount, int32_t* count, double* rowCol);
KY_API int32_t ky_cont_toMatrix(KyHandle contour, KyHandle points);
KY_API int32_t ky_cont_fromMatrix(KyHandle points, KyHandle contour, int32_t closed);
KY_API int32_t ky_cont_clip(KyHandle contours, KyHandle clipped, double row1, double col1, double row2, double col2);
KY_API int32_t ky_cont_genRectangle(KyHandle contour, double row1, double col1, double row2, double col2);
KY_API int32_t ky_cont_genRectangle2(KyHandle contour, double row, double col, double phi, double len1, double len2);
KY_API int32_t ky_cont_genArc(KyHandle contour, double row, double col, double radius, double startPhi, double endPhi);
KY_API int32_t ky_cont_genEllipse(KyHandle contour, double row, double col, double phi, double radius1, double radius2);
KY_API int32_t ky_cont_genMarker(KyHandle contour, int32_t shape, double row, double col, double size, double phi);
KY_API int32_t ky_cont_genArrow(KyHandle contour, double row1, double col1, double row2, double col2, double headSize);
KY_API int32_t ky_cont_gen(KyHandle region, KyHandle contours, int32_t mode);
KY_API int32_t ky_cont_genEx(KyHandle region, KyHandle contours, int32_t mode, int32_t minPoints);
KY_API int32_t ky_cont_genSubPix(KyHandle image, KyHandle contours, double low, double high, int32_t filter);
KY_API int32_t ky_cont_genParallel(KyHandle contour, KyHandle parallel, double distance);
KY_API int32_t ky_cont_genParallelList(KyHandle contours, KyHandle parallel, double distance);
KY_API int32_t ky_cont_approxPoly(KyHandle contour, KyHandle polygon, double epsilon);
KY_API int32_t ky_cont_approxPolyList(KyHandle contours, KyHandle polygons, double epsilon);
KY_API int32_t ky_cont_area(KyHandle contour, double* area);
KY_API int32_t ky_cont_center(KyHandle contour, double* row, double* col);
KY_API int32_t ky_cont_length(KyHandle contour, double* length);
KY_API int32_t ky_cont_isConvex(KyHandle contour, int32_t* convex);
KY_API int32_t ky_cont_convexity(KyHandle contour, double* convexity);
KY_API int32_t ky_cont_circularity(KyHandle contour, double* circularity);
KY_API int32_t ky_cont_compactness(KyHandle contour, double* compactness);
KY_API int32_t ky_cont_rectangularity(KyHandle contour, double* rectangularity);
KY_API int32_t ky_cont_ellipticAxis(KyHandle contour, double* ra, double* rb, double* phi);
KY_API int32_t ky_cont_orientation(KyHandle contour, double* phi);
KY_API int32_t ky_cont_hullArea(KyHandle contour, double* area);
KY_API int32_t ky_cont_direction(KyHandle contour, int32_t* direction);
KY_API int32_t ky_cont_isClosed_o(KyHandle contour, int32_t* closed);
KY_API int32_t ky_cont_smallestRect(KyHandle contour, double* row1, double* col1, double* row2, double* col2);
KY_API int32_t ky_cont_smallestRect2(KyHandle contour, double* row, double* col, double* phi, double* len1, double* len2);
KY_API int32_t ky_cont_smallestCircle(KyHandle contour, double* row, double* col, double* radius);
KY_API int32_t ky_cont_reverse(KyHandle contour, KyHandle reversed);
KY_API int32_t ky_cont_reverseList(KyHandle contours, KyHandle reversed);
KY_API int32_t ky_cont_gaussian(KyHandle contour, KyHandle smoothed, int32_t size);
KY_API int32_t ky_cont_gaussianList(KyHandle contours, KyHandle smoothed, int32_t size);
KY_API int32_t ky_cont_close(KyHandle contour);
KY_API int32_t ky_cont_closeList(KyHandle contours);
KY_API int32_t ky_cont_closeEx(KyHandle contour, KyHandle closed, double maxGap);
KY_API int32_t ky_cont_closeExList(KyHandle contours, KyHandle closed, double maxGap);
KY_API int32_t ky_cont_setMaxRadius(double radius);
KY_API int32_t ky_cont_segment(KyHandle contour, KyHandle segments, int32_t mode, double smoothing, double maxDist1, double maxDist2);
KY_API int32_t ky_cont_getParam(KyHandle contours, const char* name, int32_t maxCount, int32_t* count, double* values);
KY_API int32_t ky_cont_unionAdjacent(KyHandle contours, KyHandle united, double maxDistance, double maxDiff);
KY_API int32_t ky_cont_sort(KyHandle contours, const char* feature, int32_t descending);
KY_API int32_t ky_cont_filter(KyHandle contours, const char* feature, double min, double max);
KY_API int32_t ky_cont_sorted(KyHandle contours, KyHandle sorted, const char* feature, int32_t descending);
KY_API int32_t ky_cont_select(KyHandle contours, KyHandle selected, const char* feature, double min, double max);
KY_API int32_t ky_cont_affine(KyHandle contour, KyHandle transformed, KyHandle hom);
KY_API int32_t ky_cont_affineList(KyHandle contours, KyHandle transformed, KyHandle hom);

/* ---- calib */
KY_API int32_t ky_calib_genScaTab(KyHandle plate, int32_t rows, int32_t cols, double distance, double diameter, int32_t pixelsPerMm);
KY_API int32_t ky_calib_genChessTab(KyHandle plate, int32_t rows, int32_t cols, double squareSize, int32_t pixelsPerMm);
KY_API int32_t ky_calib_getScaPoints(KyHandle image, KyHandle points, int32_t rows, int32_t cols);
KY_API int32_t ky_calib_getChessPoints(KyHandle image, KyHandle points, int32_t rows, int32_t cols);
KY_API int32_t ky_calib_getBase(KyHandle points, KyHandle base, int32_t rows, int32_t cols);
KY_API int32_t ky_calib_calcPointsMapping(KyHandle imagePoints, KyHandle worldPoints, KyHandle mapping);
KY_API int32_t ky_calib_calcPointsMappingBase(KyHandle imagePoints, KyHandle worldPoints, KyHandle base, KyHandle mapping);
KY_API int32_t ky_calib_nPoints(KyHandle imagePoints, KyHandle worldPoints, KyHandle camParam, int32_t model);
KY_API int32_t ky_calib_pinHole(KyHandle imagePoints, KyHandle worldPoints, KyHandle camParam, double focus, double sx, double sy);
KY_API int32_t ky_calib_camera(KyHandle images, KyHandle camParam, int32_t rows, int32_t cols, double distance);
KY_API int32_t ky_calib_cameraPose(KyHandle camParam, KyHandle image, KyHandle posed, int32_t rows, int32_t cols, double distance);
KY_API int32_t ky_calib_changePose(KyHandle camParam, double dx, double dy, double dz, double alpha, double beta, double gamma);
KY_API int32_t ky_calib_getError(KyHandle camParam, double* meanError, double* maxError, double* stdError);
KY_API int32_t ky_calib_decomCamParam(KyHandle camParam, KyHandle intrinsic, int32_t maxCount, int32_t* count, double* values);
KY_API int32_t ky_calib_getPixScale(KyHandle camParam, double* scale);
KY_API int32_t ky_calib_undistortCamParam(KyHandle camParam, KyHandle undistorted);
KY_API int32_t ky_calib_genRectifyMap(KyHandle camParam, KyHandle map, int32_t width, int32_t height, double scale);
KY_API int32_t ky_calib_transImage(KyHandle camParam, double x, double y, double* row, double* col);
KY_API int32_t ky_calib_transWorld(KyHandle camParam, double row, double col, double* x, double* y);
KY_API int32_t ky_calib_transWorld2(KyHandle camParam, KyHandle contour, KyHandle world);
KY_API int32_t ky_calib_transWorld1(KyHandle camParam, KyHandle contours, KyHandle world);
KY_API int32_t ky_calib_transWorldPlanes(KyHandle camParam, double row, double col, double height, double* x, double* y);
KY_API int32_t ky_calib_undistort(KyHandle camParam, KyHandle image, KyHandle undistorted, int32_t interpolation);
KY_API int32_t ky_calib_getPoseEuler(KyHandle camParam, double* x, double* y, double* z, double* alpha, double* beta, double* gamma);
KY_API int32_t ky_calib_error(KyHandle camParam, KyHandle imagePoints, double* meanError, double* maxError, double* stdError);

/* ---- arith
 * Images (8-bit, 16-bit or float, 1 to 4 channels) and matrices (doubles),
 * element by element unless stated. Two inputs must agree in size,
 * channels and value type (KY_ERR_TYPE_MISMATCH). Results of images keep
 * the value type, saturated for integer types. Per-channel outputs
 * (double[4]) hold one value per channel, 0 for channels the input lacks.
 * Positions: x is the column, y the row, from 0. */
KY_API int32_t ky_arith_abs(KyHandle source, KyHandle result);
KY_API int32_t ky_arith_absDiff(KyHandle source1, KyHandle source2, KyHandle result);
KY_API int32_t ky_arith_scale(KyHandle source, KyHandle result, double factor, double offset);
KY_API int32_t ky_arith_addWeighted(KyHandle source1, KyHandle source2, KyHandle result, double weight1, double weight2, double offset);
KY_API int32_t ky_arith_mul(KyHandle source1, KyHandle source2, KyHandle result, double factor);
KY_API int32_t ky_arith_div(KyHandle source1, KyHandle source2, KyHandle result, double factor);
/* mask = 255 where source1 <mode> source2 holds, else 0, per channel (an
 * 8-bit image); mode 0 equal, 1 greater, 2 greater or equal, 3 less,
 * 4 less or equal, 5 not equal. */
KY_API int32_t ky_arith_compare(KyHandle source1, KyHandle source2, KyHandle mask, int32_t mode);
KY_API int32_t ky_arith_max(KyHandle source1, KyHandle source2, KyHandle result);
KY_API int32_t ky_arith_min(KyHandle source1, KyHandle source2, KyHandle result);
KY_API int32_t ky_arith_and(KyHandle source1, KyHandle source2, KyHandle result);
KY_API int32_t ky_arith_or(KyHandle source1, KyHandle source2, KyHandle result);
KY_API int32_t ky_arith_not(KyHandle source, KyHandle result);
KY_API int32_t ky_arith_xor(KyHandle source1, KyHandle source2, KyHandle result);
/* Norm of all values: type 0 largest absolute value, 1 sum of absolute
 * values (L1), 2 square root of the sum of squares (L2). */
KY_API int32_t ky_arith_norm(KyHandle source, int32_t type, double* norm);
KY_API int32_t ky_arith_transpose(KyHandle matrix, KyHandle transposed);
KY_API int32_t ky_arith_matrixMult(KyHandle matrix1, KyHandle matrix2, KyHandle product);
/* Inverse of a square matrix; method 0 Gaussian elimination, 1 singular
 * value decomposition (the pseudo-inverse, any shape), 2 Cholesky
 * (symmetric positive definite). A singular matrix: KY_ERR_SINGULAR. */
KY_API int32_t ky_arith_invert(KyHandle matrix, KyHandle inverse, int32_t method);
/* solution X of A X = B (B: one column per right-hand side); method as
 * ky_arith_invert, and 3 QR: the least-squares solution of an
 * overdetermined A (also with 1). */
KY_API int32_t ky_arith_solve(KyHandle matrixA, KyHandle matrixB, KyHandle solution, int32_t method);
KY_API int32_t ky_arith_determinant(KyHandle matrix, double* determinant);
KY_API int32_t ky_arith_nonZeroCount(KyHandle source, int32_t* count);
/* sums[4]: sum of the values of each channel. */
KY_API int32_t ky_arith_sum(KyHandle source, double* sums);
/* One value per row (statRow: a rows x 1 matrix) or per column (statCol:
 * 1 x cols): kind 0 sum, 1 mean, 2 maximum, 3 minimum. */
KY_API int32_t ky_arith_statRow(KyHandle matrix, KyHandle statistics, int32_t kind);
KY_API int32_t ky_arith_statCol(KyHandle matrix, KyHandle statistics, int32_t kind);
/* means[4]: mean of each channel. */
KY_API int32_t ky_arith_mean(KyHandle source, double* means);
/* means[4] and deviations[4] (population standard deviation, divided by
 * the count) of each channel. */
KY_API int32_t ky_arith_meanSdev(KyHandle source, double* means, double* deviations);
/* Smallest and largest value of a one-channel image or matrix and their
 * first positions in row order (x column, y row). */
KY_API int32_t ky_arith_minMaxLoc(KyHandle source, double* min, double* max, int32_t* minX, int32_t* minY, int32_t* maxX, int32_t* maxY);
/* Histogram of a one-channel image: a 1 x bins matrix of counts; bin k
 * counts the values v with low + k w <= v < low + (k + 1) w, w = (high -
 * low) / bins. bins 1 .. 2^20, low < high. */
KY_API int32_t ky_arith_hist(KyHandle image, KyHandle histogram, int32_t bins, double low, double high);
/* Value k of the target in row order (channels interleaved) = start +
 * k step, saturated to the value type; in place. */
KY_API int32_t ky_arith_fillRange(KyHandle target, double start, double step);
/* In place: uniform random values in [low, high), or normal ones of mean
 * and standard deviation sdev (saturated to the value type). */
KY_API int32_t ky_arith_randomFillU(KyHandle target, double low, double high);
KY_API int32_t ky_arith_randomFillN(KyHandle target, double mean, double sdev);
/* ky_arith_meanSdev over the pixels of the image inside the region
 * (KY_ERR_EMPTY_OBJECT when none is). */
KY_API int32_t ky_arith_meanSdevRe(KyHandle image, KyHandle region, double* means, double* deviations);
/* ky_arith_invert with method 0. */
KY_API int32_t ky_arith_invert1(KyHandle matrix, KyHandle inverse);

/* ---- dra
 * Drawing into an 8-bit, 16-bit or float image in place (1 to 4
 * channels). Positions are (row, column) with pixel centres at whole
 * numbers, drawn to 1/16 pixel; angles are radians, counter-clockwise on
 * the screen, 0 along the column axis. colour: byte 0 (lowest) the grey
 * value or red, byte 1 green, byte 2 blue, byte 3 the fourth channel;
 * 16-bit images receive byte x 257, float images the byte. thickness:
 * 1 .. 255 pixels wide outlines (0 counts as 1); negative fills closed
 * shapes (KY_ERR_BAD_ARGUMENT for lines and arrows). The integer library
 * parameter "DrawAntiAlias" (0) smooths the edges of 8-bit images when
 * nonzero. Coordinates beyond +-2^22, NaN or infinite values:
 * KY_ERR_BAD_ARGUMENT. */
/* points: a matrix of (row, column) rows or a contour; each point a dot
 * of size pixels across (1: the pixel nearest to it). */
KY_API int32_t ky_dra_points(KyHandle image, KyHandle points, uint32_t colour, int32_t size);
/* Line from (row1, col1) to (row2, col2). */
KY_API int32_t ky_dra_line(KyHandle image, double row1, double col1, double row2, double col2, uint32_t colour, int32_t thickness);
/* Axis-parallel rectangle with the corners (row1, col1), (row2, col2). */
KY_API int32_t ky_dra_rect(KyHandle image, double row1, double col1, double row2, double col2, uint32_t colour, int32_t thickness);
/* Rectangle centred on (row, col), half lengths len1 along phi and len2
 * across it. */
KY_API int32_t ky_dra_rect2(KyHandle image, double row, double col, double phi, double len1, double len2, uint32_t colour, int32_t thickness);
/* Circle of radius pixels around (row, col). */
KY_API int32_t ky_dra_circle(KyHandle image, double row, double col, double radius, uint32_t colour, int32_t thickness);
/* Ellipse with half axes radius1 along phi and radius2 across it. */
KY_API int32_t ky_dra_ellipse(KyHandle image, double row, double col, double phi, double radius1, double radius2, uint32_t colour, int32_t thickness);
/* Arc of that ellipse from startPhi to endPhi counter-clockwise, the angles
 * measured from the axis radius1; filled: the sector. */
KY_API int32_t ky_dra_ellipseArc(KyHandle image, double row, double col, double phi, double radius1, double radius2, double startPhi, double endPhi, uint32_t colour, int32_t thickness);
/* Circular arc from point 1 through point 2 to point 3 (KY_ERR_BAD_ARGUMENT
 * when they lie on a line). */
KY_API int32_t ky_dra_ellipseArcByPts(KyHandle image, double row1, double col1, double row2, double col2, double row3, double col3, uint32_t colour, int32_t thickness);
/* Closed polygon through the points (matrix rows of row, column, or a
 * contour). */
KY_API int32_t ky_dra_polygon(KyHandle image, KyHandle points, uint32_t colour, int32_t thickness);
/* A contour (closed ones closed; filled when closed and thickness < 0),
 * or every contour of a list. */
KY_API int32_t ky_dra_contour(KyHandle image, KyHandle contour, uint32_t colour, int32_t thickness);
KY_API int32_t ky_dra_contourList(KyHandle image, KyHandle contours, uint32_t colour, int32_t thickness);
/* Line from point 1 with a head at point 2 (8 pixels or 3 widths long, at
 * most half the arrow). */
KY_API int32_t ky_dra_arrow(KyHandle image, double row1, double col1, double row2, double col2, uint32_t colour, int32_t thickness);
/* Marker of size pixels centred on (row, col), one pixel wide: shape 0
 * cross, 1 diagonal cross, 2 star, 3 diamond, 4 square, 5 triangle
 * pointing up, 6 triangle pointing down. */
KY_API int32_t ky_dra_marker(KyHandle image, double row, double col, int32_t shape, int32_t size, uint32_t colour);
/* Text (UTF-8, one line, at most 4096 bytes) in a FreeType font of
 * fontSize pixels (4 .. 1024). textSize: width of its advances, height
 * above the baseline, baseline: depth below it, in pixels. text: draws it
 * with the top-left pixel of that box at (row, col). The font is the file
 * of the text library parameter "DrawFont" when set, else the first
 * TrueType or OpenType font under /usr/share/fonts (DejaVu Sans first);
 * KY_ERR_NO_FONT when there is none. */
KY_API int32_t ky_dra_textSize(int32_t fontSize, const char* text, int32_t* width, int32_t* height, int32_t* baseline);
KY_API int32_t ky_dra_text(KyHandle image, double row, double col, int32_t fontSize, uint32_t colour, const char* text);
/* Inside the region: pixel = (1 - alpha) pixel + alpha colour, alpha in
 * [0, 1]. */
KY_API int32_t ky_dra_mask(KyHandle image, KyHandle region, uint32_t colour, double alpha);
/* The pixels of a region (or of each region of a list) set to the colour;
 * filled 0: only the pixels with a 4-neighbour outside the region. */
KY_API int32_t ky_dra_region(KyHandle image, KyHandle region, uint32_t colour, int32_t filled);
KY_API int32_t ky_dra_regionList(KyHandle image, KyHandle regions, uint32_t colour, int32_t filled);
/* field: an image of at least 2 channels, channel 0 the column and
 * channel 1 the row displacement; a line from every step-th pixel (from
 * step / 2) to that pixel displaced. */
KY_API int32_t ky_dra_mapVectorField(KyHandle image, KyHandle field, uint32_t colour, int32_t step);
KY_API int32_t ky_dra_measurer(KyHandle image, KyHandle measurer, uint32_t colour, int32_t thickness);
KY_API int32_t ky_dra_shapeMatch(KyHandle image, KyHandle model, KyHandle matches, uint32_t colour);
KY_API int32_t ky_dra_shapesMatch(KyHandle image, KyHandle model, KyHandle matches, uint32_t colour);

/* ---- match */
KY_API int32_t ky_match_contCreate(KyHandle templ, KyHandle model, int32_t levels, double angleStart, double angleExtent, double minContrast);
KY_API int32_t ky_match_contCreateScale(KyHandle templ, KyHandle model, int32_t levels, double angleStart, double angleExtent, double scaleMin, double scaleMax);
KY_API int32_t ky_match_contFind(KyHandle image, KyHandle model, KyHandle matches, double minScore, int32_t maxMatches);
KY_API int32_t ky_match_contFindRe(KyHandle image, KyHandle model, KyHandle region, KyHandle matches, double minScore, int32_t maxMatches);
KY_API int32_t ky_match_contFindState(KyHandle image, KyHandle model, KyHandle state, KyHandle matches, double minScore, int32_t maxMatches);
KY_API int32_t ky_match_contFindReState(KyHandle image, KyHandle model, KyHandle region, KyHandle state, KyHandle matches, double minScore, int32_t maxMatches);
KY_API int32_t ky_match_contFinds(KyHandle image, KyHandle models, KyHandle matches, double minScore, int32_t maxMatches);
KY_API int32_t ky_match_contFindsRe(KyHandle image, KyHandle models, KyHandle region, KyHandle matches, double minScore, int32_t maxMatches);
KY_API int32_t ky_match_contFindsState(KyHandle image, KyHandle models, KyHandle state, KyHandle matches, double minScore, int32_t maxMatches);
KY_API int32_t ky_match_contFindsReState(KyHandle image, KyHandle models, KyHandle region, KyHandle state, KyHandle matches, double minScore, int32_t maxMatches);
KY_API int32_t ky_match_shapeAllParams(KyHandle model, double* angleStart, double* angleExtent, double* angleStep, double* scaleMin, double* scaleMax, double* scaleStep, int32_t* levels, int32_t* metric, double* minContrast, int32_t* contrast, int32_t* points);
KY_API int32_t ky_match_shapeTemplSize(KyHandle model, int32_t* width, int32_t* height);
KY_API int32_t ky_match_shapeTempl(KyHandle model, KyHandle* templ);
KY_API int32_t ky_match_shapeRegion(KyHandle model, KyHandle* region);
KY_API int32_t ky_match_contFindsLoop(KyHandle image, KyHandle models, KyHandle state, KyHandle matches, double minScore, int32_t maxMatches);
KY_API int32_t ky_match_contFindLoop(KyHandle image, KyHandle models, KyHandle state, KyHandle matches, double minScore, int32_t maxMatches);
KY_API int32_t ky_match_patternCreate(KyHandle templ, KyHandle model, int32_t levels, double angleStart, double angleExtent);
KY_API int32_t ky_match_patternFind(KyHandle image, KyHandle model, KyHandle matches, double minScore, int32_t maxMatches);
KY_API int32_t ky_match_patternFeatures(KyHandle model, KyHandle features);
KY_API int32_t ky_match_patternParams(KyHandle model, int32_t* levels, int32_t* features, int32_t* points);
KY_API int32_t ky_match_fastCreate(KyHandle templ, KyHandle model, int32_t levels, double angleStart, double angleExtent);
KY_API int32_t ky_match_fastFindReState(KyHandle image, KyHandle model, KyHandle region, KyHandle state, KyHandle matches, double minScore, int32_t maxMatches);
KY_API int32_t ky_match_fastParams(KyHandle model, int32_t* levels, int32_t* width, int32_t* height);
KY_API int32_t ky_match_fastContours(KyHandle model, KyHandle contours);
KY_API int32_t ky_match_selectNoOverlap(KyHandle matches, KyHandle selected, double maxOverlap);
KY_API int32_t ky_match_shapeClutterEnable(KyHandle model, int32_t enable);
KY_API int32_t ky_match_fastClutterEnable(KyHandle model, int32_t enable);
KY_API int32_t ky_match_shapeSetClutter(KyHandle model, KyHandle region, double contrast);
KY_API int32_t ky_match_fastSetClutter(KyHandle model, KyHandle region, double contrast);
KY_API int32_t ky_match_shapeGetClutter(KyHandle model, KyHandle region, double* contrast, double* weight, double* row, double* col);
KY_API int32_t ky_match_fastGetClutter(KyHandle model, KyHandle region, double* contrast, double* weight, double* row, double* col);
KY_API int32_t ky_match_fastImageSize(KyHandle model, int32_t* width, int32_t* height);
KY_API int32_t ky_match_patternGetImageSize(KyHandle model, int32_t* width, int32_t* height);
KY_API int32_t ky_match_fastImage(KyHandle model, KyHandle* image);
KY_API int32_t ky_match_patternGetImage(KyHandle model, KyHandle* image);
KY_API int32_t ky_match_fastRegion(KyHandle model, KyHandle* region);
KY_API int32_t ky_match_patternGetRegion(KyHandle model, KyHandle* region);
KY_API int32_t ky_match_shapeSetOrigin(KyHandle model, double row, double col);
KY_API int32_t ky_match_shapeGetOrigin(KyHandle model, double* row, double* col);
KY_API int32_t ky_match_fastTempl(KyHandle image, KyHandle templ, double* score);
KY_API int32_t ky_match_bestTempl(KyHandle image, KyHandle templ, int32_t method, double* row, double* col, double* score);
KY_API int32_t ky_match_multiTempl(KyHandle image, KyHandle templ, KyHandle matches, double minScore, int32_t maxMatches);
KY_API int32_t ky_match_shapeParams(KyHandle model, double* angleStart, double* angleExtent, double* angleStep, double* minContrast, int32_t* levels, int32_t* points);
KY_API int32_t ky_match_shapeDefParams(KyHandle templ, double* angleStep, double* minContrast, int32_t* levels, int32_t* points);
KY_API int32_t ky_match_shapeCreateRe(KyHandle templ, KyHandle region, KyHandle model, int32_t levels, double angleStart, double angleExtent, double minContrast);
KY_API int32_t ky_match_shapeCreate(KyHandle templ, KyHandle model, int32_t levels, double angleStart, double angleExtent, double minContrast);
KY_API int32_t ky_match_shapeFind(KyHandle image, KyHandle model, KyHandle matches, double minScore, int32_t maxMatches);
KY_API int32_t ky_match_shapeFinds(KyHandle image, KyHandle models, KyHandle matches, double minScore, int32_t maxMatches);
KY_API int32_t ky_match_shapeFindState(KyHandle image, KyHandle model, KyHandle state, KyHandle matches, double minScore, int32_t maxMatches);
KY_API int32_t ky_match_shapeFindsState(KyHandle image, KyHandle models, KyHandle state, KyHandle matches, double minScore, int32_t maxMatches);
KY_API int32_t ky_match_shapeContours(KyHandle model, KyHandle contours, int32_t level);
KY_API int32_t ky_match_nccCreateRe(KyHandle templ, KyHandle region, KyHandle model, int32_t levels, double angleStart, double angleExtent);
KY_API int32_t ky_match_nccCreate(KyHandle templ, KyHandle model, int32_t levels, double angleStart, double angleExtent);
KY_API int32_t ky_match_nccFind(KyHandle image, KyHandle model, KyHandle matches, double minScore, int32_t maxMatches);
KY_API int32_t ky_match_nccTempl(KyHandle model, KyHandle* templ);
KY_API int32_t ky_match_nccRegion(KyHandle model, KyHandle* region);
KY_API int32_t ky_match_nccParams(KyHandle model, double* angleStart, double* angleExtent, double* angleStep, int32_t* levels, int32_t* points);

/* ---- meas */
KY_API int32_t ky_meas_genRect(KyHandle measure, double row1, double col1, double row2, double col2, int32_t interpolation);
KY_API int32_t ky_meas_genRect2(KyHandle measure, double row, double col, double phi, double len1, double len2, int32_t interpolation);
KY_API int32_t ky_meas_genArc(KyHandle measure, double row, double col, double radius, double startPhi, double extent, double annulus, int32_t interpolation);
KY_API int32_t ky_meas_projection(KyHandle image, KyHandle measure, KyHandle profile);
KY_API int32_t ky_meas_pos(KyHandle image, KyHandle measure, KyHandle edges, double sigma, double threshold, int32_t transition);
KY_API int32_t ky_meas_pairs(KyHandle image, KyHandle measure, KyHandle pairs, double sigma, double threshold, int32_t transition);
KY_API int32_t ky_meas_peak(KyHandle image, KyHandle measure, double* row, double* col, double* amplitude, double* distance);
KY_API int32_t ky_meas_size(KyHandle image, KyHandle measure, double* rowStart, double* colStart, double* rowEnd, double* colEnd, double* width, double* distance);
KY_API int32_t ky_meas_genLineMr(KyHandle measure, double row1, double col1, double row2, double col2, int32_t regions, double length, double width);
KY_API int32_t ky_meas_genCircleMr(KyHandle measure, double row, double col, double radius, int32_t regions, double length, double width);
KY_API int32_t ky_meas_genRect2Mr(KyHandle measure, double row, double col, double phi, double len1, double len2, int32_t regions, double length, double width);
KY_API int32_t ky_meas_getRoiParam(KyHandle measure, double* parameters);
KY_API int32_t ky_meas_setAdvParam(KyHandle measure, double sigma, double threshold, int32_t transition, int32_t select);
KY_API int32_t ky_meas_getAdvParam(KyHandle measure, double* sigma, double* threshold, int32_t* transition, int32_t* select);
KY_API int32_t ky_meas_setFitParam(KyHandle measure, int32_t method, double clipping, int32_t iterations, double minScore);
KY_API int32_t ky_meas_getFitParam(KyHandle measure, int32_t* method, int32_t* iterations, double* clipping, double* minScore);
KY_API int32_t ky_meas_edge(KyHandle image, KyHandle measure, KyHandle edges);
KY_API int32_t ky_meas_line(KyHandle image, KyHandle measure, KyHandle points, double* row1, double* col1, double* row2, double* col2);
KY_API int32_t ky_meas_circle(KyHandle image, KyHandle measure, KyHandle points, double* row, double* col, double* radius);
KY_API int32_t ky_meas_correct(KyHandle measure, KyHandle hom, KyHandle corrected);
KY_API int32_t ky_meas_createLine(KyHandle measure, double row1, double col1, double row2, double col2, double length, double width);
KY_API int32_t ky_meas_createLine2(KyHandle measure, double row1, double col1, double row2, double col2, double length, double width, int32_t regions);
KY_API int32_t ky_meas_createCircle(KyHandle measure, double row, double col, double radius, double length, double width);
KY_API int32_t ky_meas_createCircle2(KyHandle measure, double row, double col, double radius, double length, double width, int32_t regions);
KY_API int32_t ky_meas_createRect2(KyHandle measure, double row, double col, double phi, double len1, double len2, double length, double width);
KY_API int32_t ky_meas_createRect2P(KyHandle measure, double row, double col, double phi, double len1, double len2, double length, double width, int32_t regions);
KY_API int32_t ky_meas_createEllipse(KyHandle measure, double row, double col, double phi, double radius1, double radius2, double length, double width);
KY_API int32_t ky_meas_createContour(KyHandle measure, KyHandle contour, double length, double width);
KY_API int32_t ky_meas_getContours(KyHandle measure, KyHandle contours);
KY_API int32_t ky_meas_shapeParam(KyHandle measure, int32_t maxCount, int32_t* count, double* values);
KY_API int32_t ky_meas_getParam(KyHandle measure, const char* name, double* value);
KY_API int32_t ky_meas_setParam(KyHandle measure, const char* name, double value);
KY_API int32_t ky_meas_rect2(KyHandle image, KyHandle measure, KyHandle points, double* row, double* col, double* phi, double* len1, double* len2);
KY_API int32_t ky_meas_ellipse(KyHandle image, KyHandle measure, KyHandle points, double* row, double* col, double* phi, double* radius1, double* radius2);
KY_API int32_t ky_meas_line2(KyHandle image, KyHandle measure, KyHandle points, double* result);
KY_API int32_t ky_meas_circle2(KyHandle image, KyHandle measure, KyHandle points, double* result);
KY_API int32_t ky_meas_contPath(KyHandle measure, KyHandle path);
KY_API int32_t ky_meas_mrType(KyHandle measure);
KY_API int32_t ky_meas_lineTrend(KyHandle image, KyHandle measure, KyHandle trend);
KY_API int32_t ky_meas_circleTrend(KyHandle image, KyHandle measure, KyHandle trend);
KY_API int32_t ky_meas_contTrend(KyHandle image, KyHandle measure, KyHandle trend);
KY_API int32_t ky_meas_line2Trend(KyHandle image, KyHandle measure, KyHandle trend);
KY_API int32_t ky_meas_circle2Trend(KyHandle image, KyHandle measure, KyHandle trend);
KY_API int32_t ky_meas_cont2Trend(KyHandle image, KyHandle measure, KyHandle trend);

/* ---- def */
KY_API int32_t ky_def_getObjectType(KyHandle result, int32_t index);
KY_API int32_t ky_def_getObject(KyHandle result, KyHandle object, int32_t index);
KY_API int32_t ky_def_getValue(KyHandle result, int32_t index, int32_t maxCount, int32_t* count, double* values);
KY_API int32_t ky_def_getInfoType(KyHandle result, const char* name);
KY_API int32_t ky_def_getInfo(KyHandle result, KyHandle info, const char* name);
KY_API int32_t ky_def_detectSurface(KyHandle image, KyHandle region, KyHandle result, double sensitivity, int32_t mode);
KY_API int32_t ky_def_createMr(KyHandle image, KyHandle model, int32_t mode);
KY_API int32_t ky_def_createMrCont2(KyHandle image, KyHandle contour, KyHandle model, int32_t mode);
KY_API int32_t ky_def_setParamMr(KyHandle model, const char* name, double value);
KY_API int32_t ky_def_getParamMr(KyHandle model, const char* name, double* value);
KY_API int32_t ky_def_setMrHandleMr(KyHandle model, KyHandle measure);
KY_API int32_t ky_def_applyMr(KyHandle image, KyHandle model, KyHandle result);
KY_API int32_t ky_def_getResult(KyHandle result, KyHandle defects, int32_t kind);

/* ---- clr */
KY_API int32_t ky_clr_genModel(KyHandle image, KyHandle model, int32_t colourSpace);
KY_API int32_t ky_clr_genModelByRe(KyHandle image, KyHandle region, KyHandle model, int32_t colourSpace);
KY_API int32_t ky_clr_getModelParam(KyHandle model, double* tolerance, double* weight, int32_t* colourSpace, int32_t* classes, int32_t* samples, char* name, int32_t maxLen);
KY_API int32_t ky_clr_modelsThreshold(KyHandle image, KyHandle models, KyHandle region, double tolerance);
KY_API int32_t ky_clr_modelThreshold(KyHandle image, KyHandle models, KyHandle region, double tolerance);
KY_API int32_t ky_clr_modelClassify(KyHandle image, KyHandle models, KyHandle region, int32_t* classIndex, char* className, int32_t maxLen);

/* ---- tk */
KY_API int32_t ky_tk_mat2dAddReflect(KyHandle hom, double row1, double col1, double row2, double col2);
KY_API int32_t ky_tk_mat2dAddSlant(KyHandle hom, double theta, int32_t axis, double row, double col);
KY_API int32_t ky_tk_mat2dAddTranslate(KyHandle hom, double dRow, double dCol);
KY_API int32_t ky_tk_mat2dAddRotate(KyHandle hom, double phi, double row, double col);
KY_API int32_t ky_tk_mat2dAddScale(KyHandle hom, double scaleRow, double scaleCol, double row, double col);
KY_API int32_t ky_tk_getRigidVector(KyHandle hom, double row1, double col1, double phi1, double row2, double col2, double phi2);
KY_API int32_t ky_tk_getRigid(KyHandle points1, KyHandle points2, KyHandle hom);
KY_API int32_t ky_tk_getSimilarityParam(KyHandle hom, double row, double col, double phi, double scale);
KY_API int32_t ky_tk_getSimilarity(KyHandle points1, KyHandle points2, KyHandle hom);
KY_API int32_t ky_tk_getAffine(KyHandle points1, KyHandle points2, KyHandle hom);
KY_API int32_t ky_tk_affineToParam(KyHandle hom, double* scaleRow, double* scaleCol, double* phi, double* theta, double* dRow, double* dCol);
KY_API int32_t ky_tk_affineTrans(KyHandle hom, KyHandle points, int32_t maxCount, int32_t* count, double* transformed);
KY_API int32_t ky_tk_genCorrection(KyHandle points1, KyHandle points2, KyHandle correction, int32_t method);
KY_API int32_t ky_tk_applyCorrection(KyHandle correction, KyHandle points);
KY_API int32_t ky_tk_rect2Correct(KyHandle correction, double row, double col, double phi, double len1, double len2, double* rowOut, double* colOut, double* phiOut, double* len1Out, double* len2Out);
KY_API int32_t ky_tk_sectCorrect(KyHandle correction, double row1, double col1, double row2, double col2, double* result);
KY_API int32_t ky_tk_vectorCorrect(KyHandle correction, double row, double col, double phi, double* rowOut, double* colOut, double* phiOut);
KY_API int32_t ky_tk_distanceContEx(KyHandle contour1, KyHandle contour2, double* min, double* max, double* mean, double* row, double* col);
KY_API int32_t ky_tk_distanceContP(KyHandle contour, double row, double col, double* distance);
KY_API int32_t ky_tk_distanceContPEx(KyHandle contour, double row, double col, double* distance, double* rowNear, double* colNear);
KY_API int32_t ky_tk_intersectRect2(KyHandle points, double row1, double col1, double phi1, double len11, double len21, double row2, double col2, double phi2, double len12, double len22);
KY_API int32_t ky_tk_fitLineEx_B(KyHandle points, int32_t method, double* row1, double* col1, double* row2, double* col2);
KY_API int32_t ky_tk_fitCircleEx_B(KyHandle points, int32_t method, double* row, double* col, double* radius);
KY_API int32_t ky_tk_fitEllipse(KyHandle points, int32_t method, double* row, double* col, double* phi, double* radius1, double* radius2);
KY_API int32_t ky_tk_fitPolyn(KyHandle points, int32_t degree, int32_t maxCount, int32_t* count, double* coefficients);

/* ---- code */
KY_API int32_t ky_code_maskBar(KyHandle image, KyHandle region, int32_t* found);
KY_API int32_t ky_code_read(KyHandle image, KyHandle codes, int32_t type, int32_t maxCodes);
KY_API int32_t ky_code_string(KyHandle codes, int32_t index, char* text, int32_t maxLen);
KY_API int32_t ky_code_type(KyHandle codes, int32_t index, int32_t* type);
KY_API int32_t ky_code_typeString(KyHandle codes, int32_t index, char* text, int32_t maxLen);
KY_API int32_t ky_code_pos(KyHandle codes, int32_t index, double* corners);
KY_API int32_t ky_code_DMNRead(KyHandle image, KyHandle codes, int32_t maxCodes);
KY_API int32_t ky_code_DMDotRead(KyHandle image, KyHandle codes, int32_t maxCodes);

/* ---- ocr */
KY_API int32_t ky_ocr_segSetParam(KyHandle parameters, int32_t method, int32_t minWidth, int32_t maxWidth, int32_t minHeight, int32_t maxHeight);
KY_API int32_t ky_ocr_segChar(KyHandle image, KyHandle region, KyHandle parameters, KyHandle samples);
KY_API int32_t ky_ocr_sampleAppend(KyHandle image, KyHandle region, KyHandle samples, const char* className);
KY_API int32_t ky_ocr_sampleRemove(KyHandle samples, int32_t index);
KY_API int32_t ky_ocr_sampleClear(KyHandle samples);
KY_API int32_t ky_ocr_sampleCount(KyHandle samples, int32_t* count);
KY_API int32_t ky_ocr_sampleImage(KyHandle samples, int32_t index, KyHandle* image);
KY_API int32_t ky_ocr_sampleClass(KyHandle samples, int32_t index, char* className, int32_t maxLen);
KY_API int32_t ky_ocr_sampleRect2(KyHandle samples, int32_t index, double* row, double* col, double* phi, double* len1, double* len2);
KY_API int32_t ky_ocr_classCount(KyHandle classifier, int32_t* count);
KY_API int32_t ky_ocr_classToName(KyHandle classifier, int32_t classId, char* name, int32_t maxLen);
KY_API int32_t ky_ocr_classToId(KyHandle classifier, const char* name, int32_t* classId);
KY_API int32_t ky_ocr_svmCreate(KyHandle classifier, int32_t width, int32_t height, int32_t features);
KY_API int32_t ky_ocr_svmTrain(KyHandle samples, KyHandle classifier, double tolerance);
KY_API int32_t ky_ocr_svmClassify(KyHandle classifier, KyHandle image, KyHandle region, char* className, int32_t maxLen);
KY_API int32_t ky_ocr_mlpCreate(KyHandle classifier, int32_t width, int32_t height, int32_t hidden);
KY_API int32_t ky_ocr_mlpTrain(KyHandle samples, KyHandle classifier, int32_t iterations, double tolerance);
KY_API int32_t ky_ocr_mlpClassify(KyHandle classifier, KyHandle image, KyHandle region, char* className, int32_t maxLen);

/* ---- feat
 * Hough transforms of an 8-bit one-channel image. */
/* Lines through the nonzero pixels of edges with at least threshold
 * votes, strongest first. rho: distance step in pixels, theta: angle step
 * in radians (0 < theta <= pi). lines: one row per line, columns
 * distance, angle, votes: the line holds the points with column cos(angle)
 * + row sin(angle) = distance, the angle in [0, pi) turning from the column
 * axis towards the row axis (clockwise on the screen), the distance from
 * the centre of pixel (0, 0). */
KY_API int32_t ky_feat_houghLine(KyHandle edges, KyHandle lines, double rho, double theta, int32_t threshold);
/* Circles by the gradient Hough transform: minDistance between centres,
 * param1 the upper Canny threshold, param2 the accumulator threshold
 * (smaller finds more), radii minRadius .. maxRadius (0: up to the image
 * size). circles: one row per circle, columns row, column, radius, votes,
 * strongest first. */
KY_API int32_t ky_feat_houghCircle(KyHandle image, KyHandle circles, double minDistance, double param1, double param2, int32_t minRadius, int32_t maxRadius);

/* ---- frm */
/* Inserts `rows` rows of values (rows x columns doubles in row order)
 * so that the first of them becomes row position (0 .. rows; -1 or rows
 * appends). flags and reserved are not used. The matrix must have columns. */
KY_API int32_t ky_frm_insertMatrixRows(KyHandle matrix, int32_t position, int32_t flags, int32_t reserved, int32_t rows, const double* values);
/* Deletes count rows from row first on (first + count <= rows). */
KY_API int32_t ky_frm_deleteMatrixRows(KyHandle matrix, int32_t first, int32_t count);

/* ---- test */
/* Compares two objects of the same type element by element: images and
 * matrices (same size, channels and value type) by value, contours (same
 * point count and closing) by point distance, regions by pixels, lists
 * element by element, NCC models by settings, template and domain.
 * equal: 1 when nothing differs by more than tolerance (>= 0);
 * differences: values, points or pixels that do, -1 when the types or
 * shapes differ; maxDifference: the largest difference found (regions: 1
 * when they differ). Other types: KY_ERR_NOT_SUPPORTED. */
KY_API int32_t ky_test_objComp(KyHandle object1, KyHandle object2, double tolerance, int32_t* equal, int32_t* differences, double* maxDifference);

/* ---- lp */
KY_API int32_t ky_lp_shapeCreate(KyHandle templ, KyHandle shape, int32_t levels, double minContrast);
KY_API int32_t ky_lp_shapeFind(KyHandle image, KyHandle shape, KyHandle matches, double minScore, int32_t maxMatches);

#ifdef __cplusplus
}
#endif

#endif
