#include "files/PagedList.h"

#include <QPointer>

namespace zelvo {

PagedList::PagedList(QString name, QueryCache* cache, FetcherFactory makeFetcher, QObject* parent)
    : QObject(parent), m_name(std::move(name)), m_cache(cache), m_makeFetcher(std::move(makeFetcher)) {}

PagedList::~PagedList() {
    // Stop watching first: the observer's signals reach this object.
    m_observer.reset();
}

const QueryState& PagedList::state() const {
    static const QueryState kNone;
    return m_observer ? m_observer->state() : kNone;
}

bool PagedList::canLoadMore() const {
    const QueryState& s = state();
    return !s.isFetching && s.hasNextPage();
}

void PagedList::start() {
    watch();
}

void PagedList::refresh() {
    m_cache->removeByPrefix({m_name});
    ++m_counter;
    watch();
}

bool PagedList::loadMore() {
    return canLoadMore() && m_observer->fetchNextPage();
}

void PagedList::watch() {
    const QueryKey listing = key();
    if (m_observer && m_observer->key() == listing)
        return;
    QPointer<PagedList> self(this);
    auto fetcher = m_makeFetcher([self](const QString& message) {
        if (self)
            emit self->refused(message);
    });
    std::unique_ptr<QueryObserver> observer = m_cache->watch(listing, std::move(fetcher));
    m_observer = std::move(observer);
    connect(m_observer.get(), &QueryObserver::pageAppended, this, &PagedList::onPageAppended);
    connect(m_observer.get(), &QueryObserver::pagesReset, this, &PagedList::onPagesReset);
    connect(m_observer.get(), &QueryObserver::changed, this, &PagedList::stateChanged);
    onPagesReset();
    emit stateChanged();
}

void PagedList::onPageAppended(int pageIndex) {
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

void PagedList::onPagesReset() {
    m_rowsShown = state().itemCount;
    emit rowsReset();
}

} // namespace zelvo
