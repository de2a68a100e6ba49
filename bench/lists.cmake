# Lists whose length is the user's: the window's worst gap while the QTH
# Manager and the live dialog's Presets page open over large lists, while a
# location or a preset is saved among them, and while the file browser and
# the recording selection open a large folder, as ratios of a large list to
# a small one.
ostrela_add_bench(lists ${CMAKE_CURRENT_LIST_DIR}/lists_bench.cpp DEPS ostrela_panels ostrela_livedialog)
