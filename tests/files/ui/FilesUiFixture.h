/*
 * Sets up the shared ground for the file UI tests: a signed-in user on the dev server, a hidden
 * window with the overlay layer, a query cache and a feedback recorder. The services bundle ties
 * these together and is handed to the page, which showPage builds and then waits on until the
 * cache reports its listing as settled. Tests act through the page's view and check either the
 * recorded notices or the request bodies the server received. The page gets plain pointers to the
 * cache and the recorder, so teardown has to run in the reverse order of construction.
 */
#pragma once

#include "../FilesTestFixture.h"

#include "base/QueryCache.h"
#include "widgets/ConfirmDialog.h"
#include "widgets/OverlayLayer.h"
#include "widgets/TextInputDialog.h"
#include "files/ActionFlow.h"
#include "files/DirectLinkService.h"
#include "files/ui/FileListModel.h"
#include "files/ui/FilesPage.h"
#include "widgets/ThumbnailLoader.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

namespace zelvo::test {

// Records what the flows report, in order (the overlay layer keeps only the newest notice).
class RecordingFeedback : public ActionFeedback {
public:
    void showLoading(const QString& text) override { loadings.append(text); }
    void dismissLoading() override { ++dismissals; }
    void showNotice(const QString& text) override { notices.append(text); }

    QStringList loadings;
    QStringList notices;
    int dismissals = 0;
};

// The dev server with a signed-in user, a window with the overlay layer, and a FilesPage in it
// on a query cache that retries quickly.
class FilesUiFixture : public FilesFixture {
protected:
    void SetUp() override {
        FilesFixture::SetUp();
        QueryCache::Policy policy;
        // One retry after 10 ms lets a query that keeps failing reach its final state well inside
        // the 8 second wait.
        policy.retries = 1;
        policy.retryDelay = std::chrono::milliseconds(10);
        m_cache = std::make_unique<QueryCache>(policy);
        m_window = std::make_unique<QWidget>();
        m_window->resize(1000, 700);
        OverlayLayer::install(m_window.get());
    }

    void TearDown() override {
        // An open question is rejected first, while the page and window it belongs to still exist.
        if (auto* confirm = OverlayLayer::currentConfirm())
            confirm->reject();
        // The page goes before the window and the cache, because its services hold the raw cache
        // pointer. Deleting it also removes it from the window's children, so the window does not
        // delete it again. For a test that never called showPage the pointer is null and the
        // delete does nothing.
        delete m_page;
        m_window.reset();
        m_cache.reset();
        FilesFixture::TearDown();
    }

    FilesPage::Services services(std::shared_ptr<FileService> files = {}) {
        FilesPage::Services s;
        s.files = files ? files : m_service;
        s.directLinks = std::make_shared<DirectLinkService>(m_client);
        s.cache = m_cache.get();
        s.feedback = &m_feedback;
        s.userId = QString::number(m_userId);
        s.thumbnails = new ThumbnailLoader(m_window.get(), m_temp.filePath(QStringLiteral("thumbs")));
        return s;
    }

    // Builds and shows the page and waits for its first listing.
    FilesPage* showPage(std::shared_ptr<FileService> files = {}) {
        m_page = new FilesPage(services(std::move(files)), m_window.get());
        m_page->setGeometry(0, 0, 1000, 700);
        m_window->show();
        EXPECT_TRUE(waitSettled());
        return m_page;
    }

    // The listing is neither fetching nor waiting for a scheduled fetch.
    bool waitSettled(int timeoutMs = 8000) {
        return waitUntil(
            [this] {
                // The state is null while the cache has no entry for the key, which counts as not
                // settled. The key is read again on each poll, so a listing change during the wait
                // is followed.
                const QueryState* state = m_cache->state(m_page->listingKey());
                return state && !state->isFetching && state->status != QueryStatus::Pending;
            },
            timeoutMs);
    }

    QStringList shownNames() const {
        QStringList names;
        for (const FileEntry& e : m_page->shownEntries())
            names.append(e.name);
        return names;
    }

    // Gives -1 when no shown entry has the name.
    int rowNamed(const QString& name) const { return int(shownNames().indexOf(name)); }

    // Answers the next text-input dialog with the text (none: cancels it).
    void answerNextDialog(std::optional<QString> text) {
        // Call this before starting the flow that opens the dialog. The zero timer fires only once
        // the event loop runs, which is while the caller waits for that flow. A failed assertion
        // in here leaves just the lambda, so the test body carries on.
        QTimer::singleShot(0, [text] {
            ASSERT_TRUE(waitUntil([] { return openDialog() != nullptr; }));
            TextInputDialog* dialog = openDialog();
            if (!text) {
                dialog->cancelButton()->click();
                return;
            }
            dialog->field()->setText(*text);
            dialog->confirmButton()->click();
        });
    }

    // Looks below the top-level widgets, so a dialog is found through its parent window. Null
    // means no visible one.
    static TextInputDialog* openDialog() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            for (auto* dialog : widget->findChildren<TextInputDialog*>())
                if (dialog->isVisible())
                    return dialog;
        return nullptr;
    }

    int requestsTo(const std::string& apiPath) const { return int(bodiesTo(apiPath).size()); }
    // Without a request to the path the result is a null JSON value, so a comparison fails instead
    // of reading an empty list.
    nlohmann::json lastJson(const std::string& apiPath) const {
        const auto bodies = bodiesTo(apiPath);
        return bodies.empty() ? nlohmann::json() : nlohmann::json::parse(bodies.back());
    }

    void scrollToEnd() {
        QScrollBar* bar = m_page->view()->verticalScrollBar();
        bar->setValue(bar->maximum());
    }

    void sendKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        m_page->view()->setFocus();
        QTest::keyClick(m_page->view(), Qt::Key(key), modifiers);
    }

    void sendShortcut(const QKeySequence& sequence) {
        // Qt matches window shortcuts only in the active window, so focus on the view alone would
        // not be enough.
        QApplication::setActiveWindow(m_window.get());
        m_page->view()->setFocus();
        QTest::keySequence(m_page->view(), sequence);
    }

    RecordingFeedback m_feedback;
    std::unique_ptr<QueryCache> m_cache;
    std::unique_ptr<QWidget> m_window;
    FilesPage* m_page = nullptr;
};

} // namespace zelvo::test
