nuvex_add_bench(nuvex_model_bench ${CMAKE_CURRENT_LIST_DIR}/model_bench.cpp)
