# busy_jobs comes from the runner: the self-update installs only while no file job runs.
list(APPEND OSTL_UPDATES_DEPS ostl_runner)
