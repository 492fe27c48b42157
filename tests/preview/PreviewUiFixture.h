#pragma once

#include "PreviewFixture.h"

#include "preview/ui/ImageViewerPage.h"
#include "preview/ui/MediaPlayerDialog.h"
#include "preview/ui/PreviewLauncher.h"
#include "widgets/LoadingOverlay.h"
#include "widgets/Notice.h"
#include "widgets/OverlayLayer.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <QFile>

#include <dlfcn.h>

#include <memory>

namespace zelvo::test {

// A shown window with the overlay layer, and a preview launcher over it whose players make no
// sound and save their position every 300 ms.
class PreviewUiFixture : public PreviewFixture {
protected:
    void SetUp() override {
        PreviewFixture::SetUp();
        if (IsSkipped())
            return;
        m_window = std::make_unique<QWidget>();
        m_window->resize(1000, 700);
        OverlayLayer::install(m_window.get());
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        PreviewLauncher::Options options;
        options.playback.player.audioOutput = QStringLiteral("null");
        options.playback.saveInterval = std::chrono::milliseconds(300);
        m_launcher = std::make_unique<PreviewLauncher>(m_service, m_window.get(), options);
    }

    void TearDown() override {
        keepGlDriversLoaded();
        if (m_launcher && m_launcher->openPlayer())
            m_launcher->openPlayer()->dismiss();
        m_launcher.reset();
        m_window.reset();
        waitForEvents(50);
        PreviewFixture::TearDown();
    }

    // Mesa's drivers are opened and closed by the GL library as contexts come and go; one closed
    // before the process ends leaves its allocations under an unknown module that no leak
    // suppression can name. Pinned, they keep their names for the suppressions of the run.
    static void keepGlDriversLoaded() {
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (!maps.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray& line : maps.readAll().split('\n')) {
            const qsizetype at = line.indexOf('/');
            if (at < 0)
                continue;
            const QByteArray path = line.mid(at);
            if (path.contains("/dri/") || path.contains("libgallium") || path.contains("libLLVM"))
                dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
    }

    static QString noticeText() {
        Notice* notice = OverlayLayer::currentNotice();
        return notice ? notice->text() : QString();
    }

    // Opens the entry's preview and waits until its player has loaded (or failed).
    MediaPlayerDialog* openPlayer(const FileEntry& entry) {
        m_launcher->preview(entry);
        if (!waitUntil([this] { return m_launcher->openPlayer() != nullptr; }, 8000))
            return nullptr;
        MediaPlayerDialog* dialog = m_launcher->openPlayer();
        waitUntil([dialog] { return dialog->session()->isLoaded() || dialog->session()->isLoadFailed(); },
                  10000);
        return dialog;
    }

    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<PreviewLauncher> m_launcher;
};

} // namespace zelvo::test
