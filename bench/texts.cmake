# Boxes and the status line quoting what a user typed (10 000 and 1 000 000
# characters, with and without blanks) against the same box for a short
# text and one font-metrics pass over the text.
ostrela_add_bench(texts ${CMAKE_CURRENT_LIST_DIR}/texts_bench.cpp DEPS ostrela_ui ostrela_logbook ostrela_analysis)
target_compile_definitions(bench_texts PRIVATE OSTRELA_BUILD_TREE="${CMAKE_BINARY_DIR}")
add_dependencies(bench_texts ostrela_resources)
