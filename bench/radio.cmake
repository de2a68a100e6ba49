ostrela_add_bench(radio ${CMAKE_CURRENT_LIST_DIR}/radio_bench.cpp DEPS ostrela_radio)
