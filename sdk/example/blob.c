/* Example vision plug-in: the largest blob of an image.
 *
 * BLOB_LARGEST(image, threshold, result): the pixels of a one-channel image
 * whose value is at least the threshold, split into 8-connected parts; the
 * largest part's area, centre row and centre column go to the result table
 * (three doubles; all 0.0 when no pixel reaches the threshold).
 *
 * The functions of the vision library (ky_) and of the host (kext_) are
 * resolved from the host when the plug-in is loaded. */
#include <kyvision/kyvision.h>
#include <rthost_plugin.h>

/* The plug-in's own error codes, reported with kext_setExtendedErrorInfo. */
enum { BLOB_ERR_PARAMS = 1, BLOB_ERR_VISION = 2 };

static int32_t fail(KextResultBlock* result, int32_t code, const char* text) {
  kext_setExtendedErrorInfo(result, code, text);
  return code;
}

static int32_t blob_largest(KextParamList* params, KextResultBlock* result) {
  KextHandle image = 0;
  double threshold = 0;
  int32_t destination = 0, count = 0;
  if (kext_getParamImage(params, 0, &image) != 0 || kext_getParamDouble(params, 1, &threshold) != 0 ||
      kext_getParamTableOut(params, 2, &destination, &count) != 0)
    return fail(result, BLOB_ERR_PARAMS, "expected: image, threshold, result table");

  KyHandle region = ky_obj_create(KY_TYPE_REGION);
  KyHandle parts = ky_obj_create(KY_TYPE_LIST);
  double best[3] = {0.0, 0.0, 0.0};
  int32_t status = 0;
  if (!region || !parts) {
    status = BLOB_ERR_VISION;
  } else if (ky_re_threshold(image, region, threshold, 1e30) != 0 || ky_re_connection(region, parts, 8) != 0) {
    status = BLOB_ERR_VISION;
  } else {
    int32_t n = ky_list_count_o(parts);
    for (int32_t i = 0; i < n; ++i) {
      double area = 0, row = 0, col = 0;
      if (ky_re_areaCenter(ky_list_get(parts, i), &area, &row, &col) == 0 && area > best[0]) {
        best[0] = area;
        best[1] = row;
        best[2] = col;
      }
    }
  }
  ky_obj_release(&parts);
  ky_obj_release(&region);
  if (status != 0) return fail(result, status, "the vision library refused the image");
  return kext_setParamOut(result, destination, best, 3);
}

int32_t kext_pluginInit(KextInfoBlock* info) {
  kext_initInfo(info, KEXT_API_MAJOR, KEXT_API_MINOR, 0);
  return kext_addFunc(info, "blob_largest", blob_largest);
}
