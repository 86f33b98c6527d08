# Random generator: contract and deterministic checks in both builds (the Windows build runs
# them on the Win32 platform layer under Wine), and the exports through nvcrypt.dll.
set(_random_dir ${CMAKE_CURRENT_LIST_DIR}/..)

nv_add_gtest(nvcrypt_random_test SOURCES ${_random_dir}/tests/random_test.cpp LIBS nvcrypt_core TIMEOUT 120)

if(WIN32)
  nv_add_gtest(nvcrypt_random_dll_test WINDOWS_ONLY
               SOURCES ${_random_dir}/tests/random_dll_test.cpp TIMEOUT 120)
  add_dependencies(nvcrypt_random_dll_test nvcrypt)
  target_include_directories(nvcrypt_random_dll_test PRIVATE ${_random_dir}/include)
endif()
