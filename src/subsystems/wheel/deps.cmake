# The wheel plans from the runner's tool tree and runs its actions; its preview describes pictures
# (images), PDFs (docs) and the FFmpeg plans of video and audio actions (media).
list(APPEND OSTL_WHEEL_DEPS ostl_runner ostl_images ostl_docs ostl_media)
# The preview counts a PDF's pages with qpdf itself (its target comes from docs' deps.cmake).
list(APPEND OSTL_WHEEL_PRIVATE_DEPS PkgConfig::QPDF)
