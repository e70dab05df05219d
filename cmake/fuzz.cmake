# Fuzz targets: every <folder>/fuzz/<name>_fuzz.cpp of src becomes the executable <name>_fuzz, linked
# with its folder's library and the driver of tests/fuzz (which mutates the seeds of
# tests/fuzz/corpus/<name>). tests/fuzz/run configures a build of its own with sanitizers and
# coverage (-DOSTL_FUZZ=ON -DOSTROLUNE_SANITIZE=address,undefined) and runs them.
file(GLOB OSTL_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*/fuzz/*_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/src/*/*/fuzz/*_fuzz.cpp)
add_library(ostl_fuzz_driver OBJECT ${CMAKE_SOURCE_DIR}/tests/fuzz/driver.cpp)
# The driver counts the blocks; its own are not counted.
target_compile_options(ostl_fuzz_driver PRIVATE -fno-sanitize-coverage=trace-pc)
# The asset table's generator runs during the build and links the instrumented libraries.
target_sources(ostl_embed PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz/no_coverage.cpp)
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/fuzz/no_coverage.cpp PROPERTIES COMPILE_OPTIONS -fno-sanitize-coverage=trace-pc)
set(OSTL_FUZZ_TARGETS "")
foreach(source ${OSTL_FUZZ_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  get_filename_component(fuzz_dir ${source} DIRECTORY)
  get_filename_component(folder_dir ${fuzz_dir} DIRECTORY)
  get_filename_component(folder ${folder_dir} NAME)
  add_executable(${name} ${source} $<TARGET_OBJECTS:ostl_fuzz_driver>)
  # The target's own main (for libFuzzer-less runs by hand) gives way to the driver's.
  target_compile_definitions(${name} PRIVATE OSTL_LIBFUZZER)
  get_target_property(folder_deps ostl_${folder} OSTL_PRIVATE_DEPS)
  if(NOT folder_deps)
    set(folder_deps "")
  endif()
  target_link_libraries(${name} PRIVATE ostl_${folder} ${folder_deps})
  # What the targets that speak to a server over loopback share (fuzz_loopback.hpp).
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz)
  list(APPEND OSTL_FUZZ_TARGETS ${name})
endforeach()
add_custom_target(fuzz_targets DEPENDS ${OSTL_FUZZ_TARGETS})
