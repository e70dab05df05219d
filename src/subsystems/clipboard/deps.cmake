# Pictures of the history through the picture engine; the savings tally through the runner.
list(APPEND OSTL_CLIPBOARD_DEPS ostl_images ostl_runner)
# The clipboard history's benchmark driver (bench/clipboard/run uses it).
if(OSTL_BENCH)
  add_executable(bench_clipboard ${CMAKE_SOURCE_DIR}/bench/clipboard/bench_clipboard.cpp)
  target_link_libraries(bench_clipboard PRIVATE ostl_clipboard PkgConfig::HTTPLIB)
  # The peer: the same history in SQLite, a synced insert and the list as JSON text.
  find_package(SQLite3)
  if(SQLite3_FOUND)
    target_compile_definitions(bench_clipboard PRIVATE OSTL_BENCH_SQLITE=1)
    target_link_libraries(bench_clipboard PRIVATE SQLite::SQLite3)
  endif()
endif()
