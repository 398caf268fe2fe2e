# orvex_pack_assets(TARGET <library> DIR <folder> [FUNCTION <name>] [POLICY_FILE <file>]
#                   [DEPENDS <targets>...])
#
# Packs every file below <folder> at build time into a static library <library>. Its header
# <orvex/packaged/<library>.hpp> declares `orvex::shell::PackagedAssets orvex::packaged::<name>()`
# (<name> defaults to <library>). Every HTML file is packed with the content security policy of
# POLICY_FILE (and the scripts' hashes) in a meta element. The packer runs on every build and
# rewrites its output only when the folder's contents or the policy changed. DEPENDS names the
# targets that produce the folder or the policy file.

include_guard(GLOBAL)

set(ORVEX_PACKER_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}")
# Its header is included by its path from the repository's root, "tools/packer.hpp".
get_filename_component(ORVEX_PACKER_INCLUDE_DIR "${ORVEX_PACKER_SOURCE_DIR}" DIRECTORY)

if(NOT TARGET orvex_asset_packer)
  pkg_check_modules(ORVEX_PACKER_DEPS REQUIRED IMPORTED_TARGET libbrotlienc libsodium)
  add_library(orvex_packer STATIC "${ORVEX_PACKER_SOURCE_DIR}/packer.cpp")
  target_include_directories(orvex_packer PUBLIC "${ORVEX_PACKER_INCLUDE_DIR}")
  target_link_libraries(orvex_packer PUBLIC orvex_shell_assets PkgConfig::ORVEX_PACKER_DEPS)
  add_executable(orvex_asset_packer "${ORVEX_PACKER_SOURCE_DIR}/asset_packer.cpp")
  target_link_libraries(orvex_asset_packer PRIVATE orvex_packer)
endif()

function(orvex_pack_assets)
  cmake_parse_arguments(PACK "" "TARGET;DIR;FUNCTION;POLICY_FILE" "DEPENDS" ${ARGN})
  if(NOT PACK_TARGET OR NOT PACK_DIR)
    message(FATAL_ERROR "orvex_pack_assets needs TARGET and DIR")
  endif()
  if(NOT PACK_FUNCTION)
    set(PACK_FUNCTION "${PACK_TARGET}")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${PACK_TARGET}")
  set(header_name "orvex/packaged/${PACK_TARGET}.hpp")
  set(source "${out}/${PACK_TARGET}.cpp")
  set(header "${out}/include/${header_name}")
  add_custom_target(${PACK_TARGET}_pack
    COMMAND orvex_asset_packer "${PACK_DIR}" "${source}" "${header}" "${header_name}" "${PACK_FUNCTION}" ${PACK_POLICY_FILE}
    BYPRODUCTS "${source}" "${header}"
    COMMENT "Packing ${PACK_DIR}"
    VERBATIM)
  add_dependencies(${PACK_TARGET}_pack orvex_asset_packer)
  if(PACK_DEPENDS)
    add_dependencies(${PACK_TARGET}_pack ${PACK_DEPENDS})
  endif()
  add_library(${PACK_TARGET} STATIC "${source}")
  target_include_directories(${PACK_TARGET} PUBLIC "${out}/include")
  target_link_libraries(${PACK_TARGET} PUBLIC orvex_shell_assets)
  add_dependencies(${PACK_TARGET} ${PACK_TARGET}_pack)
endfunction()
