# libcurl fetches FFmpeg over HTTPS; libzip (found by the runner's deps.cmake) unpacks it; OpenSSL
# digests it (and serves TLS in tests).
list(APPEND OSTL_MEDIA_DEPS CURL::libcurl PkgConfig::LIBZIP OpenSSL::SSL OpenSSL::Crypto ostl_runner)
