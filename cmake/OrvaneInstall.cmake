# Installation and the Debian package. Included once every program target
# exists: the programs, libkestrin.so with its version links, the samples, the
# desktop entry, the icons, the manual pages and the README. Tests,
# benchmarks and test tools carry no install rule.
include(GNUInstallDirs)

set(ORVANE_PROGRAMS orvane orvane-sim)
if(TARGET orvane-cli)
  list(APPEND ORVANE_PROGRAMS orvane-cli)
endif()

# The installed programs find libkestrin.so relative to themselves, wherever
# the tree is installed or unpacked.
set_target_properties(${ORVANE_PROGRAMS} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS ${ORVANE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kestrin LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

set(ORVANE_DATADIR ${CMAKE_INSTALL_DATADIR}/orvane)
install(FILES ${CMAKE_SOURCE_DIR}/tools/samples/sample.hex ${CMAKE_SOURCE_DIR}/tools/samples/sample.asm
        DESTINATION ${ORVANE_DATADIR}/samples)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/orvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/icons/orvane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/icons/${size}x${size}/orvane.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
foreach(page orvane orvane-cli)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/man/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvane)

# cpack -G DEB: orvane_<version>_amd64.deb, installing to /usr, its
# dependencies found by dpkg-shlibdeps from the installed programs.
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvane developers")
set(CPACK_PACKAGE_CONTACT "Orvane developers <orvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "programmer for 80C51-family flash microcontrollers")
set(CPACK_PACKAGE_DESCRIPTION
    "Orvane programs 80C51-family flash microcontrollers over a serial port: the KX download boards\n"
    "through their command frames, and Philips P89C51Rx2/P89C66x/P89C6xX2/P51XA chips through their\n"
    "serial boot loader. It reads, blank-checks, erases, programs and verifies the target, keeps its\n"
    "memory in an editable hex buffer, and has a serial debugger.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_NAME orvane)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's texts are Chinese: a font that has them, and Qt's own texts
# (file dialogs, edit menus) in Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_STRIP_FILES ON)
# libkestrin.so.1 comes with the package: dpkg-shlibdeps looks for it there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
include(CPack)

# The install test installs the build's programs: they are built before it.
if(TARGET orvane_install_test)
  add_dependencies(orvane_install_test ${ORVANE_PROGRAMS} kestrin)
endif()
