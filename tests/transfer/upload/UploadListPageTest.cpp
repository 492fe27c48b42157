// The two upload pages drawn from the manager's records: empty texts, rows, the pause/continue
// cooldown, and removal.
#include "UploadFixture.h"

#include "TestSupport.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "DevServerSetup.h"
#include "transfer/upload/UploadManager.h"
#include "files/FileEntry.h"
#include "transfer/upload/ui/UploadListPage.h"
#include "widgets/ConfirmDialog.h"
#include "widgets/Theme.h"

#include <QAccessible>

#include <QLabel>
#include <QTcpServer>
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

    // A paused record with an open session on a storage host that takes connections and never
    // answers: continuing it gives a run that stays running.
    UploadRecord continuable(const QString& id) {
        if (!m_silent.isListening())
            EXPECT_TRUE(m_silent.listen(QHostAddress::LocalHost));
        UploadRecord r = record(id, UploadStatus::Paused);
        r.filePath = m_temp.filePath(r.fileName);
        QFile file(r.filePath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(int(r.totalBytes), 'x'));
        r.storageHost = QStringLiteral("http://127.0.0.1:%1/store").arg(m_silent.serverPort());
        r.uploadId = QStringLiteral("u");
        r.encryptedFileName = QStringLiteral("e");
        r.totalChunks = 1;
        r.chunkSize = r.totalBytes;
        return r;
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
    QTcpServer m_silent;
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

    // Removing from the finished page, once confirmed, leaves the other list alone.
    finished.requestRemove(0);
    EXPECT_EQ(finished.model()->rowCount(), 2) << "asks first";
    auto* ask = finished.findChild<ConfirmDialog*>();
    ASSERT_TRUE(ask);
    ask->accept();
    EXPECT_EQ(finished.model()->rowCount(), 1);
    EXPECT_EQ(active.model()->rowCount(), 2);
}

TEST_F(UploadListPageTest, PauseAndContinueShareATenSecondCooldown) {
    auto manager = managerWith({continuable("r"), record("x", UploadStatus::Running)});
    UploadListPage page(manager.get(), UploadListModel::Kind::Active);
    ASSERT_EQ(page.model()->rowCount(), 2);
    EXPECT_EQ(page.delegate()->toggleText(page.model()->recordAt(1)), QStringLiteral("继续"))
        << "a record stored as running has no run behind it after a restart: it shows paused";
    EXPECT_EQ(manager->record("x")->status, UploadStatus::Paused);

    QCoro::Task<void> resuming = manager->resumeUpload("r"); // runs on by itself
    ASSERT_EQ(manager->record("r")->status, UploadStatus::Running);
    EXPECT_EQ(page.delegate()->toggleText(page.model()->recordAt(0)), QStringLiteral("暂停"));

    page.togglePause(0);
    EXPECT_EQ(manager->record("r")->status, UploadStatus::Paused);
    EXPECT_EQ(page.delegate()->toggleText(page.model()->recordAt(0)), QStringLiteral("冷却中 9秒"));
    page.togglePause(0);
    EXPECT_EQ(manager->record("r")->status, UploadStatus::Paused) << "locked while cooling down";

    page.setNowForTesting(QDateTime::currentDateTime().addSecs(11));
    EXPECT_EQ(page.delegate()->toggleText(page.model()->recordAt(0)), QStringLiteral("继续"));
}

TEST_F(UploadListPageTest, AFailedRowWithAnOpenSessionOffersRetry) {
    UploadRecord open = continuable("o");
    open.status = UploadStatus::Failed;
    open.errorMessage = QStringLiteral("分片 0 上传失败");
    UploadRecord unprepared = record("n", UploadStatus::Failed);
    unprepared.errorMessage = QStringLiteral("初始化失败");
    auto manager = managerWith({open, unprepared});
    UploadListPage page(manager.get(), UploadListModel::Kind::Active);
    ASSERT_EQ(page.model()->rowCount(), 2);
    EXPECT_EQ(page.delegate()->toggleText(page.model()->recordAt(0)), QStringLiteral("重试"));
    EXPECT_TRUE(page.delegate()->toggleText(page.model()->recordAt(1)).isEmpty()) << "nothing to go on from";

    page.togglePause(0);
    EXPECT_EQ(manager->record("o")->status, UploadStatus::Running);
    EXPECT_FALSE(manager->record("o")->errorMessage);
    page.togglePause(1);
    EXPECT_EQ(manager->record("n")->status, UploadStatus::Failed);
}

// The rows of both pages as a screen reader finds them, each with the actions of its buttons.
TEST_F(UploadListPageTest, ScreenReadersGetEachRowWithTheActionsOfItsButtons) {
    UploadRecord running = continuable("r");
    running.progress = 0.25;
    UploadRecord hashing = record("w", UploadStatus::Enqueued);
    hashing.md5Progress = 0.4;
    UploadRecord failed = record("f", UploadStatus::Failed);
    failed.errorMessage = QStringLiteral("网络错误");
    const UploadRecord done = record("d", UploadStatus::Complete, 5000);
    auto manager = managerWith({running, hashing, failed, done});
    QCoro::Task<void> resuming = manager->resumeUpload("r"); // runs on by itself
    ASSERT_EQ(manager->record("r")->status, UploadStatus::Running);
    QWidget window;
    auto* active = new UploadListPage(manager.get(), UploadListModel::Kind::Active, &window);
    auto* finished = new UploadListPage(manager.get(), UploadListModel::Kind::Finished, &window);
    window.resize(1000, 700);
    window.show(); // a list that is not shown offers no rows
    QAccessibleInterface* activeList = QAccessible::queryAccessibleInterface(active->view());
    QAccessibleInterface* finishedList = QAccessible::queryAccessibleInterface(finished->view());
    ASSERT_TRUE(activeList && finishedList);
    EXPECT_EQ(activeList->role(), QAccessible::List);
    EXPECT_EQ(activeList->text(QAccessible::Name), QStringLiteral("正在上传"));
    EXPECT_EQ(finishedList->text(QAccessible::Name), QStringLiteral("已上传"));
    ASSERT_EQ(activeList->childCount(), 3);

    // Row objects are dropped when the rows change: always ask the list afresh.
    const auto rowOf = [](QAccessibleInterface* list, const QString& id) -> QAccessibleInterface* {
        for (int i = 0; i < list->childCount(); ++i)
            if (list->child(i)->text(QAccessible::Name).startsWith(id + QStringLiteral(".txt，")))
                return list->child(i);
        return nullptr;
    };
    const auto actionsOf = [](QAccessibleInterface* item) {
        return item && item->actionInterface() ? item->actionInterface()->actionNames() : QStringList();
    };
    const QString toggle = QAccessibleActionInterface::toggleAction();

    const struct {
        QString id;
        QString name;
        QStringList actions;
    } rows[] = {
        {"r", "r.txt，上传中 25%", {toggle, "暂停", "删除"}},
        {"w", "w.txt，等待中 0%，正在读取中... 40%", {toggle, "删除"}},
        {"f", "f.txt，失败 0%，网络错误", {toggle, "删除"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id.toStdString());
        QAccessibleInterface* item = rowOf(activeList, row.id);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name), row.name);
        EXPECT_EQ(actionsOf(item), row.actions);
    }

    // Selecting makes it the current row, as a click does.
    rowOf(activeList, "r")->actionInterface()->doAction(toggle);
    EXPECT_EQ(active->model()->recordAt(active->view()->currentIndex().row()).id, QStringLiteral("r"));
    EXPECT_TRUE(rowOf(activeList, "r")->state().selected);

    // 暂停 pauses; while locked the row offers no pause/continue and says why.
    rowOf(activeList, "r")->actionInterface()->doAction(QStringLiteral("暂停"));
    EXPECT_EQ(manager->record("r")->status, UploadStatus::Paused);
    EXPECT_EQ(actionsOf(rowOf(activeList, "r")), (QStringList{toggle, "删除"}));
    EXPECT_EQ(rowOf(activeList, "r")->text(QAccessible::Name), QStringLiteral("r.txt，已暂停 25%，冷却中 9秒"));
    active->setNowForTesting(QDateTime::currentDateTime().addSecs(11));
    EXPECT_EQ(actionsOf(rowOf(activeList, "r")), (QStringList{toggle, "继续", "删除"}));

    // 删除 asks what the button asks; confirming removes the task and its row.
    rowOf(activeList, "w")->actionInterface()->doAction(QStringLiteral("删除"));
    auto* question = window.findChild<ConfirmDialog*>();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->message(), QStringLiteral("确定要删除上传任务 \"w.txt\" 吗？\n（正在上传的文件将被取消）"));
    question->accept();
    EXPECT_FALSE(manager->record("w"));
    EXPECT_EQ(activeList->childCount(), 2);
    EXPECT_FALSE(rowOf(activeList, "w"));

    // The finished list's bin asks first, with the local file's reassurance; cancel keeps it.
    ASSERT_EQ(finishedList->childCount(), 1);
    QAccessibleInterface* item = rowOf(finishedList, "d");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->text(QAccessible::Name),
              QStringLiteral("d.txt，已完成，") + formatSize(2048) + QStringLiteral("，") +
                  done.updatedTime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd")));
    EXPECT_EQ(actionsOf(item), (QStringList{toggle, "删除记录"}));
    qDeleteAll(window.findChildren<ConfirmDialog*>()); // the closed one of 删除 above
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
        rowOf(finishedList, "d")->actionInterface()->doAction(QStringLiteral("删除记录"));
        auto* ask = window.findChild<ConfirmDialog*>();
        ASSERT_TRUE(ask);
        EXPECT_EQ(ask->message(), QStringLiteral("确定要删除 \"d.txt\" 的上传记录吗？\n（本地文件不会被删除）"));
        confirm ? ask->accept() : ask->reject();
        delete ask; // closed dialogs go later; the next lookup must find only a new one
        EXPECT_EQ(finishedList->childCount(), confirm ? 0 : 1);
        EXPECT_EQ(bool(manager->record("d")), !confirm);
    }
}

// The application's fonts are sized in pixels; the rows' smaller texts are scaled from them
// without a QFont warning on every paint.
TEST_F(UploadListPageTest, RowsPaintWithPixelSizedFontsWithoutFontWarnings) {
    auto manager = managerWith({record("r", UploadStatus::Running), record("d", UploadStatus::Complete, 1000)});
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (text.contains(QStringLiteral("QFont")))
            warnings << text;
    });
    for (const auto kind : {UploadListModel::Kind::Active, UploadListModel::Kind::Finished}) {
        UploadListPage page(manager.get(), kind);
        page.setFont(theme::font(13));
        page.view()->setFont(theme::font(13));
        page.resize(700, 300);
        page.show();
        spin(50);
        page.grab();
        if (kind == UploadListModel::Kind::Active) {
            page.togglePause(0); // the cooldown badge has the tiniest text
            page.grab();
        }
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}


// The lists read only what changed between two moves of a record from list to list: through whole
// uploads (hashing, speed ticks, chunks, commits, a removal) the rows are at every announced change
// the manager's records, no list is ever reset, and most changes took the short path.
class UploadListsFollowTheRecordsTest : public UploadFixture {};

TEST_F(UploadListsFollowTheRecordsTest, RowsAreTheRecordsAtEveryChange) {
    UploadManager& manager = newManager();
    UploadListModel active(&manager, UploadListModel::Kind::Active);
    UploadListModel finished(&manager, UploadListModel::Kind::Finished);
    int resets = 0;
    QObject::connect(&active, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&finished, &QAbstractItemModel::modelReset, [&] { ++resets; });
    int changes = 0, sameLists = 0, mismatches = 0;
    quint64 listRevision = manager.listRevision();
    std::string firstMismatch;
    // Connected after the models: it sees them as a view would after the change.
    QObject::connect(&manager, &UploadManager::changed, [&] {
        ++changes;
        sameLists += manager.listRevision() == listRevision;
        listRevision = manager.listRevision();
        for (const auto& [model, expected] : {std::pair{&active, manager.activeUploads()},
                                              std::pair{&finished, manager.finishedUploads()}}) {
            if (model->records() != expected) {
                ++mismatches;
                if (firstMismatch.empty())
                    firstMismatch = "change " + std::to_string(changes) + ": " +
                                    std::to_string(model->records().size()) + " rows against " +
                                    std::to_string(expected.size()) + " records";
            }
        }
    });

    // Parts held a little, so that speed ticks and progress land while the big one runs.
    m_server->injectFault("/store/part/*", {.delayMs = 400, .times = 3});
    const QString big = makeFile(QStringLiteral("big.bin"), 2 * kChunk + 5000, 'b');
    const QString small = makeFile(QStringLiteral("small.txt"), 3000, 's');
    const QString bigId = upload(manager, big);
    const QString smallId = upload(manager, small);
    ASSERT_EQ(manager.record(bigId)->status, UploadStatus::Complete);
    ASSERT_EQ(manager.record(smallId)->status, UploadStatus::Complete);
    manager.removeTask(smallId);

    EXPECT_EQ(mismatches, 0) << firstMismatch;
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(finished.rowCount(), 1);
    EXPECT_EQ(active.rowCount(), 0);
    EXPECT_GT(sameLists, changes / 2) << sameLists << " of " << changes << " changes left the lists as they were";
}

} // namespace
} // namespace zelvo::test
