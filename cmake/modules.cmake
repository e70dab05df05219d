# ostl_module(<folder> [DIRS sub...] [SRC_DIRS sub...] [DEPS lib...] [PRIVATE_DEPS lib...])
# Builds the folder's *.cpp (and the listed sub-folders) into ostl_<folder>, and every *_test.cpp
# there into the test executable <folder>_tests, registered with ctest. SRC_DIRS add sources only
# (their tests are built elsewhere). DEPS reach whoever links the module; PRIVATE_DEPS only the
# module and its own tests (a static library still passes them on to the final link).
# Every test executable gets cpp-httplib (tests talk HTTP to the page server) with its defines,
# which must be the same in every file that includes it. A folder's testing.cpp (test helpers
# too big for a header) becomes ostl_<folder>_testing, which the test executables of the folders
# made after it link.
# The folders lie by layer: src/foundation/<layer>, src/subsystems/<name>, src/<name> (app).
# Headers are included by folder and name ("core/log.hpp", "wheel/wheel.hpp") from any of them.
set(OSTL_INCLUDE_ROOTS ${CMAKE_SOURCE_DIR}/src/foundation ${CMAKE_SOURCE_DIR}/src/subsystems ${CMAKE_SOURCE_DIR}/src)
function(ostl_folder name out)
  foreach(root foundation subsystems .)
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${root}/${name})
      cmake_path(SET dir NORMALIZE ${CMAKE_SOURCE_DIR}/src/${root}/${name})
      set(${out} ${dir} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no folder for the module ${name}")
endfunction()

function(ostl_module name)
  cmake_parse_arguments(M "" "" "DIRS;SRC_DIRS;DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  ostl_folder(${name} dir)
  set(globs ${dir}/*.cpp)
  foreach(sub ${M_DIRS})
    list(APPEND globs ${dir}/${sub}/*.cpp)
  endforeach()
  set(src_globs "")
  foreach(sub ${M_SRC_DIRS})
    list(APPEND src_globs ${dir}/${sub}/*.cpp)
  endforeach()
  file(GLOB all CONFIGURE_DEPENDS ${globs})
  set(srcs "")
  set(tests "")
  set(testing "")
  foreach(f ${all})
    if(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    elseif(f MATCHES "/testing\\.cpp$")
      list(APPEND testing ${f})
    elseif(NOT f MATCHES "/testmain\\.cpp$")
      list(APPEND srcs ${f})
    endif()
  endforeach()
  if(src_globs)
    file(GLOB extra CONFIGURE_DEPENDS ${src_globs})
    foreach(f ${extra})
      if(NOT f MATCHES "_test\\.cpp$")
        list(APPEND srcs ${f})
      endif()
    endforeach()
  endif()
  if(srcs)
    add_library(ostl_${name} STATIC ${srcs})
    target_include_directories(ostl_${name} PUBLIC ${OSTL_INCLUDE_ROOTS})
    target_link_libraries(ostl_${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
    # For the folder's other programs (its fuzz targets), which include what its sources include.
    set_property(TARGET ostl_${name} PROPERTY OSTL_PRIVATE_DEPS "${M_PRIVATE_DEPS}")
  else()
    # A folder that so far holds only headers.
    add_library(ostl_${name} INTERFACE)
    target_include_directories(ostl_${name} INTERFACE ${OSTL_INCLUDE_ROOTS})
    target_link_libraries(ostl_${name} INTERFACE ${M_DEPS})
  endif()
  if(testing AND OSTROLUNE_BUILD_TESTS)
    add_library(ostl_${name}_testing STATIC ${testing})
    target_link_libraries(ostl_${name}_testing PUBLIC ostl_${name} PRIVATE PkgConfig::HTTPLIB)
    set_property(GLOBAL APPEND PROPERTY OSTL_TEST_SUPPORT ostl_${name}_testing)
  endif()
  if(tests AND OSTROLUNE_BUILD_TESTS)
    get_property(support GLOBAL PROPERTY OSTL_TEST_SUPPORT)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ostl_${name} ${support} ${M_PRIVATE_DEPS} ${M_TEST_DEPS}
      PkgConfig::HTTPLIB GTest::gtest GTest::gmock GTest::gtest_main)
    # The cases are listed when ctest runs, so that a build does not run every test program.
    gtest_discover_tests(${name}_tests
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      PROPERTIES ENVIRONMENT "OSTL_BUILD_DIR=${CMAKE_BINARY_DIR}"
      DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST)
  endif()
endfunction()
