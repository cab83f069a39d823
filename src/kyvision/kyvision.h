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
    KY_TYPE_FILE_LIST = 44,
    KY_TYPE_MUTEX = 47,
    KY_TYPE_PTR_LIST = 58,
    KY_TYPE_PTR_OBJ = 59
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

#ifdef __cplusplus
}
#endif

#endif
