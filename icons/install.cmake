# Install rules for the desktop: the executable, the icons in the hicolor theme, the .desktop file
# (its Exec line names the executable of the prefix chosen at install time) and, last of all, a
# manifest of every installed file, which the uninstaller reads to find the installed program.
install(TARGETS lumora RUNTIME DESTINATION bin)
foreach(pair "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET pair 0 file)
  list(GET pair 1 size)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/${file} DESTINATION share/icons/hicolor/${size}/apps
          RENAME de.lumora.app.png)
endforeach()

install(CODE "set(LUMORA_DESKTOP_TEMPLATE \"${CMAKE_CURRENT_LIST_DIR}/de.lumora.app.desktop.in\")")
install(CODE [[
  # An Exec argument in double quotes, with the characters the desktop entry format reserves escaped.
  set(exe "${CMAKE_INSTALL_PREFIX}/bin/lumora")
  string(REPLACE "\\" "\\\\" exe "${exe}")
  string(REPLACE "\"" "\\\"" exe "${exe}")
  string(REPLACE "`" "\\`" exe "${exe}")
  string(REPLACE "$" "\\$" exe "${exe}")
  string(REPLACE "\\" "\\\\" exe "${exe}")
  string(REPLACE "%" "%%" exe "${exe}")
  set(LUMORA_DESKTOP_EXEC "\"${exe}\"")
  set(desktop "${CMAKE_INSTALL_PREFIX}/share/applications/de.lumora.app.desktop")
  configure_file("${LUMORA_DESKTOP_TEMPLATE}" "$ENV{DESTDIR}${desktop}" @ONLY)
  message(STATUS "Installing: $ENV{DESTDIR}${desktop}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${desktop}")
]])
