# The OpenFX bundle through our own headless OpenFX host, against the headless effect host.
if(TARGET dw_ofx AND TARGET Dotwright)
  add_executable(ofx_bundle_tests ${CMAKE_CURRENT_LIST_DIR}/ofx/ofx_plugin_test.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/ofx/ofx_test_host.cpp)
  # scratch_folder.h is shared with the command's tests.
  target_include_directories(ofx_bundle_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cli)
  target_link_libraries(ofx_bundle_tests PRIVATE dw_ofx_core GTest::gtest_main ${CMAKE_DL_LIBS} Threads::Threads
                        dw_warnings)
  get_target_property(dw_ofx_bundle dw_ofx DW_BUNDLE_DIR)
  get_filename_component(dw_ofx_bundle_parent ${dw_ofx_bundle} DIRECTORY)
  target_compile_definitions(ofx_bundle_tests PRIVATE
    DW_OFX_BUNDLE_PARENT="${dw_ofx_bundle_parent}" DW_PLUGIN_MODULE="$<TARGET_FILE:Dotwright>"
    DW_SOURCE_DIR="${PROJECT_SOURCE_DIR}" DW_LIBRARY_ARCH="${DW_LIBRARY_ARCH}")
  add_dependencies(ofx_bundle_tests dw_ofx Dotwright)
  if(TARGET dotwright AND TARGET dw_imageio)
    # The frames are also compared with the command's output files.
    target_link_libraries(ofx_bundle_tests PRIVATE dw_imageio)
    target_compile_definitions(ofx_bundle_tests PRIVATE DOTWRIGHT_EXE="$<TARGET_FILE:dotwright>")
    add_dependencies(ofx_bundle_tests dotwright)
  endif()
  # Two renders of one instance at once belong in the ThreadSanitizer run too.
  gtest_discover_tests(ofx_bundle_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${dw_integration_tsan_labels}")
endif()
