# Pictures of the history through the picture engine; the savings tally through the runner.
list(APPEND OSTL_CLIPBOARD_DEPS ostl_images ostl_runner)
