# What a Linux system keeps beside the two programs (the manual pages, the bash completion, the
# copyright file) and the Debian package CPack makes of it all: scripts/package.sh builds it from
# a release build, tests/packaging/check_package.sh checks it. Included from the top
# CMakeLists.txt, after the targets; the menu entry, icon and AppStream metadata are installed by
# src/app/install.cmake with the window.
include(GNUInstallDirs)

# Manual pages, gzipped as Debian keeps them: -n leaves the name and time stamp out, so the bytes
# depend on the text alone.
set(QUELVANE_MAN_PAGES ${CMAKE_SOURCE_DIR}/docs/man/quelvane-cli.1)
if(TARGET quelvane)
  list(APPEND QUELVANE_MAN_PAGES ${CMAKE_SOURCE_DIR}/docs/man/quelvane.1)
endif()
set(gzipped_pages)
foreach(page ${QUELVANE_MAN_PAGES})
  get_filename_component(page_name ${page} NAME)
  set(gzipped ${CMAKE_BINARY_DIR}/man/${page_name}.gz)
  add_custom_command(
    OUTPUT ${gzipped}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "gzip -n -9 -c \"$1\" > \"$2\"" sh ${page} ${gzipped}
    DEPENDS ${page}
    COMMENT "Compressing ${page_name}"
    VERBATIM)
  list(APPEND gzipped_pages ${gzipped})
endforeach()
add_custom_target(quelvane_man_pages ALL DEPENDS ${gzipped_pages})
install(FILES ${gzipped_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${CMAKE_SOURCE_DIR}/data/bash-completion/quelvane-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# /usr/share/doc/quelvane/copyright in Debian's machine-readable form, made from LICENSE, which
# stays the one place that names the holder, the year and the terms.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence_text)
if(NOT licence_text MATCHES "Copyright \\(c\\) ([^\n]+)\n")
  message(FATAL_ERROR "LICENSE has no \"Copyright (c)\" line")
endif()
set(QUELVANE_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${licence_text}" "Permission is hereby granted" terms_start)
if(terms_start LESS 0)
  message(FATAL_ERROR "LICENSE does not hold the MIT terms")
endif()
string(SUBSTRING "${licence_text}" ${terms_start} -1 licence_terms)
string(STRIP "${licence_terms}" licence_terms)
# Each line of the terms indented by one space, an empty one written as " .".
string(REPLACE "\n" "\n " licence_terms " ${licence_terms}")
string(REGEX REPLACE "\n \n" "\n .\n" licence_terms "${licence_terms}")
file(WRITE ${CMAKE_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Quelvane
Upstream-Contact: Quelvane developers <quelvane@example.org>

Files: *
Copyright: ${QUELVANE_COPYRIGHT}
License: Expat
Comment: The MIT licence (SPDX identifier MIT); Debian calls it Expat.

License: Expat
${licence_terms}
")
install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quelvane)

# The Debian package: quelvane_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quelvane developers")
set(CPACK_PACKAGE_CONTACT "Quelvane developers <quelvane@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find files by type, size and name, and find duplicates")
# The summary is the Description's first line; this text follows it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Quelvane lists the files under a folder by their type, optionally only
those of a certain size or with certain words in their names, and finds
duplicates: files with equal bytes, compared by their MD5 digests. It then
copies, moves or deletes them, moves them to the trash (with an undo),
replaces duplicates by hard links or shared data blocks, or exports the list
to a spreadsheet (.xls or .xlsx).
.
It never overwrites a file, checks every file again just before it acts on
it, compares a duplicate byte for byte with the copy that stays before it
goes, and never deletes or moves files under a protected folder.
.
The package holds the Qt 6 window, quelvane, whose texts are Chinese, and
the command-line tool quelvane-cli.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quelvane developers <quelvane@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps finds the libraries the programs link; what they only load or name at run time
# is listed here: the font the window draws its Chinese texts with, and Qt's own Chinese texts
# for its dialogs; then xdg-open, which opens files and folders, the session bus the file
# manager is asked through to show a file, and Qt's Wayland platform.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, dbus, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

add_subdirectory(${CMAKE_SOURCE_DIR}/tests/packaging ${CMAKE_BINARY_DIR}/tests/packaging)
