/*
 * Ties a FolderTrail to a PagedQuery so that a change of place switches the listing. A move
 * changes the trail, then moved() makes the query follow the key of the new place and announces
 * it. The query's own signals are passed on as row and state signals.
 */
#include "files/FolderNavigation.h"

#include "files/FileListing.h"
#include "files/FileService.h"

#include <QPointer>

namespace zelvo {

// cache is kept as a raw pointer and not owned, so it has to outlive this object.
FolderNavigation::FolderNavigation(std::shared_ptr<FileService> files, QueryCache* cache, QObject* parent)
    : QObject(parent), m_files(std::move(files)), m_cache(cache), m_query(cache) {
    connect(&m_query, &PagedQuery::rowsReset, this, &FolderNavigation::rowsReset);
    // Only the new page's rows are sent on, so a model can append them without a reset.
    connect(&m_query, &PagedQuery::pageAppended, this, [this](int pageIndex) {
        emit rowsAppended(state().pages[pageIndex].itemsAs<QList<FileEntry>>());
    });
    connect(&m_query, &PagedQuery::stateChanged, this, &FolderNavigation::stateChanged);
}

FolderNavigation::~FolderNavigation() = default;

QueryKey FolderNavigation::listingKey() const {
    return filesListingKey(m_trail.folderId(), m_counter, m_trail.keyword());
}

QList<FileEntry> FolderNavigation::rows() const {
    QList<FileEntry> items;
    for (const QueryPage& page : state().pages)
        items.append(page.itemsAs<QList<FileEntry>>());
    return items;
}

void FolderNavigation::start() {
    watch();
}

void FolderNavigation::openFolder(const FileEntry& folder) {
    m_trail.enter(folder.id, folder.name);
    moved();
}

bool FolderNavigation::search(const QString& text) {
    if (!m_trail.search(text))
        return false;
    moved();
    return true;
}

void FolderNavigation::goToRoot() {
    m_trail.goToRoot();
    moved();
}

void FolderNavigation::goBackTo(int step) {
    if (m_trail.goBackTo(step))
        moved();
}

void FolderNavigation::clickCrumb(int index) {
    if (m_trail.clickCrumb(index))
        moved();
}

void FolderNavigation::goUp() {
    if (m_trail.goUp())
        moved();
}

void FolderNavigation::refresh() {
    // The prefix leaves out counter and keyword, so listings from earlier counters and searches
    // started in this folder go too.
    m_cache->removeByPrefix(filesFolderPrefix(m_trail.folderId()));
    ++m_counter;
    moved();
}

void FolderNavigation::reload() {
    ++m_counter;
    watch();
}

bool FolderNavigation::loadMore() {
    return m_query.loadMore();
}

void FolderNavigation::moved() {
    // Watching comes first, so that a slot on placeChanged already finds the query following the
    // new key.
    watch();
    emit placeChanged();
}

void FolderNavigation::watch() {
    // A fetch may end after this object is destroyed; the QPointer is null by then and the refusal
    // is dropped.
    QPointer<FolderNavigation> self(this);
    // This lambda captures by reference, locals included, so it may run only before watch returns.
    // The fetcher it makes holds its own copies.
    m_query.follow(listingKey(), [&] {
        return browserPageFetcher(m_files, m_trail.folderId(), m_trail.keyword(), [self](const QString& msg) {
            if (self)
                emit self->refused(msg);
        });
    });
}

} // namespace zelvo

#include "moc_FolderNavigation.cpp"
