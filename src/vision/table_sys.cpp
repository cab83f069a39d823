// Vision commands: system services, library parameters, files and packages, cameras.
// One line per command: its number, the library operations its handler
// calls, the signature of its argument record and response (wrap.hpp), and
// how the handler picks its operation.
#include "vision/table.hpp"

namespace vision::table {

namespace {
using namespace wrap;
}  // namespace

// clang-format off
const Line kSystem[] = {
    OP(4, "ky_sys_shellExec", "p:commandLine", Op<&ky_sys_shellExec>),
    OP(10, "ky_sys_getParamInt", "s:name ri:value", Op<&ky_sys_getParamInt>),
    OP(11, "ky_sys_setParamInt", "s:name n:value", Op<&ky_sys_setParamInt>),
    OP(12, "ky_sys_getParamDouble", "s:name rd:value", Op<&ky_sys_getParamDouble>),
    OP(13, "ky_sys_setParamDouble", "s:name d:value", Op<&ky_sys_setParamDouble>),
    OP(14, "ky_sys_getParamString", "s:name t:buffer L:maxLen | nul", Op<&ky_sys_getParamString>),
    OP(15, "ky_sys_setParamString", "s:name p:text", Op<&ky_sys_setParamString>),
    OP(17, "ky_sys_listFiles", "o44:fileList n:flags P:dir p:patterns | keep", Op<&ky_sys_listFiles>),
    OP(30, "ky_sys_getArrayType", "i:array ri:type", Op<&ky_sys_getArrayType>),
    OP(31, "ky_sys_getArraySize", "i:array ri:size", Op<&ky_sys_getArraySize>),
    OP(32, "ky_sys_getArrayString", "i:array n:index t:buffer L:maxLen", Op<&ky_sys_getArrayString>),
    OP(33, "ky_sys_getArrayValue", "i:array n:index rd:value", Op<&ky_sys_getArrayValue>),
    OP(50, "ky_file_kpkGetInfo", "t:info L:maxLen p:path | nul", Op<&ky_file_kpkGetInfo>),
    OP(51, "ky_file_objType", "p:path ri:value | value", Op<&ky_file_objType>),
    OP(53, "ky_file_writeObject", "i:obj p:path", Op<&ky_file_writeObject>),
    OP(54, "ky_file_readList", "o5:list p:path", Op<&ky_file_readList>),
    OP(55, "ky_file_writeList", "i:list p:path", Op<&ky_file_writeList>),
    OP(70, "ky_file_readImage", "o1:img n:flags p:path | keep", Op<&ky_file_readImage>),
    OP(71, "ky_file_writeImage", "i:img n:value p:path", Op<&ky_file_writeImage>),
    OP(151, "ky_file_readMatrix", "o2:mat p:path | keep", Op<&ky_file_readMatrix>),
    OP(152, "ky_file_writeMatrix", "i:mat p:path", Op<&ky_file_writeMatrix>),
    OP(201, "ky_cam_releaseAll", "", Op<&ky_cam_releaseAll>),
    OP(202, "ky_cam_scan", "n:flags", Op<&ky_cam_scan>),
    OP(203, "ky_cam_findLib", "t:names L:maxLen p:pattern | nul", Op<&ky_cam_findLib>),
    OP(204, "ky_cam_listLib", "t:names L:maxLen | nul", Op<&ky_cam_listLib>),
    OP(205, "ky_cam_scanLib", "p:directory", Op<&ky_cam_scanLib>),
    OP(206, "ky_cam_removeLib", "p:name", Op<&ky_cam_removeLib>),
    OP(207, "ky_cam_queryLib", "t:info L:maxLen p:name | nul", Op<&ky_cam_queryLib>),
    OP(208, "ky_cam_count", "ri:count", Op<&ky_cam_count>),
    OP(209, "ky_cam_getInfo", "n:camera t:info L:maxLen | nul", Op<&ky_cam_getInfo>),
    OP(210, "ky_cam_grab", "o1:image n:camera | keep", Op<&ky_cam_grab>),
    OP(211, "ky_cam_setTriggerMode", "n:camera n:mode", Op<&ky_cam_setTriggerMode>),
    OP(212, "ky_cam_start", "n:camera", Op<&ky_cam_start>),
    OP(213, "ky_cam_stop", "n:camera", Op<&ky_cam_stop>),
    OP(214, "ky_cam_get", "o1:image n:camera n:value d:timeout | keep", Op<&ky_cam_get>),
    OP(215, "ky_cam_softTrigger", "n:camera", Op<&ky_cam_softTrigger>),
    OP(216, "ky_cam_getExposure", "n:camera rd:exposure", Op<&ky_cam_getExposure>),
    OP(217, "ky_cam_setExposure", "n:camera d:exposure", Op<&ky_cam_setExposure>),
    OP(218, "ky_cam_getParam", "n:camera s:name t:value L:maxLen | nul", Op<&ky_cam_getParam>),
    OP(219, "ky_cam_setParam", "n:camera s:name p:value", Op<&ky_cam_setParam>),
    OP(220, "ky_cam_getParamType", "n:camera s:name ri:type", Op<&ky_cam_getParamType>),
    OP(221, "ky_cam_getParamMode", "n:camera s:name ri:mode", Op<&ky_cam_getParamMode>),
    OP(222, "ky_cam_loadConfig", "n:camera p:path", Op<&ky_cam_loadConfig>),
    OP(223, "ky_cam_saveConfig", "n:camera p:path", Op<&ky_cam_saveConfig>),
    OP(224, "ky_cam_allIfConfigs", "t:configs L:maxLen | nul", Op<&ky_cam_allIfConfigs>),
    OP(225, "ky_cam_setIfConfig", "n:interface p:config", Op<&ky_cam_setIfConfig>),
    OP(226, "ky_cam_openBy", "n:camera n:by p:key", Op<&ky_cam_openBy>),
    OP(247, "ky_file_readRegion", "o3:re p:path | keep", Op<&ky_file_readRegion>),
    OP(248, "ky_file_writeRegion", "i:re p:path", Op<&ky_file_writeRegion>),
    OP(405, "ky_file_readContour", "o4:cont p:path | keep", Op<&ky_file_readContour>),
    OP(406, "ky_file_writeContour", "i:cont p:path", Op<&ky_file_writeContour>),
    OP(1901, "ky_file_readNCCModel", "o8:model p:path | keep", Op<&ky_file_readNCCModel>),
    OP(1902, "ky_file_writeNCCModel", "i:model p:path", Op<&ky_file_writeNCCModel>),
    OP(1903, "ky_file_readShapeModel", "o9:model p:path | keep", Op<&ky_file_readShapeModel>),
    OP(1904, "ky_file_writeShapeModel", "i:model p:path", Op<&ky_file_writeShapeModel>),
    OP(1905, "ky_file_readCalibParam", "o6:camParam p:path | keep", Op<&ky_file_readCalibParam>),
    OP(1906, "ky_file_writeCalibParam", "i:camParam p:path", Op<&ky_file_writeCalibParam>),
    OP(1907, "ky_file_readOcrSVM", "o15:classifier p:path | keep", Op<&ky_file_readOcrSVM>),
    OP(1908, "ky_file_writeOcrSVM", "i:classifier p:path", Op<&ky_file_writeOcrSVM>),
    OP(1909, "ky_file_readOcrMLP", "o15:classifier p:path | keep", Op<&ky_file_readOcrMLP>),
    OP(1910, "ky_file_writeOcrMLP", "i:classifier p:path", Op<&ky_file_writeOcrMLP>),
    OP(1911, "ky_file_readClrModel", "o12:model p:path | keep", Op<&ky_file_readClrModel>),
    OP(1912, "ky_file_writeClrModel", "i:model p:path", Op<&ky_file_writeClrModel>),
    OP(1913, "ky_file_readOcrSample", "o14:samples p:path | keep", Op<&ky_file_readOcrSample>),
    OP(1914, "ky_file_writeOcrSample", "i:samples p:path", Op<&ky_file_writeOcrSample>),
    OP(1941, "ky_cam_payloadSize", "n:camera ri:bytes", Op<&ky_cam_payloadSize>),
};
// clang-format on
const std::size_t kSystemCount = std::size(kSystem);

}  // namespace vision::table
