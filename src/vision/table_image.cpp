// Vision commands: images, matrices, matrix rows.
// One line per command: its number, the library operations its handler
// calls, the signature of its argument record and response (wrap.hpp), and
// how the handler picks its operation.
#include "vision/table.hpp"

namespace vision::table {

namespace {
using namespace wrap;
}  // namespace

// clang-format off
const Line kImages[] = {
    OP(72, "ky_img_copy", "i:src o1:dst | keep", Op<&ky_img_copy>),
    OP(73, "ky_img_setConst", "i:img d:value", Op<&ky_img_setConst>),
    OP(74, "ky_img_reshape", "i:img n:width n:height n:channels", Op<&ky_img_reshape>),
    OP(76, "ky_img_isValid", "i:img ri:value | value", Op<&ky_img_isValid>),
    OP(77, "ky_img_width", "i:img ri:value | value", Op<&ky_img_width>),
    OP(78, "ky_img_height", "i:img ri:value | value", Op<&ky_img_height>),
    OP(79, "ky_img_channels", "i:img ri:value | value", Op<&ky_img_channels>),
    OP(81, "ky_img_getValue", "i:img n:x n:y n:channel rd:value", Op<&ky_img_getValue>),
    OP(82, "ky_img_setValue", "i:img n:x n:y n:channel d:value", Op<&ky_img_setValue>),
    OP(83, "ky_img_getElement", "i:img n:x n:y rd4:values", Op<&ky_img_getElement>),
    OP(84, "ky_img_setElement", "i:img n:x n:y F4:values", Op<&ky_img_setElement>),
    OP(85, "ky_img_getSub", "i:src o1:dst n:x n:y n:width n:height", Op<&ky_img_getSub>),
    OP(86, "ky_img_setSub", "i:dst i:src n:x n:y", Op<&ky_img_setSub>),
    OP(87, "ky_img_getChannel", "i:src o1:dst n:channel", Op<&ky_img_getChannel>),
    OP(88, "ky_img_getValueSubPix", "i:img d:x d:y n:channel rd:value", Op<&ky_img_getValueSubPix>),
    OP(95, "ky_img_genConst", "o1:img n:width n:height n:channels n:dataType d:value | keep", Op<&ky_img_genConst>),
    OP(110, "ky_img_split2", "i:src o1:d0 o1:d1 | keep", Op<&ky_img_split2>),
    OP(111, "ky_img_split3", "i:src o1:d0 o1:d1 o1:d2 | keep", Op<&ky_img_split3>),
    OP(112, "ky_img_split4", "i:src o1:d0 o1:d1 o1:d2 o1:d3 | keep", Op<&ky_img_split4>),
    OP(113, "ky_img_merge2", "i:s0 i:s1 o1:dst", Op<&ky_img_merge2>),
    OP(114, "ky_img_merge3", "i:s0 i:s1 i:s2 o1:dst", Op<&ky_img_merge3>),
    OP(115, "ky_img_merge4", "i:s0 i:s1 i:s2 i:s3 o1:dst", Op<&ky_img_merge4>),
    OP(116, "ky_img_convert", "i:src o1:dst n:dataType d:scale d:offset", Op<&ky_img_convert>),
    OP(117, "ky_img_tile", "i:list o1:dst n:columns", Op<&ky_img_tile>),
    OP(118, "ky_img_entropy", "i:img rd:entropy rd:anisotropy", Op<&ky_img_entropy>),
    OP(153, "ky_mat_copy", "i:src o2:dst | keep", Op<&ky_mat_copy>),
    OP(154, "ky_mat_setConst", "i:mat d:value", Op<&ky_mat_setConst>),
    OP(155, "ky_mat_reshape", "i:mat n:rows n:cols", Op<&ky_mat_reshape>),
    OP(157, "ky_mat_isValid", "i:mat ri:value | value", Op<&ky_mat_isValid>),
    OP(158, "ky_mat_rows", "i:mat ri:value | value", Op<&ky_mat_rows>),
    OP(159, "ky_mat_cols", "i:mat ri:value | value", Op<&ky_mat_cols>),
    OP(160, "ky_mat_getValue", "i:mat n:row n:col rd:value", Op<&ky_mat_getValue>),
    OP(161, "ky_mat_setValue", "i:mat n:row n:col d:value", Op<&ky_mat_setValue>),
    OP(166, "ky_mat_getSub", "i:src o2:dst n:row n:col n:rows n:cols", Op<&ky_mat_getSub>),
    OP(167, "ky_mat_setSub", "i:dst i:src n:row n:col", Op<&ky_mat_setSub>),
    OP(169, "ky_mat_setRange", "i:mat n:first #:count D:values", Op<&ky_mat_setRange>),
    OP(170, "ky_mat_genConst", "o2:mat n:rows n:cols d:value | keep", Op<&ky_mat_genConst>),
    OP(171, "ky_mat_genEye", "o2:mat n:size | keep", Op<&ky_mat_genEye>),
    OP(183, "ky_mat_sortIndex", "i:mat o1:indexImage n:byColumn n:descending", Op<&ky_mat_sortIndex>),
    OP(184, "ky_mat_sort", "i:mat o2:dst n:byColumn n:descending", Op<&ky_mat_sort>),
    OP(1962, "ky_frm_deleteMatrixRows", "i:matrix n:first n:count", Op<&ky_frm_deleteMatrixRows>),
};
// clang-format on
const std::size_t kImagesCount = std::size(kImages);

}  // namespace vision::table
