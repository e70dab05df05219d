# The desktop host's tests. The cases that need an X server, a session bus and a window manager
# (suites X11* and Gtk*) are left to the ctest test "desktop": tests/desktop/run.sh starts those
# and runs them with OSTL_DESKTOP_TESTS=1, then checks the program itself.
if(OSTL_HAVE_DESKTOP AND OSTROLUNE_BUILD_TESTS)
  file(GLOB OSTL_DESKTOP_TESTS CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/src/foundation/shell/gtk/*_test.cpp
    ${CMAKE_SOURCE_DIR}/src/foundation/platform/linux/desktop/*_test.cpp
    ${CMAKE_SOURCE_DIR}/src/foundation/platform/linux/wayland/*_test.cpp)
  # Another program's copy with the targets a test chooses (xclip offers one target only).
  add_executable(clip_owner ${CMAKE_SOURCE_DIR}/tests/desktop/clip_owner.cpp)
  target_link_libraries(clip_owner PRIVATE xcb)
  # The same for a Wayland program, through the compositor's data-control protocol.
  add_executable(wl_owner ${CMAKE_SOURCE_DIR}/tests/desktop/wl_owner.cpp)
  target_link_libraries(wl_owner PRIVATE ostl_wayland_protocols)
  ostl_wayland_sources(tests/desktop/wl_owner.cpp)
  # A file manager on the session bus that records what it is asked to show.
  add_executable(file_manager_service ${CMAKE_SOURCE_DIR}/tests/desktop/file_manager_service.cpp)
  target_link_libraries(file_manager_service PRIVATE PkgConfig::DESKTOP)
  if(OSTL_DESKTOP_TESTS)
    add_executable(desktop_tests ${OSTL_DESKTOP_TESTS})
    # The one file that starts it (a path in the build folder, kept off the other files' commands).
    set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/foundation/platform/linux/desktop/clipboard_test.cpp APPEND PROPERTY
      COMPILE_DEFINITIONS OSTL_CLIP_OWNER="$<TARGET_FILE:clip_owner>")
    add_dependencies(desktop_tests clip_owner)
    target_link_libraries(desktop_tests PRIVATE ostl_common PkgConfig::DESKTOP PkgConfig::HTTPLIB
      GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(desktop_tests WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} DISCOVERY_TIMEOUT 60
      DISCOVERY_MODE PRE_TEST TEST_FILTER "-X11*:Gtk*:Logind*")
    # The login-manager cases talk to a stand-in on a private bus, never to the machine's own.
    add_test(NAME logind COMMAND dbus-run-session -- $<TARGET_FILE:desktop_tests> --gtest_filter=Logind*)
  endif()
  # The desktop verbs against a real window manager and sound server.
  add_test(NAME actions COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop/actions.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(actions PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  add_test(NAME desktop COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop/run.sh ${CMAKE_BINARY_DIR})
  # Skipped (77) where Xvfb, openbox, xdotool, xclip or ImageMagick is missing.
  set_tests_properties(desktop PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
  add_test(NAME desktop-search COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop/search.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(desktop-search PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
  # The clipboard history on a real X server: outside copies, the gallery and a paste.
  add_test(NAME desktop-clipboard COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop/clipboard.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(desktop-clipboard PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
  # The watcher asleep while nothing is copied, headless and on an X server.
  add_test(NAME desktop-clipboard-idle COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop/clipboard-idle.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(desktop-clipboard-idle PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  # The clipboard history and pastes on Wayland sessions, each compositor nested on an Xvfb.
  foreach(compositor sway kwin mutter weston)
    add_test(NAME desktop-clipboard-${compositor}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop/clipboard-wayland.sh ${CMAKE_BINARY_DIR} ${compositor})
    set_tests_properties(desktop-clipboard-${compositor} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 420)
  endforeach()
  # The wheel over a real file manager near the screen's edges, with and without a compositor.
  add_test(NAME desktop-wheel COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop/wheel.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(desktop-wheel PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
  # Without a compositor the wheel, the gallery and the search window show no black, as with one.
  add_test(NAME desktop-wheel-shape COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop/wheel-shape.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(desktop-wheel-shape PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
  # The desktop host on a Wayland session (through XWayland) and its main window without a compositor.
  add_test(NAME desktop-session COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop/session.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(desktop-session PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
  # The keys under each compositor nested on a private X server, a Wayland window in front.
  foreach(compositor sway kwin mutter weston)
    add_test(NAME desktop-keys-${compositor} COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop/keys-wayland.sh ${CMAKE_BINARY_DIR} ${compositor})
    set_tests_properties(desktop-keys-${compositor} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 480)
  endforeach()
  # The wheel over Nautilus on Wayland under nested sway, KWin and mutter: at the pointer, on the
  # selection; and over PCManFM, an X11 file manager on XWayland, its files selected as a user does.
  foreach(compositor sway kwin mutter)
    add_test(NAME desktop-wheel-${compositor}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop/wheel-wayland.sh ${CMAKE_BINARY_DIR} ${compositor})
    add_test(NAME desktop-wheel-pcmanfm-${compositor}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop/wheel-wayland.sh ${CMAKE_BINARY_DIR} ${compositor} pcmanfm)
    set_tests_properties(desktop-wheel-${compositor} desktop-wheel-pcmanfm-${compositor}
      PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  endforeach()
  # The gallery at the top of the monitor and the search window centred, over a Wayland window.
  foreach(compositor sway kwin mutter)
    add_test(NAME desktop-panels-${compositor}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop/panels-wayland.sh ${CMAKE_BINARY_DIR} ${compositor})
    set_tests_properties(desktop-panels-${compositor} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 420)
  endforeach()
  # The same where the compositor places XWayland's windows itself.
  add_test(NAME desktop-panels-weston
    COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop/panels-wayland.sh ${CMAKE_BINARY_DIR} weston)
  # Fails: weston moves no managed window where the program asks: the gallery stays at the
  # out-of-sight place of its first frame, the search window goes where weston puts it (32,32);
  # left unmanaged, the gallery is hidden again at once.
  set_tests_properties(desktop-panels-weston PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 420 DISABLED TRUE)
  # The same where Nautilus tells nothing on the accessibility bus and the selection is copied.
  add_test(NAME desktop-wheel-copy-sway
    COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop/wheel-wayland.sh ${CMAKE_BINARY_DIR} sway copied)
  set_tests_properties(desktop-wheel-copy-sway PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  # And over Thunar on Wayland, a GTK 3 file manager whose icon view tells no entries.
  add_test(NAME desktop-wheel-thunar-sway
    COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop/wheel-wayland.sh ${CMAKE_BINARY_DIR} sway thunar)
  set_tests_properties(desktop-wheel-thunar-sway PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  # Each runs an X server, often a compositor, the program with its web processes and real desktop
  # programs: it counts as two processors, so a parallel run leaves each its share of the machine.
  set(desktop_runs desktop desktop-search desktop-clipboard desktop-clipboard-idle desktop-wheel
      desktop-wheel-shape desktop-session desktop-wheel-sway desktop-wheel-kwin desktop-wheel-mutter desktop-wheel-copy-sway
      desktop-wheel-thunar-sway desktop-panels-weston)
  foreach(compositor sway kwin mutter weston)
    list(APPEND desktop_runs desktop-clipboard-${compositor} desktop-keys-${compositor})
  endforeach()
  foreach(compositor sway kwin mutter)
    list(APPEND desktop_runs desktop-panels-${compositor} desktop-wheel-pcmanfm-${compositor})
  endforeach()
  set_tests_properties(${desktop_runs} PROPERTIES PROCESSORS 2)
endif()
