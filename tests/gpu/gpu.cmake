# Graphics back end on the system OpenCL runtime (PoCL here): the embedded renderer text is built
# for a real device and its frames are compared with the processor pipeline. The test links the
# runtime only to play the host (context, queue, device memory).
find_library(DW_OPENCL_RUNTIME NAMES OpenCL libOpenCL.so.1)
if(TARGET dw_gpu AND TARGET dw_kernel_texts AND DW_OPENCL_RUNTIME)
  include(${CMAKE_CURRENT_LIST_DIR}/../unit/gpu/test_support.cmake)
  add_executable(dw_gpu_opencl_tests ${CMAKE_CURRENT_LIST_DIR}/gpu/opencl_device_test.cpp)
  target_link_libraries(dw_gpu_opencl_tests PRIVATE dw_gpu_test_support ${DW_OPENCL_RUNTIME} GTest::gtest_main
                                                    dw_warnings)
  gtest_discover_tests(dw_gpu_opencl_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "gpu")
endif()
