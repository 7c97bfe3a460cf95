target_sources(nuvex_core PRIVATE
  estimate/gsl_simplex.cpp
  estimate/find_mle.cpp
  estimate/grid_refine.cpp
)
