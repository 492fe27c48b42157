// The running and finished download lists over a manager with real engine downloads.
#include "DownloadFixture.h"

#include "transfer/download/ui/DownloadListModel.h"
#include "transfer/download/ui/DownloadListPage.h"
#include "transfer/download/ui/DownloadRowDelegate.h"
#include "transfer/download/ui/OpenFolder.h"
#include "transfer/download/ui/SettingsDialog.h"

#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "widgets/ConfirmDialog.h"
#include "widgets/Notice.h"
#include "widgets/OverlayLayer.h"
#include "widgets/ThumbnailLoader.h"

#include <QAccessible>
#include <QRegularExpression>

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>


#include <gtest/gtest.h>

namespace zelvo {
namespace {

using test::await;
using test::spin;
using test::waitUntil;

// These tests put the download pages over a manager whose engine really fetches from the fixture's
// server, so each change of state arrives through the event loop and is waited for. A running and
// a finished page share one manager, and a download that completes leaves the first page's list
// and appears in the second's. Time runs on two clocks: setNow moves the page's countdown, while
// m_clockOffsetSeconds moves the manager's own wait between pause and resume. A test that wants to
// resume early must move both, the page first so that its control unlocks.
class DownloadListPageTest : public test::DownloadFixture {};

TEST_F(DownloadListPageTest, RunningRowsLockTheirControlForTenSecondsAndCountDown) {
    DownloadListPage running(m_manager.get(), DownloadListPage::Kind::Running);
    DownloadListPage finished(m_manager.get(), DownloadListPage::Kind::Finished);
    EXPECT_TRUE(running.showsEmptyText());
    EXPECT_TRUE(finished.showsEmptyText());

    // The limit keeps the task running while its controls are examined: 4 MiB at 256 KiB/s takes
    // about 16 seconds, where an unlimited local transfer could end before the first check.
    await(m_manager->setSpeedLimit(256 * 1024));
    const auto node = store().createFile(m_userId, std::nullopt, "movie.mp4", test::patternContent(4 * 1024 * 1024, 8));
    await(m_manager->downloadEntry(entryOf(node)));
    ASSERT_EQ(running.model()->rowCount(), 1);
    EXPECT_FALSE(running.showsEmptyText());
    ASSERT_TRUE(waitUntil([&] { return running.model()->record(0).status == DownloadStatus::downloading; }, 10000));
    // This is a copy of the row as it stood while downloading. Later checks read record(0) afresh,
    // because the lock and the status change after the press.
    const DownloadRecord record = running.model()->record(0);
    EXPECT_EQ(running.delegate()->controlText(record), "暂停");
    EXPECT_TRUE(running.model()->data(running.model()->index(0), Qt::AccessibleDescriptionRole)
                    .toString()
                    .startsWith("下载中"));

    const QDateTime pressed = QDateTime::currentDateTime();
    // Pinning the page's time to the same instant the later offsets are counted from makes the
    // countdown exact: 3 seconds on, 10 - 3 leaves 7.
    running.setNow(pressed);
    running.pressPauseResume(0);
    EXPECT_EQ(running.delegate()->controlText(running.model()->record(0)), "冷却中 10秒");
    running.setNow(pressed.addSecs(3));
    EXPECT_EQ(running.delegate()->controlText(running.model()->record(0)), "冷却中 7秒");
    // Pressing a locked control does nothing (the manager would refuse it with a notice).
    running.pressPauseResume(0);
    EXPECT_TRUE(m_feedback.notices.isEmpty());
    // The control locks at once, but the pause itself is answered by the engine later. Without
    // this wait the label after the lock could still be that of a running task.
    ASSERT_TRUE(waitUntil([&] { return running.model()->record(0).status == DownloadStatus::paused; }, 10000));
    // One millisecond past the ten seconds, so the lock is over and the label follows the paused
    // status again.
    running.setNow(pressed.addMSecs(10001));
    EXPECT_EQ(running.delegate()->controlText(running.model()->record(0)), "继续");

    // Lifting the limit lets it finish; it moves from one list to the other.
    await(m_manager->setSpeedLimit(0));
    // Moving the page's time unlocked only the button. The manager checks the interval by its own
    // clock and would refuse the resume with a notice if fewer than 10 seconds had passed there.
    m_clockOffsetSeconds = 11;
    running.pressPauseResume(0);
    ASSERT_TRUE(waitForCompleted(1, 30000));
    EXPECT_TRUE(running.showsEmptyText());
    ASSERT_EQ(finished.model()->rowCount(), 1);
    EXPECT_FALSE(finished.showsEmptyText());
    EXPECT_EQ(finished.model()->record(0).file.name, "movie.mp4");
}

TEST_F(DownloadListPageTest, ADownloadedPictureShowsItsThumbnailInItsRow) {
    const QColor green(0, 200, 0);
    // Declared before the window so that it is destroyed after it: the page is a child of the
    // window and is handed this loader's address.
    ThumbnailLoader thumbnails(nullptr, m_temp.filePath(QStringLiteral("thumbs")));
    QWidget window;
    auto* finished = new DownloadListPage(m_manager.get(), DownloadListPage::Kind::Finished, &window);
    finished->setThumbnails(&thumbnails);
    finished->resize(900, 400);
    window.show();
    // The file's content is plain text and only the separate thumbnail is a green PNG, so green in
    // the row can come from the thumbnail alone, not from the downloaded bytes.
    const auto node = store().createFile(m_userId, std::nullopt, "photo.png", "pixels",
                                         test::plainPng(QSize(40, 30), green).toStdString());
    FileEntry entry = entryOf(node);
    entry.thumbnail = origin() + QStringLiteral("/thumb/") + QString::fromStdString(node.thumbToken);
    await(m_manager->downloadEntry(entry));
    ASSERT_TRUE(waitForCompleted(1));
    ASSERT_EQ(finished->model()->rowCount(), 1);
    const QRect row = finished->view()->visualRect(finished->model()->index(0));
    // Only the first 80 pixels of the row are searched, so green drawn further along does not
    // count. A 40 x 30 picture scaled by 0.8 gives 32 x 24, or 768 pixels; asking for 28 x 20, or
    // 560, leaves room for blended edges.
    const QRect start(row.left(), row.top(), 80, row.height());
    // Fitted into 32 x 24 at the start of the row once it has come.
    EXPECT_TRUE(waitUntil([&] { return test::pixelsOfColour(finished->view()->viewport(), start, green) >= 28 * 20; }))
        << test::pixelsOfColour(finished->view()->viewport(), start, green);
}

// A missing row or one without an action interface gives an empty list, so a comparison fails with
// a readable message instead of dereferencing null.
QStringList actionsOf(QAccessibleInterface* item) {
    return item && item->actionInterface() ? item->actionInterface()->actionNames() : QStringList();
}

TEST_F(DownloadListPageTest, ScreenReadersGetEachRowWithTheActionsOfItsButtons) {
    QWidget window;
    // The delete questions are looked up through OverlayLayer further down, so the window needs
    // its layer before any action asks one.
    OverlayLayer::install(&window);
    auto* running = new DownloadListPage(m_manager.get(), DownloadListPage::Kind::Running, &window);
    auto* finished = new DownloadListPage(m_manager.get(), DownloadListPage::Kind::Finished, &window);
    window.resize(1000, 700);
    window.show(); // a list that is not shown offers no rows
    QAccessibleInterface* runningList = QAccessible::queryAccessibleInterface(running->view());
    QAccessibleInterface* finishedList = QAccessible::queryAccessibleInterface(finished->view());
    ASSERT_TRUE(runningList && finishedList);
    EXPECT_EQ(runningList->role(), QAccessible::List);
    EXPECT_EQ(runningList->text(QAccessible::Name), "下载中");
    EXPECT_EQ(finishedList->text(QAccessible::Name), "已下载");
    EXPECT_EQ(runningList->childCount(), 0);
    // Row objects are dropped when the rows change: always ask the list afresh.
    const auto runningRow = [&] { return runningList->child(0); };
    const auto finishedRow = [&] { return finishedList->child(0); };
    const QString toggle = QAccessibleActionInterface::toggleAction();

    await(m_manager->setSpeedLimit(256 * 1024));
    const auto node = store().createFile(m_userId, std::nullopt, "安装包.dmg", test::patternContent(4 * 1024 * 1024, 11));
    await(m_manager->downloadEntry(entryOf(node)));
    // The row count is tested first, so record(0) is not read while the list is still empty.
    ASSERT_TRUE(waitUntil([&] { return running->model()->rowCount() == 1 &&
                                       running->model()->record(0).status == DownloadStatus::downloading; }, 10000));
    ASSERT_EQ(runningList->childCount(), 1);
    ASSERT_TRUE(runningRow());
    EXPECT_EQ(runningRow()->role(), QAccessible::ListItem);
    // The percentage depends on how far the transfer has come, so it is matched as digits; the
    // anchors still hold the rest of the name to the exact text.
    EXPECT_TRUE(QRegularExpression("^安装包\\.dmg，下载中 \\d+%$").match(runningRow()->text(QAccessible::Name)).hasMatch())
        << runningRow()->text(QAccessible::Name).toStdString();
    // The comparison covers order as well as content: selection first, then the row's buttons
    // under their visible labels.
    EXPECT_EQ(actionsOf(runningRow()), (QStringList{toggle, "暂停", "删除"}));
    EXPECT_EQ(runningRow()->actionInterface()->localizedActionDescription(toggle), "选择");

    // Selecting makes it the current row, as a click does.
    EXPECT_FALSE(runningRow()->state().selected);
    runningRow()->actionInterface()->doAction(toggle);
    EXPECT_EQ(running->view()->currentIndex().row(), 0);
    EXPECT_TRUE(runningRow()->state().selected);

    // 删除 asks what the button asks; cancelling keeps the task.
    runningRow()->actionInterface()->doAction("删除");
    // The action returns while its question is still open, which is what lets the test find the
    // dialog and answer it here.
    ConfirmDialog* question = OverlayLayer::currentConfirm();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->message(), "确定要删除 \"安装包.dmg\" 吗？已下载的文件也将会一并删除掉？");
    question->reject();
    // Gives anything the rejection has queued a chance to run, so that a task wrongly deleted
    // would be gone before the count is taken.
    spin(50);
    EXPECT_EQ(m_manager->activeTasks().size(), 1);

    // 暂停 pauses; while the control is locked the row offers no pause/continue and says why.
    const QDateTime pressed = QDateTime::currentDateTime();
    running->setNow(pressed);
    runningRow()->actionInterface()->doAction("暂停");
    ASSERT_TRUE(waitUntil([&] { return running->model()->record(0).status == DownloadStatus::paused; }, 10000));
    EXPECT_EQ(actionsOf(runningRow()), (QStringList{toggle, "删除"}));
    EXPECT_TRUE(runningRow()->text(QAccessible::Name).endsWith("，冷却中 10秒"))
        << runningRow()->text(QAccessible::Name).toStdString();
    // The name is no longer in the row's action list, but a caller may still hold an older list,
    // so invoking it directly must be refused too.
    runningRow()->actionInterface()->doAction("继续");
    EXPECT_EQ(running->delegate()->controlText(running->model()->record(0)), "冷却中 10秒") << "a locked action is refused";
    running->setNow(pressed.addMSecs(10001));
    EXPECT_EQ(actionsOf(runningRow()), (QStringList{toggle, "继续", "删除"}));
    EXPECT_TRUE(runningRow()->text(QAccessible::Name).startsWith("安装包.dmg，已暂停 "));

    // 继续 resumes; the finished row then offers 打开目录 and 删除.
    await(m_manager->setSpeedLimit(0));
    m_clockOffsetSeconds = 11;
    runningRow()->actionInterface()->doAction("继续");
    ASSERT_TRUE(waitForCompleted(1, 30000));
    EXPECT_EQ(runningList->childCount(), 0);
    ASSERT_EQ(finishedList->childCount(), 1);
    EXPECT_TRUE(finishedRow()->text(QAccessible::Name).startsWith("安装包.dmg，已完成，" + formatSize(4 * 1024 * 1024)))
        << finishedRow()->text(QAccessible::Name).toStdString();
    EXPECT_EQ(actionsOf(finishedRow()), (QStringList{toggle, "打开目录", "删除"}));

    // Without the folder-open plug-in, 打开目录 ends in the logged error the button gives.
    {
        // The error arrives after the action has returned, hence the wait. The capture is confined
        // to this block, so it covers this action only.
        test::LogCapture log;
        finishedRow()->actionInterface()->doAction("打开目录");
        EXPECT_TRUE(waitUntil([&] { return log.count("ResultType.error") > 0; }, 10000)) << log.lines().join("\n").toStdString();
    }

    finishedRow()->actionInterface()->doAction("删除");
    question = OverlayLayer::currentConfirm();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->message(), "确定要删除 \"安装包.dmg\" 的记录吗？\n（文件本身不会被删除）");
    question->accept();
    ASSERT_TRUE(waitUntil([&] { return finishedList->childCount() == 0; }, 5000));
    // Deleting a finished row forgets the record only, unlike deleting an unfinished task, whose
    // question announces that the file goes too.
    EXPECT_TRUE(QFileInfo::exists(m_downloads + "/安装包.dmg"));
}

// No fixture is needed: the texts come from static or plain value functions, and openFolder is
// called without a manager.
TEST(DownloadListTexts, StatusBadgesAndOpenResultForms) {
    EXPECT_EQ(DownloadListModel::statusText(DownloadStatus::waiting), "等待中");
    EXPECT_EQ(DownloadListModel::statusText(DownloadStatus::downloading), "下载中");
    EXPECT_EQ(DownloadListModel::statusText(DownloadStatus::paused), "已暂停");
    EXPECT_EQ(DownloadListModel::statusText(DownloadStatus::completed), "已完成");
    EXPECT_EQ(DownloadListModel::statusText(DownloadStatus::failed), "失败");
    EXPECT_EQ((OpenResult{ResultType::done, "Folder opened successfully"}).toString(),
              "OpenResult(type: ResultType.done, message: Folder opened successfully)");
    // Without the folder-open plug-in the answer is an error, not a hang.
    EXPECT_EQ(test::await(openFolder("/tmp")).type, ResultType::error);
}

} // namespace
} // namespace zelvo

namespace zelvo {
namespace {

using test::await;
using test::spin;
using test::waitUntil;

class SettingsDialogTest : public test::DownloadFixture {
protected:
    // The dialog's notices are read from the overlay layer, not from the fixture's m_feedback.
    // With no notice showing the result is empty, which matches none of the expected texts.
    QString noticeText() const {
        Notice* notice = OverlayLayer::currentNotice();
        return notice ? notice->text() : QString();
    }
};

TEST_F(SettingsDialogTest, SavingAFolderCreatesItStoresItAndSendsNewDownloadsThere) {
    QWidget window;
    OverlayLayer::install(&window);
    SettingsDialog* dialog = SettingsDialog::showFor(m_manager.get(), &window);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), "设置");
    EXPECT_EQ(dialog->directoryField()->text(), m_downloads);
    EXPECT_TRUE(dialog->directoryField()->isReadOnly());
    EXPECT_EQ(dialog->directoryField()->width(), SettingsDialog::kDirectoryWidth);

    dialog->pickButton()->click();
    ASSERT_TRUE(dialog->folderPicker());
    EXPECT_EQ(dialog->folderPicker()->windowTitle(), "选择下载保存目录");
    EXPECT_EQ(dialog->folderPicker()->windowModality(), Qt::NonModal);
    // The test creates neither "picked" nor "deeper", so saving has to make the parent folder as
    // well.
    const QString chosen = m_temp.filePath("picked/deeper");
    // Emitting the picker's signal stands in for the user's choice. This works because the picker
    // is not modal, so the click that opened it has already returned.
    emit dialog->folderPicker()->fileSelected(chosen);
    EXPECT_EQ(dialog->directoryField()->text(), chosen);
    dialog->chooseFolder(QString());
    EXPECT_EQ(dialog->directoryField()->text(), chosen) << "a cancelled pick changes nothing";

    // The field counts in KB/s while the manager and the store hold bytes per second: 300 becomes
    // 300 * 1024 = 307200.
    dialog->speedLimitField()->setValue(300);
    await(dialog->save());
    EXPECT_EQ(noticeText(), "下载目录已更新为: " + chosen);
    EXPECT_TRUE(QFileInfo(chosen).isDir());
    EXPECT_EQ(m_manager->downloadDirectory(), chosen);
    EXPECT_EQ(m_manager->speedLimit(), 300 * 1024);
    // Reading the store as well as the manager shows that the values were saved, not merely put to
    // use.
    SettingsStore* settings = await(SettingsStore::open());
    EXPECT_EQ(settings->get(settings::kDownloadDirectory).value_or(""), chosen);
    EXPECT_EQ(settings->value(settings::kDownloadSpeedLimit), 300 * 1024);

    // The engine writes new downloads into the new folder, at no more than the limit.
    const auto node = store().createFile(m_userId, std::nullopt, "after.bin", test::patternContent(1536 * 1024, 9));
    await(m_manager->downloadEntry(entryOf(node)));
    // After 2.5 seconds at 300 KiB/s about 750 of the 1536 KiB have come, so the task must still
    // be active. Had the engine ignored the limit, a local transfer would be over by now.
    spin(2500);
    ASSERT_FALSE(m_manager->activeTasks().isEmpty()) << "1.5 MB at 300 KB/s takes about 5 s";
    await(m_manager->setSpeedLimit(0));
    ASSERT_TRUE(waitForCompleted(1, 30000));
    EXPECT_TRUE(QFileInfo::exists(chosen + "/after.bin"));
    EXPECT_FALSE(QFileInfo::exists(m_downloads + "/after.bin"));
}

TEST_F(SettingsDialogTest, EmptyOrUncreatableFoldersAreRefusedAndCancelKeepsTheStoredOne) {
    QWidget window;
    OverlayLayer::install(&window);
    SettingsDialog* dialog = SettingsDialog::showFor(m_manager.get(), &window);
    ASSERT_TRUE(dialog);
    // Read-only stops typing, not setText, so the test can put in values that the picker would not
    // offer.
    dialog->directoryField()->setText(QString());
    await(dialog->save());
    EXPECT_EQ(noticeText(), "目录不能为空");
    EXPECT_TRUE(dialog->isVisible());

    // A regular file where a parent folder is needed makes creation fail whatever rights the tests
    // run with.
    QFile blocker(m_temp.filePath("a-file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    dialog->directoryField()->setText(m_temp.filePath("a-file/below"));
    await(dialog->save());
    EXPECT_TRUE(noticeText().startsWith("目录创建失败: ")) << noticeText().toStdString();
    EXPECT_TRUE(dialog->isVisible());

    // Choosing changes only the field; nothing is stored until save. The absent setting afterwards
    // also shows that the two refused saves left nothing behind.
    dialog->chooseFolder(m_temp.filePath("never-saved"));
    dialog->cancelButton()->click();
    SettingsStore* settings = await(SettingsStore::open());
    EXPECT_FALSE(settings->get(settings::kDownloadDirectory).has_value());
    EXPECT_EQ(m_manager->downloadDirectory(), m_downloads);
}

TEST_F(SettingsDialogTest, TheSpeedLimitIsAppliedWhenTheEngineStarts) {
    await(m_manager->setSpeedLimit(200 * 1024));
    // The restart leaves the stored value as the only source of the limit. The transfer below then
    // shows that the new engine obeys it, not just that the manager reports it.
    stopClient();
    startClient();
    EXPECT_EQ(m_manager->speedLimit(), 200 * 1024);
    const auto node = store().createFile(m_userId, std::nullopt, "limited.bin", test::patternContent(2 * 1024 * 1024, 10));
    await(m_manager->downloadEntry(entryOf(node)));
    // A fresh task shows "0 B/s", which does not end in " KB/s", so this waits for a measured
    // speed. The emptiness check guards front(), which must not be called on an empty list.
    ASSERT_TRUE(waitUntil([&] {
        return !m_manager->activeTasks().isEmpty() && m_manager->activeTasks().front().speedText.endsWith(" KB/s");
    }, 10000));
    spin(2000);
    ASSERT_FALSE(m_manager->activeTasks().isEmpty()) << "2 MB at 200 KB/s takes about 10 s";
    // At 200 KiB/s, 1.5 MiB needs over 7 seconds, well beyond the 2 seconds spent here after the
    // first speed reading.
    EXPECT_LT(m_manager->activeTasks().front().downloadedBytes, 1536 * 1024);
}

} // namespace
} // namespace zelvo
