# The whole-metagenome workflow: its planning and plot without snakemake
# (plan_test.py), end to end by Snakemake on data simulated at test time
# (workflow_test.py), installed into a temporary prefix and run from there
# (install_test.py), and through the SLURM profile on a one-node cluster
# started by the test (slurm_test.py). A test that cannot run exits with
# status 77 and says why (no snakemake, no SLURM).
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME workflow_plan_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/plan_test.py ${CMAKE_SOURCE_DIR})
  add_test(NAME workflow_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/workflow_test.py
            ${CMAKE_SOURCE_DIR} $<TARGET_FILE_DIR:nuvex>)
  # The workflow is installed with the tools.
  if(NUVEX_BUILD_TOOLS)
    add_test(NAME workflow_install_test
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/install_test.py
              ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  else()
    add_test(NAME workflow_install_test COMMAND sh -c "echo 'NUVEX_BUILD_TOOLS is off: the workflow is not installed'; exit 77")
  endif()
  add_test(NAME workflow_slurm_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/slurm_test.py
            ${CMAKE_SOURCE_DIR} $<TARGET_FILE_DIR:nuvex>)
else()
  foreach(name workflow_plan_test workflow_test workflow_install_test workflow_slurm_test)
    add_test(NAME ${name} COMMAND sh -c "echo 'python3 is not installed: ${name} skipped'; exit 77")
  endforeach()
endif()
set_tests_properties(workflow_plan_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
set_tests_properties(workflow_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
set_tests_properties(workflow_install_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
# One cluster at a time on the machine, and it takes both cores' worth of jobs.
set_tests_properties(workflow_slurm_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900 RUN_SERIAL TRUE)
