nuvex_add_test(nuvex_cli_tests
  cli/options_test.cpp
  cli/command_line_test.cpp
  cli/progress_test.cpp
  cli/result_writer_test.cpp
  cli/fs_dist_file_test.cpp
  cli/run_test.cpp
)
