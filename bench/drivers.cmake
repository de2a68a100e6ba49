ostrela_add_bench(drivers ${CMAKE_CURRENT_LIST_DIR}/drivers_bench.cpp
  DEPS perseus_driver_objects rsr200_driver_objects airspy_driver_objects winradio_driver_objects
  sdrplay_driver_objects fake_usb fake_airspy fake_sdrplay Threads::Threads)
set_target_properties(bench_drivers PROPERTIES CXX_STANDARD 17)
target_include_directories(bench_drivers PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/drivers)
add_dependencies(bench_drivers winradio_fakes)
target_compile_definitions(bench_drivers PRIVATE OSTRELA_TEST_FAKES_DIR="$<TARGET_FILE_DIR:fake_g33ddc>")
