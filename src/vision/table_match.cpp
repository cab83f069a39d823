// Vision commands: matching, Hough features, shape location.
// One line per command: its number, the library operations its handler
// calls, the signature of its argument record and response (wrap.hpp), and
// how the handler picks its operation.
#include "vision/table.hpp"

namespace vision::table {

namespace {
using namespace wrap;
}  // namespace

// clang-format off
const Line kMatching[] = {
    OP(801, "ky_match_contCreate", "i:templ o9:model n:levels d:angleStart d:angleExtent d:minContrast | filled", Op<&ky_match_contCreate>),
    OP(802, "ky_match_contCreateScale", "i:templ o9:model n:levels d:angleStart d:angleExtent d:scaleMin d:scaleMax | filled", Op<&ky_match_contCreateScale>),
    OP(803, "ky_match_contFind", "i:image i:model o2:matches d:minScore n:maxMatches | filled", Op<&ky_match_contFind>),
    OP(804, "ky_match_contFindRe", "i:image i:model i:region o2:matches d:minScore n:maxMatches | filled", Op<&ky_match_contFindRe>),
    OP(805, "ky_match_contFindState", "i:image i:model o1:state o2:matches d:minScore n:maxMatches | keep filled", Op<&ky_match_contFindState>),
    OP(806, "ky_match_contFindReState", "i:image i:model i:region o1:state o2:matches d:minScore n:maxMatches | keep filled", Op<&ky_match_contFindReState>),
    OP(807, "ky_match_contFinds", "i:image i:models o2:matches d:minScore n:maxMatches | filled", Op<&ky_match_contFinds>),
    OP(808, "ky_match_contFindsRe", "i:image i:models i:region o2:matches d:minScore n:maxMatches | filled", Op<&ky_match_contFindsRe>),
    OP(809, "ky_match_contFindsState", "i:image i:models o1:state o2:matches d:minScore n:maxMatches | keep filled", Op<&ky_match_contFindsState>),
    OP(810, "ky_match_contFindsReState", "i:image i:models i:region o1:state o2:matches d:minScore n:maxMatches | keep filled", Op<&ky_match_contFindsReState>),
    OP(811, "ky_match_shapeAllParams", "i:model rd:angleStart rd:angleExtent rd:angleStep rd:scaleMin rd:scaleMax rd:scaleStep ri:levels ri:metric rd:minContrast ri:contrast ri:points | filled", Op<&ky_match_shapeAllParams>),
    OP(812, "ky_match_shapeTemplSize", "i:model ri:width ri:height | filled", Op<&ky_match_shapeTemplSize>),
    OP(813, "ky_match_shapeTempl ky_img_copy", "i:model bi1:templ | filled", Op<&ky_match_shapeTempl>),
    OP(814, "ky_match_shapeRegion ky_obj_copy", "i:model b3:region | filled", Op<&ky_match_shapeRegion>),
    OP(815, "ky_match_contFindsLoop ky_match_contFindLoop", "i:image i:models o1:state o2:matches d:minScore n:maxMatches | keep filled", ListRule<&ky_match_contFindsLoop, &ky_match_contFindLoop, 1, 0>),
    OP(820, "ky_match_patternCreate", "i:templ o10:model n:levels d:angleStart d:angleExtent | filled", Op<&ky_match_patternCreate>),
    OP(821, "ky_match_patternFind", "i:image i:model o2:matches d:minScore n:maxMatches | filled", Op<&ky_match_patternFind>),
    OP(822, "ky_match_patternFeatures", "i:model o2:features | filled", Op<&ky_match_patternFeatures>),
    OP(823, "ky_match_patternParams", "i:model ri:levels ri:features ri:points | filled", Op<&ky_match_patternParams>),
    OP(824, "ky_match_fastCreate", "i:templ o11:model n:levels d:angleStart d:angleExtent | filled", Op<&ky_match_fastCreate>),
    OP(825, "ky_match_fastFindReState", "i:image i:model i:region o1:state o2:matches d:minScore n:maxMatches | keep filled", Op<&ky_match_fastFindReState>),
    OP(826, "ky_match_fastParams", "i:model ri:levels ri:width ri:height | filled", Op<&ky_match_fastParams>),
    OP(827, "ky_match_fastContours", "i:model o5:contours | filled", Op<&ky_match_fastContours>),
    OP(828, "ky_match_selectNoOverlap", "i:matches o2:selected d:maxOverlap | filled", Op<&ky_match_selectNoOverlap>),
    OP(829, "ky_match_shapeClutterEnable ky_match_fastClutterEnable", "i:model n:enable | filled", ByModel<&ky_match_shapeClutterEnable, &ky_match_fastClutterEnable>),
    OP(830, "ky_match_shapeSetClutter ky_match_fastSetClutter", "i:model i:region d:contrast | filled", ByModel<&ky_match_shapeSetClutter, &ky_match_fastSetClutter>),
    OP(831, "ky_match_shapeGetClutter ky_match_fastGetClutter", "i:model o3:region rd:contrast rd:weight rd:row rd:col | keep filled", ByModel<&ky_match_shapeGetClutter, &ky_match_fastGetClutter>),
    OP(832, "ky_match_shapeTemplSize ky_match_fastImageSize ky_match_patternGetImageSize", "i:model ri:width ri:height | filled", ByModel<&ky_match_shapeTemplSize, &ky_match_fastImageSize, &ky_match_patternGetImageSize>),
    OP(833, "ky_match_shapeTempl ky_match_fastImage ky_img_copy ky_match_patternGetImage", "i:model bi1:templ | filled", ByModel<&ky_match_shapeTempl, &ky_match_fastImage, &ky_match_patternGetImage>),
    OP(834, "ky_match_shapeRegion ky_match_fastRegion ky_obj_copy ky_match_patternGetRegion", "i:model b3:region | filled", ByModel<&ky_match_shapeRegion, &ky_match_fastRegion, &ky_match_patternGetRegion>),
    OP(835, "ky_match_shapeSetOrigin", "i:model d:row d:col | filled", Op<&ky_match_shapeSetOrigin>),
    OP(836, "ky_match_shapeGetOrigin", "i:model rd:row rd:col | filled", Op<&ky_match_shapeGetOrigin>),
    OP(1922, "ky_match_fastTempl", "i:image i:templ rd:score | filled", Op<&ky_match_fastTempl>),
    OP(1923, "ky_match_bestTempl", "i:image i:templ n:method rd:row rd:col rd:score | filled", Op<&ky_match_bestTempl>),
    OP(1924, "ky_match_multiTempl", "i:image i:templ o2:matches d:minScore n:maxMatches | filled", Op<&ky_match_multiTempl>),
    OP(1925, "ky_match_shapeParams", "i:model rd:angleStart rd:angleExtent rd:angleStep rd:minContrast ri:levels ri:points | filled", Op<&ky_match_shapeParams>),
    OP(1926, "ky_match_shapeDefParams", "i:templ rd:angleStep rd:minContrast ri:levels ri:points | filled", Op<&ky_match_shapeDefParams>),
    OP(1927, "ky_match_shapeCreateRe", "i:templ i:region o9:model n:levels d:angleStart d:angleExtent d:minContrast | filled", Op<&ky_match_shapeCreateRe>),
    OP(1928, "ky_match_shapeCreate", "i:templ o9:model n:levels d:angleStart d:angleExtent d:minContrast | filled", Op<&ky_match_shapeCreate>),
    OP(1929, "ky_match_shapeFind", "i:image i:model o2:matches d:minScore n:maxMatches | filled", Op<&ky_match_shapeFind>),
    OP(1930, "ky_match_shapeFinds", "i:image i:models o2:matches d:minScore n:maxMatches | filled", Op<&ky_match_shapeFinds>),
    OP(1931, "ky_match_shapeFindState", "i:image i:model o1:state o2:matches d:minScore n:maxMatches | keep filled", Op<&ky_match_shapeFindState>),
    OP(1932, "ky_match_shapeFindsState", "i:image i:models o1:state o2:matches d:minScore n:maxMatches | keep filled", Op<&ky_match_shapeFindsState>),
    OP(1933, "ky_match_contFind", "i:image i:model o2:matches d:minScore n:maxMatches | filled", Op<&ky_match_contFind>),
    OP(1934, "ky_match_shapeContours", "i:model o5:contours n:level | filled", Op<&ky_match_shapeContours>),
    OP(1935, "ky_match_nccCreateRe", "i:templ i:region o8:model n:levels d:angleStart d:angleExtent | filled", Op<&ky_match_nccCreateRe>),
    OP(1936, "ky_match_nccCreate", "i:templ o8:model n:levels d:angleStart d:angleExtent | filled", Op<&ky_match_nccCreate>),
    OP(1937, "ky_match_nccFind", "i:image i:model o2:matches d:minScore n:maxMatches | filled", Op<&ky_match_nccFind>),
    OP(1938, "ky_match_nccTempl ky_img_copy", "i:model bi1:templ | filled", Op<&ky_match_nccTempl>),
    OP(1939, "ky_match_nccRegion ky_obj_copy", "i:model b3:region | filled", Op<&ky_match_nccRegion>),
    OP(1940, "ky_match_nccParams", "i:model rd:angleStart rd:angleExtent rd:angleStep ri:levels ri:points | filled", Op<&ky_match_nccParams>),
    OP(1944, "ky_feat_houghLine", "i:edges o2:lines d:rho d:theta n:threshold", Op<&ky_feat_houghLine>),
    OP(1945, "ky_feat_houghCircle", "i:image o2:circles d:minDistance d:param1 d:param2 n:minRadius n:maxRadius", Op<&ky_feat_houghCircle>),
    OP(2001, "ky_lp_shapeCreate", "i:templ o54:shape n:levels d:minContrast | filled", Op<&ky_lp_shapeCreate>),
    OP(2002, "ky_lp_shapeFind", "i:image i:shape o2:matches d:minScore n:maxMatches | filled", Op<&ky_lp_shapeFind>),
};
// clang-format on
const std::size_t kMatchingCount = std::size(kMatching);

}  // namespace vision::table
