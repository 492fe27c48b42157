#pragma once

#include "base/QueryCache.h"
#include "files/FileEntry.h"
#include "net/ApiResult.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace zelvo {

class FileService;

// One fetched page of a file listing; in the QueryCache its items are a QList<FileEntry>.
struct ListingPage {
    QList<FileEntry> items;
    int page = 1;
    bool hasMore = false; // the page held a full page size (20) or more items

    QueryPage toQueryPage() const;
    static ListingPage fromQueryPage(const QueryPage& page);
};

// Keys of the listings in the QueryCache.
// ["files", folderId, counter, keyword]; every listing of a folder starts with ["files", folderId].
QueryKey filesListingKey(const QString& folderId, int refreshCounter, const QString& keyword);
QueryKey filesFolderPrefix(const QString& folderId);
// ["recycle", counter]; every recycle-bin listing starts with ["recycle"].
QueryKey recycleListingKey(int refreshCounter);
QueryKey recyclePrefix();
// ["shares", counter]; every share listing starts with ["shares"].
QueryKey sharesListingKey(int refreshCounter);
QueryKey sharesPrefix();

// The page of a listing answer. A non-zero code throws QueryError("Exception: " + msg); a bad
// record throws its conversion / parse error.
ListingPage listingPageFromResult(const ApiResult& result, int pageNumber, int pageSize = 20);

// The file browser's fetcher for the QueryCache: page p of the folder (20 per page), or of the
// whole drive's search results when the keyword is not empty ("parentId" "-1" and "name").
// onRefused is called with the answer's msg for each attempt that ends with a non-zero code
// (the page shows it as a notice) before the attempt fails.
// The recycle bin's fetcher: page p of "/files/getRecycleBinList" (20 per page), as FileEntry rows.
QueryCache::PageFetcher recyclePageFetcher(std::shared_ptr<FileService> service,
                                           std::function<void(const QString&)> onRefused);

QueryCache::PageFetcher browserPageFetcher(std::shared_ptr<FileService> service, QString folderId,
                                           QString keyword, std::function<void(const QString&)> onRefused);

} // namespace zelvo
