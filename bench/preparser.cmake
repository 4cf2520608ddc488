# Pre-parses per second against SQLite's sqlite3_complete scanning the same
# texts (benchmark only; Debian libsqlite3-dev).
find_package(SQLite3 REQUIRED)
zorvo_add_bench(preparser_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/preparser_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/preparser_floor.cpp
  LIBS zorvocore_static SQLite::SQLite3)
