# Desktop integration: the menu entry, the application icon and the AppStream metadata, at the
# places a freedesktop desktop and a software centre look for them. The entry and the metadata
# are named by the application's id, org.quelvane.Quelvane. Included from this directory's
# CMakeLists.txt.
include(GNUInstallDirs)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/org.quelvane.Quelvane.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/pictures/logo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME quelvane.svg)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/org.quelvane.Quelvane.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
