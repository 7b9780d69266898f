# The front-end core: what the user types or writes into files (values, masks, projects) and its errors.
if(TARGET dw_frontend)
  add_executable(frontend_tests ${CMAKE_CURRENT_LIST_DIR}/frontend/text_inputs_test.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/frontend/shared_pieces_test.cpp)
  # scratch_folder.h is shared with the command's tests.
  target_include_directories(frontend_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cli)
  target_link_libraries(frontend_tests PRIVATE dw_frontend GTest::gmock GTest::gtest_main dw_warnings)
  target_compile_definitions(frontend_tests PRIVATE DW_LIBRARY_ARCH="${DW_LIBRARY_ARCH}")
  gtest_discover_tests(frontend_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "integration")
endif()

# The control descriptions against the controls the built module declares.
if(TARGET dw_frontend AND TARGET Dotwright)
  add_executable(frontend_module_tests ${CMAKE_CURRENT_LIST_DIR}/frontend/param_descriptions_test.cpp)
  target_link_libraries(frontend_module_tests PRIVATE dw_frontend GTest::gtest_main dw_warnings)
  target_compile_definitions(frontend_module_tests PRIVATE DW_PLUGIN_MODULE="$<TARGET_FILE:Dotwright>")
  add_dependencies(frontend_module_tests Dotwright)
  gtest_discover_tests(frontend_module_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "integration")
endif()
