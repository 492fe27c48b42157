// The desktop-service steps of "openFolder": the file manager's D-Bus interface first, the desktop
// portal next, the opener program last. A private session bus (dbus-daemon) stands in for the
// desktop, with small fakes of the two services, because no real desktop runs here.
#include "ShellRevealTestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QProcess>
#include <QUrl>

#include <filesystem>

using namespace zelvo::embedding;
using namespace shellreveal::test;

namespace {

// The class info sets the interface name the slot is exported under, and the slot's parameter
// types form the D-Bus signature a caller must match, a string list and a string. QDBusContext is
// inherited so that the slot can answer with an error.
class FakeFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    bool fail = false;
    QStringList shownUris;

public slots:
    // The URIs are recorded before the failure branch, so a test can tell a refused call from one
    // that never came. sendErrorReply replaces the normal empty reply and works only while a D-Bus
    // call is being handled.
    void ShowFolders(const QStringList& uris, const QString&) {
        shownUris += uris;
        if (fail)
            sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show"));
    }
};

class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")

public:
    QStringList openedUris;

public slots:
    // Returns a request handle at once and emits no signal on it afterwards, so the caller's
    // outcome must come from this reply alone.
    QDBusObjectPath OpenURI(const QString&, const QString& uri, const QVariantMap&) {
        openedUris << uri;
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/1_1/t"));
    }
};

class ShellRevealDesktopServicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Our own bus, set before anything in the process first asks for the session bus.
        s_daemon = new QProcess;
        // Without --nofork the daemon would detach, and the kill in TearDownTestSuite would miss
        // it. The printed address arrives on standard output, where the next lines read it; if
        // that fails, s_address stays empty and SetUp stops each test.
        s_daemon->start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        if (s_daemon->waitForStarted() && s_daemon->waitForReadyRead(5000))
            s_address = QString::fromUtf8(s_daemon->readLine().trimmed());
        qputenv("DBUS_SESSION_BUS_ADDRESS", s_address.toUtf8());
        s_channel = new ShellRevealChannel;
    }
    // The channel is destroyed while its bus still runs. Waiting after the kill keeps the QProcess
    // from being deleted with a live child.
    static void TearDownTestSuite() {
        delete s_channel;
        s_daemon->kill();
        s_daemon->waitForFinished();
        delete s_daemon;
    }

    void SetUp() override {
        ASSERT_FALSE(s_address.isEmpty()) << "dbus-daemon did not start";
        ASSERT_TRUE(s_channel->loaded()) << s_channel->loadError().toStdString();
        // connectToBus returns the existing connection when the name is already in use, so
        // TearDown must disconnect this same name to give the next test a fresh one.
        m_services = QDBusConnection::connectToBus(s_address, QStringLiteral("fake-desktop"));
        ASSERT_TRUE(m_services.isConnected());
        m_folder = s_channel->tempPath(QStringLiteral("云盘 下载")).toStdString();
        std::filesystem::create_directories(m_folder);
        // The fakes' lists are compared as exact strings, so the URI must be fully encoded: the
        // space becomes %20 and 云 becomes %E4%BA%91.
        m_uri = QUrl::fromLocalFile(QString::fromStdString(m_folder)).toString(QUrl::FullyEncoded);
        s_channel->useOpener(s_channel->tempPath("opener.sh"), 0);
    }

    // Also runs when a test offered neither service or SetUp stopped early; unregistering
    // something absent has no effect here. It happens while the fakes, members of the fixture,
    // still exist.
    void TearDown() override {
        m_services.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        m_services.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        m_services.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        m_services.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-desktop"));
    }

    void offerFileManager() {
        // The object is exported before the name is claimed, so a caller that sees the service
        // also finds its object. The slots are not marked scriptable, hence ExportAllSlots.
        ASSERT_TRUE(m_services.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &m_fileManager,
                                              QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(m_services.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    }
    void offerPortal() {
        ASSERT_TRUE(m_services.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &m_portal,
                                              QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(m_services.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }

    static inline QProcess* s_daemon = nullptr;
    static inline QString s_address;
    static inline ShellRevealChannel* s_channel = nullptr;

    // QDBusConnection has no default constructor; the empty name gives a disconnected placeholder
    // until SetUp assigns the real one.
    QDBusConnection m_services{QString()};
    FakeFileManager m_fileManager;
    FakePortal m_portal;
    std::string m_folder;
    QString m_uri;
};

// Both services are offered, so the empty portal list proves precedence, not absence. The reply
// text differs by route, which shows which step answered.
TEST_F(ShellRevealDesktopServicesTest, FileManagerShowsTheFolder) {
    offerFileManager();
    offerPortal();
    EXPECT_EQ(s_channel->openFolder(pathArgument(m_folder)),
              MethodReply::success(outcome("done", "Folder opened in Explorer")));
    EXPECT_EQ(m_fileManager.shownUris, QStringList{m_uri});
    EXPECT_TRUE(m_portal.openedUris.isEmpty());
    EXPECT_FALSE(s_channel->openerArguments().has_value());
}

TEST_F(ShellRevealDesktopServicesTest, PortalOpensTheFolderWhenTheFileManagerCannot) {
    m_fileManager.fail = true;
    offerFileManager();
    offerPortal();
    EXPECT_EQ(s_channel->openFolder(pathArgument(m_folder)),
              MethodReply::success(outcome("done", "Folder opened")));
    EXPECT_EQ(m_fileManager.shownUris, QStringList{m_uri});
    EXPECT_EQ(m_portal.openedUris, QStringList{m_uri});
    EXPECT_FALSE(s_channel->openerArguments().has_value());
}

// The bus runs, but the fixture offers no service on it. Unlike the two services, which receive a
// URI, the opener gets the plain, unencoded path.
TEST_F(ShellRevealDesktopServicesTest, OpenerRunsWhenNeitherServiceIsThere) {
    EXPECT_EQ(s_channel->openFolder(pathArgument(m_folder)),
              MethodReply::success(outcome("done", "Folder opened using system command")));
    ASSERT_TRUE(s_channel->openerArguments().has_value());
    EXPECT_EQ(*s_channel->openerArguments(), QStringList{QString::fromStdString(m_folder)});
}

} // namespace

#include "ShellRevealDesktopServicesTest.moc"
