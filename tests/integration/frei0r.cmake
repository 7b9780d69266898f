# The frei0r module: through its entry points in-process, and in the real hosts ffmpeg and melt.
if(TARGET dw_frei0r AND TARGET frei0r_kdenlive_xml)
  add_executable(frei0r_module_tests ${CMAKE_CURRENT_LIST_DIR}/frei0r/frei0r_module_test.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/frei0r/frei0r_memory_test.cpp)
  target_include_directories(frei0r_module_tests PRIVATE ${FREI0R_INCLUDE_DIR})
  target_link_libraries(frei0r_module_tests PRIVATE dw_imageio GTest::gmock GTest::gtest_main ${CMAKE_DL_LIBS}
                        Threads::Threads dw_warnings)
  target_compile_definitions(frei0r_module_tests PRIVATE
    DW_FREI0R_MODULE="$<TARGET_FILE:dw_frei0r>" DW_PLUGIN_MODULE="$<TARGET_FILE:Dotwright>"
    DW_KDENLIVE_XML="$<TARGET_PROPERTY:frei0r_kdenlive_xml,DW_OUTPUT>")
  add_dependencies(frei0r_module_tests dw_frei0r Dotwright frei0r_kdenlive_xml)
  gtest_discover_tests(frei0r_module_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "integration")
endif()

# The real hosts from Debian (ffmpeg, melt), installed by scripts/bootstrap.sh.
if(TARGET frei0r_kdenlive_xml AND TARGET dotwright)
  add_executable(frei0r_hosts_tests ${CMAKE_CURRENT_LIST_DIR}/frei0r/frei0r_hosts_test.cpp)
  target_link_libraries(frei0r_hosts_tests PRIVATE dw_imageio GTest::gmock GTest::gtest_main dw_warnings)
  target_compile_definitions(frei0r_hosts_tests PRIVATE
    DW_FREI0R_DIR="$<TARGET_FILE_DIR:dw_frei0r>" DOTWRIGHT_EXE="$<TARGET_FILE:dotwright>"
    CMAKE_COMMAND="${CMAKE_COMMAND}" DW_BUILD_DIR="${PROJECT_BINARY_DIR}" DW_LIBRARY_ARCH="${DW_LIBRARY_ARCH}")
  if(DW_SANITIZE STREQUAL "address+undefined")
    # The hosts are plain programs: the sanitizer run-times the module needs are loaded ahead of them.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so OUTPUT_VARIABLE dw_asan_rt
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so OUTPUT_VARIABLE dw_ubsan_rt
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_compile_definitions(frei0r_hosts_tests PRIVATE DW_SANITIZER_RUNTIMES="${dw_asan_rt}:${dw_ubsan_rt}")
  endif()
  add_dependencies(frei0r_hosts_tests dw_frei0r dotwright Dotwright frei0r_kdenlive_xml)
  gtest_discover_tests(frei0r_hosts_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "integration")
endif()
