# The host core (no widgets), the rthost program and rthostctl.
add_library(rt_shell_core STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/card_edit.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/card_tree.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/control_socket.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/headless.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/host_context.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/host_core.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/statistics.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/stats_socket.cpp)
target_link_libraries(rt_shell_core PUBLIC rt_config rt_hostcall rt_netio rt_ecat rt_render rt_rtlink rt_vision rt_plugins)

add_executable(rthost ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(rthost PRIVATE rt_shell_core)
# Plug-ins and the vision library resolve the host's exported functions.
set_target_properties(rthost PROPERTIES ENABLE_EXPORTS ON)
if(RTHOST_GUI AND TARGET rt_shell_gui)
  target_link_libraries(rthost PRIVATE rt_shell_gui)
  target_compile_definitions(rthost PRIVATE RTHOST_WITH_GUI=1)
endif()

add_executable(rthostctl ${CMAKE_CURRENT_SOURCE_DIR}/rthostctl.cpp)
target_link_libraries(rthostctl PRIVATE rt_shell_core)
