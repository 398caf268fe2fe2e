# The system wrappers: OS error texts, folders, files, processes, a buffer that grows by
# remapping, and the Windows command-line quoting.
add_library(orvex_platform_system STATIC
  ${CMAKE_CURRENT_LIST_DIR}/growing_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system.cpp)
target_include_directories(orvex_platform_system PUBLIC ${CMAKE_SOURCE_DIR}/src)
