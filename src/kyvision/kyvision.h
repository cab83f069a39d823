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
 *  - Pixel centres lie at integer coordinates: the pixel in row r, column c
 *    covers r-0.5..r+0.5 and c-0.5..c+0.5. Sub-pixel positions (contours,
 *    fits, matches) use the same frame. Indices count from 0.
 *  - Lengths and distances are in pixels, except the world coordinates of
 *    calibration (millimetres).
 *  - Matrices hold doubles, rows x cols in row order. A matrix of points
 *    has one point per row, its columns row then column; result matrices
 *    (matches, edges) have one result per row, columns as each operation
 *    says.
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

/* A point as (row, column), in pixels. Arrays of points are arrays of this
 * record: an operation that reads `count` points reads 16 * count bytes. */
typedef struct KyPointRC {
    double row;
    double col;
} KyPointRC;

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

/* Starts the library. param may be null; its dataDir, when set, becomes
 * the parameters "DataDir" and "DefDataDir". */
KY_API int32_t ky_sys_init(const KySysInitParam* param);
/* Ends the use of the library; ky_sys_init starts it again. */
KY_API int32_t ky_sys_exit(void);
/* Forgets the library's own state: parameters return to their defaults.
 * Objects stay valid. */
KY_API int32_t ky_sys_reset(void);
/* Pauses the calling thread for the given milliseconds;
 * KY_ERR_BAD_ARGUMENT below 0. */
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
/* New empty object of a type code (KY_TYPE_...); 0 for an unknown type. */
KY_API KyHandle ky_obj_create(int32_t type);
/* Releases the object and sets *handle to 0. */
KY_API int32_t ky_obj_release(KyHandle* handle);
/* Type code of the object, 0 for an invalid handle. */
KY_API int32_t ky_obj_type(KyHandle handle);
/* Deep copy of src into dst; dst must have the same type. */
KY_API int32_t ky_obj_copy(KyHandle src, KyHandle dst);
/* Empties the object; it keeps its handle and type. */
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
/* Makes ptrObj share element index (from 0) of the pointer list. */
KY_API int32_t ky_ptr_listGet(KyHandle ptrList, KyHandle ptrObj, int32_t index);
/* position -1 (or the count) appends */
KY_API int32_t ky_ptr_listInsert(KyHandle ptrObj, KyHandle ptrList, int32_t position);
/* Removes element position (from 0); the object lives on while another
 * holder shares it. */
KY_API int32_t ky_ptr_listDelete(KyHandle ptrList, int32_t position);
/* Appends the source's elements (shared from a pointer list or pointer
 * object, copied from a plain list or a single object). */
KY_API int32_t ky_ptr_listExtend(KyHandle source, KyHandle ptrList);
/* dst becomes the elements [start, end) of source; end -1 = to the end. */
KY_API int32_t ky_ptr_listSlice(KyHandle source, KyHandle ptrList, int32_t start, int32_t end);
/* Elements of a pointer list, 0 for any other handle. */
KY_API int32_t ky_ptr_listCount(KyHandle ptrList);

/* ----------------------------------------------------------------- list */
/* Handle of element index (from 0) of a list; the element stays the list's
 * (not to be released). 0 when out of range or not a list. */
KY_API KyHandle ky_list_get(KyHandle list, int32_t index);
/* elements of a list, 1 for another non-empty object, 0 otherwise */
KY_API int32_t ky_list_count_o(KyHandle handle);
/* Appends a copy of the object. */
KY_API int32_t ky_list_append(KyHandle list, KyHandle object);

/* ---------------------------------------------------------------- image */
/* New image of width x height pixels, channels 1..4, dataType KY_U8, KY_U16
 * or KY_F32, every value set to value (saturated to the type). */
KY_API int32_t ky_img_genConst(KyHandle img, int32_t width, int32_t height, int32_t channels, int32_t dataType,
                               double value);
/* Copies rows of rowBytes bytes from data (rowBytes 0: packed). */
KY_API int32_t ky_img_genData(KyHandle img, int32_t width, int32_t height, int32_t channels, int32_t dataType,
                              const void* data, int64_t rowBytes);
/* Address of the first row and the distance between rows. The address
 * stays valid until the image is changed or released. */
KY_API int32_t ky_img_getPointer(KyHandle img, void** data, int64_t* rowBytes);
/* Deep copy of src into dst (type and size of src). */
KY_API int32_t ky_img_copy(KyHandle src, KyHandle dst);
/* Sets every value of every channel (saturated to the type). */
KY_API int32_t ky_img_setConst(KyHandle img, double value);
/* Same values seen with other dimensions: width*height*channels unchanged. */
KY_API int32_t ky_img_reshape(KyHandle img, int32_t width, int32_t height, int32_t channels);
/* Width in pixels (columns); 0 for an empty image or invalid handle. */
KY_API int32_t ky_img_width(KyHandle img);
/* Height in pixels (rows); 0 for an empty image or invalid handle. */
KY_API int32_t ky_img_height(KyHandle img);
/* Channels (1..4); 0 for an empty image or invalid handle. */
KY_API int32_t ky_img_channels(KyHandle img);
/* KY_U8, KY_U16 or KY_F32; 0 for an empty image or invalid handle. */
KY_API int32_t ky_img_dataType(KyHandle img);
/* Bytes of one channel value (1, 2 or 4); 0 for an empty image. */
KY_API int32_t ky_img_valueSize(KyHandle img);
/* 1 when the image holds pixels, 0 otherwise. */
KY_API int32_t ky_img_isValid(KyHandle img);
/* Size and type; rowBytes = width x channels x value size (packed),
 * totalBytes = rowBytes x height. */
KY_API int32_t ky_img_info(KyHandle img, int32_t* width, int32_t* height, int32_t* channels, int32_t* dataType,
                           int32_t* rowBytes, int32_t* totalBytes);
/* Value of channel `channel` at column x, row y (from 0); KY_ERR_OUT_OF_RANGE
 * outside the image. */
KY_API int32_t ky_img_getValue(KyHandle img, int32_t x, int32_t y, int32_t channel, double* value);
/* Sets one value (saturated to the type); KY_ERR_OUT_OF_RANGE outside. */
KY_API int32_t ky_img_setValue(KyHandle img, int32_t x, int32_t y, int32_t channel, double value);
/* all channels; channels beyond the image's read as 0 */
KY_API int32_t ky_img_getElement(KyHandle img, int32_t x, int32_t y, double values[4]);
KY_API int32_t ky_img_setElement(KyHandle img, int32_t x, int32_t y, const double values[4]);
/* dst = the part of src from column x, row y of width x height pixels, cut
 * at src's border; KY_ERR_OUT_OF_RANGE when nothing is left. */
KY_API int32_t ky_img_getSub(KyHandle src, KyHandle dst, int32_t x, int32_t y, int32_t width, int32_t height);
/* Pastes src into dst at (x, y), cut at dst's border; same type needed. */
KY_API int32_t ky_img_setSub(KyHandle dst, KyHandle src, int32_t x, int32_t y);
/* dst = channel `channel` (from 0) of src as a 1-channel image. */
KY_API int32_t ky_img_getChannel(KyHandle src, KyHandle dst, int32_t channel);
/* Bilinear interpolation at column x, row y; pixel centres lie at integer
 * coordinates, so 0 <= x <= width-1 and 0 <= y <= height-1 are required. */
KY_API int32_t ky_img_getValueSubPix(KyHandle img, double x, double y, int32_t channel, double* value);
/* Channels of src into 1-channel images, in channel order; src must have as
 * many channels as there are outputs. */
KY_API int32_t ky_img_split2(KyHandle src, KyHandle d0, KyHandle d1);
KY_API int32_t ky_img_split3(KyHandle src, KyHandle d0, KyHandle d1, KyHandle d2);
KY_API int32_t ky_img_split4(KyHandle src, KyHandle d0, KyHandle d1, KyHandle d2, KyHandle d3);
/* Images of one size and value type into one image whose channels are those
 * of the sources in order (4 channels at most). */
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
/* New rows x cols matrix of doubles, every value set to value. */
KY_API int32_t ky_mat_genConst(KyHandle mat, int32_t rows, int32_t cols, double value);
/* New size x size identity matrix. */
KY_API int32_t ky_mat_genEye(KyHandle mat, int32_t size);
/* New rows x cols matrix from rows*cols doubles in row order. */
KY_API int32_t ky_mat_genData(KyHandle mat, int32_t rows, int32_t cols, const double* data);
/* Deep copy of src into dst. */
KY_API int32_t ky_mat_copy(KyHandle src, KyHandle dst);
/* Sets every value. */
KY_API int32_t ky_mat_setConst(KyHandle mat, double value);
/* Same values in row order seen as rows x cols (rows*cols unchanged). */
KY_API int32_t ky_mat_reshape(KyHandle mat, int32_t rows, int32_t cols);
/* Rows; 0 for an empty matrix or invalid handle. */
KY_API int32_t ky_mat_rows(KyHandle mat);
/* Columns; 0 for an empty matrix or invalid handle. */
KY_API int32_t ky_mat_cols(KyHandle mat);
/* 1 when the matrix holds values, 0 otherwise. */
KY_API int32_t ky_mat_isValid(KyHandle mat);
/* Value at row, col (from 0); KY_ERR_OUT_OF_RANGE outside. */
KY_API int32_t ky_mat_getValue(KyHandle mat, int32_t row, int32_t col, double* value);
/* Sets the value at row, col (from 0); KY_ERR_OUT_OF_RANGE outside. */
KY_API int32_t ky_mat_setValue(KyHandle mat, int32_t row, int32_t col, double value);
/* maxCount -1: no limit; KY_ERR_BUFFER_SMALL when the row has more values */
KY_API int32_t ky_mat_getRow(KyHandle mat, int32_t row, double* values, int32_t maxCount);
/* count must reach the column count; extra values are ignored */
KY_API int32_t ky_mat_setRow(KyHandle mat, int32_t row, const double* values, int32_t count);
/* Values of column col, top to bottom; maxCount -1: no limit;
 * KY_ERR_BUFFER_SMALL when the column has more values. */
KY_API int32_t ky_mat_getCol(KyHandle mat, int32_t col, double* values, int32_t maxCount);
/* Sets column col from count values (at least the row count; extra ones are
 * ignored). */
KY_API int32_t ky_mat_setCol(KyHandle mat, int32_t col, const double* values, int32_t count);
/* dst = the rows x cols block of src starting at row, col; it must lie
 * inside src (KY_ERR_OUT_OF_RANGE). */
KY_API int32_t ky_mat_getSub(KyHandle src, KyHandle dst, int32_t row, int32_t col, int32_t rows, int32_t cols);
/* Copies src into dst with its first value at row, col; src must fit inside. */
KY_API int32_t ky_mat_setSub(KyHandle dst, KyHandle src, int32_t row, int32_t col);
/* values [first, first+count) in row order */
KY_API int32_t ky_mat_getRange(KyHandle mat, int32_t first, int32_t count, double* values);
KY_API int32_t ky_mat_setRange(KyHandle mat, int32_t first, int32_t count, const double* values);
/* Sorts the values of each row (byColumn 0) or each column (1). sortIndex
 * writes the original indices as a 1-channel KY_F32 image. */
KY_API int32_t ky_mat_sortIndex(KyHandle mat, KyHandle indexImage, int32_t byColumn, int32_t descending);
KY_API int32_t ky_mat_sort(KyHandle mat, KyHandle dst, int32_t byColumn, int32_t descending);

/* --------------------------------------------------------------- region */
/* Number of runs of the region. */
KY_API int32_t ky_re_runsNum(KyHandle re, int32_t* count);
/* Run index (from 0, sorted by row then column): its row and its first and
 * last column (both inside). */
KY_API int32_t ky_re_runs(KyHandle re, int32_t index, int32_t* row, int32_t* colBegin, int32_t* colEnd);
/* n x 2 matrix of (row, column) of every pixel */
KY_API int32_t ky_re_getRegionPoints(KyHandle re, KyHandle mat);
/* Builds a region from runs (any order, overlaps allowed). */
KY_API int32_t ky_re_genRuns(KyHandle out, int32_t count, const int32_t* rowBeginEnd);
/* Clipping rectangle [0,width) x [0,height) applied to every generated or
 * transformed region; 0 x 0 (the default) switches clipping off. */
KY_API int32_t ky_re_setClipSize(int32_t width, int32_t height);
KY_API int32_t ky_re_getClipSize(int32_t* width, int32_t* height);
/* Part of the region inside rows row1..row2 and columns col1..col2 (bounds
 * inside). The list form clips every region of a list. */
KY_API int32_t ky_re_clipRegion(KyHandle in, KyHandle out, int32_t row1, int32_t col1, int32_t row2, int32_t col2);
KY_API int32_t ky_re_clipList(KyHandle in, KyHandle out, int32_t row1, int32_t col1, int32_t row2, int32_t col2);

/* Rectangle of rows 0..height-1, columns 0..width-1. */
KY_API int32_t ky_re_genImageFull(KyHandle out, int32_t width, int32_t height);
/* Pixels of the digital line from (row1, col1) to (row2, col2), both ends
 * inside; coordinates are pixel centres. */
KY_API int32_t ky_re_genLine(KyHandle out, double row1, double col1, double row2, double col2);
/* Axis-parallel rectangle of rows row1..row2 and columns col1..col2 (bounds
 * inside, rounded to whole pixels); corners in either order. */
KY_API int32_t ky_re_genRectangle(KyHandle out, double row1, double col1, double row2, double col2);
/* Rotated rectangle: centre (row, col), angle phi of the first half axis,
 * half lengths len1 along it and len2 across; the pixels whose centre lies
 * inside. */
KY_API int32_t ky_re_genRectangle2(KyHandle out, double row, double col, double phi, double len1, double len2);
/* Pixels whose centre lies within radius of (row, col); radius >= 0. */
KY_API int32_t ky_re_genCircle(KyHandle out, double row, double col, double radius);
/* Pixels between radius1 and radius2 (either order) around (row, col); the
 * inner circle's rim belongs to the ring. */
KY_API int32_t ky_re_genAnnular(KyHandle out, double row, double col, double radius1, double radius2);
/* Pixels of the disc (row, col, radius) whose direction from the centre
 * lies from startPhi counter-clockwise to endPhi (radians; the centre
 * pixel always belongs). */
KY_API int32_t ky_re_genSector(KyHandle out, double row, double col, double radius, double startPhi,
                               double endPhi);
/* Polygon of `count` corners (row, column); the pixels whose centre lies
 * inside (even-odd rule), closed from the last corner back to the first. */
KY_API int32_t ky_re_genPolygon(KyHandle out, int32_t count, const KyPointRC* corners);

/* Pixels with minGray <= value <= maxGray of a 1-channel image. */
KY_API int32_t ky_re_threshold(KyHandle img, KyHandle out, double minGray, double maxGray);
/* Otsu threshold t of a 1-channel 8-bit image: light != 0 selects
 * value > t, else value <= t. */
KY_API int32_t ky_re_autoThreshold(KyHandle img, KyHandle out, int32_t light, int32_t* threshold);
/* neighbourhood 4 or 8; out is a list of regions ordered by first run */
KY_API int32_t ky_re_connection(KyHandle in, KyHandle outList, int32_t neighbourhood);
/* Number of connected components (neighbourhood 4 or 8). */
KY_API int32_t ky_re_connectCount(KyHandle in, int32_t neighbourhood, int32_t* count);

/* Intersection, union and difference (a without b) of two regions. */
KY_API int32_t ky_re_intersection2(KyHandle a, KyHandle b, KyHandle out);
KY_API int32_t ky_re_union2(KyHandle a, KyHandle b, KyHandle out);
KY_API int32_t ky_re_difference2(KyHandle a, KyHandle b, KyHandle out);
/* within the clipping rectangle, or [0, max row] x [0, max column] of the
 * region when clipping is off */
KY_API int32_t ky_re_complement(KyHandle in, KyHandle out);
/* List forms: each region of a list combined with b, or complemented; the
 * output is a list. */
KY_API int32_t ky_re_intersectionList2(KyHandle list, KyHandle b, KyHandle outList);
KY_API int32_t ky_re_unionList2(KyHandle list, KyHandle b, KyHandle outList);
KY_API int32_t ky_re_differenceList2(KyHandle list, KyHandle b, KyHandle outList);
KY_API int32_t ky_re_complementList(KyHandle list, KyHandle outList);
/* Union of all regions of a list. */
KY_API int32_t ky_re_unionRegions(KyHandle list, KyHandle out);
/* type 0: inner boundary (region pixels with a 4-neighbour outside),
 * 1: outer boundary (outside pixels with an 8-neighbour inside) */
KY_API int32_t ky_re_boundary(KyHandle in, KyHandle out, int32_t type);
KY_API int32_t ky_re_boundaryList(KyHandle in, KyHandle out, int32_t type);
/* Region with its holes filled (holes: background parts not 4-connected to
 * the outside). The list form works on every region of a list. */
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

/* Number of pixels. */
KY_API int32_t ky_re_area(KyHandle re, int32_t* area);
/* Pixels and the mean row and column of their centres; 0, 0, 0 when empty. */
KY_API int32_t ky_re_areaCenter(KyHandle re, double* area, double* row, double* col);
/* Length of the outer boundaries: 1 per straight and sqrt(2) per diagonal
 * step between boundary pixel centres. */
KY_API int32_t ky_re_contlength(KyHandle re, double* length);
/* Ellipse of equal second moments: half axes ra >= rb and phi, the angle of
 * the major axis in (-pi/2, pi/2]. */
KY_API int32_t ky_re_ellipticAxis(KyHandle re, double* ra, double* rb, double* phi);
/* Angle of the major axis in (-pi, pi], pointing to the side where the
 * region reaches farthest from its centre. */
KY_API int32_t ky_re_orientation(KyHandle re, double* phi);
/* Area / area of the convex hull (1 for convex regions). */
KY_API int32_t ky_re_convexity(KyHandle re, double* convexity);
/* Area / (pi r^2), r the largest distance of a pixel centre from the
 * centre of gravity; at most 1 (1 for a disc). */
KY_API int32_t ky_re_circularity(KyHandle re, double* circularity);
/* contlength^2 / (4 pi area); 1 or more, larger for ragged shapes. */
KY_API int32_t ky_re_compactness(KyHandle re, double* compactness);
/* Area / area of the smallest rotated rectangle (as pixels), at most 1. */
KY_API int32_t ky_re_rectangularity(KyHandle re, double* rectangularity);
/* From the ellipse of equal moments: anisometry ra/rb, bulkiness
 * pi ra rb / area and structure factor anisometry x bulkiness - 1. */
KY_API int32_t ky_re_eccentricity(KyHandle re, double* anisometry, double* bulkiness, double* structureFactor);
/* Number of holes (4-connected background parts enclosed by the region). */
KY_API int32_t ky_re_holesCount(KyHandle re, int32_t* count);
/* Pixels of all holes. */
KY_API int32_t ky_re_holesArea(KyHandle re, int32_t* area);
/* normalised central moments nu20, nu11, nu02 (x = column, y = row), the
 * invariants phi1 = nu20 + nu02, phi2 = (nu20 - nu02)^2 + 4 nu11^2 and the
 * affine invariant (mu20 mu02 - mu11^2) / m00^4 */
KY_API int32_t ky_re_moment2RelInvar(KyHandle re, double out[6]);
/* third-order invariants hu3, hu4, hu5, hu6 (counted from 1) */
KY_API int32_t ky_re_moment3Invar(KyHandle re, double out[4]);
/* central moments mu30, mu21, mu12, mu03 (x = column, y = row) */
KY_API int32_t ky_re_momentCentral(KyHandle re, double out[4]);
/* Bounding box: first and last row and column (inside). */
KY_API int32_t ky_re_smallestRect(KyHandle re, int32_t* row1, int32_t* col1, int32_t* row2, int32_t* col2);
/* over pixel centres; len1 >= len2 are half side lengths */
KY_API int32_t ky_re_smallestRect2(KyHandle re, double* row, double* col, double* phi, double* len1,
                                   double* len2);
/* Smallest circle enclosing all pixel centres. */
KY_API int32_t ky_re_smallestCircle(KyHandle re, double* row, double* col, double* radius);
/* centre and radius of a largest disc inside the region */
KY_API int32_t ky_re_innerCircle(KyHandle re, double* row, double* col, double* radius);
/* one feature by name (see ky_re_featureNames) */
KY_API int32_t ky_re_feature(KyHandle re, const char* name, double* value);
/* matrix with one row per region (a region or a list) and one column per
 * name of the ','-separated list */
KY_API int32_t ky_re_features(KyHandle reOrList, const char* names, KyHandle mat);
/* The names ky_re_feature knows, ','-separated: area, row, column, width,
 * height, ..., runs, connect_num. */
KY_API const char* ky_re_featureNames(void);

/* hom: 2x3 or 3x3 matrix mapping (row, col, 1) to (row', col') */
KY_API int32_t ky_re_affine(KyHandle in, KyHandle out, KyHandle hom);
KY_API int32_t ky_re_affineList(KyHandle in, KyHandle out, KyHandle hom);
/* Scales row and column coordinates by scaleRow, scaleCol (> 0) about the
 * origin. The list form scales every region of a list. */
KY_API int32_t ky_re_zoom(KyHandle in, KyHandle out, double scaleRow, double scaleCol);
KY_API int32_t ky_re_zoomList(KyHandle in, KyHandle out, double scaleRow, double scaleCol);
/* Shifts by dRow rows and dCol columns. The list form shifts every region. */
KY_API int32_t ky_re_move(KyHandle in, KyHandle out, int32_t dRow, int32_t dCol);
KY_API int32_t ky_re_moveList(KyHandle in, KyHandle out, int32_t dRow, int32_t dCol);

/* Keeps, in place, the regions of a list whose feature lies in [min, max]. */
KY_API int32_t ky_re_filter(KyHandle list, const char* feature, double min, double max);
/* Sorts a list in place by a feature. */
KY_API int32_t ky_re_sort(KyHandle list, const char* feature, int32_t descending);
/* Like ky_re_filter and ky_re_sort, into a new list; the input is left as
 * it was. */
KY_API int32_t ky_re_select(KyHandle list, KyHandle outList, const char* feature, double min, double max);
KY_API int32_t ky_re_sorted(KyHandle list, KyHandle outList, const char* feature, int32_t descending);
/* byColumn 0: by first row then column of the bounding box; 1: column first */
KY_API int32_t ky_re_sortPos(KyHandle list, KyHandle outList, int32_t byColumn, int32_t descending);
/* Reading order of characters: lines of overlapping row extents top to
 * bottom, each line left to right. */
KY_API int32_t ky_re_sortCharacter(KyHandle list, KyHandle outList);
/* *inside = 1 when the pixel (row, col) belongs to the region, else 0. */
KY_API int32_t ky_re_testPoint(KyHandle re, int32_t row, int32_t col, int32_t* inside);

/* Dilation, erosion, opening and closing with a width x height rectangle
 * (offsets -(w-1)/2 .. w/2 around each pixel). The List forms work on each
 * region of a list. A dilation whose result spans more rows than 2^28
 * divided by the element's rows answers KY_ERR_TOO_LARGE (so for every
 * element: circles, regions). */
KY_API int32_t ky_re_dilate(KyHandle in, KyHandle out, int32_t width, int32_t height);
KY_API int32_t ky_re_erode(KyHandle in, KyHandle out, int32_t width, int32_t height);
KY_API int32_t ky_re_opening(KyHandle in, KyHandle out, int32_t width, int32_t height);
KY_API int32_t ky_re_closing(KyHandle in, KyHandle out, int32_t width, int32_t height);
KY_API int32_t ky_re_dilateList(KyHandle in, KyHandle out, int32_t width, int32_t height);
KY_API int32_t ky_re_erodeList(KyHandle in, KyHandle out, int32_t width, int32_t height);
KY_API int32_t ky_re_openingList(KyHandle in, KyHandle out, int32_t width, int32_t height);
KY_API int32_t ky_re_closingList(KyHandle in, KyHandle out, int32_t width, int32_t height);
/* The same with a disc: all offsets with dr^2 + dc^2 <= radius^2. */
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
/* One-pixel wide 8-connected skeleton. The List form works on each region. */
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
/* Reads an object file (any type) into obj, which must have the file's type. */
KY_API int32_t ky_file_readObject(KyHandle obj, const char* path);
/* Writes obj into an object file (versioned, CRC-checked); relative paths
 * start at "DataDir". */
KY_API int32_t ky_file_writeObject(KyHandle obj, const char* path);
/* Reads an object file from memory into a new object. */
KY_API int32_t ky_file_readObjectMem(const void* data, size_t size, KyHandle* obj);
/* Typed forms of ky_file_readObject and ky_file_writeObject: the object and
 * the file must be of that type (KY_ERR_WRONG_TYPE otherwise). */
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
/* Frames as images the camera keeps (borrowed: never released by the
 * caller). ky_cam_grabFast takes a frame as ky_cam_grab does, ky_cam_getFast
 * as ky_cam_get does; each frame gets a new handle, valid until the next
 * ky_cam_grabFast/ky_cam_getFast of that camera or the camera's release
 * (ky_cam_releaseAll, a scan that no longer finds it); after that the old
 * handle answers KY_ERR_INVALID_HANDLE. 0 when there is no frame (the
 * error of the same call through ky_cam_grab/ky_cam_get tells why). */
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

/* ---- display conversion: an image into a display latch */
/* The latch named by `latch` (any 64-bit key) receives the image scaled to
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
/* Copies the latest frame of a latch into pixels (capacity bytes; 4 bytes
 * per pixel, rows top first): *width, *height and *frame (when not 0) tell
 * which frame it is. The copy is taken under the latch's lock, so it is
 * always one whole frame, even while a conversion into the latch runs on
 * another thread. KY_ERR_EMPTY_OBJECT for a latch that never received a
 * frame; KY_ERR_BUFFER_SMALL (with *width and *height set) when capacity
 * is below width x height x 4. */
KY_API int32_t ky_hmi_latchCopy(uint64_t latch, uint8_t* pixels, int64_t capacity, int32_t* width,
                                int32_t* height, int32_t* frame);
KY_API int32_t ky_hmi_releaseLatches(void);

/* ---- transformation estimates with their residuals */
/* hom = the similarity (as ky_tk_getSimilarity) or affine map (as
 * ky_tk_getAffine) that best maps points1 onto points2, robustly: started
 * from the least-median map through minimal sets of pairs, pairs whose residual
 * exceeds three robust standard deviations (1.4826 x the median) left out
 * and the rest fitted again until none goes; data receives one double per
 * point pair, the distance in pixels of the mapped point from its partner
 * (outliers too); *bytes: bytes written (at most maxBytes). */
KY_API int32_t ky_tk_estimateSimilarity(KyHandle points1, KyHandle points2, KyHandle hom, int32_t maxBytes,
                                        int32_t* bytes, void* data);
KY_API int32_t ky_tk_estimateAffine(KyHandle points1, KyHandle points2, KyHandle hom, int32_t maxBytes,
                                    int32_t* bytes, void* data);

/* Whether the library computes an operation (by name); the others answer
 * KY_ERR_NOT_AVAILABLE (and the value accessors among them 0). */
KY_API int32_t ky_sys_operationAvailable(const char* name);

/* ---- file */
/* Text describing a package file ("KPK1 <length> bytes crc <crc>");
 * KY_ERR_BUFFER_SMALL when it does not fit into maxLen bytes with the NUL. */
KY_API int32_t ky_file_kpkGetInfo(char* info, int32_t maxLen, const char* path);
/* NCC model (template, its domain, levels and angle range) from or to an
 * object file of its own type (versioned, CRC-checked); writing an empty
 * model: KY_ERR_EMPTY_OBJECT. */
KY_API int32_t ky_file_readNCCModel(KyHandle model, const char* path);
KY_API int32_t ky_file_writeNCCModel(KyHandle model, const char* path);
/* The other models, camera parameters, classifiers and sample sets in
 * object files: the object must have the file's type. */
KY_API int32_t ky_file_readShapeModel(KyHandle model, const char* path);
KY_API int32_t ky_file_writeShapeModel(KyHandle model, const char* path);
KY_API int32_t ky_file_readCalibParam(KyHandle camParam, const char* path);
KY_API int32_t ky_file_writeCalibParam(KyHandle camParam, const char* path);
/* Classifiers: the file must hold one of the function's kind (an SVM for
 * ...OcrSVM, a network for ...OcrMLP), else KY_ERR_WRONG_TYPE; writing an
 * untrained one: KY_ERR_EMPTY_OBJECT. */
KY_API int32_t ky_file_readOcrSVM(KyHandle classifier, const char* path);
KY_API int32_t ky_file_writeOcrSVM(KyHandle classifier, const char* path);
KY_API int32_t ky_file_readOcrMLP(KyHandle classifier, const char* path);
KY_API int32_t ky_file_writeOcrMLP(KyHandle classifier, const char* path);
/* Colour models: their clusters, tolerance and name (the look-up table is
 * built again on reading). */
KY_API int32_t ky_file_readClrModel(KyHandle model, const char* path);
KY_API int32_t ky_file_writeClrModel(KyHandle model, const char* path);
KY_API int32_t ky_file_readOcrSample(KyHandle samples, const char* path);
KY_API int32_t ky_file_writeOcrSample(KyHandle samples, const char* path);

/* ---- ip: image processing
 * Conventions of the family: pixel (row, col) has its centre at (row, col);
 * angles are radians, counter-clockwise as seen on the screen (rows grow
 * downwards); images are 8-bit, 16-bit or float (float holds 0..255 like
 * 8-bit where a full scale matters) with 1 to 4 channels, colour ones in
 * the order red, green, blue. The output gets the input's type unless the
 * comment says otherwise. Borders are replicated for filters; warps fill
 * what lies outside the input with 0. interpolation: 0 nearest, 1 bilinear,
 * 2 bicubic, 3 area (zoom and resize only). Sizes that exceed the library's
 * image limits are refused with KY_ERR_TOO_LARGE before anything is
 * allocated; NaN or infinite values, negative or oversized kernels and
 * unknown codes with KY_ERR_BAD_ARGUMENT; a refused call leaves the output
 * as it was. */
/* Focus measure of the grey values (larger: sharper), the mean over the
 * image of: method 0 Tenengrad (squared 3x3 Sobel gradient), 1 variance of
 * the 3x3 Laplacian, 2 Brenner (squared difference two columns apart),
 * 3 grey-value variance. */
KY_API int32_t ky_ip_clarity(KyHandle image, int32_t method, double* clarity);
/* The rotated rectangle (centre row, col; phi the direction of the first
 * half axis; half lengths len1, len2) cut out upright: 2*len1 columns along
 * the first half axis, 2*len2 rows (rounded), the centre between the middle
 * pixels. */
KY_API int32_t ky_ip_warpRect2(KyHandle image, KyHandle warped, double row, double col, double phi, double len1, double len2, int32_t interpolation);
/* The ring sector around (row, col) between radius1 < radius2 and the
 * angles startPhi .. endPhi (at most one turn) unrolled: column j at the
 * angle startPhi + (endPhi - startPhi) j / (w - 1), w = outer arc length in
 * pixels; row i at the radius radius1 + i (radius2 - radius1) / (h - 1),
 * h = radius2 - radius1 + 1. Bilinear. */
KY_API int32_t ky_ip_warpRing(KyHandle image, KyHandle warped, double row, double col, double radius1, double radius2, double startPhi, double endPhi);
/* A map gives each output pixel the input position it samples: type 0 a
 * 2-channel float image (column, row); type 1 the faster fixed-point form,
 * a 3-channel 16-bit image (integer column and row as 16-bit two's
 * complement, sub-pixel table index). Converts a map into the other form. */
KY_API int32_t ky_ip_convertMapType(KyHandle map, KyHandle converted, int32_t type);
/* mode 0: rows reversed (upside down), 1: columns (left-right), 2: both. */
KY_API int32_t ky_ip_mirror(KyHandle image, KyHandle mirrored, int32_t mode);
/* Rotation by phi about the image centre ((w-1)/2, (h-1)/2) into an image
 * just large enough for all of it, the centres on each other. */
KY_API int32_t ky_ip_rotate(KyHandle image, KyHandle rotated, double phi, int32_t interpolation);
/* Width times scaleX, height times scaleY (rounded, at least 1). */
KY_API int32_t ky_ip_zoom(KyHandle image, KyHandle zoomed, double scaleX, double scaleY, int32_t interpolation);
KY_API int32_t ky_ip_resize(KyHandle image, KyHandle resized, int32_t width, int32_t height, int32_t interpolation);
/* The input sampled at the positions of a map (see ky_ip_convertMapType),
 * bilinear; the output has the map's size. */
KY_API int32_t ky_ip_mapImage(KyHandle image, KyHandle map, KyHandle mapped);
/* hom: 2x3 or 3x3 matrix mapping input (row, col, 1) to output (row', col');
 * the output has the input's size (affineEx: width x height). Singular
 * matrices: KY_ERR_SINGULAR. */
KY_API int32_t ky_ip_affine(KyHandle image, KyHandle hom, KyHandle transformed, int32_t interpolation);
KY_API int32_t ky_ip_affineEx(KyHandle image, KyHandle hom, KyHandle transformed, int32_t interpolation, int32_t width, int32_t height);
/* The annulus radius1 .. radius2 around (row, col) as a width x height
 * image: column j at the angle 2 pi j / width (the whole turn), row i at
 * radius1 + i (radius2 - radius1) / (height - 1). Bilinear. polarInv puts
 * such an image back onto a width x height Cartesian image; pixels outside
 * the annulus are 0. */
KY_API int32_t ky_ip_polar(KyHandle image, KyHandle polar, double row, double col, double radius1, double radius2, int32_t width, int32_t height);
KY_API int32_t ky_ip_polarInv(KyHandle image, KyHandle cartesian, double row, double col, double radius1, double radius2, int32_t width, int32_t height);
/* 0.299 R + 0.587 G + 0.114 B (3 or 4 channels in); grey into 3 equal
 * channels. */
KY_API int32_t ky_ip_rgbToGray(KyHandle image, KyHandle gray);
KY_API int32_t ky_ip_grayToRgb(KyHandle image, KyHandle rgb);
/* Between red, green, blue and the colour space `space`: 0 HSV, 1 HLS,
 * 2 Lab, 3 YCrCb, 4 XYZ, 5 Luv, 6 YUV; 3-channel 8-bit or float images,
 * 16-bit for 3, 4 and 6. Ranges as the imaging library's: 8-bit hue
 * 0..180, float hue 0..360 degrees; float RGB 0..255. Values beyond the
 * type's range (XYZ of strong blue) are saturated. */
KY_API int32_t ky_ip_colorToRgb(KyHandle image, KyHandle rgb, int32_t space);
KY_API int32_t ky_ip_rgbToColor(KyHandle image, KyHandle converted, int32_t space);
/* Demosaicing of a 1-channel 8 or 16-bit raw image into red, green, blue.
 * pattern: the colours of the top-left 2x2 cell, first row then second:
 * 0 RG/GB, 1 GR/BG, 2 BG/GR, 3 GB/RG. */
KY_API int32_t ky_ip_bayerToRgb(KyHandle image, KyHandle rgb, int32_t pattern);
/* Median over size x size (odd, at most 255; above 5 for 8-bit only). */
KY_API int32_t ky_ip_medianBlur(KyHandle image, KyHandle filtered, int32_t size);
/* Mean over width x height (1 .. 511). */
KY_API int32_t ky_ip_meanBlur(KyHandle image, KyHandle filtered, int32_t width, int32_t height);
/* Gaussian over size x size (odd); sigma in pixels, 0: from the size. */
KY_API int32_t ky_ip_gaussBlur(KyHandle image, KyHandle filtered, int32_t size, double sigma);
/* Triangle-weighted mean: the neighbour at distance d weighs radius+1-|d|
 * in rows and columns (radius 0 .. 255). */
KY_API int32_t ky_ip_stackBlur(KyHandle image, KyHandle filtered, int32_t radius);
/* Edge-keeping smoothing over size x size (odd, at most 31): weights fall
 * with the grey difference (sigmaColour, grey levels) and the distance
 * (sigmaSpace, pixels). 8-bit or float, 1 or 3 channels. */
KY_API int32_t ky_ip_bilateralFilter(KyHandle image, KyHandle filtered, int32_t size, double sigmaColour, double sigmaSpace);
/* Derivatives as float images (x = column, y = row, rows down): Sobel of
 * order dx, dy (0..2, at least one) with a size x size kernel (1, 3, 5, 7);
 * Scharr 3x3 of dx = 1 or dy = 1; Laplace with a size x size kernel. */
KY_API int32_t ky_ip_sobel(KyHandle image, KyHandle filtered, int32_t dx, int32_t dy, int32_t size);
KY_API int32_t ky_ip_scharr(KyHandle image, KyHandle filtered, int32_t dx, int32_t dy);
KY_API int32_t ky_ip_laplace(KyHandle image, KyHandle filtered, int32_t size);
/* Canny edges of an 8-bit image (1 or 3 channels): 255 on edges, 0 else;
 * hysteresis thresholds low <= high on the L2 gradient of the size x size
 * Sobel kernel (3, 5, 7). */
KY_API int32_t ky_ip_canny(KyHandle image, KyHandle edges, double low, double high, int32_t size);
/* Float image of the 3x3 Sobel gradient of a 1-channel image: mode 0 its
 * length, 1 |gx| + |gy|, 2 its direction in radians (-pi, pi], 0 towards
 * growing columns, pi/2 towards the top. */
KY_API int32_t ky_ip_gradient(KyHandle image, KyHandle gradient, int32_t mode);
/* full scale minus the value (255 - v for float) */
KY_API int32_t ky_ip_reverse(KyHandle image, KyHandle reversed);
/* Histogram equalisation of a 1-channel 8-bit image. */
KY_API int32_t ky_ip_equalizeHist(KyHandle image, KyHandle equalized);
/* full * (v / full)^gamma, full 65535 for 16-bit, else 255 (gamma > 0). */
KY_API int32_t ky_ip_gammaTrans(KyHandle image, KyHandle transformed, double gamma);
/* Uneven lighting taken out: v - (mean over size x size) + the image's
 * mean (size 3 .. 1023). */
KY_API int32_t ky_ip_lightCompensate(KyHandle image, KyHandle compensated, int32_t size);
/* Flat-field correction: v * mean(reference) / reference, the reference an
 * image of an even bright surface under the same lighting (same size; 1
 * channel or the image's channels); where the reference is 0 the value is
 * kept. */
KY_API int32_t ky_ip_shadeCorrect(KyHandle image, KyHandle reference, KyHandle corrected);
/* [low, high] stretched linearly onto 0 .. full scale, saturated. */
KY_API int32_t ky_ip_grayStretch(KyHandle image, KyHandle stretched, double low, double high);
/* type 0: values scaled onto [min, max]; 1, 2, 3: scaled so that the L1,
 * L2 or largest-value norm is max. */
KY_API int32_t ky_ip_normalize(KyHandle image, KyHandle normalized, double min, double max, int32_t type);
/* v + factor * (v - mean over width x height): contrast raised. */
KY_API int32_t ky_ip_emphasize(KyHandle image, KyHandle emphasized, int32_t width, int32_t height, double factor);
/* Answer of a 1-channel image to round dots of the diameter (1 .. 63): the
 * mean over the dot's disc minus the mean over the ring around it (out to
 * twice the diameter); type 0 dark dots, 1 light dots, 2 both; 0 on even
 * ground. */
KY_API int32_t ky_ip_dotsImage(KyHandle image, KyHandle dots, int32_t diameter, int32_t type);
/* Fourier transform of a 1-channel image into a spectrum: a 2-channel float
 * image (real, imaginary) of the same size, frequency 0 at (0, 0); column k
 * stands for k / width cycles per pixel when k <= width / 2, else
 * (k - width) / width (rows likewise). flags 1: divided by the pixel count.
 * idft: spectrum to a 1-channel float image; flags 1 divides by the pixel
 * count (the inverse of dft with flags 0). */
KY_API int32_t ky_ip_dft(KyHandle image, KyHandle spectrum, int32_t flags);
KY_API int32_t ky_ip_idft(KyHandle spectrum, KyHandle image, int32_t flags);
/* log(1 + |F|) with frequency 0 moved to the centre, scaled onto 0..255
 * (8-bit). */
KY_API int32_t ky_ip_showSpecImage(KyHandle spectrum, KyHandle image);
/* Complex product of two spectra (conjugate != 0: the second conjugated),
 * or a spectrum times a filter (1-channel float image, one factor per
 * frequency in the spectrum's layout). */
KY_API int32_t ky_ip_mulSpectrum(KyHandle spectrum1, KyHandle spectrum2, KyHandle product, int32_t conjugate);
/* Filters of width x height in the spectrum's layout (1-channel float):
 * the transfer function of a spatial Gaussian of sigmaX, sigmaY pixels,
 * exp(-2 pi^2 (sigmaX^2 fx^2 + sigmaY^2 fy^2)); ideal low pass 1 up to
 * `frequency` cycles per pixel (distance from frequency 0), 0 beyond; high
 * pass its complement. */
KY_API int32_t ky_ip_genGaussFilter(KyHandle filter, int32_t width, int32_t height, double sigmaX, double sigmaY);
KY_API int32_t ky_ip_genLowPassFilter(KyHandle filter, int32_t width, int32_t height, double frequency);
KY_API int32_t ky_ip_genHighPassFilter(KyHandle filter, int32_t width, int32_t height, double frequency);
/* The image (1 channel) through the ideal low or high pass of that
 * frequency, in its own type (saturated). */
KY_API int32_t ky_ip_lowPassFilter(KyHandle image, KyHandle filtered, double frequency);
KY_API int32_t ky_ip_highPassFilter(KyHandle image, KyHandle filtered, double frequency);
/* Maximum, opening, closing over a width x height rectangle (1 .. 511). */
KY_API int32_t ky_ip_dilate(KyHandle image, KyHandle dilated, int32_t width, int32_t height);
KY_API int32_t ky_ip_opening(KyHandle image, KyHandle opened, int32_t width, int32_t height);
KY_API int32_t ky_ip_closing(KyHandle image, KyHandle closed, int32_t width, int32_t height);
/* Structuring element image (8-bit, 1 inside, 0 outside) of width x height:
 * shape 0 rectangle, 1 cross, 2 ellipse. */
KY_API int32_t ky_ip_morphSe(KyHandle element, int32_t shape, int32_t width, int32_t height);
/* Grey morphology with the non-zero pixels of an element image anchored at
 * its centre: operation 0 erosion, 1 dilation, 2 opening, 3 closing,
 * 4 gradient (dilation - erosion), 5 top hat (image - opening), 6 black
 * hat (closing - image). */
KY_API int32_t ky_ip_morph(KyHandle image, KyHandle element, KyHandle result, int32_t operation);
/* Connected components of the non-zero pixels of a 1-channel image
 * (neighbourhood 4 or 8): 0 background, 1, 2, ... in the order of their
 * first pixel row by row; 16-bit, float beyond 65535 labels. */
KY_API int32_t ky_ip_label(KyHandle image, KyHandle labels, int32_t neighbourhood);
/* type 0: maxValue where v > threshold, else 0; 1 the inverse; 2 v cut to
 * the threshold; 3 v where v > threshold, else 0; 4 0 where v > threshold,
 * else v. */
KY_API int32_t ky_ip_threshold(KyHandle image, KyHandle binary, double threshold, double maxValue, int32_t type);
/* 255 where low <= v <= high, else 0 (1-channel image, 8-bit result). */
KY_API int32_t ky_ip_threshold1(KyHandle image, KyHandle binary, double low, double high);
/* 8-bit 255 where v > (mean of the size x size neighbourhood) - offset:
 * method 0 plain mean, 1 Gaussian-weighted (size odd, 3 .. 255). */
KY_API int32_t ky_ip_adpThreshold(KyHandle image, KyHandle binary, int32_t size, double offset, int32_t method);
/* Threshold of a 1-channel 8-bit image found by method 0 Otsu, 1 the
 * triangle method; binary 255 where v > *threshold. */
KY_API int32_t ky_ip_autoThreshold(KyHandle image, KyHandle binary, int32_t method, double* threshold);
/* Holes of a binary 1-channel image filled: the 0 pixels that a 4-connected
 * path of 0 pixels does not join to the border get `value`. */
KY_API int32_t ky_ip_pureFillUp(KyHandle image, KyHandle filled, int32_t value);
/* Two images of one size and type: method 0 normalised cross-correlation
 * (-1 .. 1), 1 mean structural similarity (SSIM, 11x11 Gaussian window of
 * sigma 1.5; 1 for equal images), 2 peak signal-to-noise ratio in dB (1e9
 * for equal images). */
KY_API int32_t ky_ip_similarity(KyHandle image1, KyHandle image2, int32_t method, double* similarity);
/* kind 0: Gaussian noise of standard deviation `amount` grey levels,
 * 1: uniform in [-amount, amount], 2: salt and pepper on the share
 * `amount` (0 .. 1) of the pixels; saturated. */
KY_API int32_t ky_ip_addNoise(KyHandle image, KyHandle noisy, int32_t kind, double amount);
/* Mean along a line of `length` pixels (1 .. 255) at angle phi centred on
 * each pixel. */
KY_API int32_t ky_ip_motionBlur(KyHandle image, KyHandle blurred, int32_t length, double phi);

/* ---- cam */
/* Cameras through aravis (GenICam: GigE Vision and USB3 Vision).
 *
 * Camera interface "libraries" are aravis's interfaces, numbered in this
 * order: 0 "Fake" (aravis's simulated camera, no hardware; not loaded at
 * the start), 1 "USB3Vision", 2 "GigEVision" (both loaded at the start).
 * "Loaded" means discovery looks through the interface.
 *
 * Cameras are numbered from 0 in the order of the last ky_cam_scan; a
 * camera opens on its number's first use and stays open until
 * ky_cam_releaseAll, a scan that no longer finds it, or ky_cam_removeLib of
 * its interface. Numbers 0 .. 63; a number with no camera:
 * KY_ERR_OUT_OF_RANGE. A camera that stops answering (power, cable, a
 * process that ends) answers KY_ERR_CAM_LOST from then on: a worker waiting
 * for its frame returns with it (within the camera's heartbeat time-out,
 * a few seconds), the next scan no longer lists it.
 *
 * Frames: Mono8 and RGB8 give 8-bit images of 1 and 3 channels, Mono10/12/
 * 14/16 16-bit images, all without a copy (the image holds the stream
 * buffer's memory, and the stream takes a fresh buffer while it does);
 * BGR8 and the Bayer formats are converted into 3 channels red, green,
 * blue (8-bit, or 16-bit for the 10/12/16-bit Bayer formats). Other
 * formats: KY_ERR_NOT_SUPPORTED. The stream keeps a pool of 8 buffers.
 * Many threads may call at once, also on one camera: frames go to one
 * waiter at a time, features can be read while a waiter waits. */
/* Stops and closes every camera and forgets the camera list. */
KY_API int32_t ky_cam_releaseAll(void);
/* Looks for cameras through every loaded camera interface and numbers them
 * from 0 in the order found (flags 0: all; otherwise bit i keeps only the
 * cameras of interface i). Open cameras still found keep going under their
 * new numbers; the others close. */
KY_API int32_t ky_cam_scan(int32_t flags);
/* The camera interfaces (loaded or not) whose name matches the wildcard
 * pattern ('*', '?', case-insensitive; empty or null: all), ';'-separated,
 * into names (maxLen bytes with the NUL; KY_ERR_BUFFER_SMALL when cut). */
KY_API int32_t ky_cam_findLib(char* names, int32_t maxLen, const char* pattern);
/* The loaded camera interfaces, ';'-separated. */
KY_API int32_t ky_cam_listLib(char* names, int32_t maxLen);
/* Loads the camera interfaces: aravis has them built in, so this loads
 * USB3Vision and GigEVision again (the simulated "Fake" one only through
 * ky_cam_setIfConfig). directory, when not empty, must be an existing
 * directory (KY_ERR_FILE_OPEN); nothing is read from it. */
KY_API int32_t ky_cam_scanLib(const char* directory);
/* Unloads the camera interface of that name (KY_ERR_CAM_NOT_FOUND for no
 * such interface); its cameras close and leave the list, the others keep
 * their order, numbered as a scan would number them. */
KY_API int32_t ky_cam_removeLib(const char* name);
/* Text describing the camera interface of that name: what it reaches, the
 * aravis version, loaded or not. */
KY_API int32_t ky_cam_queryLib(char* info, int32_t maxLen, const char* name);
/* Cameras found by the last ky_cam_scan. */
KY_API int32_t ky_cam_count(int32_t* count);
/* Text describing camera `camera` (from 0) as ';'-separated key=value
 * pairs: model, serial, interface, address, vendor, id. */
KY_API int32_t ky_cam_getInfo(int32_t camera, char* info, int32_t maxLen);
/* Takes one frame of the camera now into image (see the frame formats
 * above): the acquisition starts when it is stopped (and keeps running),
 * frames complete before the call are passed over, in trigger mode 1 a
 * software trigger is sent. Waits at most 5 s: KY_ERR_CAM_TIMEOUT. */
KY_API int32_t ky_cam_grab(KyHandle image, int32_t camera);
/* mode 0: the camera runs free; 1: a frame per software trigger; 2: a frame
 * per hardware trigger (the camera's first trigger source that is not
 * "Software", e.g. Line0). Others: KY_ERR_BAD_ARGUMENT; a camera without
 * the mode: KY_ERR_NOT_SUPPORTED. */
KY_API int32_t ky_cam_setTriggerMode(int32_t camera, int32_t mode);
/* Starts (ky_cam_start) and stops (ky_cam_stop) the camera's acquisition
 * (continuous; starting a running one or stopping a stopped one does
 * nothing). A stop ends the wait of a worker in ky_cam_get with
 * KY_ERR_CAM_NOT_STARTED. Cameras that lock the frame layout (Width,
 * PixelFormat, ...) while acquiring answer KY_ERR_CAM_READ_ONLY for it;
 * frames whose layout changed anyway are converted into new images. */
KY_API int32_t ky_cam_start(int32_t camera);
KY_API int32_t ky_cam_stop(int32_t camera);
/* The next frame of a started camera into image (KY_ERR_CAM_NOT_STARTED
 * when stopped); value 0 the oldest frame not yet taken, 1 the newest one
 * (older ones dropped), each waiting when there is none; timeout in
 * milliseconds (0: only what is there; below 0 or not a number:
 * KY_ERR_BAD_ARGUMENT), then KY_ERR_CAM_TIMEOUT. */
KY_API int32_t ky_cam_get(KyHandle image, int32_t camera, int32_t value, double timeout);
/* Triggers one frame of a started camera in trigger mode 1
 * (KY_ERR_NOT_SUPPORTED in another mode, KY_ERR_CAM_NOT_STARTED when
 * stopped). */
KY_API int32_t ky_cam_softTrigger(int32_t camera);
/* Exposure time in microseconds; outside the camera's range:
 * KY_ERR_BAD_ARGUMENT. */
KY_API int32_t ky_cam_getExposure(int32_t camera, double* exposure);
KY_API int32_t ky_cam_setExposure(int32_t camera, double exposure);
/* Camera features (GenICam names) by name, their values as text: integers
 * and doubles in decimal (doubles as the shortest text that reads back the
 * same), booleans 1/0 (set also true/false), enumerations by entry name.
 * Setting a command executes it (the value is ignored); reading one:
 * KY_ERR_NOT_SUPPORTED. No such feature: KY_ERR_UNKNOWN_FEATURE; read-only
 * or locked now: KY_ERR_CAM_READ_ONLY; a value that is no number, outside
 * the feature's range, or no entry of it: KY_ERR_BAD_ARGUMENT. The library
 * adds two read-only features (GenICam names have no dots): the double
 * "ky.FrameLatencyUs", microseconds from the last frame taken being
 * complete in the stream to its image being ready, and the integer
 * "ky.FrameId", the camera's number of that frame (GigE Vision: 1 .. 65535,
 * wrapping; a gap is frames sent but not taken). Both KY_ERR_EMPTY_OBJECT
 * before the first frame. */
KY_API int32_t ky_cam_getParam(int32_t camera, const char* name, char* value, int32_t maxLen);
KY_API int32_t ky_cam_setParam(int32_t camera, const char* name, const char* value);
/* Type of a camera feature: 0 integer, 1 double, 2 text, 3 enumeration,
 * 4 boolean, 5 command; a node without a value (a category):
 * KY_ERR_NOT_SUPPORTED. */
KY_API int32_t ky_cam_getParamType(int32_t camera, const char* name, int32_t* type);
/* Access of a camera feature as it is now: 0 none (not available), 1 read,
 * 2 write, 3 read and write. */
KY_API int32_t ky_cam_getParamMode(int32_t camera, const char* name, int32_t* mode);
/* Saves every readable and writable feature of the camera (commands
 * aside) as text lines "Name=value"; loads such a file ('#' comment lines
 * and blank lines allowed, blanks around names and values ignored). A
 * file naming a feature the camera does not have (KY_ERR_UNKNOWN_FEATURE)
 * or with a line that is not Name=value (KY_ERR_FILE_FORMAT) changes
 * nothing; otherwise the lines are set in order, those refused tried again
 * after the others (features depend on each other), and the first refusal
 * that remains is returned. Files over 1 MiB: KY_ERR_TOO_LARGE. */
KY_API int32_t ky_cam_loadConfig(int32_t camera, const char* path);
KY_API int32_t ky_cam_saveConfig(int32_t camera, const char* path);
/* The configurations of all camera interfaces, one line each:
 * "<name> enabled=0|1", GigEVision also "broadcastAck=0|1" (accept
 * discovery answers sent to the broadcast address). */
KY_API int32_t ky_cam_allIfConfigs(char* configs, int32_t maxLen);
/* Sets the configuration of camera interface `interface` (from 0) from
 * key=value pairs as above, separated by blanks or ';' (an unknown key or
 * a value other than 0/1: KY_ERR_BAD_ARGUMENT, nothing changed). */
KY_API int32_t ky_cam_setIfConfig(int32_t interface, const char* config);
/* Opens a camera chosen by key and gives it number `camera` (0 .. 63): by
 * 0 serial number, 1 user name (DeviceUserID), 2 address (IP or MAC; an IP
 * that discovery does not reach is asked directly), 3 index within its
 * interface ("GigEVision:0"; a bare "0" counts over all interfaces). No
 * such camera: KY_ERR_CAM_NOT_FOUND; found but not opened:
 * KY_ERR_CAM_OPEN. */
KY_API int32_t ky_cam_openBy(int32_t camera, int32_t by, const char* key);
/* Bytes of one frame of the camera as it is set up now. */
KY_API int32_t ky_cam_payloadSize(int32_t camera, int32_t* bytes);

/* ---- cont */
/* Points of the contour. */
KY_API int32_t ky_cont_count(KyHandle contour, int32_t* count);
/* Point index (from 0) of the contour: row, column (sub-pixel; pixel centres
 * at integer coordinates). */
KY_API int32_t ky_cont_getPoint(KyHandle contour, int32_t index, double* row, double* col);
/* Points first, first+1, ... (at most maxCount) as row, column pairs in rowCol;
 * *count: pairs written. */
KY_API int32_t ky_cont_getPointsRange(KyHandle contour, int32_t first, int32_t maxCount, int32_t* count, double* rowCol);
/* n x 2 matrix of the contour's points: columns row, column. */
KY_API int32_t ky_cont_toMatrix(KyHandle contour, KyHandle points);
/* Contour from an n x 2 matrix of points (columns row, column); closed != 0
 * joins the last point to the first. */
KY_API int32_t ky_cont_fromMatrix(KyHandle points, KyHandle contour, int32_t closed);
/* The parts of a contour (or of each contour of a list) inside the rectangle
 * row1..row2, col1..col2 (row1 <= row2, col1 <= col2), as a list of
 * contours: a contour wholly inside is kept as it is, the parts of the
 * others are open contours, cut where they cross the rectangle's border. */
KY_API int32_t ky_cont_clip(KyHandle contours, KyHandle clipped, double row1, double col1, double row2, double col2);
/* Closed contour of the axis-parallel rectangle with corners (row1, col1) and
 * (row2, col2), four points, counter-clockwise (rows pointing down): from
 * the upper-left corner down first, whichever corners are given. */
KY_API int32_t ky_cont_genRectangle(KyHandle contour, double row1, double col1, double row2, double col2);
/* Closed contour of the rectangle of centre (row, col), angle phi of the
 * first half axis and half lengths len1, len2 (>= 0); four points,
 * counter-clockwise. */
KY_API int32_t ky_cont_genRectangle2(KyHandle contour, double row, double col, double phi, double len1, double len2);
/* Arc of the circle (row, col, radius > 0) from startPhi counter-clockwise to
 * endPhi (radians); a full turn, or equal angles, is a closed circle
 * starting at startPhi. One point per pixel of arc (at least 3 for the
 * circle); an arc is open and has both end points. */
KY_API int32_t ky_cont_genArc(KyHandle contour, double row, double col, double radius, double startPhi, double endPhi);
/* Closed contour of the ellipse of centre (row, col), angle phi of the first
 * half axis radius1 and second half axis radius2 (both > 0): one point per
 * pixel of perimeter (at least 8), counter-clockwise from the end of the
 * first half axis. */
KY_API int32_t ky_cont_genEllipse(KyHandle contour, double row, double col, double phi, double radius1, double radius2);
/* Marker of size pixels (its full width, > 0) at (row, col), turned by phi:
 * shape 0 cross "+", 1 diagonal cross "x", 2 square, 3 diamond. A cross is
 * one open polyline through both bars (end, end, centre, end, end); the
 * square and the diamond are closed. */
KY_API int32_t ky_cont_genMarker(KyHandle contour, int32_t shape, double row, double col, double size, double phi);
/* Arrow from (row1, col1) to (row2, col2) (different points) with a head of
 * headSize pixels at the second point: an open polyline from the first
 * point to the tip, the two barbs (headSize back from the tip, headSize
 * apart) and the tip again. headSize 0: the shaft alone. */
KY_API int32_t ky_cont_genArrow(KyHandle contour, double row1, double col1, double row2, double col2, double headSize);
/* Boundary contours of a region, through the centres of its boundary pixels:
 * mode 0 outer boundaries, 1 outer and hole boundaries. A list of contours. */
KY_API int32_t ky_cont_gen(KyHandle region, KyHandle contours, int32_t mode);
/* Like ky_cont_gen, keeping only contours of at least minPoints points. */
KY_API int32_t ky_cont_genEx(KyHandle region, KyHandle contours, int32_t mode, int32_t minPoints);
/* Sub-pixel edges of a 1-channel image (Canny hysteresis with thresholds low
 * and high on the gradient amplitude; filter: smoothing size 3, 5 or 7).
 * A list of contours. The amplitude is in grey values per pixel of the
 * image smoothed with a Gaussian of sigma 0.8, 1.1 or 1.4 (a step of
 * height h blurred by sigma s peaks near h / (2.5 sqrt(s^2 + sigma^2 + 1/3))).
 * Non-maximum suppression along the gradient with a parabolic fit of the
 * amplitude (Devernay's method) gives at most one point per pixel (none
 * in the outermost rows and columns); points
 * are joined into chains with the brighter side on their left, closed
 * where the edge closes on itself; the shift of curved edges towards their
 * centre of curvature that the smoothing causes is taken back. An image of
 * several channels: KY_ERR_WRONG_TYPE; an empty one: KY_ERR_EMPTY_OBJECT;
 * another filter, or not 0 <= low <= high: KY_ERR_BAD_ARGUMENT. Each
 * calling thread keeps 12 bytes per pixel of working memory for its next
 * image (no page faults on a camera's every frame). */
KY_API int32_t ky_cont_genSubPix(KyHandle image, KyHandle contours, double low, double high, int32_t filter);
/* The edge attributes of points first, first+1, ... (at most maxCount) of a
 * contour ky_cont_genSubPix made, as (amplitude, direction) pairs: the
 * amplitude as above and the direction of the gradient (radians, towards the
 * brighter side); *count: pairs written. Copies keep them; a contour made or
 * changed otherwise has none (KY_ERR_NOT_SUPPORTED). */
KY_API int32_t ky_cont_getEdgeRange(KyHandle contour, int32_t first, int32_t maxCount, int32_t* count,
                                    double* amplitudeDirection);
/* Contour at a distance from the given one, to its left for a positive
 * distance (pixels; as seen on the screen, so inside a counter-clockwise
 * closed contour): each point moves to the corner of the shifted
 * neighbouring segments. The list form works on each contour of a list. */
KY_API int32_t ky_cont_genParallel(KyHandle contour, KyHandle parallel, double distance);
KY_API int32_t ky_cont_genParallelList(KyHandle contours, KyHandle parallel, double distance);
/* Polygon approximating the contour (Douglas-Peucker: points within epsilon
 * pixels, epsilon >= 0): an open contour keeps its end points, a closed one
 * its first point. The list form works on each contour of a list. */
KY_API int32_t ky_cont_approxPoly(KyHandle contour, KyHandle polygon, double epsilon);
KY_API int32_t ky_cont_approxPolyList(KyHandle contours, KyHandle polygons, double epsilon);
/* Area enclosed by the contour (closing it), in square pixels, positive. */
KY_API int32_t ky_cont_area(KyHandle contour, double* area);
/* Centre of gravity of the enclosed area (row, column). */
KY_API int32_t ky_cont_center(KyHandle contour, double* row, double* col);
/* Length of the polyline in pixels (with the closing segment when closed). */
KY_API int32_t ky_cont_length(KyHandle contour, double* length);
/* 1 when the closed contour is convex (turning one way, once round), else
 * 0; 0 too for fewer than three points or no enclosed area. */
KY_API int32_t ky_cont_isConvex(KyHandle contour, int32_t* convex);
/* Contour features, as for regions: area / hull area; area / (pi r^2) with
 * r the largest distance from the centre; length^2 / (4 pi area) with the
 * length of the closed contour; area / smallest rotated rectangle area.
 * Each is 0 when its denominator is. */
KY_API int32_t ky_cont_convexity(KyHandle contour, double* convexity);
KY_API int32_t ky_cont_circularity(KyHandle contour, double* circularity);
KY_API int32_t ky_cont_compactness(KyHandle contour, double* compactness);
KY_API int32_t ky_cont_rectangularity(KyHandle contour, double* rectangularity);
/* Ellipse of equal moments of the enclosed area: half axes ra >= rb and the
 * angle phi of the major axis in (-pi/2, pi/2]; all 0 when the contour
 * encloses nothing. */
KY_API int32_t ky_cont_ellipticAxis(KyHandle contour, double* ra, double* rb, double* phi);
/* Angle of the major axis in (-pi, pi], towards the farther end. */
KY_API int32_t ky_cont_orientation(KyHandle contour, double* phi);
/* Area of the convex hull of the points. */
KY_API int32_t ky_cont_hullArea(KyHandle contour, double* area);
/* Sense of the closed contour: 1 counter-clockwise (rows pointing down),
 * 0 clockwise or enclosing nothing. */
KY_API int32_t ky_cont_direction(KyHandle contour, int32_t* direction);
/* 1 when the contour is closed, else 0. */
KY_API int32_t ky_cont_isClosed_o(KyHandle contour, int32_t* closed);
/* Smallest axis-parallel rectangle of the points: rows and columns of its
 * upper-left and lower-right corners. */
KY_API int32_t ky_cont_smallestRect(KyHandle contour, double* row1, double* col1, double* row2, double* col2);
/* Smallest rotated rectangle of the points: centre, angle phi of the first
 * half axis, half lengths len1 >= len2. */
KY_API int32_t ky_cont_smallestRect2(KyHandle contour, double* row, double* col, double* phi, double* len1, double* len2);
/* Smallest circle enclosing the points. */
KY_API int32_t ky_cont_smallestCircle(KyHandle contour, double* row, double* col, double* radius);
/* The points in reverse order. The list form works on each contour. */
KY_API int32_t ky_cont_reverse(KyHandle contour, KyHandle reversed);
KY_API int32_t ky_cont_reverseList(KyHandle contours, KyHandle reversed);
/* Points smoothed with a Gaussian of size points (odd, 3..10001; sigma
 * 0.3 ((size - 1) / 2 - 1) + 0.8) along the contour: round a closed one,
 * an open one mirrored through its end points, which stay where they are.
 * The list form works on each contour. */
KY_API int32_t ky_cont_gaussian(KyHandle contour, KyHandle smoothed, int32_t size);
KY_API int32_t ky_cont_gaussianList(KyHandle contours, KyHandle smoothed, int32_t size);
/* Marks the contour (or each of a list) closed, in place; a last point equal
 * to the first is dropped. */
KY_API int32_t ky_cont_close(KyHandle contour);
KY_API int32_t ky_cont_closeList(KyHandle contours);
/* Joins the contours whose ends are at most maxGap pixels apart and closes
 * those whose ends are that near. The list form works on a list: the
 * nearest ends first, an open contour of three points or more closing on
 * itself like a join; the single form closes a copy of one contour or
 * copies it as it is. maxGap >= 0. */
KY_API int32_t ky_cont_closeEx(KyHandle contour, KyHandle closed, double maxGap);
KY_API int32_t ky_cont_closeExList(KyHandle contours, KyHandle closed, double maxGap);
/* Largest circle radius (pixels, > 0; 1e6 at the start) ky_cont_segment
 * accepts as an arc; longer radii are taken as lines. It holds for the
 * whole process. */
KY_API int32_t ky_cont_setMaxRadius(double radius);
/* Splits a contour into lines (mode 0) or lines and circular arcs (mode 1):
 * smoothing points, maxDist1 / maxDist2 largest distance of a point from its
 * line / arc. A list of contours. The breaks are those of Douglas-Peucker
 * with maxDist1 on the contour smoothed as ky_cont_gaussian with size
 * smoothing (odd; 0 or 1: not smoothed); the segments are open contours of
 * the original points, neighbours sharing their end point. Mode 1 merges
 * consecutive pieces while one least-squares circle fits all their points
 * within maxDist2 and its radius is at most the largest radius
 * (ky_cont_setMaxRadius); a closed contour that is one arc all round stays
 * one closed contour. */
KY_API int32_t ky_cont_segment(KyHandle contour, KyHandle segments, int32_t mode, double smoothing, double maxDist1, double maxDist2);
/* Feature by name of each contour of a list into values (at most maxCount);
 * *count: values written. Names: "points", "length", "area", "row",
 * "column" (centre), "phi" (ky_cont_orientation), "ra", "rb"
 * (ky_cont_ellipticAxis), "closed" (1 or 0); others KY_ERR_UNKNOWN_FEATURE. */
KY_API int32_t ky_cont_getParam(KyHandle contours, const char* name, int32_t maxCount, int32_t* count, double* values);
/* Joins contours whose ends are at most maxDistance pixels apart and whose
 * directions differ by at most maxDiff (radians). A list. Only open
 * contours are joined (the nearest ends first, reversing one where needed);
 * the direction at an end is from the point five places in (or the other
 * end) to the end; nothing is closed. */
KY_API int32_t ky_cont_unionAdjacent(KyHandle contours, KyHandle united, double maxDistance, double maxDiff);
/* Sorts a list of contours in place by a feature (as ky_cont_getParam). */
KY_API int32_t ky_cont_sort(KyHandle contours, const char* feature, int32_t descending);
/* Keeps, in place, the contours whose feature lies in [min, max]. */
KY_API int32_t ky_cont_filter(KyHandle contours, const char* feature, double min, double max);
/* Like ky_cont_sort and ky_cont_filter, into a new list. */
KY_API int32_t ky_cont_sorted(KyHandle contours, KyHandle sorted, const char* feature, int32_t descending);
KY_API int32_t ky_cont_select(KyHandle contours, KyHandle selected, const char* feature, double min, double max);
/* Points transformed by hom (2x3 or 3x3 mapping (row, col, 1) to (row',
 * col'); a 3x3 whose last row is not 0 0 1 maps projectively). The list
 * form transforms each contour of a list. */
KY_API int32_t ky_cont_affine(KyHandle contour, KyHandle transformed, KyHandle hom);
KY_API int32_t ky_cont_affineList(KyHandle contours, KyHandle transformed, KyHandle hom);

/* ---- calib
 * Camera parameters (type 6): a pinhole camera with focal lengths fx, fy
 * and principal point in pixels, radial distortion k1 k2 k3 and tangential
 * p1 p2, the image size (0 x 0 where not known), the pixel size sx, sy in
 * mm (0 where not known), the pose of a world frame, the plate points it
 * was calibrated or posed with and the reprojection error of that. A
 * plate's world frame: origin at its first point (top left), x along the
 * plate rows, y along its columns, z into the plate (away from a camera
 * that sees its front); world units are mm. Poses map world points X to
 * camera points R X + t; R = Rx(alpha) Ry(beta) Rz(gamma), i.e. turned
 * about x, then about the turned y, then about the turned z.
 * Codes besides the common ones: KY_ERR_PLATE_NOT_FOUND (a plate is not
 * in an image), KY_ERR_TOO_FEW_VIEWS (fewer than 3 plate images, fewer
 * points than a step needs), KY_ERR_DEGENERATE (views or points that do
 * not determine the result: coplanar points where space points are
 * needed, collinear points, parallel views, a plate seen straight on where
 * its tilt must fix the principal point; or an estimate out of range: a
 * principal point outside the image, a distortion that folds the image).
 * A calibration is handed out only when, at a corner noise of 0.1 px, its
 * focal length would be known to 2 % and its principal point to 5 % of
 * the focal length. Transforms answer KY_ERR_OUT_OF_RANGE for points
 * behind the camera and rays that miss a plane in front of it. */
/* Image of a calibration plate of rows x cols (2..200) dark dots on a
 * light ground: dot centres distance mm apart, dots of diameter mm (less
 * than distance), pixelsPerMm pixels per millimetre (for printing), a
 * margin of one distance; the first dot's centre lies distance mm right of
 * and below the image's top left corner. */
KY_API int32_t ky_calib_genScaTab(KyHandle plate, int32_t rows, int32_t cols, double distance, double diameter, int32_t pixelsPerMm);
/* Image of a chessboard plate of rows x cols squares of squareSize mm, at
 * pixelsPerMm pixels per millimetre, the top left square dark, a light
 * margin of one square; edges are drawn with exact area coverage. */
KY_API int32_t ky_calib_genChessTab(KyHandle plate, int32_t rows, int32_t cols, double squareSize, int32_t pixelsPerMm);
/* Centres of the rows x cols dots of a dot plate in an image, sub-pixel:
 * an n x 2 matrix (row, column), plate row by plate row. Of the labellings
 * the grid's symmetry allows, the plate rows run most nearly left to
 * right in the image and the plate columns downwards from them. Rows and
 * cols from 3. */
KY_API int32_t ky_calib_getScaPoints(KyHandle image, KyHandle points, int32_t rows, int32_t cols);
/* Inner corners of a chessboard plate of rows x cols squares ((rows-1) x
 * (cols-1) corners; rows and cols from 4), sub-pixel: an n x 2 matrix (row,
 * column), plate row by plate row, ordered as ky_calib_getScaPoints. */
KY_API int32_t ky_calib_getChessPoints(KyHandle image, KyHandle points, int32_t rows, int32_t cols);
/* Base of a point grid of rows x cols (points plate row by plate row): a
 * 1 x 6 matrix of the origin (row, column), the step along the grid rows
 * (dRow, dCol: from one column of the grid to the next) and along its
 * columns (from one grid row to the next); least squares over all points. */
KY_API int32_t ky_calib_getBase(KyHandle points, KyHandle base, int32_t rows, int32_t cols);
/* Projective mapping image -> world from matching points (n x 2 matrices,
 * n >= 4; world (x, y)): a 3 x 3 matrix taking (row, col, 1) to world (x,
 * y, w), normalised to w = 1 at the last element. */
KY_API int32_t ky_calib_calcPointsMapping(KyHandle imagePoints, KyHandle worldPoints, KyHandle mapping);
/* Like ky_calib_calcPointsMapping; the image points are fitted in the grid
 * frame of the base (ky_calib_getBase: origin 0, one grid step 1), which
 * keeps the fit well conditioned; the mapping still takes image (row, col,
 * 1). A base whose steps are parallel: KY_ERR_SINGULAR. */
KY_API int32_t ky_calib_calcPointsMappingBase(KyHandle imagePoints, KyHandle worldPoints, KyHandle base, KyHandle mapping);
/* Camera parameters from matching image points (n x 2, row and column) and
 * non-coplanar world points (n x 3, x y z in mm; n >= 6); model 0 pinhole,
 * 1 with radial distortion k1, k2. The pose is that of the world points'
 * frame; the image size is not known (0 x 0). */
KY_API int32_t ky_calib_nPoints(KyHandle imagePoints, KyHandle worldPoints, KyHandle camParam, int32_t model);
/* Camera parameters of a pinhole camera from matching points, given the
 * focal length (mm) and the pixel size sx, sy (mm): the principal point
 * and the pose are measured. World points n x 3, or n x 2 on the plane z =
 * 0; coplanar points must be seen tilted (KY_ERR_DEGENERATE straight on). */
KY_API int32_t ky_calib_pinHole(KyHandle imagePoints, KyHandle worldPoints, KyHandle camParam, double focus, double sx, double sy);
/* Calibrates from a list of at least 3 plate images of one size: a dot
 * plate of rows x cols dots distance mm apart or, where the first image
 * shows none, a chessboard of rows x cols squares of distance mm. Gives
 * intrinsic parameters, distortion (k1 k2 k3 p1 p2), the image size and
 * the pose of the first image; every image must show the plate. */
KY_API int32_t ky_calib_camera(KyHandle images, KyHandle camParam, int32_t rows, int32_t cols, double distance);
/* posed = camParam with the pose (plate position) measured from one image
 * of the plate (as ky_calib_camera finds it); posed may be camParam. */
KY_API int32_t ky_calib_cameraPose(KyHandle camParam, KyHandle image, KyHandle posed, int32_t rows, int32_t cols, double distance);
/* Moves the world frame of camParam (in place) by dx, dy, dz (mm, in the
 * old frame) and turns it by alpha, beta, gamma (radians, as the poses'
 * angles); points keep their place, their coordinates change, and the
 * stored plate points go with them. */
KY_API int32_t ky_calib_changePose(KyHandle camParam, double dx, double dy, double dz, double alpha, double beta, double gamma);
/* Reprojection error of the calibration (or of the pose's image) in
 * pixels over all its points: mean, largest and standard deviation. */
KY_API int32_t ky_calib_getError(KyHandle camParam, double* meanError, double* maxError, double* stdError);
/* intrinsic = the 3 x 3 camera matrix (fx 0 cx; 0 fy cy; 0 0 1, x the
 * column); values (12; maxCount -1: no limit, KY_ERR_BUFFER_SMALL with
 * *count 12 when fewer fit): focal length (mm where the pixel size is
 * known, else fx in pixels), k1, k2, k3, p1, p2, sx, sy (0 when not
 * known), centre row and column, image width and height (0 when not
 * known). */
KY_API int32_t ky_calib_decomCamParam(KyHandle camParam, KyHandle intrinsic, int32_t maxCount, int32_t* count, double* values);
/* Size in mm of one pixel in the world plane z = 0 at the image centre (the
 * principal point where the size is not known): the square root of the
 * area the pixel covers on the plane. */
KY_API int32_t ky_calib_getPixScale(KyHandle camParam, double* scale);
/* The same camera without distortion (for images undistorted with it). */
KY_API int32_t ky_calib_undistortCamParam(KyHandle camParam, KyHandle undistorted);
/* Map image (2-channel KY_F32: source column, row per pixel) of width x
 * height that undistorts and rectifies onto the world plane z = 0 at scale
 * mm per pixel; for ky_ip_mapImage. The map's centre shows the world
 * point seen at the image centre, x grows along its columns, y down its
 * rows; positions behind the camera read (-1, -1). */
KY_API int32_t ky_calib_genRectifyMap(KyHandle camParam, KyHandle map, int32_t width, int32_t height, double scale);
/* World point (x, y) in mm on the plane z = 0 -> image (row, col). */
KY_API int32_t ky_calib_transImage(KyHandle camParam, double x, double y, double* row, double* col);
/* Image point (row, col) -> world (x, y) in mm on the plane z = 0. */
KY_API int32_t ky_calib_transWorld(KyHandle camParam, double row, double col, double* x, double* y);
/* Contour points from image into world coordinates on z = 0 (x in the row
 * slot, y in the column slot, mm). The list form (transWorld1) converts a
 * list. */
KY_API int32_t ky_calib_transWorld2(KyHandle camParam, KyHandle contour, KyHandle world);
KY_API int32_t ky_calib_transWorld1(KyHandle camParam, KyHandle contours, KyHandle world);
/* Image point (row, col) -> world (x, y) in mm on the plane z = height
 * (z points into the plate: planes above a plate facing the camera have
 * negative heights). */
KY_API int32_t ky_calib_transWorldPlanes(KyHandle camParam, double row, double col, double height, double* x, double* y);
/* Image with the lens distortion of camParam removed (interpolation 0
 * nearest, 1 bilinear, 2 bicubic), same size and camera matrix; the image
 * must have the calibrated size where that is known. */
KY_API int32_t ky_calib_undistort(KyHandle camParam, KyHandle image, KyHandle undistorted, int32_t interpolation);
/* Pose of the world frame in camera coordinates: x, y, z in mm (t) and the
 * angles alpha, beta, gamma (radians, R = Rx(alpha) Ry(beta) Rz(gamma);
 * beta in -pi/2..pi/2). */
KY_API int32_t ky_calib_getPoseEuler(KyHandle camParam, double* x, double* y, double* z, double* alpha, double* beta, double* gamma);
/* Reprojection error in pixels of image points (n x 2, row and column) of
 * the plate points stored with camParam (same count and order) seen with
 * its camera and pose: mean, largest, standard deviation. */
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
/* The finest-level edges of a shape-engine model (shape, pattern, fast model
 * or shape handle) drawn at every match: matches as the find operations give
 * them, (row, col, angle, score) or (row, col, angle, scale, score);
 * ky_dra_shapesMatch takes a list of models and rows ending in the model
 * index. */
KY_API int32_t ky_dra_shapeMatch(KyHandle image, KyHandle model, KyHandle matches, uint32_t colour);
KY_API int32_t ky_dra_shapesMatch(KyHandle image, KyHandle model, KyHandle matches, uint32_t colour);

/* ---- match */
/* Shape-based matching. A model holds the template's edge points (non-maximum
 * suppressed gradients of at least minContrast grey values across the edge)
 * with their gradient directions on each pyramid level. The score of a pose
 * is the mean over the model points of the cosine between the model's and
 * the image's gradient direction (image edges weaker than half minContrast
 * count 0): 1 for a perfect fit, independent of the image's contrast, and
 * lowered in proportion by occlusion. Metric: 0 the polarity must be kept,
 * 1 (the default of every create operation) the polarity may be inverted
 * for the whole object, 2 for each point. The reference point is the
 * template's centre ((width - 1) / 2, (height - 1) / 2), or the centre of
 * gravity of the region for the Re forms; matches give the origin, the
 * reference point moved by ky_match_shapeSetOrigin. Angles are radians,
 * counter-clockwise as seen on the screen; the search covers angleStart ..
 * angleStart + angleExtent. Matches are sorted by score; one whose
 * template box (rotated and scaled) overlaps a better one by more than half
 * of the smaller box is dropped. The state image of the State and Loop forms
 * receives an 8-bit image of the search image's size with the found
 * matches' model points set to 255; every search keeps its buffers in the
 * calling thread for the next image. Errors: levels outside 0..10, an
 * angleExtent of 0 or more than 2 pi, scales outside 0.1..10 or scaleMax >
 * 4 scaleMin, a contrast <= 0 (KY_ERR_BAD_ARGUMENT, before the template is
 * read); an empty region, or fewer than 8 edge points (a uniform template)
 * (KY_ERR_EMPTY_OBJECT); a template larger than the image
 * (KY_ERR_OUT_OF_RANGE); minScore outside 0..1, maxMatches outside 1..10000
 * (KY_ERR_BAD_ARGUMENT). Levels beyond those that keep enough edge points
 * are left out.
 *
 * Shape model of the edges (gradient contrast >= minContrast) of a
 * template image: levels pyramid levels (0 automatic), angles from
 * angleStart over angleExtent (radians, counter-clockwise). templ may
 * instead be a sub-pixel contour or a list of contours (image
 * coordinates): their points, every pixel of arc, are the model's edge
 * points, with the edge directions of contours ky_cont_genSubPix made,
 * else with their normals and the polarity ignored per point (metric 2).
 * The template is then the contours' bounding box with a margin of 4
 * pixels, its centre the reference point, its image the contours drawn
 * white on black. Contours of under 8 pixels of arc (or an empty list):
 * KY_ERR_EMPTY_OBJECT; over 8192 pixels across: KY_ERR_TOO_LARGE;
 * coordinates beyond 1e7: KY_ERR_BAD_ARGUMENT; a list of contours and
 * other objects: KY_ERR_WRONG_TYPE. */
KY_API int32_t ky_match_contCreate(KyHandle templ, KyHandle model, int32_t levels, double angleStart, double angleExtent, double minContrast);
/* Like ky_match_contCreate, with scales from scaleMin to scaleMax; the edge
 * contrast is chosen from the template (a quarter of its strong gradients,
 * at least 5; 20 for contours). */
KY_API int32_t ky_match_contCreateScale(KyHandle templ, KyHandle model, int32_t levels, double angleStart, double angleExtent, double scaleMin, double scaleMax);
/* Finds the model in an image: matches as matrix rows (row, column, angle,
 * scale, score), best first, at most maxMatches with score >= minScore (0..1);
 * row, column: position of the template's origin (by default its centre). */
KY_API int32_t ky_match_contFind(KyHandle image, KyHandle model, KyHandle matches, double minScore, int32_t maxMatches);
/* Like ky_match_contFind, searching only within the region. */
KY_API int32_t ky_match_contFindRe(KyHandle image, KyHandle model, KyHandle region, KyHandle matches, double minScore, int32_t maxMatches);
/* Like ky_match_contFind; state: an image showing what was found. */
KY_API int32_t ky_match_contFindState(KyHandle image, KyHandle model, KyHandle state, KyHandle matches, double minScore, int32_t maxMatches);
/* Like ky_match_contFindRe with the state image. */
KY_API int32_t ky_match_contFindReState(KyHandle image, KyHandle model, KyHandle region, KyHandle state, KyHandle matches, double minScore, int32_t maxMatches);
/* Finds several shape models (a list) at once; matches as rows (row, column,
 * angle, scale, score, model index). */
KY_API int32_t ky_match_contFinds(KyHandle image, KyHandle models, KyHandle matches, double minScore, int32_t maxMatches);
/* ky_match_contFinds within the region (Re forms), also giving the state
 * image (State forms). */
KY_API int32_t ky_match_contFindsRe(KyHandle image, KyHandle models, KyHandle region, KyHandle matches, double minScore, int32_t maxMatches);
KY_API int32_t ky_match_contFindsState(KyHandle image, KyHandle models, KyHandle state, KyHandle matches, double minScore, int32_t maxMatches);
KY_API int32_t ky_match_contFindsReState(KyHandle image, KyHandle models, KyHandle region, KyHandle state, KyHandle matches, double minScore, int32_t maxMatches);
/* Parameters of a shape model: angles (radians), scales (scaleStep 0
 * without a scale range), levels, metric, minContrast: the contrast an image
 * edge needs to count, contrast: the model's edge contrast, and the number
 * of model points on the finest level. */
KY_API int32_t ky_match_shapeAllParams(KyHandle model, double* angleStart, double* angleExtent, double* angleStep, double* scaleMin, double* scaleMax, double* scaleStep, int32_t* levels, int32_t* metric, double* minContrast, int32_t* contrast, int32_t* points);
/* Width and height of the model's template image. */
KY_API int32_t ky_match_shapeTemplSize(KyHandle model, int32_t* width, int32_t* height);
/* Handle of the model's template image (owned by the model; 0 when none). */
KY_API int32_t ky_match_shapeTempl(KyHandle model, KyHandle* templ);
/* Handle of the model's region (owned by the model; 0 when none). */
KY_API int32_t ky_match_shapeRegion(KyHandle model, KyHandle* region);
/* Like ky_match_contFinds (or ky_match_contFind for one model) with the
 * state image, for repeated searches in a loop. */
KY_API int32_t ky_match_contFindsLoop(KyHandle image, KyHandle models, KyHandle state, KyHandle matches, double minScore, int32_t maxMatches);
KY_API int32_t ky_match_contFindLoop(KyHandle image, KyHandle models, KyHandle state, KyHandle matches, double minScore, int32_t maxMatches);
/* Pattern model (matching by features) of a template image; levels,
 * angleStart, angleExtent (radians) as for shape models; the features are
 * the model's edge points, found by the shape engine, the contrast chosen
 * from the template. */
KY_API int32_t ky_match_patternCreate(KyHandle templ, KyHandle model, int32_t levels, double angleStart, double angleExtent);
/* Matches of a pattern model as rows (row, column, angle, score), best
 * first. */
KY_API int32_t ky_match_patternFind(KyHandle image, KyHandle model, KyHandle matches, double minScore, int32_t maxMatches);
/* The model's features as matrix rows (row, column relative to the origin,
 * gradient direction angle, weight; the weights are equal and sum to 1). */
KY_API int32_t ky_match_patternFeatures(KyHandle model, KyHandle features);
/* Levels, features and points of a pattern model. */
KY_API int32_t ky_match_patternParams(KyHandle model, int32_t* levels, int32_t* features, int32_t* points);
/* Fast model of a template on the shape engine (contrast chosen from the
 * template); angles in radians. */
KY_API int32_t ky_match_fastCreate(KyHandle templ, KyHandle model, int32_t levels, double angleStart, double angleExtent);
/* Matches of a fast model within the region as rows (row, column, angle,
 * score); state: the image showing the search. */
KY_API int32_t ky_match_fastFindReState(KyHandle image, KyHandle model, KyHandle region, KyHandle state, KyHandle matches, double minScore, int32_t maxMatches);
/* Levels and template width, height of a fast model. */
KY_API int32_t ky_match_fastParams(KyHandle model, int32_t* levels, int32_t* width, int32_t* height);
/* The model's edges as a list of contours, relative to its origin. */
KY_API int32_t ky_match_fastContours(KyHandle model, KyHandle contours);
/* selected = the rows of a match matrix as a find operation gave it, best
 * first, whose box overlaps no better row's kept before it by
 * more than maxOverlap (0..1; the overlap is the intersection over the
 * smaller box, boxes rotated and scaled as the matches). A match's box is
 * its model's template box (or the bounding box of the model's region)
 * placed at the match; the find operations of this family (and
 * ky_match_nccFind, ky_match_multiTempl, ky_lp_shapeFind) leave their
 * models' boxes with the matrix they fill, ky_obj_copy and selected keep
 * them. A matrix whose values were written by any other operation (or read
 * from a file) has no boxes: KY_ERR_NO_MATCH_BOXES; an empty matrix:
 * KY_ERR_EMPTY_OBJECT, unless a find left it empty (then selected is
 * empty). */
KY_API int32_t ky_match_selectNoOverlap(KyHandle matches, KyHandle selected, double maxOverlap);
/* Clutter check on (enable != 0) or off: a match loses weight (1) times the
 * fraction of the clutter region's points where the image has an edge of
 * the clutter contrast. */
KY_API int32_t ky_match_shapeClutterEnable(KyHandle model, int32_t enable);
KY_API int32_t ky_match_fastClutterEnable(KyHandle model, int32_t enable);
/* Clutter region (pixel (r, c) is the point r rows, c columns from the
 * model's origin, before rotation) and its contrast; turns the check on. */
KY_API int32_t ky_match_shapeSetClutter(KyHandle model, KyHandle region, double contrast);
KY_API int32_t ky_match_fastSetClutter(KyHandle model, KyHandle region, double contrast);
/* Clutter region, contrast, weight and the clutter region's origin (row,
 * column in the template: the model's origin when it was set). */
KY_API int32_t ky_match_shapeGetClutter(KyHandle model, KyHandle region, double* contrast, double* weight, double* row, double* col);
KY_API int32_t ky_match_fastGetClutter(KyHandle model, KyHandle region, double* contrast, double* weight, double* row, double* col);
/* Width and height of the model's template image. */
KY_API int32_t ky_match_fastImageSize(KyHandle model, int32_t* width, int32_t* height);
KY_API int32_t ky_match_patternGetImageSize(KyHandle model, int32_t* width, int32_t* height);
/* Handle of the model's template image (owned by the model). */
KY_API int32_t ky_match_fastImage(KyHandle model, KyHandle* image);
KY_API int32_t ky_match_patternGetImage(KyHandle model, KyHandle* image);
/* Handle of the model's region (owned by the model). */
KY_API int32_t ky_match_fastRegion(KyHandle model, KyHandle* region);
KY_API int32_t ky_match_patternGetRegion(KyHandle model, KyHandle* region);
/* Moves the model's origin (the point the matches give) to (row, col)
 * relative to the template's centre (the model's reference point). */
KY_API int32_t ky_match_shapeSetOrigin(KyHandle model, double row, double col);
/* The model's origin relative to the template's centre. */
KY_API int32_t ky_match_shapeGetOrigin(KyHandle model, double* row, double* col);
/* Normalised cross-correlation of an image with a template of the same size
 * (score -1..1). */
KY_API int32_t ky_match_fastTempl(KyHandle image, KyHandle templ, double* score);
/* Best position of a template in an image: row, column of the template's
 * centre (to a fraction of a pixel: a parabola through the peak); method 0
 * normalised cross-correlation (score -1..1), 1 squared difference (score:
 * mean squared difference). */
KY_API int32_t ky_match_bestTempl(KyHandle image, KyHandle templ, int32_t method, double* row, double* col, double* score);
/* All positions with normalised cross-correlation >= minScore as rows (row,
 * column, score) of the template's centre, best first, at most maxMatches
 * (1..100000); peaks nearer than half the template are one. */
KY_API int32_t ky_match_multiTempl(KyHandle image, KyHandle templ, KyHandle matches, double minScore, int32_t maxMatches);
/* Angles (radians), angle step, contrast, levels and points of a shape
 * model. */
KY_API int32_t ky_match_shapeParams(KyHandle model, double* angleStart, double* angleExtent, double* angleStep, double* minContrast, int32_t* levels, int32_t* points);
/* Parameters ky_match_shapeCreate would choose for a template: angle step
 * (radians), contrast (chosen from the template as for
 * ky_match_contCreateScale), levels, points. */
KY_API int32_t ky_match_shapeDefParams(KyHandle templ, double* angleStep, double* minContrast, int32_t* levels, int32_t* points);
/* Shape model from the part of the template inside the region; angles in
 * radians, counter-clockwise. */
KY_API int32_t ky_match_shapeCreateRe(KyHandle templ, KyHandle region, KyHandle model, int32_t levels, double angleStart, double angleExtent, double minContrast);
/* Shape model of a whole template image. */
KY_API int32_t ky_match_shapeCreate(KyHandle templ, KyHandle model, int32_t levels, double angleStart, double angleExtent, double minContrast);
/* Matches of a shape model as rows (row, column, angle, score), best first. */
KY_API int32_t ky_match_shapeFind(KyHandle image, KyHandle model, KyHandle matches, double minScore, int32_t maxMatches);
/* Matches of a list of shape models as rows (row, column, angle, score,
 * model index). */
KY_API int32_t ky_match_shapeFinds(KyHandle image, KyHandle models, KyHandle matches, double minScore, int32_t maxMatches);
/* ky_match_shapeFind and ky_match_shapeFinds, also giving the state image. */
KY_API int32_t ky_match_shapeFindState(KyHandle image, KyHandle model, KyHandle state, KyHandle matches, double minScore, int32_t maxMatches);
KY_API int32_t ky_match_shapeFindsState(KyHandle image, KyHandle models, KyHandle state, KyHandle matches, double minScore, int32_t maxMatches);
/* The model's edges on pyramid level `level` (1 finest) as a list of contours. */
KY_API int32_t ky_match_shapeContours(KyHandle model, KyHandle contours, int32_t level);
/* NCC model: the template's part inside the region's bounding box (at least
 * 3 x 3 pixels); levels 0..8, angles in radians. */
KY_API int32_t ky_match_nccCreateRe(KyHandle templ, KyHandle region, KyHandle model, int32_t levels, double angleStart, double angleExtent);
/* NCC model of a whole template image (at least 3 x 3 pixels). */
KY_API int32_t ky_match_nccCreate(KyHandle templ, KyHandle model, int32_t levels, double angleStart, double angleExtent);
/* Normalised cross-correlation search: matches as matrix rows (row, column,
 * angle, score) of the template's centre, best first; score in -1..1, at
 * most maxMatches (1..1000), peaks nearer than half the template are one;
 * the angle is 0 (no rotation is searched). */
KY_API int32_t ky_match_nccFind(KyHandle image, KyHandle model, KyHandle matches, double minScore, int32_t maxMatches);
/* Handle of the model's template image (owned by the model); 0 for an empty
 * model. */
KY_API int32_t ky_match_nccTempl(KyHandle model, KyHandle* templ);
/* Handle of the model's region (owned by the model); 0 for an empty model. */
KY_API int32_t ky_match_nccRegion(KyHandle model, KyHandle* region);
/* Angle start and extent (radians), angle step, levels and the number of
 * template points of an NCC model. */
KY_API int32_t ky_match_nccParams(KyHandle model, double* angleStart, double* angleExtent, double* angleStep, int32_t* levels, int32_t* points);

/* ---- meas */
/* A measuring object holds rotated rectangles; a grey profile runs along each
 * (one value per pixel of length, the mean across its width; samples outside
 * the image take the nearest border pixel) and its edges are the extremes of
 * the derivative of the profile smoothed by a Gaussian of sigma, placed to a
 * fraction of a pixel by a parabola through the extreme and its neighbours;
 * an edge's amplitude is positive from dark to light. Images: 1 channel.
 * A region wholly off the image: KY_ERR_OUT_OF_RANGE for one region, no
 * edge for a measurer's region; NaN or infinite numbers:
 * KY_ERR_BAD_ARGUMENT.
 * Edge parameters start at sigma 1, threshold 20, transition 0, select 0;
 * fitting at method 0, clipping 3, iterations 3, minScore 0.5.
 * Measuring object along the axis-parallel rectangle row1, col1 - row2, col2:
 * profiles run along its longer side (left to right, or top to bottom).
 * interpolation 0 nearest, 1 bilinear. */
KY_API int32_t ky_meas_genRect(KyHandle measure, double row1, double col1, double row2, double col2, int32_t interpolation);
/* Measuring object along a rotated rectangle: centre, angle phi of the
 * profile direction (radians), half lengths len1 (along) and len2 (across). */
KY_API int32_t ky_meas_genRect2(KyHandle measure, double row, double col, double phi, double len1, double len2, int32_t interpolation);
/* Measuring object along an arc of radius around (row, col) from startPhi
 * over extent (radians, counter-clockwise), annulus half width across it. */
KY_API int32_t ky_meas_genArc(KyHandle measure, double row, double col, double radius, double startPhi, double extent, double annulus, int32_t interpolation);
/* Grey profile: the mean across the object at each step along it, as a 1 x n
 * matrix. */
KY_API int32_t ky_meas_projection(KyHandle image, KyHandle measure, KyHandle profile);
/* Edges along the profile smoothed with a Gaussian of sigma (pixels) whose
 * amplitude is >= threshold; transition 0 both, 1 dark to light, 2 light to
 * dark. Matrix rows (row, column, amplitude, distance to the previous edge). */
KY_API int32_t ky_meas_pos(KyHandle image, KyHandle measure, KyHandle edges, double sigma, double threshold, int32_t transition);
/* Pairs of opposite edges (as ky_meas_pos): a pair opens with an edge of the
 * transition asked for (either for 0) and closes with the next edge of the
 * other sign; rows (row1, column1, row2, column2, width, distance from the
 * previous pair's end, 0 for the first). */
KY_API int32_t ky_meas_pairs(KyHandle image, KyHandle measure, KyHandle pairs, double sigma, double threshold, int32_t transition);
/* Strongest edge (with the object's edge parameters): its row, column,
 * amplitude and distance from the start; KY_ERR_EMPTY_OBJECT when no edge
 * reaches the threshold (so for ky_meas_size). */
KY_API int32_t ky_meas_peak(KyHandle image, KyHandle measure, double* row, double* col, double* amplitude, double* distance);
/* First and last edge along the object: their positions, the width between
 * them and the distance of the first from the start. */
KY_API int32_t ky_meas_size(KyHandle image, KyHandle measure, double* rowStart, double* colStart, double* rowEnd, double* colEnd, double* width, double* distance);
/* Measuring object of `regions` rectangles of length x width pixels spread
 * along the line row1, col1 - row2, col2 (the first and the last on its
 * ends), across it: their profiles run in the line's direction turned a
 * quarter counter-clockwise (left to right across a line drawn downwards);
 * for fitting a line. */
KY_API int32_t ky_meas_genLineMr(KyHandle measure, double row1, double col1, double row2, double col2, int32_t regions, double length, double width);
/* Measuring object of `regions` rectangles spread around the circle (row,
 * col, radius), across its rim, profiles running outwards; for fitting a
 * circle. */
KY_API int32_t ky_meas_genCircleMr(KyHandle measure, double row, double col, double radius, int32_t regions, double length, double width);
/* Measuring object of `regions` rectangles spread around the sides of a
 * rotated rectangle (centre, phi, half lengths). */
KY_API int32_t ky_meas_genRect2Mr(KyHandle measure, double row, double col, double phi, double len1, double len2, int32_t regions, double length, double width);
/* The measuring object's geometry as 8 values: its shape's parameters
 * (row, column, phi, len1, len2 or radius ...), regions, length, width. */
KY_API int32_t ky_meas_getRoiParam(KyHandle measure, double* parameters);
/* Edge parameters of the object: sigma (pixels), threshold (grey levels),
 * transition (0 both, 1 dark to light, 2 light to dark), select (0 all,
 * 1 first, 2 last, 3 strongest). */
KY_API int32_t ky_meas_setAdvParam(KyHandle measure, double sigma, double threshold, int32_t transition, int32_t select);
KY_API int32_t ky_meas_getAdvParam(KyHandle measure, double* sigma, double* threshold, int32_t* transition, int32_t* select);
/* Fitting of edge points: method 0 least squares, 1 Huber, 2 Tukey; clipping
 * (pixels), iterations, minScore (share of the regions with an edge, 0..1). */
KY_API int32_t ky_meas_setFitParam(KyHandle measure, int32_t method, double clipping, int32_t iterations, double minScore);
/* The fitting parameters of ky_meas_setFitParam. */
KY_API int32_t ky_meas_getFitParam(KyHandle measure, int32_t* method, int32_t* iterations, double* clipping, double* minScore);
/* Edges of every measuring rectangle, with the object's edge parameters and
 * selection: rows (row, column, amplitude, region index). */
KY_API int32_t ky_meas_edge(KyHandle image, KyHandle measure, KyHandle edges);
/* Line fitted to the edges (the fitting method; then points farther than
 * clipping dropped and the fit repeated, at most iterations times): its ends
 * (projected ends of the object); points: the edge points used, rows (row,
 * column). KY_ERR_EMPTY_OBJECT when the share of regions with an edge is
 * below minScore (so for every fit of a measurer). */
KY_API int32_t ky_meas_line(KyHandle image, KyHandle measure, KyHandle points, double* row1, double* col1, double* row2, double* col2);
/* Circle fitted to the edges: centre and radius; points as in ky_meas_line. */
KY_API int32_t ky_meas_circle(KyHandle image, KyHandle measure, KyHandle points, double* row, double* col, double* radius);
/* corrected = the measuring object moved by hom (2x3 or 3x3, (row, col, 1) ->
 * (row', col')), e.g. to follow a found part. */
KY_API int32_t ky_meas_correct(KyHandle measure, KyHandle hom, KyHandle corrected);
/* Line measurer between row1, col1 and row2, col2: rectangles length pixels
 * long (across the line) and width wide; the 2 form sets their number, else
 * one per 2 x width of line, at least 2 (8 round circles and ellipses). */
KY_API int32_t ky_meas_createLine(KyHandle measure, double row1, double col1, double row2, double col2, double length, double width);
KY_API int32_t ky_meas_createLine2(KyHandle measure, double row1, double col1, double row2, double col2, double length, double width, int32_t regions);
/* Circle measurer around (row, col, radius); the 2 form sets the number of
 * rectangles. */
KY_API int32_t ky_meas_createCircle(KyHandle measure, double row, double col, double radius, double length, double width);
KY_API int32_t ky_meas_createCircle2(KyHandle measure, double row, double col, double radius, double length, double width, int32_t regions);
/* Rectangle measurer (centre, phi, half lengths len1, len2); the P form sets
 * the number of rectangles. */
KY_API int32_t ky_meas_createRect2(KyHandle measure, double row, double col, double phi, double len1, double len2, double length, double width);
KY_API int32_t ky_meas_createRect2P(KyHandle measure, double row, double col, double phi, double len1, double len2, double length, double width, int32_t regions);
/* Ellipse measurer: centre, angle phi of the half axis radius1, radius2. */
KY_API int32_t ky_meas_createEllipse(KyHandle measure, double row, double col, double phi, double radius1, double radius2, double length, double width);
/* Measurer along a contour: rectangles of length x width across it. */
KY_API int32_t ky_meas_createContour(KyHandle measure, KyHandle contour, double length, double width);
/* The measurer's rectangles as a list of closed contours. */
KY_API int32_t ky_meas_getContours(KyHandle measure, KyHandle contours);
/* Parameters of the measurer's shape (as given at creation) into values;
 * *count: values written. */
KY_API int32_t ky_meas_shapeParam(KyHandle measure, int32_t maxCount, int32_t* count, double* values);
/* Parameters of the measurer by name: "sigma", "threshold", "transition",
 * "select", "min_score", "clipping", "iterations", "method",
 * "interpolation"; "length", "width" and "regions" are read only
 * (KY_ERR_NOT_SUPPORTED: create the measurer again). */
KY_API int32_t ky_meas_getParam(KyHandle measure, const char* name, double* value);
KY_API int32_t ky_meas_setParam(KyHandle measure, const char* name, double value);
/* Rotated rectangle fitted to the edges: centre, phi, half lengths. */
KY_API int32_t ky_meas_rect2(KyHandle image, KyHandle measure, KyHandle points, double* row, double* col, double* phi, double* len1, double* len2);
/* Ellipse fitted to the edges: centre, angle phi of radius1, radius2. */
KY_API int32_t ky_meas_ellipse(KyHandle image, KyHandle measure, KyHandle points, double* row, double* col, double* phi, double* radius1, double* radius2);
/* Line fit as 8 values: row1, column1, row2, column2, its angle phi, mean
 * and largest distance of the edge points from it, share of the regions
 * with an edge. */
KY_API int32_t ky_meas_line2(KyHandle image, KyHandle measure, KyHandle points, double* result);
/* Circle fit as 6 values: row, column, radius, mean and largest distance of
 * the edge points, share of the regions with an edge. */
KY_API int32_t ky_meas_circle2(KyHandle image, KyHandle measure, KyHandle points, double* result);
/* The path of a contour measurer as a contour. */
KY_API int32_t ky_meas_contPath(KyHandle measure, KyHandle path);
/* Kind of measurer: 1 line, 2 circle, 3 rectangle, 4 ellipse, 5 contour. */
KY_API int32_t ky_meas_mrType(KyHandle measure);
/* Edge position of each region across a line, circle or contour measurer
 * (distance from the path along the region's profile, pixels; its first
 * selected edge) as a 1 x regions matrix, NaN where a region has none; the 2
 * forms give rows (row, column, distance) of the regions with an edge. */
KY_API int32_t ky_meas_lineTrend(KyHandle image, KyHandle measure, KyHandle trend);
KY_API int32_t ky_meas_circleTrend(KyHandle image, KyHandle measure, KyHandle trend);
KY_API int32_t ky_meas_contTrend(KyHandle image, KyHandle measure, KyHandle trend);
KY_API int32_t ky_meas_line2Trend(KyHandle image, KyHandle measure, KyHandle trend);
KY_API int32_t ky_meas_circle2Trend(KyHandle image, KyHandle measure, KyHandle trend);
KY_API int32_t ky_meas_cont2Trend(KyHandle image, KyHandle measure, KyHandle trend);

/* ---- def
 * A defect result (18) holds its defects, largest first for surfaces and in
 * path order along a path, and named information. Each defect has an
 * object (surface: its region; path: a contour of the edge points of the
 * stretch) and 8 values:
 *  surface: row, column (centre), area (pixels), mean deviation from the
 *    reference (grey levels, negative: darker), the deviation of largest
 *    size (signed), length and width of the smallest enclosing rotated
 *    rectangle, angle of its length (radians);
 *  path: row, column (centre of the stretch's measuring regions), positions
 *    in the stretch, mean and largest edge displacement (pixels along the
 *    profiles, signed; NaN when no edge was found at all), first and last
 *    position index, positions without an edge.
 * Information: "regions" (region: all defects), "contours" (list: one
 * contour per defect, a surface defect's outer border), "scores" (matrix:
 * the values, one defect per row), "image" (surface: the float image of the
 * deviation from the reference), "profile" (path: 1 x positions matrix of
 * the edge displacement, NaN where no edge was found or none checked).
 * A result that was never computed: KY_ERR_EMPTY_OBJECT from the getters. */
/* Type code of object index (from 0) of a defect result; 0 outside. */
KY_API int32_t ky_def_getObjectType(KyHandle result, int32_t index);
/* Copies object index (from 0) of a defect result into object, which must
 * have the type ky_def_getObjectType reports (KY_ERR_WRONG_TYPE). */
KY_API int32_t ky_def_getObject(KyHandle result, KyHandle object, int32_t index);
/* Values of defect index of a defect result (8, see above) into values;
 * *count: values written; KY_ERR_BUFFER_SMALL when maxCount is below 8
 * (the first maxCount are written). */
KY_API int32_t ky_def_getValue(KyHandle result, int32_t index, int32_t maxCount, int32_t* count, double* values);
/* Type code of the named information of a defect result ("regions",
 * "contours", "scores", "image", "profile"); 0 for a name it does not hold. */
KY_API int32_t ky_def_getInfoType(KyHandle result, const char* name);
/* Copies the named information of a defect result into info (of the type
 * ky_def_getInfoType reports); an unknown name: KY_ERR_BAD_ARGUMENT; a name
 * of the other kind of result: KY_ERR_NOT_SUPPORTED. */
KY_API int32_t ky_def_getInfo(KyHandle result, KyHandle info, const char* name);
/* Surface defects of an image inside the region (0: the whole image): areas
 * differing from their surroundings by more than sensitivity (grey levels);
 * mode 0 dark, 1 light, 2 both. The surroundings are the image's smooth
 * background (Gaussian of sigma 12 of the region's pixels, defects left
 * out); the deviation is smoothed (Gaussian of sigma 1 and line means in 8
 * directions, so thin scratches stay); defects of fewer than 5 pixels are
 * left out. Colour images are taken as their luminance. An empty region or
 * one off the image: KY_ERR_EMPTY_OBJECT. */
KY_API int32_t ky_def_detectSurface(KyHandle image, KyHandle region, KyHandle result, double sensitivity, int32_t mode);
/* Defect model of a good part's image (mode as in ky_def_detectSurface):
 * image is one image or a list of images of one size (several good parts).
 * The model learns their mean and per pixel their deviation (from one
 * image: its noise); ky_def_applyMr reports pixels whose deviation from
 * the mean exceeds max(sensitivity, factor x (deviation + shift x the
 * mean's gradient)). The model keeps its parameters; a measurer or
 * contour it had is dropped. */
KY_API int32_t ky_def_createMr(KyHandle image, KyHandle model, int32_t mode);
/* Defect model along a contour of a good part's image: profiles across the
 * contour (one per 2 pixels, "search" pixels to either side, 3 wide); the
 * strongest edge of each is the reference edge. */
KY_API int32_t ky_def_createMrCont2(KyHandle image, KyHandle contour, KyHandle model, int32_t mode);
/* Parameters of a defect model by name: "sensitivity" (grey levels, 20),
 * "factor" (multiples of the learned deviation, 3), "min_area" (pixels, 5),
 * "smooth" (sigma of the deviation smoothing, 1; 0 none), "mode" (0, 1, 2),
 * "shift" (pixels an edge may move on a good part, 0.5), and for paths
 * "tolerance" (edge displacement in pixels, 1.5), "min_length" (positions,
 * 1), "threshold" (least edge amplitude of the reference, 20), "search"
 * (contour paths: half length of the profiles, 10). Read only: "images",
 * "positions", "width", "height". An unknown name: KY_ERR_UNKNOWN_PARAM; a
 * value out of range: KY_ERR_BAD_ARGUMENT. */
KY_API int32_t ky_def_setParamMr(KyHandle model, const char* name, double value);
KY_API int32_t ky_def_getParamMr(KyHandle model, const char* name, double* value);
/* Measurer (ky_meas_create...) the model checks along instead of the
 * surface: in each of its regions the reference edge is the strongest edge
 * of the good part's profile (smoothed by the measurer's sigma). A
 * position is defective when the image shows no edge of the same polarity
 * at least half as strong, or the nearest one moved more than "tolerance";
 * runs of defective positions are the defects. */
KY_API int32_t ky_def_setMrHandleMr(KyHandle model, KyHandle measure);
/* Compares an image (of the model's size; the caller aligns it) with the
 * defect model: result holds the defects. */
KY_API int32_t ky_def_applyMr(KyHandle image, KyHandle model, KyHandle result);
/* The defects of a result of kind 0 (regions) or 1 (contours) as a list. */
KY_API int32_t ky_def_getResult(KyHandle result, KyHandle defects, int32_t kind);

/* ---- clr
 * A colour model (12) describes one class of colours by their chromaticity
 * and brightness apart, so that a change of light (x0.6 to x1.4) keeps a
 * colour in its class: one to four clusters (chosen from the training
 * pixels), each a Gaussian of two chromatic coordinates and one of the log
 * brightness. Its distance is computed once into a 64 x 64 x 64 table over
 * RGB; thresholding and classifying look each pixel up. Images: 3 or 4
 * channels (red, green, blue; alpha ignored), 16-bit scaled to 8 bits. A
 * model that was never trained: KY_ERR_EMPTY_OBJECT. */
/* Colour model of all pixels of a 3-channel image; colourSpace 0 RGB, 1 HSV,
 * 2 Lab (the space whose chromatic coordinates the model uses). */
KY_API int32_t ky_clr_genModel(KyHandle image, KyHandle model, int32_t colourSpace);
/* Colour model of the pixels inside the region. */
KY_API int32_t ky_clr_genModelByRe(KyHandle image, KyHandle region, KyHandle model, int32_t colourSpace);
/* Tolerance (the model's own: 1.3 x the distance within which 99% of its
 * training pixels lie, at least 3.5), weight (of brightness against
 * chromaticity in the distance, 1), colour space, classes (clusters),
 * samples (training pixels) and name of a model (its colours, e.g. "red" or
 * "red+white"; KY_ERR_BUFFER_SMALL when it does not fit maxLen with the
 * NUL; a null name with maxLen 0 is not written). */
KY_API int32_t ky_clr_getModelParam(KyHandle model, double* tolerance, double* weight, int32_t* colourSpace, int32_t* classes, int32_t* samples, char* name, int32_t maxLen);
/* Region of the pixels whose colour lies within tolerance of any model of a
 * list (ky_clr_modelThreshold: of one model). tolerance 0: each model's
 * own; negative: KY_ERR_BAD_ARGUMENT. */
KY_API int32_t ky_clr_modelsThreshold(KyHandle image, KyHandle models, KyHandle region, double tolerance);
KY_API int32_t ky_clr_modelThreshold(KyHandle image, KyHandle models, KyHandle region, double tolerance);
/* Model of a list (or one model) that the pixels inside the region (0: the
 * whole image) fit best: its index and name. Each pixel votes for the model
 * nearest relative to its tolerance, when within it; the most votes win.
 * No pixel within any model: index -1 and an empty name. */
KY_API int32_t ky_clr_modelClassify(KyHandle image, KyHandle models, KyHandle region, int32_t* classIndex, char* className, int32_t maxLen);

/* ---- tk */
/* Homogeneous matrices are 3 x 3, mapping (row, col, 1) to (row', col', 1);
 * an empty matrix is the identity. Angles are radians, counter-clockwise as
 * seen (rows grow downwards): angle phi points along (row, col) = (-sin phi,
 * cos phi).
 * hom followed by a reflection about the line through (row1, col1) and
 * (row2, col2), in place (KY_ERR_BAD_ARGUMENT when the points coincide). */
KY_API int32_t ky_tk_mat2dAddReflect(KyHandle hom, double row1, double col1, double row2, double col2);
/* hom followed by a slant of theta (radians) about (row, col): axis 0 moves
 * rows with the column (row' = row + tan(theta) (col - col0)), axis 1 moves
 * columns with the row (col' = col + tan(theta) (row - row0)). */
KY_API int32_t ky_tk_mat2dAddSlant(KyHandle hom, double theta, int32_t axis, double row, double col);
/* hom followed by a shift of dRow, dCol. */
KY_API int32_t ky_tk_mat2dAddTranslate(KyHandle hom, double dRow, double dCol);
/* hom followed by a rotation of phi (radians, counter-clockwise) about (row,
 * col). */
KY_API int32_t ky_tk_mat2dAddRotate(KyHandle hom, double phi, double row, double col);
/* hom followed by scaling of rows and columns about (row, col). */
KY_API int32_t ky_tk_mat2dAddScale(KyHandle hom, double scaleRow, double scaleCol, double row, double col);
/* hom = the rigid motion (rotation and shift) taking the point (row1, col1)
 * with angle phi1 to (row2, col2) with angle phi2. */
KY_API int32_t ky_tk_getRigidVector(KyHandle hom, double row1, double col1, double phi1, double row2, double col2, double phi2);
/* hom = the rigid motion that best maps the points of points1 onto points2
 * (n x 2 matrices of row, column; least squares). */
KY_API int32_t ky_tk_getRigid(KyHandle points1, KyHandle points2, KyHandle hom);
/* hom = rotation by phi (radians) and scaling by scale about (row, col). */
KY_API int32_t ky_tk_getSimilarityParam(KyHandle hom, double row, double col, double phi, double scale);
/* hom = the similarity (rotation, uniform scale, shift) that best maps
 * points1 onto points2 (n x 2, row and column; n >= 2). */
KY_API int32_t ky_tk_getSimilarity(KyHandle points1, KyHandle points2, KyHandle hom);
/* hom = the affine map that best maps points1 onto points2 (n >= 3). */
KY_API int32_t ky_tk_getAffine(KyHandle points1, KyHandle points2, KyHandle hom);
/* Parts of an affine hom: hom = shift(dRow, dCol) rotation(phi) slant(theta,
 * axis 1) scale(scaleRow, scaleCol), the order in which the ky_tk_mat2dAdd
 * operations would build it from the identity; scaleCol > 0, a mirror gives
 * a negative scaleRow. KY_ERR_BAD_ARGUMENT for a projective hom,
 * KY_ERR_SINGULAR for one that collapses the plane. */
KY_API int32_t ky_tk_affineToParam(KyHandle hom, double* scaleRow, double* scaleCol, double* phi, double* theta, double* dRow, double* dCol);
/* Points (n x 2, row and column) mapped by hom into transformed as row,
 * column pairs (at most maxCount values); *count: values written. */
KY_API int32_t ky_tk_affineTrans(KyHandle hom, KyHandle points, int32_t maxCount, int32_t* count, double* transformed);
/* Correction from measured points1 to true points2 (n x 2, least squares):
 * method 0 affine (n >= 3), 1 projective (n >= 4), 2 polynomial of degree 2
 * in row and column (n >= 6). */
KY_API int32_t ky_tk_genCorrection(KyHandle points1, KyHandle points2, KyHandle correction, int32_t method);
/* Applies the correction to a matrix of points (n x 2), in place. */
KY_API int32_t ky_tk_applyCorrection(KyHandle correction, KyHandle points);
/* Rotated rectangle (centre, phi, half lengths) through the correction. */
KY_API int32_t ky_tk_rect2Correct(KyHandle correction, double row, double col, double phi, double len1, double len2, double* rowOut, double* colOut, double* phiOut, double* len1Out, double* len2Out);
/* Segment through the correction: result = row1, col1, row2, col2, its
 * length and its angle phi. */
KY_API int32_t ky_tk_sectCorrect(KyHandle correction, double row1, double col1, double row2, double col2, double* result);
/* Point with a direction (row, col, phi) through the correction. */
KY_API int32_t ky_tk_vectorCorrect(KyHandle correction, double row, double col, double phi, double* rowOut, double* colOut, double* phiOut);
/* Distances between the points of contour1 and contour2: least, largest and
 * mean, and the point of contour1 nearest to contour2. */
KY_API int32_t ky_tk_distanceContEx(KyHandle contour1, KyHandle contour2, double* min, double* max, double* mean, double* row, double* col);
/* Shortest distance of the point (row, col) from the contour's segments. */
KY_API int32_t ky_tk_distanceContP(KyHandle contour, double row, double col, double* distance);
/* As ky_tk_distanceContP, with the nearest point of the contour. */
KY_API int32_t ky_tk_distanceContPEx(KyHandle contour, double row, double col, double* distance, double* rowNear, double* colNear);
/* Corners of the intersection of two rotated rectangles (centre, phi, half
 * lengths len1 along phi and len2 across) as an n x 2 matrix (row, column) in
 * order round the polygon; empty when they do not meet. */
KY_API int32_t ky_tk_intersectRect2(KyHandle points, double row1, double col1, double phi1, double len11, double len21, double row2, double col2, double phi2, double len12, double len22);
/* Line through points (n x 2, row and column, or a contour), method 0 least
 * squares, 1 Huber, 2 Tukey (robust: started from the least-median shape of
 * minimal subsets, so up to a third of the points far off the line do not
 * move it); its ends are the projections of the outermost points. The fits
 * below take the same methods; KY_ERR_SINGULAR when the points do not
 * determine the shape. */
KY_API int32_t ky_tk_fitLineEx_B(KyHandle points, int32_t method, double* row1, double* col1, double* row2, double* col2);
/* Circle through points (n x 2, row and column): centre and radius. */
KY_API int32_t ky_tk_fitCircleEx_B(KyHandle points, int32_t method, double* row, double* col, double* radius);
/* Ellipse through points (at least 5): centre, angle phi (-pi/2, pi/2] of
 * the longer half axis radius1, the shorter radius2. */
KY_API int32_t ky_tk_fitEllipse(KyHandle points, int32_t method, double* row, double* col, double* phi, double* radius1, double* radius2);
/* Polynomial column = c0 + c1 row + ... of degree (0..12) through the
 * points (least squares, at least degree + 1 of them); coefficients from c0
 * (*count: degree + 1; KY_ERR_BUFFER_SMALL when maxCount is less). */
KY_API int32_t ky_tk_fitPolyn(KyHandle points, int32_t degree, int32_t maxCount, int32_t* count, double* coefficients);

/* ---- code */
/* Symbology codes: 1 Code 128, 2 Code 39, 3 Code 93, 4 Codabar, 5 EAN-13,
 * 6 EAN-8, 7 UPC-A, 8 UPC-E, 9 Interleaved 2 of 5, 10 GS1 DataBar,
 * 11 GS1 DataBar Expanded, 20 QR Code, 21 Micro QR Code, 22 Data Matrix,
 * 23 Aztec, 24 PDF417, 25 MaxiCode. As the type argument of ky_code_read,
 * 1000 selects all linear codes and 2000 all 2D codes.
 *
 * Region of the bar code area of an image: the located areas of bars (a
 * dense texture of edges in one direction), without decoding them; *found 1
 * when there is one. Any image type; colour is read as its luminance. */
KY_API int32_t ky_code_maskBar(KyHandle image, KyHandle region, int32_t* found);
/* Reads up to maxCodes bar codes and 2D codes of `type` (0 all, a
 * symbology code, 1000 linear, 2000 2D) in an image into codes, a list the
 * other ky_code_ operations read by index, ordered by the codes' centres
 * (row, then column). maxCodes 0 reads all (at most 1000); below 0 or above
 * 1000, and an unknown type, give KY_ERR_BAD_ARGUMENT. An image without a
 * readable code is not an error: codes is then empty (ky_list_count_o 0).
 * Any image type: U16 and F32 are stretched between their extremes, colour
 * is read as its luminance. On an error codes is left as it was. Each code
 * is a list element of its own: a closed contour of its corners, a 1 x 1
 * matrix with its symbology code, and a file list of its text and its
 * symbology's name. */
KY_API int32_t ky_code_read(KyHandle image, KyHandle codes, int32_t type, int32_t maxCodes);
/* Decoded text of code index (from 0), as the symbol holds it (UTF-8 for
 * text in other character sets); KY_ERR_OUT_OF_RANGE for an index outside
 * the list, KY_ERR_BUFFER_SMALL when maxLen bytes (with the NUL) do not
 * hold it (the buffer then holds the cut text). */
KY_API int32_t ky_code_string(KyHandle codes, int32_t index, char* text, int32_t maxLen);
/* Symbology code of code index (ky_code_typeString gives its name). */
KY_API int32_t ky_code_type(KyHandle codes, int32_t index, int32_t* type);
KY_API int32_t ky_code_typeString(KyHandle codes, int32_t index, char* text, int32_t maxLen);
/* Corners of code index: 4 row, column pairs, clockwise from the upper left
 * corner of the symbol as read (for a code turned upside down that is the
 * image's lower right). For linear codes the corners span the bars read
 * across the height of the bar area. */
KY_API int32_t ky_code_pos(KyHandle codes, int32_t index, double* corners);
/* Reads Data Matrix codes printed (ky_code_DMNRead) or dot-peened
 * (ky_code_DMDotRead: each module a separate dot, dark or bright, joined
 * into solid modules by grey-level opening or closing before decoding);
 * as ky_code_read with type 22. */
KY_API int32_t ky_code_DMNRead(KyHandle image, KyHandle codes, int32_t maxCodes);
KY_API int32_t ky_code_DMDotRead(KyHandle image, KyHandle codes, int32_t maxCodes);

/* ---- ocr
 * Character recognition of one line of horizontal print. Images of any
 * type are read as 8-bit grey (colour by luminance, 16-bit scaled down);
 * sample images are 8-bit grey. Regions given to sampleAppend and the
 * classifiers should hold background around the print (a box tight on a
 * character cannot tell print from ground). Sample sets (type 14) and
 * classifiers (type 15) are stored in object files; a damaged or
 * inconsistent file is refused with KY_ERR_FILE_FORMAT or
 * KY_ERR_FILE_CHECKSUM and leaves the object as it was. */
/* Segmentation parameters: method 0 dark on light, 1 light on dark; the
 * character size limits in pixels (1 <= min <= max <= 4096): characters
 * lower than minHeight, higher than maxHeight or narrower than minWidth are
 * left out, and wider than maxWidth are touching characters, cut at the
 * minima of the print's vertical projection. A new parameter object holds
 * method 0, widths 1 .. 64, heights 6 .. 128. */
KY_API int32_t ky_ocr_segSetParam(KyHandle parameters, int32_t method, int32_t minWidth, int32_t maxWidth, int32_t minHeight, int32_t maxHeight);
/* Splits the text inside the region into characters: samples is replaced
 * by one sample per character, reading order (left to right), without a
 * class name: its image is the character's box with a margin (other
 * characters and what lies outside the region filled with the ground's
 * grey), its rectangle the character's box (phi 0). No print: no
 * samples. */
KY_API int32_t ky_ocr_segChar(KyHandle image, KyHandle region, KyHandle parameters, KyHandle samples);
/* Adds the character inside the region (polarity from the region's border;
 * of several, the one nearest to the region's middle) as a sample of class
 * className (1 .. 255 bytes); KY_ERR_EMPTY_OBJECT when the region holds no
 * print. */
KY_API int32_t ky_ocr_sampleAppend(KyHandle image, KyHandle region, KyHandle samples, const char* className);
/* Sample set edits: remove sample index, remove all, count. Indices
 * outside the set: KY_ERR_OUT_OF_RANGE. */
KY_API int32_t ky_ocr_sampleRemove(KyHandle samples, int32_t index);
KY_API int32_t ky_ocr_sampleClear(KyHandle samples);
KY_API int32_t ky_ocr_sampleCount(KyHandle samples, int32_t* count);
/* Handle of sample index's image, owned by the sample set (releasing it:
 * KY_ERR_OWNED); it names nothing once its sample is removed. */
KY_API int32_t ky_ocr_sampleImage(KyHandle samples, int32_t index, KyHandle* image);
/* Class name of sample index ("" for samples from ky_ocr_segChar). */
KY_API int32_t ky_ocr_sampleClass(KyHandle samples, int32_t index, char* className, int32_t maxLen);
/* Where sample index was taken: centre, phi, half lengths (along and
 * across phi) of the character's box. */
KY_API int32_t ky_ocr_sampleRect2(KyHandle samples, int32_t index, double* row, double* col, double* phi, double* len1, double* len2);
/* Classes of a trained classifier (0 before training); ids run from 0 in
 * the byte order of the names and map to names both ways; an unknown name:
 * KY_ERR_BAD_ARGUMENT with classId -1. */
KY_API int32_t ky_ocr_classCount(KyHandle classifier, int32_t* count);
KY_API int32_t ky_ocr_classToName(KyHandle classifier, int32_t classId, char* name, int32_t maxLen);
KY_API int32_t ky_ocr_classToId(KyHandle classifier, const char* name, int32_t* classId);
/* Empty SVM classifier (RBF kernel) for characters scaled, keeping their
 * aspect ratio, to width x height (4 .. 64 each), features: 0 grey values
 * (with the aspect ratio), 1 grey values and histograms of gradient
 * orientations. */
KY_API int32_t ky_ocr_svmCreate(KyHandle classifier, int32_t width, int32_t height, int32_t features);
/* Trains the classifier with a sample set (the solver stops when its error
 * is <= tolerance, 0 < tolerance < 1). Every sample needs a class and there
 * must be two classes at least (KY_ERR_BAD_ARGUMENT); an empty set or a
 * classifier never created: KY_ERR_EMPTY_OBJECT; the other kind of
 * classifier: KY_ERR_WRONG_TYPE. A refused training leaves the classifier
 * as it was. */
KY_API int32_t ky_ocr_svmTrain(KyHandle samples, KyHandle classifier, double tolerance);
/* Class name of the character inside the region; a region holding a line
 * gives the class names of its characters in reading order (touching
 * characters are cut where the classifier is surer of the pieces than of
 * the whole); "" when it holds no print. Before training:
 * KY_ERR_EMPTY_OBJECT. */
KY_API int32_t ky_ocr_svmClassify(KyHandle classifier, KyHandle image, KyHandle region, char* className, int32_t maxLen);
/* Empty neural network classifier (one hidden layer of `hidden` units,
 * 1 .. 1024) for width x height characters with both kinds of features;
 * trained (back-propagation, `iterations` passes over the samples,
 * 1 .. 100000, stopping early when the error changes by less than
 * tolerance) and used as the SVM one. */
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
/* Shape handle for locating a part: the edges (contrast >= minContrast) of a
 * template over levels pyramid levels (0 automatic), searched over the full
 * circle of angles and scales 0.9..1.1 (see the shape models of match). */
KY_API int32_t ky_lp_shapeCreate(KyHandle templ, KyHandle shape, int32_t levels, double minContrast);
/* Locations as rows (row, column, angle, scale, score), best first. */
KY_API int32_t ky_lp_shapeFind(KyHandle image, KyHandle shape, KyHandle matches, double minScore, int32_t maxMatches);

#ifdef __cplusplus
}
#endif

#endif
