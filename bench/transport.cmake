# Transport library: loopback round trips and bulk transfers, plain and TLS,
# each against the same exchange done with raw sockets or raw OpenSSL.
zorvo_add_bench(transport_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport_bench.cpp
  LIBS tavoconnect_static)
target_include_directories(transport_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(transport_bench PRIVATE
  ZORVO_TEST_SUPPORT_DIR="${CMAKE_SOURCE_DIR}/tests/support")
