# The embedded renderer texts on real compilers: the OpenCL text on the system runtime (PoCL here)
# and the PTX through ptxas. The test links the OpenCL runtime itself to play the host.
find_package(OpenCL QUIET)
if(OpenCL_FOUND AND TARGET dw_kernel_texts)
  find_program(DW_PTXAS ptxas PATHS /usr/local/cuda/bin)
  add_executable(kernel_core_device_tests ${CMAKE_CURRENT_LIST_DIR}/kernel_core/device_texts_test.cpp)
  target_link_libraries(kernel_core_device_tests PRIVATE dw_kernel dw_kernel_texts OpenCL::OpenCL GTest::gtest_main
                                                         dw_warnings)
  target_compile_definitions(kernel_core_device_tests PRIVATE
    DW_PTX_ARCH="${DW_PTX_ARCH}" $<$<BOOL:${DW_PTXAS}>:DW_PTXAS="${DW_PTXAS}">)
  gtest_discover_tests(kernel_core_device_tests DISCOVERY_MODE PRE_TEST TEST_PREFIX "kernel_core." PROPERTIES LABELS "gpu")
endif()
