target_sources(nuvex_core PRIVATE
  cli/options.cpp
  cli/run_driver.cpp
  cli/run_settings.cpp
  cli/block_outputs.cpp
  cli/fs_dist_file.cpp
  cli/progress.cpp
  cli/result_writer.cpp
  cli/input_file.cpp
  cli/data_checks.cpp
)
