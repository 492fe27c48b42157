#include "net/CookieInterceptor.h"

#include "net/PersistentCookieJar.h"

namespace zelvo {

CookieInterceptor::CookieInterceptor(std::shared_ptr<PersistentCookieJar> jar) : m_jar(std::move(jar)) {}

QCoro::Task<void> CookieInterceptor::onRequest(HttpRequest& request) {
    // Built from the caller's own Cookie header (if any) each time, so that a repeated request
    // does not carry the jar's cookies twice.
    QByteArray header = findHeader(request.options.headers, "Cookie").value_or(QByteArray());
    const QByteArray fromJar = m_jar->cookieHeaderFor(request.url);
    if (!fromJar.isEmpty())
        header += (header.isEmpty() ? "" : "; ") + fromJar;
    if (header.isEmpty())
        request.removeHeader("Cookie");
    else
        request.setHeader("Cookie", header);
    co_return;
}

QCoro::Task<HttpResponse> CookieInterceptor::onResponse(const HttpRequest& request, HttpResponse response) {
    store(response, request.url);
    co_return response;
}

QCoro::Task<HttpResponse> CookieInterceptor::onError(const HttpRequest& request, std::exception_ptr error) {
    // A failure with an HTTP answer (a 401, a 500...) may still set cookies.
    if (const auto failure = asTransportError(error); failure && failure->response())
        store(*failure->response(), request.url);
    std::rethrow_exception(error);
    co_return HttpResponse{};
}

void CookieInterceptor::store(const HttpResponse& response, const QUrl& requestUrl) {
    if (const auto setCookie = response.header("Set-Cookie"))
        m_jar->storeSetCookieHeader(*setCookie, response.url.isValid() ? response.url : requestUrl);
}

} // namespace zelvo
