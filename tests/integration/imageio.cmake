# Image files: the table of formats, each format's reader (from a file and from memory) and writer, the
# pixel limit, safe writing, reading straight into the host's image, and the PNG writer's banded deflate.
if(TARGET dw_imageio)
  find_package(PNG REQUIRED)
  find_package(OpenEXR 3 CONFIG REQUIRED)
  find_package(JPEG REQUIRED)
  find_package(TIFF REQUIRED)
  find_package(PkgConfig REQUIRED)
  find_package(ZLIB REQUIRED)
  pkg_check_modules(DW_TEST_WEBP REQUIRED IMPORTED_TARGET libwebp)

  add_executable(imageio_tests
    ${CMAKE_CURRENT_LIST_DIR}/imageio/format_table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/imageio/formats_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/imageio/image_io_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/imageio/output_file_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/imageio/pixel_limit_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/imageio/png_reader_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/imageio/png_writer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/imageio/read_host_image_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/imageio/sample_rounding_test.cpp)
  # scratch_folder.h and raw_jpeg.h are shared with the command's tests.
  target_include_directories(imageio_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cli)
  target_link_libraries(imageio_tests PRIVATE dw_imageio PNG::PNG OpenEXR::OpenEXR JPEG::JPEG TIFF::TIFF
                        ZLIB::ZLIB PkgConfig::DW_TEST_WEBP GTest::gmock GTest::gtest_main dw_warnings)
  gtest_discover_tests(imageio_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "-BandedDeflate.*:PngReader.*"
                       PROPERTIES LABELS "integration")
  # The banded deflate compresses on several threads, and the PNG reader unfilters large images on a
  # thread of its own: also run under ThreadSanitizer.
  gtest_discover_tests(imageio_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "BandedDeflate.*:PngReader.*"
                       PROPERTIES LABELS "${dw_integration_tsan_labels}")
endif()
