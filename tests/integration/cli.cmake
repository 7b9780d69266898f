# The dotwright command as built and installed (its image files are tested in imageio.cmake).
if(TARGET dw_cli_core)
  if(TARGET dotwright AND TARGET Dotwright)
    add_executable(cli_command_tests
      ${CMAKE_CURRENT_LIST_DIR}/cli/command_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/cli/hostile_input_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/cli/output_files_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/cli/output_safety_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/cli/render_path_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/cli/settings_command_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/cli/terminal_test.cpp)
    target_include_directories(cli_command_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cli)
    find_package(ZLIB REQUIRED)
    target_link_libraries(cli_command_tests PRIVATE dw_cli_core JPEG::JPEG ZLIB::ZLIB util GTest::gmock
                          GTest::gtest_main dw_warnings)
    target_compile_definitions(cli_command_tests PRIVATE
      DOTWRIGHT_EXE="$<TARGET_FILE:dotwright>"
      DW_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_dependencies(cli_command_tests dotwright Dotwright)
    gtest_discover_tests(cli_command_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "integration")

    # The installed command: cmake --install, the Debian packages, the manual page and completion.
    find_program(DW_LINTIAN lintian)
    if(NOT DW_LINTIAN)
      message(STATUS "lintian not found (Debian: lintian): the Debian package test will fail")
      set(DW_LINTIAN lintian)
    endif()
    add_executable(cli_package_tests ${CMAKE_CURRENT_LIST_DIR}/cli/package_test.cpp)
    target_include_directories(cli_package_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cli)
    target_link_libraries(cli_package_tests PRIVATE dw_cli_core GTest::gmock GTest::gtest_main dw_warnings)
    target_compile_definitions(cli_package_tests PRIVATE
      DOTWRIGHT_EXE="$<TARGET_FILE:dotwright>"
      DW_BUILD_DIR="${PROJECT_BINARY_DIR}"
      CMAKE_COMMAND="${CMAKE_COMMAND}"
      DW_RELEASE_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/release.sh"
      DW_LINTIAN="${DW_LINTIAN}"
      DW_LIBRARY_ARCH="${DW_LIBRARY_ARCH}"
      DW_VERSION="${PROJECT_VERSION}"
      DW_SANITIZED_BUILD=$<BOOL:${DW_SANITIZE}>)
    # Every component, since the test installs and packages them all.
    add_dependencies(cli_package_tests dotwright dotwright_manual Dotwright)
    foreach(t dw_frei0r frei0r_kdenlive_xml dotwright_gegl dw_ofx)
      if(TARGET ${t})
        add_dependencies(cli_package_tests ${t})
      endif()
    endforeach()
    gtest_discover_tests(cli_package_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "integration")
  endif()
endif()
