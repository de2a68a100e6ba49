# Exported overview pages of 10-hour analyses: drawing and PNG encoding.
ostrela_add_bench(export ${CMAKE_CURRENT_LIST_DIR}/export_bench.cpp DEPS ostrela_overview)
