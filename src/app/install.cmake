# Desktop integration: the menu entry and the application icon, at the places a freedesktop
# desktop looks for them. Included from this directory's CMakeLists.txt.
include(GNUInstallDirs)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quelvane.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/pictures/logo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME quelvane.svg)
