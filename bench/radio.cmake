ostrela_add_bench(radio ${CMAKE_CURRENT_LIST_DIR}/radio_bench.cpp DEPS ostrela_radio)
# The input stage on a 2 MS/s recording: the whole stage against the same reads
# and the mixer alone, and each step by itself.
ostrela_add_bench(input_stage ${CMAKE_CURRENT_LIST_DIR}/input_stage_bench.cpp DEPS ostrela_radio ostrela_synth)
ostrela_add_bench(processing_stage ${CMAKE_CURRENT_LIST_DIR}/processing_stage_bench.cpp DEPS ostrela_radio)
