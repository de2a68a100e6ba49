ostrela_add_bench(live_source ${CMAKE_CURRENT_LIST_DIR}/live_source_bench.cpp DEPS ostrela_devices)
add_dependencies(bench_live_source ostrelatest_real)
target_compile_definitions(bench_live_source PRIVATE
  OSTRELA_TEST_SOAPY_MODULES="${CMAKE_BINARY_DIR}/tests/soapy_modules")
