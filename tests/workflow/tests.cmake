# The whole-metagenome workflow, run end to end by Snakemake on data simulated
# at test time; skipped (exit status 77) where snakemake is not installed.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME workflow_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/workflow_test.py
            ${CMAKE_SOURCE_DIR} $<TARGET_FILE_DIR:nuvex>)
else()
  add_test(NAME workflow_test COMMAND sh -c "echo 'python3 is not installed: workflow test skipped'; exit 77")
endif()
set_tests_properties(workflow_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
