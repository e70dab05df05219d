# Installing like a desktop app: `cmake --install <build> --prefix <p>` puts the program in
# <p>/bin, its desktop entry (named for the app id, starting the installed program), the mark as a
# hicolor icon and the AppStream metainfo below <p>/share.
include(GNUInstallDirs)
install(TARGETS ostrolune RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Exec= names the program where it is installed; the prefix is known only at install time.
set(OSTL_DATA ${CMAKE_SOURCE_DIR}/data)
string(TIMESTAMP OSTL_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${OSTL_DATA}/com.ostrolune.app.metainfo.xml.in ${CMAKE_BINARY_DIR}/com.ostrolune.app.metainfo.xml @ONLY)
install(CODE "
  set(OSTL_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/ostrolune\")
  configure_file(\"${OSTL_DATA}/com.ostrolune.app.desktop.in\" \"${CMAKE_BINARY_DIR}/installed.desktop\" @ONLY)
  file(INSTALL \"${CMAKE_BINARY_DIR}/installed.desktop\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\"
       RENAME com.ostrolune.app.desktop)
")
install(FILES ${CMAKE_BINARY_DIR}/com.ostrolune.app.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${OSTL_DATA}/icons/com.ostrolune.app.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 48 128)
  install(FILES ${OSTL_DATA}/icons/com.ostrolune.app-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME com.ostrolune.app.png)
endforeach()

if(OSTROLUNE_BUILD_TESTS)
  # Installed into a folder of its own, then checked as a distribution would check it.
  add_test(NAME install COMMAND ${OSTL_DATA}/install_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
