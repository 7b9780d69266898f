# The GEGL operation through Debian's gegl command and inside GEGL, against the dotwright command.
find_program(DW_GEGL_COMMAND gegl)
if(TARGET dotwright_gegl AND TARGET dotwright AND TARGET Dotwright AND NOT DW_GEGL_COMMAND)
  message(STATUS "The gegl command is not installed (Debian: gegl): the GEGL operation is not tested")
elseif(TARGET dotwright_gegl AND TARGET dotwright AND TARGET Dotwright)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GEGL REQUIRED IMPORTED_TARGET gegl-0.4)
  pkg_get_variable(dw_gegl_system_ops gegl-0.4 pluginsdir)

  add_executable(gegl_op_tests ${CMAKE_CURRENT_LIST_DIR}/gegl/gegl_op_test.cpp)
  target_include_directories(gegl_op_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cli)
  find_package(ZLIB REQUIRED)
  target_link_libraries(gegl_op_tests PRIVATE dw_imageio PkgConfig::GEGL ZLIB::ZLIB GTest::gmock GTest::gtest_main
                        dw_warnings)
  target_compile_definitions(gegl_op_tests PRIVATE
    DOTWRIGHT_EXE="$<TARGET_FILE:dotwright>"
    DW_GEGL_COMMAND="${DW_GEGL_COMMAND}"
    DW_EFFECT_MODULE="$<TARGET_FILE:Dotwright>"
    DW_GEGL_OP_DIR="$<TARGET_FILE_DIR:dotwright_gegl>"
    DW_GEGL_SYSTEM_OPS="${dw_gegl_system_ops}"
    DW_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    DW_CMAKE_COMMAND="${CMAKE_COMMAND}"
    DW_BUILD_DIR="${PROJECT_BINARY_DIR}"
    DW_GEGL_PLUGIN_DIR="$<TARGET_PROPERTY:dotwright_gegl,DW_INSTALL_DIR>")
  add_dependencies(gegl_op_tests dotwright dotwright_gegl Dotwright)
  set(dw_gegl_test_env "")
  if(DW_SANITIZE STREQUAL "address+undefined")
    # Debian's gegl is not instrumented: the sanitizer runtime has to come first to load the operation.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE dw_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_compile_definitions(gegl_op_tests PRIVATE DW_ASAN_RUNTIME="${dw_asan_runtime}")
    # GEGL and the codec libraries its modules load leave allocations behind at exit that are not ours.
    set(dw_gegl_test_env ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
  endif()
  gtest_discover_tests(gegl_op_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "integration" ${dw_gegl_test_env})
endif()
