// The running and finished download lists over a manager with real engine downloads.
#include "DownloadFixture.h"

#include "transfer/download/ui/DownloadListModel.h"
#include "transfer/download/ui/DownloadListPage.h"
#include "transfer/download/ui/DownloadRowDelegate.h"
#include "transfer/download/ui/OpenFolder.h"

#include <QListView>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

using test::await;
using test::waitUntil;

class DownloadListPageTest : public test::DownloadFixture {};

TEST_F(DownloadListPageTest, RunningRowsLockTheirControlForTenSecondsAndCountDown) {
    DownloadListPage running(m_manager.get(), DownloadListPage::Kind::Running);
    DownloadListPage finished(m_manager.get(), DownloadListPage::Kind::Finished);
    EXPECT_TRUE(running.showsEmptyText());
    EXPECT_TRUE(finished.showsEmptyText());

    await(m_manager->setSpeedLimit(256 * 1024));
    const auto node = store().createFile(m_userId, std::nullopt, "movie.mp4", test::patternContent(4 * 1024 * 1024, 8));
    await(m_manager->downloadEntry(entryOf(node)));
    ASSERT_EQ(running.model()->rowCount(), 1);
    EXPECT_FALSE(running.showsEmptyText());
    ASSERT_TRUE(waitUntil([&] { return running.model()->record(0).status == DownloadStatus::downloading; }, 10000));
    const DownloadRecord record = running.model()->record(0);
    EXPECT_EQ(running.delegate()->controlText(record), "暂停");
    EXPECT_TRUE(running.model()->data(running.model()->index(0), Qt::AccessibleDescriptionRole)
                    .toString()
                    .startsWith("下载中"));

    const QDateTime pressed = QDateTime::currentDateTime();
    running.setNow(pressed);
    running.pressPauseResume(0);
    EXPECT_EQ(running.delegate()->controlText(running.model()->record(0)), "冷却中 10秒");
    running.setNow(pressed.addSecs(3));
    EXPECT_EQ(running.delegate()->controlText(running.model()->record(0)), "冷却中 7秒");
    // Pressing a locked control does nothing (the manager would refuse it with a notice).
    running.pressPauseResume(0);
    EXPECT_TRUE(m_feedback.notices.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return running.model()->record(0).status == DownloadStatus::paused; }, 10000));
    running.setNow(pressed.addMSecs(10001));
    EXPECT_EQ(running.delegate()->controlText(running.model()->record(0)), "继续");

    // Lifting the limit lets it finish; it moves from one list to the other.
    await(m_manager->setSpeedLimit(0));
    m_clockOffsetSeconds = 11;
    running.pressPauseResume(0);
    ASSERT_TRUE(waitForCompleted(1, 30000));
    EXPECT_TRUE(running.showsEmptyText());
    ASSERT_EQ(finished.model()->rowCount(), 1);
    EXPECT_FALSE(finished.showsEmptyText());
    EXPECT_EQ(finished.model()->record(0).file.name, "movie.mp4");
}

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
