/*
 * Turns listing answers into pages for the QueryCache and builds the keys they are stored under. A
 * fetcher holds the service, its parameters and a refusal callback; for a page number it awaits
 * the answer, reports a refusal, and lets listingPageFromResult either throw or build the page
 * that toQueryPage converts.
 */
#include "files/FileListing.h"

#include "files/FileService.h"

namespace zelvo {

QueryPage ListingPage::toQueryPage() const {
    QueryPage result;
    result.number = page;
    result.hasMore = hasMore;
    result.itemCount = int(items.size());
    result.items = items;
    return result;
}

ListingPage ListingPage::fromQueryPage(const QueryPage& page) {
    // The type asked for has to match the one toQueryPage stored.
    return {page.itemsAs<QList<FileEntry>>(), page.number, page.hasMore};
}

// folderId stands before the counter and keyword so that filesFolderPrefix matches them all. A
// search is also keyed under the folder it was started in, although its results cover the whole
// drive.
QueryKey filesListingKey(const QString& folderId, int refreshCounter, const QString& keyword) {
    return {QStringLiteral("files"), folderId, QString::number(refreshCounter), keyword};
}

QueryKey filesFolderPrefix(const QString& folderId) {
    return {QStringLiteral("files"), folderId};
}

QueryKey recycleListingKey(int refreshCounter) {
    return {QStringLiteral("recycle"), QString::number(refreshCounter)};
}

QueryKey recyclePrefix() {
    return {QStringLiteral("recycle")};
}

QueryKey sharesListingKey(int refreshCounter) {
    return {QStringLiteral("shares"), QString::number(refreshCounter)};
}

QueryKey sharesPrefix() {
    return {QStringLiteral("shares")};
}

ListingPage listingPageFromResult(const ApiResult& result, int pageNumber, int pageSize) {
    // Without the throw, a refused answer could pass for an empty last page.
    if (!result.ok())
        throw QueryError(QStringLiteral("Exception: ") + result.message);
    ListingPage page;
    page.items = entriesFromData(result.data);
    page.page = pageNumber;
    // No total is read, so a full page is taken to mean that more follow. With 40 entries and a
    // page size of 20, page 2 still reports more, and an empty page 3 ends the listing.
    page.hasMore = page.items.size() >= pageSize;
    return page;
}

QueryCache::PageFetcher browserPageFetcher(std::shared_ptr<FileService> service, QString folderId,
                                           QString keyword, std::function<void(const QString&)> onRefused) {
    return [service = std::move(service), folderId = std::move(folderId), keyword = std::move(keyword),
            onRefused = std::move(onRefused)](int pageNumber) -> QCoro::Task<QueryPage> {
        // Copies: the closure may be gone before the coroutine ends.
        auto svc = service;
        const QString parent = keyword.isEmpty() ? folderId : QString::fromLatin1(kRootFolderId);
        const QString name = keyword;
        auto refused = onRefused;
        const ApiResult result =
            co_await svc->getFilesList(parent, pageNumber, FileService::kBrowserPageSize, name);
        // Has to run before listingPageFromResult, which throws on the same answer. The second
        // test allows for an empty callback, since calling one would throw std::bad_function_call.
        if (!result.ok() && refused)
            refused(result.message);
        co_return listingPageFromResult(result, pageNumber, FileService::kBrowserPageSize).toQueryPage();
    };
}

QueryCache::PageFetcher recyclePageFetcher(std::shared_ptr<FileService> service,
                                           std::function<void(const QString&)> onRefused) {
    return [service = std::move(service),
            onRefused = std::move(onRefused)](int pageNumber) -> QCoro::Task<QueryPage> {
        // Captures live in the closure and not in the coroutine frame, so they are copied to
        // locals before the co_await.
        auto svc = service;
        auto refused = onRefused;
        const ApiResult result = co_await svc->getRecycleBinList(pageNumber);
        if (!result.ok() && refused)
            refused(result.message);
        co_return listingPageFromResult(result, pageNumber, FileService::kBrowserPageSize).toQueryPage();
    };
}

} // namespace zelvo
