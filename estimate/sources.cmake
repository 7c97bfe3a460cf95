target_sources(nuvex_core PRIVATE
  estimate/gsl_simplex.cpp
  estimate/find_mle.cpp
  estimate/grid_refine.cpp
  estimate/block_bootstrap.cpp
  estimate/curve_set.cpp
  estimate/curve_file.cpp
  estimate/rho_windows.cpp
  estimate/curve_spline.cpp
  estimate/model_interval.cpp
  estimate/genome_curves.cpp
  estimate/curve_line.cpp
  estimate/sample_curves.cpp
)
