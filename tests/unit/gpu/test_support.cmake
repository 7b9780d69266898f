# Shared by the stand-in driver tests and the OpenCL device tests: stand-in drivers and small plans.
# Included from both test files, whichever comes first defines it.
if(NOT TARGET dw_gpu_test_support)
  add_library(dw_gpu_test_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/fake_drivers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plan_fixtures.cpp)
  target_include_directories(dw_gpu_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(dw_gpu_test_support PUBLIC dw_gpu dw_engine PRIVATE dw_warnings)
endif()
