# Native access: native calls through TAVO::execute on one connection
# against a raw send/recv ping-pong of the very same bytes, both against one
# in-process peer that answers at once.
zorvo_add_bench(native_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/native_bench.cpp
                LIBS zorvocore_static)
target_include_directories(native_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
