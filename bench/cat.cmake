# The CAT serial output: a tick with nothing changed, and the command reader.
ostrela_add_bench(cat ${CMAKE_CURRENT_LIST_DIR}/cat_bench.cpp DEPS ostrela_player)
target_include_directories(bench_cat PRIVATE ${CMAKE_SOURCE_DIR}/tests)
