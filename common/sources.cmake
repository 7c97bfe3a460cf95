target_sources(nuvex_core PRIVATE
  common/nuvex_assert.cpp
  common/parallel.cpp
  common/params.cpp
  common/settings.cpp
)
