# The desktop host (GTK 3 + WebKitGTK 4.1) and the real desktop services (tray, notifications,
# hotkeys, dialogs, theme, pointer, monitors, clipboard, windows, sound and speech, logind, the
# Wayland clients), built only when their libraries are found.
# platform/linux/desktop joins ostl_platform and shell/gtk joins ostl_shell; code that
# links them sees OSTL_HAVE_DESKTOP.

set(OSTL_HAVE_DESKTOP OFF)
set(OSTL_DESKTOP_LIBS "")
set(OSTL_DESKTOP_PLATFORM_DIRS "")
set(OSTL_DESKTOP_SHELL_DIRS "")
if(OSTROLUNE_DESKTOP)
  pkg_check_modules(DESKTOP IMPORTED_TARGET
    gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 libnotify
    x11 xi xtst xfixes xrandr xscrnsaver xext xcb xcb-xkb xcb-xfixes xcb-randr
    libpulse libpulse-simple espeak-ng wayland-client)
  if(DESKTOP_FOUND)
    set(OSTL_HAVE_DESKTOP ON)
    set(OSTL_DESKTOP_LIBS PkgConfig::DESKTOP)
    set(OSTL_DESKTOP_PLATFORM_DIRS SRC_DIRS linux/desktop linux/wayland)
    set(OSTL_DESKTOP_SHELL_DIRS SRC_DIRS gtk)
    set_property(TARGET PkgConfig::DESKTOP APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS OSTL_HAVE_DESKTOP)
    include(${CMAKE_CURRENT_LIST_DIR}/wayland.cmake)
    list(APPEND OSTL_DESKTOP_LIBS ostl_wayland_protocols)
    message(STATUS "Desktop host: GTK 3 and WebKitGTK 4.1")
  else()
    message(STATUS "Desktop host: libraries missing, building the headless host only")
  endif()
endif()
