# Renderer screens, composition and mask field: the kernel harness (shared by other test areas),
# the unit tests, and the contact sheet that renders every pattern, shape, colour mode and edge
# effect into PNG files in the build folder.
find_package(PNG REQUIRED)

if(NOT TARGET dw_kernel_harness)
  add_library(dw_kernel_harness STATIC
    ${PROJECT_SOURCE_DIR}/tests/support/kernel_harness.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/kernel_harness.h
    ${PROJECT_SOURCE_DIR}/tests/support/png_io.cpp)
  target_include_directories(dw_kernel_harness PUBLIC
    ${PROJECT_SOURCE_DIR}/tests/support ${PROJECT_SOURCE_DIR}/tools/make_xfer_lut)
  target_link_libraries(dw_kernel_harness PUBLIC dw_kernel PNG::PNG PRIVATE dw_warnings)
  # The renderer runs millions of pixels in these tests; unoptimised sanitizer builds would take
  # minutes, and -O1 keeps every sanitizer check.
  target_compile_options(dw_kernel_harness PRIVATE $<$<CONFIG:Debug>:-O1>)
endif()

add_executable(kernel_screens_tests
  ${CMAKE_CURRENT_LIST_DIR}/kernel_screens/coverage_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel_screens/seams_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel_screens/tables_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel_screens/dots_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel_screens/lines_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel_screens/noise_voronoi_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel_screens/mask_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel_screens/compose_test.cpp)
target_link_libraries(kernel_screens_tests PRIVATE dw_kernel_harness GTest::gtest_main dw_warnings)
target_compile_options(kernel_screens_tests PRIVATE $<$<CONFIG:Debug>:-O1>)
gtest_discover_tests(kernel_screens_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "unit")

add_executable(contact_sheet_gen ${PROJECT_SOURCE_DIR}/tests/contact_sheet/contact_sheet.cpp)
target_link_libraries(contact_sheet_gen PRIVATE dw_kernel_harness dw_warnings)
set_target_properties(contact_sheet_gen PROPERTIES EXCLUDE_FROM_ALL ON)
add_custom_target(contact_sheet
  COMMAND contact_sheet_gen ${CMAKE_BINARY_DIR}/contact_sheet ${PROJECT_SOURCE_DIR}/examples/images/chelsea.png
  DEPENDS contact_sheet_gen
  COMMENT "Rendering the contact sheet into ${CMAKE_BINARY_DIR}/contact_sheet"
  VERBATIM)
