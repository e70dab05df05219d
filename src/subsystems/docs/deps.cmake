# PDF objects (qpdf), page text and rendering (poppler-cpp), XLSX writing, XML reading for
# workbooks (their ZIP through libzip, which the runner's deps.cmake finds), zlib for the text PDF
# streams, fontconfig and HarfBuzz's subsetter for the installed fonts that text PDFs embed. No
# header of docs includes them, so they stay private. qpdf is a target of its own, with the define
# every file that includes its headers must share, for the other users of its headers.
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
set_property(TARGET PkgConfig::QPDF APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS POINTERHOLDER_TRANSITION=4)
pkg_check_modules(DOCS_LIBS REQUIRED IMPORTED_TARGET poppler-cpp xlsxwriter expat zlib
  fontconfig harfbuzz harfbuzz-subset)
list(APPEND OSTL_DOCS_DEPS ostl_images ostl_runner)
list(APPEND OSTL_DOCS_PRIVATE_DEPS PkgConfig::QPDF PkgConfig::DOCS_LIBS)

# The PDF benchmark's driver (bench/pdf/run uses it).
if(OSTL_BENCH)
  add_executable(bench_pdf ${CMAKE_SOURCE_DIR}/bench/pdf/bench_pdf.cpp)
  target_link_libraries(bench_pdf PRIVATE ostl_docs ostl_images PkgConfig::QPDF)
endif()

# The Office benchmark's driver (bench/office/run uses it); the conversion lives in the runner.
if(OSTL_BENCH)
  add_executable(bench_office ${CMAKE_SOURCE_DIR}/bench/office/bench_office.cpp)
  target_link_libraries(bench_office PRIVATE ostl_runner)
endif()
