# The Debian package "vantoreel", made by CPack's DEB generator
# (scripts/package.sh). CPack packs exactly what `cmake --install` installs, so
# the install rules stay the one list of installed files, with no debian/ tree
# to keep in step with them; dpkg-shlibdeps still computes the dependencies
# from the linked libraries.

set(VT_PACKAGE_MAINTAINER "Vantoreel developers <developers@vantoreel.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantoreel)
set(CPACK_PACKAGE_VENDOR "Vantoreel developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn pictures into reels for 480x272 RGB565 displays")
set(CPACK_PACKAGE_DESCRIPTION
    "Vantoreel turns ordinary pictures into reel files (.vtl) for 480 x 272
RGB565 displays: it scales each picture to exactly 480 x 272 pixels and
writes one frame per picture (or every frame of an animation). The same
pictures always give the same bytes.

It reads BMP, JPEG, PNG and PCX files, and recognises GIF, ICO, TGA, WBMP,
JPEG 2000, PNM, Sun raster, PGX, MNG, SKA and camera raw files by content.

The package holds the desktop program vantoreel, a small Qt dialog, and
vantoreel-cli, which converts from the command line and shows and extracts
what a reel holds.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(VT_BUILD_APP)
  # Qt loads its platform plugins (X11, Wayland) at run time: no linked
  # library names them.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
endif()

# Files only the package carries: its copyright notice (the licence and the
# linked libraries' licences) and its changelog, both where Debian keeps them.
# A plain `cmake --install` leaves them out and installs LICENSE there instead
# (component "licence", which the package does not take: its copyright file
# holds the same text).
string(TIMESTAMP VT_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${GZIP_EXECUTABLE} -9nkf ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")

include(CPack)
