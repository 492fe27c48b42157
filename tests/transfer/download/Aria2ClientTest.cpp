// The engine client: its typed values, its two call paths and its event stream, against a scripted
// far end of the channel (for answers the real plug-in never gives) and against the real plug-in.
#include "DownloadFixture.h"

#include "transfer/download/Aria2Client.h"

#include "embedding/Messenger.h"
#include "embedding/MethodChannel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

using namespace embedding;
using test::await;
using test::waitUntil;

// Wraps a braced list of entries as one channel value, so that nested maps can be written in
// place, as in the "uris" list further down.
EncodableValue map(std::initializer_list<std::pair<const std::string, EncodableValue>> entries) {
    return EncodableValue(EncodableMap(entries));
}

// Numbers are given as int32 and as int64, and both must be read. The text form derives the
// percentage from the two lengths: 1000 of 4000 gives 25.0%.
TEST(Aria2Types, DownloadInfoReadsKnownKeysWithDefaults) {
    const Aria2DownloadInfo full = Aria2DownloadInfo::fromValue(
        map({{"gid", "2089b05ecca3d829"}, {"status", std::int32_t(1)}, {"totalLength", std::int64_t(4000)},
             {"completedLength", std::int64_t(1000)}, {"downloadSpeed", std::int32_t(512)},
             {"uploadSpeed", std::int32_t(0)}, {"followedBy", EncodableValue(EncodableList{"a", "b"})},
             {"dir", "/tmp"}, {"connections", std::int32_t(16)}}));
    EXPECT_EQ(full.gid, "2089b05ecca3d829");
    EXPECT_EQ(full.status, Aria2DownloadStatus::waiting);
    EXPECT_EQ(full.toString(),
              "Aria2DownloadInfo(gid: 2089b05ecca3d829, status: Aria2DownloadStatus.waiting, 25.0%, dl: 512, ul: 0)");

    // Only the status is given, so the other fields fall back to an empty string or 0. With a
    // total length of 0 the percentage must still print as 0.0%, which a plain division could not
    // give.
    const Aria2DownloadInfo empty = Aria2DownloadInfo::fromValue(map({{"status", std::int32_t(5)}}));
    EXPECT_EQ(empty.gid, "");
    EXPECT_EQ(empty.status, Aria2DownloadStatus::removed);
    EXPECT_EQ(empty.totalLength, 0);
    EXPECT_EQ(empty.toString(), "Aria2DownloadInfo(gid: , status: Aria2DownloadStatus.removed, 0.0%, dl: 0, ul: 0)");
    // A null status counts as absent and reads as active, whereas a status of a wrong type is
    // refused in the next test.
    EXPECT_EQ(Aria2DownloadInfo::fromValue(map({{"status", nullptr}})).status, Aria2DownloadStatus::active);
}

TEST(Aria2Types, ConversionsRefuseValuesOfAnotherType) {
    const std::vector<std::pair<const char*, EncodableValue>> badInfo{
        {"status", EncodableValue("1")},           {"status", EncodableValue(std::int32_t(6))},
        {"totalLength", EncodableValue(1.5)},      {"gid", EncodableValue(std::int32_t(1))},
        {"numFiles", EncodableValue("1")},         {"infoHash", EncodableValue(true)},
        {"followedBy", EncodableValue("x")},       {"followedBy", EncodableValue(EncodableList{std::int32_t(1)})},
        {"uploadLength", EncodableValue(EncodableList{})},
    };
    // Each map holds a single entry, so a throw can only come from that key, and the key is
    // printed when the expected throw does not come. The cases cover wrong types, a status of 6
    // (one past removed, which is 5) and a list whose element is not a string.
    for (const auto& [key, value] : badInfo)
        EXPECT_THROW(Aria2DownloadInfo::fromValue(map({{key, value}})), Aria2ConversionError) << key;
    EXPECT_THROW(Aria2DownloadInfo::fromValue(EncodableValue("not a map")), Aria2ConversionError);

    // The valid base for the cases below: each takes this value and spoils one thing in it.
    const EncodableValue goodFile = map({{"index", std::int32_t(1)}, {"path", "/d/a.bin"},
                                         {"length", std::int64_t(10)}, {"completedLength", std::int64_t(5)},
                                         {"selected", true},
                                         {"uris", EncodableValue(EncodableList{map({{"uri", "http://x"},
                                                                                     {"status", std::int32_t(1)}})})}});
    // Shows that the base converts as it stands, so the throws that follow come from the change
    // made in each case.
    EXPECT_EQ(Aria2FileData::fromValue(goodFile).toString(),
              "Aria2FileData(index: 1, path: /d/a.bin, length: 10, completed: 5)");
    // Unlike the download info, where a missing total length reads as 0, file data without one of
    // these keys is refused.
    for (const char* required : {"index", "length", "completedLength"}) {
        EncodableValue missing = goodFile;
        std::get<EncodableMap>(missing.variant()).erase(required);
        EXPECT_THROW(Aria2FileData::fromValue(missing), Aria2ConversionError) << required;
    }
    EncodableValue badSelected = goodFile;
    // An int32 of 1 is not taken as true; the conversion wants a real boolean.
    std::get<EncodableMap>(badSelected.variant())["selected"] = EncodableValue(std::int32_t(1));
    EXPECT_THROW(Aria2FileData::fromValue(badSelected), Aria2ConversionError);
    EncodableValue badUri = goodFile;
    // A fault in a nested element fails the whole file: the URI status 1 in the base is accepted,
    // 2 is not.
    std::get<EncodableMap>(badUri.variant())["uris"] =
        EncodableValue(EncodableList{map({{"uri", "http://x"}, {"status", std::int32_t(2)}})});
    EXPECT_THROW(Aria2FileData::fromValue(badUri), Aria2ConversionError);

    // A null URI is allowed and stays distinguishable from an empty one, printing as "null".
    EXPECT_EQ(Aria2UriData::fromValue(map({{"uri", nullptr}, {"status", std::int32_t(1)}})).toString(),
              "Aria2UriData(uri: null, status: Aria2UriStatus.waiting)");
}

// Checks both ends of the valid range, 1 and 6, and their neighbours 0 and 7, which must throw
// rather than map to some event.
TEST(Aria2Types, EventCodesOneToSixAndTextForms) {
    EXPECT_EQ(Aria2DownloadEventData::eventFromCode(1), Aria2DownloadEvent::onDownloadStart);
    EXPECT_EQ(Aria2DownloadEventData::eventFromCode(6), Aria2DownloadEvent::onBtDownloadComplete);
    EXPECT_THROW(Aria2DownloadEventData::eventFromCode(0), Aria2ConversionError);
    EXPECT_THROW(Aria2DownloadEventData::eventFromCode(7), Aria2ConversionError);
    EXPECT_EQ((Aria2DownloadEventData{Aria2DownloadEvent::onDownloadComplete, "abc"}).toString(),
              "Aria2DownloadEventData(event: Aria2DownloadEvent.onDownloadComplete, gid: abc)");
    EXPECT_EQ(Aria2Exception("NO_SESSION", "no session").toString(), "Aria2Exception(NO_SESSION: no session)");
}

// The plug-in's end of the channel played by the test: each method answers as scripted.
class ScriptedPeer : public ::testing::Test {
protected:
    // The channel object is a temporary, but the handler must stay registered under the channel's
    // name after it is gone, as the tests call it later. The script offers each kind of reply:
    // success without a value, an error with a message, with details only or with a bare code, and
    // "not implemented" for methods it does not list.
    void SetUp() override {
        MethodChannel(m_messenger.pluginEnd(), "aria2link")
            .setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
                // Recorded before the reply is chosen, so calls that end in an error can be
                // checked too.
                m_calls.push_back(call);
                const std::string& m = call.method();
                if (m == "libraryInit" || m == "sessionNew" || m == "startRunLoop")
                    result->success();
                else if (m == "getDownloadInfo")
                    result->error("NO_SESSION", "Session not created");
                else if (m == "getDownloadFiles")
                    result->error("ARIA2_ERROR", "", map({{"rc", std::int32_t(-1)}}));
                else if (m == "removeDownload")
                    result->error("HANDLE_FAILED");
                else
                    result->notImplemented();
            });
    }

    // Events travel the other way: the plug-in's end invokes a method on the client over the same
    // channel name that carries the client's own calls.
    void sendEvent(const EncodableValue& args) {
        MethodChannel(m_messenger.pluginEnd(), "aria2link").invokeMethod("onDownloadEvent", args);
    }

    // Declared before m_client, which is built on its application end; members are destroyed in
    // reverse order, so the client goes first.
    Messenger m_messenger;
    Aria2Client m_client{m_messenger.applicationEnd()};
    std::vector<MethodCall> m_calls;
};

// The peer answers all three calls with success and no value. sessionNew and startRunLoop take
// that as done, while libraryInit needs a value and turns the null into an exception with the code
// UNKNOWN.
TEST_F(ScriptedPeer, PlainCallsAcceptNullRequiredAnswersDoNot) {
    EXPECT_NO_THROW(await(m_client.sessionNew({{"dir", "/tmp/x"}})));
    EXPECT_NO_THROW(await(m_client.startRunLoop()));
    try {
        await(m_client.libraryInit());
        FAIL() << "a null answer to libraryInit must fail";
    } catch (const Aria2Exception& e) {
        EXPECT_EQ(e.code(), "UNKNOWN");
        EXPECT_EQ(e.message(), "Platform returned null for libraryInit");
    }
    ASSERT_EQ(m_calls.size(), 3u);
    // The test passes only the options; the client nests them under "options" and adds keepRunning
    // itself.
    EXPECT_EQ(m_calls[0].arguments(), map({{"options", map({{"dir", "/tmp/x"}})}, {"keepRunning", true}}));
}

TEST_F(ScriptedPeer, ErrorRepliesBecomeAria2ExceptionsWithTheBestMessage) {
    // Generic because the calls return tasks of different types. ADD_FAILURE does not stop the
    // test, so the remaining cases still run.
    const auto expectError = [](auto&& task, const char* code, const QString& message) {
        try {
            await(std::move(task));
            ADD_FAILURE() << "expected " << code;
        } catch (const Aria2Exception& e) {
            EXPECT_EQ(e.code(), code);
            EXPECT_EQ(e.message(), message);
        }
    };
    // The message is chosen in steps: the reply's own message, else the text form of its details,
    // else a fixed text. The three calls take one step each.
    expectError(m_client.getDownloadInfo("g1"), "NO_SESSION", "Session not created");
    // Without a message, the details' text form.
    expectError(m_client.getDownloadFiles("g1"), "ARIA2_ERROR",
                QString::fromStdString(map({{"rc", std::int32_t(-1)}}).toDebugString()));
    expectError(m_client.removeDownload("g1"), "HANDLE_FAILED", "Unknown platform error");
    // A method the peer does not know has an exception type of its own, so callers can tell it
    // from an engine error.
    EXPECT_THROW(await(m_client.pauseDownload("g1")), Aria2NotImplemented);
    ASSERT_GE(m_calls.size(), 4u);
    // Calls are recorded in order, so index 2 is removeDownload and index 3 is pauseDownload. The
    // test gave only the gid; force is the client's default.
    EXPECT_EQ(m_calls[2].arguments(), map({{"gid", "g1"}, {"force", true}}));
    EXPECT_EQ(m_calls[3].arguments(), map({{"gid", "g1"}, {"force", true}}));
}

TEST_F(ScriptedPeer, EventsArriveInOrderAndMalformedOnesAreDropped) {
    QList<Aria2DownloadEventData> received;
    // The client installs its channel handler only once something connects to the event signal, so
    // the check before the connection must be false and the one after it true.
    EXPECT_FALSE(m_client.handlerInstalled());
    QObject::connect(&m_client.events(), &Aria2Client::downloadEvent,
                     [&](const Aria2DownloadEventData& e) { received.append(e); });
    EXPECT_TRUE(m_client.handlerInstalled());
    sendEvent(map({{"event", std::int32_t(4)}, {"gid", "a1"}}));
    // The three malformed events (codes 7 and 0, and a value that is not a map) lie between two
    // good ones, so the second good one also shows that a bad event does not end the stream.
    sendEvent(map({{"event", std::int32_t(7)}, {"gid", "bad"}}));
    sendEvent(EncodableValue("not a map"));
    sendEvent(map({{"event", std::int32_t(0)}, {"gid", "bad"}}));
    sendEvent(map({{"event", std::int32_t(1)}, {"gid", "b2"}}));
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 2; }));
    // The wait above ends at two events; this extra time lets a wrongly accepted one arrive before
    // the exact count is checked.
    test::spin(50);
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received[0], (Aria2DownloadEventData{Aria2DownloadEvent::onDownloadComplete, "a1"}));
    EXPECT_EQ(received[1], (Aria2DownloadEventData{Aria2DownloadEvent::onDownloadStart, "b2"}));
}

// The real plug-in and engine, fetching from the dev server.
class RealEngine : public test::DownloadFixture {};

TEST_F(RealEngine, DownloadsReportEventsInfoAndFilesAndUnknownGidsFail) {
    // The fixture's manager already started the engine; a second client on the same channel
    // reads what the plug-in answers.
    const std::string content = test::patternContent(3 * 1024 * 1024 + 17, 1);
    const auto node = store().createFile(m_userId, std::nullopt, "engine.bin", content);
    const std::string url = m_server->origin() + "/dl/" + store().contentToken(m_userId, node.id, false) + "/engine.bin";
    QList<Aria2DownloadEventData> events;
    // Connected before addUri, so that the start event expected at the front of the list cannot be
    // missed.
    QObject::connect(&m_aria2->events(), &Aria2Client::downloadEvent,
                     [&](const Aria2DownloadEventData& e) { events.append(e); });
    const QString dir = m_temp.filePath("engine");
    const QString gid = await(m_aria2->addUri({QString::fromStdString(url)},
                                              Aria2Options{{"dir", dir}, {"out", "engine.bin"}}));
    ASSERT_EQ(gid.size(), 16);
    // The gid is compared too, so that an event of another download on this channel cannot end the
    // wait. Info and files are read only after completion, when their values are final.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& e : events)
            if (e.gid == gid && e.event == Aria2DownloadEvent::onDownloadComplete)
                return true;
        return false;
    }, 30000));
    const Aria2DownloadInfo info = await(m_aria2->getDownloadInfo(gid));
    EXPECT_EQ(info.status, Aria2DownloadStatus::complete);
    EXPECT_EQ(info.totalLength, qint64(content.size()));
    const QList<Aria2FileData> files = await(m_aria2->getDownloadFiles(gid));
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].path, dir + "/engine.bin");
    // Compares the content as well, since a matching length would not reveal misplaced or damaged
    // parts.
    EXPECT_EQ(test::md5OfFile(files[0].path), test::md5Of(QByteArray::fromStdString(content)));
    EXPECT_EQ(events.front().event, Aria2DownloadEvent::onDownloadStart);

    try {
        // Has the 16 characters of a real gid, so it is well-formed and fails for being unknown.
        await(m_aria2->getDownloadInfo("00000000000000ff"));
        FAIL() << "an unknown gid must fail";
    } catch (const Aria2Exception& e) {
        // Asks only for some code, without tying the test to the one the plug-in picks.
        EXPECT_FALSE(e.code().isEmpty());
    }
    // In aria2 a limit of 0 means unlimited, so this exercises the call without slowing downloads;
    // the awaited 0 is the engine's success code.
    EXPECT_EQ(await(m_aria2->changeGlobalOption({{"max-overall-download-limit", "0"}})), 0);
}

} // namespace
} // namespace zelvo
