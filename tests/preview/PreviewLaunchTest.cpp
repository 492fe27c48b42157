// The preview launch and the player page on a real X display with Mesa's OpenGL: notices of the
// launch, the video drawn through libmpv's render interface, closing rules and the player's keys.
#include "FakeScreenSaver.h"
#include "PreviewUiFixture.h"

#include "preview/MpvPlayer.h"
#include "preview/ui/CloseButton.h"
#include "preview/ui/MpvVideoView.h"
#include "preview/ui/PlayerControls.h"

#include <QLabel>
#include <QSlider>
#include <QToolButton>

namespace zelvo::test {
namespace {

// These tests put files on the dev server with addFile, hand the returned entry to the fixture's
// launcher and watch what appears: a notice, the loading overlay or a MediaPlayerDialog. Server
// faults are injected before preview is called, because the launch asks for the address right
// away. Once a dialog is open, the tests drive it with Qt key and mouse events or through its
// session's player. Loading, pausing, seeking and saving finish later, so their outcome is polled
// with waitUntil. Positions and volume are checked in the settings store as well as on the page.
class PreviewLaunchTest : public PreviewUiFixture {
protected:
    // The clip lasts 120 s, which leaves room for the positions around 25 to 45 s used below.
    FileEntry video() { return addFile("旅行记录.mp4", TestMedia::longClip()); }
    FileEntry audio() { return addFile("晨曲.mp3", TestMedia::tone()); }
};

struct LaunchFailure {
    const char* name;
    // Must be set in each row, since the loop dereferences it without asking.
    std::optional<dev::DevServer::Fault> fault;
    // Replaces the category the server gave the entry, so a row can pick the kind of preview it
    // asks for.
    FileCategory category;
    QString expectedNotice; // a notice starting with this
};

TEST_F(PreviewLaunchTest, FailuresBeforeAViewerOpensEndWithTheirNotice) {
    // The data argument is pasted in as raw JSON: answer("null") yields
    // {"code":0,"msg":"获取成功","data":null}, a successful reply that carries no address.
    const auto answer = [](const char* data) {
        dev::DevServer::Fault fault;
        fault.body = std::string(R"({"code":0,"msg":"获取成功","data":)") + data + "}";
        return fault;
    };
    // A refusal is an ordinary reply with a non-zero code; its own msg is what the user must read.
    dev::DevServer::Fault refused;
    refused.body = R"({"code":7,"msg":"文件不存在","data":null})";
    dev::DevServer::Fault broken;
    broken.status = 500;
    // The trailing ": " in some expectations matters: those failures add a detail, while the bare
    // 预览失败 is the whole notice.
    const std::vector<LaunchFailure> cases = {
        {"service refuses", refused, FileCategory::Video, QStringLiteral("文件不存在")},
        {"transport failure", broken, FileCategory::Video, QStringLiteral("请求错误")},
        {"only a video address for audio", answer(R"({"video":"http://127.0.0.1:9/a.mp4"})"),
         FileCategory::Audio, QStringLiteral("预览失败")},
        {"no data", answer("null"), FileCategory::Image, QStringLiteral("预览失败")},
        {"image address not text", answer(R"({"image":5})"), FileCategory::Image,
         QStringLiteral("预览失败: ")},
        {"local file address", answer(R"({"video":"file:///etc/passwd"})"), FileCategory::Video,
         QStringLiteral("预览失败: ")},
    };
    for (const LaunchFailure& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the previous row injected, so that only this row's fault can answer.
        m_server->clearFaults();
        // One byte of content is enough, because no row gets as far as opening a viewer.
        FileEntry entry = addFile(std::string("文件-") + c.name, QByteArray("x"));
        entry.category = c.category;
        m_server->injectFault("/files/getFileInfo", *c.fault);
        m_launcher->preview(entry);
        ASSERT_TRUE(waitUntil([] { return !noticeText().isEmpty(); }, 5000));
        EXPECT_TRUE(noticeText().startsWith(c.expectedNotice)) << noticeText().toStdString();
        // The prefix check alone would also accept "预览失败: " followed by a detail, so the bare
        // notice is compared in full.
        if (c.expectedNotice == QStringLiteral("预览失败"))
            EXPECT_EQ(noticeText(), c.expectedNotice);
        EXPECT_EQ(OverlayLayer::currentLoading(), nullptr);
        EXPECT_EQ(m_launcher->openPlayer(), nullptr);
        EXPECT_EQ(m_launcher->openViewer(), nullptr);
        // A notice left standing would satisfy the next row's wait at once and be compared with
        // the wrong expectation.
        delete OverlayLayer::currentNotice();
    }
}

TEST_F(PreviewLaunchTest, TheLoadingOverlayShowsWhileTheAddressIsAskedFor) {
    const FileEntry entry = video();
    // Holding back a single answer for 500 ms keeps the overlay up long enough for the polling
    // below to see it.
    m_server->injectFault("/files/getFileInfo", {.delayMs = 500, .times = 1});
    m_launcher->preview(entry);
    ASSERT_TRUE(waitUntil([] { return OverlayLayer::currentLoading() != nullptr; }, 2000));
    EXPECT_EQ(OverlayLayer::currentLoading()->text(), QStringLiteral("加载中..."));
    ASSERT_TRUE(waitUntil([this] { return m_launcher->openPlayer() != nullptr; }, 5000));
    // Checked without waiting: the overlay has to be gone by the time the player is there.
    EXPECT_EQ(OverlayLayer::currentLoading(), nullptr);
}

TEST_F(PreviewLaunchTest, AVideoIsDrawnAndItsPositionKeptForTheNextOpening) {
    const FileEntry entry = video();
    MediaPlayerDialog* dialog = openPlayer(entry);
    ASSERT_NE(dialog, nullptr);
    // openPlayer also returns the dialog when loading failed or timed out, so a non-null pointer
    // does not prove that the media loaded.
    ASSERT_TRUE(dialog->session()->isLoaded()) << noticeText().toStdString();
    EXPECT_EQ(dialog->kind(), MediaPlayerDialog::Kind::Video);
    EXPECT_TRUE(dialog->videoView()->hasRenderContext());
    ASSERT_TRUE(waitUntil([dialog] { return dialog->videoView()->framesPainted() > 0; }, 5000));
    // The 16:9 box at 80 % of the window's width (1000 x 700: 800 x 450).
    EXPECT_EQ(dialog->box()->geometry(), QRect(100, 125, 800, 450));
    EXPECT_TRUE(dialog->titleBar()->isVisible());
    EXPECT_FALSE(dialog->failedLabel()->isVisible());

    // Every control says what it is.
    PlayerControls* controls = dialog->controls();
    // The button is named after what a click would do, so it reads 暂停 while the video plays and 播放
    // once it is paused.
    EXPECT_EQ(controls->playButton()->accessibleName(), QStringLiteral("暂停"));
    EXPECT_EQ(controls->seekBar()->accessibleName(), QStringLiteral("播放进度"));
    EXPECT_EQ(controls->volumeBar()->accessibleName(), QStringLiteral("音量"));
    EXPECT_EQ(controls->fullScreenButton()->accessibleName(), QStringLiteral("全屏"));
    EXPECT_EQ(dialog->closeButton()->accessibleName(), QStringLiteral("关闭"));
    // The starting volume, on which the 75 and 65 of KeysOfDesktopPlayersWork build.
    EXPECT_EQ(controls->volumeBar()->value(), 70);

    // The launcher's record follows the player's saves.
    dialog->session()->player()->seek(40000);
    SettingsStore* store = settings();
    // Nothing may be stored yet, hence value_or(0). The fixture saves every 300 ms, so the new
    // position turns up soon after the seek.
    ASSERT_TRUE(
        waitUntil([&] { return store->get(settings::kVideoProgress(entry.id)).value_or(0) >= 40000; }, 5000));
    dialog->closeButton()->click();
    ASSERT_TRUE(waitUntil([this] { return m_launcher->openPlayer() == nullptr; }, 2000));
    // Read only after the launcher has let go of the player, so that the position kept at closing
    // is the one compared.
    const qint64 stored = store->value(settings::kProgress(entry.id));
    EXPECT_GE(stored, 40000);
    // The 5 s above the seek target allow for playback going on during the waits.
    EXPECT_LT(stored, 45000);

    MediaPlayerDialog* again = openPlayer(entry);
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(again->session()->isLoaded());
    EXPECT_EQ(again->session()->savedPosition(), stored);
    // Playback has already resumed when this is read: with 41000 stored, positions from 40900 up
    // to just below 44000 pass.
    EXPECT_GE(again->session()->player()->position(), stored - 100);
    EXPECT_LT(again->session()->player()->position(), stored + 3000);
}

TEST_F(PreviewLaunchTest, AMediaThatCannotBePlayedShowsTheLoadFailure) {
    // The address request succeeds for these 1300 bytes of text, so the dialog does open and the
    // failure shows inside it, unlike the failures that come before a viewer.
    const FileEntry entry = addFile("坏视频.mp4", QByteArray("不是视频\n").repeated(100));
    MediaPlayerDialog* dialog = openPlayer(entry);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->session()->isLoadFailed());
    EXPECT_TRUE(dialog->failedLabel()->isVisible());
    EXPECT_EQ(dialog->failedLabel()->text(), QStringLiteral("视频加载失败"));
    EXPECT_EQ(noticeText(), QStringLiteral("视频加载失败"));
    EXPECT_TRUE(dialog->titleBar()->isVisible());
}

TEST_F(PreviewLaunchTest, AClickOutsideClosesTheAudioPageButNotTheVideoPage) {
    struct Case {
        const char* name;
        FileEntry entry;
        bool closes;
    };
    const std::vector<Case> cases = {{"video", video(), false}, {"audio", audio(), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaPlayerDialog* dialog = openPlayer(c.entry);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->session()->isLoaded());
        // Becomes null when the dialog is destroyed, which the raw pointer could not tell.
        QPointer<MediaPlayerDialog> alive(dialog);
        spin(400); // playback moves on, so that the close has a position to store
        // For the video page this point lies outside the box, which starts at (100, 125) in the
        // fixture's window.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(10, 10));
        // A fixed wait, because the video case expects that nothing happens and there is no change
        // to poll for.
        waitForEvents(100);
        EXPECT_EQ(alive.isNull(), c.closes);
        if (c.closes) {
            EXPECT_GT(settings()->value(settings::kProgress(c.entry.id)), 0);
        } else {
            // A click inside the box does not close either; the close button does.
            QTest::mouseClick(dialog, Qt::LeftButton, {}, dialog->box()->geometry().center());
            waitForEvents(50);
            ASSERT_FALSE(alive.isNull());
            dialog->closeButton()->click();
            EXPECT_TRUE(waitUntil([&] { return alive.isNull(); }, 2000));
        }
    }
}

TEST_F(PreviewLaunchTest, KeysOfDesktopPlayersWork) {
    const FileEntry entry = video();
    // Stored before the opening so that playback resumes near 30 s and the Left keys have room to
    // go back.
    await(settings()->set(settings::kProgress(entry.id), qint64(30000)));
    MediaPlayerDialog* dialog = openPlayer(entry);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->session()->isLoaded());
    MpvPlayer* player = dialog->session()->player();
    QPointer<MediaPlayerDialog> alive(dialog);

    QTest::keyClick(dialog, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([player] { return player->isPaused(); }, 2000));
    EXPECT_EQ(dialog->controls()->playButton()->accessibleName(), QStringLiteral("播放"));
    // Taken while paused, so from here on only the keys move the position.
    const qint64 paused = player->position();
    QTest::keyClick(dialog, Qt::Key_Right);
    // The clip has a frame every 500 ms, so a tolerance of 600 ms accepts a seek that lands one
    // frame away.
    EXPECT_TRUE(waitUntil([&] { return std::llabs(player->position() - (paused + 5000)) < 600; }, 3000))
        << player->position();
    // Two steps back from the position after Right: from about 35 s to 25 s, which is 5 s before
    // the pause.
    QTest::keyClick(dialog, Qt::Key_Left);
    QTest::keyClick(dialog, Qt::Key_Left);
    EXPECT_TRUE(waitUntil([&] { return std::llabs(player->position() - (paused - 5000)) < 600; }, 3000))
        << player->position();
    QTest::keyClick(dialog, Qt::Key_Space);
    EXPECT_TRUE(waitUntil([player] { return !player->isPaused(); }, 2000));

    // One step is 5: 70 goes to 75, and the two Down keys then lead to 65.
    QTest::keyClick(dialog, Qt::Key_Up);
    EXPECT_TRUE(
        waitUntil([&] { return settings()->get(settings::kVideoVolume) == std::optional<double>(75.0); }));
    QTest::keyClick(dialog, Qt::Key_Down);
    QTest::keyClick(dialog, Qt::Key_Down);
    EXPECT_TRUE(
        waitUntil([&] { return settings()->get(settings::kVideoVolume) == std::optional<double>(65.0); }));
    EXPECT_EQ(dialog->controls()->volumeBar()->value(), 65);

    QTest::keyClick(dialog, Qt::Key_F);
    // Full screen is a state of the dialog and of the window around it, so both are checked on the
    // way in and on the way out.
    EXPECT_TRUE(dialog->isFullScreen());
    EXPECT_TRUE(m_window->windowState() & Qt::WindowFullScreen);
    EXPECT_FALSE(dialog->titleBar()->isVisible());
    EXPECT_EQ(dialog->controls()->fullScreenButton()->accessibleName(), QStringLiteral("退出全屏"));
    // Escape leaves full screen first and must not close the page in the same step.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isFullScreen());
    EXPECT_FALSE(m_window->windowState() & Qt::WindowFullScreen);
    EXPECT_TRUE(dialog->titleBar()->isVisible());
    ASSERT_FALSE(alive.isNull());

    QTest::mouseDClick(dialog->videoView(), Qt::LeftButton, {}, dialog->videoView()->rect().center());
    EXPECT_TRUE(dialog->isFullScreen());
    QTest::keyClick(dialog, Qt::Key_Escape);
    // The first Escape ended full screen, so this one closes the page.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return alive.isNull(); }, 2000));
    EXPECT_FALSE(m_window->windowState() & Qt::WindowFullScreen);
    // Playback went on from about 25 s, so a record that fell back to the start would fail here.
    EXPECT_GT(settings()->value(settings::kProgress(entry.id)), 20000);
}

TEST_F(PreviewLaunchTest, TheDisplayStaysAwakeOnlyWhilePlaying) {
    // Published before the player opens, so that the first request to stay awake already finds it.
    FakeScreenSaver screenSaver;
    if (!screenSaver.publish())
        GTEST_SKIP() << "no session bus (the test runs under dbus-run-session)";
    const FileEntry entry = video();
    MediaPlayerDialog* dialog = openPlayer(entry);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->session()->isLoaded());
    EXPECT_TRUE(waitUntil([&] { return screenSaver.held() == 1; }, 3000));
    QTest::keyClick(dialog, Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return screenSaver.held() == 0; }, 3000));
    QTest::keyClick(dialog, Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return screenSaver.held() == 1; }, 3000));
    // One call for the start and one for the resume; a player that asked again while already
    // playing would raise the count.
    EXPECT_EQ(screenSaver.inhibitCalls, 2);
    // Closed while playing, so the close itself has to release the hold.
    dialog->closeButton()->click();
    EXPECT_TRUE(waitUntil([&] { return screenSaver.held() == 0; }, 3000));
}

TEST_F(PreviewLaunchTest, PlaybackPausesWhenTheWindowIsMinimised) {
    const FileEntry entry = video();
    MediaPlayerDialog* dialog = openPlayer(entry);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->session()->isLoaded());
    MpvPlayer* player = dialog->session()->player();
    // Without this check, a player that never started would pass the wait below.
    ASSERT_FALSE(player->isPaused());
    m_window->showMinimized();
    EXPECT_TRUE(waitUntil([player] { return player->isPaused(); }, 2000));
    m_window->showNormal();
}

} // namespace
} // namespace zelvo::test
