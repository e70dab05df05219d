# Pushes and sends to other PCs go out through libcurl.
list(APPEND OSTL_SHARE_DEPS CURL::libcurl OpenSSL::Crypto)
