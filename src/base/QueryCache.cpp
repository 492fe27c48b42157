/*
 * Keeps the pages of each query in an entry found by its joined key and runs the fetches that fill
 * it. Watching, paging, refetching and scheduled refreshes all go through startFetch, which marks
 * the entry as fetching, and on to runFetch, a coroutine that writes pages into the entry once it
 * has all it wanted. Code that waits holds an id and a generation rather than a pointer to the
 * entry, which may be removed or replaced meanwhile. Observers pick their own key out of the
 * cache's signals, and the last one to go starts the timed removal.
 */
#include "base/QueryCache.h"

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <exception>
#include <optional>

namespace zelvo {

using std::chrono::milliseconds;

// Held through a shared pointer, so a reference to an entry survives growth of the hash, but not
// the entry's removal.
struct QueryCache::Entry {
    QueryKey key;
    QString id;
    QueryState state;
    PageFetcher fetcher;
    int observers = 0;
    // Changes whenever the entry is replaced, so that a fetch started for the old one is dropped.
    quint64 generation = 0;
    // Bumped by every release, so that a collection scheduled by an older release does nothing.
    quint64 releaseSerial = 0;
    std::optional<milliseconds> fetchedAt;
    bool invalidated = false;
    // Bumped by every invalidation; a fetch that saw it change while running delivers rows that may
    // predate the change, so they stay stale and are fetched again.
    quint64 invalidations = 0;
    // True while a zero-delay timer is pending, so two invalidations in one turn cause one
    // refetch.
    bool fetchScheduled = false;
};

namespace {

// Keys are compared element by element; a separator that cannot occur in typed text keeps
// ["a", "b"] and ["a\x1fb"] apart in practice while making the id cheap to hash.
constexpr QChar kKeySeparator = QChar(0x1f);

QueryState emptyState() {
    return {};
}

} // namespace

QueryCache::QueryCache(QObject* parent) : QueryCache(Policy{}, parent) {}

QueryCache::QueryCache(Policy policy, QObject* parent)
    : QObject(parent), m_policy(std::move(policy)), m_started(std::chrono::steady_clock::now()) {}

QueryCache::~QueryCache() = default;

QString QueryCache::idOf(const QueryKey& key) {
    return key.join(kKeySeparator);
}

// Whole elements must match: ["files", "1"] covers ["files", "1", "0"] but not ["files", "12",
// "0"]. An empty prefix matches every key.
bool QueryCache::startsWith(const QueryKey& key, const QueryKey& prefix) {
    if (prefix.size() > key.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i)
        if (key[i] != prefix[i])
            return false;
    return true;
}

// Used for freshness only; the retry and removal delays run on real timers even when a clock is
// injected.
milliseconds QueryCache::now() const {
    if (m_policy.clock)
        return m_policy.clock();
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - m_started);
}

QueryCache::Entry* QueryCache::find(const QueryKey& key) const {
    const auto it = m_entries.constFind(idOf(key));
    return it == m_entries.constEnd() ? nullptr : it.value().get();
}

QueryCache::Entry& QueryCache::ensure(const QueryKey& key) {
    const QString id = idOf(key);
    auto& slot = m_entries[id];
    if (!slot) {
        slot = std::make_shared<Entry>();
        slot->key = key;
        slot->id = id;
        // Numbers are not reused: if generation 3 is removed and its key comes back as 4, a fetch
        // begun for 3 no longer passes isCurrent.
        slot->generation = m_nextGeneration++;
    }
    return *slot;
}

const QueryState* QueryCache::state(const QueryKey& key) const {
    const Entry* entry = find(key);
    return entry ? &entry->state : nullptr;
}

QList<QueryKey> QueryCache::keys() const {
    QList<QueryKey> result;
    result.reserve(m_entries.size());
    for (const auto& entry : m_entries)
        result.append(entry->key);
    return result;
}

// The limit itself is stale: with 300000 ms, data fetched at 1000 is fresh at 300999 and stale at
// 301000.
bool QueryCache::isFresh(const Entry& entry) const {
    return entry.fetchedAt && !entry.invalidated && now() - *entry.fetchedAt < m_policy.freshFor;
}

bool QueryCache::isCurrent(const QString& id, quint64 generation) const {
    const auto it = m_entries.constFind(id);
    return it != m_entries.constEnd() && it.value()->generation == generation;
}

void QueryCache::notifyChanged(const QueryKey& key) {
    emit queryChanged(key);
}

std::unique_ptr<QueryObserver> QueryCache::watch(const QueryKey& key, PageFetcher fetcher) {
    Entry& entry = ensure(key);
    entry.fetcher = std::move(fetcher);
    ++entry.observers;
    std::unique_ptr<QueryObserver> observer(new QueryObserver(this, key));
    // A running fetch is shared by the new watcher and goes on with the fetcher it copied at its
    // start. Otherwise startFetch emits before the caller has the observer, so the caller must
    // read state() rather than wait for a first signal.
    if (!entry.state.isFetching) {
        if (entry.state.pages.isEmpty())
            startFetch(entry, FetchMode::FirstPage);
        else if (!isFresh(entry))
            startFetch(entry, FetchMode::AllPages);
    }
    return observer;
}

void QueryCache::release(const QueryKey& key) {
    Entry* entry = find(key);
    if (!entry || entry->observers == 0)
        return;
    if (--entry->observers > 0)
        return;
    // Nothing worth keeping: drop it now rather than holding an empty entry for half an hour.
    if (entry->state.pages.isEmpty() && !entry->state.isFetching) {
        removeEntry(entry->id);
        return;
    }
    // Release, watch and release again gives serials 1 and 2; the first timer then finds 2 and
    // leaves the entry, so keptFor counts from the last release.
    const quint64 serial = ++entry->releaseSerial;
    const quint64 generation = entry->generation;
    const QString id = entry->id;
    QTimer::singleShot(m_policy.keptFor, this, [this, id, generation, serial] {
        const auto it = m_entries.constFind(id);
        if (it == m_entries.constEnd())
            return;
        const Entry& e = *it.value();
        if (e.generation == generation && e.releaseSerial == serial && e.observers == 0)
            removeEntry(id);
    });
}

void QueryCache::removeEntry(const QString& id) {
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    // Copied before the erase, which can destroy the entry. The id argument may live inside that
    // entry too, as it does when release calls, so it must not be read afterwards.
    const QueryKey key = it.value()->key;
    m_entries.erase(it);
    emit queryRemoved(key);
}

bool QueryCache::fetchNextPage(const QueryKey& key) {
    Entry* entry = find(key);
    if (!entry || entry->state.isFetching || !entry->state.hasNextPage())
        return false;
    return startFetch(*entry, FetchMode::NextPage);
}

bool QueryCache::refetch(const QueryKey& key) {
    Entry* entry = find(key);
    if (!entry || entry->state.isFetching)
        return false;
    return startFetch(*entry, entry->state.pages.isEmpty() ? FetchMode::FirstPage : FetchMode::AllPages);
}

int QueryCache::removeByPrefix(const QueryKey& prefix) {
    QList<QString> matching;
    for (const auto& entry : m_entries)
        if (startsWith(entry->key, prefix))
            matching.append(entry->id);
    for (const QString& id : matching) {
        // This reference keeps the removed entry alive while its observer count and fetcher are
        // carried over.
        const std::shared_ptr<Entry> old = m_entries.value(id);
        removeEntry(id);
        if (old->observers == 0)
            continue;
        // Still on screen: it starts again empty, and fetches on the next turn unless the page
        // moves on to another key first (as a refresh that bumps its counter does).
        Entry& fresh = ensure(old->key);
        // Observers know only their key, so the new entry must inherit their count for later
        // releases to balance.
        fresh.observers = old->observers;
        fresh.fetcher = old->fetcher;
        emit pagesReset(fresh.key);
        notifyChanged(fresh.key);
        scheduleFetch(fresh.key, fresh.generation);
    }
    return int(matching.size());
}

int QueryCache::invalidateByPrefix(const QueryKey& prefix) {
    int count = 0;
    for (const auto& entry : m_entries) {
        if (!startsWith(entry->key, prefix))
            continue;
        ++count;
        entry->invalidated = true;
        ++entry->invalidations;
        // Unwatched entries wait for their next watch, and runFetch reschedules those already
        // fetching when it succeeds. Scheduling emits nothing, so no slot can alter the hash
        // during this loop.
        if (entry->observers > 0 && !entry->state.isFetching)
            scheduleFetch(entry->key, entry->generation);
    }
    return count;
}

void QueryCache::scheduleFetch(const QueryKey& key, quint64 generation) {
    Entry* entry = find(key);
    if (!entry || entry->fetchScheduled)
        return;
    entry->fetchScheduled = true;
    const QString id = entry->id;
    QTimer::singleShot(0, this, [this, id, generation] {
        if (!isCurrent(id, generation))
            return;
        Entry& e = *m_entries.value(id);
        // Cleared before the checks below, or an early return would block later scheduling.
        e.fetchScheduled = false;
        if (e.observers == 0 || e.state.isFetching)
            return;
        startFetch(e, e.state.pages.isEmpty() ? FetchMode::FirstPage : FetchMode::AllPages);
    });
}

// Callers must first check that no fetch is running. The flags are set before the signal, so a
// slot that calls refetch gets false.
bool QueryCache::startFetch(Entry& entry, FetchMode mode) {
    if (!entry.fetcher)
        return false;
    entry.state.isFetching = true;
    entry.state.isFetchingNextPage = mode == FetchMode::NextPage;
    entry.state.failureCount = 0;
    // With cached pages, the old status and rows stay in view until the fetch ends.
    if (entry.state.pages.isEmpty()) {
        entry.state.status = QueryStatus::Pending;
        entry.state.errorText.clear();
    }
    notifyChanged(entry.key);
    // Runs on by itself; it checks the entry's generation after every suspension.
    runFetch(entry.key, entry.generation, mode);
    return true;
}

QCoro::Task<void> QueryCache::runFetch(QueryKey key, quint64 generation, FetchMode mode) {
    QPointer<QueryCache> self(this);
    const QString id = idOf(key);
    // Copied because a later watch may replace the entry's fetcher while this one is suspended.
    PageFetcher fetcher = m_entries.value(id)->fetcher;
    const QueryState& startState = m_entries.value(id)->state;
    // With pages 1 to 3 cached, NextPage asks for page 4 alone, while AllPages starts at 1 and
    // wants three.
    const int firstNumber = mode == FetchMode::NextPage ? startState.nextPageNumber() : 1;
    const int wanted = mode == FetchMode::AllPages ? int(startState.pages.size()) : 1;
    const quint64 invalidationsAtStart = m_entries.value(id)->invalidations;

    QList<QueryPage> fetched;
    std::optional<QString> failure;
    for (int number = firstNumber; int(fetched.size()) < wanted && !failure; ++number) {
        for (int attempt = 0;; ++attempt) {
            // The outcome is kept in locals because a catch handler cannot contain co_await, and
            // the retry has to wait.
            std::optional<QueryPage> page;
            QString error;
            try {
                page = co_await fetcher(number);
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            } catch (...) {
                error = QStringLiteral("Unknown error");
            }
            // The cache itself may be gone after the wait, so self is tested before any member is
            // used.
            if (!self || !isCurrent(id, generation))
                co_return;
            if (page) {
                page->number = number;
                fetched.append(std::move(*page));
                break;
            }
            Entry& entry = *m_entries.value(id);
            ++entry.state.failureCount;
            notifyChanged(key);
            // With 3 retries, attempts 0 to 3 make four calls and three waits before the fetch
            // fails.
            if (attempt >= m_policy.retries) {
                failure = error;
                break;
            }
            co_await QCoro::sleepFor(m_policy.retryDelay);
            if (!self || !isCurrent(id, generation))
                co_return;
        }
        // The list may have shrunk: if page 2 of three now reports no more, the refetch ends with
        // two pages.
        if (!fetched.isEmpty() && !fetched.last().hasMore)
            break;
    }

    Entry& entry = *m_entries.value(id);
    QueryState& state = entry.state;
    state.isFetching = false;
    state.isFetchingNextPage = false;
    // Pages fetched so far in this run are discarded; the old pages, their fetch time and any
    // stale mark remain.
    if (failure) {
        state.status = QueryStatus::Error;
        state.errorText = *failure;
        notifyChanged(key);
        co_return;
    }
    state.status = QueryStatus::Success;
    state.errorText.clear();
    entry.fetchedAt = now();
    const bool invalidatedMeanwhile = entry.invalidations != invalidationsAtStart;
    entry.invalidated = invalidatedMeanwhile;
    if (mode == FetchMode::NextPage) {
        state.pages.append(fetched.first());
        state.itemCount += fetched.first().itemCount;
        emit pageAppended(key, int(state.pages.size()) - 1);
    } else {
        state.pages = std::move(fetched);
        state.itemCount = 0;
        for (const QueryPage& page : std::as_const(state.pages))
            state.itemCount += page.itemCount;
        // A first page is reported as an append at index 0, like later pages; a refetch is a reset
        // even when it yields one page.
        if (mode == FetchMode::FirstPage && state.pages.size() == 1)
            emit pageAppended(key, 0);
        else
            emit pagesReset(key);
    }
    notifyChanged(key);
    // Looked up again because a slot of the signals above may have removed or replaced the entry.
    if (invalidatedMeanwhile && isCurrent(id, generation) && m_entries.value(id)->observers > 0)
        scheduleFetch(key, generation);
}

QueryObserver::QueryObserver(QueryCache* cache, QueryKey key) : m_cache(cache), m_key(std::move(key)) {
    const auto mine = [this](const QStringList& key) { return key == m_key; };
    connect(cache, &QueryCache::queryChanged, this, [this, mine](const QStringList& key) {
        if (mine(key))
            emit changed();
    });
    connect(cache, &QueryCache::pageAppended, this, [this, mine](const QStringList& key, int index) {
        if (mine(key))
            emit pageAppended(index);
    });
    connect(cache, &QueryCache::pagesReset, this, [this, mine](const QStringList& key) {
        if (mine(key))
            emit pagesReset();
    });
}

QueryObserver::~QueryObserver() {
    // Null when the cache was destroyed first; there is then no count to give back.
    if (m_cache)
        m_cache->release(m_key);
}

// Refers to the live state, which changes with each fetch and ends with the entry, so it should
// not be kept across turns of the event loop.
const QueryState& QueryObserver::state() const {
    static const QueryState kEmpty = emptyState();
    const QueryState* current = m_cache ? m_cache->state(m_key) : nullptr;
    return current ? *current : kEmpty;
}

bool QueryObserver::fetchNextPage() {
    return m_cache && m_cache->fetchNextPage(m_key);
}

bool QueryObserver::refetch() {
    return m_cache && m_cache->refetch(m_key);
}

} // namespace zelvo

#include "moc_QueryCache.cpp"
