# busy_jobs, the savings tally and picture names come from the runner; accepted files join the
# clipboard's saved items; the pairing QR code is drawn with qrcodegen. Pushes and sends to other
# PCs go out through the platform's HTTP client.
pkg_check_modules(QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)
list(APPEND OSTL_SHARE_DEPS ostl_runner ostl_clipboard)
list(APPEND OSTL_SHARE_PRIVATE_DEPS PkgConfig::QRCODEGEN OpenSSL::Crypto)
