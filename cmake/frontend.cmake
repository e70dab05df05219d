# The front end compiled into the program: front/ is built with Vite into the build folder, then
# tools/embed turns the output into assets_data.cpp (library ostl_assets). Without Node or
# front/node_modules the table is made from tools/embed/placeholder, so C++ builds never need Node
# (-DOSTL_NPM=/none forces the placeholder).

add_library(ostl_embed_table STATIC ${CMAKE_SOURCE_DIR}/tools/embed/table.cpp)
target_include_directories(ostl_embed_table PUBLIC ${CMAKE_SOURCE_DIR}/tools/embed ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(ostl_embed_table PUBLIC ostl_core PkgConfig::BROTLI)

add_executable(ostl_embed ${CMAKE_SOURCE_DIR}/tools/embed/embed.cpp)
target_link_libraries(ostl_embed PRIVATE ostl_embed_table)

set(OSTL_FRONT_DIR ${CMAKE_SOURCE_DIR}/front)
set(OSTL_FRONT_OUT ${CMAKE_BINARY_DIR}/front-dist)
set(OSTL_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/assets_data.cpp)
find_program(OSTL_NPM npm)

if(OSTL_NPM AND EXISTS "${OSTL_NPM}" AND EXISTS ${OSTL_FRONT_DIR}/package.json AND EXISTS ${OSTL_FRONT_DIR}/node_modules)
  file(GLOB_RECURSE OSTL_FRONT_SOURCES CONFIGURE_DEPENDS
    ${OSTL_FRONT_DIR}/src/* ${OSTL_FRONT_DIR}/public/* ${OSTL_FRONT_DIR}/*.html ${OSTL_FRONT_DIR}/vite.config.*)
  list(APPEND OSTL_FRONT_SOURCES ${OSTL_FRONT_DIR}/package.json ${OSTL_FRONT_DIR}/package-lock.json)
  # The output goes to the build folder, so the source tree stays clean.
  add_custom_command(
    OUTPUT ${OSTL_FRONT_OUT}.stamp
    COMMAND ${CMAKE_COMMAND} -E env OSTL_FRONT_OUT=${OSTL_FRONT_OUT}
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
  message(STATUS "Front end: npm or front/node_modules missing, embedding the placeholder page")
endif()

add_custom_command(
  OUTPUT ${OSTL_ASSETS_CPP}
  COMMAND ostl_embed ${OSTL_ASSETS_FROM} ${OSTL_ASSETS_CPP}
  DEPENDS ostl_embed ${OSTL_ASSETS_DEPENDS}
  COMMENT "Embedding the front end"
  VERBATIM)

add_library(ostl_assets STATIC ${OSTL_ASSETS_CPP})
target_link_libraries(ostl_assets PUBLIC ostl_shell)
# The placeholder's path lets tests tell which table was built in.
target_compile_definitions(ostl_assets INTERFACE OSTL_ASSETS_FROM="${OSTL_ASSETS_FROM}")

if(OSTROLUNE_BUILD_TESTS)
  # Generator tests: the table's building blocks and the tool itself on fixture folders.
  add_executable(embed_tests ${CMAKE_SOURCE_DIR}/tools/embed/embed_test.cpp)
  target_link_libraries(embed_tests PRIVATE ostl_embed_table ostl_shell GTest::gtest GTest::gtest_main)
  target_compile_definitions(embed_tests PRIVATE OSTL_EMBED_TOOL="$<TARGET_FILE:ostl_embed>")
  add_dependencies(embed_tests ostl_embed)
  gtest_discover_tests(embed_tests WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} DISCOVERY_TIMEOUT 60)
endif()
