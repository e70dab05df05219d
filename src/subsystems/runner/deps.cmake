# cmark-gfm: one pkg-config module whose flags also link the GFM extensions library.
pkg_check_modules(CMARK REQUIRED IMPORTED_TARGET libcmark-gfm)
list(APPEND OSTL_RUNNER_PRIVATE_DEPS PkgConfig::CMARK)
# ZIP archives (writing and reading) and EXIF data.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET exiv2)
list(APPEND OSTL_RUNNER_PRIVATE_DEPS PkgConfig::LIBZIP PkgConfig::EXIV2)
