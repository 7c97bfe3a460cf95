target_sources(nuvex_core PRIVATE
)
