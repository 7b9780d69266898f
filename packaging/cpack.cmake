# Debian packages, one per install component, from `cpack -G DEB` in a build folder (scripts/release.sh
# runs it):
#   dotwright-effect  the effect module, once, in /usr/lib/<multiarch>/dotwright/ (every other package
#                     depends on it)
#   dotwright         the command in /usr/bin, its manual page and bash completion
#   dotwright-frei0r  the frei0r module in /usr/lib/frei0r-1 (ffmpeg, MLT) and Kdenlive's description of it
#   dotwright-gegl    the GEGL operation in /usr/lib/<multiarch>/gegl-0.4
#   dotwright-ofx     the OpenFX bundle in /usr/OFX/Plugins
if(WIN32 OR NOT TARGET Dotwright)
  return()
endif()

set(DW_MAINTAINER "Orrelcode <dotwright@orrelcode.com>" CACHE STRING
    "Maintainer named by the Debian packages and their changelog (Name <address>)")

# Each package's documentation: the licence in Debian's machine-readable form and the changelog, compressed
# without name or time stamp as Debian wants it (the date is that of the commit built, so a rebuild of the
# same commit makes the same file).
execute_process(COMMAND git log -1 --format=%cD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE DW_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT DW_CHANGELOG_DATE)
  string(TIMESTAMP DW_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/packaging/changelog RESULT_VARIABLE dw_gzip_failed)
if(dw_gzip_failed)
  message(FATAL_ERROR "gzip could not compress ${PROJECT_BINARY_DIR}/packaging/changelog")
endif()

# Component -> package name, summary and long description (lines under 80 characters).
set(dw_packages effect dotwright frei0r gegl ofx)
set(dw_effect_package dotwright-effect)
set(dw_effect_description "halftone effect module for the After Effects effect API
Dotwright redraws a layer as print: 24 halftone screens, eleven element shapes,
up to four inks, tone controls, mask-driven edge effects and animation.
.
This package holds the effect module Dotwright.so, loaded by the dotwright
command and by Dotwright's frei0r, GEGL and OpenFX front ends.")
set(dw_dotwright_package dotwright)
set(dw_dotwright_description "halftone effect for images and image sequences, on the command line
dotwright renders still images and image sequences (PNG, OpenEXR, JPEG, TIFF,
WebP) through the Dotwright halftone effect, driven the way a compositing host
drives it; it also serves a local preview page to set the effect up.
.
This package holds the command, its manual page and its bash completion.")
set(dw_frei0r_package dotwright-frei0r)
set(dw_frei0r_description "Dotwright halftone effect as a frei0r filter (ffmpeg, MLT, Kdenlive)
The frei0r module dotwright.so in /usr/lib/frei0r-1, where ffmpeg's frei0r
filter and MLT (melt, Kdenlive, Shotcut) find it, and the description Kdenlive
needs to list the effect with its parameters.")
set(dw_gegl_package dotwright-gegl)
set(dw_gegl_description "Dotwright halftone effect as a GEGL operation (gegl, GIMP)
The GEGL operation dotwright:halftone in GEGL's plug-in folder, where the gegl
command and GIMP 2.10 find it.")
set(dw_ofx_package dotwright-ofx)
set(dw_ofx_description "Dotwright halftone effect as an OpenFX plug-in
The bundle Dotwright.ofx.bundle in /usr/OFX/Plugins, the folder OpenFX hosts
(Natron, Resolve, Nuke, Fusion) read.")
set(dw_dotwright_target dotwright)
set(dw_frei0r_target dw_frei0r)
set(dw_gegl_target dotwright_gegl)
set(dw_ofx_target dw_ofx)

set(CPACK_COMPONENTS_ALL "")
foreach(c IN LISTS dw_packages)
  if(DEFINED dw_${c}_target AND NOT TARGET ${dw_${c}_target})
    continue()
  endif()
  list(APPEND CPACK_COMPONENTS_ALL ${c})
  string(TOUPPER ${c} C)
  set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${dw_${c}_package})
  set(CPACK_DEBIAN_${C}_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_${C}_DESCRIPTION "${dw_${c}_description}")
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
          DESTINATION share/doc/${dw_${c}_package} COMPONENT ${c})
endforeach()

include(CPackComponent)
cpack_add_component(effect)
foreach(c dotwright frei0r gegl ofx)
  cpack_add_component(${c} DEPENDS effect)
endforeach()

set(CPACK_PACKAGE_NAME dotwright)
set(CPACK_PACKAGE_VENDOR "Orrelcode")
set(CPACK_PACKAGE_CONTACT "${DW_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://orrelcode.com/dotwright")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION non-free/graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time libraries (libpng, OpenEXR, libjpeg-turbo, libtiff, libwebp, GEGL...) as dpkg-shlibdeps finds
# them, and the packages of the same version each one needs (the effect module's).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_DOTWRIGHT_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_FREI0R_PACKAGE_SUGGESTS "ffmpeg, melt, kdenlive")
set(CPACK_DEBIAN_GEGL_PACKAGE_SUGGESTS "gegl, gimp")
include(CPack)
