# The main window's start-up: from process start to the end of the late
# start-up and to the first picture of a 10-hour analysis on screen.
ostrela_add_bench(window ${CMAKE_CURRENT_LIST_DIR}/window_bench.cpp DEPS ostrela_window)
target_include_directories(bench_window PRIVATE ${CMAKE_SOURCE_DIR}/tests)

# Click-to-audio through the window: a click on the overview of a 10-hour
# analysis to the first audio block, through the real radio processes.
ostrela_add_bench(window_click ${CMAKE_CURRENT_LIST_DIR}/window_click_bench.cpp DEPS ostrela_window ostrela_synth Qt6::Test)
target_include_directories(bench_window_click PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests)

# The window's memory once the Database panel has loaded a huge MWLIST
# database, against the window without it and the file's size.
ostrela_add_bench(window_station_list ${CMAKE_CURRENT_LIST_DIR}/window_station_list_bench.cpp
  DEPS ostrela_window ostrela_station_lists)
