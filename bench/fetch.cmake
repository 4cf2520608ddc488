# fetchall of 1M rows x 10 integer columns through a cursor, from an
# in-process peer over loopback, against reading the same row blocks off a
# socket and walking their items raw, and against making and freeing the
# values fetchall hands out, with nothing read.
zorvo_add_bench(fetch_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fetch_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/fetch_values_floor.cpp
  LIBS zorvocore_static)
target_include_directories(fetch_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
