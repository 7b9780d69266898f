# The frei0r module: through its entry points in-process, and in the real hosts ffmpeg and melt.
if(TARGET dw_frei0r AND TARGET Dotwright)
  add_executable(frei0r_module_tests ${CMAKE_CURRENT_LIST_DIR}/frei0r/frei0r_module_test.cpp)
  target_include_directories(frei0r_module_tests PRIVATE ${FREI0R_INCLUDE_DIR})
  target_link_libraries(frei0r_module_tests PRIVATE dw_cli_core GTest::gmock GTest::gtest_main ${CMAKE_DL_LIBS}
                        Threads::Threads dw_warnings)
  target_compile_definitions(frei0r_module_tests PRIVATE
    DW_FREI0R_MODULE="$<TARGET_FILE:dw_frei0r>" DW_PLUGIN_MODULE="$<TARGET_FILE:Dotwright>")
  add_dependencies(frei0r_module_tests dw_frei0r Dotwright)
  gtest_discover_tests(frei0r_module_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "integration")
endif()
