# Wayland client protocols: wayland-scanner makes each interface file's C glue and client header
# at build time. ostl_wayland_protocol(<xml>) adds one (a path from the source folder, or
# absolute); the glue joins the library ostl_wayland_protocols, and the header
# <name>-client-protocol.h (name: the file's name without .xml) is found by the files that
# ostl_wayland_sources() names, and by no other file (a build folder's path on every command
# would miss the compiler cache across build folders).
# Included by desktop.cmake once the desktop libraries (wayland-client among them) are found.

# The glue is C.
enable_language(C)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
set(OSTL_WAYLAND_GENERATED ${CMAKE_BINARY_DIR}/generated/wayland)
file(MAKE_DIRECTORY ${OSTL_WAYLAND_GENERATED})
add_library(ostl_wayland_protocols STATIC)
target_link_libraries(ostl_wayland_protocols PUBLIC PkgConfig::DESKTOP)
set_target_properties(ostl_wayland_protocols PROPERTIES LINKER_LANGUAGE C)

function(ostl_wayland_protocol xml)
  if(NOT IS_ABSOLUTE ${xml})
    set(xml ${CMAKE_SOURCE_DIR}/${xml})
  endif()
  get_filename_component(name ${xml} NAME_WE)
  set(header ${OSTL_WAYLAND_GENERATED}/${name}-client-protocol.h)
  set(glue ${OSTL_WAYLAND_GENERATED}/${name}-protocol.c)
  add_custom_command(OUTPUT ${header}
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
    DEPENDS ${xml} VERBATIM)
  add_custom_command(OUTPUT ${glue}
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${glue}
    DEPENDS ${xml} VERBATIM)
  target_sources(ostl_wayland_protocols PRIVATE ${glue} ${header})
endfunction()

# The files that include the generated headers: they see the generated folder and wait for the
# headers to be made.
function(ostl_wayland_sources)
  foreach(f ${ARGN})
    if(NOT IS_ABSOLUTE ${f})
      set(f ${CMAKE_SOURCE_DIR}/${f})
    endif()
    set_property(SOURCE ${f} APPEND PROPERTY INCLUDE_DIRECTORIES ${OSTL_WAYLAND_GENERATED})
    get_target_property(made ostl_wayland_protocols SOURCES)
    set(headers "")
    foreach(m ${made})
      if(m MATCHES "-client-protocol\\.h$")
        list(APPEND headers ${m})
      endif()
    endforeach()
    set_property(SOURCE ${f} APPEND PROPERTY OBJECT_DEPENDS ${headers})
  endforeach()
endfunction()

# The system's own interfaces (the seat, the keyboard's keymap format) come with wayland-client;
# these are the ones Debian 12's wayland-protocols lacks, written from their published definitions
# (the wlr ones are in no wayland-protocols release).
ostl_wayland_protocol(src/foundation/platform/linux/wayland/ext-data-control-v1.xml)
ostl_wayland_protocol(src/foundation/platform/linux/wayland/wlr-data-control-unstable-v1.xml)
ostl_wayland_protocol(src/foundation/platform/linux/wayland/virtual-keyboard-unstable-v1.xml)
ostl_wayland_protocol(src/foundation/platform/linux/wayland/wlr-foreign-toplevel-management-unstable-v1.xml)
ostl_wayland_protocol(src/foundation/platform/linux/wayland/wlr-layer-shell-unstable-v1.xml)
# From the system's wayland-protocols: the layer shell's popups name xdg-shell's, and the outputs'
# places in the desktop come from xdg-output.
pkg_get_variable(OSTL_WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
if(NOT OSTL_WAYLAND_PROTOCOLS_DIR)
  set(OSTL_WAYLAND_PROTOCOLS_DIR /usr/share/wayland-protocols)
endif()
ostl_wayland_protocol(${OSTL_WAYLAND_PROTOCOLS_DIR}/stable/xdg-shell/xdg-shell.xml)
ostl_wayland_protocol(${OSTL_WAYLAND_PROTOCOLS_DIR}/unstable/xdg-output/xdg-output-unstable-v1.xml)

# The Wayland clients of the platform layer.
file(GLOB OSTL_WAYLAND_CLIENTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/foundation/platform/linux/wayland/*.cpp)
ostl_wayland_sources(${OSTL_WAYLAND_CLIENTS})
