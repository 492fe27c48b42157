#include "files/PagedQuery.h"

namespace zelvo {

PagedQuery::PagedQuery(QueryCache* cache, QObject* parent) : QObject(parent), m_cache(cache) {}

PagedQuery::~PagedQuery() {
    // Stop watching first: the observer's signals reach this object.
    m_observer.reset();
}

void PagedQuery::follow(const QueryKey& key, const std::function<QueryCache::PageFetcher()>& makeFetcher) {
    if (m_observer && m_observer->key() == key)
        return;
    // The new observer first, so that a listing shared by both keys is not dropped in between.
    std::unique_ptr<QueryObserver> observer = m_cache->watch(key, makeFetcher());
    m_observer = std::move(observer);
    connect(m_observer.get(), &QueryObserver::pageAppended, this, &PagedQuery::onPageAppended);
    connect(m_observer.get(), &QueryObserver::pagesReset, this, &PagedQuery::onPagesReset);
    connect(m_observer.get(), &QueryObserver::changed, this, &PagedQuery::stateChanged);
    onPagesReset();
    emit stateChanged();
}

const QueryState& PagedQuery::state() const {
    static const QueryState kNone;
    return m_observer ? m_observer->state() : kNone;
}

bool PagedQuery::canLoadMore() const {
    const QueryState& s = state();
    return !s.isFetching && s.hasNextPage();
}

bool PagedQuery::loadMore() {
    return canLoadMore() && m_observer->fetchNextPage();
}

void PagedQuery::onPageAppended(int pageIndex) {
    const QueryState& s = state();
    qsizetype before = 0;
    for (int i = 0; i < pageIndex && i < s.pages.size(); ++i)
        before += s.pages[i].itemCount;
    // A page that does not continue the rows handed out means the pages changed under us.
    if (pageIndex >= s.pages.size() || before != m_rowsShown) {
        onPagesReset();
        return;
    }
    m_rowsShown += s.pages[pageIndex].itemCount;
    emit pageAppended(pageIndex);
}

void PagedQuery::onPagesReset() {
    m_rowsShown = state().itemCount;
    emit rowsReset();
}

} // namespace zelvo

#include "moc_PagedQuery.cpp"
