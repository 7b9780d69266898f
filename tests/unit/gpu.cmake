# Graphics back end through stand-in drivers: driver tables, device set-up texts, both frame
# pipelines (the CUDA stand-in runs the processor build of the kernels), band planning.
if(TARGET dw_gpu AND TARGET dw_kernel_texts)
  include(${CMAKE_CURRENT_LIST_DIR}/gpu/test_support.cmake)
  add_executable(dw_gpu_unit_tests
    ${CMAKE_CURRENT_LIST_DIR}/gpu/band_height_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gpu/cuda_frame_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gpu/device_setup_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gpu/driver_table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gpu/fault_sweep_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gpu/opencl_frame_test.cpp)
  target_link_libraries(dw_gpu_unit_tests PRIVATE dw_gpu_test_support dw_kernel_texts GTest::gtest_main dw_warnings)
  gtest_discover_tests(dw_gpu_unit_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "unit")
endif()
