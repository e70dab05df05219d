# The editor lists the tool tree's actions; the hotkey handler opens the wheel, toggles the gallery and shows the search window.
list(APPEND OSTL_SHORTCUTS_DEPS ostl_runner ostl_wheel ostl_clipboard ostl_search)
