# cmark-gfm: one pkg-config module whose flags also link the GFM extensions library.
pkg_check_modules(CMARK REQUIRED IMPORTED_TARGET libcmark-gfm)
list(APPEND OSTL_RUNNER_DEPS PkgConfig::CMARK)
