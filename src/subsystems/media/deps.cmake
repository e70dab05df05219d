# The platform's HTTP client fetches FFmpeg over HTTPS; libzip (found by the runner's deps.cmake)
# unpacks it; OpenSSL digests it (and serves TLS in tests).
list(APPEND OSTL_MEDIA_DEPS ostl_runner)
list(APPEND OSTL_MEDIA_PRIVATE_DEPS PkgConfig::LIBZIP OpenSSL::SSL OpenSSL::Crypto)
