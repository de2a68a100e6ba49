# The logbook store: loading, saving and a log added to a logbook of 10000
# logs; at 100000 logs an import of as many, and Find in Logbook's search and
# list.
ostrela_add_bench(logbook ${CMAKE_CURRENT_LIST_DIR}/logbook_bench.cpp DEPS ostrela_logbook ostrela_panels)
