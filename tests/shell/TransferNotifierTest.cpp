/*
 * Checks the status line as a plain function of two speeds and two counts, then the notifications
 * raised by upload records. The fixture connects an UploadManager, backed by settings in a
 * temporary folder, to a notifier whose sink only appends to the fixture's lists. A record runs
 * from a file on disk through createTask to completeUpload, and the lists show what was announced.
 * Whether a completion comes before or after watchUploads decides if it is news.
 */
#include "shell/TransferNotifier.h"
#include "base/SettingsStore.h"
#include "transfer/upload/UploadManager.h"

#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

TEST(TransferNotifierTest, StatusLineNamesWhatMoves) {
    const struct {
        double down, up;
        // At speed 0 the count decides whether a direction is named: one download and one upload
        // both standing still give two "0.0 B/s" parts, while no transfers at all give an empty
        // line.
        int downloads, uploads;
        const char* line;
    } cases[] = {
        {0, 0, 0, 0, ""},
        {1.5 * 1024 * 1024, 0, 2, 0, "下载 1.5 MB/s"},
        {0, 2048, 0, 1, "上传 2.0 KB/s"},
        {0, 0, 1, 1, "下载 0.0 B/s · 上传 0.0 B/s"},
        {512, 3 * 1024.0 * 1024 * 1024, 1, 3, "下载 512.0 B/s · 上传 3.0 GB/s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TransferNotifier::statusLine(c.down, c.up, c.downloads, c.uploads),
                  QString::fromUtf8(c.line))
            << c.line;
}

// Uploads that end during this run are announced while the window is hidden, once; records that
// were already settled when the client started are not news.
class TransferNotifierUploadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        SettingsStore::resetForTesting();
        SettingsStore::setBackingFile(dir.filePath(QStringLiteral("settings.sqlite3")));
        uploads = std::make_shared<UploadManager>();
        test::await(uploads->start());
        uploads->setAccount(QStringLiteral("u1"));
        // The callbacks capture the fixture, so the notifier must not outlive it. Since hidden is
        // read at each call, a test can flip it midway without building a new notifier.
        notifier = std::make_unique<TransferNotifier>(TransferNotifier::Sink{
            .setStatusLine = [this](const QString& line) { lines << line; },
            .notify = [this](const QString& title,
                             const QString& text) { shown << title + QLatin1Char('|') + text; },
            .windowHidden = [this] { return hidden; }});
    }
    void TearDown() override {
        notifier.reset();
        uploads.reset();
        SettingsStore::resetForTesting();
    }

    QString newRecord(const QString& name) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("content");
        file.close();
        // The 7 is the byte length of "content" written above; change both together.
        return test::await(uploads->createTask(path, name, 7));
    }

    QTemporaryDir dir;
    std::shared_ptr<UploadManager> uploads;
    std::unique_ptr<TransferNotifier> notifier;
    QStringList lines;
    QStringList shown;
    bool hidden = true;
};

TEST_F(TransferNotifierUploadsTest, AnnouncesEndsOfThisRunOnlyWhileHidden) {
    const QString before = newRecord(QStringLiteral("旧的.txt"));
    uploads->completeUpload(before); // settled before the notifier watched: loaded, not news
    notifier->watchUploads(uploads);

    const QString first = newRecord(QStringLiteral("一.txt"));
    const QString second = newRecord(QStringLiteral("二.txt"));
    EXPECT_TRUE(shown.isEmpty());
    uploads->completeUpload(first);
    // The sink joins title and text with a bar, so one string checks both.
    EXPECT_EQ(shown, QStringList{QStringLiteral("上传完成|一.txt")});
    // Later changes of other records do not announce it again.
    uploads->cancelUpload(second);
    EXPECT_EQ(shown.size(), 1);

    hidden = false;
    const QString third = newRecord(QStringLiteral("三.txt"));
    uploads->completeUpload(third);
    EXPECT_EQ(shown.size(), 1) << "announced while the window is in front";
    EXPECT_FALSE(lines.isEmpty());
}

} // namespace
} // namespace zelvo
