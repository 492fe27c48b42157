#pragma once

#include "net/ApiResult.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

namespace zelvo {

class ApiClient;

// The client's single access point to the service's "/files/" operations. Each operation posts
// one JSON object and yields one ApiResult; any failure (no connection, time-out, non-2xx status,
// an answer that is not an envelope) becomes code -1 with "请求错误". Never throws; holds no state
// besides the shared client, so overlapping calls are fine.
class FileService {
public:
    // Page sizes of the callers.
    static constexpr int kBrowserPageSize = 20;
    static constexpr int kPickerPageSize = 1000;
    static constexpr int kFolderDownloadPageSize = 100;

    explicit FileService(std::shared_ptr<ApiClient> client);

    // "/files/getFilesList" {"parentId","page","pageSize"[,"name"]}; "name" only when the keyword
    // is not empty. A search of the whole drive passes kRootFolderId as parentId.
    // data: "list" (array of FileEntryRecord).
    QCoro::Task<ApiResult> getFilesList(QString parentId, int page, int pageSize, QString name = {});
    // "/files/getFoldersList" {"parentId","page":1,"pageSize":1000}. data: "list".
    QCoro::Task<ApiResult> getFoldersList(QString parentId);
    // "/files/createFolder" {"name","parentId"}.
    QCoro::Task<ApiResult> createFolder(QString name, QString parentId);
    // "/files/updateFileName" {"ID","parentId","name"}; parentId is the folder being shown.
    QCoro::Task<ApiResult> updateFileName(QString id, QString parentId, QString name);
    // "/files/deleteFilesByIds" {"ids"}; ids in the order given (selection order).
    QCoro::Task<ApiResult> deleteFilesByIds(QStringList ids);
    // "/files/moveFiles" {"ids","parentId"}.
    QCoro::Task<ApiResult> moveFiles(QStringList ids, QString parentId);
    // "/files/copyFiles" {"ids","parentId"}.
    QCoro::Task<ApiResult> copyFiles(QStringList ids, QString parentId);
    // "/files/getFileInfo" {"fid"}. data: "image" / "audio" / "video" (preview address).
    QCoro::Task<ApiResult> getFileInfo(QString fid);
    // "/files/getFileDirectUrl" {"fid"}. data: "hosts" (array of texts), "url". See directLinkOf.
    QCoro::Task<ApiResult> getFileDirectUrl(QString fid);
    // "/files/createShare" {"expireTime","isPass","name","sharePass","fileIds"}.
    // data: "shareUrls" (array; the first is the share's address). See shareAddressOf.
    QCoro::Task<ApiResult> createShare(int expireDays, int isPass, QString name, QString sharePass,
                                       QStringList fileIds);
    // "/files/getRecycleBinList" {"page","pageSize":20}. data: "list" (array of FileEntryRecord).
    QCoro::Task<ApiResult> getRecycleBinList(int page);
    // "/files/recycleRecycleBinByIds" {"ids"}: put them back.
    QCoro::Task<ApiResult> recycleRecycleBinByIds(QStringList ids);
    // "/files/deleteRecycleBinByIds" {"ids"}: delete them for good.
    QCoro::Task<ApiResult> deleteRecycleBinByIds(QStringList ids);

    // The direct link of a getFileDirectUrl answer: the first of "hosts" immediately followed by
    // "url". Throws std::runtime_error when data, "hosts" (or its first element) or "url" is
    // missing, empty or not text, so that the copy-direct-link flow ends with its failure text.
    static QString directLinkOf(const ApiResult& result);
    // The first of a createShare answer's "shareUrls" ("" for an empty array). Throws
    // std::runtime_error when data or "shareUrls" is missing or holds something else than text.
    static QString shareAddressOf(const ApiResult& result);

private:
    std::shared_ptr<ApiClient> m_client;
};

} // namespace zelvo
