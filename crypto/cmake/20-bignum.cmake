# Big numbers: known-answer edge cases in both builds; differential tests against OpenSSL
# in the native build only (OpenSSL is a test oracle, never linked into a deliverable).
set(_bignum_dir ${CMAKE_CURRENT_LIST_DIR}/..)

nv_add_gtest(nvcrypt_bignum_test SOURCES ${_bignum_dir}/tests/bignum_test.cpp LIBS nvcrypt_core)

if(NOT WIN32)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  nv_add_gtest(nvcrypt_bignum_openssl_test HOST_ONLY
               SOURCES ${_bignum_dir}/tests/bignum_openssl_test.cpp
               LIBS nvcrypt_core OpenSSL::Crypto)
endif()
