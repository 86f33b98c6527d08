# EC-167 and its field GF(2^167): tests.
set(_ec167_dir ${CMAKE_CURRENT_LIST_DIR}/..)

if(NOT WIN32)
  find_package(OpenSSL QUIET COMPONENTS Crypto)
endif()

set(_ec167_oracle_libs)
set(_ec167_oracle_defs)
if(OpenSSL_FOUND)
  set(_ec167_oracle_libs OpenSSL::Crypto)
  set(_ec167_oracle_defs NV_HAVE_OPENSSL=1)
endif()

nv_add_gtest(nvcrypt_gf167_test SOURCES ${_ec167_dir}/tests/gf167_test.cpp
             LIBS nvcrypt_core ${_ec167_oracle_libs})
if(TARGET nvcrypt_gf167_test AND _ec167_oracle_defs)
  target_compile_definitions(nvcrypt_gf167_test PRIVATE ${_ec167_oracle_defs})
endif()

nv_add_gtest(nvcrypt_ec167_test SOURCES ${_ec167_dir}/tests/ec167_test.cpp
             LIBS nvcrypt_core ${_ec167_oracle_libs})
if(TARGET nvcrypt_ec167_test AND _ec167_oracle_defs)
  target_compile_definitions(nvcrypt_ec167_test PRIVATE ${_ec167_oracle_defs})
endif()

nv_add_gtest(nvcrypt_ec167_api_test SOURCES ${_ec167_dir}/tests/ec167_api_test.cpp LIBS nvcrypt_core)

if(WIN32)
  nv_add_gtest(nvcrypt_ec167_dll_test WINDOWS_ONLY SOURCES ${_ec167_dir}/tests/ec167_dll_test.cpp)
  target_include_directories(nvcrypt_ec167_dll_test PRIVATE ${_ec167_dir}/include)
  add_dependencies(nvcrypt_ec167_dll_test nvcrypt)
endif()
