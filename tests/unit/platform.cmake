add_executable(dw_platform_tests ${CMAKE_CURRENT_LIST_DIR}/platform/platform_test.cpp)
target_link_libraries(dw_platform_tests PRIVATE dw_platform dw_warnings GTest::gtest_main)
gtest_discover_tests(dw_platform_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "unit")
