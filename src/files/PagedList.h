#pragma once

#include "base/QueryCache.h"
#include "files/PagedQuery.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace zelvo {

// A page's paged listing without widgets: the query [name, counter] in the QueryCache, the
// rows of its fetched pages and the refresh that starts it over. The share list and the recycle
// bin use it as FolderNavigation is used by the file browser.
class PagedList : public QObject {
    Q_OBJECT
public:
    // Makes the fetcher; onRefused reports a page answer's non-zero msg.
    using FetcherFactory =
        std::function<QueryCache::PageFetcher(std::function<void(const QString&)> onRefused)>;

    PagedList(QString name, QueryCache* cache, FetcherFactory makeFetcher, QObject* parent = nullptr);
    ~PagedList() override;

    QueryKey key() const { return {m_name, QString::number(m_counter)}; }
    int refreshCounter() const { return m_counter; }
    const QueryState& state() const { return m_query.state(); }
    // A next page exists and nothing is being fetched.
    bool canLoadMore() const { return m_query.canLoadMore(); }

    // Every row of the fetched pages, in fetch order; the page and the fetcher agree on T.
    template <typename T> QList<T> rows() const {
        QList<T> items;
        for (const QueryPage& page : state().pages)
            items.append(page.itemsAs<QList<T>>());
        return items;
    }
    template <typename T> QList<T> pageRows(int pageIndex) const {
        return state().pages.at(pageIndex).itemsAs<QList<T>>();
    }

    void start();
    // Drops every cached listing of this name and lists again from page 1 under a new counter.
    void refresh();
    bool loadMore();

signals:
    void rowsReset();
    // The fetched page at this index continues the rows handed out so far.
    void pageAppended(int pageIndex);
    void stateChanged();
    void refused(const QString& message);

private:
    void watch();

    QString m_name;
    QueryCache* m_cache;
    FetcherFactory m_makeFetcher;
    int m_counter = 0;
    PagedQuery m_query;
};

} // namespace zelvo
