# ostrelalib readers against plain pread, mixers, loops and the FM trellis.
ostrela_add_bench(ostrelalib ${CMAKE_CURRENT_LIST_DIR}/ostrelalib_bench.cpp DEPS ostrelalib)
