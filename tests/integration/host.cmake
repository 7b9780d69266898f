# The headless host, tested through a small effect module of its own and through the real plug-in.
add_library(dw_host_test_effect MODULE ${CMAKE_CURRENT_LIST_DIR}/host/test_effect.cpp)
set_target_properties(dw_host_test_effect PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden)
target_link_libraries(dw_host_test_effect PRIVATE dw_hostapi dw_warnings)

add_executable(dw_host_integration_tests ${CMAKE_CURRENT_LIST_DIR}/host/host_with_test_effect_tests.cpp)
target_link_libraries(dw_host_integration_tests PRIVATE dw_host GTest::gtest_main dw_warnings)
target_compile_definitions(dw_host_integration_tests PRIVATE
    DW_HOST_TEST_EFFECT="$<TARGET_FILE:dw_host_test_effect>")
add_dependencies(dw_host_integration_tests dw_host_test_effect)
gtest_discover_tests(dw_host_integration_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "integration")

if(TARGET Dotwright)
  add_executable(dw_host_plugin_tests ${CMAKE_CURRENT_LIST_DIR}/host/host_with_plugin_tests.cpp)
  target_link_libraries(dw_host_plugin_tests PRIVATE dw_host GTest::gtest_main dw_warnings Threads::Threads)
  target_compile_definitions(dw_host_plugin_tests PRIVATE DW_PLUGIN_MODULE="$<TARGET_FILE:Dotwright>")
  # The log checks point the effect's log at a test folder (POSIX only; the Windows build skips them).
  target_include_directories(dw_host_plugin_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit/plugin)
  add_dependencies(dw_host_plugin_tests Dotwright)
  gtest_discover_tests(dw_host_plugin_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "-*Concurrent*"
                       PROPERTIES LABELS "integration")
  # Several renders at once through one host: also run under ThreadSanitizer.
  gtest_discover_tests(dw_host_plugin_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "*Concurrent*"
                       PROPERTIES LABELS "${dw_integration_tsan_labels}")

  # The effect's diagnostic log as the host's renders fill it (POSIX: the log folder follows TMPDIR).
  add_executable(dw_host_plugin_log_tests ${CMAKE_CURRENT_LIST_DIR}/host/host_plugin_log_tests.cpp)
  target_include_directories(dw_host_plugin_log_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit/plugin)
  target_link_libraries(dw_host_plugin_log_tests PRIVATE dw_host GTest::gtest_main dw_warnings Threads::Threads)
  target_compile_definitions(dw_host_plugin_log_tests PRIVATE DW_PLUGIN_MODULE="$<TARGET_FILE:Dotwright>")
  add_dependencies(dw_host_plugin_log_tests Dotwright)
  gtest_discover_tests(dw_host_plugin_log_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "-*Concurrent*"
                       PROPERTIES LABELS "integration")
  gtest_discover_tests(dw_host_plugin_log_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "*Concurrent*"
                       PROPERTIES LABELS "${dw_integration_tsan_labels}")
endif()
