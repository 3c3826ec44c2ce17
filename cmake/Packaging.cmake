# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: what `cmake --install` puts under a prefix, installed under /usr with stripped
# programs, compressed manual pages, a changelog and the shared-library dependencies that
# dpkg-shlibdeps reads from the programs. Built by the `deb` target into <build>/package/.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvell)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Morvell Dev <dev@morvell.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compare two folders by the digests of their files")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# No Debian revision: the package's version is the one `morvell-cli --version` prints.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's Chinese labels, and file names, need a CJK font: without one they show as boxes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-wqy-microhei)
# Qt's own dialog buttons in Chinese, for a Chinese locale.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
# CPack puts the summary above this as the description's first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Morvell tells which files of one folder are present, with identical content,
in another. It compares files by digest (MD5, MD2, MD4, SHA1, SHA256, SHA384
or SHA512), never by name, date or size, and shows every original file with
the comparison files that match it. It exports the result as a CSV file and
can rebuild the original folder's layout out of the matching files of the
comparison folder. Use it to check backups and copies for tampering and loss.

The package holds the window (morvell) and the command-line program
(morvell-cli), which gives the same comparison as a table, CSV or JSON for
scripts and terminals.")

# A native package's changelog, with the project's version; its date honours SOURCE_DATE_EPOCH.
string(TIMESTAMP MORVELL_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/package-files/changelog" @ONLY CONTENT
"morvell (@PROJECT_VERSION@) unstable; urgency=medium

  * Morvell @PROJECT_VERSION@, packaged from the project's own build.

 -- @CPACK_PACKAGE_CONTACT@  @MORVELL_PACKAGE_DATE@
")
# Run in the staging tree before the package is made: Debian wants manual pages and the changelog
# compressed, while `cmake --install` keeps plain pages.
set(MORVELL_PACKAGE_CHANGELOG "${CMAKE_BINARY_DIR}/package-files/changelog")
set(MORVELL_PACKAGE_DOCDIR "${CMAKE_INSTALL_DOCDIR}")
set(MORVELL_PACKAGE_MANDIR "${CMAKE_INSTALL_MANDIR}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/PackageStaging.cmake.in"
  "${CMAKE_BINARY_DIR}/package-files/PackageStaging.cmake" @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_BINARY_DIR}/package-files/PackageStaging.cmake")

include(CPack)

# Only the installed programs are needed, not the tests and benchmarks of `all`.
set(MORVELL_PACKAGE_DIR "${CMAKE_BINARY_DIR}/package")
add_custom_target(deb
  COMMAND "${CMAKE_CPACK_COMMAND}" --config "${CMAKE_BINARY_DIR}/CPackConfig.cmake"
          -B "${MORVELL_PACKAGE_DIR}"
  COMMENT "Building the Debian package in ${MORVELL_PACKAGE_DIR}"
  USES_TERMINAL VERBATIM)
add_dependencies(deb morvell morvell-cli certutil)
