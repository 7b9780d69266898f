# The modules that hosts load (frei0r: ffmpeg, melt; GEGL: gegl, GIMP) read no image file, so they must not
# pull an image codec library into the host's process.
find_program(DW_READELF NAMES readelf ${CMAKE_READELF})
if(DW_READELF)
  foreach(module dw_frei0r dotwright_gegl)
    if(TARGET ${module})
      add_test(NAME ${module}_needs_no_image_codec
               COMMAND ${CMAKE_COMMAND} -DREADELF=${DW_READELF} -DMODULE=$<TARGET_FILE:${module}>
                       -P ${CMAKE_CURRENT_LIST_DIR}/modules/needs_no_image_codec.cmake)
      set_tests_properties(${module}_needs_no_image_codec PROPERTIES LABELS "integration")
    endif()
  endforeach()
else()
  message(STATUS "readelf not found (Debian: binutils): the modules' needed libraries are not checked")
endif()
