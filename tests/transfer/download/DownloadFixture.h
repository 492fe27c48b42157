#pragma once

// A signed-in dev server, the real aria2 plug-in loaded by a plug-in host, and a download manager
// on both, writing into a folder of the test's own.
#include "../../files/FilesTestFixture.h"

#include "transfer/download/Aria2Client.h"
#include "transfer/download/DownloadFeedback.h"
#include "transfer/download/DownloadManager.h"

#include "embedding/PluginHost.h"
#include "files/FileEntry.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotimer.h>

#include <functional>
#include <random>

namespace zelvo::test {

class RecordingFeedback : public DownloadFeedback {
public:
    void showLoading(const QString& text) override { events.append(QStringLiteral("loading:") + text); }
    void dismissLoading() override { events.append(QStringLiteral("dismiss")); }
    void showNotice(const QString& text) override { notices.append(text); }
    void showLongNotice(const QString& text, int durationMs) override {
        notices.append(text);
        longNoticeMs.append(durationMs);
    }
    QStringList events;
    QStringList notices;
    QList<int> longNoticeMs;
};

inline const embedding::PluginHost::PluginLibrary& aria2linkLibrary() {
    for (const auto& plugin : embedding::PluginHost::bundledPlugins())
        if (plugin.name == "aria2link")
            return plugin;
    throw std::logic_error("aria2link is not a bundled plug-in");
}

// Bytes that differ from file to file (the seed) and from position to position.
inline std::string patternContent(std::size_t size, unsigned seed) {
    std::string content(size, '\0');
    std::mt19937 random(seed);
    for (auto& c : content)
        c = char(random());
    return content;
}

inline QByteArray md5Of(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

inline QByteArray md5OfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return hash.result().toHex();
}

// The Range headers of the download requests in the server's log from position `from` on: a
// download continued from its bytes on disk asks for none that starts at 0.
inline QStringList rangesAskedSince(const dev::DevServer& server, std::size_t from) {
    QStringList ranges;
    const auto requests = server.requests();
    for (std::size_t i = from; i < requests.size(); ++i)
        if (requests[i].path.rfind("/download/", 0) == 0 && requests[i].header("Range"))
            ranges << QString::fromStdString(*requests[i].header("Range"));
    return ranges;
}

class DownloadFixture : public FilesFixture {
protected:
    void SetUp() override {
        FilesFixture::SetUp();
        if (HasFatalFailure())
            return;
        m_downloads = m_temp.filePath(QStringLiteral("downloads"));
        startClient();
    }

    void TearDown() override {
        stopClient();
        FilesFixture::TearDown();
    }

    // A client as one run of the application has it: plug-in host, engine client, manager.
    void startClient() {
        m_window = std::make_unique<QWidget>();
        m_host = std::make_unique<embedding::PluginHost>(m_window.get());
        QString error;
        ASSERT_TRUE(m_host->loadPlugin(aria2linkLibrary(), QCoreApplication::applicationDirPath(), &error))
            << error.toStdString();
        m_aria2 = std::make_unique<Aria2Client>(m_host->messenger());
        DownloadManager::Options options;
        options.defaultDirectory = m_downloads;
        options.clock = [this] { return QDateTime::currentDateTime().addSecs(m_clockOffsetSeconds); };
        options.sleep = [this](int ms) -> QCoro::Task<void> {
            m_sleeps.append(ms);
            if (m_onSleep) {
                QCoro::Task<void> acting = m_onSleep(ms);
                co_await acting;
            }
            QTimer timer;
            timer.setTimerType(Qt::PreciseTimer);
            timer.setSingleShot(true);
            timer.start(m_shortSleeps ? 1 : ms);
            co_await timer;
        };
        m_manager = std::make_unique<DownloadManager>(*m_aria2, m_client, m_service, &m_feedback, options);
        await(m_manager->start());
        ASSERT_TRUE(m_manager->engineReady());
        // As the main frame does once the account is known.
        m_manager->setAccount(QString::number(m_userId));
    }

    void stopClient() {
        m_manager.reset();
        m_aria2.reset();
        m_host.reset();
        m_window.reset();
        // Let the channel's queued deliveries for the gone objects drain.
        spin(50);
    }

    FileEntry entryOf(const dev::FileNode& node) const {
        FileEntry entry;
        entry.id = QString::number(node.id);
        entry.name = QString::fromStdString(node.name);
        entry.type = EntryType(node.type);
        entry.size = node.size;
        entry.sizeText = formatSize(node.size);
        entry.category = FileCategory(node.category);
        return entry;
    }

    bool waitForCompleted(int count, int timeoutMs = 60000) {
        return waitUntil([&] { return m_manager->completedTasks().size() >= count && m_manager->activeTasks().isEmpty(); },
                         timeoutMs);
    }

    // The arrival times of the listing requests, in order.
    std::vector<std::chrono::system_clock::time_point> listingTimes() const {
        std::vector<std::chrono::system_clock::time_point> times;
        for (const auto& request : m_server->requests())
            if (request.path == "/api/files/getFilesList")
                times.push_back(request.receivedAt);
        return times;
    }

    QString m_downloads;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<embedding::PluginHost> m_host;
    std::unique_ptr<Aria2Client> m_aria2;
    std::unique_ptr<DownloadManager> m_manager;
    RecordingFeedback m_feedback;
    qint64 m_clockOffsetSeconds = 0;
    QList<int> m_sleeps;
    bool m_shortSleeps = false;
    // Awaited as the manager starts a wait: lets a test act while an operation waits.
    std::function<QCoro::Task<void>(int ms)> m_onSleep;
};

} // namespace zelvo::test
