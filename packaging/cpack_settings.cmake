# CPack's settings for the one Debian package of both programs (make package). Included
# from the top level, where CPack must be set up.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME carvell-vistrane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "${PANO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PANO_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are the libraries the binaries link, as dpkg-shlibdeps finds them,
# so they follow whatever the machine that builds the package has.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads the display's platform plugin at run time, so no library names its
# package; without it neither window opens.
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
# Debian ships binaries without their symbol tables.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "tile cutter and viewer for very large panoramas
Carvell reads a large panoramic TIFF picture strip by strip and cuts it into
a pyramid of small square JPEG tiles, one directory per layer, with a short
description file. It runs as a window or on the command line.

Vistrane shows such a pyramid from disk or from a web server, optionally
through an HTTP proxy, with a planar, cylindrical or spherical projection,
loading only the tiles the view needs; it can also paint a view into a PNG
file without a display.")
include(CPack)
