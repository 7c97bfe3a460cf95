target_sources(nuvex_core PRIVATE
  model/cfg_rows.cpp
  model/chunk_builder.cpp
  model/depth_filter.cpp
  model/error_patterns.cpp
  model/grid_kernels.cpp
  model/grid_pass.cpp
  model/nuvex_model.cpp
  model/pair_collector.cpp
  model/pair_store.cpp
  model/pair_walk.cpp
  model/point_table.cpp
  model/qual_cfg.cpp
  model/spectrum_likelihood.cpp
  model/spill_file.cpp
)
