# Request and reply streams: small native round trips through OutStream and
# InStream against the same bytes sent and received with raw send/recv, both
# against one in-process peer that answers at once.
zorvo_add_bench(streams_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/streams_bench.cpp
                LIBS zorvocore_static)
target_include_directories(streams_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
