/*
 * Asks the service to rebuild direct links with one awaited call on the shared client, whose
 * answer returns unchanged; the ordered body keeps "fid" before "type".
 */
#include "files/DirectLinkService.h"

#include "files/FileEntry.h"
#include "net/ApiClient.h"

namespace zelvo {

DirectLinkService::DirectLinkService(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

QCoro::Task<ApiResult> DirectLinkService::createCacheTask() {
    nlohmann::ordered_json body;
    body["fid"] = kRootFolderId;
    body["type"] = 1;
    co_return co_await m_client->call(QStringLiteral("/directLink/createCacheTask"), std::move(body),
                                      FailureFamily::Plain);
}

} // namespace zelvo
