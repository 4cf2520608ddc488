# The protocol log: throughput of logged message bodies, and the cost of a
# log call while logging is off.
zorvo_add_bench(logfile_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/logfile_bench.cpp
                LIBS zorvocore_static)
