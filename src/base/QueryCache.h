#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace zelvo {

// A query's key, compared element by element: ["files", folderId, counter, keyword],
// ["recycle", counter], ["shares", counter]. Numbers are written as decimal text.
using QueryKey = QStringList;

// One fetched page of a paged query. The items are type-erased so that one cache serves every
// list (file entries, shares ...); the fetcher and the view agree on the type, e.g.
// QList<FileEntry>. Copying a page is cheap (Qt lists are implicitly shared).
struct QueryPage {
    int number = 1;       // page numbers start at 1
    bool hasMore = false; // a next page (number + 1) exists
    int itemCount = 0;
    std::any items;

    template <typename T> const T& itemsAs() const { return std::any_cast<const T&>(items); }
};

// What a fetcher throws to fail an attempt with its own description (the page then shows
// "Error: " + description). Any other std::exception fails it with its what() (UTF-8).
class QueryError : public std::runtime_error {
public:
    explicit QueryError(const QString& description) : std::runtime_error(description.toStdString()) {}
};

enum class QueryStatus {
    Pending, // no page yet (fetching the first page, or not started)
    Success, // the last fetch succeeded
    Error,   // the last fetch failed after its retries; pages fetched before are kept
};

// A snapshot of one query.
struct QueryState {
    QueryStatus status = QueryStatus::Pending;
    bool isFetching = false;         // any fetch runs (first page, next page or refetch)
    bool isFetchingNextPage = false; // the running fetch appends a page
    int failureCount = 0;            // failed attempts of the running / last fetch
    QString errorText;               // description of the last failure when status is Error
    QList<QueryPage> pages;          // in page order
    qint64 itemCount = 0;            // sum of the pages' item counts

    bool hasNextPage() const { return !pages.isEmpty() && pages.last().hasMore; }
    int nextPageNumber() const { return pages.isEmpty() ? 1 : pages.last().number + 1; }
};

class QueryObserver;

// The cache of paged server queries, created once at start-up (registered in the
// ServiceRegistry) and shared by every page. Policy, as fixed at start-up: data is fresh for
// 300 s after it was fetched; a query nobody watches stays cached for 1800 s; a failed attempt is
// retried 3 times, 1.5 s apart. All of these (and the clock) are injectable for tests.
//
// Behaviour:
//  - watch(key, fetcher) shows the cached pages at once; page 1 is fetched when the key has no
//    pages, and all cached pages are fetched again (from page 1, replacing them when done) when
//    they are no longer fresh. Nothing is fetched for fresh data.
//  - fetchNextPage appends the next page (a no-op while a fetch runs or without a next page).
//  - removeByPrefix drops every query whose key starts with the prefix (running fetches of them
//    are ignored when they end); invalidateByPrefix marks them stale and refetches the watched
//    ones. A removed query that is still watched starts again from page 1 on the next turn of
//    the event loop, unless its last observer is gone by then.
// UI thread only.
class QueryCache : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::milliseconds()>; // monotonic time
    using PageFetcher = std::function<QCoro::Task<QueryPage>(int pageNumber)>;

    struct Policy {
        std::chrono::milliseconds freshFor{300000};
        std::chrono::milliseconds keptFor{1800000};
        int retries = 3;
        std::chrono::milliseconds retryDelay{1500};
        Clock clock; // empty: a monotonic clock started with the cache
    };

    // The start-up defaults.
    explicit QueryCache(QObject* parent = nullptr);
    explicit QueryCache(Policy policy, QObject* parent = nullptr);
    ~QueryCache() override;

    const Policy& policy() const { return m_policy; }

    // Starts watching the key (see above). The observer's signals report this key's changes;
    // destroying the observer stops watching. The fetcher of the newest watch is the one used.
    std::unique_ptr<QueryObserver> watch(const QueryKey& key, PageFetcher fetcher);

    // The query's snapshot, or null when the key is not cached.
    const QueryState* state(const QueryKey& key) const;
    bool contains(const QueryKey& key) const { return state(key) != nullptr; }
    QList<QueryKey> keys() const;

    // Appends the next page; false when nothing was started.
    bool fetchNextPage(const QueryKey& key);
    // Fetches the cached pages again now (page 1 when there are none); false when the key is
    // unknown or already fetching.
    bool refetch(const QueryKey& key);

    // Returns how many queries were removed / marked.
    int removeByPrefix(const QueryKey& prefix);
    int invalidateByPrefix(const QueryKey& prefix);

    static bool startsWith(const QueryKey& key, const QueryKey& prefix);

signals:
    // Any change of the query (status, fetching flags, failures, pages).
    void queryChanged(const QStringList& key);
    // A page was appended at pageIndex (0-based); emitted before queryChanged.
    void pageAppended(const QStringList& key, int pageIndex);
    // The pages were replaced or cleared (refetch done, removal, reset); emitted before queryChanged.
    void pagesReset(const QStringList& key);
    // The query left the cache (removed or dropped after keptFor without observers).
    void queryRemoved(const QStringList& key);

private:
    struct Entry;
    enum class FetchMode { FirstPage, NextPage, AllPages };
    friend class QueryObserver;

    static QString idOf(const QueryKey& key);
    Entry* find(const QueryKey& key) const;
    Entry& ensure(const QueryKey& key);
    void release(const QueryKey& key);
    std::chrono::milliseconds now() const;
    bool isFresh(const Entry& entry) const;
    bool startFetch(Entry& entry, FetchMode mode);
    QCoro::Task<void> runFetch(QueryKey key, quint64 generation, FetchMode mode);
    bool isCurrent(const QString& id, quint64 generation) const;
    void scheduleFetch(const QueryKey& key, quint64 generation);
    void removeEntry(const QString& id);
    void notifyChanged(const QueryKey& key);

    Policy m_policy;
    std::chrono::steady_clock::time_point m_started;
    QHash<QString, std::shared_ptr<Entry>> m_entries;
    quint64 m_nextGeneration = 1;
};

// A page's interest in one key. Its signals carry this key's changes only.
class QueryObserver : public QObject {
    Q_OBJECT
public:
    ~QueryObserver() override;

    const QueryKey& key() const { return m_key; }
    // The current snapshot; an empty Pending state when the key is not cached (yet).
    const QueryState& state() const;
    bool fetchNextPage();
    bool refetch();

signals:
    void changed();
    void pageAppended(int pageIndex);
    void pagesReset();

private:
    friend class QueryCache;
    QueryObserver(QueryCache* cache, QueryKey key);

    QPointer<QueryCache> m_cache;
    QueryKey m_key;
};

} // namespace zelvo
