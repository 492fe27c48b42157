// The player's start sequence, saves and close on the real libmpv (no video or audio output),
// playing media that the dev server serves over loopback.
#include "PreviewFixture.h"

#include "DemoAccount.h"

#include "preview/MpvPlayer.h"
#include "preview/PlaybackSession.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <memory>

namespace zelvo::test {
namespace {

using namespace std::chrono_literals;

// Held by a shared pointer that the progress callback copies, so the list stays valid for as long
// as a session can still call it.
struct ProgressLog {
    std::vector<qint64> calls;
};

class PlaybackSessionTest : public PreviewFixture {
protected:
    // With null outputs libmpv opens and plays media on a machine that has no display or sound
    // device.
    static PlaybackSession::Options headless() {
        PlaybackSession::Options options;
        options.player.videoOutput = QStringLiteral("null");
        options.player.audioOutput = QStringLiteral("null");
        return options;
    }

    // Prepares and plays a session; notices are collected in m_notices.
    std::unique_ptr<PlaybackSession> play(const FileEntry& entry, const QString& url, qint64 launcherMs,
                                          PlaybackSession::Options options = headless()) {
        auto log = m_progress;
        auto session = std::make_unique<PlaybackSession>(
            entry, url, launcherMs, [log](qint64 ms) { log->calls.push_back(ms); }, options);
        // Connected before prepare() so that a notice raised while preparing or starting is
        // caught. The lambda holds the fixture, so a session must not outlive the test that made
        // it.
        QObject::connect(session.get(), &PlaybackSession::noticeRequested,
                         [this](const QString& text) { m_notices.append(text); });
        await(session->prepare());
        session->play();
        return session;
    }

    // A failed load ends the wait early, so a test does not sit out the timeout; failure and
    // timeout both give false.
    static bool waitLoaded(PlaybackSession& session, int timeoutMs = 10000) {
        return waitUntil([&] { return session.isLoaded() || session.isLoadFailed(); }, timeoutMs) &&
               session.isLoaded();
    }

    FileEntry longClip() { return addFile("长视频.mp4", TestMedia::longClip()); }

    std::shared_ptr<ProgressLog> m_progress = std::make_shared<ProgressLog>();
    QStringList m_notices;
};

// One row of the start rule: a stored position above zero wins, then the launcher's, and with
// neither the media starts at 0.
struct StartCase {
    const char* name;
    std::optional<qint64> stored; // "progress_" + id before the start
    qint64 launcherMs;
    qint64 expectedMs;
};

class StartPositionTest : public PlaybackSessionTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartPositionTest, StartsWhereTheStoredOrLauncherPositionSays) {
    const StartCase& c = GetParam();
    const FileEntry entry = longClip();
    // The position has to be in the store before the session is made. A row without one leaves the
    // key unset, which is a different case from storing 0.
    if (c.stored)
        await(settings()->set(settings::kProgress(entry.id), *c.stored));
    auto session = play(entry, previewAddress(entry, "video"), c.launcherMs);
    ASSERT_TRUE(waitLoaded(*session)) << m_notices.join(u'|').toStdString();
    // 70 is the starting volume when none has been stored; AVolumeChangeCarriesToTheNextFile
    // covers the stored case.
    EXPECT_DOUBLE_EQ(session->startVolume(), 70.0);
    EXPECT_NEAR(session->player()->volume(), 70.0, 0.01);
    // Playback runs on from the position: allow for the time the check takes.
    const qint64 at = session->player()->position();
    // For the 95000 row the accepted range is 94900 to 96500.
    EXPECT_GE(at, c.expectedMs - 100);
    EXPECT_LE(at, c.expectedMs + 1500);
    EXPECT_FALSE(session->player()->isPaused());
    EXPECT_TRUE(m_notices.isEmpty()) << m_notices.join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, StartPositionTest,
                         ::testing::Values(StartCase{"FirstPlayFromTheStart", std::nullopt, 0, 0},
                                           StartCase{"StoredPositionWinsOverLauncher", 95000, 30000, 95000},
                                           StartCase{"LauncherPositionWhenNoneStored", std::nullopt, 30000,
                                                     30000},
                                           StartCase{"StoredZeroFallsBackToLauncher", 0, 30000, 30000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaybackSessionTest, MediaWithoutDurationIsPositionedAfterTheWait) {
    const FileEntry entry = addFile("直播片段.mp4", TestMedia::rawStream());
    PlaybackSession::Options options = headless();
    // Shorter than the default to keep the test quick, yet long enough for the player to load
    // before the wait is over.
    options.durationWait = 1500ms;
    QElapsedTimer clock;
    clock.start();
    auto session = play(entry, previewAddress(entry, "video"), 0, options);
    // The stream opens and plays at once, yet no duration comes: the start keeps waiting.
    ASSERT_TRUE(waitUntil([&] { return session->player()->isLoaded(); }, 5000));
    // Shows that the player loaded before the wait ran out, so the next checks really look at the
    // waiting phase.
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_EQ(session->player()->duration(), 0);
    EXPECT_FALSE(session->isLoaded());
    ASSERT_TRUE(waitLoaded(*session, 5000));
    // The session may call itself loaded only after the wait; the clock began before the session,
    // so it cannot show less than 1500.
    EXPECT_GE(clock.elapsed(), 1500);
    EXPECT_TRUE(m_notices.isEmpty()) << m_notices.join(u'|').toStdString();
}

TEST_F(PlaybackSessionTest, SavesThePositionPeriodicallyThroughTheCallbackAndTheStore) {
    const FileEntry entry = longClip();
    PlaybackSession::Options options = headless();
    options.saveInterval = 300ms;
    auto session = play(entry, previewAddress(entry, "video"), 30000, options);
    ASSERT_TRUE(waitLoaded(*session));
    // Two calls show that the save repeats; at 300 ms apart they fit well within the 5 s allowed.
    ASSERT_TRUE(waitUntil([&] { return m_progress->calls.size() >= 2; }, 5000));
    const qint64 last = m_progress->calls.back();
    EXPECT_GE(last, 30000);
    EXPECT_LT(last, 40000);
    EXPECT_GE(m_progress->calls.back(), m_progress->calls.front());
    ASSERT_TRUE(storedProgress(entry).has_value());
    EXPECT_EQ(*storedProgress(entry), last);
}

TEST_F(PlaybackSessionTest, CloseStoresThePositionWithoutTheCallbackAndDisposesThePlayer) {
    const FileEntry entry = longClip();
    auto session = play(entry, previewAddress(entry, "video"), 30000);
    ASSERT_TRUE(waitLoaded(*session));
    // Taken before close(), because session->player() returns null afterwards. The guarded pointer
    // shows that the player object itself is destroyed, which may happen a little later.
    QPointer<MpvPlayer> player = session->player();
    session->close();
    ASSERT_TRUE(storedProgress(entry).has_value());
    EXPECT_GE(*storedProgress(entry), 30000);
    EXPECT_LT(*storedProgress(entry), 33000);
    // Stays empty because close() does not use the callback and the test is over before a periodic
    // save is due at the default interval.
    EXPECT_TRUE(m_progress->calls.empty());
    EXPECT_TRUE(waitUntil([&] { return player.isNull(); }, 2000));
    EXPECT_EQ(session->player(), nullptr);
}

TEST_F(PlaybackSessionTest, PlayingToTheEndStoresZero) {
    const FileEntry entry = longClip();
    // Starting at 119000 ms leaves so little of the clip that its end comes within the 5 s waited
    // for below.
    auto session = play(entry, previewAddress(entry, "video"), 119000);
    ASSERT_TRUE(waitLoaded(*session));
    ASSERT_TRUE(waitUntil([&] { return session->player()->isCompleted(); }, 5000));
    session->close();
    // With zero stored, the next play starts from the launcher's position or the beginning, not at
    // the last frame; see the StoredZeroFallsBackToLauncher row.
    EXPECT_EQ(storedProgress(entry), std::optional<qint64>(0));
}

TEST_F(PlaybackSessionTest, ClosingBeforeThePositionIsReachedKeepsTheStoredOne) {
    const FileEntry entry = longClip();
    await(settings()->set(settings::kProgress(entry.id), qint64(95000)));
    // The address answers late, so the close comes while the media is still opening.
    m_server->injectFault("/download/*", {.delayMs = 1500, .times = -1});
    auto session = play(entry, previewAddress(entry, "video"), 0);
    // 200 ms is far less than the 1500 ms delay, so the close comes before the address has
    // answered.
    spin(200);
    ASSERT_FALSE(session->isLoaded());
    session->close();
    // Saving the player's position here would replace 95000 with about 0 and lose the place
    // reached earlier.
    EXPECT_EQ(storedProgress(entry), std::optional<qint64>(95000));
}

TEST_F(PlaybackSessionTest, AddressesThatCannotBePlayedFailWithTheLoadNotice) {
    // Plain text under a video name, so the failure comes from the content and not from the
    // address.
    const FileEntry text = addFile("说明.mp4", QByteArray("这不是视频文件。\n").repeated(200));
    const FileEntry clip = longClip();
    const std::vector<std::pair<const char*, QString>> cases = {
        {"not media", previewAddress(text, "video")},
        {"altered signature",
         previewAddress(clip, "video").replace(QStringLiteral("signature="), QStringLiteral("signature=0"))},
        {"nothing listening", QStringLiteral("http://127.0.0.1:9/none.mp4")},
    };
    for (const auto& [name, url] : cases) {
        SCOPED_TRACE(name);
        // m_notices gathers over all sessions of the test, so it is emptied for the exact
        // comparison below.
        m_notices.clear();
        QElapsedTimer clock;
        clock.start();
        auto session = play(clip, url, 0); // default 10-s wait: a failure must not wait for it
        ASSERT_TRUE(waitUntil([&] { return session->isLoadFailed(); }, 8000));
        EXPECT_LT(clock.elapsed(), 8000);
        EXPECT_FALSE(session->isLoaded());
        EXPECT_EQ(m_notices, QStringList{QString::fromUtf8(PlaybackSession::kLoadFailed)});
        session->close();
        // Nothing the player still reports after the close reaches the page.
        spin(100);
        EXPECT_EQ(m_notices.size(), 1);
    }
    // Each case plays under the clip's entry, even the one whose address belongs to the text file,
    // so this one check covers them all.
    EXPECT_FALSE(storedProgress(clip).has_value());
}

// An error the engine reports once the media plays (a stream that breaks off, a decoder that gives
// up) is told with its reason, unlike a failed open, and leaves the page in its failed state.
TEST_F(PlaybackSessionTest, AnErrorDuringPlaybackIsToldWithItsReason) {
    const FileEntry clip = longClip();
    auto session = play(clip, previewAddress(clip, "video"), 0);
    ASSERT_TRUE(waitLoaded(*session)) << m_notices.join(u'|').toStdString();
    ASSERT_TRUE(m_notices.isEmpty());
    // Emitted by hand on a player that works, so no broken stream is needed. The checks follow
    // without waiting: the session must react inside the emit.
    emit session->player()->errorOccurred(QStringLiteral("网络中断"));
    EXPECT_EQ(m_notices, QStringList{QString::fromUtf8(PlaybackSession::kPlaybackError) + QStringLiteral("网络中断")});
    EXPECT_TRUE(session->isLoadFailed());
}

TEST_F(PlaybackSessionTest, AVolumeChangeCarriesToTheNextFile) {
    const FileEntry first = longClip();
    auto session = play(first, previewAddress(first, "video"), 0);
    ASSERT_TRUE(waitLoaded(*session));
    session->player()->setVolume(35);
    // The next session takes its volume from this setting, so wait until the change has reached
    // the store.
    ASSERT_TRUE(
        waitUntil([&] { return settings()->get(settings::kVideoVolume) == std::optional<double>(35.0); }));
    session->close();

    // An audio file this time: the one stored volume serves both kinds of media, despite the key's
    // name.
    const FileEntry second = addFile("第二个.mp3", TestMedia::tone());
    auto next = play(second, previewAddress(second, "audio"), 0);
    ASSERT_TRUE(waitLoaded(*next));
    EXPECT_DOUBLE_EQ(next->startVolume(), 35.0);
    EXPECT_NEAR(next->player()->volume(), 35.0, 0.01);
}

// Opens the demo files by their path in the server's storage, so it checks their content and the
// player without an address or a session.
TEST(DemoDriveMediaTest, TheDemoAudioAndVideoPlayWithTheirDurations) {
    if (!TestMedia::available())
        GTEST_SKIP() << "ffmpeg is not installed (scripts/setup.sh installs it)";
    dev::DevServerOptions options;
    options.demo = true;
    auto server = startDevServer(options);
    const auto user = server->userId(dev::kDemoPhone);
    ASSERT_TRUE(user);
    struct Case {
        const char* name;
        qint64 durationMs;
    };
    for (const Case& c : {Case{"旅行记录.mp4", 10000}, Case{"会议录像.mkv", 6000}, Case{"片段.ts", 4000},
                          Case{"夜曲.mp3", 8000}, Case{"民谣.flac", 5000}}) {
        SCOPED_TRACE(c.name);
        // Exactly one hit is required, because front() is taken next and has to be the file meant.
        const auto found = server->files().list(*user, std::nullopt, 1, 10, c.name);
        ASSERT_EQ(found.items.size(), 1u);
        const std::string path = server->files().contentFile(found.items.front().contentKey);
        MpvPlayer::Options headless;
        headless.videoOutput = QStringLiteral("null");
        headless.audioOutput = QStringLiteral("null");
        // A new player for each file, so a duration left from the previous one cannot pass the
        // check.
        MpvPlayer player(headless);
        player.open(QString::fromStdString(path));
        ASSERT_TRUE(waitUntil([&] { return player.duration() > 0; }, 5000));
        // The media need not be exact to the millisecond: for 8000 ms, a reported 7700 to 8300
        // passes.
        EXPECT_NEAR(double(player.duration()), double(c.durationMs), 300.0);
    }
}

} // namespace
} // namespace zelvo::test
