# Tests of the updater facility: unit tables, and the HTTPS suite against the local
# test server of support/ (which the start-up tests use too).
include(GoogleTest)

add_executable(orvex_updater_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/base64_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifest_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/minisign_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/placeholders_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rfc3339_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/semver_test.cpp
)
target_include_directories(orvex_updater_unit_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(orvex_updater_unit_tests PRIVATE orvex_updater GTest::gtest_main)
gtest_discover_tests(orvex_updater_unit_tests DISCOVERY_TIMEOUT 60)

# Shared by every suite that talks to the local HTTPS server.
add_library(orvex_updates_test_support INTERFACE)
target_include_directories(orvex_updates_test_support INTERFACE ${CMAKE_SOURCE_DIR})
target_compile_definitions(orvex_updates_test_support INTERFACE
  ORVEX_TEST_SUPPORT_DIR="${CMAKE_CURRENT_LIST_DIR}/support")
target_link_libraries(orvex_updates_test_support INTERFACE orvex_updater)

add_executable(orvex_updater_https_tests ${CMAKE_CURRENT_LIST_DIR}/updater_https_test.cpp)
target_link_libraries(orvex_updater_https_tests PRIVATE orvex_updates_test_support GTest::gtest_main)
gtest_discover_tests(orvex_updater_https_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS https)

# The benchmark (bench/updates/run.sh) uses the same server and key support.
add_executable(orvex_updater_bench ${CMAKE_SOURCE_DIR}/bench/updates/updater_bench.cpp)
target_link_libraries(orvex_updater_bench PRIVATE orvex_updates_test_support)
