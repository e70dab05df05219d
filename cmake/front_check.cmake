# Whether the pages can be built: npm and the front end's modules, which scripts/setup installs.
# A build without them would make a program without pages, so configuring stops instead.
# Also runs on its own (cmake -DOSTL_NPM=... -DOSTL_FRONT_DIR=... -P front_check.cmake), for its test.

function(ostl_require_front npm front_dir)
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
  if(missing)
    list(JOIN missing ", " what)
    message(FATAL_ERROR
      "The pages can't be built: ${what} missing. Run scripts/setup first, which installs them "
      "(or configure with -DOSTROLUNE_PAGES=OFF for a build without pages, for tests that need none).")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  ostl_require_front("${OSTL_NPM}" "${OSTL_FRONT_DIR}")
  message(STATUS "the pages can be built")
endif()
