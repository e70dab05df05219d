# Pictures of the history through the picture engine; the savings tally through the runner.
list(APPEND OSTL_CLIPBOARD_DEPS ostl_images ostl_runner)
# The clipboard history's benchmark driver (bench/clipboard/run uses it). OSTL_BENCH is declared by
# src/images/deps.cmake.
if(OSTL_BENCH)
  add_executable(bench_clipboard ${CMAKE_SOURCE_DIR}/bench/clipboard/bench_clipboard.cpp)
  target_link_libraries(bench_clipboard PRIVATE ostl_clipboard)
endif()
