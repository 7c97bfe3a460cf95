# The whole-metagenome workflow: its planning and plot without snakemake
# (plan_test.py), and end to end by Snakemake on data simulated at test time
# (workflow_test.py; skipped, exit status 77, where snakemake is not installed).
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME workflow_plan_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/plan_test.py ${CMAKE_SOURCE_DIR})
  add_test(NAME workflow_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/workflow_test.py
            ${CMAKE_SOURCE_DIR} $<TARGET_FILE_DIR:nuvex>)
else()
  add_test(NAME workflow_plan_test COMMAND sh -c "echo 'python3 is not installed: workflow plan test skipped'; exit 77")
  add_test(NAME workflow_test COMMAND sh -c "echo 'python3 is not installed: workflow test skipped'; exit 77")
endif()
set_tests_properties(workflow_plan_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
set_tests_properties(workflow_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
