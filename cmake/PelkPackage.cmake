# The Debian package of the client (scripts/package runs CPack's DEB generator over build/):
# what `cmake --install` puts under /usr, plus the files Debian asks of every package.
#
# Its version is the project's (project(VERSION) in the top CMakeLists.txt), which the program
# reports too. Its dependencies come from dpkg-shlibdeps over the two programs.
#
# No maintainer scripts: what installing the files changes beyond them is refreshed by Debian's
# own triggers (desktop-file-utils' update-desktop-database for the scheme handler,
# hicolor-icon-theme's gtk-update-icon-cache, man-db's index); AppStream reads
# /usr/share/metainfo itself, and its cache is renewed whenever that folder changes. What the
# client writes for the user (settings, keyring items, the sync daemon's user unit) stays at
# removal, as Debian expects; the manual page says where it lives.

set(PELK_PACKAGE_MAINTAINER "Pelk <team@pelk.dev>" CACHE STRING "Maintainer field of the Debian package")
set(PELK_PACKAGE_SOURCE_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(PELK_PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/pelk-desktop)

# Debian's documentation files are compressed with gzip -9n (no name, no time stamp, so that the
# same input gives the same bytes); they are small, so this is done at configure time.
function(pelk_gzip input output)
  execute_process(COMMAND gzip -9nc ${input} OUTPUT_FILE ${output} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${input} failed")
  endif()
endfunction()

# The dates a package carries (its changelog's, the manual's) are the last commit's when
# scripts/package sets SOURCE_DATE_EPOCH, which string(TIMESTAMP) honours.
string(TIMESTAMP PELK_PACKAGE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP PELK_PACKAGE_DATE "%Y-%m-%d" UTC)

configure_file(${PELK_PACKAGE_SOURCE_DIR}/pelk-desktop.1.in ${PROJECT_BINARY_DIR}/packaging/pelk-desktop.1 @ONLY)
pelk_gzip(${PROJECT_BINARY_DIR}/packaging/pelk-desktop.1 ${PROJECT_BINARY_DIR}/packaging/pelk-desktop.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/pelk-desktop.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PELK_PACKAGE_SOURCE_DIR}/com.pelk.desktop.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# A native package: its one changelog entry is the version it holds.
configure_file(${PELK_PACKAGE_SOURCE_DIR}/debian/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
pelk_gzip(${PROJECT_BINARY_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz ${PELK_PACKAGE_SOURCE_DIR}/debian/copyright
  DESTINATION ${PELK_PACKAGE_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelk-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PELK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://app.pelk.dev")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of Pelk, version control for coding agents")
# Debian wants the description's lines shorter than 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
  "Pelk is a hosted version-control service for coding agents. This client\n"
  "hosts the service's web application in an embedded web view, signs in\n"
  "through the user's web browser and keeps the session's tokens in the Secret\n"
  "Service, manages the per-user sync daemon, and offers a tray panel with the\n"
  "user's spaces, live sessions and share feed.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# build/pelk-desktop_<version>_<architecture>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_SECTION vcs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A session is kept only in a Secret Service; any of these provides one, none is forced.
# (KWallet's daemon, kwalletd5, is in libkf5wallet-bin.)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc | libkf5wallet-bin")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The DEB generator installs under DESTDIR with the prefix /usr, whatever build/'s own install
# prefix is (scripts/run's build/install): the install step that refreshes the desktop's handler
# cache sees DESTDIR and leaves the staging folder alone.
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# CPack installs what the pelk-client target builds (scripts/package builds it first), not every
# test and benchmark in build/.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
