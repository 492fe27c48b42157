// The update check and the update dialog against a real dev server over loopback: the manifest and
// the installer come from its release CDN, faults cut them short, and a recording launcher stands
// in for the package installer, so that nothing is ever installed.
#include "update/InstallerDownload.h"
#include "update/ui/UpdateChecker.h"
#include "update/ui/UpdateDialog.h"
#include "widgets/ConfirmDialog.h"
#include "widgets/Notice.h"
#include "widgets/OverlayLayer.h"

#include "DevServer.h"
#include "TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

namespace zelvo {
namespace {

using dev::DevServer;

// The tests count requests and inject faults by this exact path. It is the "/cdn" of
// options.releaseCdn followed by the manifest's place below it.
const std::string kManifestPath = "/cdn/client/linux/version.json";

// The version appears twice, as a folder and in the file name: 2.2.0 gives
// /cdn/client/linux/2.2.0/zelvodisk_2.2.0_installer.deb. The last part is also the name
// cachedPath() expects on disk.
std::string installerPathOnCdn(const std::string& version) {
    return "/cdn/client/linux/" + version + "/zelvodisk_" + version + "_installer.deb";
}

// Bytes that differ from offset to offset, so that a prefix or a shifted copy has another digest.
std::string installerBytes(std::size_t size, char seed = 'a') {
    std::string bytes(size, '\0');
    // With the default seed (97) the bytes begin 97, 228, 108 and repeat after 251. Another seed
    // shifts each value, which gives a file of the same length with a different digest.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + std::size_t(seed)) % 251);
    return bytes;
}

// toHex() writes lowercase digits.
QString md5Of(const std::string& bytes) {
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex());
}

// Each test publishes a release, runs the check through check() or acceptAndWait(), and then reads
// what the callbacks in options recorded. Those callbacks replace the launcher, the exit and the
// browser, so a test can go through the whole update without leaving the process.
class UpdateFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server comes first because its origin, read after start(), goes into both addresses
        // in options.
        server = std::make_unique<DevServer>(dev::DevServerOptions{.printSmsCodes = false});
        server->start();
        const QString origin = QString::fromStdString(server->origin());
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        auto* layout = new QVBoxLayout(window.get());
        pageButton = new QPushButton(QStringLiteral("页面按钮"), window.get());
        layout->addWidget(pageButton);
        // The layer is installed on the window before any check, as offers and notices are looked
        // up through OverlayLayer.
        OverlayLayer::install(window.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

        // Only the name is chosen here. The folder does not exist yet, so the download tests also
        // show that the client creates it; tests with a cached file create it themselves.
        folder = temp.filePath(QStringLiteral("update"));
        options.releaseCdn = origin + QStringLiteral("/cdn");
        options.website = origin + QStringLiteral("/site");
        // The version cases are measured against this one.
        options.currentVersion = QStringLiteral("2.1.0");
        options.installerFolder = folder;
        // The dialog's text and the file's bytes are taken at the moment of the call, because the
        // launcher must find the installer complete right then, not some time later. Returning no
        // value means started; a text is the reason it could not start.
        options.launch = [this](const QString& path) -> std::optional<QString> {
            launched << path;
            statusAtLaunch = dialog() ? dialog()->statusText() : QString();
            launchedBytes = QFile::exists(path) ? readFile(path) : QByteArray();
            return launchError;
        };
        // Counted instead of quitting, so a test can tell one exit from none or two.
        options.exitClient = [this] { ++exits; };
        options.openUrl = [this](const QUrl& url) {
            opened << url;
            return openSucceeds;
        };
    }

    void TearDown() override {
        // The window goes first, then the objects it left to deleteLater, and the server last, so
        // that no dialog outlives the callbacks and the server it works with.
        window.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        server.reset();
    }

    // A file that cannot be opened reads as empty, so a comparison with the expected bytes fails
    // instead of stopping the test.
    static QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Runs one check to its end; the offer it made, if any.
    ConfirmDialog* check() {
        test::await(UpdateChecker::checkForUpdate(window.get(), options));
        return OverlayLayer::currentConfirm();
    }

    // Null once the window is gone, which matters because tests close it in the middle of a check
    // and the launch callback asks for the dialog too.
    UpdateDialog* dialog() const { return window ? window->findChild<UpdateDialog*>() : nullptr; }

    // Checks, accepts the offer and waits until the dialog has launched or failed.
    UpdateDialog* acceptAndWait() {
        // Failures are added without ending the test, since a helper that returns a value cannot
        // use the ASSERT macros. Callers check for null where they go on to use the dialog.
        ConfirmDialog* offer = check();
        if (!offer) {
            ADD_FAILURE() << "no offer";
            return nullptr;
        }
        offer->accept();
        // Looked up with no event processing in between, so accepting the offer has to create the
        // dialog at once.
        UpdateDialog* shown = dialog();
        if (!shown) {
            ADD_FAILURE() << "no update dialog";
            return nullptr;
        }
        // Either outcome ends the wait, so a test that expects a failure does not sit through the
        // 15 seconds. On a timeout the dialog is still returned for the caller's own checks.
        EXPECT_TRUE(test::waitUntil([&] { return !launched.isEmpty() || shown->hasFailed(); }, 15000));
        return shown;
    }

    // The path must match exactly. Requests answered with an injected fault count as well.
    int requestsTo(const std::string& path) const {
        int n = 0;
        for (const auto& request : server->requests())
            n += request.path == path ? 1 : 0;
        return n;
    }

    // The name under which a finished installer is kept, and looked for before a download; it has
    // to stay equal to the file name on the CDN.
    QString cachedPath(const QString& version) const {
        return QDir(folder).filePath(QStringLiteral("zelvodisk_") + version +
                                     QStringLiteral("_installer.deb"));
    }

    QStringList folderEntries() const {
        // Hidden and system entries are included so that a leftover partial file or a broken link
        // is also seen.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Checks the whole failed state: the text, both buttons shown, the bar hidden, no launch and
    // no exit. Tests whose launcher was called on purpose must clear launched first. A null dialog
    // ends only this helper, not the calling test.
    void expectFailedWithoutLaunch(UpdateDialog* shown, const QString& text) {
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->state(), UpdateDialog::State::Failed);
        // The text is read from the dialog and from its label, so that a state change that did not
        // reach the screen is noticed.
        EXPECT_EQ(shown->statusText(), text);
        EXPECT_EQ(shown->statusLabel()->text(), text);
        EXPECT_TRUE(shown->cancelButton()->isVisible());
        EXPECT_TRUE(shown->websiteButton()->isVisible());
        EXPECT_FALSE(shown->progressBar()->isVisible());
        // Give a late launch every chance to show itself.
        test::spin(200);
        EXPECT_TRUE(launched.isEmpty()) << launched.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(exits, 0);
    }

    std::unique_ptr<DevServer> server;
    std::unique_ptr<QWidget> window;
    QPushButton* pageButton = nullptr;
    QTemporaryDir temp;
    QString folder;
    UpdateOptions options;
    QStringList launched;
    QString statusAtLaunch;
    QByteArray launchedBytes;
    // Unset means that the launcher succeeds.
    std::optional<QString> launchError;
    int exits = 0;
    QList<QUrl> opened;
    // The answer of the openUrl callback; the address is recorded either way.
    bool openSucceeds = true;
};

TEST_F(UpdateFlowTest, OffersOnlyAVersionAboveTheClientsOwn) {
    struct Case {
        const char* version;
        bool offered;
    };
    // A missing part counts as zero, so 2.2 is above 2.1.0. A pre-release ranks below its own
    // release: 2.1.1-beta is newer than 2.1.0, but 2.1.0-beta is older. Build data does not count,
    // so 2.1.0+build.9 equals 2.1.0. The last two do not parse and are not offered.
    const Case cases[] = {
        {"2.1.1", true},  {"2.1.1-beta", true},     {"2.2", true},    {"3.0.0+build.1", true},
        {"2.1.0", false}, {"2.1.0+build.9", false}, {"2.0.9", false}, {"2.1.0-beta", false},
        {"v2.2", false},  {"2.2.x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // The notes hold the version and a line break, so a stale or shortened message would
        // differ.
        const std::string notes = std::string("版本 ") + c.version + " 的更新说明\n修复若干问题";
        server->publishRelease("linux", c.version, notes, installerBytes(64));
        ConfirmDialog* offer = check();
        // A wrong outcome ends the test here, before a null offer could be used.
        ASSERT_EQ(offer != nullptr, c.offered);
        if (!offer)
            continue;
        EXPECT_EQ(offer->title(), QStringLiteral("发现新版本：") + QString::fromUtf8(c.version));
        EXPECT_EQ(offer->message(), QString::fromStdString(notes));
        EXPECT_EQ(offer->confirmButton()->text(), QStringLiteral("立即更新"));
        EXPECT_EQ(offer->cancelButton()->text(), QStringLiteral("取消"));
        QPointer<ConfirmDialog> closing(offer);
        offer->reject();
        // The next round asks for the current offer again, so this one must be destroyed first or
        // it could be taken for the new one.
        ASSERT_TRUE(test::waitUntil([&] { return closing.isNull(); }));
        EXPECT_FALSE(dialog()) << "declining the offer starts nothing";
    }
    EXPECT_EQ(requestsTo(installerPathOnCdn("2.1.1")), 0) << "nothing is fetched before the user accepts";
}

TEST_F(UpdateFlowTest, AsksForTheManifestAsJson) {
    // The client's own version is published, so the check ends after reading the manifest and no
    // further request blurs the count.
    server->publishRelease("linux", "2.1.0", "无更新", installerBytes(16));
    check();
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, kManifestPath);
    EXPECT_EQ(requests[0].header("Accept"), std::optional<std::string>("application/json"));
    EXPECT_EQ(requests[0].header("Content-Type"), std::optional<std::string>("application/json"));
    // The release CDN gets neither the user's token nor cookies.
    EXPECT_FALSE(requests[0].header("Authorization").has_value());
    EXPECT_FALSE(requests[0].header("Cookie").has_value());
}

TEST_F(UpdateFlowTest, AFailedCheckShowsNothing) {
    struct Case {
        const char* name;
        std::optional<DevServer::Fault> fault;   // on the manifest's path
        std::optional<std::string> manifestFile; // written in place of a published manifest
    };
    // Where a manifest has a usable version besides its defect, it is 9.0.0, far above the
    // client's 2.1.0, so a failure that went unnoticed would show up as an offer. A case with
    // neither fault nor file leaves the path empty and gets the 404.
    const Case cases[] = {
        {"404: no manifest on the CDN", std::nullopt, std::nullopt},
        {"status 500", DevServer::Fault{.status = 500}, std::nullopt},
        {"status 403 with a text", DevServer::Fault{.status = 403, .body = std::string("forbidden")},
         std::nullopt},
        {"not JSON", DevServer::Fault{.body = std::string("<html>维护中</html>")}, std::nullopt},
        {"a JSON array", std::nullopt, std::string(R"(["2.2.0"])")},
        {"no Version", std::nullopt, std::string(R"({"Sha256":"AB","Content":"x"})")},
        {"no Sha256", std::nullopt, std::string(R"({"Version":"9.0.0","Content":"x"})")},
        {"a version that does not parse", std::nullopt,
         std::string(R"({"Version":"v2.2","Sha256":"AB","Content":"x"})")},
        {"cut off", DevServer::Fault{.truncateAfter = 12},
         std::string(R"({"Version":"9.0.0","Sha256":"AB","Content":"x"})")},
        {"connection dropped", DevServer::Fault{.dropConnection = true},
         std::string(R"({"Version":"9.0.0","Sha256":"AB","Content":"x"})")},
    };
    // The file is written straight into the folder the server serves from, which allows contents
    // that publishRelease() would not produce.
    const QString manifestFile =
        QString::fromStdString(server->cdnDir()) + QStringLiteral("/client/linux/version.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults and the file of the previous case are removed first, so each case fails for its
        // own reason alone.
        server->clearFaults();
        QFile::remove(manifestFile);
        if (c.manifestFile) {
            QDir().mkpath(QFileInfo(manifestFile).path());
            QFile file(manifestFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromStdString(*c.manifestFile));
        }
        if (c.fault)
            server->injectFault(kManifestPath, *c.fault);
        // Counts only this case's requests, for the check at the end of the loop.
        server->clearRequests();
        EXPECT_EQ(check(), nullptr);
        EXPECT_EQ(OverlayLayer::currentNotice(), nullptr);
        EXPECT_FALSE(dialog());
        // A lower bound, as a request may be repeated after a dropped connection.
        EXPECT_GE(requestsTo(kManifestPath), 1) << "the check did ask";
    }
}

TEST_F(UpdateFlowTest, NoAnswerAtAllShowsNothing) {
    // The origin is read while the server still runs; afterwards nobody listens at that port and
    // there is no HTTP answer of any kind.
    const QString origin = QString::fromStdString(server->origin());
    server->stop();
    options.releaseCdn = origin + QStringLiteral("/cdn");
    EXPECT_EQ(check(), nullptr);
    EXPECT_FALSE(dialog());
}

TEST_F(UpdateFlowTest, AWindowClosedBeforeTheAnswerGetsNoOffer) {
    server->publishRelease("linux", "2.2.0", "新版本", installerBytes(64));
    server->injectFault(kManifestPath, {.delayMs = 300});
    // The coroutine runs at once up to its first wait, so the request is under way when the window
    // is destroyed. The 300 ms delay keeps the answer from coming earlier, and the task must then
    // finish without its window.
    QCoro::Task<> checking = UpdateChecker::checkForUpdate(window.get(), options);
    window.reset();
    test::await(std::move(checking));
    EXPECT_EQ(OverlayLayer::currentConfirm(), nullptr);
}

TEST_F(UpdateFlowTest, AWindowClosedDuringTheDownloadLeavesNoInstaller) {
    server->publishRelease("linux", "2.2.0", "新版本", installerBytes(2000));
    // At one byte every 2 ms the 2000 bytes take about four seconds, so the window closes well
    // before the end.
    server->injectFault(installerPathOnCdn("2.2.0"), {.trickleMs = 2});
    ConfirmDialog* offer = check();
    ASSERT_TRUE(offer);
    offer->accept();
    UpdateDialog* shown = dialog();
    ASSERT_TRUE(shown);
    // The bar shows only between 0 and 1, so by now part of the installer has arrived.
    ASSERT_TRUE(test::waitUntil([&] { return shown->progressBar()->isVisible(); }, 5000));
    // Where the file system allows, the bytes go to an unnamed file until the rename; either way
    // nothing may be left once the dialog is gone.
    window.reset();
    // Gives the cancelled download time to clean up, and a wrong launch time to happen.
    test::spin(300);
    EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(',').toStdString();
    EXPECT_TRUE(launched.isEmpty());
}

TEST_F(UpdateFlowTest, AcceptedUpdateIsDownloadedVerifiedLaunchedAndTheClientExits) {
    const std::string bytes = installerBytes(600 * 1024);
    server->publishRelease("linux", "2.2.0", "新版本", bytes);
    UpdateDialog* shown = acceptAndWait();
    ASSERT_TRUE(shown);
    // Compares the whole list, so a second launch or a temporary name would fail as well.
    ASSERT_EQ(launched, QStringList{cachedPath(QStringLiteral("2.2.0"))});
    EXPECT_EQ(launchedBytes, QByteArray::fromStdString(bytes)) << "the launcher got the whole installer";
    EXPECT_EQ(statusAtLaunch, QStringLiteral("下载完成，将启动安装程序..."));
    // Success does not close the dialog; it stays in its last state while the client exits.
    EXPECT_EQ(shown->state(), UpdateDialog::State::Launching);
    EXPECT_FALSE(shown->cancelButton()->isVisible());
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(requestsTo(installerPathOnCdn("2.2.0")), 1);
    // The finished file has its final name and no partial file lies beside it.
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("zelvodisk_2.2.0_installer.deb")});
    // Only this user may enter the folder the installer is started from.
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                 QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
}

TEST_F(UpdateFlowTest, ALowercaseDigestMatches) {
    const std::string bytes = installerBytes(4096);
    // The digest is given explicitly here, so its letter case is fixed by the test and not by the
    // server.
    server->publishRelease("linux", "2.1.1-beta", "测试版", bytes, md5Of(bytes).toLower().toStdString());
    acceptAndWait();
    EXPECT_EQ(launched, QStringList{cachedPath(QStringLiteral("2.1.1-beta"))});
    EXPECT_EQ(exits, 1);
}

TEST_F(UpdateFlowTest, AWrongDigestFailsAndIsNeverLaunched) {
    const std::string bytes = installerBytes(4096);
    // The digest belongs to other bytes of the same length, so the byte count fits and only the
    // digest comparison can refuse the file.
    server->publishRelease("linux", "2.2.0", "新版本", bytes, md5Of(installerBytes(4096, 'b')).toStdString());
    UpdateDialog* shown = acceptAndWait();
    expectFailedWithoutLaunch(shown, QStringLiteral("更新失败,请在官网下载最新版本！"));
    EXPECT_TRUE(folderEntries().isEmpty())
        << "an installer that failed its check is not kept: " << folderEntries().join(',').toStdString();
}

TEST_F(UpdateFlowTest, ADownloadCutOffFailsAndLeavesNoInstaller) {
    const std::string bytes = installerBytes(256 * 1024);
    // The manifest's digest is the one of the part that arrives: only the byte count can tell.
    server->publishRelease("linux", "2.2.0", "新版本", bytes,
                           md5Of(bytes.substr(0, 100 * 1024)).toStdString());
    // 102400 of the 262144 bytes arrive before the answer is cut.
    server->injectFault(installerPathOnCdn("2.2.0"), {.truncateAfter = 100 * 1024});
    UpdateDialog* shown = acceptAndWait();
    expectFailedWithoutLaunch(shown, QStringLiteral("更新失败,请在官网下载最新版本！"));
    EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(',').toStdString();
}

TEST_F(UpdateFlowTest, InstallerFailuresOnTheCdnFail) {
    struct Case {
        const char* name;
        DevServer::Fault fault;
    };
    const Case cases[] = {
        {"not found", {.status = 404}},
        {"server error", {.status = 503}},
        {"connection dropped", {.dropConnection = true}},
    };
    const std::string bytes = installerBytes(2048);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->publishRelease("linux", "2.2.0", "新版本", bytes);
        // A fault from the previous case must not remain beside the new one.
        server->clearFaults();
        server->injectFault(installerPathOnCdn("2.2.0"), c.fault);
        UpdateDialog* shown = acceptAndWait();
        expectFailedWithoutLaunch(shown, QStringLiteral("更新失败,请在官网下载最新版本！"));
        EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(',').toStdString();
        // The failed dialog stays until it is dismissed, and dialog() would otherwise find it in
        // the next round instead of the new one.
        shown->cancelButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return dialog() == nullptr; }));
    }
}

TEST_F(UpdateFlowTest, ACachedInstallerWithTheRightDigestStartsWithoutADownload) {
    const std::string bytes = installerBytes(8192);
    server->publishRelease("linux", "2.2.0", "新版本", bytes);
    ASSERT_TRUE(QDir().mkpath(folder));
    // The same owner-only access that a folder created by the client has.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile cached(cachedPath(QStringLiteral("2.2.0")));
    ASSERT_TRUE(cached.open(QIODevice::WriteOnly));
    cached.write(QByteArray::fromStdString(bytes));
    // Closing writes out the buffered bytes; before that the client could read a shorter file with
    // another digest.
    cached.close();

    acceptAndWait();
    EXPECT_EQ(launched, QStringList{cachedPath(QStringLiteral("2.2.0"))});
    EXPECT_EQ(statusAtLaunch, QStringLiteral("下载完成，将启动安装程序..."));
    EXPECT_EQ(exits, 1);
    // The manifest is still read, but the installer itself is not requested.
    EXPECT_EQ(requestsTo(installerPathOnCdn("2.2.0")), 0);
}

TEST_F(UpdateFlowTest, ACachedInstallerWithAnotherDigestIsReplacedByTheDownload) {
    const std::string bytes = installerBytes(8192);
    server->publishRelease("linux", "2.2.0", "新版本", bytes);
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile stale(cachedPath(QStringLiteral("2.2.0")));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    // The first 5000 of 8192 bytes under the final name: a file that exists but whose digest does
    // not match.
    stale.write(QByteArray::fromStdString(bytes.substr(0, 5000))); // an older, shorter attempt
    stale.close();

    acceptAndWait();
    EXPECT_EQ(requestsTo(installerPathOnCdn("2.2.0")), 1);
    ASSERT_EQ(launched.size(), 1);
    // The bytes seen at launch are the full 8192, so the stale file was replaced and not extended
    // or started.
    EXPECT_EQ(launchedBytes, QByteArray::fromStdString(bytes));
}

TEST_F(UpdateFlowTest, ALauncherThatCannotStartFailsWithTheLogLine) {
    server->publishRelease("linux", "2.2.0", "新版本", installerBytes(2048));
    launchError = QStringLiteral("No such file or directory");
    // Must exist before the update runs, to catch the line written when the launch fails.
    test::LogCapture log;
    UpdateDialog* shown = acceptAndWait();
    ASSERT_TRUE(shown);
    ASSERT_EQ(launched.size(), 1) << "it was tried";
    // The attempt was expected and has been checked; the helper below demands an empty list, and
    // so now looks only for a second attempt. It also checks that the client did not exit.
    launched.clear();
    expectFailedWithoutLaunch(shown, QStringLiteral("运行安装程序失败，请在官网下载安装"));
    EXPECT_EQ(log.count(QStringLiteral("启动失败: No such file or directory")), 1);
}

TEST_F(UpdateFlowTest, TheFailedDialogsButtonsCloseItOrOpenTheDownloadCentre) {
    server->publishRelease("linux", "2.2.0", "新版本", installerBytes(2048));
    server->injectFault(installerPathOnCdn("2.2.0"), {.status = 404});
    // A guarded pointer, because the test goes on to check both that the dialog survives one
    // button and that it is destroyed by the other.
    QPointer<UpdateDialog> shown = acceptAndWait();
    ASSERT_TRUE(shown && shown->hasFailed());
    EXPECT_EQ(shown->cancelButton()->text(), QStringLiteral("取消"));
    EXPECT_EQ(shown->websiteButton()->text(), QStringLiteral("跳转到官网"));

    QTest::mouseClick(shown->websiteButton(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toString(),
              QString::fromStdString(server->origin()) + QStringLiteral("/site/downloadCenter"));
    // A short wait, so that a close that is only scheduled would also be seen.
    test::spin(50);
    EXPECT_TRUE(shown) << "the dialog stays open";
    EXPECT_EQ(OverlayLayer::currentNotice(), nullptr);

    // From here the callback reports failure, and the same button must raise a notice while the
    // dialog stays open.
    openSucceeds = false;
    QTest::mouseClick(shown->websiteButton(), Qt::LeftButton);
    ASSERT_TRUE(OverlayLayer::currentNotice());
    EXPECT_EQ(OverlayLayer::currentNotice()->text(), QStringLiteral("打开链接失败,请手动去官网下载安装"));
    EXPECT_TRUE(shown);

    QTest::mouseClick(shown->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return shown.isNull(); }));
}

TEST_F(UpdateFlowTest, TheDownloadCentreServesItsPage) {
    const QUrl url(QString::fromStdString(server->origin()) + QStringLiteral("/site/downloadCenter"));
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(url));
    ASSERT_TRUE(test::waitUntil([&] { return reply->isFinished(); }));
    // The website button leads to this page, so the address checked in the button test is one that
    // answers.
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_TRUE(reply->readAll().contains("下载中心"));
    reply->deleteLater();
}

TEST_F(UpdateFlowTest, WhileDownloadingItHasNoButtonsCannotBeClosedAndTakesTheWindowsInput) {
    // About 1.5 s of download, a byte every 3 ms.
    const std::string bytes = installerBytes(500);
    server->publishRelease("linux", "2.2.0", "新版本", bytes);
    server->injectFault(installerPathOnCdn("2.2.0"), {.trickleMs = 3});
    ConfirmDialog* offer = check();
    ASSERT_TRUE(offer);
    offer->accept();
    // Guarded, so that a dialog wrongly closed by the key or by close() reads as null further
    // down.
    QPointer<UpdateDialog> shown = dialog();
    ASSERT_TRUE(shown);
    // Read before any event is processed, so this is the text the dialog starts with.
    EXPECT_EQ(shown->statusText(), QStringLiteral("准备下载..."));

    // One to three digits, a dot and a single decimal, as in 7.4% or 100.0%. The value itself
    // depends on timing, so only its form is checked.
    const QRegularExpression percent(QStringLiteral("^下载中\\.\\.\\. \\d{1,3}\\.\\d%$"));
    ASSERT_TRUE(test::waitUntil([&] { return shown->progressBar()->isVisible(); }, 5000));
    EXPECT_EQ(shown->state(), UpdateDialog::State::Downloading);
    EXPECT_TRUE(percent.match(shown->statusText()).hasMatch()) << shown->statusText().toStdString();
    EXPECT_FALSE(shown->cancelButton()->isVisible());
    EXPECT_FALSE(shown->websiteButton()->isVisible());

    QTest::keyClick(shown.data(), Qt::Key_Escape);
    // close() returns false when the dialog ignores the close event.
    EXPECT_FALSE(shown->close());
    int pageClicks = 0;
    QObject::connect(pageButton, &QPushButton::clicked, [&] { ++pageClicks; });
    pageButton->setFocus();
    // A space on a focused button normally clicks it, so a count of zero means that the key did
    // not reach the page.
    QTest::keyClick(pageButton, Qt::Key_Space);
    test::spin(30);
    EXPECT_TRUE(shown && shown->isVisible());
    EXPECT_EQ(pageClicks, 0) << "the page below takes no input while the dialog is up";

    // The refused attempts to close did not disturb the download either, which ends with all its
    // bytes.
    ASSERT_TRUE(test::waitUntil([&] { return !launched.isEmpty(); }, 10000));
    EXPECT_EQ(launchedBytes, QByteArray::fromStdString(bytes));
}

TEST_F(UpdateFlowTest, AProgressReportShowsThePercentWithOneDecimalAndTheBarOnlyInBetween) {
    server->publishRelease("linux", "2.2.0", "新版本", installerBytes(64));
    // Held back long enough to report progress by hand while the download waits.
    server->injectFault(installerPathOnCdn("2.2.0"), {.delayMs = 3000});
    ConfirmDialog* offer = check();
    ASSERT_TRUE(offer);
    offer->accept();
    UpdateDialog* shown = dialog();
    ASSERT_TRUE(shown);
    // Reports made before this state could be overwritten when the dialog moves on from its
    // preparing text.
    ASSERT_TRUE(test::waitUntil([&] { return shown->state() == UpdateDialog::State::Downloading; }));
    struct Case {
        double progress;
        const char* text;
        bool bar;
    };
    // The text rounds to one decimal: 0.12345 is 12.345% and shows 12.3%, 0.9999 is 99.99% and
    // shows 100.0%. The bar looks at the unrounded value and is hidden at exactly 0 and 1.
    const Case cases[] = {
        {0.5, "下载中... 50.0%", true},     {0.12345, "下载中... 12.3%", true},
        {0.9999, "下载中... 100.0%", true}, // rounded in the text, still below 1 for the bar
        {0.0, "下载中... 0.0%", false},     {1.0, "下载中... 100.0%", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        shown->reportProgress(c.progress);
        EXPECT_EQ(shown->statusLabel()->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(shown->downloadProgress(), c.progress);
        EXPECT_EQ(shown->progressBar()->isVisible(), c.bar);
        // The position is the rounded share of the maximum: with a maximum of 1000, 0.12345 would
        // give 123.
        if (c.bar)
            EXPECT_EQ(shown->progressBar()->value(), qRound(c.progress * shown->progressBar()->maximum()));
    }
    server->stop(); // ends the held-back answer; the dialog then fails
    ASSERT_TRUE(test::waitUntil([&] { return shown->hasFailed(); }, 10000));
    EXPECT_TRUE(launched.isEmpty());
}

TEST_F(UpdateFlowTest, TheDialogIsAnAccessibleDialog) {
    server->publishRelease("linux", "2.2.0", "新版本", installerBytes(64));
    // A failed dialog has both buttons on show and its final text, which gives the checks below a
    // steady state.
    server->injectFault(installerPathOnCdn("2.2.0"), {.status = 404});
    UpdateDialog* shown = acceptAndWait();
    ASSERT_TRUE(shown);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(shown);
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->role(), QAccessible::Dialog);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("应用更新"));
    // The description carries the current status, so a screen reader can tell the failure and not
    // just the title.
    EXPECT_EQ(iface->text(QAccessible::Description), QStringLiteral("更新失败,请在官网下载最新版本！"));
    for (QPushButton* button : {shown->cancelButton(), shown->websiteButton()}) {
        QAccessibleInterface* b = QAccessible::queryAccessibleInterface(button);
        ASSERT_TRUE(b);
        EXPECT_FALSE(b->text(QAccessible::Name).isEmpty());
    }
    // The bar is hidden in this state but still has to have a name for the time it is shown.
    EXPECT_FALSE(
        QAccessible::queryAccessibleInterface(shown->progressBar())->text(QAccessible::Name).isEmpty());
}

TEST_F(UpdateFlowTest, AFolderThatIsNotOursIsRefused) {
    server->publishRelease("linux", "2.2.0", "新版本", installerBytes(2048));
    struct Case {
        const char* name;
        // Puts something at the path that the client must refuse and returns false when it cannot,
        // in which case the case is skipped.
        std::function<bool(const QString& path)> make;
    };
    // The target of the link, kept empty so that anything written through the link is noticed.
    const QString elsewhere = temp.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const Case cases[] = {
        {"a link to another folder", [&](const QString& path) { return QFile::link(elsewhere, path); }},
        {"a file",
         [](const QString& path) {
             QFile file(path);
             return file.open(QIODevice::WriteOnly);
         }},
        {"a folder of another user",
         [](const QString& path) {
             // Only root can give a folder away; elsewhere the case cannot be made.
             return ::geteuid() == 0 && QDir().mkpath(path) &&
                    ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh name for each case, as the link or file of the previous one is still there.
        options.installerFolder = temp.filePath(QStringLiteral("case%1").arg(++n));
        if (!c.make(options.installerFolder)) {
            std::printf("skipped: %s\n", c.name);
            continue;
        }
        server->clearRequests();
        UpdateDialog* shown = acceptAndWait();
        expectFailedWithoutLaunch(shown, QStringLiteral("更新失败,请在官网下载最新版本！"));
        // The folder is refused before the installer is requested, not after a download.
        EXPECT_EQ(requestsTo(installerPathOnCdn("2.2.0")), 0);
        // Catches a client that followed the link and left a file in its target.
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
        shown->cancelButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return dialog() == nullptr; }));
    }
}

// A disk that fills up while the installer is written, made by a file-size limit on this process:
// a write past it fails as a write to a full disk does, with no mount needed.
TEST_F(UpdateFlowTest, ADiskThatFillsUpFailsAndLeavesNoInstaller) {
    const std::string bytes = installerBytes(1024 * 1024);
    server->publishRelease("linux", "2.2.0", "新版本", bytes);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Passing the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write return an error that the client can handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard one stays, so the old value can be set again
    // without special rights.
    struct rlimit limited = saved;
    // A quarter of the 1 MiB installer fits, so the failure comes in the middle of the writing.
    limited.rlim_cur = 256 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // This helper reports problems without leaving the test, so the limit and the signal handler,
    // which apply to the whole process, are restored whatever the outcome and before the checks.
    UpdateDialog* shown = acceptAndWait();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    expectFailedWithoutLaunch(shown, QStringLiteral("更新失败,请在官网下载最新版本！"));
    EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(',').toStdString();
}

} // namespace
} // namespace zelvo
