#pragma once

#include "net/HttpTypes.h"
#include "transfer/upload/FileHasher.h"
#include "transfer/upload/StorageClient.h"

#include <QDebug>
#include <QString>

#include <stdexcept>

namespace zelvo::uploaderror {

// An error of the upload engine or of preparation whose message is already in the user's words.
class Plain : public std::runtime_error {
public:
    explicit Plain(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The storage host no longer knows the upload's session (it expired or was dropped there).
class SessionGone : public Plain {
public:
    using Plain::Plain;
};

// The local file no longer is what was hashed: sending it again cannot help.
class LocalFileChanged : public std::runtime_error {
public:
    explicit LocalFileChanged(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// What a failure means to the user. Class names and the HTTP stack's own (English) descriptions
// stay out of it; the log keeps the details.
inline QString userText(const std::exception& e) {
    if (const auto* transport = dynamic_cast<const TransportError*>(&e)) {
        switch (transport->kind()) {
        case TransportError::Kind::ConnectTimeout:
        case TransportError::Kind::SendTimeout:
        case TransportError::Kind::ReceiveTimeout:
        case TransportError::Kind::Deadline:
            return QStringLiteral("网络连接超时");
        case TransportError::Kind::Connection:
            return QStringLiteral("网络连接失败");
        case TransportError::Kind::HttpStatus:
            return QStringLiteral("服务器错误 (HTTP %1)").arg(transport->httpStatus());
        case TransportError::Kind::Cancelled:
            return QStringLiteral("已取消");
        }
    }
    if (dynamic_cast<const LocalReadError*>(&e))
        return QStringLiteral("本地文件无法读取");
    if (dynamic_cast<const Plain*>(&e) || dynamic_cast<const LocalFileChanged*>(&e) ||
        dynamic_cast<const FileHashError*>(&e))
        return QString::fromUtf8(e.what());
    // Anything else (an answer of an unexpected shape, a library's own error) is for the log.
    qDebug().noquote() << QStringLiteral("上传出错: ") + QString::fromUtf8(e.what());
    return QStringLiteral("上传出错，请稍后重试");
}

} // namespace zelvo::uploaderror
