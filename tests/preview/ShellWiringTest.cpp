// The browser of the main frame opens previews: a double-click on an image, audio or video row
// reaches the preview launch the shell connects to it.
#include "PreviewUiFixture.h"

#include "account/UserInfo.h"
#include "base/ServiceRegistry.h"
#include "files/DirectLinkService.h"
#include "files/ui/FileListModel.h"
#include "files/ui/FileListView.h"
#include "files/ui/FilesPage.h"
#include "shell/MainFrame.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace zelvo::test {
namespace {

// Puts a real MainFrame into the fixture's window and works it from the outside, through rows of
// its file browser. SetUp fills the process-wide ServiceRegistry before it builds the frame, and
// TearDown empties it after the frame is gone. Previews opened here come from the frame's own
// wiring and not from m_launcher, so the tests find them by searching the window for visible
// widgets.
class ShellWiringTest : public PreviewUiFixture {
protected:
    void SetUp() override {
        PreviewUiFixture::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be asked for here
        // before the members are used.
        if (IsSkipped())
            return;
        ServiceRegistry& registry = ServiceRegistry::instance();
        // The registry outlives a single test, so entries left by an earlier one are dropped
        // first.
        registry.reset();
        registry.registerEager<FileService>(m_service);
        registry.registerEager<DirectLinkService>(std::make_shared<DirectLinkService>(m_client));
        UserInfo user;
        user.id = QString::number(m_userId);
        user.phone = QString::fromUtf8(kPhone);
        auto* layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Built after the registrations and owned by the window, so it goes when the base TearDown
        // resets m_window.
        m_frame = new MainFrame(user, m_window.get());
        layout->addWidget(m_frame);
    }

    void TearDown() override {
        // The base TearDown dismisses only the player of m_launcher, so those opened by the frame
        // are closed here. After a skipped SetUp there is no window, and the list is empty.
        for (auto* dialog :
             m_window ? m_window->findChildren<MediaPlayerDialog*>() : QList<MediaPlayerDialog*>())
            dialog->dismiss();
        PreviewUiFixture::TearDown();
        // Comes after the base TearDown, so the services stay registered while the frame is being
        // destroyed.
        ServiceRegistry::instance().reset();
    }

    // Double-clicks the row of the named entry in the frame's browser.
    bool doubleClick(const QString& name) {
        // Waits until the list itself is on show, since rows have no usable position before that.
        // True means only that the click was sent; the caller waits for its effect.
        auto* page = qobject_cast<FilesPage*>(m_frame->currentContent());
        if (!page ||
            !waitUntil([page] { return page->shownTableState() == page->view()->parentWidget(); }, 8000))
            return false;
        const auto& entries = page->shownEntries();
        for (int row = 0; row < entries.size(); ++row) {
            if (entries.at(row).name == name) {
                const QRect rect = page->view()->visualRect(page->model()->index(row, 0));
                // Sent to the viewport, because item views take mouse events there and visualRect
                // is in its coordinates.
                QTest::mouseDClick(page->view()->viewport(), Qt::LeftButton, {}, rect.center());
                return true;
            }
        }
        return false;
    }

    template <typename T> T* shown() const {
        for (T* widget : m_window->findChildren<T*>())
            if (widget->isVisible())
                return widget;
        return nullptr;
    }

    MainFrame* m_frame = nullptr;
};

TEST_F(ShellWiringTest, ADoubleClickOnAMediaRowOpensItsPreview) {
    addFile("旅行记录.mp4", TestMedia::longClip());
    addFile("晨曲.mp3", TestMedia::tone());
    addFile("日出.png", TestMedia::picture());
    addFile("说明.txt", QByteArray("文本"));

    ASSERT_TRUE(doubleClick(QStringLiteral("旅行记录.mp4")));
    ASSERT_TRUE(waitUntil(
        [this] { return shown<MediaPlayerDialog>() && shown<MediaPlayerDialog>()->session()->isLoaded(); },
        10000));
    EXPECT_EQ(shown<MediaPlayerDialog>()->kind(), MediaPlayerDialog::Kind::Video);
    shown<MediaPlayerDialog>()->dismiss();
    // The next wait looks for the same type, so the video dialog must be gone or it could be taken
    // for the audio one.
    ASSERT_TRUE(waitUntil([this] { return shown<MediaPlayerDialog>() == nullptr; }, 2000));

    ASSERT_TRUE(doubleClick(QStringLiteral("晨曲.mp3")));
    ASSERT_TRUE(waitUntil(
        [this] { return shown<MediaPlayerDialog>() && shown<MediaPlayerDialog>()->session()->isLoaded(); },
        10000));
    EXPECT_EQ(shown<MediaPlayerDialog>()->kind(), MediaPlayerDialog::Kind::Audio);
    shown<MediaPlayerDialog>()->dismiss();
    ASSERT_TRUE(waitUntil([this] { return shown<MediaPlayerDialog>() == nullptr; }, 2000));

    ASSERT_TRUE(doubleClick(QStringLiteral("日出.png")));
    ASSERT_TRUE(waitUntil(
        [this] { return shown<ImageViewerPage>() && !shown<ImageViewerPage>()->isLoading(); }, 10000));
    // 320 x 180 is the size of the generated picture, so the viewer holds it at full size.
    EXPECT_EQ(shown<ImageViewerPage>()->image().size(), QSize(320, 180));
    shown<ImageViewerPage>()->close();
    ASSERT_TRUE(waitUntil([this] { return shown<ImageViewerPage>() == nullptr; }, 2000));

    // Other files open nothing and ask the service for nothing.
    m_server->clearRequests();
    ASSERT_TRUE(doubleClick(QStringLiteral("说明.txt")));
    // There is no event to wait for when nothing should happen, so a late request or viewer gets
    // 300 ms to show up.
    spin(300);
    EXPECT_EQ(shown<MediaPlayerDialog>(), nullptr);
    EXPECT_EQ(shown<ImageViewerPage>(), nullptr);
    EXPECT_TRUE(bodiesTo("/files/getFileInfo").empty());
}

// Files below a folder (at any depth).
int filesBelow(const QString& folder) {
    int count = 0;
    // A folder that does not exist yields no entries, so the count is 0 both before the cache is
    // created and when it is empty.
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

TEST_F(ShellWiringTest, ThumbnailsAreCachedInAFolderOfTheAccount) {
    const QByteArray thumbnail = TestMedia::picture();
    // The picture is passed twice, as the file's content and as its thumbnail.
    store().createFile(m_userId, std::nullopt, "封面.png", TestMedia::picture().toStdString(),
                       thumbnail.toStdString());
    auto* page = qobject_cast<FilesPage*>(m_frame->currentContent());
    ASSERT_NE(page, nullptr);
    page->refreshListing(); // the frame listed the folder before the file was there
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // The folder name is the first 32 of the 64 hex digits of the SHA-256 of the id in decimal:
    // for user 7, the hash of the single character "7".
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::number(qlonglong(m_userId)), QCryptographicHash::Sha256)
            .toHex()
            .left(32));
    const QString own = cache + QStringLiteral("/accounts/") + digest + QStringLiteral("/thumbnails");
    // Waiting for the thumbnail here first gives the next check its meaning: by then one has been
    // written, so an empty shared folder is not just a matter of looking too early.
    ASSERT_TRUE(waitUntil([&] { return filesBelow(own) > 0; }, 15000)) << own.toStdString();
    // Nothing of this account lands in the folder every account used to share.
    EXPECT_EQ(filesBelow(cache + QStringLiteral("/thumbnails")), 0);
}

} // namespace
} // namespace zelvo::test
