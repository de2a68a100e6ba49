ostrela_add_bench(queue ${CMAKE_CURRENT_LIST_DIR}/queue_bench.cpp DEPS ostrela_runtime)
