# Geometry and value rules of the headless host that need no effect module.
add_executable(dw_host_unit_tests ${CMAKE_CURRENT_LIST_DIR}/host/host_geometry_tests.cpp)
target_link_libraries(dw_host_unit_tests PRIVATE dw_host GTest::gtest_main dw_warnings)
gtest_discover_tests(dw_host_unit_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "unit")
