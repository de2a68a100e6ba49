# The analysis companion file: saving an analysis's user data.
ostrela_add_bench(info_data ${CMAKE_CURRENT_LIST_DIR}/info_data_bench.cpp DEPS ostrela_analysis)
