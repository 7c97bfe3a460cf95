target_sources(nuvex_core PRIVATE
  cli/options.cpp
  cli/run_driver.cpp
  cli/block_outputs.cpp
  cli/fs_dist_file.cpp
  cli/progress.cpp
)
