ostrela_add_bench(radio ${CMAKE_CURRENT_LIST_DIR}/radio_bench.cpp DEPS ostrela_radio)
# The input stage on a 2 MS/s recording: the whole stage against the same reads
# and the mixer alone, and each step by itself.
ostrela_add_bench(input_stage ${CMAKE_CURRENT_LIST_DIR}/input_stage_bench.cpp DEPS ostrela_radio ostrela_synth)
# The output stage per audio block, against its AGC and its bandpass alone.
ostrela_add_bench(output_stage ${CMAKE_CURRENT_LIST_DIR}/output_stage_bench.cpp DEPS ostrela_radio)
