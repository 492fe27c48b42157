/*
 * Searches and edits header lists without regard to letter case, and builds and unwraps the
 * exception that reports a failed exchange. Setting a header goes through removal, so the name
 * occurs once afterwards, at the end of the list. A failure's text is composed from its kind and
 * detail, while the answer, if there was one, travels beside it.
 */
#include "net/HttpTypes.h"

namespace zelvo {

std::optional<QByteArray> findHeader(const HttpHeaders& headers, const QByteArray& name) {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

void setHeader(HttpHeaders& headers, const QByteArray& name, const QByteArray& value) {
    removeHeader(headers, name);
    headers.append({name, value});
}

void removeHeader(HttpHeaders& headers, const QByteArray& name) {
    headers.removeIf([&](const auto& entry) { return entry.first.compare(name, Qt::CaseInsensitive) == 0; });
}

namespace {

QString kindText(TransportError::Kind kind) {
    switch (kind) {
    case TransportError::Kind::ConnectTimeout:
        return QStringLiteral("connect time-out");
    case TransportError::Kind::SendTimeout:
        return QStringLiteral("send time-out");
    case TransportError::Kind::ReceiveTimeout:
        return QStringLiteral("receive time-out");
    case TransportError::Kind::Deadline:
        return QStringLiteral("deadline exceeded");
    case TransportError::Kind::Connection:
        return QStringLiteral("connection error");
    case TransportError::Kind::HttpStatus:
        return QStringLiteral("HTTP status");
    case TransportError::Kind::Cancelled:
        return QStringLiteral("cancelled");
    }
    return {};
}

} // namespace

// HttpStatus with the detail "404" reads "HTTP status: 404"; an empty detail leaves out the colon
// as well.
TransportError::TransportError(Kind kind, const QString& detail, std::optional<HttpResponse> response)
    : std::runtime_error(
          (kindText(kind) + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail)).toStdString()),
      m_kind(kind), m_response(std::move(response)) {}

std::optional<TransportError> asTransportError(const std::exception_ptr& error) {
    if (!error)
        return std::nullopt;
    // An exception_ptr cannot be inspected directly, so it is rethrown here and sorted by the
    // handlers.
    try {
        std::rethrow_exception(error);
    } catch (const TransportError& failure) {
        return failure;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace zelvo
