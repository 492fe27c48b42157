#pragma once

#include "base/QueryCache.h"
#include "files/FileEntry.h"
#include "files/FolderTrail.h"
#include "files/PagedQuery.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace zelvo {

class FileService;

// The file browser's place and its paged listing, without widgets: the folder (or search)
// shown and the way back (a FolderTrail), the refresh counter, and the listing's pages in the
// QueryCache under ["files", folder, counter, keyword]. A page shows rowsReset / rowsAppended
// in its model and asks for the next page with loadMore when the end of its table is in reach.
class FolderNavigation : public QObject {
    Q_OBJECT
public:
    FolderNavigation(std::shared_ptr<FileService> files, QueryCache* cache, QObject* parent = nullptr);
    ~FolderNavigation() override;

    const FolderTrail& trail() const { return m_trail; }
    QString folderId() const { return m_trail.folderId(); }
    QString folderName() const { return m_trail.folderName(); }
    QString keyword() const { return m_trail.keyword(); }
    bool isAtRoot() const { return m_trail.isAtRoot(); }
    int refreshCounter() const { return m_counter; }
    QueryKey listingKey() const;

    // The listing shown: every row of the fetched pages, in fetch order, and its state.
    QList<FileEntry> rows() const;
    const QueryState& state() const { return m_query.state(); }
    bool hasMore() const { return state().hasNextPage(); }
    bool isLoadingMore() const { return state().isFetchingNextPage; }
    // A next page exists and nothing is being fetched.
    bool canLoadMore() const { return m_query.canLoadMore(); }

    // Starts watching the listing of the place shown (the root at first).
    void start();

    // Moves; each one emits placeChanged.
    void openFolder(const FileEntry& folder);
    // The whole drive's results for the trimmed text; an empty one shows the folder again.
    // Nothing happens (false) when the keyword stays the same.
    bool search(const QString& text);
    void goToRoot();
    void goBackTo(int step);
    void clickCrumb(int index);
    void goUp();
    // Drops every cached listing of the folder and lists it again from page 1.
    void refresh();

    // Lists the place again under a new counter, leaving the cached listings alone; the place
    // does not change (after a rename or a move inside the folder).
    void reload();
    // Asks for the next page; false when there is none or a fetch runs.
    bool loadMore();

signals:
    // The place, its trail or the keyword changed, or it was refreshed.
    void placeChanged();
    // The listing's rows were replaced (another listing, or a refetch of it).
    void rowsReset();
    // A fetched page added these rows at the end.
    void rowsAppended(const QList<zelvo::FileEntry>& rows);
    // The listing's state changed (status, fetching flags, pages).
    void stateChanged();
    // A page answer with a non-zero code: its msg, once per attempt.
    void refused(const QString& message);

private:
    void moved();
    void watch();

    std::shared_ptr<FileService> m_files;
    QueryCache* m_cache;
    FolderTrail m_trail;
    int m_counter = 0;
    PagedQuery m_query;
};

} // namespace zelvo
