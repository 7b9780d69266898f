# Host integration, in-process against a fake host.
add_executable(dw_plugin_tests
  ${CMAKE_CURRENT_LIST_DIR}/plugin/entry_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin/param_table_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin/log_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin/gpu_backoff_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin/pre_render_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin/smart_render_cpu_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin/color_presets_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin/control_states_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin/gpu_driver_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin/header_control_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin/hostapi_c_check.c)
target_include_directories(dw_plugin_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/plugin)
target_link_libraries(dw_plugin_tests PRIVATE dw_plugin_core dw_warnings GTest::gtest_main)
gtest_discover_tests(dw_plugin_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "-LogFolder.*:GpuBackoff.*"
                     PROPERTIES LABELS "unit")
# The log and the back-off table are shared between threads: these also run under ThreadSanitizer.
# The label separator is escaped for each list expansion the discovery makes.
gtest_discover_tests(dw_plugin_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "LogFolder.*:GpuBackoff.*"
                     PROPERTIES LABELS "${dw_unit_tsan_labels}")

# The built module, loaded as a host would.
add_executable(dw_plugin_module_tests ${CMAKE_CURRENT_LIST_DIR}/plugin/module_exports_test.cpp)
target_link_libraries(dw_plugin_module_tests PRIVATE dw_hostapi dw_warnings GTest::gtest_main ${CMAKE_DL_LIBS})
target_compile_definitions(dw_plugin_module_tests PRIVATE DW_PLUGIN_MODULE="$<TARGET_FILE:Dotwright>")
add_dependencies(dw_plugin_module_tests Dotwright)
gtest_discover_tests(dw_plugin_module_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "unit")
