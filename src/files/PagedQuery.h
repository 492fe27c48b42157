#pragma once

#include "base/QueryCache.h"

#include <QObject>

#include <functional>
#include <memory>

namespace zelvo {

// Follows one paged listing of the QueryCache for a list that shows its rows: which pages
// continue the rows already handed out (pageAppended) and when the rows start over (rowsReset).
// The file browser's place and the paged record lists each follow their listing through one.
class PagedQuery : public QObject {
    Q_OBJECT
public:
    explicit PagedQuery(QueryCache* cache, QObject* parent = nullptr);
    ~PagedQuery() override;

    // Follows `key`, with a fetcher from makeFetcher should the cache have to fetch. Nothing
    // happens when `key` is followed already; otherwise the rows start over (rowsReset,
    // stateChanged).
    void follow(const QueryKey& key, const std::function<QueryCache::PageFetcher()>& makeFetcher);

    const QueryState& state() const;
    // A next page exists and nothing is being fetched.
    bool canLoadMore() const;
    // Asks for the next page; false when there is none or a fetch runs.
    bool loadMore();

signals:
    void rowsReset();
    // The fetched page at this index continues the rows handed out so far.
    void pageAppended(int pageIndex);
    void stateChanged();

private:
    void onPageAppended(int pageIndex);
    void onPagesReset();

    QueryCache* m_cache;
    qsizetype m_rowsShown = 0;
    std::unique_ptr<QueryObserver> m_observer;
};

} // namespace zelvo
