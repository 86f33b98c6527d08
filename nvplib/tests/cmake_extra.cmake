# The writer that the crash test kills, built for whichever platform the tree builds.
add_executable(nvcard_writer ${CMAKE_CURRENT_SOURCE_DIR}/nvcard_writer.cpp)
target_link_libraries(nvcard_writer PRIVATE nvcard_emu)
nv_add_gtest(nvplib_crash_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/nvplib_crash_test.cpp
             LIBS nvcard_emu nvplib_testutil TIMEOUT 300)
add_dependencies(nvplib_crash_tests nvcard_writer)
