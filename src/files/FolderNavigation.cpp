#include "files/FolderNavigation.h"

#include "files/FileListing.h"
#include "files/FileService.h"

#include <QPointer>

namespace zelvo {

FolderNavigation::FolderNavigation(std::shared_ptr<FileService> files, QueryCache* cache, QObject* parent)
    : QObject(parent), m_files(std::move(files)), m_cache(cache) {}

FolderNavigation::~FolderNavigation() {
    // Stop watching first: the observer's signals reach this object.
    m_observer.reset();
}

QueryKey FolderNavigation::listingKey() const {
    return filesListingKey(m_trail.folderId(), m_counter, m_trail.keyword());
}

QList<FileEntry> FolderNavigation::rows() const {
    QList<FileEntry> items;
    for (const QueryPage& page : state().pages)
        items.append(page.itemsAs<QList<FileEntry>>());
    return items;
}

const QueryState& FolderNavigation::state() const {
    static const QueryState kNone;
    return m_observer ? m_observer->state() : kNone;
}

bool FolderNavigation::canLoadMore() const {
    const QueryState& s = state();
    return !s.isFetching && s.hasNextPage();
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
    m_cache->removeByPrefix(filesFolderPrefix(m_trail.folderId()));
    ++m_counter;
    moved();
}

void FolderNavigation::reload() {
    ++m_counter;
    watch();
}

bool FolderNavigation::loadMore() {
    return canLoadMore() && m_observer->fetchNextPage();
}

void FolderNavigation::moved() {
    watch();
    emit placeChanged();
}

void FolderNavigation::watch() {
    const QueryKey key = listingKey();
    if (m_observer && m_observer->key() == key)
        return;
    QPointer<FolderNavigation> self(this);
    auto fetcher =
        browserPageFetcher(m_files, m_trail.folderId(), m_trail.keyword(), [self](const QString& msg) {
            if (self)
                emit self->refused(msg);
        });
    // The new observer first, so that a listing shared by both keys is not dropped in between.
    std::unique_ptr<QueryObserver> observer = m_cache->watch(key, std::move(fetcher));
    m_observer = std::move(observer);
    connect(m_observer.get(), &QueryObserver::pageAppended, this, &FolderNavigation::onPageAppended);
    connect(m_observer.get(), &QueryObserver::pagesReset, this, &FolderNavigation::onPagesReset);
    connect(m_observer.get(), &QueryObserver::changed, this, &FolderNavigation::stateChanged);
    onPagesReset();
    emit stateChanged();
}

void FolderNavigation::onPageAppended(int pageIndex) {
    const QueryState& s = state();
    qsizetype before = 0;
    for (int i = 0; i < pageIndex && i < s.pages.size(); ++i)
        before += s.pages[i].itemCount;
    // A page that does not continue the rows handed out means the pages changed under us.
    if (pageIndex >= s.pages.size() || before != m_rowsShown) {
        onPagesReset();
        return;
    }
    const QList<FileEntry> added = s.pages[pageIndex].itemsAs<QList<FileEntry>>();
    m_rowsShown += added.size();
    emit rowsAppended(added);
}

void FolderNavigation::onPagesReset() {
    m_rowsShown = state().itemCount;
    emit rowsReset();
}

} // namespace zelvo
