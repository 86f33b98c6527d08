# Constant-time check (native build): tests/ct_check.cpp runs the private-key exports and AES
# under valgrind's memcheck with the secrets marked undefined. Memcheck cannot run beside the
# sanitizers, so the program links its own copy of the library, built like the sanitized one
# but without them, and with the marks of ct.h turned on (NVCRYPT_CT_CHECK).
if(WIN32)
  return()
endif()
set(_ct_dir ${CMAKE_CURRENT_LIST_DIR}/..)

find_program(NV_VALGRIND valgrind)
find_path(NV_VALGRIND_INCLUDE valgrind/memcheck.h)
if(NOT NV_VALGRIND OR NOT NV_VALGRIND_INCLUDE)
  message(WARNING "valgrind not found (scripts/bootstrap installs it): no constant-time check")
  return()
endif()

# The directory's options minus the sanitizers.
function(_nv_ct_strip_sanitizers target)
  foreach(prop COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(opts ${target} ${prop})
    if(opts)
      list(FILTER opts EXCLUDE REGEX "sanitize")
      set_target_properties(${target} PROPERTIES ${prop} "${opts}")
    endif()
  endforeach()
endfunction()

add_library(nvcrypt_ct_core STATIC EXCLUDE_FROM_ALL ${NVCRYPT_SOURCES})
target_include_directories(nvcrypt_ct_core PUBLIC ${_ct_dir}/include ${_ct_dir}/src ${NV_VALGRIND_INCLUDE})
target_compile_definitions(nvcrypt_ct_core PUBLIC NVCRYPT_CT_CHECK=1)
target_link_libraries(nvcrypt_ct_core PUBLIC Threads::Threads)
_nv_ct_strip_sanitizers(nvcrypt_ct_core)

add_executable(nvcrypt_ct_check ${_ct_dir}/tests/ct_check.cpp)
target_link_libraries(nvcrypt_ct_check PRIVATE nvcrypt_ct_core)
_nv_ct_strip_sanitizers(nvcrypt_ct_check)

set(NV_CT_GROUPS ec161 ec167 aes)

# One test per group and path: the processor's instructions, the byte shuffles without the
# AES and carry-less instructions, plain C.
foreach(group ${NV_CT_GROUPS})
  foreach(path best shuffle portable)
    set(args ${group})
    if(NOT path STREQUAL "best")
      set(args --${path} ${group})
    endif()
    add_test(NAME nvcrypt_ct_${group}_${path}
             COMMAND ${NV_VALGRIND} --tool=memcheck --error-exitcode=99 --quiet
                     $<TARGET_FILE:nvcrypt_ct_check> ${args})
    set_tests_properties(nvcrypt_ct_${group}_${path} PROPERTIES TIMEOUT 300)
  endforeach()
endforeach()
