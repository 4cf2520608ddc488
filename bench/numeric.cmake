# Number text conversions against std::from_chars / std::to_chars.
zorvo_add_bench(numeric_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/numeric_bench.cpp LIBS zorvocore_static)
