/*
 * Asks the host's shellreveal channel to open a folder and maps its reply to an OpenResult. A
 * missing host and a failed reply both come back as error values with a readable message, so
 * callers look at the type of the result to learn how it went.
 */
#include "transfer/download/ui/OpenFolder.h"

#include "embedding/EncodableValue.h"
#include "embedding/PluginHost.h"

namespace zelvo {

using embedding::EncodableMap;
using embedding::EncodableValue;

QString OpenResult::toString() const {
    return QStringLiteral("OpenResult(type: ResultType.%1, message: %2)")
        .arg(type == ResultType::done ? QStringLiteral("done") : QStringLiteral("error"), message);
}

QCoro::Task<OpenResult> openFolder(QString path) {
    auto* host = embedding::PluginHost::instance();
    if (!host)
        co_return OpenResult{ResultType::error, QStringLiteral("Failed to open folder: no folder-open plug-in")};
    const EncodableValue args(EncodableMap{{"folder_path", EncodableValue(path.toStdString())}});
    const embedding::MethodChannel channel = host->channel("shellreveal");
    const embedding::MethodReply reply = co_await channel.call("openFolder", args);
    if (!reply.isSuccess())
        co_return OpenResult{ResultType::error,
                             QStringLiteral("Failed to open folder: ") + QString::fromStdString(reply.errorMessage())};
    const EncodableValue* type = reply.value().find("type");
    const EncodableValue* message = reply.value().find("message");
    OpenResult result;
    // Success needs the exact string "done": a successful reply without a type, or with another
    // value in it, still yields error.
    result.type = type && type->isString() && *type->getIf<std::string>() == "done" ? ResultType::done
                                                                                    : ResultType::error;
    // A missing or non-string message leaves the text empty.
    if (message && message->isString())
        result.message = QString::fromStdString(*message->getIf<std::string>());
    co_return result;
}

} // namespace zelvo
