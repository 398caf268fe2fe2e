# The updater facility: check request, release manifest, download and minisign verification.
find_package(CURL REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(nlohmann_json 3.11 REQUIRED)

# Semantic versions on their own, for the configuration's package version as for the updater.
add_library(orvex_semver STATIC ${CMAKE_CURRENT_LIST_DIR}/semver.cpp)
target_include_directories(orvex_semver PUBLIC ${CMAKE_SOURCE_DIR}/src)
set_target_properties(orvex_semver PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(orvex_updater STATIC
  ${CMAKE_CURRENT_LIST_DIR}/base64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/minisign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/placeholders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rfc3339.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater.cpp
)
# Every header is included by its path below src/: "updates/updater.hpp".
target_include_directories(orvex_updater PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(orvex_updater PUBLIC "ORVEX_INSTALLER_MAX_BYTES=${ORVEX_INSTALLER_MAX_BYTES}")
target_link_libraries(orvex_updater PUBLIC CURL::libcurl PkgConfig::SODIUM nlohmann_json::nlohmann_json
                      orvex_platform_system orvex_semver)
set_target_properties(orvex_updater PROPERTIES POSITION_INDEPENDENT_CODE ON)
