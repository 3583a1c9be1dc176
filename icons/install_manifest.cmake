# Runs after every other install rule: the list of installed files, the manifest itself included.
install(CODE [[
  set(manifest "${CMAKE_INSTALL_PREFIX}/share/lumora/install-manifest.txt")
  set(files ${CMAKE_INSTALL_MANIFEST_FILES} "${manifest}")
  list(REMOVE_DUPLICATES files)
  list(JOIN files "\n" text)
  file(WRITE "$ENV{DESTDIR}${manifest}" "${text}\n")
  message(STATUS "Installing: $ENV{DESTDIR}${manifest}")
]])
