# The gateway's signature cache: a cache hit by exact names against the floor
# of integer keys alone.
zorvo_add_bench(metacache_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/metacache_bench.cpp
                LIBS zorvocore_static)
