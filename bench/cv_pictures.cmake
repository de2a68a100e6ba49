# Carrier-view pictures of a 10-hour view at 10 s (3600 rows of 2000 bins):
# composing the whole picture at each y zoom, one and both channels, and
# the cost of a row a growing view gains on screen.
ostrela_add_bench(cv_pictures ${CMAKE_CURRENT_LIST_DIR}/cv_pictures_bench.cpp DEPS ostrela_carrierview)
