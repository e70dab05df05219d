# A used hit counts in the runner's savings tally.
list(APPEND OSTL_SEARCH_DEPS ostl_runner)
