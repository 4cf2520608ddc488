# Message buffers: building and parsing a native request and walking a 64 KB
# row block, against msgpack-c on the same values, and the receive buffer's
# memory when large and small messages alternate.
find_package(msgpack CONFIG REQUIRED)
zorvo_add_bench(buffers_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/buffers_bench.cpp
                LIBS zorvocore_static msgpackc)
