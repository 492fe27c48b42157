#pragma once

#include "net/Interceptor.h"

#include <nlohmann/json.hpp>

namespace zelvo {

// One debug line per request, per answer and per failure: method, path, status, duration, and
// the JSON or form body with every secret replaced by "***". Tokens, passwords, SMS codes,
// cookies and the Authorization header never reach the debug output; headers are not written
// at all, and neither is the query (presigned addresses carry signatures there).
class LoggingInterceptor : public Interceptor {
public:
    static constexpr const char* kStartedAt = "log.startedAt";
    // Longer bodies are cut, so that a listing of thousands of files stays one readable line.
    static constexpr int kMaxBodyChars = 1000;
    // Larger bodies are not parsed again just to show their first kMaxBodyChars: a folder
    // listing of a thousand entries would be parsed, copied and dumped on the UI thread twice.
    static constexpr qsizetype kMaxDescribedBodyBytes = 64 * 1024;

    QCoro::Task<void> onRequest(HttpRequest& request) override;
    QCoro::Task<HttpResponse> onResponse(const HttpRequest& request, HttpResponse response) override;
    QCoro::Task<HttpResponse> onError(const HttpRequest& request, std::exception_ptr error) override;

    // Whether a JSON key or form field names a secret (compared without regard to case).
    static bool isSecretKey(const std::string& key);
    // A copy with the value of every secret key replaced by "***", at any depth, and the query of
    // every URL-like text replaced by "***". An answer's top-level integer code is the envelope's
    // status and stays readable.
    static nlohmann::ordered_json redact(const nlohmann::ordered_json& value, bool isAnswer = false);
    // The body as it is written to the debug output: redacted JSON, redacted form fields, or
    // only its size for anything else.
    static QString describeBody(const QByteArray& body, const QByteArray& contentType, bool isAnswer);
};

} // namespace zelvo
