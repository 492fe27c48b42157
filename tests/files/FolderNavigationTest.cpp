#include "FilesTestFixture.h"

#include "base/QueryCache.h"
#include "files/FileListing.h"
#include "files/FolderNavigation.h"

#include <QSignalSpy>

namespace zelvo {
namespace {

using test::waitUntil;

// The browser's place and paging, driven without any widget against the dev server.
class FolderNavigationTest : public test::FilesFixture {
protected:
    void SetUp() override {
        FilesFixture::SetUp();
        QueryCache::Policy policy;
        policy.retries = 0;
        m_cache = std::make_unique<QueryCache>(policy);
        m_folder = store().createFolder(m_userId, std::nullopt, "四十五").id;
        for (int i = 0; i < 45; ++i)
            store().createFile(m_userId, m_folder,
                               QStringLiteral("m%1.txt").arg(i, 2, 10, QLatin1Char('0')).toStdString(), "m");
        m_navigation = std::make_unique<FolderNavigation>(m_service, m_cache.get());
        QObject::connect(m_navigation.get(), &FolderNavigation::rowsReset,
                         [this] { m_rows = m_navigation->rows(); });
        QObject::connect(m_navigation.get(), &FolderNavigation::rowsAppended,
                         [this](const QList<FileEntry>& added) { m_rows.append(added); });
    }

    void TearDown() override {
        m_navigation.reset();
        m_cache.reset();
        FilesFixture::TearDown();
    }

    bool waitSettled() {
        return waitUntil([this] {
            const QueryState& s = m_navigation->state();
            return !s.isFetching && s.status != QueryStatus::Pending;
        });
    }

    std::vector<int> pagesAsked() const {
        std::vector<int> pages;
        for (const auto& body : bodiesTo("/files/getFilesList")) {
            const auto json = nlohmann::json::parse(body);
            if (json["parentId"] == std::to_string(m_folder))
                pages.push_back(json["page"].get<int>());
        }
        return pages;
    }

    std::unique_ptr<QueryCache> m_cache;
    std::unique_ptr<FolderNavigation> m_navigation;
    QList<FileEntry> m_rows; // what a model fed by the signals would hold
    std::int64_t m_folder = 0;
};

// Pages arrive one by one on request: 20, 20, then a short page of 5 ends the listing.
TEST_F(FolderNavigationTest, PagesAreAppendedUntilAShortOne) {
    m_navigation->start();
    ASSERT_TRUE(waitSettled());
    ASSERT_EQ(m_rows.size(), 1);
    m_navigation->openFolder(m_rows.first());
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_rows.size(), 20);
    EXPECT_TRUE(m_navigation->hasMore());

    QSignalSpy appended(m_navigation.get(), &FolderNavigation::rowsAppended);
    ASSERT_TRUE(m_navigation->loadMore());
    EXPECT_TRUE(m_navigation->isLoadingMore());
    EXPECT_FALSE(m_navigation->canLoadMore()); // one fetch at a time
    EXPECT_FALSE(m_navigation->loadMore());
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_rows.size(), 40);
    ASSERT_TRUE(m_navigation->loadMore());
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_rows.size(), 45);
    EXPECT_EQ(appended.count(), 2);
    EXPECT_FALSE(m_navigation->hasMore());
    EXPECT_FALSE(m_navigation->loadMore());
    EXPECT_EQ(pagesAsked(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(m_rows.first().name, QStringLiteral("m00.txt"));
    EXPECT_EQ(m_rows.last().name, QStringLiteral("m44.txt"));
    EXPECT_EQ(m_rows.size(), m_navigation->rows().size());
}

// Each move lists its own key; going back to a cached place shows its rows without a request,
// and a refresh drops them and asks again from page 1.
TEST_F(FolderNavigationTest, MovesWatchTheirKeyAndRefreshAsksAgain) {
    QSignalSpy placeChanged(m_navigation.get(), &FolderNavigation::placeChanged);
    m_navigation->start();
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(placeChanged.count(), 0);
    m_navigation->openFolder(m_rows.first());
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_navigation->listingKey(), filesListingKey(QString::number(m_folder), 0, {}));
    EXPECT_EQ(placeChanged.count(), 1);

    const std::size_t asked = bodiesTo("/files/getFilesList").size();
    m_navigation->goUp();
    EXPECT_TRUE(m_navigation->isAtRoot());
    EXPECT_EQ(m_rows.size(), 1); // from the cache, at once
    EXPECT_EQ(bodiesTo("/files/getFilesList").size(), asked);

    m_navigation->refresh();
    EXPECT_EQ(m_navigation->refreshCounter(), 1);
    EXPECT_FALSE(m_cache->contains(filesListingKey(QStringLiteral("-1"), 0, {})));
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(bodiesTo("/files/getFilesList").size(), asked + 1);
    EXPECT_EQ(placeChanged.count(), 3);

    // A search is a place of its own, and the same keyword again is no move.
    EXPECT_TRUE(m_navigation->search(QStringLiteral(" m4")));
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_rows.size(), 5); // m40..m44
    EXPECT_FALSE(m_navigation->search(QStringLiteral("m4 ")));
    EXPECT_EQ(placeChanged.count(), 4);

    // A reload keeps the place and its cached listing but lists under a new counter.
    m_navigation->reload();
    EXPECT_EQ(m_navigation->refreshCounter(), 2);
    EXPECT_EQ(m_navigation->keyword(), QStringLiteral("m4"));
    EXPECT_EQ(placeChanged.count(), 4);
    EXPECT_TRUE(m_cache->contains(filesListingKey(QStringLiteral("-1"), 1, QStringLiteral("m4"))));
}

// A refused page is reported once per attempt, and the listing ends in its error.
TEST_F(FolderNavigationTest, RefusedPageIsReportedAndFailsTheListing) {
    m_server->injectFault("/files/getFilesList", {.body = std::string(R"({"code":7,"msg":"服务繁忙"})")});
    QSignalSpy refused(m_navigation.get(), &FolderNavigation::refused);
    m_navigation->start();
    ASSERT_TRUE(waitUntil([this] { return m_navigation->state().status == QueryStatus::Error; }));
    ASSERT_EQ(refused.count(), 1);
    EXPECT_EQ(refused.first().first().toString(), QStringLiteral("服务繁忙"));
    EXPECT_EQ(m_navigation->state().errorText, QStringLiteral("Exception: 服务繁忙"));
    EXPECT_TRUE(m_rows.isEmpty());
    EXPECT_FALSE(m_navigation->loadMore());
}

} // namespace
} // namespace zelvo
