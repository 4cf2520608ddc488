# Free-standing lists and value conversions, each beside the raw codec or
# parser call it is built on.
zorvo_add_bench(tavolist_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/tavolist_bench.cpp LIBS zorvocore_static)
