ostrela_add_bench(drivers ${CMAKE_CURRENT_LIST_DIR}/drivers_bench.cpp
  DEPS perseus_driver_objects rsr200_driver_objects airspy_driver_objects fake_usb fake_airspy Threads::Threads)
set_target_properties(bench_drivers PROPERTIES CXX_STANDARD 17)
target_include_directories(bench_drivers PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/drivers)
