# Colour presets, control states, the dynamic-flag query and the effect-controls header, in-process
# against small fake host suites.
add_executable(dw_controls_tests
  ${CMAKE_CURRENT_LIST_DIR}/controls/presets_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controls/control_states_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controls/header_test.cpp)
target_include_directories(dw_controls_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/controls ${CMAKE_CURRENT_LIST_DIR}/plugin)
target_link_libraries(dw_controls_tests PRIVATE dw_plugin_core dw_warnings GTest::gtest_main)
gtest_discover_tests(dw_controls_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "-HeaderImageCacheThreads.*"
                     PROPERTIES LABELS "unit")
# The header image cache is shared between threads: this one also runs under ThreadSanitizer. The
# separator of the two labels is escaped for each list expansion the discovery makes.
gtest_discover_tests(dw_controls_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "HeaderImageCacheThreads.*"
                     PROPERTIES LABELS "${dw_unit_tsan_labels}")
