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
# Upper tiles are built from their children's coefficients through libjpeg-turbo's
# private interfaces, which only the version built against is sure to have (a cut with
# any other loaded builds them from the children's files, the same tiles but slower):
# the package asks for that upstream version of the library, any Debian revision of it.
find_program(PANO_DPKG_QUERY dpkg-query)
if(PANO_DPKG_QUERY AND LIBJPEG_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  set(jpeg_upstream ${LIBJPEG_VERSION})
  math(EXPR jpeg_next_patch "${CMAKE_MATCH_3} + 1")
  set(jpeg_next "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${jpeg_next_patch}")
  # Debian's version carries an epoch, which the range must carry too.
  execute_process(COMMAND ${PANO_DPKG_QUERY} -W "-f=\${Version}" libjpeg62-turbo OUTPUT_VARIABLE jpeg_package_version
                  RESULT_VARIABLE jpeg_query_failed ERROR_QUIET)
  if(NOT jpeg_query_failed AND jpeg_package_version MATCHES "^(([0-9]+):)?${jpeg_upstream}-")
    set(jpeg_epoch "")
    if(CMAKE_MATCH_2)
      set(jpeg_epoch "${CMAKE_MATCH_2}:")
    endif()
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libjpeg62-turbo (>= ${jpeg_epoch}${jpeg_upstream})"
           ", libjpeg62-turbo (<< ${jpeg_epoch}${jpeg_next}~)")
  else()
    message(WARNING "libjpeg62-turbo ${jpeg_upstream} is not the installed package: the Debian package "
                    "asks for no version range of it")
  endif()
endif()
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
