/*
 * Speaks to the download engine's plug-in over a method channel: requests go out as coroutines,
 * and engine events come back as the downloadEvent signal. Requests pass through up to three
 * layers: plainCall turns error replies into exceptions, requiredCall also refuses a null answer,
 * and codeCall also demands an integer. Events arrive in the handler set by installHandler, which
 * libraryInit and events both call and which takes effect once. The signal is emitted from the
 * event loop, after the channel's delivery has returned.
 */
#include "transfer/download/Aria2Client.h"

#include "embedding/EncodableValue.h"
#include "embedding/MethodChannel.h"
#include "embedding/PluginHost.h"

#include <QDebug>

namespace zelvo {

using embedding::EncodableList;
using embedding::EncodableMap;
using embedding::EncodableValue;
using embedding::MethodChannel;
using embedding::MethodReply;

namespace {

// Keys and values both travel as UTF-8 text, so a numeric option is sent as its digits, not as a
// number.
EncodableValue toValue(const Aria2Options& options) {
    EncodableMap map;
    for (auto it = options.begin(); it != options.end(); ++it)
        map[it.key().toStdString()] = EncodableValue(it.value().toStdString());
    return EncodableValue(std::move(map));
}

// An unset force leaves the key out instead of sending false: gid "a1" alone gives {gid: "a1"},
// and with true it gives {gid: "a1", force: true}.
EncodableValue gidArgs(const QString& gid, std::optional<bool> force = std::nullopt) {
    EncodableMap map{{"gid", EncodableValue(gid.toStdString())}};
    if (force)
        map["force"] = EncodableValue(*force);
    return EncodableValue(std::move(map));
}

} // namespace

Aria2Client& Aria2Client::instance() {
    // Made on first use, on the host's messenger; lives as long as the process.
    static Aria2Client* client = [] {
        // The plug-in host must exist before the first call, since it supplies the messenger and
        // becomes the client's parent.
        auto* host = embedding::PluginHost::instance();
        Q_ASSERT(host);
        return new Aria2Client(host->messenger(), host);
    }();
    return *client;
}

Aria2Client::Aria2Client(embedding::BinaryMessenger* messenger, QObject* parent)
    : QObject(parent), m_messenger(messenger) {
    // Makes the event type known to Qt's meta-object system, which queued signal connections need
    // to copy their arguments.
    qRegisterMetaType<Aria2DownloadEventData>();
}

// Takes its parameters by value, so that they live in the coroutine's frame and outlast the
// caller's temporaries while the reply is awaited.
QCoro::Task<EncodableValue> Aria2Client::plainCall(std::string method, EncodableValue arguments) {
    const MethodChannel channel(m_messenger, kChannelName);
    const MethodReply reply = co_await channel.call(method, std::move(arguments));
    if (reply.isError()) {
        QString message = QString::fromStdString(reply.errorMessage());
        // The exception should carry some text: the reply's message if there is one, else its
        // details in debug form, else a fixed sentence.
        if (message.isEmpty())
            message = reply.errorDetails() ? QString::fromStdString(reply.errorDetails()->toDebugString())
                                           : QStringLiteral("Unknown platform error");
        throw Aria2Exception(QString::fromStdString(reply.errorCode()), message);
    }
    // A type of its own, so that a caller can tell a method the plug-in does not offer from a
    // request that failed.
    if (reply.isNotImplemented())
        throw Aria2NotImplemented("Method not implemented: " + method);
    co_return reply.value();
}

QCoro::Task<EncodableValue> Aria2Client::requiredCall(std::string method, EncodableValue arguments) {
    // The method name is copied here, not moved, because the exception below still needs it.
    EncodableValue value = co_await plainCall(method, std::move(arguments));
    if (value.isNull())
        throw Aria2Exception(QStringLiteral("UNKNOWN"),
                             QStringLiteral("Platform returned null for ") + QString::fromStdString(method));
    co_return value;
}

QCoro::Task<int> Aria2Client::codeCall(std::string method, EncodableValue arguments) {
    const EncodableValue value = co_await requiredCall(method, std::move(arguments));
    // Only the type is checked. The code itself is returned as it came, so a caller has to judge
    // whether it means success; no exception does not mean the engine agreed.
    const auto code = value.integer();
    if (!code)
        throw Aria2ConversionError("Invalid answer of " + method + ": " + value.toDebugString());
    co_return int(*code);
}

QCoro::Task<int> Aria2Client::libraryInit() {
    // Set before the request goes out, so that an event sent during or right after initialization
    // already finds its handler.
    installHandler();
    co_return co_await codeCall("libraryInit", EncodableValue());
}

QCoro::Task<void> Aria2Client::sessionNew(Aria2Options options) {
    EncodableMap args{{"options", toValue(options)}, {"keepRunning", EncodableValue(true)}};
    // The answer is not used, so a null one is accepted here; an error reply still throws out of
    // the coroutine.
    co_await plainCall("sessionNew", EncodableValue(std::move(args)));
}

QCoro::Task<void> Aria2Client::startRunLoop() {
    co_await plainCall("startRunLoop", EncodableValue());
}

QCoro::Task<QString> Aria2Client::addUri(QStringList uris, std::optional<Aria2Options> options) {
    EncodableList list;
    for (const QString& uri : uris)
        list.emplace_back(uri.toStdString());
    // Missing options are sent as a null value, not as an empty map; the key is there in both
    // cases.
    EncodableMap args{{"uris", EncodableValue(std::move(list))},
                      {"options", options ? toValue(*options) : EncodableValue()},
                      {"position", EncodableValue(std::int32_t(-1))}};
    const EncodableValue value = co_await requiredCall("addUri", EncodableValue(std::move(args)));
    const auto* gid = value.getIf<std::string>();
    if (!gid)
        throw Aria2ConversionError("Invalid answer of addUri: " + value.toDebugString());
    co_return QString::fromStdString(*gid);
}

QCoro::Task<Aria2DownloadInfo> Aria2Client::getDownloadInfo(QString gid) {
    const EncodableValue value = co_await requiredCall("getDownloadInfo", gidArgs(gid));
    co_return Aria2DownloadInfo::fromValue(value);
}

QCoro::Task<QList<Aria2FileData>> Aria2Client::getDownloadFiles(QString gid) {
    const EncodableValue value = co_await requiredCall("getDownloadFiles", gidArgs(gid));
    const auto* list = value.getIf<EncodableList>();
    // An empty list is a valid answer and gives no files; only an answer of another type is
    // refused.
    if (!list)
        throw Aria2ConversionError("Invalid answer of getDownloadFiles: " + value.toDebugString());
    QList<Aria2FileData> files;
    for (const auto& element : *list)
        files.append(Aria2FileData::fromValue(element));
    co_return files;
}

QCoro::Task<int> Aria2Client::removeDownload(QString gid) {
    co_return co_await codeCall("removeDownload", gidArgs(gid, true));
}

QCoro::Task<int> Aria2Client::pauseDownload(QString gid) {
    co_return co_await codeCall("pauseDownload", gidArgs(gid, true));
}

QCoro::Task<int> Aria2Client::unpauseDownload(QString gid) {
    // Sends no force key, unlike removing and pausing, which both set it to true.
    co_return co_await codeCall("unpauseDownload", gidArgs(gid));
}

QCoro::Task<int> Aria2Client::changeGlobalOption(Aria2Options options) {
    EncodableMap args{{"options", toValue(options)}};
    co_return co_await codeCall("changeGlobalOption", EncodableValue(std::move(args)));
}

// Returns the client itself for connecting to downloadEvent. Going through here makes sure the
// handler is set even when libraryInit has not run yet.
Aria2Client& Aria2Client::events() {
    installHandler();
    return *this;
}

void Aria2Client::installHandler() {
    if (m_handlerInstalled)
        return;
    m_handlerInstalled = true;
    const MethodChannel channel(m_messenger, kChannelName);
    // The handler holds only a guarded pointer, since it may be called after the client is
    // destroyed; such an event is still answered but goes no further.
    channel.setMethodCallHandler([self = QPointer<Aria2Client>(this)](const embedding::MethodCall& call,
                                                                       std::unique_ptr<embedding::MethodResult> result) {
        if (call.method() == "onDownloadEvent" && self) {
            const EncodableValue& args = call.arguments();
            // Looked up only when the arguments are a map; otherwise both stay null and the check
            // below rejects the event like one with missing keys.
            const EncodableValue* event = args.isMap() ? args.find("event") : nullptr;
            const EncodableValue* gid = args.isMap() ? args.find("gid") : nullptr;
            try {
                // Thrown to share the catch below with the conversions: a malformed event is
                // logged and dropped, and the exception does not escape into the channel. Later
                // events are unaffected.
                if (!event || !event->integer() || !gid || !gid->isString())
                    throw Aria2ConversionError("onDownloadEvent without an event code and a gid");
                Aria2DownloadEventData data{Aria2DownloadEventData::eventFromCode(*event->integer()),
                                            QString::fromStdString(*gid->getIf<std::string>())};
                // Listeners hear of it later, never inside the channel's delivery.
                QMetaObject::invokeMethod(
                    self.data(), [self, data] { if (self) emit self->downloadEvent(data); }, Qt::QueuedConnection);
            } catch (const Aria2ConversionError& error) {
                qDebug().noquote() << "忽略下载事件: " + QString::fromUtf8(error.what());
            }
        }
        // Every call gets an empty success, including unknown methods and dropped events, so the
        // sender is never left without a reply.
        result->success(EncodableValue());
    });
}

} // namespace zelvo

#include "moc_Aria2Client.cpp"
