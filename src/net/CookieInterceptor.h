#pragma once

#include "net/Interceptor.h"

#include <memory>

namespace zelvo {

class PersistentCookieJar;

// Sends the jar's cookies with every request and keeps the cookies of every answer, failed
// ones included.
class CookieInterceptor : public Interceptor {
public:
    explicit CookieInterceptor(std::shared_ptr<PersistentCookieJar> jar);

    QCoro::Task<void> onRequest(HttpRequest& request) override;
    QCoro::Task<HttpResponse> onResponse(const HttpRequest& request, HttpResponse response) override;
    QCoro::Task<HttpResponse> onError(const HttpRequest& request, std::exception_ptr error) override;

private:
    void store(const HttpResponse& response, const QUrl& requestUrl);

    std::shared_ptr<PersistentCookieJar> m_jar;
};

} // namespace zelvo
