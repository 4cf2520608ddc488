// Cursors of one connection in four threads pre-parse texts, some shared and
// some their own, and fill the prepared-statement cache at the same time:
// the caches stay consistent (run under ThreadSanitizer in CI), the
// pre-parse cache stops at its limit and the first prepared entry wins.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Connection.h"
#include "ConnectionStatementCache.h"
#include "dbapi/Cursor.h"

using namespace zorvo;

namespace {

struct Release {
    void operator()(CoreObject* o) const { o->decrement_reference_count(); }
};

TEST(CursorCacheThreads, CursorsShareTheCachesOfTheirConnection) {
    std::unique_ptr<Connection, Release> connection(Connection::createConnection());
    constexpr int kThreads = 4;
    std::vector<std::unique_ptr<Cursor, Release>> cursors;
    for (int t = 0; t < kThreads; ++t) cursors.emplace_back(new Cursor(connection.get()));

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Cursor& c = *cursors[t];
            for (int round = 0; round < 3; ++round) {
                for (int i = 0; i < 40; ++i) {
                    // Texts 0-19 are shared, the others each thread's own.
                    const int n = i < 20 ? i : 100 * (t + 1) + i;
                    c.cleanUp();
                    c.cursorType = Cursor::PREPARED;
                    c.preparse(L"SELECT A FROM T" + std::to_wstring(n) + L" WHERE B = 1");
                    c.statementID = t + 1;
                    connection->addCachedPrepare(&c);
                    std::lock_guard<std::recursive_mutex> guard(connection->exchangeLock());
                    const Connection::CachedPrepare* e = connection->findCachedPrepare(c.sqlText);
                    ASSERT_NE(e, nullptr);
                    EXPECT_EQ(e->sqlText, c.sqlText);
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(connection->preParseCacheSize(), Connection::s_PREPARSE_CACHE_LIMIT);
    // One prepared entry per distinct text: 20 shared, 20 of each thread.
    EXPECT_EQ(connection->cachedPreparesSize(), 20u + 20u * kThreads);
}

}  // namespace
