# The source folders form layers: every include runs downwards (cmake/CheckLayers.cmake).
add_test(NAME layers
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake)
# The check itself finds an include that runs upwards (storage into cursor,
# platform into base) and a folder that is not a layer, in a small tree.
add_test(NAME layers_check_finds_upward_includes
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/layers_fixture
          -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake)
set_tests_properties(layers_check_finds_upward_includes PROPERTIES
  PASS_REGULAR_EXPRESSION "3 include\\(s\\) against the layers:.*engine/storage/data_file.h: includes engine/cursor/cursor.h, but engine/cursor is not below engine/storage.*extras/extra.cpp: folder 'extras' is not a declared layer.*platform/os.h: includes base/codes.h, but base is not below platform")
