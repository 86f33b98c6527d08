# The writer that the crash test kills, built for whichever platform the tree builds.
add_executable(nvcard_writer ${CMAKE_CURRENT_SOURCE_DIR}/nvcard_writer.cpp)
target_link_libraries(nvcard_writer PRIVATE nvcard_emu)
nv_add_gtest(nvplib_crash_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/nvplib_crash_test.cpp
             LIBS nvcard_emu nvplib_testutil TIMEOUT 300)
add_dependencies(nvplib_crash_tests nvcard_writer)

# A Windows program under Wine and the native nvcardimg on one image at the same time. The
# native program comes from the host build (make test builds both before it tests).
if(WIN32)
  set(NV_HOST_BIN_DIR ${CMAKE_SOURCE_DIR}/build/host/bin CACHE PATH
      "Folder of the native build's programs; the shared-lock test runs its nvcardimg")
  nv_wine_test(nvplib_shared_lock_test TIMEOUT 300
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/shared_lock_test.sh ${NV_WINE_LOADER}
            $<TARGET_FILE:nvcard_writer> ${NV_HOST_BIN_DIR}/nvcardimg)
endif()
