target_sources(nuvex_core PRIVATE
  model/error_patterns.cpp
  model/nuvex_model.cpp
  model/pair_cache.cpp
  model/pair_walk.cpp
  model/qual_cfg.cpp
)
