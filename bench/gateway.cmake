# Gateway server: requests that call into the host (package loading) against
# the echo request (no body read, no host call), on one and on eight server
# connections at once to one in-process gateway; calls per second.
zorvo_add_bench(gateway_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gateway_bench.cpp
                LIBS zorvocore_static)
target_include_directories(gateway_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(gateway_bench PRIVATE ZORVO_TEST_SUPPORT_DIR="${CMAKE_SOURCE_DIR}/tests/support")
