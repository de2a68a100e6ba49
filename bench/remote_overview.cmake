# The overview as tablets get it: a tile and a screen of tiles against
# deflating their pixels, and the model, its reuse test and its time axis.
ostrela_add_bench(remote_overview ${CMAKE_CURRENT_LIST_DIR}/remote_overview_bench.cpp DEPS ostrela_remote)
