// The two upload pages drawn from the manager's records: empty texts, rows, the pause/continue
// cooldown, and removal.
#include "TestSupport.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "DevServerSetup.h"
#include "transfer/upload/UploadManager.h"
#include "transfer/upload/ui/UploadListPage.h"

#include <QLabel>
#include <QListView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelvo::test {
namespace {

class UploadListPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_temp.isValid());
        useSettingsFile(m_temp.filePath(QStringLiteral("settings.sqlite3")));
    }
    void TearDown() override {
        SettingsStore::flushPending();
        SettingsStore::resetForTesting();
    }

    // Stores records as a previous run of the client left them, then loads a manager.
    std::unique_ptr<UploadManager> managerWith(const QList<UploadRecord>& records) {
        QStringList texts;
        for (const auto& r : records)
            texts << uploadrecord::encode(r);
        SettingsStore* store = await(SettingsStore::open());
        await(store->set(settings::kUploadTasks, texts));
        auto manager = std::make_unique<UploadManager>();
        await(manager->start());
        return manager;
    }

    static UploadRecord record(const QString& id, UploadStatus status, qint64 updatedMs = 0) {
        UploadRecord r;
        r.id = id;
        r.fileName = id + QStringLiteral(".txt");
        r.filePath = QStringLiteral("/nowhere/") + r.fileName;
        r.totalBytes = 2048;
        r.status = status;
        r.createTime = QDateTime::fromMSecsSinceEpoch(updatedMs);
        r.updatedTime = QDateTime::fromMSecsSinceEpoch(updatedMs);
        return r;
    }

    QTemporaryDir m_temp;
};

TEST_F(UploadListPageTest, EmptyListsShowTheirTexts) {
    auto manager = managerWith({});
    UploadListPage active(manager.get(), UploadListModel::Kind::Active);
    UploadListPage finished(manager.get(), UploadListModel::Kind::Finished);
    EXPECT_TRUE(active.showsEmptyText());
    EXPECT_TRUE(finished.showsEmptyText());
    const auto texts = [](const QWidget& page) {
        QStringList all;
        for (const QLabel* label : page.findChildren<QLabel*>())
            all << label->text();
        return all;
    };
    EXPECT_TRUE(texts(active).contains(QStringLiteral("暂无上传任务")));
    EXPECT_TRUE(texts(finished).contains(QStringLiteral("暂无已上传文件")));
}

TEST_F(UploadListPageTest, RowsSplitBetweenTheTwoPages) {
    auto manager = managerWith({record("a", UploadStatus::Enqueued), record("b", UploadStatus::Complete, 1000),
                                record("c", UploadStatus::Failed), record("d", UploadStatus::Complete, 5000)});
    UploadListPage active(manager.get(), UploadListModel::Kind::Active);
    UploadListPage finished(manager.get(), UploadListModel::Kind::Finished);
    ASSERT_EQ(active.model()->rowCount(), 2);
    EXPECT_EQ(active.model()->recordAt(0).id, QStringLiteral("a"));
    EXPECT_EQ(active.model()->recordAt(1).id, QStringLiteral("c"));
    ASSERT_EQ(finished.model()->rowCount(), 2);
    EXPECT_EQ(finished.model()->recordAt(0).id, QStringLiteral("d")) << "newest first";
    EXPECT_EQ(active.model()->index(0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("a.txt，等待中"));
    EXPECT_TRUE(active.delegate()->toggleText(active.model()->recordAt(0)).isEmpty())
        << "a waiting record has only 删除";

    // Removing from the finished page needs no confirmation and leaves the other list alone.
    finished.requestRemove(0);
    EXPECT_EQ(finished.model()->rowCount(), 1);
    EXPECT_EQ(active.model()->rowCount(), 2);
}

TEST_F(UploadListPageTest, PauseAndContinueShareATenSecondCooldown) {
    auto manager = managerWith({record("r", UploadStatus::Running)});
    UploadListPage page(manager.get(), UploadListModel::Kind::Active);
    ASSERT_EQ(page.model()->rowCount(), 1);
    EXPECT_EQ(page.delegate()->toggleText(page.model()->recordAt(0)), QStringLiteral("暂停"))
        << "a restored running record can be paused";

    page.togglePause(0);
    EXPECT_EQ(manager->record("r")->status, UploadStatus::Paused);
    EXPECT_EQ(page.delegate()->toggleText(page.model()->recordAt(0)), QStringLiteral("冷却中 9秒"));
    page.togglePause(0);
    EXPECT_EQ(manager->record("r")->status, UploadStatus::Paused) << "locked while cooling down";

    page.setNowForTesting(QDateTime::currentDateTime().addSecs(11));
    EXPECT_EQ(page.delegate()->toggleText(page.model()->recordAt(0)), QStringLiteral("继续"));
}

} // namespace
} // namespace zelvo::test
