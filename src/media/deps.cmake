# The platform's HTTP client fetches FFmpeg over HTTPS; libzip unpacks it; OpenSSL digests it (and
# serves TLS in tests).
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
list(APPEND OSTL_MEDIA_DEPS PkgConfig::LIBZIP OpenSSL::SSL OpenSSL::Crypto ostl_runner)
