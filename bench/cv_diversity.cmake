# Carrier views drawn with the two channels combined: a 10-hour view at 10 s
# (3600 rows of 2000 bins) combined from its diversity data, against reading
# and decoding the data alone and against drawing the stored rows.
ostrela_add_bench(cv_diversity ${CMAKE_CURRENT_LIST_DIR}/cv_diversity_bench.cpp DEPS ostrela_carrierview)
