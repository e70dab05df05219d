# libcurl fetches FFmpeg over HTTPS; libzip unpacks it; OpenSSL digests it (and serves TLS in tests).
find_package(CURL REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
list(APPEND OSTL_MEDIA_DEPS CURL::libcurl PkgConfig::LIBZIP OpenSSL::SSL OpenSSL::Crypto ostl_runner)
