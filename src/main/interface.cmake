# The packaged interface: ui/ is built with the service address of this build, ui/dist is packed
# by the build-time packer into constant tables, and the executable links them. The address goes
# to the interface build as it was set; ui/vite.config.ts alone drops its one trailing slash.

find_program(ORVEX_NPM npm REQUIRED)

set(ORVEX_UI_DIR "${CMAKE_SOURCE_DIR}/ui")
set(ORVEX_UI_DIST "${ORVEX_UI_DIR}/dist")

# Everything the interface build reads: its settings at the top and the sources of every
# folder but the installed packages, the output and the tests' helpers.
file(GLOB orvex_ui_sources CONFIGURE_DEPENDS
  "${ORVEX_UI_DIR}/*.html" "${ORVEX_UI_DIR}/*.ts" "${ORVEX_UI_DIR}/*.tsx"
  "${ORVEX_UI_DIR}/*.json" "${ORVEX_UI_DIR}/*.css")
file(GLOB orvex_ui_children LIST_DIRECTORIES true "${ORVEX_UI_DIR}/*")
foreach(child IN LISTS orvex_ui_children)
  get_filename_component(name "${child}" NAME)
  if(IS_DIRECTORY "${child}" AND NOT name MATCHES "^(node_modules|dist|test)$")
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${child}/*.ts" "${child}/*.tsx" "${child}/*.css" "${child}/*.html" "${child}/*.svg"
      "${child}/*.json" "${child}/*.woff2" "${child}/*.png")
    list(APPEND orvex_ui_sources ${found})
  endif()
endforeach()
# The contract module that the interface shares with the service.
file(GLOB orvex_contract_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/contract/*.ts" "${CMAKE_SOURCE_DIR}/contract/*.json")
list(APPEND orvex_ui_sources ${orvex_contract_sources})
list(FILTER orvex_ui_sources EXCLUDE REGEX "\\.test\\.tsx?$")

set(orvex_ui_stamp "${CMAKE_CURRENT_BINARY_DIR}/interface-build.stamp")
add_custom_command(
  OUTPUT "${orvex_ui_stamp}"
  COMMAND ${CMAKE_COMMAND} -E env "ORVEX_API_BASE_URL=${ORVEX_API_BASE_URL}"
          ${ORVEX_NPM} --prefix "${ORVEX_UI_DIR}" run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch "${orvex_ui_stamp}"
  DEPENDS ${orvex_ui_sources}
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
  COMMENT "Building the interface for ${ORVEX_API_BASE_URL}"
  VERBATIM)
add_custom_target(orvex_interface DEPENDS "${orvex_ui_stamp}")

# The page's policy comes from the configuration, which is its one source.
add_executable(orvex_policy_text policy_text.cpp)
target_link_libraries(orvex_policy_text PRIVATE orvex_config)
set(orvex_policy_file "${CMAKE_CURRENT_BINARY_DIR}/interface-policy.txt")
add_custom_command(
  OUTPUT "${orvex_policy_file}"
  COMMAND orvex_policy_text "${orvex_policy_file}"
  DEPENDS orvex_policy_text
  COMMENT "Writing the interface's content security policy"
  VERBATIM)
add_custom_target(orvex_interface_policy DEPENDS "${orvex_policy_file}")

include("${CMAKE_SOURCE_DIR}/tools/PackAssets.cmake")
orvex_pack_assets(TARGET orvex_interface_assets DIR "${ORVEX_UI_DIST}" FUNCTION interface_assets
                  POLICY_FILE "${orvex_policy_file}"
                  DEPENDS orvex_interface orvex_interface_policy)

add_executable(orvex-hub main.cpp packaged_assets.cpp)
target_link_libraries(orvex-hub PRIVATE orvex_program orvex_interface_assets)
set_target_properties(orvex-hub PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
