# nv_ordinal_import_lib(<name> <dll file name> <def file>)
#   Makes an INTERFACE target <name> whose import library binds every export of <def file> by
#   ordinal, the way the deliverables bind each other at load time: the DLL keeps its names,
#   but the client's import table carries only ordinals.
function(nv_ordinal_import_lib name dll def)
  if(NOT WIN32)
    return()
  endif()
  set(ord_def ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
  set(implib ${CMAKE_CURRENT_BINARY_DIR}/lib${name}.a)
  file(STRINGS ${def} lines)
  set(text "LIBRARY ${dll}\nEXPORTS\n")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]+@([0-9]+)")
      string(APPEND text "    ${CMAKE_MATCH_1} @${CMAKE_MATCH_2} NONAME\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${ord_def} CONTENT "${text}" @ONLY)
  add_custom_command(OUTPUT ${implib}
    COMMAND ${NV_MINGW_PREFIX}-dlltool -d ${ord_def} -l ${implib} -D ${dll}
    DEPENDS ${ord_def} ${def}
    COMMENT "Import library for ${dll} by ordinal")
  add_custom_target(${name}_implib DEPENDS ${implib})
  add_library(${name} INTERFACE)
  add_dependencies(${name} ${name}_implib)
  target_link_libraries(${name} INTERFACE ${implib})
endfunction()
