# Decoding of 8-bit server text into wide text, against a plain widening loop
# and against one iconv call over the same bytes.
zorvo_add_bench(charset_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/charset_bench.cpp LIBS zorvocore_static)
