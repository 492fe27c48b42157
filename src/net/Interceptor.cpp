/*
 * Supplies pass-through hooks, so that a stage overrides only those it needs.
 */
#include "net/Interceptor.h"

namespace zelvo {

QCoro::Task<void> Interceptor::onRequest(HttpRequest&) {
    co_return;
}

QCoro::Task<HttpResponse> Interceptor::onResponse(const HttpRequest&, HttpResponse response) {
    co_return response;
}

QCoro::Task<HttpResponse> Interceptor::onError(const HttpRequest&, std::exception_ptr error) {
    std::rethrow_exception(error);
    // Never reached, but it makes this a coroutine, so the task carries the exception.
    co_return HttpResponse{};
}

} // namespace zelvo
