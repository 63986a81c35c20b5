# What `cmake --install` puts in place, and the Debian package made of it
# (`cpack -G DEB` in the build folder): the programs (the desktop client once its target
# exists), beside the menu entry and icons that resources/ installs.
#
# netphone-service stays out: it is the local stand-in for the service that the tests and
# the demo run, not a part of the client a subscriber installs.
include(GNUInstallDirs)

install(TARGETS netphone-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET netphone)
  install(TARGETS netphone RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME netphone)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "netphone")
set(CPACK_PACKAGE_CONTACT "netphone developers <netphone@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pay-per-minute internet telephone client")
set(CPACK_PACKAGE_DESCRIPTION
    "Logs in to a pay-per-minute internet telephone service, shows the balance and
places calls to ordinary telephone numbers from a keypad: TCP signalling with
encrypted requests, G.729 speech over UDP with echo cancellation, noise
suppression and a jitter buffer. Contains the desktop client and netphone-cli,
which places calls from the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the programs link come from dpkg-shlibdeps (Qt's network library
# brings its TLS and proxy libraries). What is loaded at run time is named here: libsecret
# (loaded on the first keyring use) and the Qt platform plugins for the window; and
# recommended, what the client works without: a Secret Service provider, the system's
# certificate store for https, the interface font and Qt's Wayland plugin (without it the
# client runs through XWayland on a Wayland desktop).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsecret-1-0")
if(TARGET netphone)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsecret-1-0, qt6-qpa-plugins")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, ca-certificates, fonts-wqy-microhei")
if(TARGET netphone)
  string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", qt6-wayland")
endif()
include(CPack)

if(NETPHONE_BUILD_TESTS)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/package ${PROJECT_BINARY_DIR}/tests/package)
endif()
