#pragma once

#include "net/ApiResult.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace zelvo {

class ApiClient;

// Direct links of the whole drive. Same conventions as FileService: one POST, never throws,
// failures give code -1 with "请求错误".
class DirectLinkService {
public:
    explicit DirectLinkService(std::shared_ptr<ApiClient> client);

    // "/directLink/createCacheTask" {"fid":"-1","type":1}: refresh every direct link of the drive,
    // whatever folder the browser shows.
    QCoro::Task<ApiResult> createCacheTask();

private:
    std::shared_ptr<ApiClient> m_client;
};

} // namespace zelvo
