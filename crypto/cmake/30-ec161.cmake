# EC-161 and its GF(2^168) tower field: tests.
set(_ec161_dir ${CMAKE_CURRENT_LIST_DIR}/..)

nv_add_gtest(nvcrypt_gf168_test SOURCES ${_ec161_dir}/tests/gf168_test.cpp LIBS nvcrypt_core)
nv_add_gtest(nvcrypt_ec161_test SOURCES ${_ec161_dir}/tests/ec161_test.cpp LIBS nvcrypt_core)

if(WIN32)
  # The exports through the built DLL under Wine.
  nv_add_gtest(nvcrypt_ec161_dll_test WINDOWS_ONLY SOURCES ${_ec161_dir}/tests/ec161_dll_test.cpp TIMEOUT 120)
  add_dependencies(nvcrypt_ec161_dll_test nvcrypt)
  target_include_directories(nvcrypt_ec161_dll_test PRIVATE ${_ec161_dir}/include)
endif()

# The packed field's carry-less kernel is compiled for that instruction and only called when
# the processor has it.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64" OR WIN32)
  set_source_files_properties(${_ec161_dir}/src/gf168_clmul.cpp PROPERTIES COMPILE_OPTIONS "-mpclmul")
endif()

# Replaces the global allocation functions, so it is a program of its own.
nv_add_gtest(nvcrypt_ec161_alloc_test SOURCES ${_ec161_dir}/tests/ec161_alloc_test.cpp LIBS nvcrypt_core)
