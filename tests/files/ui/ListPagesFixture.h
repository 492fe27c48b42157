#pragma once

#include "FilesUiFixture.h"

#include "files/ui/RecordListPage.h"

#include <QScrollBar>

namespace zelvo::test {

// The file-browser fixture with one of the record list pages (shares, recycle bin) shown in
// its window instead of the file browser.
template <typename Page> class ListPageFixture : public FilesUiFixture {
protected:
    void TearDown() override {
        if (auto* confirm = OverlayLayer::currentConfirm())
            confirm->reject();
        delete m_list;
        FilesUiFixture::TearDown();
    }

    Page* show(typename Page::Services services) {
        m_list = new Page(std::move(services), m_window.get());
        m_list->setGeometry(0, 0, 1000, 700);
        m_window->show();
        EXPECT_TRUE(settled());
        return m_list;
    }

    bool settled(int timeoutMs = 8000) {
        return waitUntil(
            [this] {
                const QueryState* state = m_cache->state(m_list->listingKey());
                return state && !state->isFetching && state->status != QueryStatus::Pending;
            },
            timeoutMs);
    }

    QStringList rowNames() const {
        QStringList names;
        for (const RecordRow& row : m_list->model()->rows())
            names.append(row.name);
        return names;
    }

    int rowOf(const QString& name) const { return int(rowNames().indexOf(name)); }

    // The pages asked for on a listing path, in order.
    std::vector<int> pagesAsked(const std::string& apiPath) const {
        std::vector<int> pages;
        for (const auto& body : bodiesTo(apiPath))
            pages.push_back(nlohmann::json::parse(body)["page"].get<int>());
        return pages;
    }

    void scrollListToEnd() {
        QScrollBar* bar = m_list->view()->verticalScrollBar();
        bar->setValue(bar->maximum());
    }

    // Confirms the question now shown and returns its text.
    QString confirmShown() {
        ConfirmDialog* confirm = OverlayLayer::currentConfirm();
        if (!confirm)
            return QStringLiteral("<no question>");
        const QString text = confirm->message();
        confirm->accept();
        return text;
    }

    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QApplication::setActiveWindow(m_window.get());
        m_list->view()->setFocus();
        QTest::keyClick(m_list->view(), Qt::Key(key), modifiers);
    }

    Page* m_list = nullptr;
};

} // namespace zelvo::test
