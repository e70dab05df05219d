# The wheel plans from the runner's tool tree and runs its actions.
list(APPEND OSTL_WHEEL_DEPS ostl_runner)
