# A batch of 100k rows x 5 parameters written into a request (rows/s and
# bytes per row) against the list writer alone writing the same values, and
# a repeated execute's pre-parse from the cache against a fresh parse.
zorvo_add_bench(execute_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/execute_bench.cpp LIBS zorvocore_static)
