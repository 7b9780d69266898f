# Presets, control states, dynamic flags and the header through the headless host and the built module.
# The committed header artwork is compiled in as the reference the drawn header is compared with.
if(TARGET Dotwright AND TARGET dw_host)
  add_executable(dw_controls_integration_tests
    ${CMAKE_CURRENT_LIST_DIR}/controls/controls_through_host_test.cpp
    ${PROJECT_SOURCE_DIR}/plugin/resources/header_art.cpp)
  target_include_directories(dw_controls_integration_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/plugin/resources ${PROJECT_SOURCE_DIR}/tests/unit/controls)
  target_link_libraries(dw_controls_integration_tests PRIVATE dw_host dw_warnings GTest::gtest_main)
  target_compile_definitions(dw_controls_integration_tests PRIVATE DW_PLUGIN_MODULE="$<TARGET_FILE:Dotwright>")
  add_dependencies(dw_controls_integration_tests Dotwright)
  gtest_discover_tests(dw_controls_integration_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "integration")
endif()

# The command line's presets, control states and header drawing.
if(TARGET dotwright AND TARGET dw_imageio AND TARGET Dotwright)
  add_executable(dw_controls_cli_tests ${CMAKE_CURRENT_LIST_DIR}/controls/cli_controls_test.cpp)
  target_link_libraries(dw_controls_cli_tests PRIVATE dw_imageio dw_warnings GTest::gtest_main)
  target_compile_definitions(dw_controls_cli_tests PRIVATE
    DOTWRIGHT_EXE="$<TARGET_FILE:dotwright>" DW_PLUGIN_MODULE="$<TARGET_FILE:Dotwright>")
  add_dependencies(dw_controls_cli_tests dotwright Dotwright)
  gtest_discover_tests(dw_controls_cli_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "integration")
endif()
