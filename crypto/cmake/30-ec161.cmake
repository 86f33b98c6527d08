# EC-161 and its GF(2^168) tower field: tests.
nv_add_gtest(gf168_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/gf168_test.cpp LIBS nvcrypt_core)
