# CPU of imports over the whole process tree: per worker start, per f10k line,
# a whole batch import of an 8-minute recording against numpy, and the wall
# time of a 26 s import against its CPU time.
ostrela_add_bench(import_cpu ${CMAKE_CURRENT_LIST_DIR}/import_cpu_bench.cpp
  DEPS ostrela_analysis ostrela_synth)
target_compile_definitions(bench_import_cpu PRIVATE OSTRELA_EXECUTABLE="$<TARGET_FILE:ostrela>"
  OSTRELA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(bench_import_cpu ostrela)
