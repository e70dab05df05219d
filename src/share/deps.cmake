# Pushes and sends to other PCs go out through libcurl.
list(APPEND OSTL_SHARE_DEPS CURL::libcurl OpenSSL::Crypto)
# Sends to other PCs count as file jobs (busy_jobs).
list(APPEND OSTL_SHARE_DEPS ostl_runner)
