#include "shellreveal/ShellRevealPlugin.h"

#include "embedding/MethodChannel.h"
#include "embedding/SystemVersion.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <filesystem>
#include <string>
#include <system_error>

namespace shellreveal {

using zelvo::embedding::EncodableMap;
using zelvo::embedding::EncodableValue;
using zelvo::embedding::MethodCall;
using zelvo::embedding::MethodChannel;
using zelvo::embedding::MethodResult;
using zelvo::embedding::PluginRegistrar;

namespace {

// A desktop service that does not answer within this time counts as absent.
constexpr int kBusTimeoutMs = 3000;
// How long the opener program may run before we take it as having shown the folder.
constexpr int kOpenerWaitMs = 10000;

EncodableValue outcome(const char* type, std::string message) {
    return EncodableMap{{"type", EncodableValue(type)}, {"message", EncodableValue(std::move(message))}};
}

// Tries the ways of showing one folder in turn and answers once, with the first that worked.
// On Linux the two shell verbs of the Windows build become the desktop's own services:
//   "explore" -> the file manager's D-Bus interface (org.freedesktop.FileManager1.ShowFolders),
//   "open"    -> the desktop portal's default handler for the folder's URI (OpenURI.OpenURI),
// and the last resort runs xdg-open with the folder as its only argument (no shell involved) and
// reads its exit status. Every step is asynchronous, so the UI thread never waits on the desktop.
// The job belongs to the application object, so that a job still running at exit is cleaned up.
class OpenFolderJob : public QObject {
public:
    OpenFolderJob(QString path, std::unique_ptr<MethodResult> result)
        : QObject(QCoreApplication::instance()), m_path(std::move(path)), m_result(std::move(result)) {}

    void start() { explore(); }

private:
    QString uri() const { return QUrl::fromLocalFile(m_path).toString(QUrl::FullyEncoded); }

    void callBus(const QDBusMessage& message, void (OpenFolderJob::*onSuccess)(),
                 void (OpenFolderJob::*onFailure)()) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            (this->*onFailure)();
            return;
        }
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, kBusTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, onSuccess, onFailure](QDBusPendingCallWatcher* finished) {
                    finished->deleteLater();
                    (this->*(finished->isError() ? onFailure : onSuccess))();
                });
    }

    void explore() {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowFolders"));
        message << QStringList{uri()} << QString();
        callBus(message, &OpenFolderJob::explored, &OpenFolderJob::open);
    }

    void explored() { finish("done", "Folder opened in Explorer"); }

    void open() {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"),
            QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenURI"));
        message << QString() << uri() << QVariantMap();
        callBus(message, &OpenFolderJob::opened, &OpenFolderJob::runOpener);
    }

    void opened() { finish("done", "Folder opened"); }

    void runOpener() {
        QString program = qEnvironmentVariable(ShellRevealPlugin::kOpenerVariable);
        if (program.isEmpty())
            program = QStringLiteral("xdg-open");
        auto* process = new QProcess(this);
        process->setProgram(program);
        process->setArguments({m_path});
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        connect(process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
            if (status == QProcess::NormalExit && exitCode == 0)
                finish("done", "Folder opened using system command");
            else
                finish("error", "Failed to open folder");
        });
        connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                finish("error", "Failed to open folder");
        });
        // Without a desktop environment xdg-open may run the folder handler in the foreground and
        // only return when the user closes it. Still running after a while means it did not fail:
        // answer then, and let the job go when the process ends.
        QTimer::singleShot(openerWaitMs(), this,
                           [this]() { answer("done", "Folder opened using system command"); });
        process->start();
    }

    static int openerWaitMs() {
        bool ok = false;
        const int ms = qEnvironmentVariableIntValue(ShellRevealPlugin::kOpenerWaitVariable, &ok);
        return ok && ms >= 0 ? ms : kOpenerWaitMs;
    }

    void answer(const char* type, const char* message) {
        if (!m_result)
            return;
        m_result->success(outcome(type, message));
        m_result.reset();
    }

    void finish(const char* type, const char* message) {
        answer(type, message);
        deleteLater();
    }

    QString m_path;
    std::unique_ptr<MethodResult> m_result;
};

void openFolder(const EncodableValue& arguments, std::unique_ptr<MethodResult> result) {
    const EncodableValue* entry = arguments.find("folder_path");
    const std::string* path = entry ? entry->getIf<std::string>() : nullptr;
    if (!path) {
        result->success(outcome("error", "Folder path is required"));
        return;
    }
    // No file name holds a NUL; the system calls below would silently test a shorter path instead.
    if (path->find('\0') != std::string::npos) {
        result->success(outcome("fileNotFound", "Folder does not exist: " + *path));
        return;
    }
    std::error_code error;
    const std::filesystem::path fsPath(*path);
    const std::filesystem::file_status status = std::filesystem::status(fsPath, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        result->success(outcome("fileNotFound", "Folder does not exist: " + *path));
        return;
    }
    if (error) {
        // It may exist, but we may not look (permission denied, a loop of links...): not "not found".
        result->success(outcome("error", "Failed to open folder"));
        return;
    }
    if (!std::filesystem::is_directory(status)) {
        result->success(outcome("error", "Path is not a directory: " + *path));
        return;
    }
    // The opener gets the absolute form: the same folder, and it can never look like an option.
    const std::filesystem::path absolute = std::filesystem::absolute(fsPath, error);
    const QString target = QString::fromStdString(error ? fsPath.string() : absolute.string());
    auto* job = new OpenFolderJob(target, std::move(result));
    job->start();
}

} // namespace

void ShellRevealPlugin::registerWithRegistrar(PluginRegistrar* registrar) {
    if (!registrar)
        return;
    // The channel object is not kept: the handler stays registered with the messenger.
    MethodChannel channel(registrar->messenger(), "shellreveal");
    auto plugin = std::make_unique<ShellRevealPlugin>();
    channel.setMethodCallHandler(&ShellRevealPlugin::handleMethodCall);
    registrar->addPlugin(std::move(plugin));
}

void ShellRevealPlugin::handleMethodCall(const MethodCall& call, std::unique_ptr<MethodResult> result) {
    if (call.method() == "getPlatformVersion") {
        result->success(EncodableValue(zelvo::embedding::platformVersionText()));
    } else if (call.method() == "openFolder") {
        openFolder(call.arguments(), std::move(result));
    } else {
        result->notImplemented();
    }
}

} // namespace shellreveal
