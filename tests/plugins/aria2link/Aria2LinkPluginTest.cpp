// The aria2 bridge through its channel, as the client calls it: the real plug-in library loaded by
// the host, the real libaria2 engine, and real downloads from an HTTP server on loopback.
#include "LoopbackHttpServer.h"

#include "TestSupport.h"

#include "embedding/MethodChannel.h"
#include "embedding/PluginHost.h"
#include "embedding/WindowMessages.h"

#include "aria2_c_api.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace zelvo::embedding;
using aria2link::test::LoopbackHttpServer;
using aria2link::test::patternByte;
using zelvo::test::await;
using zelvo::test::waitUntil;

namespace {

// Values of the "event" argument in onDownloadEvent, in libaria2's numbering. The tests compare
// them with the number the bridge sends, so they are part of the contract with the client.
constexpr int kEventStart = 1;
constexpr int kEventPause = 2;
constexpr int kEventStop = 3;
constexpr int kEventComplete = 4;

// One onDownloadEvent call as it arrived. The thread is noted on arrival because it can no longer
// be found out when the test looks at the list.
struct ReceivedEvent {
    int event = 0;
    std::string gid;
    bool onUiThread = false;
};

// Gives nested braces a definite type, so that the argument maps below can be written in place.
EncodableMap map(std::initializer_list<std::pair<const std::string, EncodableValue>> entries) {
    return EncodableMap(entries);
}

// A missing plug-in ends in an exception, which gtest reports as a failure of the test that asked
// for it.
const PluginHost::PluginLibrary& aria2linkLibrary() {
    for (const auto& plugin : PluginHost::bundledPlugins())
        if (plugin.name == "aria2link")
            return plugin;
    throw std::logic_error("aria2link is not a bundled plug-in");
}

class Aria2Bridge : public ::testing::Test {
protected:
    // One server serves the whole suite. It is created and deleted by hand so that its end falls
    // after the last test and not among the destructors of static objects.
    static void SetUpTestSuite() { s_server = new LoopbackHttpServer; }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }

    // Some tests call TearDown and SetUp again in their body to get a fresh plug-in, so this has
    // to work repeatedly on the same fixture. The event list is cleared for that reason; the
    // temporary folder stays the same.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_events.clear();
        m_window = std::make_unique<QWidget>();
        m_host = std::make_unique<PluginHost>(m_window.get());
        QString error;
        // The plug-in library is looked up beside the test binary.
        ASSERT_TRUE(m_host->loadPlugin(aria2linkLibrary(), QCoreApplication::applicationDirPath(), &error))
            << error.toStdString();
        // The plug-in reports events by calling back over the same channel that the tests use for
        // their requests, so the handler stands in for the client's side of it.
        m_host->channel("aria2link")
            .setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
                if (call.method() == "onDownloadEvent") {
                    ReceivedEvent e;
                    const EncodableValue* event = call.argument("event");
                    const EncodableValue* gid = call.argument("gid");
                    // An argument that is missing or has another type is recorded as -1, or as a
                    // marker text for the gid, so a malformed event fails a comparison instead of
                    // crashing the handler.
                    e.event = event && event->isInt32() ? *event->getIf<int32_t>() : -1;
                    e.gid = gid && gid->isString() ? *gid->getIf<std::string>() : "<not a string>";
                    e.onUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
                    m_events.push_back(e);
                }
                // Other methods are answered with success as well, so no call from the plug-in is
                // left without a reply.
                result->success();
            });
    }

    void TearDown() override {
        // The host was built on the window and goes first. Both resets do nothing on a null
        // pointer, so a test may have destroyed either one already.
        m_host.reset();
        m_window.reset();
    }

    MethodReply call(const std::string& method, EncodableValue args = {}) {
        return await(m_host->channel("aria2link").call(method, std::move(args)));
    }

    // For calls that should succeed. An error reply is recorded as a failure with its text, but
    // the test goes on with whatever value the reply holds, so callers check the type before they
    // take it apart.
    EncodableValue ok(const std::string& method, EncodableValue args = {}) {
        const MethodReply reply = call(method, std::move(args));
        EXPECT_TRUE(reply.isSuccess()) << method << ": " << reply.toDebugString();
        return reply.value();
    }

    std::string downloadDir() const { return QDir(m_dir.path()).filePath("downloads").toStdString(); }

    // Brings the plug-in to the state most tests need: library, session and, unless loop is false,
    // the engine thread. Without the loop nothing drives the downloads, so they stay where they
    // were queued and raise no progress of their own, which the queue and torrent tests rely on.
    void startEngine(EncodableMap options = {}, bool loop = true) {
        EXPECT_EQ(ok("libraryInit"), EncodableValue(int32_t(0)));
        // Set after the caller's options, so a "dir" among them is replaced and files land in the
        // temporary folder.
        options["dir"] = EncodableValue(downloadDir());
        EXPECT_TRUE(ok("sessionNew", map({{"options", EncodableValue(options)}})).isNull());
        if (loop)
            EXPECT_TRUE(ok("startRunLoop").isNull());
    }

    // Adds a single address at position -1, which libaria2 takes as the end of the queue. Returns
    // the gid, or an empty string after a recorded failure.
    std::string addUri(const std::string& url, EncodableMap options = {}) {
        const EncodableValue gid = ok("addUri", map({{"uris", EncodableList{EncodableValue(url)}},
                                                     {"options", EncodableValue(std::move(options))},
                                                     {"position", EncodableValue(int32_t(-1))}}));
        EXPECT_TRUE(gid.isString());
        return gid.isString() ? *gid.getIf<std::string>() : std::string();
    }

    // Returns an empty map when the answer is not a map. Callers that use at() on it then get an
    // exception, which ends the test.
    EncodableMap info(const std::string& gid) {
        const EncodableValue v = ok("getDownloadInfo", map({{"gid", EncodableValue(gid)}}));
        return v.isMap() ? *v.getIf<EncodableMap>() : EncodableMap();
    }

    // The codes checked in this suite are 0 for active, 2 for paused, 3 for complete and 5 for
    // removed; -1 stands for a missing or mistyped field.
    int32_t status(const std::string& gid) {
        const EncodableMap m = info(gid);
        const auto it = m.find("status");
        return it != m.end() && it->second.isInt32() ? *it->second.getIf<int32_t>() : -1;
    }

    bool hasEvent(int event, const std::string& gid) const {
        for (const ReceivedEvent& e : m_events)
            if (e.event == event && e.gid == gid)
                return true;
        return false;
    }

    // Looks at all events since the list was last cleared, so it succeeds at once for one that has
    // already arrived. To wait for a second event of the same kind, clear m_events first.
    bool waitForEvent(int event, const std::string& gid, int timeoutMs = 15000) {
        return waitUntil([&] { return hasEvent(event, gid); }, timeoutMs);
    }

    static LoopbackHttpServer* s_server;
    // Stands before the window and the host and so outlives them, which keeps the download folder
    // in place until the engine has stopped.
    QTemporaryDir m_dir;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<PluginHost> m_host;
    std::vector<ReceivedEvent> m_events;
};

LoopbackHttpServer* Aria2Bridge::s_server = nullptr;

// ---------------------------------------------------------------------------------------------
// Error replies: every code and its exact message, in one table.

enum class Setup { Nothing, Library, Session };

// One row of the error table: how far the plug-in is set up, the call to make, and the code and
// text expected back. The text is compared in full, so a changed word in the plug-in fails the
// row.
struct ErrorCase {
    std::string name;
    Setup setup;
    std::string method;
    EncodableValue args;
    std::string code;
    std::string message;
};

std::vector<ErrorCase> errorCases() {
    const std::string noSession = "No active session";
    // The gid is appended exactly as the caller sent it, even when it is no valid gid. With no gid
    // in the call the message ends after the trailing space.
    const std::string handleFailed = "aria2_get_download_handle returned null for gid ";
    const EncodableValue unknownGid = map({{"gid", EncodableValue("0123456789abcdef")}});
    std::vector<ErrorCase> cases = {
        {"SessionBeforeInit",
         Setup::Nothing,
         "sessionNew",
         {},
         "NOT_INITIALIZED",
         "Call libraryInit() before sessionNew()"},
        {"SecondSession",
         Setup::Session,
         "sessionNew",
         {},
         "SESSION_EXISTS",
         "Session already exists. Call sessionFinal() first."},
        {"SessionRefusedByEngine", Setup::Library, "sessionNew",
         map({{"options", EncodableValue(map({{"max-connection-per-server", EncodableValue("many")}}))}}),
         "SESSION_FAILED", "aria2_session_new returned null"},
        {"AddUriWithoutUris", Setup::Session, "addUri", map({}), "BAD_ARGS", "Missing 'uris'"},
        {"AddUriWithNullUris", Setup::Session, "addUri", map({{"uris", EncodableValue()}}), "BAD_ARGS",
         "Missing 'uris'"},
        {"AddUriWithoutArguments", Setup::Session, "addUri", {}, "BAD_ARGS", "Missing 'uris'"},
        {"AddUriWithEmptyList", Setup::Session, "addUri", map({{"uris", EncodableList{}}}), "ARIA2_ERROR",
         "aria2_add_uri failed with code -1"},
        {"AddTorrentMissingFile", Setup::Session, "addTorrent",
         map({{"torrentFile", EncodableValue("/nonexistent/a.torrent")}}), "ARIA2_ERROR",
         "aria2_add_torrent failed with code -1"},
        {"AddTorrentWithWebSeedsMissingFile", Setup::Session, "addTorrent",
         map({{"torrentFile", EncodableValue("/nonexistent/a.torrent")},
              {"webseedUris", EncodableList{EncodableValue("http://127.0.0.1:9/seed")}}}),
         "ARIA2_ERROR", "aria2_add_torrent failed with code -1"},
        {"AddMetalinkMissingFile", Setup::Session, "addMetalink",
         map({{"metalinkFile", EncodableValue("/nonexistent/a.meta4")}}), "ARIA2_ERROR",
         "aria2_add_metalink failed with code -1"},
        {"InfoUnknownGid", Setup::Session, "getDownloadInfo", unknownGid, "HANDLE_FAILED",
         handleFailed + "0123456789abcdef"},
        {"InfoGidTextAsReceived", Setup::Session, "getDownloadInfo",
         map({{"gid", EncodableValue("Not-A-Gid")}}), "HANDLE_FAILED", handleFailed + "Not-A-Gid"},
        {"InfoMissingGid", Setup::Session, "getDownloadInfo", map({}), "HANDLE_FAILED", handleFailed},
        {"FilesUnknownGid", Setup::Session, "getDownloadFiles", unknownGid, "HANDLE_FAILED",
         handleFailed + "0123456789abcdef"},
        {"OptionUnknownGid", Setup::Session, "getDownloadOption", unknownGid, "HANDLE_FAILED",
         handleFailed + "0123456789abcdef"},
        {"OptionsUnknownGid", Setup::Session, "getDownloadOptions", unknownGid, "HANDLE_FAILED",
         handleFailed + "0123456789abcdef"},
        {"BtMetaInfoUnknownGid", Setup::Session, "getDownloadBtMetaInfo", unknownGid, "HANDLE_FAILED",
         handleFailed + "0123456789abcdef"},
    };
    // Every method that needs a session, without one (library initialised, and not even that).
    for (const char* method : {"sessionFinal",
                               "run",
                               "startRunLoop",
                               "shutdown",
                               "addUri",
                               "addTorrent",
                               "addMetalink",
                               "getActiveDownload",
                               "removeDownload",
                               "pauseDownload",
                               "unpauseDownload",
                               "changePosition",
                               "changeOption",
                               "getGlobalOption",
                               "getGlobalOptions",
                               "changeGlobalOption",
                               "getGlobalStat",
                               "getDownloadInfo",
                               "getDownloadFiles",
                               "getDownloadOption",
                               "getDownloadOptions",
                               "getDownloadBtMetaInfo"}) {
        // Each method gets the same valid "uris", so addUri cannot fail for lack of arguments and
        // the missing session is the one cause left. The row for run, for example, is named
        // NoSession_run.
        cases.push_back({std::string("NoSession_") + method, Setup::Library, method,
                         map({{"uris", EncodableList{EncodableValue("http://127.0.0.1:9/x")}}}), "NO_SESSION",
                         noSession});
    }
    // Before libraryInit() the answer is still NO_SESSION; of the rows here, NOT_INITIALIZED
    // belongs to sessionNew.
    cases.push_back({"NoSessionBeforeInit", Setup::Nothing, "getGlobalStat", {}, "NO_SESSION", noSession});
    return cases;
}

TEST_F(Aria2Bridge, ErrorRepliesCarryTheirCodeAndExactMessage) {
    for (const ErrorCase& c : errorCases()) {
        SCOPED_TRACE(c.name);
        // Each row needs its own plug-in, because a library or session left from the row before
        // would change the answer. gtest has already called SetUp once, and its closing TearDown
        // handles the last row.
        TearDown();
        SetUp();
        if (c.setup != Setup::Nothing)
            ASSERT_EQ(ok("libraryInit"), EncodableValue(int32_t(0)));
        if (c.setup == Setup::Session)
            ASSERT_TRUE(ok("sessionNew",
                           map({{"options", EncodableValue(map({{"dir", EncodableValue(downloadDir())}}))}}))
                            .isNull());
        const MethodReply reply = call(c.method, c.args);
        ASSERT_TRUE(reply.isError()) << reply.toDebugString();
        EXPECT_EQ(reply.errorCode(), c.code);
        EXPECT_EQ(reply.errorMessage(), c.message);
        // Details may be absent or null; both count as none.
        EXPECT_FALSE(reply.errorDetails().has_value() && !reply.errorDetails()->isNull());
    }
}

// Holds the engine's thread between two passes (with the engine locked) while closed. Process-wide
// and never destroyed, because the engine may still be on its way out of the hook.
class EngineGate {
public:
    static EngineGate& instance() {
        static EngineGate* gate = new EngineGate;
        return *gate;
    }

    // The flags are reset and the hook installed under one lock. A pass that enters the hook at
    // once has to wait for the mutex and then sees a closed gate with m_held false, so waitHeld()
    // cannot be satisfied by an earlier use.
    void close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_held = false;
        m_gaveUp = false;
        aria2_set_pass_hook(&EngineGate::hook, this);
    }

    void open() {
        // Taking the hook out first keeps later passes away from the gate. A thread that is
        // already waiting inside it is released by the flag and the notification below. Calling
        // open() twice does no harm.
        aria2_set_pass_hook(nullptr, nullptr);
        {
            std::lock_guard lock(m_mutex);
            m_closed = false;
        }
        m_changed.notify_all();
    }

    // True once the engine thread waits in the gate.
    bool waitHeld() {
        // Gives up after ten seconds and returns false, so an engine that makes no pass fails the
        // test instead of hanging it.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_held; });
    }

    // True when the engine stopped waiting before the gate was opened (a safety bound, so that a
    // caller blocked on the engine fails the test instead of hanging it).
    bool gaveUp() {
        std::lock_guard lock(m_mutex);
        return m_gaveUp;
    }

private:
    // Runs on the engine's thread. The C interface takes a plain function and a data pointer,
    // hence the static member and the cast back to the gate.
    static void hook(void* data) {
        auto* self = static_cast<EngineGate*>(data);
        std::unique_lock lock(self->m_mutex);
        // A pass may have picked up the hook just before open() removed it; it must go straight
        // through.
        if (!self->m_closed)
            return;
        self->m_held = true;
        self->m_changed.notify_all();
        // Waiting releases the mutex, so waitHeld(), gaveUp() and open() can run on the UI thread
        // meanwhile. After ten seconds the engine goes on by itself and m_gaveUp records that the
        // gate did not hold it to the end.
        if (!self->m_changed.wait_for(lock, std::chrono::seconds(10), [self] { return !self->m_closed; }))
            self->m_gaveUp = true;
    }

    // Guards the three flags below, which the UI thread and the engine's thread both use.
    // m_changed signals a change of m_held in one direction and of m_closed in the other.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
    bool m_held = false;
    bool m_gaveUp = false;
};

// While the engine's thread is busy, calls that need it are answered later, in the order they were
// made, and the UI thread goes on meanwhile. A read that comes after a queued write waits its turn
// and sees the write; a read of a download the published state does not hold yet waits too.
TEST_F(Aria2Bridge, CallsThatNeedTheEngineDoNotHoldTheUiThread) {
    startEngine();
    EngineGate& gate = EngineGate::instance();
    gate.close();
    // Opens the gate on each way out of the test, including a failed assertion, so that the
    // engine's thread is not still held when the host is torn down.
    struct Opener {
        EngineGate& gate;
        ~Opener() { gate.open(); }
    } opener{gate};
    // From here on the engine is known to be locked, so no call below can slip in between two
    // passes.
    ASSERT_TRUE(gate.waitHeld());

    const MethodChannel channel = m_host->channel("aria2link");
    std::vector<std::pair<std::string, MethodReply>> replies;
    // Sends without waiting and notes the replies in the order they arrive, which is what the test
    // compares with the order of sending.
    auto send = [&](const std::string& method, EncodableValue args) {
        channel.invokeMethod(method, std::move(args),
                             [&replies, method](MethodReply reply) { replies.emplace_back(method, std::move(reply)); });
    };
    send("getDownloadInfo", map({{"gid", EncodableValue("0123456789abcdef")}}));
    send("addUri", map({{"uris", EncodableList{EncodableValue(s_server->url("/data/1024"))}}}));
    send("getGlobalStat", {});
    // This method asks nothing of a download, yet its answer is expected after those of the three
    // calls before it.
    send("getPlatformVersion", {});
    // Posted after the calls, so it runs once the UI thread has handled all of them.
    bool uiWentOn = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { uiWentOn = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return uiWentOn; }));
    // gtest evaluates the streamed text just on failure, so front() is not reached while the list
    // is empty.
    EXPECT_TRUE(replies.empty()) << "answered while the engine was held: " << replies.front().first;
    EXPECT_FALSE(gate.gaveUp()) << "a call waited for the engine on the UI thread";

    gate.open();
    ASSERT_TRUE(waitUntil([&] { return replies.size() == 4; }, 15000));
    ASSERT_EQ(replies[0].first, "getDownloadInfo");
    EXPECT_EQ(replies[0].second.errorCode(), "HANDLE_FAILED") << replies[0].second.toDebugString();
    ASSERT_EQ(replies[1].first, "addUri");
    ASSERT_TRUE(replies[1].second.isSuccess()) << replies[1].second.toDebugString();
    ASSERT_TRUE(replies[1].second.value().isString());
    // A gid travels as text of 16 hexadecimal digits.
    EXPECT_EQ(replies[1].second.value().getIf<std::string>()->size(), 16u);
    ASSERT_EQ(replies[2].first, "getGlobalStat");
    const EncodableValue stat = replies[2].second.value();
    ASSERT_TRUE(stat.isMap()) << replies[2].second.toDebugString();
    // The small download may be active, waiting or already finished by the time the read is
    // answered, so the sum of the three counts is checked instead of one of them.
    const int32_t known = *stat.find("numActive")->getIf<int32_t>() + *stat.find("numWaiting")->getIf<int32_t>() +
                          *stat.find("numStopped")->getIf<int32_t>();
    EXPECT_EQ(known, 1) << "the read queued behind the write sees the new download";
    EXPECT_EQ(replies[3].first, "getPlatformVersion");
    EXPECT_TRUE(replies[3].second.isSuccess());
}

TEST_F(Aria2Bridge, UnknownNamesAndOtherLetterCasesAreNotImplemented) {
    // Method names are compared with their letter case, and an empty name is unknown too.
    for (const char* method : {"noSuchMethod", "LibraryInit", "getplatformversion", "GETDOWNLOADINFO", ""}) {
        SCOPED_TRACE(method);
        EXPECT_TRUE(call(method).isNotImplemented());
    }
}

// Answers that are not errors, even when the engine refuses: the caller reads the code.
TEST_F(Aria2Bridge, ControlMethodsAnswerTheEngineCodeWithoutAnError) {
    const EncodableValue version = ok("getPlatformVersion");
    ASSERT_TRUE(version.isString());
    // rfind with start 0 tests for a prefix: it gives 0 if the text begins with "Linux" and npos
    // otherwise.
    EXPECT_EQ(version.getIf<std::string>()->rfind("Linux", 0), 0u) << *version.getIf<std::string>();
    EXPECT_TRUE(ok("stopRunLoop").isNull()) << "stopRunLoop without a session answers null";
    EXPECT_EQ(ok("libraryInit"), EncodableValue(int32_t(0)));
    EXPECT_EQ(ok("libraryInit"), EncodableValue(int32_t(0))) << "a second libraryInit answers its own code";
    ASSERT_TRUE(
        ok("sessionNew", map({{"options", EncodableValue(map({{"dir", EncodableValue(downloadDir())}}))}}))
            .isNull());

    // The same arguments go to all five methods. The unknown gid makes the engine refuse, and that
    // refusal must come back as a non-zero number in a successful reply, not as an error.
    const EncodableValue unknown =
        map({{"gid", EncodableValue("0123456789abcdef")}, {"force", EncodableValue(true)}});
    for (const char* method :
         {"removeDownload", "pauseDownload", "unpauseDownload", "changeOption", "changePosition"}) {
        SCOPED_TRACE(method);
        const EncodableValue code = ok(method, unknown);
        ASSERT_TRUE(code.isInt32());
        EXPECT_NE(*code.getIf<int32_t>(), 0);
    }
    EXPECT_TRUE(ok("getGlobalOption", map({{"name", EncodableValue("no-such-option")}})).isNull());
    EXPECT_EQ(ok("getGlobalOption", map({{"name", EncodableValue("dir")}})), EncodableValue(downloadDir()));
    // The engine's wake-up listener is guarded by a secret that never leaves the library.
    EXPECT_TRUE(ok("getGlobalOption", map({{"name", EncodableValue("rpc-secret")}})).isNull());
    const EncodableValue all = ok("getGlobalOptions");
    ASSERT_TRUE(all.isMap());
    // find() gives a null pointer for a missing key. Comparing an empty value in that case makes
    // the check fail without reading through the pointer.
    EXPECT_EQ(all.find("dir") ? *all.find("dir") : EncodableValue(), EncodableValue(downloadDir()));
    EXPECT_EQ(all.find("rpc-secret"), nullptr);
    for (const auto& [key, value] : *all.getIf<EncodableMap>())
        EXPECT_TRUE(value.isString()) << key;

    EXPECT_EQ(
        ok("changeGlobalOption",
           map({{"options", EncodableValue(map({{"max-overall-download-limit", EncodableValue("1M")}}))}})),
        EncodableValue(int32_t(0)));
    // The engine hands back the number it understood, not the text it was given: 1M is 1 * 1024 *
    // 1024 = 1048576.
    EXPECT_EQ(ok("getGlobalOption", map({{"name", EncodableValue("max-overall-download-limit")}})),
              EncodableValue("1048576"));

    const EncodableValue stat = ok("getGlobalStat");
    ASSERT_TRUE(stat.isMap());
    EXPECT_EQ(stat.getIf<EncodableMap>()->size(), 5u);
    for (const char* key : {"downloadSpeed", "uploadSpeed", "numActive", "numWaiting", "numStopped"}) {
        ASSERT_NE(stat.find(key), nullptr) << key;
        EXPECT_TRUE(stat.find(key)->isInt32()) << key;
    }
    // With no downloads the answer is an empty list and not null.
    EXPECT_EQ(ok("getActiveDownload"), EncodableValue(EncodableList{}));
}

// ---------------------------------------------------------------------------------------------
// Downloads.

TEST_F(Aria2Bridge, FinishedDownloadReportsStartThenCompleteOnTheUiThread) {
    startEngine();
    // 3 * 1048576 + 17 = 3145745 bytes. The odd 17 bytes leave a short tail after the last full
    // mebibyte, so the end of the file is tested as well. The number is also the last part of the
    // address and becomes the file name.
    constexpr int64_t kSize = 3 * 1024 * 1024 + 17;
    const std::string gid = addUri(s_server->url("/data/" + std::to_string(kSize)));
    ASSERT_EQ(gid.size(), 16u);
    ASSERT_TRUE(waitForEvent(kEventComplete, gid)) << "no completion event";

    std::vector<int> codes;
    for (const ReceivedEvent& e : m_events) {
        EXPECT_TRUE(e.onUiThread);
        if (e.gid == gid)
            codes.push_back(e.event);
    }
    // Comparing the whole list checks the order and also that neither event came twice.
    EXPECT_EQ(codes, (std::vector<int>{kEventStart, kEventComplete}));

    // The completion is visible to the read that follows the event.
    const EncodableMap m = info(gid);
    struct Key {
        const char* name;
        EncodableValue::Type type;
    };
    const Key keys[] = {
        {"gid", EncodableValue::Type::String},         {"status", EncodableValue::Type::Int32},
        {"totalLength", EncodableValue::Type::Int64},  {"completedLength", EncodableValue::Type::Int64},
        {"uploadLength", EncodableValue::Type::Int64}, {"downloadSpeed", EncodableValue::Type::Int32},
        {"uploadSpeed", EncodableValue::Type::Int32},  {"infoHash", EncodableValue::Type::String},
        {"pieceLength", EncodableValue::Type::Int64},  {"numPieces", EncodableValue::Type::Int32},
        {"connections", EncodableValue::Type::Int32},  {"errorCode", EncodableValue::Type::Int32},
        {"followedBy", EncodableValue::Type::List},    {"following", EncodableValue::Type::String},
        {"belongsTo", EncodableValue::Type::String},   {"dir", EncodableValue::Type::String},
        {"numFiles", EncodableValue::Type::Int32},
    };
    // The equal size together with the lookups below means that the map holds exactly these keys
    // and no others.
    EXPECT_EQ(m.size(), std::size(keys));
    for (const Key& k : keys) {
        const auto it = m.find(k.name);
        ASSERT_NE(it, m.end()) << k.name;
        // The channel carries 32-bit and 64-bit integers as separate types, so a length sent as
        // Int32 would fail here even with the right number.
        EXPECT_EQ(it->second.type(), k.type) << k.name;
    }
    EXPECT_EQ(m.at("gid"), EncodableValue(gid));
    EXPECT_EQ(m.at("status"), EncodableValue(int32_t(3)));
    EXPECT_EQ(m.at("totalLength"), EncodableValue(kSize));
    EXPECT_EQ(m.at("completedLength"), EncodableValue(kSize));
    EXPECT_EQ(m.at("infoHash"), EncodableValue("")) << "no info hash without BitTorrent";
    EXPECT_EQ(m.at("errorCode"), EncodableValue(int32_t(0)));
    EXPECT_EQ(m.at("followedBy"), EncodableValue(EncodableList{}));
    EXPECT_EQ(m.at("dir"), EncodableValue(downloadDir()));
    EXPECT_EQ(m.at("numFiles"), EncodableValue(int32_t(1)));

    const EncodableValue files = ok("getDownloadFiles", map({{"gid", EncodableValue(gid)}}));
    ASSERT_TRUE(files.isList());
    ASSERT_EQ(files.getIf<EncodableList>()->size(), 1u);
    const EncodableValue& file = files.getIf<EncodableList>()->front();
    ASSERT_TRUE(file.isMap());
    EXPECT_EQ(file.getIf<EncodableMap>()->size(), 6u);
    // aria2 names the file after the last part of the address, here the size itself.
    const std::string path = downloadDir() + "/" + std::to_string(kSize);
    EXPECT_EQ(*file.find("index"), EncodableValue(int32_t(1)));
    EXPECT_EQ(*file.find("path"), EncodableValue(path));
    EXPECT_EQ(*file.find("length"), EncodableValue(kSize));
    EXPECT_EQ(*file.find("completedLength"), EncodableValue(kSize));
    EXPECT_EQ(*file.find("selected"), EncodableValue(true));
    const EncodableValue* uris = file.find("uris");
    ASSERT_TRUE(uris && uris->isList());
    ASSERT_FALSE(uris->getIf<EncodableList>()->empty());
    // The number of entries is left open; each one has to carry the requested address and an
    // integer status.
    for (const EncodableValue& uri : *uris->getIf<EncodableList>()) {
        ASSERT_TRUE(uri.isMap());
        EXPECT_EQ(*uri.find("uri"), EncodableValue(s_server->url("/data/" + std::to_string(kSize))));
        ASSERT_TRUE(uri.find("status") && uri.find("status")->isInt32());
    }

    QFile out(QString::fromStdString(path));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QByteArray bytes = out.readAll();
    // Fatal on purpose: the loop below indexes up to kSize and would read past the end of a
    // shorter file.
    ASSERT_EQ(bytes.size(), kSize);
    // Mismatches are counted and checked once, so a damaged file gives one failure instead of up
    // to three million. The cast is needed because char may be signed while patternByte() is
    // compared as an unsigned value.
    int64_t mismatches = 0;
    for (int64_t i = 0; i < kSize; ++i)
        mismatches += std::uint8_t(bytes[qsizetype(i)]) != patternByte(std::uint64_t(i));
    EXPECT_EQ(mismatches, 0);
}

TEST_F(Aria2Bridge, PauseUnpauseAndRemoveARunningDownload) {
    startEngine();
    // At the pace noted further down, 400000 bytes in about half a second, 8000000 bytes take
    // around ten seconds. That leaves time to pause, resume and remove the download while it is
    // running.
    const std::string gid = addUri(s_server->url("/slow/8000000"));
    ASSERT_TRUE(waitForEvent(kEventStart, gid));
    EXPECT_EQ(status(gid), 0) << "active";
    // Waits for the first bytes, so that the pause below interrupts a transfer that has really
    // begun.
    ASSERT_TRUE(waitUntil([&] { return info(gid).at("completedLength") != EncodableValue(int64_t(0)); }));

    const EncodableValue active = ok("getActiveDownload");
    EXPECT_EQ(active, EncodableValue(EncodableList{EncodableValue(gid)}));
    EXPECT_EQ(ok("getDownloadOption", map({{"gid", EncodableValue(gid)}, {"name", EncodableValue("dir")}})),
              EncodableValue(downloadDir()));
    EXPECT_TRUE(
        ok("getDownloadOption", map({{"gid", EncodableValue(gid)}, {"name", EncodableValue("rpc-secret")}}))
            .isNull());
    const EncodableValue options = ok("getDownloadOptions", map({{"gid", EncodableValue(gid)}}));
    ASSERT_TRUE(options.isMap());
    EXPECT_NE(options.find("dir"), nullptr);
    EXPECT_EQ(options.find("rpc-secret"), nullptr);

    EXPECT_EQ(ok("pauseDownload", map({{"gid", EncodableValue(gid)}, {"force", EncodableValue(true)}})),
              EncodableValue(int32_t(0)));
    ASSERT_TRUE(waitForEvent(kEventPause, gid));
    EXPECT_EQ(status(gid), 2) << "paused";
    // The mark to compare with after unpausing: any other number shows that bytes are moving
    // again.
    const EncodableValue pausedAt = info(gid).at("completedLength");

    // Forgets the first start event, which would otherwise satisfy the wait for the second one at
    // once.
    m_events.clear();
    EXPECT_EQ(ok("unpauseDownload", map({{"gid", EncodableValue(gid)}})), EncodableValue(int32_t(0)));
    ASSERT_TRUE(waitForEvent(kEventStart, gid));
    ASSERT_TRUE(waitUntil([&] { return info(gid).at("completedLength") != pausedAt; }))
        << "the download goes on after unpause";

    EXPECT_EQ(ok("removeDownload", map({{"gid", EncodableValue(gid)}, {"force", EncodableValue(true)}})),
              EncodableValue(int32_t(0)));
    ASSERT_TRUE(waitForEvent(kEventStop, gid));
    EXPECT_EQ(status(gid), 5) << "removed";
    const EncodableValue again =
        ok("removeDownload", map({{"gid", EncodableValue(gid)}, {"force", EncodableValue(true)}}));
    ASSERT_TRUE(again.isInt32());
    EXPECT_NE(*again.getIf<int32_t>(), 0) << "a removed download cannot be removed again";
}

// An event whose window is gone never reaches the application, and its record is freed either way
// (LeakSanitizer checks the second half at exit).
TEST_F(Aria2Bridge, EventsAfterTheWindowIsGoneAreDropped) {
    startEngine();
    // About half a second long: it completes while the UI thread is blocked below, so that the
    // completion is posted while the window lives and dropped because it dies before delivery.
    const std::string queued = addUri(s_server->url("/slow/400000"));
    // Sleeping, unlike spinning, handles no messages on this thread. The completion posted by the
    // engine therefore stays in the queue until the window is destroyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    m_window.reset();
    // Gives a wrongly kept message the chance to be delivered before the checks.
    zelvo::test::spin(200);
    EXPECT_EQ(status(queued), 3) << "the download itself completed";
    // The start event of this download is not checked, because it may have been delivered before
    // the window went away.
    EXPECT_FALSE(hasEvent(kEventComplete, queued));

    // Raised after the window is gone: nothing is posted at all.
    const std::string later = addUri(s_server->url("/slow/200000"));
    // Polls the status, since no event can tell of the completion any more. Calls over the channel
    // still have to work without the window.
    ASSERT_TRUE(waitUntil([&] { return status(later) == 3; }));
    zelvo::test::spin(200);
    EXPECT_FALSE(hasEvent(kEventStart, later));
    EXPECT_FALSE(hasEvent(kEventComplete, later));
}

// A message of ours with no record is accepted and does nothing.
TEST_F(Aria2Bridge, DownloadEventMessageWithoutRecordIsIgnored) {
    // The loop is left out so that the engine raises no events of its own and the list can be
    // expected to stay empty.
    startEngine({}, false);
    // The text has to match the name under which the plug-in registers its message; with another
    // name the message would go unnoticed and the test would prove nothing.
    const WindowMessageId id = registerWindowMessage("me.tavin.orlo.aria2link.POST_DOWNLOAD_EVENT");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(postMessage(windowHandleFor(m_window.get()), id, 0, 0));
    zelvo::test::spin(100);
    EXPECT_TRUE(m_events.empty());
    EXPECT_TRUE(ok("getGlobalStat").isMap()) << "the plug-in is still answering";
}

TEST_F(Aria2Bridge, MetalinkAnswersTheNewGidsAndDownloads) {
    startEngine();
    const std::string url = s_server->url("/data/300000");
    const std::string metalink = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\">\n"
                                 "  <file name=\"from-metalink.bin\">\n"
                                 "    <size>300000</size>\n"
                                 "    <url>" +
                                 url +
                                 "</url>\n"
                                 "  </file>\n"
                                 "</metalink>\n";
    const QString path = QDir(m_dir.path()).filePath("sample.meta4");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(metalink.data(), qint64(metalink.size()));
    // Closing writes out the buffered text before the engine opens the file.
    file.close();

    const EncodableValue gids =
        ok("addMetalink", map({{"metalinkFile", EncodableValue(path.toStdString())}}));
    ASSERT_TRUE(gids.isList());
    ASSERT_EQ(gids.getIf<EncodableList>()->size(), 1u);
    const EncodableValue& gid = gids.getIf<EncodableList>()->front();
    ASSERT_TRUE(gid.isString());
    ASSERT_TRUE(waitForEvent(kEventComplete, *gid.getIf<std::string>()));
    // The address alone would give the name "300000"; the name in the metalink takes its place.
    // QFileInfo reports size 0 for a missing file, so this checks that the file exists as well.
    EXPECT_EQ(QFileInfo(QString::fromStdString(downloadDir() + "/from-metalink.bin")).size(), 300000);
}

// Queue positions of waiting downloads; the answer is the engine's new position, or negative.
TEST_F(Aria2Bridge, ChangePositionMovesAWaitingDownload) {
    // Without the loop, and added paused, the three downloads stay in the waiting queue at
    // positions 0, 1 and 2.
    startEngine({}, false);
    std::vector<std::string> gids;
    for (int i = 0; i < 3; ++i)
        gids.push_back(addUri(s_server->url("/data/" + std::to_string(1000 + i)),
                              EncodableMap{{"pause", EncodableValue("true")}}));
    struct Case {
        int32_t pos;
        int32_t how;
        int32_t answer;
    };
    // The cases build on each other, with the download starting at 2. Mode 0 counts from the front
    // and gives 0; mode 1 counts from the current place, 0 + 1 = 1; mode 2 counts from the end and
    // gives 2. Mode 7 does not exist and answers -1.
    for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{0, 2, 2}, Case{0, 7, -1}}) {
        SCOPED_TRACE(std::to_string(c.pos) + "/" + std::to_string(c.how));
        EXPECT_EQ(ok("changePosition", map({{"gid", EncodableValue(gids[2])},
                                            {"pos", EncodableValue(c.pos)},
                                            {"how", EncodableValue(c.how)}})),
                  EncodableValue(c.answer));
    }
    // A 64-bit "pos" is read as a 32-bit integer.
    EXPECT_EQ(ok("changePosition", map({{"gid", EncodableValue(gids[2])},
                                        {"pos", EncodableValue(int64_t(0))},
                                        {"how", EncodableValue(int64_t(0))}})),
              EncodableValue(int32_t(0)));
}

// ---------------------------------------------------------------------------------------------
// Lifecycle.

TEST_F(Aria2Bridge, SessionFinalAndLibraryDeinitStopTheLoopFirst) {
    startEngine();
    const std::string gid = addUri(s_server->url("/slow/8000000"));
    ASSERT_TRUE(waitForEvent(kEventStart, gid));
    EXPECT_TRUE(ok("startRunLoop").isNull()) << "a second start does nothing";

    // Called with the loop running and a download in progress, so it has to end the loop itself.
    // Just the type is checked, because the code reflects how the session's downloads ended.
    const EncodableValue finalCode = ok("sessionFinal");
    EXPECT_TRUE(finalCode.isInt32()) << finalCode.toDebugString();
    const MethodReply after = call("getGlobalStat");
    ASSERT_TRUE(after.isError());
    EXPECT_EQ(after.errorCode(), "NO_SESSION");
    EXPECT_TRUE(ok("stopRunLoop").isNull());
    EXPECT_TRUE(ok("stopRunLoop").isNull()) << "stopping twice neither blocks nor fails";

    // A new session on the same library, then a full deinit with the loop running.
    ASSERT_TRUE(
        ok("sessionNew", map({{"options", EncodableValue(map({{"dir", EncodableValue(downloadDir())}}))}}))
            .isNull());
    EXPECT_TRUE(ok("startRunLoop").isNull());
    addUri(s_server->url("/slow/8000000"));
    // Neither stopRunLoop nor sessionFinal was called for this second session, so the deinit has
    // to do both parts itself before it can answer 0.
    EXPECT_EQ(ok("libraryDeinit"), EncodableValue(int32_t(0)));
    // NOT_INITIALIZED, unlike NO_SESSION above, shows that the library's own state was given up
    // and not the session alone.
    const MethodReply reopened = call("sessionNew");
    ASSERT_TRUE(reopened.isError());
    EXPECT_EQ(reopened.errorCode(), "NOT_INITIALIZED");
}

TEST_F(Aria2Bridge, ShutdownEndsTheLoopAndALaterStartRunsAgain) {
    startEngine();
    EXPECT_EQ(ok("shutdown", map({{"force", EncodableValue(true)}})), EncodableValue(int32_t(0)));
    // The engine is shut down: the next loop ends at once; starting it joins the old thread first.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(ok("startRunLoop").isNull());
    EXPECT_TRUE(ok("stopRunLoop").isNull());
    // The session can still be finalised after the engine was shut down and its loop has ended.
    EXPECT_TRUE(ok("sessionFinal").isInt32());
}

// Destroying the plug-in (the host going away) with a live download ends the loop with a forced
// shutdown before the session is finalised, and returns.
TEST_F(Aria2Bridge, TeardownWithARunningDownloadReturns) {
    startEngine();
    const std::string gid = addUri(s_server->url("/slow/8000000"));
    ASSERT_TRUE(waitForEvent(kEventStart, gid));
    const auto started = std::chrono::steady_clock::now();
    m_host.reset();
    // The download would need about ten seconds, so returning in under five shows that the
    // teardown did not wait for it to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(Aria2Bridge, SinglePassRunsOnItsOwnThreadAndOverlappingRunAnswersOne) {
    // The loop is left out because these passes are started one at a time by run.
    startEngine({}, false);
    // A keep-running session (the default) has work left after a pass.
    std::vector<EncodableValue> answers;
    auto channel = m_host->channel("aria2link");
    // The first call starts the pass on another thread; the second finds it under way and is
    // answered first. That is why answers[0] belongs to the second call, even though both values
    // are 1.
    channel.invokeMethod("run", {}, [&](MethodReply reply) { answers.push_back(reply.value()); });
    channel.invokeMethod("run", {}, [&](MethodReply reply) { answers.push_back(reply.value()); });
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }, 10000));
    EXPECT_EQ(answers[0], EncodableValue(int32_t(1))) << "the overlapping call answers at once";
    EXPECT_EQ(answers[1], EncodableValue(int32_t(1))) << "the pass itself";

    // sessionFinal while a pass is in progress waits for it, then finalises.
    bool passAnswered = false;
    channel.invokeMethod("run", {}, [&](MethodReply) { passAnswered = true; });
    // Leaves time for the pass to begin, so that sessionFinal meets it in progress.
    zelvo::test::spin(50);
    EXPECT_TRUE(ok("sessionFinal").isInt32());
    // The reply writes to a local variable through a reference, so the test must not end before it
    // has come.
    EXPECT_TRUE(waitUntil([&] { return passAnswered; }));
}

TEST_F(Aria2Bridge, KeepRunningDefaultsToTrue) {
    struct Case {
        const char* name;
        // An empty optional leaves the key out of the arguments, which differs from sending false.
        std::optional<bool> keepRunning;
        int32_t runAnswer;
    };
    for (const Case& c : {Case{"absent", std::nullopt, 1}, Case{"true", true, 1}, Case{"false", false, 0}}) {
        SCOPED_TRACE(c.name);
        // keepRunning is fixed when the session is created, so each case starts with a new
        // plug-in.
        TearDown();
        SetUp();
        ASSERT_EQ(ok("libraryInit"), EncodableValue(int32_t(0)));
        EncodableMap args{{"options", EncodableValue(map({{"dir", EncodableValue(downloadDir())}}))}};
        if (c.keepRunning)
            args["keepRunning"] = EncodableValue(*c.keepRunning);
        ASSERT_TRUE(ok("sessionNew", args).isNull());
        // With nothing to download, only a keep-running engine has work left after a pass.
        EXPECT_EQ(ok("run"), EncodableValue(c.runAnswer));
    }
}

// ---------------------------------------------------------------------------------------------
// BitTorrent meta information, from a torrent made here (the download is added paused).

std::string bencodeString(const std::string& s) {
    // Bencoding writes the length in bytes before the text: "name" becomes "4:name".
    return std::to_string(s.size()) + ":" + s;
}

TEST_F(Aria2Bridge, TorrentMetaInfoAndInfoHash) {
    startEngine({}, false);
    // One 20-byte SHA-1 digest, enough for one piece. Its value is arbitrary, because the download
    // stays paused and no data is checked against it.
    const std::string pieces(20, '\x11');
    // Kept apart from the outer dictionary because the info hash is taken over exactly these
    // bytes. Bencoded keys must be sorted: length, name, piece length, pieces. 1000 bytes fit into
    // a single piece of 16384, which explains the one digest above and the expected numPieces of
    // 1.
    const std::string infoDict = "d" + bencodeString("length") + "i1000e" + bencodeString("name") +
                                 bencodeString("sample.bin") + bencodeString("piece length") + "i16384e" +
                                 bencodeString("pieces") + bencodeString(pieces) + "e";
    const std::string torrent = "d" + bencodeString("announce") +
                                bencodeString("http://127.0.0.1:9/announce") + bencodeString("comment") +
                                bencodeString("made by the test") + bencodeString("creation date") +
                                "i1700000000e" + bencodeString("info") + infoDict + "e";
    const QString torrentPath = QDir(m_dir.path()).filePath("sample.torrent");
    QFile file(torrentPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(torrent.data(), qint64(torrent.size()));
    file.close();

    // Added paused, with DHT and local peer discovery switched off, so that the test does not go
    // looking for peers.
    const EncodableValue gid = ok(
        "addTorrent", map({{"torrentFile", EncodableValue(torrentPath.toStdString())},
                           {"options", EncodableValue(map({{"pause", EncodableValue("true")},
                                                           {"enable-dht", EncodableValue("false")},
                                                           {"bt-enable-lpd", EncodableValue("false")}}))}}));
    ASSERT_TRUE(gid.isString());

    const EncodableValue meta = ok("getDownloadBtMetaInfo", map({{"gid", gid}}));
    ASSERT_TRUE(meta.isMap());
    EXPECT_EQ(*meta.find("name"), EncodableValue("sample.bin"));
    EXPECT_EQ(*meta.find("comment"), EncodableValue("made by the test"));
    EXPECT_EQ(*meta.find("creationDate"), EncodableValue(int64_t(1700000000)));
    EXPECT_EQ(*meta.find("mode"), EncodableValue(int32_t(1))) << "single-file torrent";
    // A list of lists: the outer one holds the tiers, each inner one its trackers. A lone
    // "announce" entry comes back as one tier with one tracker.
    EXPECT_EQ(*meta.find("announceList"), EncodableValue(EncodableList{EncodableValue(EncodableList{
                                              EncodableValue("http://127.0.0.1:9/announce")})}));

    // The info hash is the SHA-1 of the bencoded info dictionary. toHex() writes it as 40
    // lower-case digits, the form the bridge has to answer in.
    const QByteArray expectedHash =
        QCryptographicHash::hash(QByteArray::fromStdString(infoDict), QCryptographicHash::Sha1).toHex();
    const EncodableMap m = info(*gid.getIf<std::string>());
    EXPECT_EQ(m.at("infoHash"), EncodableValue(expectedHash.toStdString()));
    EXPECT_EQ(m.at("status"), EncodableValue(int32_t(2))) << "added paused";
    EXPECT_EQ(m.at("numPieces"), EncodableValue(int32_t(1)));
    EXPECT_EQ(m.at("pieceLength"), EncodableValue(int64_t(16384)));
}

} // namespace
