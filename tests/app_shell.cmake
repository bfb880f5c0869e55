# The application shell: the test updater that records its arguments (served
# to the version-up tests), and the end-to-end test of the real program under
# Xvfb with its window grabber.
add_executable(kvl_test_updater ${CMAKE_CURRENT_SOURCE_DIR}/helpers/test_updater.cpp)
if(TARGET test_app)
  add_dependencies(test_app kvl_test_updater)
  target_compile_definitions(test_app PRIVATE
    KVL_TEST_UPDATER="$<TARGET_FILE:kvl_test_updater>")
endif()

if(TARGET kvlchk)
  add_executable(kvl_grab_window ${CMAKE_CURRENT_SOURCE_DIR}/helpers/grab_window.cpp)
  target_link_libraries(kvl_grab_window PRIVATE Qt6::Gui)
  set(_e2e_env ${KVL_TEST_ENV})
  list(FILTER _e2e_env EXCLUDE REGEX "^QT_QPA_PLATFORM=")
  add_test(NAME e2e.main_window
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/main_window.sh
            $<TARGET_FILE:kvlchk> $<TARGET_FILE:kvl_grab_window> ${PROJECT_BINARY_DIR})
  set_tests_properties(e2e.main_window PROPERTIES ENVIRONMENT "${_e2e_env}" TIMEOUT 180)
endif()

if(TARGET kvlchk AND TARGET rizoda)
  # Another program holding one of ChkTBL's locks.
  add_executable(kvl_hold_lock ${CMAKE_CURRENT_SOURCE_DIR}/helpers/hold_lock.cpp)
  target_include_directories(kvl_hold_lock PRIVATE ${PROJECT_SOURCE_DIR})
  # The check form under a scanner: one test per way a scan used to be lost
  # or to destroy data.
  foreach(_script delete_questions scan_focus scan_error_box scan_lock_wait close_pending
                  workdir_unwritable)
    add_test(NAME e2e.${_script}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/${_script}.sh
              $<TARGET_FILE:kvlchk> $<TARGET_FILE:rizoda> $<TARGET_FILE:kvl_grab_window>
              $<TARGET_FILE:kvl_hold_lock> ${PROJECT_BINARY_DIR})
    set_tests_properties(e2e.${_script} PROPERTIES ENVIRONMENT "${_e2e_env}" TIMEOUT 180)
  endforeach()
  add_test(NAME e2e.check_form
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/check_form.sh
            $<TARGET_FILE:kvlchk> $<TARGET_FILE:rizoda> $<TARGET_FILE:kvl_grab_window>
            ${PROJECT_BINARY_DIR})
  set_tests_properties(e2e.check_form PROPERTIES ENVIRONMENT "${_e2e_env}" TIMEOUT 180)
endif()

if(TARGET kvlchk AND TARGET rizoda AND TARGET kvlchk-reconcile)
  # The stocktake results window on a library the tools build; leaves the
  # screenshot stocktake_results.png in the build directory.
  add_test(NAME e2e.stocktake_results
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/stocktake_results.sh
            $<TARGET_FILE:kvlchk> $<TARGET_FILE:rizoda> $<TARGET_FILE:kvlchk-reconcile>
            $<TARGET_FILE:kvl_grab_window> ${PROJECT_BINARY_DIR})
  set_tests_properties(e2e.stocktake_results PROPERTIES ENVIRONMENT "${_e2e_env}" TIMEOUT 180)
endif()

if(TARGET kvlchk AND TARGET rizoda)
  # The program run from a read-only directory, as an installed one is.
  add_test(NAME e2e.readonly_program_dir
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/readonly_program_dir.sh
            $<TARGET_FILE:kvlchk> $<TARGET_FILE:rizoda> $<TARGET_FILE:kvl_test_updater>
            ${PROJECT_BINARY_DIR})
  set_tests_properties(e2e.readonly_program_dir PROPERTIES ENVIRONMENT "${_e2e_env}" TIMEOUT 180
    SKIP_RETURN_CODE 77)
endif()
