// Vision commands: contours and calibration.
// One line per command: its number, the library operations its handler
// calls, the signature of its argument record and response (wrap.hpp), and
// how the handler picks its operation.
#include "vision/table.hpp"

namespace vision::table {

namespace {
using namespace wrap;
}  // namespace

// clang-format off
const Line kContours[] = {
    OP(401, "ky_cont_count", "i:contour ri:count", Op<&ky_cont_count>),
    OP(402, "ky_cont_getPoint", "i:contour n:index rd:row rd:col", Op<&ky_cont_getPoint>),
    OP(403, "ky_cont_getPointsRange", "i:contour n:first L:maxCount ac:count av:rowCol", Op<&ky_cont_getPointsRange>),
    OP(404, "ky_cont_toMatrix", "i:contour o2:points", Op<&ky_cont_toMatrix>),
    OP(407, "ky_cont_fromMatrix", "i:points o4:contour n:closed", Op<&ky_cont_fromMatrix>),
    OP(408, "ky_cont_clip", "i:contours o5:clipped d:row1 d:col1 d:row2 d:col2", Op<&ky_cont_clip>),
    OP(409, "ky_cont_genRectangle", "o4:contour d:row1 d:col1 d:row2 d:col2 | keep", Op<&ky_cont_genRectangle>),
    OP(410, "ky_cont_genRectangle2", "o4:contour d:row d:col d:phi d:len1 d:len2 | keep", Op<&ky_cont_genRectangle2>),
    OP(411, "ky_cont_genArc", "o4:contour d:row d:col d:radius d:startPhi d:endPhi | keep", Op<&ky_cont_genArc>),
    OP(412, "ky_cont_genEllipse", "o4:contour d:row d:col d:phi d:radius1 d:radius2 | keep", Op<&ky_cont_genEllipse>),
    OP(413, "ky_cont_genMarker", "o4:contour n:shape d:row d:col d:size d:phi | keep", Op<&ky_cont_genMarker>),
    OP(414, "ky_cont_genArrow", "o4:contour d:row1 d:col1 d:row2 d:col2 d:headSize | keep", Op<&ky_cont_genArrow>),
    OP(415, "ky_cont_gen", "i:region o5:contours n:mode", Op<&ky_cont_gen>),
    OP(416, "ky_cont_genEx", "i:region o5:contours n:mode n:minPoints", Op<&ky_cont_genEx>),
    OP(417, "ky_cont_genSubPix", "i:image o5:contours d:low d:high n:filter", Op<&ky_cont_genSubPix>),
    OP(418, "ky_cont_genParallelList ky_cont_genParallel", "i:contour o4:parallel d:distance | list", ListRule<&ky_cont_genParallelList, &ky_cont_genParallel>),
    OP(419, "ky_cont_approxPolyList ky_cont_approxPoly", "i:contour o4:polygon d:epsilon | list", ListRule<&ky_cont_approxPolyList, &ky_cont_approxPoly>),
    OP(430, "ky_cont_area", "i:contour rd:area", Op<&ky_cont_area>),
    OP(431, "ky_cont_center", "i:contour rd:row rd:col", Op<&ky_cont_center>),
    OP(432, "ky_cont_length", "i:contour rd:length", Op<&ky_cont_length>),
    OP(433, "ky_cont_isConvex", "i:contour ri:convex", Op<&ky_cont_isConvex>),
    OP(434, "ky_cont_convexity", "i:contour rd:convexity", Op<&ky_cont_convexity>),
    OP(435, "ky_cont_circularity", "i:contour rd:circularity", Op<&ky_cont_circularity>),
    OP(436, "ky_cont_compactness", "i:contour rd:compactness", Op<&ky_cont_compactness>),
    OP(437, "ky_cont_rectangularity", "i:contour rd:rectangularity", Op<&ky_cont_rectangularity>),
    OP(438, "ky_cont_ellipticAxis", "i:contour rd:ra rd:rb rd:phi", Op<&ky_cont_ellipticAxis>),
    OP(439, "ky_cont_orientation", "i:contour rd:phi", Op<&ky_cont_orientation>),
    OP(442, "ky_cont_hullArea", "i:contour rd:area", Op<&ky_cont_hullArea>),
    OP(443, "ky_cont_direction", "i:contour ri:direction", Op<&ky_cont_direction>),
    OP(444, "ky_cont_isClosed_o", "i:contour ri:closed", Op<&ky_cont_isClosed_o>),
    OP(456, "ky_cont_smallestRect", "i:contour rd:row1 rd:col1 rd:row2 rd:col2", Op<&ky_cont_smallestRect>),
    OP(457, "ky_cont_smallestRect2", "i:contour rd:row rd:col rd:phi rd:len1 rd:len2", Op<&ky_cont_smallestRect2>),
    OP(458, "ky_cont_smallestCircle", "i:contour rd:row rd:col rd:radius", Op<&ky_cont_smallestCircle>),
    OP(459, "ky_cont_reverseList ky_cont_reverse", "i:contour o4:reversed | list", ListRule<&ky_cont_reverseList, &ky_cont_reverse>),
    OP(460, "ky_cont_gaussianList ky_cont_gaussian", "i:contour o4:smoothed n:size | list", ListRule<&ky_cont_gaussianList, &ky_cont_gaussian>),
    OP(461, "ky_cont_closeList ky_cont_close", "i:contour", ListRule<&ky_cont_closeList, &ky_cont_close, 0, 0>),
    OP(462, "ky_cont_closeExList ky_cont_closeEx", "i:contour o4:closed d:maxGap | list", ListRule<&ky_cont_closeExList, &ky_cont_closeEx>),
    OP(463, "ky_cont_setMaxRadius", "d:radius", Op<&ky_cont_setMaxRadius>),
    OP(464, "ky_cont_segment", "i:contour o5:segments n:mode d:smoothing d:maxDist1 d:maxDist2", Op<&ky_cont_segment>),
    OP(465, "ky_cont_getParam", "i:contours s:name L:maxCount ac:count av:values", Op<&ky_cont_getParam>),
    OP(476, "ky_cont_unionAdjacent", "i:contours o5:united d:maxDistance d:maxDiff", Op<&ky_cont_unionAdjacent>),
    OP(478, "ky_cont_sort", "i:contours s:feature n:descending", Op<&ky_cont_sort>),
    OP(479, "ky_cont_filter", "i:contours s:feature d:min d:max", Op<&ky_cont_filter>),
    OP(480, "ky_cont_sorted", "i:contours o5:sorted s:feature n:descending", Op<&ky_cont_sorted>),
    OP(481, "ky_cont_select", "i:contours o5:selected s:feature d:min d:max", Op<&ky_cont_select>),
    OP(482, "ky_cont_affine ky_cont_affineList", "i:contour o4:transformed i:hom", ListRule<&ky_cont_affineList, &ky_cont_affine, 0, 0>),
    OP(501, "ky_calib_genScaTab", "o1:plate n:rows n:cols d:distance d:diameter n:pixelsPerMm | keep", Op<&ky_calib_genScaTab>),
    OP(502, "ky_calib_genChessTab", "o1:plate n:rows n:cols d:squareSize n:pixelsPerMm | keep", Op<&ky_calib_genChessTab>),
    OP(503, "ky_calib_getScaPoints", "i:image o2:points n:rows n:cols", Op<&ky_calib_getScaPoints>),
    OP(504, "ky_calib_getChessPoints", "i:image o2:points n:rows n:cols", Op<&ky_calib_getChessPoints>),
    OP(505, "ky_calib_getBase", "i:points o2:base n:rows n:cols", Op<&ky_calib_getBase>),
    OP(506, "ky_calib_calcPointsMapping", "i:imagePoints i:worldPoints o2:mapping | keep", Op<&ky_calib_calcPointsMapping>),
    OP(507, "ky_calib_calcPointsMappingBase", "i:imagePoints i:worldPoints i:base o2:mapping | keep", Op<&ky_calib_calcPointsMappingBase>),
    OP(508, "ky_calib_nPoints", "i:imagePoints i:worldPoints o6:camParam n:model", Op<&ky_calib_nPoints>),
    OP(509, "ky_calib_pinHole", "i:imagePoints i:worldPoints o6:camParam d:focus d:sx d:sy", Op<&ky_calib_pinHole>),
    OP(510, "ky_calib_camera", "i:images o6:camParam n:rows n:cols d:distance", Op<&ky_calib_camera>),
    OP(511, "ky_calib_cameraPose", "i:camParam i:image o6:posed n:rows n:cols d:distance", Op<&ky_calib_cameraPose>),
    OP(512, "ky_calib_changePose", "i:camParam d:dx d:dy d:dz d:alpha d:beta d:gamma", Op<&ky_calib_changePose>),
    OP(513, "ky_calib_getError", "i:camParam rd:meanError rd:maxError rd:stdError", Op<&ky_calib_getError>),
    OP(514, "ky_calib_decomCamParam", "i:camParam o2:intrinsic L:maxCount ac:count av:values | keep", Op<&ky_calib_decomCamParam>),
    OP(515, "ky_calib_getPixScale", "i:camParam rd:scale", Op<&ky_calib_getPixScale>),
    OP(516, "ky_calib_undistortCamParam", "i:camParam o6:undistorted", Op<&ky_calib_undistortCamParam>),
    OP(517, "ky_calib_genRectifyMap", "i:camParam o1:map n:width n:height d:scale | keep", Op<&ky_calib_genRectifyMap>),
    OP(518, "ky_calib_transImage", "i:camParam d:x d:y rd:row rd:col", Op<&ky_calib_transImage>),
    OP(519, "ky_calib_transWorld", "i:camParam d:row d:col rd:x rd:y", Op<&ky_calib_transWorld>),
    OP(520, "ky_calib_transWorld2 ky_calib_transWorld1", "i:camParam i:contour o4:world | list", ListRule<&ky_calib_transWorld1, &ky_calib_transWorld2, 1>),
    OP(521, "ky_calib_transWorldPlanes", "i:camParam d:row d:col d:height rd:x rd:y", Op<&ky_calib_transWorldPlanes>),
    OP(522, "ky_calib_undistort", "i:camParam i:image o1:undistorted n:interpolation", Op<&ky_calib_undistort>),
    OP(523, "ky_calib_getPoseEuler", "i:camParam rd:x rd:y rd:z rd:alpha rd:beta rd:gamma", Op<&ky_calib_getPoseEuler>),
    OP(1942, "ky_calib_error", "i:camParam i:imagePoints rd:meanError rd:maxError rd:stdError", Op<&ky_calib_error>),
};
// clang-format on
const std::size_t kContoursCount = std::size(kContours);

}  // namespace vision::table
