add_executable(dw_engine_tests
  ${CMAKE_CURRENT_LIST_DIR}/engine/catalogue_geometry_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine/cpu_pipeline_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine/effect_settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine/fast_path_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine/mask_binning_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine/mask_extract_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine/plan_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine/row_scheduler_test.cpp)
target_link_libraries(dw_engine_tests PRIVATE dw_engine dw_warnings GTest::gtest_main)
target_include_directories(dw_engine_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
# The scheduler and frame tests run several threads and also belong in the ThreadSanitizer preset.
gtest_discover_tests(dw_engine_tests DISCOVERY_MODE PRE_TEST
  TEST_FILTER "-RowScheduler*:CpuRenderFrame*"
  PROPERTIES LABELS "unit")
gtest_discover_tests(dw_engine_tests DISCOVERY_MODE PRE_TEST
  TEST_FILTER "RowScheduler*:CpuRenderFrame*"
  PROPERTIES LABELS "${dw_unit_tsan_labels}")
