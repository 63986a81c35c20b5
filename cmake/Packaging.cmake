# What `cmake --install` puts in place: the programs (the desktop client once its target
# exists), beside the menu entry and icons that resources/ installs.
include(GNUInstallDirs)

install(TARGETS netphone-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET netphone)
  install(TARGETS netphone RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
