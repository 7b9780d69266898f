# dotwright studio: the server in-process and as the command (GoogleTest), and the page in a real browser
# (Chromium driven by playwright-core; `npm ci` in tests/browser installs it).
if(TARGET dw_studio AND TARGET dotwright AND TARGET Dotwright)
  add_executable(studio_server_tests ${CMAKE_CURRENT_LIST_DIR}/studio/server_test.cpp)
  target_link_libraries(studio_server_tests PRIVATE dw_studio GTest::gtest_main dw_warnings)
  target_compile_definitions(studio_server_tests PRIVATE
    DW_MODULE_PATH="$<TARGET_FILE:Dotwright>"
    DOTWRIGHT_EXE="$<TARGET_FILE:dotwright>")
  add_dependencies(studio_server_tests dotwright Dotwright)
  gtest_discover_tests(studio_server_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "integration")

  find_program(DW_NODE node)
  if(DW_NODE)
    add_test(NAME studio_browser
      COMMAND ${CMAKE_COMMAND} -E env DOTWRIGHT=$<TARGET_FILE:dotwright>
              DW_STUDIO_OUT=${CMAKE_CURRENT_BINARY_DIR}/studio_browser
              ${DW_NODE} ${PROJECT_SOURCE_DIR}/tests/browser/studio.test.mjs
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/browser)
    # 77: playwright-core (npm ci) or the browser is not installed.
    # Alone: the suite measures the time from a change to its preview (bench/README.md's figure), which
    # other tests competing for the processors would distort.
    set_tests_properties(studio_browser PROPERTIES LABELS "integration" SKIP_RETURN_CODE 77 TIMEOUT 900 RUN_SERIAL ON)
  endif()
endif()
