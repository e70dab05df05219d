# Picture codecs, HEIF/AVIF (the system-codec fallback) and text recognition; EXIF through exiv2,
# which the runner's deps.cmake finds.
pkg_check_modules(IMAGES_CODECS REQUIRED IMPORTED_TARGET
  libpng libdeflate libjpeg libgif libwebp libwebpdemux libtiff-4 libheif tesseract lept)
list(APPEND OSTL_IMAGES_DEPS ostl_runner)
list(APPEND OSTL_IMAGES_PRIVATE_DEPS PkgConfig::IMAGES_CODECS)

# The fuzz target over open_picture is built with the others (cmake/fuzz.cmake).

# The picture benchmark's driver (bench/pictures/run uses it).
if(OSTL_BENCH)
  add_executable(bench_pictures ${CMAKE_SOURCE_DIR}/bench/pictures/bench_pictures.cpp)
  target_link_libraries(bench_pictures PRIVATE ostl_images)
endif()
