# Graphics device commands and the graphics render driver of the effect, in-process against a fake
# host's GPU device suite and the graphics back end's stand-in drivers.
if(TARGET dw_plugin_core AND TARGET dw_gpu AND TARGET dw_kernel_texts)
  include(${CMAKE_CURRENT_LIST_DIR}/gpu/test_support.cmake)
  add_executable(dw_gpuplugin_tests
    ${CMAKE_CURRENT_LIST_DIR}/gpuplugin/gpu_device_commands_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gpuplugin/gpu_fault_sweep_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gpuplugin/smart_render_gpu_test.cpp)
  target_include_directories(dw_gpuplugin_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/gpuplugin
                                                        ${CMAKE_CURRENT_LIST_DIR}/plugin)
  target_link_libraries(dw_gpuplugin_tests PRIVATE dw_plugin_core dw_gpu_test_support dw_kernel_texts
                                                   GTest::gtest_main dw_warnings)
  gtest_discover_tests(dw_gpuplugin_tests DISCOVERY_MODE PRE_TEST TEST_PREFIX "gpuplugin." PROPERTIES LABELS "unit")
endif()
