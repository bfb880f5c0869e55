# Install rules and the Debian package (cpack -G DEB, scripts/package.sh).
# Included after every add_subdirectory, so the programs' targets exist here.
#
#   /usr/bin/kvlchk, rizoda, kvlchk-reconcile
#   /usr/share/applications/jp.milanoa.kvlchk.desktop          the menu entry
#   /usr/share/metainfo/jp.milanoa.kvlchk.metainfo.xml         AppStream metadata
#   /usr/share/icons/hicolor/{scalable,48x48,128x128}/apps/kvlchk.{svg,png}
#   /usr/share/man/man1/{kvlchk,rizoda,kvlchk-reconcile}.1.gz
#   /usr/share/bash-completion/completions/rizoda
#   /usr/share/doc/kvlchk/{copyright,README.md,changelog.Debian.gz}
include(GNUInstallDirs)

set(_pkg ${PROJECT_SOURCE_DIR}/packaging)
set(_gen ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_gen})

install(TARGETS kvlchk rizoda kvlchk-reconcile RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${_pkg}/jp.milanoa.kvlchk.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pkg}/jp.milanoa.kvlchk.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_pkg}/icons/kvlchk.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(_size 48 128)
  install(FILES ${_pkg}/icons/kvlchk-${_size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
          RENAME kvlchk.png)
endforeach()
install(FILES ${_pkg}/bash-completion/rizoda
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${_pkg}/copyright ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Manual pages and the changelog go compressed, as Debian wants them; -n keeps
# the package reproducible (no name or time stamp in the gzip header).
set(_gz_files)
foreach(_page kvlchk rizoda kvlchk-reconcile)
  list(APPEND _gz_files ${_gen}/${_page}.1.gz)
  add_custom_command(OUTPUT ${_gen}/${_page}.1.gz
    COMMAND gzip -9n -c ${_pkg}/man/${_page}.1 > ${_gen}/${_page}.1.gz
    DEPENDS ${_pkg}/man/${_page}.1 VERBATIM)
  install(FILES ${_gen}/${_page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
list(APPEND _gz_files ${_gen}/changelog.Debian.gz)
add_custom_command(OUTPUT ${_gen}/changelog.Debian.gz
  COMMAND gzip -9n -c ${_pkg}/changelog > ${_gen}/changelog.Debian.gz
  DEPENDS ${_pkg}/changelog VERBATIM)
install(FILES ${_gen}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
add_custom_target(kvl_packaging_files ALL DEPENDS ${_gz_files})

# ---- The Debian package ------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvlchk)
set(CPACK_PACKAGE_VERSION 6.0.0)
# The Debian revision of the packaging (a package of an upstream version).
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_CONTACT "kvlchk maintainers <support@milanoa.invalid>")
set(CPACK_PACKAGE_VENDOR "Milanoa")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "collection inventory (蔵書点検) for a school library")
set(CPACK_PACKAGE_DESCRIPTION
  "Library staff walk the shelves with a barcode scanner; kvlchk stores every
scanned registration number in the check table beside the library system's
other tables, lists them, writes them to a CSV file or opens them in a
spreadsheet. The library system's programs open the same table files at the
same time, on one PC or over a network share.
.
The package also holds rizoda, which creates, inspects, exports, imports,
verifies and repairs the tables, and kvlchk-reconcile, which compares the
scanned numbers with the library's books and prints the stocktake.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the programs' shared libraries (dpkg-shlibdeps); the
# Japanese fonts and the Qt platform plugin are loaded at run time and named
# here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic, fonts-ipafont-mincho, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libreoffice-calc | xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
