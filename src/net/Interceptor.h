#pragma once

#include "net/HttpTypes.h"

#include <qcoro/qcorotask.h>

#include <exception>

namespace zelvo {

// One stage of the ApiClient's request pipeline. For every request the client calls onRequest of
// each interceptor in order, sends, and then walks the interceptors in the same order again:
// onResponse while there is an answer, onError while there is a failure. onError may recover by
// returning an answer (the following interceptors then see that answer) and onResponse may turn
// an answer into a failure by throwing.
class Interceptor {
public:
    virtual ~Interceptor() = default;

    virtual QCoro::Task<void> onRequest(HttpRequest& request);
    virtual QCoro::Task<HttpResponse> onResponse(const HttpRequest& request, HttpResponse response);
    // The default passes the failure on unchanged.
    virtual QCoro::Task<HttpResponse> onError(const HttpRequest& request, std::exception_ptr error);
};

} // namespace zelvo
