# Carrier views for tablets: composing a view as an opening does, against
# reading its stored rows alone; its PNG tiles against deflate alone.
ostrela_add_bench(remote_carrier ${CMAKE_CURRENT_LIST_DIR}/remote_carrier_bench.cpp DEPS ostrela_remote)
