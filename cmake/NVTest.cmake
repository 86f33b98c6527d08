# Test helpers shared by every component.
#
# nv_add_gtest(<name> SOURCES ... [LIBS ...] [LOCKS ...] [TIMEOUT s] [WINDOWS_ONLY] [HOST_ONLY])
#   Builds a GoogleTest program and registers it with CTest. Under the Windows preset the
#   program runs through Wine (CMAKE_CROSSCOMPILING_EMULATOR) inside the run's own Wine
#   prefix; tests that write the registry or a shared file name the lock they need
#   (e.g. LOCKS registry) so that ctest -j stays correct.
#
# nv_wine_test(<name> COMMAND ... [LOCKS ...] [TIMEOUT s])
#   Registers a command (script, tool run) that needs the Wine prefix and environment.
#
# nv_cscript_test(<name> SCRIPT <file.vbs|file.js> [REGISTER <dll> ...] [LOCKS ...] [TIMEOUT s])
#   Runs a VBScript or JScript file through the script host (cscript) under Wine. The test
#   passes when the script exits with code 0 and its last line of output is "ok": a script
#   reports each failed check on its own line (WScript.Echo "FAILED: ..."), ends with
#   WScript.Quit 1 when any failed, and otherwise echoes "ok" last. (Wine's script host
#   ends silently with code 0 at an unhandled run-time error; the "ok" line catches that.) The DLLs
#   named by REGISTER (file names in the build's bin folder) and the test-only object
#   NVTest.Describe (controls/framework/tests/describe.cpp) are registered with regsvr32
#   before the script runs and unregistered after it, whatever its result; the test holds
#   the registry lock.
#
# nv_unmanaged_windows(<fixture> <program.exe> ...)
#   A setup test, fixture <fixture>, that tells the run's Wine prefix to leave the windows of
#   the named programs unmanaged: the test display has no window manager, and Wine would
#   otherwise wait about two seconds a window for one. Tests that show windows add
#   FIXTURES_REQUIRED "wineprefix;<fixture>" (and run under xvfb-run).

set(NV_WINE_LOADER /usr/lib/wine/wine64)
set(NV_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(NV_WINE_ENV
  "WINEPREFIX=${NV_WINE_PREFIX}"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml="
  "NV_BIN_DIR=${NV_BIN_DIR}")

if(WIN32)
  # One fresh prefix per test run; the server is shut down when the run ends.
  add_test(NAME wine_prefix_setup
           COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-prefix.sh setup ${NV_WINE_PREFIX})
  set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wineprefix TIMEOUT 300)
  add_test(NAME wine_prefix_cleanup
           COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-prefix.sh stop ${NV_WINE_PREFIX})
  set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wineprefix)
endif()

function(_nv_apply_test_props name)
  cmake_parse_arguments(P "" "TIMEOUT" "LOCKS;ENV" ${ARGN})
  if(NOT P_TIMEOUT)
    set(P_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${P_TIMEOUT})
  if(P_LOCKS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${P_LOCKS}")
  endif()
  if(WIN32)
    set_tests_properties(${name} PROPERTIES
      FIXTURES_REQUIRED wineprefix
      ENVIRONMENT "${NV_WINE_ENV};${P_ENV}")
  elseif(P_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${P_ENV}")
  endif()
endfunction()

function(nv_add_gtest name)
  cmake_parse_arguments(T "WINDOWS_ONLY;HOST_ONLY" "TIMEOUT" "SOURCES;LIBS;LOCKS;ENV" ${ARGN})
  if(T_WINDOWS_ONLY AND NOT WIN32)
    return()
  endif()
  if(T_HOST_ONLY AND WIN32)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} nv_testsupport gmock gtest_main)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${NV_BIN_DIR})
  _nv_apply_test_props(${name} TIMEOUT "${T_TIMEOUT}" LOCKS ${T_LOCKS} ENV ${T_ENV})
endfunction()

function(nv_wine_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "COMMAND;LOCKS;ENV" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${T_COMMAND} WORKING_DIRECTORY ${NV_BIN_DIR})
  _nv_apply_test_props(${name} TIMEOUT "${T_TIMEOUT}" LOCKS ${T_LOCKS} ENV ${T_ENV})
endfunction()

function(nv_cscript_test name)
  cmake_parse_arguments(T "" "TIMEOUT;SCRIPT" "REGISTER;LOCKS;ENV" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  add_test(NAME ${name}
           COMMAND ${CMAKE_SOURCE_DIR}/cmake/cscript-run.sh ${T_SCRIPT} nvtest_describe.dll ${T_REGISTER}
           WORKING_DIRECTORY ${NV_BIN_DIR})
  _nv_apply_test_props(${name} TIMEOUT "${T_TIMEOUT}" LOCKS registry ${T_LOCKS} ENV ${T_ENV})
endfunction()

function(nv_unmanaged_windows fixture)
  if(NOT WIN32)
    return()
  endif()
  set(reg "REGEDIT4\n")
  foreach(program IN LISTS ARGN)
    string(APPEND reg "\n[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\${program}\\X11 Driver]\n\"Managed\"=\"N\"\n")
  endforeach()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${fixture}.reg "${reg}")
  nv_wine_test(${fixture}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh reg import ${CMAKE_CURRENT_BINARY_DIR}/${fixture}.reg)
  set_tests_properties(${fixture} PROPERTIES FIXTURES_SETUP ${fixture})
endfunction()
