# The credential store: the Secret Service backend the program uses and the in-memory backend
# for tests, behind one interface.
pkg_check_modules(ORVEX_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

add_library(orvex_credential_store STATIC
  ${CMAKE_CURRENT_LIST_DIR}/credential_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/credential_store_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/credential_store_secret_service.cpp)
target_include_directories(orvex_credential_store PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(orvex_credential_store PRIVATE PkgConfig::ORVEX_LIBSECRET)
