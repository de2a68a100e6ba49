ostrela_add_bench(radio ${CMAKE_CURRENT_LIST_DIR}/radio_bench.cpp DEPS ostrela_radio)
ostrela_add_bench(processing_stage ${CMAKE_CURRENT_LIST_DIR}/processing_stage_bench.cpp DEPS ostrela_radio)
