# PDF objects (qpdf), page text and rendering (poppler-cpp), XLSX writing, XML reading for
# workbooks (their ZIP through libzip, which the runner's deps.cmake finds), zlib for the text PDF
# streams, fontconfig and HarfBuzz's subsetter for the installed fonts that text PDFs embed.
pkg_check_modules(DOCS_LIBS REQUIRED IMPORTED_TARGET libqpdf poppler-cpp xlsxwriter expat zlib
  fontconfig harfbuzz harfbuzz-subset)
list(APPEND OSTL_DOCS_DEPS PkgConfig::DOCS_LIBS ostl_images ostl_runner)
set_property(TARGET PkgConfig::DOCS_LIBS APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS POINTERHOLDER_TRANSITION=4)

# The PDF benchmark's driver (bench/pdf/run uses it).
if(OSTL_BENCH)
  add_executable(bench_pdf ${CMAKE_SOURCE_DIR}/bench/pdf/bench_pdf.cpp)
  target_link_libraries(bench_pdf PRIVATE ostl_docs ostl_images)
endif()

# The Office benchmark's driver (bench/office/run uses it); the conversion lives in the runner.
if(OSTL_BENCH)
  add_executable(bench_office ${CMAKE_SOURCE_DIR}/bench/office/bench_office.cpp)
  target_link_libraries(bench_office PRIVATE ostl_runner)
endif()
