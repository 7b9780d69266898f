# Every shell example of the README and the documentation runs as written (tests/integration/docs/
# run_examples.sh says how), through the command, the frei0r module in ffmpeg and melt, and the GEGL
# operation of this build.
# Not in sanitizer builds: the hosts (ffmpeg, melt, gegl) cannot load sanitized modules without help.
if(TARGET dotwright AND TARGET dw_frei0r AND TARGET dotwright_gegl AND NOT DW_SANITIZE)
  file(GLOB dw_doc_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
  add_test(NAME docs_examples_run_as_written
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/docs/run_examples.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
                   ${PROJECT_SOURCE_DIR}/README.md ${dw_doc_pages} ${PROJECT_SOURCE_DIR}/examples/README.md)
  set_tests_properties(docs_examples_run_as_written PROPERTIES LABELS "integration" TIMEOUT 900
                       ENVIRONMENT "POCL_CACHE_DIR=${PROJECT_BINARY_DIR}/pocl-cache")
endif()
