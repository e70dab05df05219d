# Whether the pages can be built: npm and the front end's modules, which scripts/setup installs.
# Without them the build goes on with the placeholder page, and configuring says so in one line.
# Also runs on its own (cmake -DOSTL_NPM=... -DOSTL_FRONT_DIR=... -P front_check.cmake), for its test.

# Sets `out` to what the pages' build lacks (empty when nothing) and `message` to the line that
# tells it.
function(ostl_check_front npm front_dir out message)
  set(missing "")
  if(NOT npm OR NOT EXISTS "${npm}")
    list(APPEND missing "npm")
  endif()
  if(NOT EXISTS "${front_dir}/package.json")
    list(APPEND missing "${front_dir}/package.json")
  endif()
  if(NOT EXISTS "${front_dir}/node_modules")
    list(APPEND missing "${front_dir}/node_modules")
  endif()
  list(JOIN missing ", " what)
  set(${out} "${missing}" PARENT_SCOPE)
  set(${message} "Front end: ${what} missing, so this build has the placeholder page instead of the pages: scripts/setup installs them, and the next build has the pages." PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  ostl_check_front("${OSTL_NPM}" "${OSTL_FRONT_DIR}" missing line)
  if(missing)
    message(STATUS "${line}")
  else()
    message(STATUS "the pages can be built")
  endif()
endif()
