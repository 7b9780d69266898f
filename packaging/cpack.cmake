# Debian package of the dotwright command (component "dotwright": the program, the effect module beside
# it, the manual page and the bash completion): `cpack -G DEB` in a build folder.
if(WIN32 OR NOT TARGET dotwright)
  return()
endif()

set(CPACK_PACKAGE_NAME dotwright)
set(CPACK_PACKAGE_VENDOR "Dotwright")
set(CPACK_PACKAGE_CONTACT "Dotwright developers <dotwright@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "halftone effect for images and image sequences, on the command line")
set(CPACK_PACKAGE_DESCRIPTION
    "dotwright renders still images and image sequences (PNG, OpenEXR, JPEG, TIFF, WebP) through the\n Dotwright halftone effect module, driven as a compositing host drives it.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL dotwright)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_DOTWRIGHT_PACKAGE_NAME dotwright)
set(CPACK_DEBIAN_DOTWRIGHT_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The run-time libraries (libpng, OpenEXR, libjpeg-turbo, libtiff, libwebp...) as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
include(CPack)
