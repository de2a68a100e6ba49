ostrela_add_bench(radio ${CMAKE_CURRENT_LIST_DIR}/radio_bench.cpp DEPS ostrela_radio)
# The input stage on a 2 MS/s recording: the whole stage against the same reads
# and the mixer alone, and each step by itself.
ostrela_add_bench(input_stage ${CMAKE_CURRENT_LIST_DIR}/input_stage_bench.cpp DEPS ostrela_radio ostrela_synth)
ostrela_add_bench(processing_stage ${CMAKE_CURRENT_LIST_DIR}/processing_stage_bench.cpp DEPS ostrela_radio)
# The output stage per audio block, against its AGC and its bandpass alone.
ostrela_add_bench(output_stage ${CMAKE_CURRENT_LIST_DIR}/output_stage_bench.cpp DEPS ostrela_radio)
# The whole chain unpaced through ostrela-play against its soxr resampling alone.
add_executable(bench_play_chain ${CMAKE_CURRENT_LIST_DIR}/play_chain_bench.cpp)
set_target_properties(bench_play_chain PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_include_directories(bench_play_chain PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(bench_play_chain PRIVATE ostrela_play ostrela_synth benchmark::benchmark)
add_dependencies(bench bench_play_chain)
# The IF cleaners per 50 ms block at the AM IF, each against its FFTs, and
# the FM co-channel eliminator at the FM IF.
ostrela_add_bench(cleaners ${CMAKE_CURRENT_LIST_DIR}/cleaners_bench.cpp DEPS ostrela_radio ostrela_rds_synth)
# A play's start on a sound device through the sound process against
# PortAudio in the stage's own process, as before it.
add_executable(bench_sound_start ${CMAKE_CURRENT_LIST_DIR}/sound_start_bench.cpp)
set_target_properties(bench_sound_start PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_include_directories(bench_sound_start PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(bench_sound_start PRIVATE ostrela_radio benchmark::benchmark)
add_dependencies(bench bench_sound_start)
