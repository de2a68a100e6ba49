# The main window's start-up: from process start to the end of the late
# start-up and to the first picture of a 10-hour analysis on screen.
ostrela_add_bench(window ${CMAKE_CURRENT_LIST_DIR}/window_bench.cpp DEPS ostrela_window)
