# The log export of 100000 logs: ODS against deflating its content.xml alone,
# CSV against writing its bytes alone.
find_package(ZLIB REQUIRED)
ostrela_add_bench(log_export ${CMAKE_CURRENT_LIST_DIR}/log_export_bench.cpp DEPS ostrela_logbook ZLIB::ZLIB)
target_compile_definitions(bench_log_export PRIVATE OSTRELA_BUILD_TREE="${CMAKE_BINARY_DIR}")
add_dependencies(bench_log_export ostrela_resources)
