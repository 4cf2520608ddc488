# List item codec: writing and reading a mixed list and one large text item,
# against msgpack-c on the same values and memcpy of the encoded bytes.
find_package(msgpack CONFIG REQUIRED)
zorvo_add_bench(listitems_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/listitems_bench.cpp
                LIBS zorvocore_static msgpackc)
