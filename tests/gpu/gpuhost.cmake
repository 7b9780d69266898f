# The graphics path end to end: the headless host's OpenCL device (the system runtime, PoCL here)
# driving the built effect module, and the dotwright command rendering with --device opencl.
find_library(DW_GPUHOST_OPENCL_RUNTIME NAMES OpenCL libOpenCL.so.1)
if(TARGET dw_host AND TARGET Dotwright AND DW_GPUHOST_OPENCL_RUNTIME)
  add_executable(dw_gpuhost_tests
    ${CMAKE_CURRENT_LIST_DIR}/gpuhost/host_opencl_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gpuhost/command_opencl_test.cpp)
  target_link_libraries(dw_gpuhost_tests PRIVATE dw_host GTest::gtest_main dw_warnings Threads::Threads)
  target_compile_definitions(dw_gpuhost_tests PRIVATE DW_PLUGIN_MODULE="$<TARGET_FILE:Dotwright>")
  add_dependencies(dw_gpuhost_tests Dotwright)
  find_package(PNG)
  if(TARGET dotwright AND PNG_FOUND)
    target_link_libraries(dw_gpuhost_tests PRIVATE PNG::PNG)
    target_compile_definitions(dw_gpuhost_tests PRIVATE DOTWRIGHT_EXE="$<TARGET_FILE:dotwright>")
    add_dependencies(dw_gpuhost_tests dotwright)
  endif()
  gtest_discover_tests(dw_gpuhost_tests DISCOVERY_MODE PRE_TEST TEST_PREFIX "gpuhost." PROPERTIES LABELS "gpu")
endif()
