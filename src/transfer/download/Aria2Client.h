#pragma once

#include "transfer/download/Aria2Types.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace zelvo::embedding {
class BinaryMessenger;
class EncodableValue;
class MethodReply;
} // namespace zelvo::embedding

namespace zelvo {

using Aria2Options = QMap<QString, QString>;

// The application's end of the "aria2link" channel: each operation is one method call of the
// plug-in, its answer converted to a typed value. Error replies raise Aria2Exception; a
// "not implemented" reply raises Aria2NotImplemented; a malformed answer raises
// Aria2ConversionError. The plug-in's "onDownloadEvent" calls come out as the downloadEvent
// signal, always queued, in arrival order. UI thread only.
class Aria2Client : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kChannelName = "aria2link";

    // The process-wide client, on the plug-in host's messenger (the host must exist).
    static Aria2Client& instance();

    explicit Aria2Client(embedding::BinaryMessenger* messenger, QObject* parent = nullptr);

    QCoro::Task<int> libraryInit();
    QCoro::Task<void> sessionNew(Aria2Options options);
    QCoro::Task<void> startRunLoop();
    QCoro::Task<QString> addUri(QStringList uris, std::optional<Aria2Options> options);
    QCoro::Task<Aria2DownloadInfo> getDownloadInfo(QString gid);
    QCoro::Task<QList<Aria2FileData>> getDownloadFiles(QString gid);
    QCoro::Task<int> removeDownload(QString gid);
    QCoro::Task<int> pauseDownload(QString gid);
    QCoro::Task<int> unpauseDownload(QString gid);
    QCoro::Task<int> changeGlobalOption(Aria2Options options);

    // The event stream: installs the incoming-call handler (once) and returns this object, whose
    // downloadEvent signal carries the events.
    Aria2Client& events();

    // True once the incoming-call handler is on the channel.
    bool handlerInstalled() const { return m_handlerInstalled; }

signals:
    void downloadEvent(const zelvo::Aria2DownloadEventData& event);

private:
    QCoro::Task<embedding::EncodableValue> plainCall(std::string method, embedding::EncodableValue arguments);
    QCoro::Task<embedding::EncodableValue> requiredCall(std::string method, embedding::EncodableValue arguments);
    QCoro::Task<int> codeCall(std::string method, embedding::EncodableValue arguments);
    void installHandler();

    embedding::BinaryMessenger* m_messenger;
    bool m_handlerInstalled = false;
};

// The plug-in has no such method (or nobody listens on the channel).
class Aria2NotImplemented : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace zelvo

Q_DECLARE_METATYPE(zelvo::Aria2DownloadEventData)
