# The platform's words (what its users call the file manager, starting at log-in, the place
# programs come from...) come from one table that the back end and the pages share:
# platform/<backend>/words.json. Here it becomes platform_words.inc for platform/words.cpp;
# the front end's build reads the same file (OSTL_PLATFORM_WORDS).
set(OSTL_PLATFORM_WORDS ${CMAKE_SOURCE_DIR}/src/foundation/platform/linux/words.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${OSTL_PLATFORM_WORDS})
file(READ ${OSTL_PLATFORM_WORDS} words_json)
string(JSON words_count LENGTH "${words_json}")
set(words_inc "// Made from ${OSTL_PLATFORM_WORDS} by cmake/platform_words.cmake.\n")
math(EXPR words_last "${words_count} - 1")
foreach(i RANGE ${words_last})
  string(JSON key MEMBER "${words_json}" ${i})
  string(JSON text GET "${words_json}" ${key})
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(APPEND words_inc "{\"${key}\", \"${text}\"},\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/platform_words.inc CONTENT "${words_inc}" @ONLY)
# Given to words.cpp alone: a build folder's path on every platform file's command line would make
# those commands differ between build folders and miss the compiler cache.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/foundation/platform/words.cpp APPEND PROPERTY INCLUDE_DIRECTORIES
  ${CMAKE_BINARY_DIR}/generated)
