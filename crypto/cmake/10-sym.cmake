# Block ciphers, chaining modes, DES MAC, SHA-1 and the library frame.

file(GLOB NVCRYPT_SYM_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/sym_*.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/tests/sha1_test.cpp)
nv_add_gtest(nvcrypt_sym_tests SOURCES ${NVCRYPT_SYM_TESTS} LIBS nvcrypt_core)

if(NOT WIN32)
  # OpenSSL is the oracle of the differential tests; no deliverable links it.
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  file(GLOB NVCRYPT_SYM_DIFF_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/diff_*.cpp)
  if(NVCRYPT_SYM_DIFF_TESTS)
    nv_add_gtest(nvcrypt_sym_openssl_tests HOST_ONLY SOURCES ${NVCRYPT_SYM_DIFF_TESTS}
                 LIBS nvcrypt_core OpenSSL::Crypto)
  endif()
endif()

if(WIN32 AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/dll_exports_test.cpp)
  nv_add_gtest(nvcrypt_sym_dll_tests WINDOWS_ONLY SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/dll_exports_test.cpp)
  target_include_directories(nvcrypt_sym_dll_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  add_dependencies(nvcrypt_sym_dll_tests nvcrypt)
endif()
