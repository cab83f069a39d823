// Vision commands: regions.
// One line per command: its number, the library operations its handler
// calls, the signature of its argument record and response (wrap.hpp), and
// how the handler picks its operation.
#include "vision/table.hpp"

namespace vision::table {

namespace {
using namespace wrap;
// The list form of 96 takes no value: every region of the list is drawn
// with its own number.
std::int32_t to_image_list(KyHandle list, KyHandle img, std::int32_t width, std::int32_t height, std::int32_t) {
  // The unnamed fifth parameter gives this wrapper one parameter for each of the five fields in
  // the record of 96 (re, img, width, height, value), so it can stand as the list form in that
  // line's ListRule beside ky_re_toImage. The value is dropped here: a list request with width
  // 640, height 480 and value 255 reaches the library with 640 and 480 only, and the 255 has no
  // effect and raises no error. The library's return code is handed back unchanged, so a failure
  // of the list call reaches the rule as it is.
  return ky_re_toImageList(list, img, width, height);
}

}  // namespace

// clang-format off
const Line kRegions[] = {
    OP(96, "ky_re_toImageList ky_re_toImage", "i:re o1:img n:width n:height n:value", ListRule<&to_image_list, &ky_re_toImage, 0, 0, &ky_re_toImageList>),
    OP(241, "ky_re_runsNum", "i:re ri:count", Op<&ky_re_runsNum>),
    OP(242, "ky_re_runs", "i:re n:index ri:row ri:colBegin ri:colEnd", Op<&ky_re_runs>),
    OP(243, "ky_re_getRegionPoints", "i:re o2:mat", Op<&ky_re_getRegionPoints>),
    OP(244, "ky_re_setClipSize", "n:width n:height", Op<&ky_re_setClipSize>),
    OP(245, "ky_re_getClipSize", "ri:width ri:height", Op<&ky_re_getClipSize>),
    OP(246, "ky_re_clipList ky_re_clipRegion", "i:in o3:out n:row1 n:col1 n:row2 n:col2 | list", ListRule<&ky_re_clipList, &ky_re_clipRegion>),
    OP(249, "ky_re_genImageFull", "o3:out n:width n:height", Op<&ky_re_genImageFull>),
    OP(250, "ky_re_genLine", "o3:out d:row1 d:col1 d:row2 d:col2 | keep", Op<&ky_re_genLine>),
    OP(251, "ky_re_genRectangle", "o3:out d:row1 d:col1 d:row2 d:col2 | keep", Op<&ky_re_genRectangle>),
    OP(252, "ky_re_genRectangle2", "o3:out d:row d:col d:phi d:len1 d:len2 | keep", Op<&ky_re_genRectangle2>),
    OP(253, "ky_re_genCircle", "o3:out d:row d:col d:radius | keep", Op<&ky_re_genCircle>),
    OP(254, "ky_re_genAnnular", "o3:out d:row d:col d:radius1 d:radius2 | keep", Op<&ky_re_genAnnular>),
    OP(255, "ky_re_genSector", "o3:out d:row d:col d:radius d:startPhi d:endPhi | keep", Op<&ky_re_genSector>),
    OP(256, "ky_re_genPolygon", "o3:out #:count D2:corners", Op<&ky_re_genPolygon>),
    OP(265, "ky_re_threshold", "i:img o3:out d:minGray d:maxGray", Op<&ky_re_threshold>),
    OP(266, "ky_re_autoThreshold", "i:img o3:out n:light ri:threshold | keep", Op<&ky_re_autoThreshold>),
    OP(267, "ky_re_connection", "i:in o5:outList n:neighbourhood", Op<&ky_re_connection>),
    OP(268, "ky_re_connectCount", "i:in n:neighbourhood ri:count", Op<&ky_re_connectCount>),
    OP(269, "ky_re_intersectionList2 ky_re_intersection2", "i:a i:b o3:out | list", ListRule<&ky_re_intersectionList2, &ky_re_intersection2>),
    OP(270, "ky_re_unionList2 ky_re_union2", "i:a i:b o3:out | list", ListRule<&ky_re_unionList2, &ky_re_union2>),
    OP(271, "ky_re_differenceList2 ky_re_difference2", "i:a i:b o3:out | list", ListRule<&ky_re_differenceList2, &ky_re_difference2>),
    OP(272, "ky_re_complementList ky_re_complement", "i:in o3:out | list", ListRule<&ky_re_complementList, &ky_re_complement>),
    OP(273, "ky_re_unionRegions", "i:list o3:out", Op<&ky_re_unionRegions>),
    OP(274, "ky_re_boundaryList ky_re_boundary", "i:in o3:out n:type | list", ListRule<&ky_re_boundaryList, &ky_re_boundary>),
    OP(275, "ky_re_fillUpList ky_re_fillUp", "i:in o3:out | list", ListRule<&ky_re_fillUpList, &ky_re_fillUp>),
    OP(276, "ky_re_shapeTransList ky_re_shapeTrans", "i:in o3:out n:type | list", ListRule<&ky_re_shapeTransList, &ky_re_shapeTrans>),
    OP(277, "ky_re_distanceTransform2", "i:in o1:img n:metric n:width n:height", Op<&ky_re_distanceTransform2>),
    OP(290, "ky_re_area", "i:re ri:area", Op<&ky_re_area>),
    OP(291, "ky_re_areaCenter", "i:re rd:area rd:row rd:col", Op<&ky_re_areaCenter>),
    OP(292, "ky_re_contlength", "i:re rd:length", Op<&ky_re_contlength>),
    OP(293, "ky_re_ellipticAxis", "i:re rd:ra rd:rb rd:phi", Op<&ky_re_ellipticAxis>),
    OP(294, "ky_re_orientation", "i:re rd:phi", Op<&ky_re_orientation>),
    OP(295, "ky_re_convexity", "i:re rd:convexity", Op<&ky_re_convexity>),
    OP(296, "ky_re_circularity", "i:re rd:circularity", Op<&ky_re_circularity>),
    OP(297, "ky_re_compactness", "i:re rd:compactness", Op<&ky_re_compactness>),
    OP(298, "ky_re_rectangularity", "i:re rd:rectangularity", Op<&ky_re_rectangularity>),
    OP(299, "ky_re_eccentricity", "i:re rd:anisometry rd:bulkiness rd:structureFactor", Op<&ky_re_eccentricity>),
    OP(300, "ky_re_holesCount", "i:re ri:count", Op<&ky_re_holesCount>),
    OP(301, "ky_re_holesArea", "i:re ri:area", Op<&ky_re_holesArea>),
    OP(302, "ky_re_moment2RelInvar", "i:re rd6:out", Op<&ky_re_moment2RelInvar>),
    OP(303, "ky_re_moment3Invar", "i:re rd4:out", Op<&ky_re_moment3Invar>),
    OP(304, "ky_re_momentCentral", "i:re rd4:out", Op<&ky_re_momentCentral>),
    OP(315, "ky_re_smallestRect", "i:re ri:row1 ri:col1 ri:row2 ri:col2", Op<&ky_re_smallestRect>),
    OP(316, "ky_re_smallestRect2", "i:re rd:row rd:col rd:phi rd:len1 rd:len2", Op<&ky_re_smallestRect2>),
    OP(317, "ky_re_smallestCircle", "i:re rd:row rd:col rd:radius", Op<&ky_re_smallestCircle>),
    OP(318, "ky_re_innerCircle", "i:re rd:row rd:col rd:radius", Op<&ky_re_innerCircle>),
    OP(319, "ky_re_feature", "i:re s:name rd:value", Op<&ky_re_feature>),
    OP(320, "ky_re_features", "i:reOrList p:names o2:mat", Op<&ky_re_features>),
    OP(330, "ky_re_affineList ky_re_affine", "i:in o3:out i:hom | list", ListRule<&ky_re_affineList, &ky_re_affine>),
    OP(331, "ky_re_zoomList ky_re_zoom", "i:in o3:out d:scaleRow d:scaleCol | list", ListRule<&ky_re_zoomList, &ky_re_zoom>),
    OP(332, "ky_re_moveList ky_re_move", "i:in o3:out n:dRow n:dCol | list", ListRule<&ky_re_moveList, &ky_re_move>),
    OP(333, "ky_re_filter", "i:list s:feature d:min d:max", Op<&ky_re_filter>),
    OP(334, "ky_re_sort", "i:list s:feature n:descending", Op<&ky_re_sort>),
    OP(335, "ky_re_select", "i:list o5:outList s:feature d:min d:max", Op<&ky_re_select>),
    OP(336, "ky_re_sorted", "i:list o5:outList s:feature n:descending", Op<&ky_re_sorted>),
    OP(337, "ky_re_sortPos", "i:list o5:outList n:byColumn n:descending", Op<&ky_re_sortPos>),
    OP(338, "ky_re_sortCharacter", "i:list o5:outList", Op<&ky_re_sortCharacter>),
    OP(339, "ky_re_testPoint", "i:re n:row n:col ri:inside", Op<&ky_re_testPoint>),
    OP(349, "ky_re_dilateList ky_re_dilate", "i:in o3:out n:width n:height | list", ListRule<&ky_re_dilateList, &ky_re_dilate>),
    OP(350, "ky_re_dilateCircleList ky_re_dilateCircle", "i:in o3:out d:radius | list", ListRule<&ky_re_dilateCircleList, &ky_re_dilateCircle>),
    OP(351, "ky_re_erodeList ky_re_erode", "i:in o3:out n:width n:height | list", ListRule<&ky_re_erodeList, &ky_re_erode>),
    OP(352, "ky_re_erodeCircleList ky_re_erodeCircle", "i:in o3:out d:radius | list", ListRule<&ky_re_erodeCircleList, &ky_re_erodeCircle>),
    OP(353, "ky_re_openingList ky_re_opening", "i:in o3:out n:width n:height | list", ListRule<&ky_re_openingList, &ky_re_opening>),
    OP(354, "ky_re_openingCircleList ky_re_openingCircle", "i:in o3:out d:radius | list", ListRule<&ky_re_openingCircleList, &ky_re_openingCircle>),
    OP(355, "ky_re_closingList ky_re_closing", "i:in o3:out n:width n:height | list", ListRule<&ky_re_closingList, &ky_re_closing>),
    OP(356, "ky_re_closingCircleList ky_re_closingCircle", "i:in o3:out d:radius | list", ListRule<&ky_re_closingCircleList, &ky_re_closingCircle>),
    OP(357, "ky_re_morphList ky_re_morph", "i:in o3:out i:se n:op | list", ListRule<&ky_re_morphList, &ky_re_morph>),
    OP(368, "ky_re_skeletonList ky_re_skeleton", "i:in o3:out | list", ListRule<&ky_re_skeletonList, &ky_re_skeleton>),
    OP(369, "ky_re_skeletonJunctionList ky_re_skeletonJunction", "i:in o3:out n:kind | list", ListRule<&ky_re_skeletonJunctionList, &ky_re_skeletonJunction>),
};
// clang-format on
const std::size_t kRegionsCount = std::size(kRegions);

}  // namespace vision::table
