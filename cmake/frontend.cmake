# The front end compiled into the program: front/ is built with Vite into the build folder, then
# tools/embed turns the output into assets_data.cpp (library ostl_assets). Without npm or
# front/node_modules, or with -DOSTROLUNE_PAGES=OFF (tests that need no pages), the table is built
# from tools/embed/placeholder instead.

option(OSTROLUNE_PAGES "Build the pages into the program (needs npm and front/node_modules, else the placeholder page)" ON)
include(${CMAKE_CURRENT_LIST_DIR}/front_check.cmake)

add_library(ostl_embed_table STATIC ${CMAKE_SOURCE_DIR}/tools/embed/table.cpp)
target_include_directories(ostl_embed_table PUBLIC ${CMAKE_SOURCE_DIR}/tools/embed ${OSTL_INCLUDE_ROOTS})
target_link_libraries(ostl_embed_table PUBLIC ostl_core PkgConfig::BROTLI)

add_executable(ostl_embed ${CMAKE_SOURCE_DIR}/tools/embed/embed.cpp)
target_link_libraries(ostl_embed PRIVATE ostl_embed_table)

set(OSTL_FRONT_DIR ${CMAKE_SOURCE_DIR}/front)
set(OSTL_FRONT_OUT ${CMAKE_BINARY_DIR}/front-dist)
set(OSTL_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/assets_data.cpp)
find_program(OSTL_NPM npm)

set(OSTL_FRONT_MISSING "")
if(OSTROLUNE_PAGES)
  ostl_check_front("${OSTL_NPM}" "${OSTL_FRONT_DIR}" OSTL_FRONT_MISSING OSTL_FRONT_LINE)
endif()

if(OSTROLUNE_PAGES AND NOT OSTL_FRONT_MISSING)
  file(GLOB_RECURSE OSTL_FRONT_SOURCES CONFIGURE_DEPENDS
    ${OSTL_FRONT_DIR}/src/* ${OSTL_FRONT_DIR}/public/* ${OSTL_FRONT_DIR}/*.html ${OSTL_FRONT_DIR}/vite.config.*)
  list(APPEND OSTL_FRONT_SOURCES ${OSTL_FRONT_DIR}/package.json ${OSTL_FRONT_DIR}/package-lock.json ${OSTL_PLATFORM_WORDS})
  # The output goes to the build folder, so the source tree stays clean.
  add_custom_command(
    OUTPUT ${OSTL_FRONT_OUT}.stamp
    COMMAND ${CMAKE_COMMAND} -E env OSTL_FRONT_OUT=${OSTL_FRONT_OUT} OSTL_PLATFORM_WORDS=${OSTL_PLATFORM_WORDS}
            ${OSTL_NPM} run --silent build -- --outDir ${OSTL_FRONT_OUT} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${OSTL_FRONT_OUT}.stamp
    WORKING_DIRECTORY ${OSTL_FRONT_DIR}
    DEPENDS ${OSTL_FRONT_SOURCES}
    COMMENT "Building the front end"
    VERBATIM)
  set(OSTL_ASSETS_FROM ${OSTL_FRONT_OUT})
  set(OSTL_ASSETS_DEPENDS ${OSTL_FRONT_OUT}.stamp)
  message(STATUS "Front end: built with npm into ${OSTL_FRONT_OUT}")
else()
  set(OSTL_ASSETS_FROM ${CMAKE_SOURCE_DIR}/tools/embed/placeholder)
  file(GLOB_RECURSE OSTL_ASSETS_DEPENDS CONFIGURE_DEPENDS ${OSTL_ASSETS_FROM}/*)
  if(OSTROLUNE_PAGES)
    message(NOTICE "${OSTL_FRONT_LINE}")
    # Once scripts/setup has installed the modules, the next build configures again.
    file(GLOB OSTL_FRONT_MODULES CONFIGURE_DEPENDS ${OSTL_FRONT_DIR}/node_modules)
  else()
    message(STATUS "Front end: OSTROLUNE_PAGES is off, embedding the placeholder page")
  endif()
endif()

add_custom_command(
  OUTPUT ${OSTL_ASSETS_CPP}
  COMMAND ostl_embed ${OSTL_ASSETS_FROM} ${OSTL_ASSETS_CPP}
  DEPENDS ostl_embed ${OSTL_ASSETS_DEPENDS}
  COMMENT "Embedding the front end"
  VERBATIM)

add_library(ostl_assets STATIC ${OSTL_ASSETS_CPP})
target_link_libraries(ostl_assets PUBLIC ostl_shell)

if(OSTROLUNE_BUILD_TESTS)
  # Without npm or the front end's modules the line names what is missing, the placeholder page and
  # scripts/setup.
add_test(NAME front_check_names_a_missing_front_end
         COMMAND ${CMAKE_COMMAND} -DOSTL_NPM=${CMAKE_BINARY_DIR}/no-such-npm
                 -DOSTL_FRONT_DIR=${CMAKE_BINARY_DIR}/no-such-front -P ${CMAKE_SOURCE_DIR}/cmake/front_check.cmake)
set_tests_properties(front_check_names_a_missing_front_end PROPERTIES
  PASS_REGULAR_EXPRESSION "Front end: npm, [^\n]*/no-such-front/package.json, [^\n]*/no-such-front/node_modules missing, so this build has the placeholder page[^\n]*scripts/setup installs them")
file(WRITE ${CMAKE_BINARY_DIR}/front-check/package.json "{}\n")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/front-check/node_modules)
add_test(NAME front_check_accepts_an_installed_front_end
         COMMAND ${CMAKE_COMMAND} -DOSTL_NPM=${CMAKE_COMMAND} -DOSTL_FRONT_DIR=${CMAKE_BINARY_DIR}/front-check
                 -P ${CMAKE_SOURCE_DIR}/cmake/front_check.cmake)
set_tests_properties(front_check_accepts_an_installed_front_end PROPERTIES
  PASS_REGULAR_EXPRESSION "the pages can be built")

# Generator tests: the table's building blocks and the tool itself on fixture folders.
  add_executable(embed_tests ${CMAKE_SOURCE_DIR}/tools/embed/embed_test.cpp)
  target_link_libraries(embed_tests PRIVATE ostl_embed_table ostl_shell GTest::gtest GTest::gtest_main)
  target_compile_definitions(embed_tests PRIVATE OSTL_EMBED_TOOL="$<TARGET_FILE:ostl_embed>")
  add_dependencies(embed_tests ostl_embed)
  gtest_discover_tests(embed_tests WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST)
endif()
