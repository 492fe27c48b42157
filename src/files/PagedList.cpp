/*
 * Forwards one paged listing of the query cache to its listeners: every start or refresh goes
 * through watch(), which follows the current key.
 */
#include "files/PagedList.h"

#include <QPointer>

namespace zelvo {

PagedList::PagedList(QString name, QueryCache* cache, FetcherFactory makeFetcher, QObject* parent)
    : QObject(parent), m_name(std::move(name)), m_cache(cache), m_makeFetcher(std::move(makeFetcher)),
      m_query(cache) {
    connect(&m_query, &PagedQuery::rowsReset, this, &PagedList::rowsReset);
    connect(&m_query, &PagedQuery::pageAppended, this, &PagedList::pageAppended);
    connect(&m_query, &PagedQuery::stateChanged, this, &PagedList::stateChanged);
}

PagedList::~PagedList() = default;

void PagedList::start() {
    watch();
}

void PagedList::refresh() {
    m_cache->removeByPrefix({m_name});
    // key() must change here: with the old key, PagedQuery::follow would return at once and the
    // rows would not start over.
    ++m_counter;
    watch();
}

bool PagedList::loadMore() {
    return m_query.loadMore();
}

void PagedList::watch() {
    QPointer<PagedList> self(this);
    m_query.follow(key(), [&] {
        return m_makeFetcher([self](const QString& message) {
            if (self)
                emit self->refused(message);
        });
    });
}

} // namespace zelvo

#include "moc_PagedList.cpp"
