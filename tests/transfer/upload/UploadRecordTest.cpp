/*
 * Checks how a file's length is cut into chunks and how an upload record is turned into JSON text
 * and back. The chunk test is a table of lengths placed on both sides of each change in chunk
 * size. The record tests encode one sample to an exact text, compare decoded records with their
 * originals, and feed in damaged texts that decode must reject and decodeOrPlaceholder must
 * replace. They share no state: sampleRecord builds a fresh value on each call, so a test may
 * change its copy freely.
 */
#include "transfer/upload/ChunkPlan.h"
#include "transfer/upload/UploadRecord.h"

#include <QList>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelvo {
namespace {

using namespace uploadrecord;

TEST(ChunkPlanTest, ChunkSizeAndCountFollowTheFileLength) {
    struct Case {
        // Needs 64 bits, as the larger lengths in the table are far beyond the range of int.
        qint64 size;
        qint64 chunkSize;
        int totalChunks;
    };
    // The chunk size changes one byte past 999 full chunks: 999 x 10485760 = 10475274240 still
    // fits, and one byte more doubles the chunk size, giving 500 chunks after rounding up. The
    // same happens after 999 x 20971520. The last row shows that 999 is no limit on the count for
    // the largest files, with 1707 chunks. An empty file has no chunks at all.
    const QList<Case> cases{
        {0, 10485760, 0},
        {1, 10485760, 1},
        {10485760, 10485760, 1},
        {10485761, 10485760, 2},
        {10475274240, 10485760, 999},
        {10475274241, 20971520, 500},
        {20950548480, 20971520, 999},
        {20950548481, 52428800, 400},
        {21000000000, 52428800, 401},
        {107374182400, 62914560, 1707},
    };
    for (const Case& c : cases) {
        const ChunkPlan plan = ChunkPlan::forSize(c.size);
        EXPECT_EQ(plan.chunkSize, c.chunkSize) << c.size;
        EXPECT_EQ(plan.totalChunks, c.totalChunks) << c.size;
    }
}

UploadRecord sampleRecord() {
    UploadRecord r;
    r.id = QStringLiteral("upload_1700000000000_a.mp4");
    r.filePath = QStringLiteral("/home/u/视频/a.mp4");
    r.fileName = QStringLiteral("a.mp4");
    r.totalBytes = 25165824;
    r.storageHost = QStringLiteral("http://127.0.0.1:8631/store");
    r.uploadId = QStringLiteral("u-1");
    r.encryptedFileName = QStringLiteral("e1");
    r.totalChunks = 3;
    r.chunkSize = 10485760;
    r.fileId = QStringLiteral("42");
    r.fileCategory = 3;
    r.status = UploadStatus::Running;
    // One third has no exact binary form, so it tests that the stored digits are enough to read
    // back the same double.
    r.progress = 1.0 / 3;
    r.uploadedBytes = 8388608;
    r.createTime = QDateTime::fromMSecsSinceEpoch(1700000000000);
    r.updatedTime = QDateTime::fromMSecsSinceEpoch(1700000000000);
    r.fileMd5 = QStringLiteral("0123456789abcdef0123456789abcdef");
    r.md5Progress = 1.0;
    r.completedChunks.insert(0);
    // Inserted as 2, then 1, to show that the stored list keeps the order of insertion and is not
    // sorted.
    r.uploadingChunks.insert(2);
    r.uploadingChunks.insert(1);
    r.chunkUrls = {{1, QStringLiteral("/put/1")}, {2, QStringLiteral("/put/2")}};
    r.chunkUrlsTimestamp = 1700000001234;
    return r;
}

// The stored form is read by earlier and later versions of the client: the keys, their order and
// the number forms are fixed.
TEST(UploadRecordTest, EncodesEveryFieldInItsOrderAndForm) {
    const QString text = encode(sampleRecord());
    // Compared as text, since parsing first would hide the forms that matter: speed is written as
    // 0 but md5Progress as 1.0, unset optional fields as null, integer map keys as strings, and
    // the non-ASCII path unescaped.
    EXPECT_EQ(text.toStdString(),
              R"({"id":"upload_1700000000000_a.mp4","filePath":"/home/u/视频/a.mp4","fileName":"a.mp4",)"
              R"("totalBytes":25165824,"storageHost":"http://127.0.0.1:8631/store","uploadId":"u-1",)"
              R"("encryptedFileName":"e1","totalChunks":3,"chunkSize":10485760,"fileId":"42","fileType":1,)"
              R"("fileCategory":3,"fileThumbnail":null,"headers":null,"status":1,"progress":0.3333333333333333,)"
              R"("uploadedBytes":8388608,"speed":0,"createTime":1700000000000,"updatedTime":1700000000000,)"
              R"("localPath":null,"errorMessage":null,"fileMd5":"0123456789abcdef0123456789abcdef",)"
              R"("sliceMd5":null,"chunkMd5s":null,"md5Progress":1.0,"pendingChunks":[],)"
              R"("uploadingChunks":[2,1],"completedChunks":[0],"chunkUrls":{"1":"/put/1","2":"/put/2"},)"
              R"("chunkRetries":{},"chunkUrlsTimestamp":1700000001234})");
    const auto keys = nlohmann::ordered_json::parse(text.toStdString());
    EXPECT_EQ(keys.size(), 32u);
}

TEST(UploadRecordTest, ARecordComesBackAsItWasStored) {
    UploadRecord r = sampleRecord();
    EXPECT_EQ(decode(encode(r)), r) << "a running record keeps its chunks in flight";
    // The sample leaves headers and chunkMd5s unset, so the first round trip covers null and this
    // one covers filled maps. Chunk numbers 0 and 10 must come back from string keys as integers.
    r.headers = QMap<QString, QString>{{QStringLiteral("X-Token"), QStringLiteral("t")}};
    r.chunkMd5s = QMap<int, QString>{{0, QStringLiteral("AA")}, {10, QStringLiteral("BB")}};
    r.status = UploadStatus::Complete;
    r.updatedTime = QDateTime::fromMSecsSinceEpoch(1700000099999);
    r.errorMessage = QStringLiteral("分片 1 上传失败");
    r.chunkRetries = {{3, 2}};
    EXPECT_EQ(decode(encode(r)), r);
}

TEST(UploadRecordTest, DecodingAcceptsTextNumbersAndFillsWhatIsMissing) {
    // Conversion works both ways: "1048576", "2" and "0.5" are read as numbers, while the number 7
    // becomes text for fileId.
    const UploadRecord r =
        decode(QStringLiteral(R"({"id":"x","totalBytes":"1048576","status":"2","progress":"0.5","fileId":7})"));
    EXPECT_EQ(r.totalBytes, 1048576);
    EXPECT_EQ(r.status, UploadStatus::Paused);
    EXPECT_DOUBLE_EQ(r.progress, 0.5);
    EXPECT_EQ(r.fileId, QStringLiteral("7")) << "a text field takes the value's text form";
    EXPECT_TRUE(r.chunkUrls.isEmpty());
    // A missing optional map stays without a value, which is different from chunkUrls above, where
    // a missing map becomes an empty one.
    EXPECT_FALSE(r.chunkMd5s.has_value());
    EXPECT_FALSE(r.headers.has_value());
    EXPECT_LE(qAbs(r.createTime.secsTo(QDateTime::currentDateTime())), 5) << "a missing time is now";
}

TEST(UploadRecordTest, AnUnreadableTextBecomesThePlaceholder) {
    // Each text is unusable for its own reason. Text numbers are not accepted everywhere:
    // totalBytes may be "1048576" but not "12abc", while "123" is refused for chunkUrlsTimestamp
    // and "2" inside a chunk list. Status 6 and -1 lie outside the known states.
    const QList<const char*> unreadable{
        "{",
        "[]",
        "\"text\"",
        R"({"id":"a","totalBytes":"12abc"})",
        R"({"id":"a","status":6})",
        R"({"id":"a","status":-1})",
        R"({"id":"a","totalChunks":1.5})",
        R"({"id":"a","progress":"half"})",
        R"({"id":"a","pendingChunks":[1,"2"]})",
        R"({"id":"a","completedChunks":{"0":1}})",
        R"({"id":"a","chunkUrls":{"one":"/p"}})",
        R"({"id":"a","chunkRetries":{"0":"x"}})",
        R"({"id":"a","chunkUrlsTimestamp":"123"})",
        R"({"id":"a","createTime":"yesterday"})",
    };
    for (const char* text : unreadable) {
        EXPECT_THROW(decode(QString::fromUtf8(text)), UploadRecordError) << text;
        const UploadRecord r = decodeOrPlaceholder(QString::fromUtf8(text));
        // The id is error and not a, so nothing readable is salvaged from a damaged text.
        EXPECT_EQ(r.id, QStringLiteral("error")) << text;
        EXPECT_EQ(r.status, UploadStatus::Enqueued) << text;
        EXPECT_EQ(r.fileType, 1) << text;
        EXPECT_EQ(r.totalBytes, 0) << text;
    }
    // It is written back in that form, and reads back as itself.
    const UploadRecord placeholder = decodeOrPlaceholder(QStringLiteral("{"));
    const auto stored = nlohmann::ordered_json::parse(encode(placeholder).toStdString());
    EXPECT_EQ(stored["id"], "error");
    // Status is stored as its number, and 0 is Enqueued.
    EXPECT_EQ(stored["status"], 0);
    EXPECT_EQ(decode(encode(placeholder)), placeholder);
}

} // namespace
} // namespace zelvo
