# The logbook store: loading, saving and a log added to a logbook of 10000
# logs; at 100000 logs an import of as many, and Find in Logbook's search and
# list; one log imported into 30000 whose stations are aimed at a
# fixed-seed hash, against random stations.
ostrela_add_bench(logbook ${CMAKE_CURRENT_LIST_DIR}/logbook_bench.cpp DEPS ostrela_logbook ostrela_panels)
target_include_directories(bench_logbook PRIVATE ${CMAKE_SOURCE_DIR}/tests)
