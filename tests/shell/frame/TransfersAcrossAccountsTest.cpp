// "切换账号" while transfers run, through the real main frame, upload manager, aria2 plug-in and
// dev server: the next account sees nothing of the previous account's transfers, and those
// transfers wait for their owner instead of failing.
#include "../../account/auth/AuthFixture.h"

#include "base/ServiceRegistry.h"
#include "base/TransferCounts.h"
#include "embedding/PluginHost.h"
#include "FileStore.h"
#include "files/DirectLinkService.h"
#include "files/FileService.h"
#include "files/ui/FilesPage.h"
#include "shell/HomeGate.h"
#include "shell/MainFrame.h"
#include "shell/TransferNotifier.h"
#include "transfer/download/Aria2Client.h"
#include "transfer/download/DownloadFeedback.h"
#include "transfer/download/DownloadManager.h"
#include "transfer/upload/UploadManager.h"
#include "widgets/ConfirmDialog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTest>
#include <QUrl>

namespace zelvo {
namespace {

// The download side's notices go where the application puts them, so that the test sees every
// notice on one screen.
class OverlayNotices : public DownloadFeedback {
public:
    void showLoading(const QString& text) override { OverlayLayer::showLoading(text); }
    void dismissLoading() override { OverlayLayer::dismissLoading(); }
    void showNotice(const QString& text) override { OverlayLayer::showPageNotice(text); }
    // The duration is dropped: long notices take the same route as short ones, so noticesUntil()
    // can pick up both.
    void showLongNotice(const QString& text, int) override { OverlayLayer::showPageNotice(text); }
};

QByteArray md5Of(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// A file that cannot be opened gives an empty array, while an empty file still gives a digest of
// 32 hex digits, so the two cases stay apart.
QByteArray md5OfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return md5Of(file.readAll());
}

// Keeps one upload manager, one download manager and one gate alive across sign-ins. enter() and
// switchAccount() change only the account and its main frame, so transfers started by one account
// are still in the managers when the next one arrives.
class TransfersAcrossAccountsTest : public test::AuthFixture {
protected:
    void SetUp() override {
        AuthFixture::SetUp();
        // A failed ASSERT in the base SetUp() returns only from that function, so this one has to
        // stop by itself before using the client.
        if (HasFatalFailure())
            return;
        auto& registry = ServiceRegistry::instance();
        registry.reset();
        registry.registerEager<FileService>(std::make_shared<FileService>(m_client));
        registry.registerEager<DirectLinkService>(std::make_shared<DirectLinkService>(m_client));

        UploadManager::Options uploadOptions;
        uploadOptions.api = m_client;
        uploadOptions.retryUnit = std::chrono::milliseconds(5);
        m_uploads = std::make_shared<UploadManager>(uploadOptions);
        test::await(m_uploads->start());
        registry.registerEager<UploadManager>(m_uploads);

        m_host = std::make_unique<embedding::PluginHost>(m_window.get());
        // The pointer is used after the loop, so it relies on bundledPlugins() handing out a list
        // that outlives the loop. It stays null when no plug-in has the name.
        const embedding::PluginHost::PluginLibrary* aria2link = nullptr;
        for (const auto& plugin : embedding::PluginHost::bundledPlugins())
            if (plugin.name == "aria2link")
                aria2link = &plugin;
        ASSERT_TRUE(aria2link);
        QString error;
        ASSERT_TRUE(m_host->loadPlugin(*aria2link, QCoreApplication::applicationDirPath(), &error))
            << error.toStdString();
        // Talks through the host's messenger, so the host is created first and released last.
        m_aria2 = std::make_unique<Aria2Client>(m_host->messenger());
        DownloadManager::Options downloadOptions;
        downloadOptions.defaultDirectory = m_temp.filePath(QStringLiteral("downloads"));
        // Takes the aria2 client by reference and the notices by address, so both must outlive the
        // manager. The file service comes from the registry and has to be registered by now.
        m_downloads = std::make_shared<DownloadManager>(*m_aria2, m_client, registry.get<FileService>(),
                                                        &m_downloadNotices, downloadOptions);
        test::await(m_downloads->start());
        ASSERT_TRUE(m_downloads->engineReady());
        registry.registerEager<DownloadManager>(m_downloads);

        // What the tray would announce while the window is hidden.
        m_notifier = std::make_unique<TransferNotifier>(TransferNotifier::Sink{
            .setStatusLine = [](const QString&) {},
            .notify = [this](const QString& title, const QString& text) { m_announced << title + "|" + text; },
            .windowHidden = [] { return true; }});
        m_notifier->watchUploads(m_uploads);
        m_notifier->watchDownloads(m_downloads);
    }

    // Releases users before what they use: the notifier, then the window with its gate and frames,
    // then the registry's shares, the managers, the aria2 client and at last the plug-in host. The
    // gate pointer is cleared because the window deletes the gate.
    void TearDown() override {
        m_notifier.reset();
        m_gate = nullptr;
        m_window.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ServiceRegistry::instance().reset();
        m_downloads.reset();
        m_uploads.reset();
        m_aria2.reset();
        m_host.reset();
        // Lets the event loop run for a moment so that work still queued by the released objects
        // is done before the base fixture goes.
        test::spin(50);
        AuthFixture::TearDown();
    }

    // Signs in through the gate and shows the account's main frame with its file browser.
    FilesPage* enter(const QString& phone, const QString& password) {
        // Created once and then reused, because the gate built below keeps working with this same
        // state for every later account.
        if (!m_state)
            m_state = makeAuthState();
        EXPECT_TRUE(test::await(m_state->signIn(phone, password)));
        if (!m_gate) {
            m_gate = new HomeGate(m_state, m_window.get());
            m_windowLayout->addWidget(m_gate);
            m_window->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        } else {
            m_gate->showMainFrame();
        }
        EXPECT_EQ(m_gate->shown(), HomeGate::Shown::MainFrame);
        auto* frame = m_gate->findChild<MainFrame*>();
        // Null when there is no frame or its content is not the file browser; callers assert on
        // the result.
        return frame ? qobject_cast<FilesPage*>(frame->currentContent()) : nullptr;
    }

    // Returns void because the ASSERT macros need it. A failed one leaves only this helper, not
    // the test that called it.
    void switchAccount() {
        QPointer<MainFrame> frame = m_gate->findChild<MainFrame*>();
        ASSERT_TRUE(frame);
        frame->askSwitchAccount();
        ConfirmDialog* question = OverlayLayer::currentConfirm();
        ASSERT_TRUE(question);
        question->confirmButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return m_gate->shown() == HomeGate::Shown::SignIn; }));
        // Destroys the old frame now, so that the findChild() in the next enter() can only meet
        // the new account's frame.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Every notice shown on the window while `done` is false, polled as the event loop runs; the
    // notice on screen when it starts (still fading out from before) is not counted.
    QStringList noticesUntil(const std::function<bool()>& done, int timeoutMs) {
        QStringList seen;
        // The pointer and the text are remembered together: a notice counts as old only while both
        // are unchanged, so new text in the same widget is still recorded.
        const QPointer<Notice> earlier = OverlayLayer::currentNotice();
        const QString earlierText = noticeText();
        const bool reached = test::waitUntil(
            [&] {
                const QString text = noticeText();
                const bool old = earlier && OverlayLayer::currentNotice() == earlier && text == earlierText;
                if (!text.isEmpty() && !old && !seen.contains(text))
                    seen << text;
                // Evaluated after the notice is recorded, so one that is up at the last poll is
                // not lost.
                return done();
            },
            timeoutMs);
        // A timeout is reported but does not stop the test; the notices seen so far are still
        // returned.
        EXPECT_TRUE(reached);
        return seen;
    }

    QString makeFile(const QString& name, qint64 size, char seed) {
        const QString path = m_temp.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray bytes(size, '\0');
        // With seed 'a' (97), byte 0 is 97 and byte 1 is 97 + 13 = 110. The i / 4096 term shifts
        // the pattern in each 4096-byte block, and another seed gives other contents, so mixed-up
        // blocks or files change the digest.
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char(seed + (i * 13 + i / 4096) % 211);
        file.write(bytes);
        return path;
    }

    std::shared_ptr<UploadManager> m_uploads;
    std::unique_ptr<embedding::PluginHost> m_host;
    std::unique_ptr<Aria2Client> m_aria2;
    // Declared before the download manager, which holds its address, so it is also destroyed after
    // it.
    OverlayNotices m_downloadNotices;
    std::shared_ptr<DownloadManager> m_downloads;
    std::unique_ptr<TransferNotifier> m_notifier;
    QStringList m_announced;
    std::shared_ptr<AuthState> m_state;
    // Owned by the window; null until the first enter(), which uses that to choose between
    // building the gate and reusing it.
    HomeGate* m_gate = nullptr;
};

TEST_F(TransfersAcrossAccountsTest, AnotherAccountSeesNoneAndEveryTransferCompletesForItsOwner) {
    const QString alicePhone = QStringLiteral("13700000061"), alicePass = QStringLiteral("alice-pass-61");
    const QString bobPhone = QStringLiteral("13700000062"), bobPass = QStringLiteral("bob-pass-62");
    createUser(alicePhone, alicePass);
    createUser(bobPhone, bobPass);
    const auto alice = m_server->userId(alicePhone.toStdString());
    ASSERT_TRUE(alice);
    // 3 << 20 is 3145728 bytes, plus 4 for the ending, which makes a cut-off download differ in
    // content as well as in size.
    const std::string served = std::string(3 << 20, 'x') + "tail";
    const auto remote = m_server->files().createFile(*alice, std::nullopt, "alice-film.bin", served);

    FilesPage* page = enter(alicePhone, alicePass);
    ASSERT_TRUE(page);
    const QString aliceId = QString::fromStdString(*m_server->clientUserId(alicePhone.toStdString()));

    // One slow upload (its chunk is held by the host) with three more waiting behind it in the
    // page's one slot, and one download the host is slow to answer.
    m_server->injectFault("/store/part/*", {.delayMs = 8000, .times = 1});
    // Like the upload's, this delay applies to one request only, so later requests for the film
    // are answered at normal speed.
    m_server->injectFault("/download/*", {.delayMs = 6000, .times = 1});
    const QStringList names = {"slow.bin", "wait-1.txt", "wait-2.txt", "wait-3.txt"};
    QList<QUrl> dropped;
    QHash<QString, QByteArray> localMd5;
    for (int i = 0; i < names.size(); ++i) {
        // The first file has 1048576 bytes and the others 1001, 1002 and 1003. It is dropped first
        // so that its chunk is the one that meets the delay.
        const QString path = makeFile(names[i], i == 0 ? 1 << 20 : 1000 + i, char('a' + i));
        dropped << QUrl::fromLocalFile(path);
        localMd5.insert(names[i], md5OfFile(path));
    }
    // Emits the page's signal directly, which starts the uploads as a drop would without
    // simulating a drag.
    emit page->itemsDropped(dropped, aliceId, QStringLiteral("-1"));
    FileEntry film;
    film.id = QString::number(remote.id);
    film.name = QString::fromStdString(remote.name);
    film.type = EntryType(remote.type);
    film.size = remote.size;
    film.category = FileCategory(remote.category);
    emit page->downloadRequested({film});

    const QStringList aliceNotices = noticesUntil(
        [&] {
            // A fault that is no longer pending has been met by a request, so both transfers are
            // under way at the host when the account changes.
            return m_uploads->activeUploads().size() == 4 && !m_server->faultPending("/store/part/*") &&
                   !m_server->faultPending("/download/*");
        },
        20000);
    // The wait above reports a timeout without ending the test, so both conditions are asserted
    // again here.
    ASSERT_FALSE(m_server->faultPending("/store/part/*")) << "the slow upload never sent its chunk";
    ASSERT_FALSE(m_server->faultPending("/download/*")) << "the download never reached the host";
    EXPECT_TRUE(aliceNotices.contains("已添加 4 个上传任务")) << aliceNotices.join(" / ").toStdString();
    int waiting = 0;
    for (const UploadRecord& record : m_uploads->activeUploads())
        waiting += record.status == UploadStatus::Enqueued;
    EXPECT_EQ(waiting, 3) << "three uploads wait behind the slow one";
    EXPECT_EQ(m_downloads->activeTasks().size(), 1);
    // Must be above zero now, or the zero expected for Bob would prove nothing.
    EXPECT_GT(TransferCounts::instance().total(), 0);
    const int announcedBefore = m_announced.size();

    switchAccount();
    FilesPage* bobPage = enter(bobPhone, bobPass);
    ASSERT_TRUE(bobPage);
    auto* bobFrame = m_gate->findChild<MainFrame*>();
    ASSERT_TRUE(bobFrame);

    // Long enough for the held download to finish in the engine and for any failure to show.
    QElapsedTimer bobTime;
    bobTime.start();
    // 9000 ms is longer than both delays, 8000 and 6000, which began before the switch, so both
    // held answers fall due while Bob is signed in.
    const QStringList bobNotices = noticesUntil([&] { return bobTime.elapsed() > 9000; }, 15000);
    EXPECT_TRUE(bobNotices.isEmpty()) << bobNotices.join(" / ").toStdString();
    EXPECT_TRUE(m_uploads->activeUploads().isEmpty());
    EXPECT_TRUE(m_uploads->finishedUploads().isEmpty());
    EXPECT_TRUE(m_downloads->activeTasks().isEmpty());
    EXPECT_TRUE(m_downloads->completedTasks().isEmpty());
    EXPECT_EQ(TransferCounts::instance().total(), 0) << "the badges count only the signed-in account's transfers";
    EXPECT_EQ(m_announced.size(), announcedBefore) << m_announced.join(" / ").toStdString();
    int failedBehind = 0;
    // Unlike the lists above, this also visits records hidden from the signed-in account, which is
    // how Alice's uploads can be checked from Bob's session.
    m_uploads->forEachRecord([&](const UploadRecord& record, bool shown) {
        EXPECT_FALSE(shown) << record.fileName.toStdString();
        failedBehind += record.status == UploadStatus::Failed;
    });
    EXPECT_EQ(failedBehind, 0) << "held uploads are not failed";

    switchAccount();
    page = enter(alicePhone, alicePass);
    ASSERT_TRUE(page);
    ASSERT_TRUE(test::waitUntil(
        [&] { return m_uploads->finishedUploads().size() == 4 && m_uploads->activeUploads().isEmpty(); }, 60000))
        << [&] {
               // GoogleTest evaluates the streamed message only on failure, so this report on
               // unfinished uploads and storage requests costs nothing in a passing run.
               std::string left;
               for (const UploadRecord& r : m_uploads->activeUploads())
                   left += r.fileName.toStdString() + " status " + std::to_string(int(r.status)) + " " +
                           r.errorMessage.value_or(QString()).toStdString() + "; ";
               for (const auto& request : m_server->requests())
                   if (request.path.starts_with("/store"))
                       left += request.method + " " + request.path + " " + request.body.substr(0, 300) + "\n";
               return left;
           }();
    ASSERT_TRUE(test::waitUntil([&] { return m_downloads->completedTasks().size() == 1; }, 30000));
    EXPECT_TRUE(m_downloads->activeTasks().isEmpty());

    // Finished does not have to mean successful, so the count of four is not enough and each
    // status is checked.
    for (const UploadRecord& record : m_uploads->finishedUploads())
        EXPECT_EQ(record.status, UploadStatus::Complete) << record.fileName.toStdString();
    // The drive holds each file's own bytes.
    QHash<QString, QByteArray> driveMd5;
    for (const auto& node : m_server->files().list(*alice, std::nullopt, 1, 100).items) {
        // Finds the stored file through the server's own objects, so the digest does not depend on
        // the client under test.
        const auto direct = m_server->files().resolveDirect(m_server->files().contentToken(*alice, node.id, false));
        if (direct)
            driveMd5.insert(QString::fromStdString(node.name), md5OfFile(QString::fromStdString(direct->path)));
    }
    // A name that is absent from the drive yields an empty value, which cannot equal a 32-digit
    // digest, so a lost upload fails here too.
    for (const QString& name : names)
        EXPECT_EQ(driveMd5.value(name), localMd5.value(name)) << name.toStdString();
    const DownloadRecord done = m_downloads->completedTasks().front();
    EXPECT_EQ(done.status, DownloadStatus::completed);
    EXPECT_EQ(md5OfFile(QDir(done.localPath).filePath(done.outputName)), md5Of(QByteArray::fromStdString(served)));
}

} // namespace
} // namespace zelvo
