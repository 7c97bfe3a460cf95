nuvex_add_test(nuvex_cli_tests
  cli/options_test.cpp
  cli/command_line_test.cpp
  cli/progress_test.cpp
  cli/fs_dist_file_test.cpp
  cli/run_test.cpp
  cli/engine_run_test.cpp
)
# The engine runs make their sample and table with the project's tools.
add_dependencies(nuvex_cli_tests nuvex-sim nuvex-lktable)
target_compile_definitions(nuvex_cli_tests PRIVATE
  NUVEX_SIM_BINARY="$<TARGET_FILE:nuvex-sim>"
  NUVEX_LKTABLE_BINARY="$<TARGET_FILE:nuvex-lktable>")
