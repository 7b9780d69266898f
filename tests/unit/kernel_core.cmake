# Renderer core: numeric primitives, tone passes, shapes and lookups, the generated tables, the
# build switches, and the embedded texts.
add_executable(kernel_core_tests
  ${CMAKE_CURRENT_LIST_DIR}/kernel_core/math_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel_core/tone_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel_core/shapes_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel_core/tables_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel_core/no_luts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel_core/no_xfer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel_core/texts_test.cpp)
target_link_libraries(kernel_core_tests PRIVATE dw_kernel dw_kernel_texts GTest::gtest_main dw_warnings)
gtest_discover_tests(kernel_core_tests DISCOVERY_MODE PRE_TEST TEST_PREFIX "kernel_core." PROPERTIES LABELS "unit")
