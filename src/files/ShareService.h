#pragma once

#include "base/QueryCache.h"
#include "net/ApiResult.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace zelvo {

class ApiClient;

// The service's "/shares/" operations. Same conventions as FileService: one POST each, never
// throws, any failure gives code -1 with "请求错误".
class ShareService {
public:
    static constexpr int kPageSize = 20;

    explicit ShareService(std::shared_ptr<ApiClient> client);

    // "/shares/getShareList" {"page","pageSize":20}. data: "list" (array of share records).
    QCoro::Task<ApiResult> getShareList(int page);
    // "/shares/deleteShareByIds" {"ids"}; ids in the order given (selection order).
    QCoro::Task<ApiResult> deleteShareByIds(QStringList ids);
    // "/shares/deleteShareById" {"id"}.
    QCoro::Task<ApiResult> deleteShareById(QString id);
    // "/shares/clearInvalidShares" {}.
    QCoro::Task<ApiResult> clearInvalidShares();

private:
    std::shared_ptr<ApiClient> m_client;
};

// The share list's fetcher for the QueryCache: page p of "/shares/getShareList"; its items are a
// QList<ShareRecord>, hasMore when it held 20 or more. A non-zero code calls onRefused with the
// msg and fails the attempt with "Exception: " + msg.
QueryCache::PageFetcher sharesPageFetcher(std::shared_ptr<ShareService> service,
                                          std::function<void(const QString&)> onRefused);

} // namespace zelvo
