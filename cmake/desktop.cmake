# The desktop host (GTK 3 + WebKitGTK 4.1) and the real desktop services (tray, notifications,
# hotkeys, dialogs, theme, pointer, monitors, clipboard), built only when their libraries are found.
# ostl_desktop holds src/shell/gtk and src/platform/linux/desktop; code that links it sees
# OSTL_HAVE_DESKTOP.

set(OSTL_HAVE_DESKTOP OFF)
if(OSTROLUNE_DESKTOP)
  pkg_check_modules(DESKTOP IMPORTED_TARGET
    gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 libnotify
    x11 xtst xfixes xrandr xcb xcb-xkb xcb-xfixes xcb-randr)
  if(DESKTOP_FOUND)
    set(OSTL_HAVE_DESKTOP ON)
  else()
    message(STATUS "Desktop host: libraries missing, building the headless host only")
  endif()
endif()

if(OSTL_HAVE_DESKTOP)
  file(GLOB OSTL_DESKTOP_ALL CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/src/shell/gtk/*.cpp ${CMAKE_SOURCE_DIR}/src/platform/linux/desktop/*.cpp)
  set(OSTL_DESKTOP_SRCS "")
  set(OSTL_DESKTOP_TESTS "")
  foreach(f ${OSTL_DESKTOP_ALL})
    if(f MATCHES "_test\\.cpp$")
      list(APPEND OSTL_DESKTOP_TESTS ${f})
    else()
      list(APPEND OSTL_DESKTOP_SRCS ${f})
    endif()
  endforeach()
  add_library(ostl_desktop STATIC ${OSTL_DESKTOP_SRCS})
  target_include_directories(ostl_desktop PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(ostl_desktop PUBLIC ostl_shell ostl_platform ostl_core PkgConfig::DESKTOP)
  target_compile_definitions(ostl_desktop PUBLIC OSTL_HAVE_DESKTOP)
  # The Linux services pick the real desktop services when a display is open (static libraries
  # may depend on each other both ways).
  target_link_libraries(ostl_platform PUBLIC ostl_desktop)
  target_link_libraries(ostl_app PUBLIC ostl_desktop)
  message(STATUS "Desktop host: GTK 3 and WebKitGTK 4.1")

  if(OSTL_DESKTOP_TESTS)
    # The cases that need an X server, a session bus and a window manager (suites X11* and Gtk*)
    # are left to the ctest test "desktop": tests/desktop/run.sh starts those and runs them with
    # OSTL_DESKTOP_TESTS=1, then checks the program itself.
    add_executable(desktop_tests ${OSTL_DESKTOP_TESTS})
    target_link_libraries(desktop_tests PRIVATE ostl_desktop ostl_app GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(desktop_tests WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} DISCOVERY_TIMEOUT 60
      TEST_FILTER "-X11*:Gtk*")
  endif()
  add_test(NAME desktop COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop/run.sh ${CMAKE_BINARY_DIR})
  # Skipped (77) where Xvfb, openbox, xdotool, xclip or ImageMagick is missing.
  set_tests_properties(desktop PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 280)
endif()
