nuvex_add_test(nuvex_cli_tests
  cli/options_test.cpp
  cli/run_settings_test.cpp
  cli/command_line_test.cpp
  cli/progress_test.cpp
  cli/result_writer_test.cpp
  cli/run_test.cpp
  cli/engine_run_test.cpp
)
# The engine runs make their sample and table with the project's tools.
add_dependencies(nuvex_cli_tests nuvex-sim nuvex-lktable)
target_compile_definitions(nuvex_cli_tests PRIVATE
  NUVEX_SIM_BINARY="$<TARGET_FILE:nuvex-sim>"
  NUVEX_LKTABLE_BINARY="$<TARGET_FILE:nuvex-lktable>")

# Bad input through the real binary, on a table made by nuvex-lktable.
nuvex_add_test(nuvex_bad_input_tests
  cli/bad_input_test.cpp
)
add_dependencies(nuvex_bad_input_tests nuvex-lktable)
target_compile_definitions(nuvex_bad_input_tests PRIVATE
  NUVEX_LKTABLE_BINARY="$<TARGET_FILE:nuvex-lktable>")
