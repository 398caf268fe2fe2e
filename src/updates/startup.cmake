# The start-up update run and the installer staging, over the updater facility.
add_library(orvex_startup_update STATIC
  ${CMAKE_CURRENT_LIST_DIR}/app_handle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/staging.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_update.cpp)
target_include_directories(orvex_startup_update PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(orvex_startup_update PUBLIC orvex_updater orvex_platform_system)
