# Tests of the start-up run and the installer staging.
include(GoogleTest)

add_executable(startup_update_test
  ${CMAKE_CURRENT_LIST_DIR}/staging_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_update_test.cpp)
target_include_directories(startup_update_test PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(startup_update_test PRIVATE orvex_startup_update GTest::gtest_main)
gtest_discover_tests(startup_update_test DISCOVERY_TIMEOUT 30 PROPERTIES LABELS unit TIMEOUT 120)

# The whole run against the local HTTPS test server with its own certificate authority.
if(TARGET orvex_updates_test_support)
  add_executable(startup_update_https_test ${CMAKE_CURRENT_LIST_DIR}/startup_https_test.cpp)
  target_link_libraries(startup_update_https_test PRIVATE orvex_startup_update
                        orvex_updates_test_support GTest::gtest_main)
  gtest_discover_tests(startup_update_https_test DISCOVERY_TIMEOUT 30
                       PROPERTIES LABELS https TIMEOUT 120)
endif()

# The start-up benchmark (bench/startup/run.sh) uses the same server, keys and fixtures.
if(TARGET orvex_updates_test_support)
  add_executable(startup_bench ${CMAKE_SOURCE_DIR}/bench/startup/startup_bench.cpp)
  target_link_libraries(startup_bench PRIVATE orvex_startup_update orvex_updates_test_support)
endif()

# Every suite above starts the fake installer of tests/platform.
foreach(suite startup_update_test startup_update_https_test startup_bench)
  if(TARGET ${suite})
    target_compile_definitions(${suite} PRIVATE
      ORVEX_FAKE_INSTALLER_PATH="$<TARGET_FILE:orvex_fake_installer>")
    add_dependencies(${suite} orvex_fake_installer)
  endif()
endforeach()
