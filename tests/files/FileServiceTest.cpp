/*
 * Exercises the file operations from the request up to what the user sees, mostly against a dev
 * server started afresh for each test. Service tests compare the JSON the server recorded and the
 * code and message that come back. Flow tests pass a service call to runAction with a feedback
 * object that records events, so the order of overlay, notice and follow-up can be compared as one
 * list. Listing tests put a page fetcher behind a QueryCache and wait until its observer stops
 * fetching. The last test covers plain functions for dialog guards and texts and needs no server.
 */
#include "FilesTestFixture.h"

#include "files/ActionFlow.h"
#include "files/DirectLinkService.h"
#include "files/FileFlows.h"
#include "files/FileListing.h"

#include <functional>

namespace zelvo {
namespace {

using test::await;
using test::waitUntil;

// Adds a small tree to the signed-in user's drive: one folder at the root holding an inner folder
// and the files a.txt and b.txt. Tests rely on those names, for instance to provoke a name clash
// or to search for b.txt.
class FileServiceTest : public test::FilesFixture {
protected:
    void SetUp() override {
        // The base must run first, since it starts the server that store() reaches through and
        // sets m_userId, the owner of the entries created below.
        FilesFixture::SetUp();
        m_docs = store().createFolder(m_userId, std::nullopt, "文档").id;
        m_inner = store().createFolder(m_userId, m_docs, "内层").id;
        m_a = store().createFile(m_userId, m_docs, "a.txt", "aaa").id;
        m_b = store().createFile(m_userId, m_docs, "b.txt", "bbb").id;
    }

    // The store numbers its entries while the service takes ids as strings, so ids pass through
    // here on their way into a call.
    static QString id(std::int64_t n) { return QString::number(n); }

    std::int64_t m_docs = 0, m_inner = 0, m_a = 0, m_b = 0;
};

// Each operation sends exactly its fields, in this order, with these JSON types.
TEST_F(FileServiceTest, EveryOperationSendsItsExactBody) {
    // The ids are assigned at run time, so the expected bodies are put together from them instead
    // of being fixed literals.
    const std::string docs = std::to_string(m_docs), inner = std::to_string(m_inner);
    const std::string a = std::to_string(m_a), b = std::to_string(m_b);
    struct Case {
        const char* label;
        // Held as a function so that building the table sends nothing; the request goes out when
        // the loop reaches the case.
        std::function<QCoro::Task<ApiResult>()> call;
        // Written without the /api prefix, which bodiesTo() adds when it looks through the
        // recorded requests.
        std::string path;
        std::string body;
    };
    DirectLinkService links(m_client);
    // The cases share one drive, so their order counts: a.txt is renamed, then both files are
    // copied, moved to the root and only then deleted. Each must answer code 0, so a new case has
    // to fit the state left by those before it.
    const std::vector<Case> cases = {
        {"folder listing sends no name", [&] { return m_service->getFilesList(id(m_docs), 1, 20); },
         "/files/getFilesList", R"({"parentId":")" + docs + R"(","page":1,"pageSize":20})"},
        {"empty keyword sends no name", [&] { return m_service->getFilesList("-1", 2, 20, ""); },
         "/files/getFilesList", R"({"parentId":"-1","page":2,"pageSize":20})"},
        {"folder download page size", [&] { return m_service->getFilesList(id(m_docs), 3, 100); },
         "/files/getFilesList", R"({"parentId":")" + docs + R"(","page":3,"pageSize":100})"},
        {"search", [&] { return m_service->getFilesList("-1", 1, 20, "报告"); }, "/files/getFilesList",
         R"({"parentId":"-1","page":1,"pageSize":20,"name":"报告"})"},
        {"picker", [&] { return m_service->getFoldersList(id(m_docs)); }, "/files/getFoldersList",
         R"({"parentId":")" + docs + R"(","page":1,"pageSize":1000})"},
        {"new folder", [&] { return m_service->createFolder("新建", id(m_docs)); }, "/files/createFolder",
         R"({"name":"新建","parentId":")" + docs + R"("})"},
        {"rename", [&] { return m_service->updateFileName(id(m_a), "-1", "c.txt"); }, "/files/updateFileName",
         R"({"ID":")" + a + R"(","parentId":"-1","name":"c.txt"})"},
        {"info", [&] { return m_service->getFileInfo(id(m_a)); }, "/files/getFileInfo",
         R"({"fid":")" + a + R"("})"},
        {"direct link", [&] { return m_service->getFileDirectUrl(id(m_b)); }, "/files/getFileDirectUrl",
         R"({"fid":")" + b + R"("})"},
        {"copy keeps the given order",
         [&] {
             // b goes before a, the reverse of their creation, so a service that sorted the ids
             // would produce a different body.
             return m_service->copyFiles({id(m_b), id(m_a)}, id(m_inner));
         },
         "/files/copyFiles", R"({"ids":[")" + b + R"(",")" + a + R"("],"parentId":")" + inner + R"("})"},
        {"move",
         [&] {
             return m_service->moveFiles({id(m_b), id(m_a)}, "-1");
         },
         "/files/moveFiles", R"({"ids":[")" + b + R"(",")" + a + R"("],"parentId":"-1"})"},
        {"delete keeps the given order",
         [&] {
             return m_service->deleteFilesByIds({id(m_b), id(m_a)});
         },
         "/files/deleteFilesByIds", R"({"ids":[")" + b + R"(",")" + a + R"("]})"},
        {"refresh all direct links", [&] { return links.createCacheTask(); }, "/directLink/createCacheTask",
         R"({"fid":"-1","type":1})"},
    };
    for (const Case& c : cases) {
        // Waiting for each answer before the next call keeps lastBody() unambiguous, because
        // several cases post to the same path and only the latest body there is compared.
        const ApiResult result = await(c.call());
        EXPECT_EQ(result.code, 0) << c.label << ": " << result.message.toStdString();
        EXPECT_EQ(lastBody(c.path), c.body) << c.label;
    }
    // Every request carried the session's bearer token.
    for (const auto& request : m_server->requests())
        if (request.path.rfind("/api/files/", 0) == 0)
            EXPECT_EQ(request.header("Authorization"), "Bearer " + m_token.toStdString());
}

TEST_F(FileServiceTest, AnUnreachableServiceGivesRequestErrorForEveryOperation) {
    // Starting and stopping a server yields an origin with a real port on which nothing listens
    // any more. The origin is read before stop(), while the server is still up.
    dev::DevServer closed({});
    closed.start();
    const QString deadOrigin = QString::fromStdString(closed.origin());
    closed.stop();
    // Only the base URL differs from the fixture's client; timeouts, cookie directory and session
    // are the same, so the failure comes from the dead origin.
    auto client = std::make_shared<ApiClient>(clientOptions(deadOrigin));
    FileService service(client);
    DirectLinkService links(client);
    const std::vector<std::function<QCoro::Task<ApiResult>()>> calls = {
        [&] { return service.getFilesList("-1", 1, 20); },
        [&] { return service.getFoldersList("-1"); },
        [&] { return service.createFolder("x", "-1"); },
        [&] { return service.updateFileName("1", "-1", "y"); },
        [&] { return service.deleteFilesByIds({"1"}); },
        [&] { return service.moveFiles({"1"}, "-1"); },
        [&] { return service.copyFiles({"1"}, "-1"); },
        [&] { return service.getFileInfo("1"); },
        [&] { return service.getFileDirectUrl("1"); },
        [&] { return links.createCacheTask(); },
    };
    for (const auto& call : calls) {
        const ApiResult result = await(call());
        // A transport failure arrives as an ordinary result with code -1, fixed text and no data,
        // not as an exception, so callers can handle it the way they handle a refusal.
        EXPECT_EQ(result.code, -1);
        EXPECT_EQ(result.message, "请求错误");
        EXPECT_FALSE(result.data.has_value());
    }
}

TEST_F(FileServiceTest, ANonEnvelopeOrServerErrorIsAlsoARequestError) {
    // Each fault is limited to one request, so the 500 is used up by the first call and the HTML
    // body meets the second.
    m_server->injectFault("/files/getFilesList", {.status = 500, .times = 1});
    ApiResult result = await(m_service->getFilesList("-1", 1, 20));
    EXPECT_EQ(result.code, -1);
    EXPECT_EQ(result.message, "请求错误");
    m_server->injectFault("/files/getFilesList", {.body = std::string("<html>oops</html>"), .times = 1});
    result = await(m_service->getFilesList("-1", 1, 20));
    EXPECT_EQ(result.message, "请求错误");
}

TEST_F(FileServiceTest, TheDirectLinkIsTheFirstHostFollowedByTheUrl) {
    const ApiResult result = await(m_service->getFileDirectUrl(id(m_a)));
    ASSERT_TRUE(result.ok());
    // The file name closes the link, so the check on its end also shows that the url part belongs
    // to a.txt.
    const QString link = FileService::directLinkOf(result);
    EXPECT_TRUE(link.startsWith(origin() + "/dl/")) << link.toStdString();
    EXPECT_TRUE(link.endsWith("/a.txt"));

    // One defect per sample: hosts missing, hosts empty, hosts not an array, url missing, and a
    // host that is not a string. They must surface as std::runtime_error; the JSON library's own
    // exceptions do not derive from it, so one that slipped through would fail the test.
    for (const char* data : {R"({"url":"/x"})", R"({"hosts":[],"url":"/x"})", R"({"hosts":"h","url":"/x"})",
                             R"({"hosts":["h"]})", R"({"hosts":[1],"url":"/x"})"}) {
        ApiResult bad;
        bad.code = 0;
        bad.data = nlohmann::ordered_json::parse(data);
        EXPECT_THROW(FileService::directLinkOf(bad), std::runtime_error) << data;
    }
    ApiResult good;
    good.code = 0;
    good.data = nlohmann::ordered_json::parse(R"({"hosts":["http://a","http://b"],"url":"/f/1"})");
    EXPECT_EQ(FileService::directLinkOf(good), "http://a/f/1");
}

// Records what a flow shows, in order.
class RecordingFeedback : public ActionFeedback {
public:
    void showLoading(const QString& text) override { events << "loading:" + text; }
    void dismissLoading() override { events << "dismiss"; }
    void showNotice(const QString& text) override { events << "notice:" + text; }
    // One list for the overlay and the notices; a test's follow-up may append to it too, which
    // lets a single comparison prove the order across all of them.
    QStringList events;
};

TEST_F(FileServiceTest, ASuccessfulFlowShowsLoadingThenItsSuccessAndRunsTheFollowUp) {
    RecordingFeedback feedback;
    int followUps = 0;
    // The action is given as its texts, the call to make and the follow-up that receives the
    // result. A fourth, optional member tells whether the page is still there.
    const auto outcome = await(
        runAction(feedback, {fileflows::deleteTexts(), [&] { return m_service->deleteFilesByIds({id(m_a)}); },
                             [&](const ApiResult&) {
                                 feedback.events << "follow-up";
                                 ++followUps;
                             }}));
    EXPECT_EQ(outcome, ActionOutcome::Succeeded);
    // The overlay goes before the notice appears, and the follow-up runs last, after the success
    // text has been shown.
    EXPECT_EQ(feedback.events, (QStringList{"loading:删除中...", "dismiss", "notice:删除成功", "follow-up"}));
    EXPECT_EQ(followUps, 1);
    EXPECT_EQ(store().trashedCount(m_userId), 1);
}

TEST_F(FileServiceTest, ARefusedFlowShowsTheServiceMessageAndSkipsTheFollowUp) {
    RecordingFeedback feedback;
    bool followed = false;
    // SetUp already created 内层 inside this folder, so the server refuses the duplicate name and
    // its own message becomes the notice.
    const auto outcome = await(runAction(
        feedback, {fileflows::newFolderTexts(), [&] { return m_service->createFolder("内层", id(m_docs)); },
                   [&](const ApiResult&) { followed = true; }}));
    EXPECT_EQ(outcome, ActionOutcome::Refused);
    EXPECT_EQ(feedback.events,
              (QStringList{"loading:加载中...", "dismiss", "notice:该目录下已存在同名文件或文件夹"}));
    EXPECT_FALSE(followed);
}

TEST_F(FileServiceTest, AnUnreachableServiceEndsEveryFlowWithRequestErrorNotItsFailureText) {
    // The client turns the dropped connection into a result with code -1, which the flow treats
    // like any other refusal: the outcome is Refused, not Failed, and the message shown is the
    // client's.
    m_server->injectFault("/files/moveFiles", {.dropConnection = true});
    RecordingFeedback feedback;
    const auto outcome = await(runAction(
        feedback,
        {fileflows::dragMoveTexts(), [&] { return m_service->moveFiles({id(m_a)}, id(m_inner)); }, {}}));
    EXPECT_EQ(outcome, ActionOutcome::Refused);
    EXPECT_EQ(feedback.events, (QStringList{"loading:操作中...", "dismiss", "notice:请求错误"}));
}

TEST_F(FileServiceTest, AnAnswerTheFollowUpCannotReadEndsWithTheFailureText) {
    // The envelope is valid and its code is 0, so the call itself succeeds; the empty hosts list
    // makes directLinkOf() throw later, inside the follow-up.
    m_server->injectFault(
        "/files/getFileDirectUrl",
        {.body = std::string(R"({"code":0,"msg":"获取成功","data":{"hosts":[],"url":"/x"}})"), .times = 1});
    RecordingFeedback feedback;
    QString link;
    // Has to exist before the flow runs, since the failure is logged during it.
    test::LogCapture log;
    const auto outcome = await(runAction(
        feedback, {fileflows::copyDirectLinkTexts(), [&] { return m_service->getFileDirectUrl(id(m_a)); },
                   [&](const ApiResult& r) { link = FileService::directLinkOf(r); }}));
    EXPECT_EQ(outcome, ActionOutcome::Failed);
    // The overlay goes once, the fixed text is shown, and the reader's complaint reaches the log once.
    EXPECT_EQ(feedback.events, (QStringList{"loading:获取中...", "dismiss", "notice:获取失败: "}));
    EXPECT_EQ(log.count("action \"获取中...\" failed in its follow-up"), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(link.isEmpty());

    // The same flow with a good answer shows no notice at all and hands the link on.
    feedback.events.clear();
    // The fault covered one request only, so this call reaches the real handler. Clearing the
    // events first leaves just this run's entries to compare.
    await(runAction(feedback,
                    {fileflows::copyDirectLinkTexts(), [&] { return m_service->getFileDirectUrl(id(m_a)); },
                     [&](const ApiResult& r) { link = FileService::directLinkOf(r); }}));
    EXPECT_EQ(feedback.events, (QStringList{"loading:获取中...", "dismiss"}));
    EXPECT_TRUE(link.startsWith(origin()));
}

TEST_F(FileServiceTest, AFlowWhosePageIsGoneShowsNoNoticeButStillDismisses) {
    RecordingFeedback feedback;
    const auto outcome =
        await(runAction(feedback, {fileflows::renameTexts(),
                                   [&] { return m_service->updateFileName(id(m_a), "-1", "z.txt"); },
                                   {},
                                   [] { return false; }}));
    // The page check returning false silences the notice but changes neither the outcome nor the
    // work done: the rename still reaches the store.
    EXPECT_EQ(outcome, ActionOutcome::Succeeded);
    EXPECT_EQ(feedback.events, (QStringList{"loading:加载中...", "dismiss"}));
    EXPECT_EQ(store().find(m_userId, m_a)->name, "z.txt");
}

TEST_F(FileServiceTest, AnOperationThatThrowsEndsWithTheFailureTextAndLogsItsCause) {
    RecordingFeedback feedback;
    test::LogCapture log;
    const auto outcome = await(runAction(feedback, {fileflows::pickerTexts(true),
                                                    []() -> QCoro::Task<ApiResult> {
                                                        throw std::runtime_error("broken");
                                                        // Never reached, but the co_return makes the lambda
                                                        // a coroutine. The exception is therefore kept in
                                                        // the task and rethrown when it is awaited, instead
                                                        // of leaving the call expression directly.
                                                        co_return ApiResult{};
                                                    },
                                                    {}}));
    EXPECT_EQ(outcome, ActionOutcome::Failed);
    EXPECT_EQ(feedback.events, (QStringList{"loading:操作中...", "dismiss", "notice:操作失败: "}));
    // The log line tells a failure "in its call" from one "in its follow-up", though the user sees
    // the same kind of text for both.
    EXPECT_EQ(log.count("failed in its call: broken"), 1) << log.lines().join('\n').toStdString();
}

// The browser's fetcher with the cache: the page size, the search form and the failure texts.
class ListingTest : public FileServiceTest {
protected:
    QueryCache::Policy fastPolicy() const {
        // Just the delay is shortened. The number of retries stays at the default, which the
        // refused listing below counts on for its four notices.
        QueryCache::Policy p;
        p.retryDelay = std::chrono::milliseconds(5);
        return p;
    }
};

TEST_F(ListingTest, AFolderOf45LoadsAsThreePages) {
    const auto batch = store().createFolder(m_userId, std::nullopt, "批量").id;
    // Names are padded to two digits, f00.txt to f44.txt, so that sorting by name gives the same
    // order as creation and f44.txt ends the last page.
    for (int i = 0; i < 45; ++i)
        store().createFile(m_userId, batch, QString("f%1.txt").arg(i, 2, 10, QChar('0')).toStdString(), "x");
    QueryCache cache(fastPolicy());
    QStringList notices;
    const QueryKey key = filesListingKey(id(batch), 0, "");
    auto observer = cache.watch(
        key, browserPageFetcher(m_service, id(batch), "", [&](const QString& m) { notices << m; }));
    const auto settled = [&] { return !observer->state().isFetching; };
    ASSERT_TRUE(waitUntil(settled));
    // watch() has already fetched page 1. fetchNextPage() returns false once there is nothing
    // more, which ends the loop after pages of 20, 20 and 5 items.
    while (observer->fetchNextPage())
        ASSERT_TRUE(waitUntil(settled));
    const QueryState& state = observer->state();
    ASSERT_EQ(state.pages.size(), 3);
    EXPECT_EQ(state.itemCount, 45);
    EXPECT_EQ(ListingPage::fromQueryPage(state.pages[2]).items.last().name, "f44.txt");
    // Three requests for three pages: the short page of 5 is enough to know the end, with no
    // fourth request for an empty one.
    EXPECT_EQ(bodiesTo("/files/getFilesList").size(), 3);
    EXPECT_EQ(lastBody("/files/getFilesList"),
              R"({"parentId":")" + std::to_string(batch) + R"(","page":3,"pageSize":20})");
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(ListingTest, ASearchListsTheWholeDriveWhateverFolderIsShown) {
    QueryCache cache(fastPolicy());
    // b.txt lies in the parent of the folder shown, so it can be found only if the request leaves
    // that folder. The key keeps the shown folder's id while the body asks for "-1".
    auto observer = cache.watch(filesListingKey(id(m_inner), 0, "b.t"),
                                browserPageFetcher(m_service, id(m_inner), "b.t", {}));
    ASSERT_TRUE(waitUntil([&] { return !observer->state().isFetching; }));
    ASSERT_EQ(observer->state().status, QueryStatus::Success);
    const auto items = ListingPage::fromQueryPage(observer->state().pages[0]).items;
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].name, "b.txt");
    EXPECT_EQ(lastBody("/files/getFilesList"), R"({"parentId":"-1","page":1,"pageSize":20,"name":"b.t"})");
}

TEST_F(ListingTest, ARefusedListingShowsEachAttemptsMessageAndFailsWithIt) {
    QueryCache cache(fastPolicy());
    QStringList notices;
    auto observer =
        cache.watch(filesListingKey("999999", 0, ""),
                    browserPageFetcher(m_service, "999999", "", [&](const QString& m) { notices << m; }));
    // The notices are counted straight after this wait, so isFetching has to stay true through the
    // delays between attempts.
    ASSERT_TRUE(waitUntil([&] { return !observer->state().isFetching; }));
    EXPECT_EQ(observer->state().status, QueryStatus::Error);
    // The state's error text carries an "Exception: " prefix, while the notice callback gets the
    // bare message.
    EXPECT_EQ(observer->state().errorText, "Exception: 文件夹不存在");
    EXPECT_EQ(notices, QStringList(4, "文件夹不存在"))
        << "one notice per attempt: the first and three retries";
}

TEST_F(ListingTest, AnUnreachableServiceFailsTheListingWithRequestError) {
    // Set without a times limit, because a single retry that reached the real handler would load
    // the listing and end the error.
    m_server->injectFault("/files/getFilesList", {.dropConnection = true});
    QueryCache cache(fastPolicy());
    QStringList notices;
    auto observer =
        cache.watch(filesListingKey("-1", 0, ""),
                    browserPageFetcher(m_service, "-1", "", [&](const QString& m) { notices << m; }));
    ASSERT_TRUE(waitUntil([&] { return !observer->state().isFetching; }, 15000));
    EXPECT_EQ("Error: " + observer->state().errorText, "Error: Exception: 请求错误");
}

TEST_F(ListingTest, AMalformedEntryFailsThePageWithTheConversionText) {
    // The envelope passes with code 0, so the failure comes from converting the entry: its ID is a
    // number where a string is expected. That text reaches the state without the "Exception: "
    // prefix.
    m_server->injectFault(
        "/files/getFilesList",
        {.body = std::string(R"({"code":0,"msg":"","data":{"list":[{"ID":1,"CreatedAt":"2024-05-01"}]}})")});
    QueryCache cache(fastPolicy());
    auto observer = cache.watch(filesListingKey("-1", 0, ""), browserPageFetcher(m_service, "-1", "", {}));
    ASSERT_TRUE(waitUntil([&] { return !observer->state().isFetching; }));
    EXPECT_EQ(observer->state().errorText, R"(Invalid value for "ID": expected string, got integer)");
}

// The guards of the name dialogs and of dropping rows, and the texts built from a selection.
TEST(FileFlowGuards, StopTheFlowWithTheirNotices) {
    using namespace fileflows;
    // A guard returns a name when the flow may go on and otherwise a notice; neither one means the
    // dialog was cancelled.
    EXPECT_FALSE(checkNewFolderName(std::nullopt).name);
    EXPECT_TRUE(checkNewFolderName(std::nullopt).notice.isEmpty()) << "cancelled: stop silently";
    EXPECT_EQ(checkNewFolderName(QString("   ")).notice, "名称不能为空");
    EXPECT_EQ(checkNewFolderName(QString("  新建 ")).name, QString("新建"));
    EXPECT_EQ(checkRename(QString(""), "a.txt").notice, "名称不能为空");
    // Input is trimmed before it is compared, so "  a.txt " counts as the unchanged name.
    EXPECT_EQ(checkRename(QString("  a.txt "), "a.txt").notice, "名称未改变");
    EXPECT_EQ(checkRename(QString(" b.txt"), "a.txt").name, QString("b.txt"));
    EXPECT_TRUE(checkRename(std::nullopt, "a.txt").notice.isEmpty());

    // Target 3 is among the dragged {1, 3}, hence the refusal; target 2 is not, so it passes
    // provided it is a folder. No value means the move is allowed.
    EXPECT_EQ(dragMoveRefusal({1, 3}, 3, true), QString("目标文件夹不能包含自身"));
    EXPECT_EQ(dragMoveRefusal({1, 3}, 2, false), QString("目标不是文件夹"));
    EXPECT_EQ(dragMoveRefusal({1, 3}, 2, true), std::nullopt);

    EXPECT_EQ(deleteConfirmText(3), "确定要删除选中的 3 个项目吗？");
    FileEntry a, b, c;
    a.name = "a";
    b.name = "b";
    c.name = "c";
    // One entry shows its name alone. With more, the first entry in the given order lends its name
    // and the count includes it, so {b, a} reads "b" and 2.
    EXPECT_EQ(pickerTitle(true, {a}), "移动 \"a\" 到...");
    EXPECT_EQ(pickerTitle(true, {a, b, c}), "移动 \"a\" 等3个文件 到...");
    EXPECT_EQ(pickerTitle(false, {b, a}), "复制 \"b\" 等2个文件 到...");
    EXPECT_EQ(selectionShareName({a}), "a");
    EXPECT_EQ(selectionShareName({a, b, c}), "a...等3个文件");
    a.id = "9";
    b.id = "3";
    // The ids keep the order of the selection; sorting would put "3" first.
    EXPECT_EQ(idsOf({a, b}), (QStringList{"9", "3"}));
}

} // namespace
} // namespace zelvo
