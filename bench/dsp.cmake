ostrela_add_bench(dsp ${CMAKE_CURRENT_LIST_DIR}/dsp_bench.cpp DEPS ostrela_dsp)
