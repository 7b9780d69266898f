# The layout reads as the architecture: every include names its folder and points the way the table in
# docs/architecture.md allows. The second test runs the same check on a small tree with one wrong arrow
# and one bare name, which it must refuse, naming both.
add_test(NAME include_direction
         COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/layout/include_direction.cmake)
add_test(NAME include_direction_refuses_a_wrong_arrow
         COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_LIST_DIR}/layout/wrong_arrow
                 -P ${CMAKE_CURRENT_LIST_DIR}/layout/include_direction.cmake)
set_tests_properties(include_direction PROPERTIES LABELS "unit")
set_tests_properties(include_direction_refuses_a_wrong_arrow PROPERTIES LABELS "unit"
  PASS_REGULAR_EXPRESSION "low/b.h: includes \"high/c.h\", but low/ may not include high/.*high/c.h: includes \"bare.h\" without its folder")
