target_sources(nuvex_core PRIVATE
  cli/options.cpp
  cli/run_driver.cpp
  cli/run_settings.cpp
  cli/block_outputs.cpp
  cli/progress.cpp
  cli/result_writer.cpp
  cli/data_checks.cpp
  cli/overflow_dump.cpp
)
