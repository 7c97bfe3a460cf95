nuvex_add_test(nuvex_cli_tests
  cli/options_test.cpp
  cli/command_line_test.cpp
)
