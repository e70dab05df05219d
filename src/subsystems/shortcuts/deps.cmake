# The editor lists the tool tree's actions; the hotkey handler opens the wheel, toggles the gallery and shows the search window.
list(APPEND OSTL_SHORTCUTS_DEPS ostl_runner ostl_wheel ostl_clipboard ostl_search)

# The library's groups come from the table the pages are built with (front/src/main/
# library-groups.json): here their names, in order, become library_groups.inc for library.cpp.
set(OSTL_LIBRARY_GROUPS ${CMAKE_SOURCE_DIR}/front/src/main/library-groups.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${OSTL_LIBRARY_GROUPS})
file(READ ${OSTL_LIBRARY_GROUPS} groups_json)
string(JSON groups_count LENGTH "${groups_json}")
math(EXPR groups_last "${groups_count} - 1")
set(groups_inc "// Made from ${OSTL_LIBRARY_GROUPS} by src/subsystems/shortcuts/deps.cmake.\n")
foreach(i RANGE ${groups_last})
  string(JSON group GET "${groups_json}" ${i} group)
  string(REPLACE "\\" "\\\\" group "${group}")
  string(REPLACE "\"" "\\\"" group "${group}")
  string(APPEND groups_inc "\"${group}\",\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/library_groups.inc CONTENT "${groups_inc}" @ONLY)
# Given to library.cpp alone, so that no other compile command names the build folder.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/subsystems/shortcuts/library.cpp APPEND PROPERTY INCLUDE_DIRECTORIES
  ${CMAKE_BINARY_DIR}/generated)
