/*
 * Sends the share requests through the ApiClient and adapts the share list to the query cache's
 * page fetcher. Each operation builds its JSON body and awaits one call. The fetcher awaits
 * getShareList, then either reports the refusal and throws, or parses the rows into a QueryPage.
 */
#include "files/ShareService.h"

#include "files/ShareRecord.h"
#include "net/ApiClient.h"

namespace zelvo {

using nlohmann::ordered_json;

ShareService::ShareService(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

QCoro::Task<ApiResult> ShareService::getShareList(int page) {
    ordered_json body;
    body["page"] = page;
    body["pageSize"] = kPageSize;
    co_return co_await m_client->call(QStringLiteral("/shares/getShareList"), std::move(body),
                                      FailureFamily::Plain);
}

QCoro::Task<ApiResult> ShareService::deleteShareByIds(QStringList ids) {
    ordered_json body;
    // Set before the loop so that an empty list is still sent as [] and the key is present.
    body["ids"] = ordered_json::array();
    for (const QString& id : ids)
        body["ids"].push_back(id.toStdString());
    co_return co_await m_client->call(QStringLiteral("/shares/deleteShareByIds"), std::move(body),
                                      FailureFamily::Plain);
}

QCoro::Task<ApiResult> ShareService::deleteShareById(QString id) {
    ordered_json body;
    body["id"] = id.toStdString();
    co_return co_await m_client->call(QStringLiteral("/shares/deleteShareById"), std::move(body),
                                      FailureFamily::Plain);
}

QCoro::Task<ApiResult> ShareService::clearInvalidShares() {
    co_return co_await m_client->call(QStringLiteral("/shares/clearInvalidShares"), ordered_json::object(),
                                      FailureFamily::Plain);
}

QueryCache::PageFetcher sharesPageFetcher(std::shared_ptr<ShareService> service,
                                          std::function<void(const QString&)> onRefused) {
    return [service = std::move(service),
            onRefused = std::move(onRefused)](int pageNumber) -> QCoro::Task<QueryPage> {
        // Copies: the closure may be gone before the coroutine ends.
        auto svc = service;
        auto refused = onRefused;
        const ApiResult result = co_await svc->getShareList(pageNumber);
        if (!result.ok()) {
            if (refused)
                refused(result.message);
            // Thrown after the callback, so the listener has the plain message before the attempt
            // fails.
            throw QueryError(QStringLiteral("Exception: ") + result.message);
        }
        const QList<ShareRecord> shares = sharesFromData(result.data);
        QueryPage page;
        page.number = pageNumber;
        // A full page is taken as a sign of more: 20 rows give true, 19 give false. With exactly
        // 40 shares page 2 still promises another, and an empty page 3 ends the listing.
        page.hasMore = shares.size() >= ShareService::kPageSize;
        page.itemCount = int(shares.size());
        page.items = shares;
        co_return page;
    };
}

} // namespace zelvo
