/*
 * Posts file operations through the shared ApiClient: each operation fills a JSON object, moves it
 * into a call to its own fixed path and returns the ApiResult without looking at it. The static
 * readers are a separate second step: given such a result, they check the shape of its data,
 * extract one address and throw std::runtime_error when the shape does not fit.
 */
#include "files/FileService.h"

#include "net/ApiClient.h"

#include <stdexcept>

namespace zelvo {

namespace {

using nlohmann::ordered_json;

ordered_json idArray(const QStringList& ids) {
    // Starts as an explicit array so that an empty list is sent as []; a default-constructed value
    // would be sent as null. Order and duplicates are kept.
    ordered_json array = ordered_json::array();
    for (const QString& id : ids)
        array.push_back(id.toStdString());
    return array;
}

} // namespace

// Shares ownership, so the client lives at least as long as this service. Whoever awaits an
// operation should hold the service meanwhile, as the page fetchers do with their local copy.
FileService::FileService(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

// The arguments are taken by value, here and in the other operations, so that the coroutine frame
// owns them; a reference could dangle once the caller has gone on.
QCoro::Task<ApiResult> FileService::getFilesList(QString parentId, int page, int pageSize, QString name) {
    ordered_json body;
    // ordered_json keeps insertion order, so the order of these statements is the order of the
    // keys in the body. toStdString gives UTF-8, which the JSON library expects.
    body["parentId"] = parentId.toStdString();
    body["page"] = page;
    body["pageSize"] = pageSize;
    if (!name.isEmpty())
        body["name"] = name.toStdString();
    co_return co_await m_client->call(QStringLiteral("/files/getFilesList"), std::move(body),
                                      FailureFamily::Plain);
}

QCoro::Task<ApiResult> FileService::getFoldersList(QString parentId) {
    ordered_json body;
    body["parentId"] = parentId.toStdString();
    // One request stands for the whole list: page 1 with room for 1000 folders, and no later page
    // is asked for.
    body["page"] = 1;
    body["pageSize"] = kPickerPageSize;
    co_return co_await m_client->call(QStringLiteral("/files/getFoldersList"), std::move(body),
                                      FailureFamily::Plain);
}

QCoro::Task<ApiResult> FileService::createFolder(QString name, QString parentId) {
    ordered_json body;
    // The name is neither trimmed nor checked here; checkNewFolderName does that for a dialog's
    // input.
    body["name"] = name.toStdString();
    body["parentId"] = parentId.toStdString();
    co_return co_await m_client->call(QStringLiteral("/files/createFolder"), std::move(body),
                                      FailureFamily::Plain);
}

QCoro::Task<ApiResult> FileService::updateFileName(QString id, QString parentId, QString name) {
    ordered_json body;
    // JSON keys are case-sensitive: this operation uses "ID", while others use "fid" or "ids".
    body["ID"] = id.toStdString();
    body["parentId"] = parentId.toStdString();
    body["name"] = name.toStdString();
    co_return co_await m_client->call(QStringLiteral("/files/updateFileName"), std::move(body),
                                      FailureFamily::Plain);
}

QCoro::Task<ApiResult> FileService::deleteFilesByIds(QStringList ids) {
    ordered_json body;
    // An empty list is still posted, as []; a caller that wants no request for an empty selection
    // has to stop earlier.
    body["ids"] = idArray(ids);
    co_return co_await m_client->call(QStringLiteral("/files/deleteFilesByIds"), std::move(body),
                                      FailureFamily::Plain);
}

QCoro::Task<ApiResult> FileService::moveFiles(QStringList ids, QString parentId) {
    ordered_json body;
    body["ids"] = idArray(ids);
    // The target folder. The folder the entries come from is not sent.
    body["parentId"] = parentId.toStdString();
    co_return co_await m_client->call(QStringLiteral("/files/moveFiles"), std::move(body),
                                      FailureFamily::Plain);
}

QCoro::Task<ApiResult> FileService::copyFiles(QStringList ids, QString parentId) {
    ordered_json body;
    body["ids"] = idArray(ids);
    // The body has the same form as that of moveFiles; only the path makes this a copy.
    body["parentId"] = parentId.toStdString();
    co_return co_await m_client->call(QStringLiteral("/files/copyFiles"), std::move(body),
                                      FailureFamily::Plain);
}

QCoro::Task<ApiResult> FileService::getFileInfo(QString fid) {
    ordered_json body;
    body["fid"] = fid.toStdString();
    co_return co_await m_client->call(QStringLiteral("/files/getFileInfo"), std::move(body),
                                      FailureFamily::Plain);
}

QCoro::Task<ApiResult> FileService::getFileDirectUrl(QString fid) {
    ordered_json body;
    body["fid"] = fid.toStdString();
    co_return co_await m_client->call(QStringLiteral("/files/getFileDirectUrl"), std::move(body),
                                      FailureFamily::Plain);
}

QCoro::Task<ApiResult> FileService::createShare(int expireDays, int isPass, QString name, QString sharePass,
                                                QStringList fileIds) {
    ordered_json body;
    // expireDays goes out unconverted under "expireTime": 7 is sent as 7, not as a point in time.
    body["expireTime"] = expireDays;
    body["isPass"] = isPass;
    body["name"] = name.toStdString();
    // Sent even when empty and whatever isPass holds, so the caller has to keep the two
    // consistent.
    body["sharePass"] = sharePass.toStdString();
    body["fileIds"] = idArray(fileIds);
    co_return co_await m_client->call(QStringLiteral("/files/createShare"), std::move(body),
                                      FailureFamily::Plain);
}

QCoro::Task<ApiResult> FileService::getRecycleBinList(int page) {
    ordered_json body;
    body["page"] = page;
    // Fixed here and not passed in. recyclePageFetcher judges a full page by the same constant, so
    // both have to change together.
    body["pageSize"] = kBrowserPageSize;
    co_return co_await m_client->call(QStringLiteral("/files/getRecycleBinList"), std::move(body),
                                      FailureFamily::Plain);
}

QCoro::Task<ApiResult> FileService::recycleRecycleBinByIds(QStringList ids) {
    ordered_json body;
    body["ids"] = idArray(ids);
    co_return co_await m_client->call(QStringLiteral("/files/recycleRecycleBinByIds"), std::move(body),
                                      FailureFamily::Plain);
}

QCoro::Task<ApiResult> FileService::deleteRecycleBinByIds(QStringList ids) {
    ordered_json body;
    body["ids"] = idArray(ids);
    co_return co_await m_client->call(QStringLiteral("/files/deleteRecycleBinByIds"), std::move(body),
                                      FailureFamily::Plain);
}

QString FileService::shareAddressOf(const ApiResult& result) {
    // result.ok() is not consulted, only the shape of data. A caller that wants to show the
    // service's message has to check the code first.
    if (!result.data || !result.data->is_object())
        throw std::runtime_error("share answer without data");
    const auto urls = result.data->find("shareUrls");
    if (urls == result.data->end() || !urls->is_array())
        throw std::runtime_error("share answer without shareUrls");
    // front() is undefined on an empty array, so this test has to come before it. No address
    // counts as an empty result, not as a malformed answer.
    if (urls->empty())
        return QString();
    if (!urls->front().is_string())
        throw std::runtime_error("share address is not text");
    return QString::fromStdString(urls->front().get<std::string>());
}

QString FileService::directLinkOf(const ApiResult& result) {
    if (!result.data || !result.data->is_object())
        throw std::runtime_error("direct link answer without data");
    const auto& data = *result.data;
    const auto hosts = data.find("hosts");
    // The order of the tests matters: each one makes the next valid, from the iterator to the
    // first element. Unlike in shareAddressOf, an empty array is an error, because no link can be
    // built without a host.
    if (hosts == data.end() || !hosts->is_array() || hosts->empty() || !hosts->front().is_string())
        throw std::runtime_error("direct link answer without hosts");
    const auto url = data.find("url");
    if (url == data.end() || !url->is_string())
        throw std::runtime_error("direct link answer without url");
    // Nothing is put between the parts, so the separator has to come with one of them: "H" and
    // "/f/1" give "H/f/1".
    return QString::fromStdString(hosts->front().get<std::string>() + url->get<std::string>());
}

} // namespace zelvo
