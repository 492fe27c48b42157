// 下载 in the file browser reaches the process-wide download manager, and the main frame's
// download pages and 设置 dialog show it.
#include "DownloadFixture.h"

#include "account/UserInfo.h"
#include "base/ServiceRegistry.h"
#include "base/TransferCounts.h"
#include "files/DirectLinkService.h"
#include "files/ui/FilesPage.h"
#include "shell/AccountMenu.h"
#include "shell/MainFrame.h"
#include "transfer/download/ui/DownloadListModel.h"
#include "transfer/download/ui/DownloadListPage.h"
#include "transfer/download/ui/SettingsDialog.h"
#include "widgets/LoadingOverlay.h"
#include "widgets/OverlayLayer.h"

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

using test::waitUntil;

// Puts a real main frame on top of the fixture's manager, joined through the service registry as
// in the client, so a signal from the browser page travels the whole way to the download pages.
class DownloadWiringTest : public test::DownloadFixture {
protected:
    void SetUp() override {
        DownloadFixture::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function; without this check the code
        // below would go on with a fixture that is not ready.
        if (HasFatalFailure())
            return;
        auto& registry = ServiceRegistry::instance();
        // The registry is shared by the whole process, so entries of an earlier test are dropped
        // first. It is filled before the frame is built.
        registry.reset();
        registry.registerEager<FileService>(m_service);
        registry.registerEager<DirectLinkService>(std::make_shared<DirectLinkService>(m_client));
        // The fixture owns the manager; the registry only lends it out.
        registry.registerEager<DownloadManager>(std::shared_ptr<DownloadManager>(m_manager.get(), [](DownloadManager*) {}));
        m_window = std::make_unique<QWidget>();
        m_window->resize(1280, 800);
        auto* layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        UserInfo user;
        user.id = QStringLiteral("100001");
        user.nickname = QStringLiteral("用户0042");
        m_frame = new MainFrame(user, m_window.get());
        layout->addWidget(m_frame);
        OverlayLayer::install(m_window.get());
        m_window->show();
    }
    void TearDown() override {
        // The window goes first, while the manager its pages show still exists; the base fixture
        // is torn down last.
        m_window.reset();
        // Objects released with deleteLater() normally wait for the event loop; this deletes them
        // now, before the services go.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ServiceRegistry::instance().reset();
        // The count is process-wide and would otherwise carry over into the next test.
        TransferCounts::instance().setRunningDownloads(0);
        DownloadFixture::TearDown();
    }

    std::unique_ptr<QWidget> m_window;
    // Owned by the window, so it dangles once TearDown has reset that.
    MainFrame* m_frame = nullptr;
};

TEST_F(DownloadWiringTest, TheBrowsersDownloadRequestsReachTheManagerAndItsPages) {
    const auto one = store().createFile(m_userId, std::nullopt, "one.txt", "first");
    const auto two = store().createFile(m_userId, std::nullopt, "two.txt", "second");
    auto* page = m_window->findChild<FilesPage*>();
    ASSERT_TRUE(page);

    emit page->downloadRequested({entryOf(one)});
    // Counts both lists, because so small a file may finish before the first look.
    ASSERT_TRUE(waitUntil([&] { return m_manager->activeTasks().size() + m_manager->completedTasks().size() == 1; }));
    // one.txt is requested again: three finished tasks are expected, so a repeated request makes a
    // task of its own.
    emit page->downloadRequested({entryOf(two), entryOf(one)});
    ASSERT_TRUE(waitUntil([&] { return m_manager->completedTasks().size() == 3 && m_manager->activeTasks().isEmpty(); },
                          30000));
    EXPECT_TRUE(QFileInfo::exists(m_downloads + "/two.txt"));

    m_frame->selectSection(1);
    m_frame->selectPage(3);
    // The cast gives null if the selected page is of another type.
    auto* finished = qobject_cast<DownloadListPage*>(m_frame->currentContent());
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->model()->rowCount(), 3);
    m_frame->selectPage(1);
    auto* running = qobject_cast<DownloadListPage*>(m_frame->currentContent());
    ASSERT_TRUE(running);
    EXPECT_TRUE(running->showsEmptyText());

    m_frame->showSettings();
    auto* dialog = m_window->findChild<SettingsDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->directoryField()->text(), m_downloads);
    dialog->reject();
}

} // namespace
} // namespace zelvo
