# The log export of 100000 logs: ODS against deflating its content.xml alone,
# CSV against writing its bytes alone; user names by QTH over QTHs aimed at
# a fixed-seed hash against random ones.
find_package(ZLIB REQUIRED)
ostrela_add_bench(log_export ${CMAKE_CURRENT_LIST_DIR}/log_export_bench.cpp DEPS ostrela_logbook ZLIB::ZLIB)
target_compile_definitions(bench_log_export PRIVATE OSTRELA_BUILD_TREE="${CMAKE_BINARY_DIR}")
add_dependencies(bench_log_export ostrela_resources)
target_include_directories(bench_log_export PRIVATE ${CMAKE_SOURCE_DIR}/tests)
