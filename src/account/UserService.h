#pragma once

#include "net/ApiResult.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace zelvo {

class ApiClient;

// Fetches the signed-in user's profile. Never throws; failures are account-family results.
class UserService {
public:
    explicit UserService(std::shared_ptr<ApiClient> client);

    // "/user/getUserInfo" without a body; on success data holds `userInfo`.
    QCoro::Task<ApiResult> getUserInfo();

private:
    std::shared_ptr<ApiClient> m_client;
};

} // namespace zelvo
