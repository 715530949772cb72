# The Linux release artefact: a Debian package of the two programs, built with `cpack -G DEB` in a Release
# build folder (build-release). The updater recognises an installation from this package by dpkg's file list, so the
# package name must stay "orvane-desktop". Releases are signed with minisign
# (`minisign -S -s <secret key> -m orvane-desktop_<version>_<arch>.deb`) against the public key in
# ORVANE_UPDATER_PUBKEY; the signature file goes into the release manifest in Base64.
include(GNUInstallDirs)

foreach(program orvane-desktop orvane-mcp)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The desktop's menu entry and its icon in the hicolor theme.
set(ORVANE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/apps/desktop/packaging)
install(FILES ${ORVANE_PACKAGING_DIR}/app.orvane.desktop.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32 48 64 128 256)
  install(FILES ${ORVANE_PACKAGING_DIR}/icons/${size}x${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME app.orvane.desktop.png)
endforeach()
install(FILES ${ORVANE_PACKAGING_DIR}/icons/scalable.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME app.orvane.desktop.svg)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "orvane-desktop")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_CONTACT "${ORVANE_AUTHORS}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Orvane — AI-agent-driven browser using KIVO protocol")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "web")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package is built from a Release tree and its programs ship stripped.
set(CPACK_STRIP_FILES ON)
# Updates install through pkexec; every TLS connection verifies against the system's CA store, which
# libcurl only recommends; secrets need a Secret Service such as GNOME Keyring.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-libav")
include(CPack)
