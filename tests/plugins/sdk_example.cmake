# The SDK example built out of tree, as a plug-in author builds it: the SDK
# component installed into a fresh prefix, the example configured and built
# from the installed copy against that prefix only, then loaded by the host
# and called through command 8 (the SdkExample test of integration_tests,
# which exists only when RTHOST_SDK_EXAMPLE_DIR names the built plug-in).
#   cmake -DBIN=<build dir> -DWORK=<scratch dir> -DTEST_EXE=<integration_tests> -P sdk_example.cmake
foreach(v BIN WORK TEST_EXE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} is not set")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE r OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT r EQUAL 0)
    message(FATAL_ERROR "${what} failed (${r}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
run("installing the SDK" ${CMAKE_COMMAND} --install ${BIN} --component sdk --prefix ${WORK}/sdk)
run("configuring the example" ${CMAKE_COMMAND} -S ${WORK}/sdk/share/rthost-sdk/example -B ${WORK}/build
    -DCMAKE_PREFIX_PATH=${WORK}/sdk -DCMAKE_BUILD_TYPE=RelWithDebInfo)
run("building the example" ${CMAKE_COMMAND} --build ${WORK}/build)
if(NOT EXISTS ${WORK}/build/plugin/blob.so OR NOT EXISTS ${WORK}/build/plugin/blob.xml)
  message(FATAL_ERROR "the example build left no plug-in in ${WORK}/build/plugin")
endif()
run("calling the example" ${CMAKE_COMMAND} -E env RTHOST_SDK_EXAMPLE_DIR=${WORK}/build/plugin
    ${TEST_EXE} --gtest_filter=SdkExample.*)
string(FIND "${last_output}" "[  PASSED  ] 1 test." found)
if(found EQUAL -1)
  message(FATAL_ERROR "the example's test did not run and pass:\n${last_output}")
endif()
message(STATUS "${last_output}")
