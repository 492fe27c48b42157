/*
 * Drives a QueryCache against a scripted server and checks what its observers see: paging,
 * freshness, retries, expiry, removal and invalidation by key prefix. A test fills in a Script,
 * wraps it with fetcherFor() and hands it to watch(), then runs the event loop until the observer
 * has settled. The script records each request, so a test can tell cached rows from fetched ones.
 * Freshness follows a clock that the fixture moves by hand, while retry delays and the kept time
 * run in real time, so pauses are chosen against those short delays.
 */
#include "base/QueryCache.h"

#include "TestSupport.h"

#include <QSignalSpy>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// A scripted server behind a fetcher: what each page answers, how long it takes, and what was asked.
struct Script {
    // Twenty items make a full page, so by default there is always a next page.
    std::function<int(int page)> itemsOn = [](int) { return 20; };
    // The attempt number starts at 0 and is counted for each page separately.
    std::function<bool(int page, int attempt)> failsOn = [](int, int) { return false; };
    // With a delay above zero the fetcher suspends, so watch() returns while the query is still
    // fetching and a test can attach its spies before the first page lands.
    std::chrono::milliseconds delay{1}; // answers arrive later, as over a network
    // One entry per request in the order made, retries included: {1, 1} means that page 1 was
    // asked for twice.
    QList<int> asked;
    QHash<int, int> attempts;
};

// The fetcher keeps a reference to the script, not a copy, so the script has to outlive each fetch
// that is still running. It also means that a test may change the script after watch() and the
// next request follows the change.
QueryCache::PageFetcher fetcherFor(Script& script) {
    return [&script](int page) -> QCoro::Task<QueryPage> {
        // A coroutine lambda's captures live in the lambda object and not in the coroutine frame.
        // The local pointer is in the frame, so it stays valid after the suspension below even if
        // the lambda is gone by then.
        Script* s = &script;
        s->asked.append(page);
        // The old value is taken before the increment, so the first request for a page is attempt
        // 0.
        const int attempt = s->attempts[page]++;
        if (s->delay.count() > 0)
            co_await QCoro::sleepFor(s->delay);
        if (s->failsOn(page, attempt))
            throw QueryError(QStringLiteral("Exception: 第") + QString::number(page) +
                             QStringLiteral("页失败"));
        QueryPage result;
        result.itemCount = s->itemsOn(page);
        // Each item carries its page: page 3 starts at 3000, so a test can tell from one value
        // which page the rows came from.
        QList<int> items;
        for (int i = 0; i < result.itemCount; ++i)
            items.append(page * 1000 + i);
        result.items = items;
        // A page with fewer than 20 items ends the listing. A page with exactly 20 does not, even
        // if nothing follows it.
        result.hasMore = result.itemCount >= 20;
        co_return result;
    };
}

class QueryCacheTest : public ::testing::Test {
protected:
    // Shortens the real-time delays and leaves freshFor and retries at their defaults of 300 s and
    // 3. The clock reads m_now through the fixture, so data ages only when a test adds to m_now.
    QueryCache::Policy policy() {
        QueryCache::Policy p;
        p.retryDelay = 5ms;
        p.keptFor = 60ms;
        p.clock = [this] { return m_now; };
        return p;
    }

    // True after a failure as well as after a success, so tests check the status separately.
    static bool settled(const QueryObserver& o) { return !o.state().isFetching; }

    std::chrono::milliseconds m_now{1000};
    const QueryKey m_key{"files", "-1", "0", ""};
};

TEST_F(QueryCacheTest, DefaultsAreTheStartUpPolicy) {
    const QueryCache cache;
    EXPECT_EQ(cache.policy().freshFor, 300s);
    EXPECT_EQ(cache.policy().keptFor, 1800s);
    EXPECT_EQ(cache.policy().retries, 3);
    EXPECT_EQ(cache.policy().retryDelay, 1500ms);
}

// Pages of 20, 20 and 5 items give 45 in total, and the third ends the listing because it is
// short.
TEST_F(QueryCacheTest, PagesAreAppendedUntilOneIsShort) {
    QueryCache cache(policy());
    Script script;
    script.itemsOn = [](int page) { return page < 3 ? 20 : 5; };
    auto observer = cache.watch(m_key, fetcherFor(script));
    // The spies are attached after watch(), which is early enough because the first page arrives
    // only once the event loop runs.
    QSignalSpy appended(observer.get(), &QueryObserver::pageAppended);
    QSignalSpy reset(observer.get(), &QueryObserver::pagesReset);
    EXPECT_TRUE(observer->state().isFetching);
    EXPECT_EQ(observer->state().status, QueryStatus::Pending);
    ASSERT_TRUE(waitUntil([&] { return settled(*observer); }));
    EXPECT_EQ(observer->state().status, QueryStatus::Success);
    EXPECT_TRUE(observer->state().hasNextPage());
    EXPECT_EQ(observer->state().nextPageNumber(), 2);

    EXPECT_TRUE(observer->fetchNextPage());
    EXPECT_TRUE(observer->state().isFetchingNextPage);
    EXPECT_FALSE(observer->fetchNextPage()) << "one fetch at a time";
    ASSERT_TRUE(waitUntil([&] { return settled(*observer); }));
    EXPECT_TRUE(observer->fetchNextPage());
    ASSERT_TRUE(waitUntil([&] { return settled(*observer); }));

    const QueryState& state = observer->state();
    ASSERT_EQ(state.pages.size(), 3);
    EXPECT_EQ(state.pages[2].number, 3);
    EXPECT_EQ(state.pages[2].itemsAs<QList<int>>().first(), 3000);
    EXPECT_EQ(state.itemCount, 45);
    EXPECT_FALSE(state.hasNextPage());
    EXPECT_FALSE(observer->fetchNextPage()) << "a short page ends the listing";
    EXPECT_EQ(script.asked, (QList<int>{1, 2, 3}));
    ASSERT_EQ(appended.size(), 3);
    // The signal's argument is the page's index from 0, so the page with number 3 is reported as
    // 2.
    EXPECT_EQ(appended[2][0].toInt(), 2);
    EXPECT_EQ(reset.size(), 0) << "appending never resets the rows";
}

// Page 1 is full, so a next page is assumed. The empty answer for page 2 leaves the count at 20
// and ends the listing.
TEST_F(QueryCacheTest, AFullLastPageLeadsToOneMoreRequestThatMayBeEmpty) {
    QueryCache cache(policy());
    Script script;
    script.itemsOn = [](int page) { return page == 1 ? 20 : 0; };
    auto observer = cache.watch(m_key, fetcherFor(script));
    ASSERT_TRUE(waitUntil([&] { return settled(*observer); }));
    ASSERT_TRUE(observer->fetchNextPage());
    ASSERT_TRUE(waitUntil([&] { return settled(*observer); }));
    EXPECT_EQ(observer->state().itemCount, 20);
    EXPECT_FALSE(observer->state().hasNextPage());
    EXPECT_EQ(script.asked, (QList<int>{1, 2}));
}

TEST_F(QueryCacheTest, FreshDataIsShownAgainWithoutARequestAndStaleDataIsFetchedAgain) {
    QueryCache cache(policy());
    Script script;
    {
        auto observer = cache.watch(m_key, fetcherFor(script));
        ASSERT_TRUE(waitUntil([&] { return settled(*observer); }));
        ASSERT_TRUE(observer->fetchNextPage());
        ASSERT_TRUE(waitUntil([&] { return settled(*observer); }));
    }
    // 299 s is just inside the 300 s of freshness. Moving this clock does not use up the 60 ms
    // kept time, so the unwatched entry is still there to be watched again.
    m_now += 299s;
    {
        auto observer = cache.watch(m_key, fetcherFor(script));
        EXPECT_FALSE(observer->state().isFetching);
        EXPECT_EQ(observer->state().pages.size(), 2);
    }
    EXPECT_EQ(script.asked.size(), 2);

    m_now += 2s; // 301 s after the last fetch
    auto observer = cache.watch(m_key, fetcherFor(script));
    // Fetching again is expected to end in one reset for both pages, not in one signal per page.
    QSignalSpy reset(observer.get(), &QueryObserver::pagesReset);
    EXPECT_TRUE(observer->state().isFetching);
    EXPECT_EQ(observer->state().pages.size(), 2) << "the stale rows stay on screen meanwhile";
    ASSERT_TRUE(waitUntil([&] { return settled(*observer); }));
    EXPECT_EQ(script.asked, (QList<int>{1, 2, 1, 2})) << "every cached page is fetched again";
    EXPECT_EQ(reset.size(), 1);
}

TEST_F(QueryCacheTest, AFailedAttemptIsRetriedThreeTimesThenTheQueryFails) {
    QueryCache cache(policy());
    Script script;
    script.failsOn = [](int, int) { return true; };
    auto observer = cache.watch(m_key, fetcherFor(script));
    ASSERT_TRUE(waitUntil([&] { return settled(*observer); }));
    // One first attempt and three retries make four requests, which is also the failure count.
    EXPECT_EQ(script.asked, (QList<int>{1, 1, 1, 1}));
    EXPECT_EQ(observer->state().status, QueryStatus::Error);
    EXPECT_EQ(observer->state().failureCount, 4);
    EXPECT_EQ(observer->state().errorText, "Exception: 第1页失败");
    EXPECT_TRUE(observer->state().pages.isEmpty());
}

TEST_F(QueryCacheTest, ARetryThatSucceedsClearsTheFailure) {
    QueryCache cache(policy());
    Script script;
    // Attempts 0 and 1 fail and attempt 2 succeeds, so three requests are made, within the limit
    // of four.
    script.failsOn = [](int, int attempt) { return attempt < 2; };
    auto observer = cache.watch(m_key, fetcherFor(script));
    ASSERT_TRUE(waitUntil([&] { return settled(*observer); }));
    EXPECT_EQ(script.asked.size(), 3);
    EXPECT_EQ(observer->state().status, QueryStatus::Success);
    EXPECT_TRUE(observer->state().errorText.isEmpty());
}

TEST_F(QueryCacheTest, RetriesWaitTheRetryDelay) {
    auto p = policy();
    p.retries = 1;
    p.retryDelay = 150ms;
    QueryCache cache(p);
    Script script;
    script.failsOn = [](int, int) { return true; };
    QElapsedTimer clock;
    clock.start();
    auto observer = cache.watch(m_key, fetcherFor(script));
    ASSERT_TRUE(waitUntil([&] { return settled(*observer); }));
    EXPECT_EQ(script.asked.size(), 2);
    // One retry means one wait of 150 ms. The bound is 140 so that a timer firing slightly early
    // does not fail the test.
    EXPECT_GE(clock.elapsed(), 140);
}

TEST_F(QueryCacheTest, AFailedNextPageKeepsTheRowsFetchedBefore) {
    QueryCache cache(policy());
    Script script;
    // Page 2 fails on each attempt, so the retries run out. The query then has the status Error
    // and still holds page 1: an error does not mean that there are no rows.
    script.failsOn = [](int page, int) { return page == 2; };
    auto observer = cache.watch(m_key, fetcherFor(script));
    ASSERT_TRUE(waitUntil([&] { return settled(*observer); }));
    ASSERT_TRUE(observer->fetchNextPage());
    ASSERT_TRUE(waitUntil([&] { return settled(*observer); }));
    EXPECT_EQ(observer->state().status, QueryStatus::Error);
    EXPECT_EQ(observer->state().pages.size(), 1);
    EXPECT_EQ(observer->state().errorText, "Exception: 第2页失败");
}

TEST_F(QueryCacheTest, AnUnwatchedQueryIsDroppedAfterItsKeptTime) {
    QueryCache cache(policy());
    Script script;
    const QueryKey other{"recycle", "0"};
    // This observer lives until the end of the test, which is what keeps its entry in the cache.
    auto watched = cache.watch(other, fetcherFor(script));
    {
        auto observer = cache.watch(m_key, fetcherFor(script));
        ASSERT_TRUE(waitUntil([&] { return settled(*observer) && settled(*watched); }));
    }
    EXPECT_TRUE(cache.contains(m_key));
    ASSERT_TRUE(waitUntil([&] { return !cache.contains(m_key); }, 2000));
    // Longer than the 60 ms kept time, so a watched entry that was wrongly put on the same timer
    // would be gone by the check.
    test::spin(100);
    EXPECT_TRUE(cache.contains(other)) << "a watched query stays";
}

TEST_F(QueryCacheTest, WatchingAgainBeforeTheKeptTimeKeepsTheQuery) {
    QueryCache cache(policy());
    Script script;
    {
        auto observer = cache.watch(m_key, fetcherFor(script));
        ASSERT_TRUE(waitUntil([&] { return settled(*observer); }));
    }
    auto again = cache.watch(m_key, fetcherFor(script));
    // More than twice the kept time: a removal timer left over from the first observer would have
    // fired by now.
    test::spin(150);
    EXPECT_TRUE(cache.contains(m_key));
    EXPECT_EQ(script.asked.size(), 1);
}

TEST_F(QueryCacheTest, RemovalByPrefixMatchesWholeKeyElements) {
    QueryCache cache(policy());
    Script script;
    // The key with "10" begins with the same text as "1" but is a different element, so removing
    // {"files", "1"} must take the first two keys and leave it.
    const QList<QueryKey> keys{{"files", "1", "0", ""},
                               {"files", "1", "1", "报告"},
                               {"files", "10", "0", ""},
                               {"files", "-1", "0", "1"},
                               {"recycle", "0"}};
    // Each observer ends with its turn of the loop, so the entries stay only for the 60 ms kept
    // time and the checks have to follow without a pause.
    for (const QueryKey& key : keys) {
        auto observer = cache.watch(key, fetcherFor(script));
        ASSERT_TRUE(waitUntil([&] { return settled(*observer); }));
    }
    EXPECT_EQ(cache.removeByPrefix({"files", "1"}), 2);
    EXPECT_FALSE(cache.contains(keys[0]));
    EXPECT_FALSE(cache.contains(keys[1]));
    EXPECT_TRUE(cache.contains(keys[2]));
    EXPECT_TRUE(cache.contains(keys[3]));
    EXPECT_EQ(cache.removeByPrefix({"recycle"}), 1);
    // Five keys less two and less one leaves two.
    EXPECT_EQ(cache.keys().size(), 2);
}

TEST_F(QueryCacheTest, ARefreshUnderANewKeyFetchesAgainAndTheOldKeyStaysGone) {
    QueryCache cache(policy());
    Script script;
    auto observer = cache.watch(m_key, fetcherFor(script));
    ASSERT_TRUE(waitUntil([&] { return settled(*observer); }));
    // What the file browser's refresh does: drop the folder's listings, then watch the next counter.
    cache.removeByPrefix({"files", "-1"});
    // The new key is watched before the event loop runs again. A removed query that is still
    // watched starts afresh, so a wait here would bring a request for the old key.
    const QueryKey next{"files", "-1", "1", ""};
    observer = cache.watch(next, fetcherFor(script));
    ASSERT_TRUE(waitUntil([&] { return settled(*observer); }));
    test::spin(20);
    EXPECT_EQ(script.asked, (QList<int>{1, 1})) << "page 1 once more, nothing for the dropped key";
    EXPECT_FALSE(cache.contains(m_key));
}

TEST_F(QueryCacheTest, AFetchThatEndsAfterItsQueryWasRemovedIsIgnored) {
    QueryCache cache(policy());
    Script script;
    script.delay = 50ms;
    auto observer = cache.watch(m_key, fetcherFor(script));
    QSignalSpy appended(observer.get(), &QueryObserver::pageAppended);
    // The first fetch is still in its 50 ms delay, so its answer comes when the query it belonged
    // to is gone.
    cache.removeByPrefix({"files"});
    // Still watched: it starts again empty and fetches page 1 once more.
    EXPECT_TRUE(observer->state().pages.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return script.asked.size() == 2 && settled(*observer); }));
    // Gives both 50 ms answers time to arrive, so that a late one taken by mistake would show up
    // as a second appended page.
    test::spin(80);
    EXPECT_EQ(appended.size(), 1) << "only the fetch of the new query lands";
    EXPECT_EQ(observer->state().pages.size(), 1);
}

TEST_F(QueryCacheTest, InvalidationFetchesWatchedQueriesAgainAndMarksTheOthersStale) {
    QueryCache cache(policy());
    Script script;
    const QueryKey other{"files", "-1", "0", "x"};
    {
        auto observer = cache.watch(other, fetcherFor(script));
        ASSERT_TRUE(waitUntil([&] { return settled(*observer); }));
    }
    auto observer = cache.watch(m_key, fetcherFor(script));
    ASSERT_TRUE(waitUntil([&] { return settled(*observer); }));
    // The count covers matching entries whether watched or not.
    EXPECT_EQ(cache.invalidateByPrefix({"files", "-1"}), 2);
    ASSERT_TRUE(waitUntil([&] { return script.asked.size() == 3 && settled(*observer); }));
    // This pause has to stay below the 60 ms kept time. If the unwatched entry expired, watching
    // it again would fetch in any case and no longer prove that it had been marked stale.
    test::spin(20);
    EXPECT_EQ(script.asked.size(), 3) << "the unwatched one waits until it is shown";
    auto again = cache.watch(other, fetcherFor(script));
    EXPECT_TRUE(again->state().isFetching);
    ASSERT_TRUE(waitUntil([&] { return settled(*again); }));
    EXPECT_EQ(script.asked.size(), 4);
}

// A change made while its listing is on the way (a rename answered before the list) must not be
// lost: the rows that arrive may predate it, so they are not taken as fresh.
TEST_F(QueryCacheTest, AnInvalidationDuringAFetchIsNotLost) {
    for (const bool stillWatched : {true, false}) {
        SCOPED_TRACE(stillWatched ? "watched" : "no longer watched");
        QueryCache::Policy kept = policy();
        kept.keptFor = 10s; // the unwatched entry must still be cached when it is shown again
        QueryCache cache(kept);
        Script script;
        script.delay = 30ms;
        auto observer = cache.watch(m_key, fetcherFor(script));
        ASSERT_TRUE(observer->state().isFetching);
        EXPECT_EQ(cache.invalidateByPrefix({"files"}), 1);
        if (stillWatched) {
            // The watched query is fetched once more, right after the first answer.
            ASSERT_TRUE(waitUntil([&] { return script.asked.size() == 2 && settled(*observer); }));
            // Twice the 30 ms delay, so a further request caused by the same invalidation would be
            // seen.
            test::spin(60);
            EXPECT_EQ(script.asked.size(), 2);
            continue;
        }
        // Dropping the observer does not stop the request on its way. Its rows are kept but count
        // as stale, and nobody is there to cause a second request.
        observer.reset();
        test::spin(60); // the first fetch ends without anyone watching
        ASSERT_EQ(script.asked.size(), 1);
        auto again = cache.watch(m_key, fetcherFor(script));
        EXPECT_TRUE(again->state().isFetching) << "the rows from before the change are stale";
        ASSERT_TRUE(waitUntil([&] { return settled(*again); }));
        EXPECT_EQ(script.asked.size(), 2);
    }
}

TEST_F(QueryCacheTest, AnObserverOutlivingItsCacheIsHarmless) {
    auto cache = std::make_unique<QueryCache>(policy());
    Script script;
    script.delay = 20ms;
    auto observer = cache->watch(m_key, fetcherFor(script));
    cache.reset();
    // Outlasts the 20 ms delay, so whatever the fetch would still do after the cache is gone
    // happens while the test is watching.
    test::spin(60);
    EXPECT_EQ(observer->state().status, QueryStatus::Pending);
    EXPECT_FALSE(observer->fetchNextPage());
}

} // namespace
} // namespace zelvo
