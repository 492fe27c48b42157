/*
 * Drives ApiClient against a local dev server whose injected faults decide the next answers, then
 * checks both the outcome and the requests the server recorded. There are two ways to fail: post()
 * and send() throw a TransportError that carries its kind, while call() and callWith() turn the
 * failure into an ApiResult with code -1 and the message of the chosen family. A fault must be
 * injected before the request it is meant for, and most are used up by one answer. For connections
 * that never open or are refused, clients are pointed at other local ports. Time bounds lie
 * between the limit under test and the moment the call would otherwise have ended.
 */
#include "NetTestFixture.h"

#include "base/BuildConfig.h"
#include "net/CancelToken.h"
#include "net/PersistentCookieJar.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

using namespace zelvo;
using namespace zelvo::test;
using Fault = dev::DevServer::Fault;

namespace {

// The Account family shows this text when no usable HTTP answer came, the Plain family shows the
// one below. A complete answer with a malformed body gives the second text in both families.
const char* const kNetworkFailure = "网络请求失败";
const char* const kRequestError = "请求错误";

// One answer of the server (through a fault on the probe path) and what each family makes of it.
struct AnswerCase {
    // Also used as the name of the generated test, so it must be unique and made of letters and
    // digits.
    const char* name;
    Fault fault;
    qint64 code;
    const char* accountMessage;
    const char* plainMessage;
    // The expected data as JSON text. Without a value the result must hold no data, which includes
    // an answer whose data is null.
    std::optional<const char*> data = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup and prints the name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

// A status of 0 leaves the normal 200 in place. The fault serves one answer only, so a test that
// sends twice has to inject it twice.
Fault bodyFault(const char* body, int status = 0) {
    Fault fault;
    fault.body = body;
    fault.status = status;
    fault.times = 1;
    return fault;
}

// With no body set, the server still sends an envelope, and its code repeats the status.
Fault statusFault(int status) {
    Fault fault;
    fault.status = status;
    fault.times = 1;
    return fault;
}

// The answer is a valid success, so a test that receives "late" knows the client waited for the
// full delay.
Fault delayFault(int ms) {
    Fault fault;
    fault.delayMs = ms;
    fault.body = R"({"code":0,"msg":"late"})";
    fault.times = 1;
    return fault;
}

// Every attempt is dropped: QtNetwork sends a request once more by itself when the connection
// closes before any answer, so a single drop would be hidden by the second attempt.
Fault dropFault() {
    Fault fault;
    fault.dropConnection = true;
    // A negative count keeps the fault in force for every later request.
    fault.times = -1;
    return fault;
}

Fault truncatedFault() {
    Fault fault;
    fault.body = R"({"code":0,"msg":"cut off here","data":{"a":1}})";
    // Ten bytes let through exactly {"code":0, and then the transfer breaks off. The client must
    // treat this as a broken connection and not as bad JSON, which would give the Account family a
    // different message.
    fault.truncateAfter = 10;
    fault.times = 1;
    return fault;
}

class ApiClientAnswerTest : public NetTestFixture, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ApiClientAnswerTest, EachFamilyGetsItsResult) {
    const AnswerCase& c = GetParam();
    auto options = clientOptions();
    // Must stay below the 1500 ms delay of the ReceiveTimeout case, or that case would get its
    // answer.
    options.receiveTimeout = kShortTimeout;
    ApiClient client(options);

    for (const FailureFamily family : {FailureFamily::Account, FailureFamily::Plain}) {
        // Injected anew for each family, because a fault that serves one answer is used up by the
        // first call.
        m_server->injectFault("/probe/answer", c.fault);
        nlohmann::ordered_json body;
        body["folderId"] = "-1";
        const ApiResult result = await(client.call("/probe/answer", body, family));
        const char* expected = family == FailureFamily::Account ? c.accountMessage : c.plainMessage;
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.message, QString::fromUtf8(expected))
            << (family == FailureFamily::Account ? "account" : "plain");
        // Fatal on a mismatch, since the data is dereferenced next. The texts compared there come
        // from ordered_json, so the order of the keys counts too.
        ASSERT_EQ(result.data.has_value(), c.data.has_value());
        if (c.data)
            EXPECT_EQ(result.data->dump(), nlohmann::ordered_json::parse(*c.data).dump());
    }
    // Two families make two requests. Only dropped connections may add more, through the repeated
    // attempt of QtNetwork.
    if (c.fault.dropConnection)
        EXPECT_GE(requestsTo("/probe/answer").size(), 2u);
    else
        EXPECT_EQ(requestsTo("/probe/answer").size(), 2u);
}

// The two messages are equal wherever a complete answer with a success status arrived, and differ
// for a failed status or transfer. A missing code becomes -1 but keeps the server's message, data
// that is an array spoils the whole answer, and a status of 300 fails although its envelope says
// code 0.
INSTANTIATE_TEST_SUITE_P(
    Answers, ApiClientAnswerTest,
    ::testing::Values(
        AnswerCase{"SuccessWithNullData", bodyFault(R"({"code":0,"msg":"操作成功","data":null})"), 0,
                   "操作成功", "操作成功"},
        AnswerCase{"SuccessWithData", bodyFault(R"({"code":0,"msg":"ok","data":{"list":[1],"total":1}})"), 0,
                   "ok", "ok", R"({"list":[1],"total":1})"},
        AnswerCase{"OnlyMessage", bodyFault(R"({"msg":"只有消息"})"), -1, "只有消息", "只有消息"},
        AnswerCase{"ServiceFailureCodeShowsItsMessage",
                   bodyFault(R"({"code":10006,"msg":"手机号或密码错误"})"), 10006, "手机号或密码错误",
                   "手机号或密码错误"},
        AnswerCase{"DataAsArray", bodyFault(R"({"code":0,"msg":"ok","data":[1,2]})"), -1, kRequestError,
                   kRequestError},
        AnswerCase{"NotJson", bodyFault("<html>busy</html>"), -1, kRequestError, kRequestError},
        AnswerCase{"Status500WithEnvelope", statusFault(500), -1, kNetworkFailure, kRequestError},
        AnswerCase{"Status404WithEnvelope", statusFault(404), -1, kNetworkFailure, kRequestError},
        AnswerCase{"Status300IsNotSuccess", bodyFault(R"({"code":0,"msg":"moved"})", 300), -1,
                   kNetworkFailure, kRequestError},
        AnswerCase{"ReceiveTimeout", delayFault(1500), -1, kNetworkFailure, kRequestError},
        AnswerCase{"DroppedConnection", dropFault(), -1, kNetworkFailure, kRequestError},
        AnswerCase{"BodyCutOff", truncatedFault(), -1, kNetworkFailure, kRequestError}),
    [](const auto& info) { return std::string(info.param.name); });

using ApiClientTest = NetTestFixture;

TEST_F(ApiClientTest, RequestCarriesJsonHeadersBodyAndExactlyOneVersion) {
    m_server->injectFault("/probe/shape", bodyFault(R"({"code":0})"));
    nlohmann::ordered_json body;
    body["name"] = "新建文件夹";
    body["parentId"] = "-1";
    // The address already carries a ver of its own. The client must replace that value, not add a
    // second one, and leave keep alone.
    const HttpResponse response = await(m_client->post("/probe/shape?ver=0.0.1&keep=1", body));
    EXPECT_EQ(response.status, 200);

    const auto sent = requestsTo("/probe/shape");
    // Fatal, because the checks below index the first request.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(sent[0].header("Accept").value_or(""), "application/json");
    EXPECT_EQ(nlohmann::ordered_json::parse(sent[0].body), body);
    EXPECT_EQ(sent[0].query.count("ver"), 1u);
    EXPECT_EQ(sent[0].queryValue("ver").value_or(""), build::kVersion);
    EXPECT_EQ(sent[0].queryValue("keep").value_or(""), "1");
    EXPECT_FALSE(sent[0].header("Authorization").has_value()) << "no session, no bearer";
}

TEST_F(ApiClientTest, NullBodySendsNoBody) {
    m_server->injectFault("/probe/empty", bodyFault(R"({"code":0})"));
    // A null JSON value stands for no body at all, unlike object(), which would be written as {}.
    await(m_client->post("/probe/empty", nullptr));
    const auto sent = requestsTo("/probe/empty");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].body.empty());
}

TEST_F(ApiClientTest, AbsoluteUrlIsUsedAsItIs) {
    m_server->injectFault("/elsewhere/x", bodyFault(R"({"code":0})"));
    await(m_client->post(origin() + "/elsewhere/x", nlohmann::ordered_json::object()));
    // Looks through all recorded requests for the exact path, which would not match if the client
    // had put its base path in front.
    bool found = false;
    for (const auto& request : m_server->requests())
        found = found || request.path == "/elsewhere/x";
    EXPECT_TRUE(found);
}

TEST_F(ApiClientTest, OptionsOverrideTheDefaultHeaders) {
    m_server->injectFault("/probe/form", bodyFault(R"({"code":0})"));
    RequestOptions options;
    options.contentType = "application/x-www-form-urlencoded";
    // Accept replaces the client's default value, while X-Extra is added to the headers.
    options.headers = {{"X-Extra", "1"}, {"Accept", "text/plain"}};
    await(m_client->send("POST", "/probe/form", "fileName=a&uploadId=b", options));
    const auto sent = requestsTo("/probe/form");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Content-Type").value_or(""), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent[0].header("Accept").value_or(""), "text/plain");
    EXPECT_EQ(sent[0].header("X-Extra").value_or(""), "1");
    EXPECT_EQ(sent[0].body, "fileName=a&uploadId=b");
}

TEST_F(ApiClientTest, NonSuccessStatusRaisesWithTheAnswer) {
    m_server->injectFault("/probe/busy", statusFault(503));
    try {
        await(m_client->post("/probe/busy", nlohmann::ordered_json::object()));
        // FAIL() returns from the test and throws nothing, so the handler below sees only what the
        // client raised.
        FAIL() << "a 503 must raise";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::HttpStatus);
        EXPECT_EQ(error.httpStatus(), 503);
        ASSERT_TRUE(error.response().has_value());
        // post() leaves the server's answer attached to the error, so its code 503 can still be
        // read; call() reports -1 for such a status.
        EXPECT_EQ(toResult(*error.response()).code, 503) << "the envelope of the failed answer is kept";
    }
}

TEST_F(ApiClientTest, ReceiveTimeoutIsRaisedAsSuch) {
    auto options = clientOptions();
    options.receiveTimeout = kShortTimeout;
    ApiClient client(options);
    m_server->injectFault("/probe/slow", delayFault(2000));
    QElapsedTimer timer;
    timer.start();
    try {
        await(client.post("/probe/slow", nlohmann::ordered_json::object()));
        FAIL() << "a silent server must time out";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::ReceiveTimeout);
    }
    // The server answers after 2000 ms, so anything below 1800 means the client ended the wait
    // itself.
    EXPECT_LT(timer.elapsed(), 1800) << "gave up before the server answered";
}

TEST_F(ApiClientTest, DeadlineEndsAnAnswerThatTricklesWithoutEnd) {
    // Every byte comes well within the receive time-out, so only the overall deadline can end it.
    auto options = clientOptions();
    options.receiveTimeout = std::chrono::milliseconds(2000);
    options.requestDeadline = std::chrono::milliseconds(1200);
    ApiClient client(options);
    Fault trickle;
    // More than 70 bytes at 100 ms each take over 7 seconds, far beyond the 1200 ms deadline and
    // the 4000 ms bound below.
    trickle.body = R"({"code":0,"msg":"one byte at a time, taking far longer than the deadline"})";
    trickle.trickleMs = 100;
    // Unlimited, because three requests use this fault: two in the loop and the call() after it.
    trickle.times = -1;
    m_server->injectFault("/probe/trickle", trickle);

    // A null body and an empty object take different paths while sending, and the deadline has to
    // hold on both.
    for (const nlohmann::ordered_json& body : {nlohmann::ordered_json(), nlohmann::ordered_json::object()}) {
        QElapsedTimer timer;
        timer.start();
        try {
            await(client.post("/probe/trickle", body));
            FAIL() << "a trickling answer must not hold the call open";
        } catch (const TransportError& error) {
            EXPECT_EQ(error.kind(), TransportError::Kind::Deadline);
        }
        // Slightly less than the 1200 ms deadline, to allow for timers that fire early.
        EXPECT_GE(timer.elapsed(), 1100);
        EXPECT_LT(timer.elapsed(), 4000) << "the deadline, not the whole trickle, ended the call";
    }
    EXPECT_EQ(await(client.call("/probe/trickle", nullptr, FailureFamily::Account)).message,
              QString::fromUtf8(kNetworkFailure));
}

TEST_F(ApiClientTest, AnswerWithinTheDeadlineArrives) {
    auto options = clientOptions();
    options.requestDeadline = std::chrono::milliseconds(3000);
    ApiClient client(options);
    Fault trickle;
    // These 21 bytes at 20 ms each take about 420 ms, well within the 3000 ms deadline.
    trickle.body = R"({"code":0,"msg":"ok"})";
    trickle.trickleMs = 20;
    trickle.times = 1;
    m_server->injectFault("/probe/trickle", trickle);
    const ApiResult result = await(client.call("/probe/trickle", nullptr, FailureFamily::Plain));
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.message, QStringLiteral("ok"));
    EXPECT_GT(ApiClient::Options::serviceDefaults().requestDeadline.count(), 0)
        << "the service client has a deadline by default";
}

TEST_F(ApiClientTest, AnswerSlowerThanConnectTimeoutStillArrives) {
    // The connect time-out ends once the request is out; only the receive time-out covers the wait.
    auto options = clientOptions();
    options.connectTimeout = std::chrono::milliseconds(200);
    options.receiveTimeout = std::chrono::milliseconds(3000);
    ApiClient client(options);
    // With a body and without one (QtNetwork reports the end of sending differently).
    for (const nlohmann::ordered_json& body : {nlohmann::ordered_json(), nlohmann::ordered_json::object()}) {
        // 600 ms lies between the two limits: a connect timer still running after the request was
        // sent would end the call at 200 ms. The fault serves one answer, so each round injects
        // its own.
        m_server->injectFault("/probe/slow", delayFault(600));
        const ApiResult result = await(client.call("/probe/slow", body, FailureFamily::Plain));
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.message, QStringLiteral("late"));
    }
}

// A listener that never accepts, with its accept queue already full: the kernel drops further
// connection attempts, so a client's connect never completes.
class StuckListener {
public:
    // Uses a plain socket because QTcpServer would accept connections by itself. Port 0 in the
    // address lets the system choose one, which getsockname() then reports. If any step fails,
    // m_port stays 0 and the tests stop at their check of port().
    StuckListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_fd, 0) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // These connections take up the few places in the queue. The result of the wait is
        // ignored, since an attempt that finds the queue full is expected to hang; each one costs
        // at most 200 ms.
        for (auto& filler : m_fillers) {
            filler.connectToHost(QHostAddress::LocalHost, m_port);
            filler.waitForConnected(200);
        }
    }
    // The descriptor is still -1 if no socket could be made, and then there is nothing to close.
    ~StuckListener() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    // Held as members so that they stay open, and the queue stays full, for as long as the
    // listener lives.
    std::array<QTcpSocket, 3> m_fillers;
};

TEST_F(ApiClientTest, ConnectTimeoutEndsAConnectionThatNeverOpens) {
    StuckListener listener;
    ASSERT_NE(listener.port(), 0);
    auto options = clientOptions();
    options.baseUrl = QStringLiteral("http://127.0.0.1:%1/api").arg(listener.port());
    options.connectTimeout = kShortTimeout;
    // Far above the 5000 ms bound below, so a call that ends in time cannot have been ended by the
    // receive limit.
    options.receiveTimeout = std::chrono::milliseconds(60000);
    ApiClient client(options);
    QElapsedTimer timer;
    timer.start();
    try {
        await(client.post("/x", nlohmann::ordered_json::object()));
        FAIL() << "the connection must not open";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::ConnectTimeout);
    }
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(await(client.call("/x", nlohmann::ordered_json::object(), FailureFamily::Account)).message,
              QString::fromUtf8(kNetworkFailure));
}

TEST_F(ApiClientTest, BodylessRequestWaitsConnectAndReceiveTimeoutTogether) {
    // Without a body nothing tells when the connection opened; the two limits add up.
    StuckListener listener;
    ASSERT_NE(listener.port(), 0);
    auto options = clientOptions();
    options.baseUrl = QStringLiteral("http://127.0.0.1:%1/api").arg(listener.port());
    options.connectTimeout = kShortTimeout;
    options.receiveTimeout = kShortTimeout;
    ApiClient client(options);
    QElapsedTimer timer;
    timer.start();
    // Only the exception and the waiting time are checked here, not the kind. The lower bound is
    // both limits less 5 % and 5 ms: with a limit of 400 ms it would be 800 * 95 / 100 - 5 = 755,
    // which a single limit could not reach.
    EXPECT_THROW(await(client.post("/x", nullptr)), TransportError);
    // Qt's coarse timers may fire up to 5 % early; one limit alone would end near half of this.
    EXPECT_GE(timer.elapsed(), 2 * kShortTimeout.count() * 95 / 100 - 5);
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST_F(ApiClientTest, RefusedConnectionIsATransportFailure) {
    // Listening briefly makes the system hand out a free port. Once it is closed nobody listens
    // there, so a connection is refused at once and no time-out is involved.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();

    auto options = clientOptions();
    options.baseUrl = QStringLiteral("http://127.0.0.1:%1/api").arg(port);
    ApiClient client(options);
    EXPECT_EQ(await(client.call("/x", nullptr, FailureFamily::Account)).message,
              QString::fromUtf8(kNetworkFailure));
    try {
        await(client.post("/x", nullptr));
        FAIL();
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::Connection);
        // No answer came, so there is no status to report.
        EXPECT_EQ(error.httpStatus(), 0);
    }
}

TEST_F(ApiClientTest, CancellingAbortsTheRequestInFlight) {
    m_server->injectFault("/probe/slow", delayFault(3000));
    RequestOptions options;
    options.cancelToken = CancelToken::create();
    // The timer fires while await() runs the event loop. The token is its context object, and the
    // copy captured by the lambda keeps it alive until then.
    QTimer::singleShot(100, options.cancelToken.get(),
                       [token = options.cancelToken] { token->cancel("Paused by user"); });
    QElapsedTimer timer;
    timer.start();
    try {
        await(m_client->post("/probe/slow", nlohmann::ordered_json::object(), options));
        FAIL() << "the cancelled request must raise";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::Cancelled);
        // The reason given to cancel() has to reach the caller inside the error text.
        EXPECT_NE(QString::fromUtf8(error.what()).indexOf("Paused by user"), -1);
    }
    // The answer would come after 3000 ms, so less than 2500 shows that cancelling ended the call.
    EXPECT_LT(timer.elapsed(), 2500);
}

TEST_F(ApiClientTest, CancelledTokenSendsNothing) {
    RequestOptions options;
    options.cancelToken = CancelToken::create();
    // Cancelled before the request is made, so post() must throw without anything reaching the
    // server.
    options.cancelToken->cancel();
    EXPECT_THROW(await(m_client->post("/probe/never", nullptr, options)), TransportError);
    EXPECT_TRUE(requestsTo("/probe/never").empty());
}

TEST_F(ApiClientTest, CallWithTurnsABodyBuilderFailureIntoTheFailureResult) {
    // The co_return is never reached, but it makes the lambda a coroutine. The exception is
    // therefore stored in the task and raised when callWith() awaits it, not at the moment the
    // lambda is called.
    const auto failing = []() -> QCoro::Task<nlohmann::ordered_json> {
        throw std::runtime_error("加密失败：no key");
        co_return nlohmann::ordered_json();
    };
    const ApiResult result = await(m_client->callWith("/base/loginPc", failing, FailureFamily::Account));
    // Building the body failed before anything was sent, so even the Account family gets the
    // request error and not the network one. The text of the exception does not show up in the
    // message.
    EXPECT_EQ(result.code, -1);
    EXPECT_EQ(result.message, QString::fromUtf8(kRequestError));
    EXPECT_TRUE(requestsTo("/base/loginPc").empty());
}

TEST_F(ApiClientTest, OverlappingCallsAreIndependent) {
    m_server->injectFault("/probe/slow", delayFault(500));
    m_server->injectFault("/probe/fast", bodyFault(R"({"code":0,"msg":"fast"})"));
    std::optional<ApiResult> slow;
    std::optional<ApiResult> fast;
    // The coroutine reaches its captures through this lambda object, so the lambda is kept in a
    // variable that outlives the task.
    auto first = [&]() -> QCoro::Task<> {
        slow = co_await m_client->call("/probe/slow", nullptr, FailureFamily::Plain);
    };
    auto second = [&]() -> QCoro::Task<> {
        fast = co_await m_client->call("/probe/fast", nullptr, FailureFamily::Plain);
    };
    // A QCoro task starts running when it is called, so the slow request is under way before the
    // fast one begins. The tasks are kept until both results are in.
    auto a = first();
    auto b = second();
    // Waiting for the fast result alone leaves the slow one, delayed by 500 ms, open for the check
    // below.
    ASSERT_TRUE(waitUntil([&] { return fast.has_value(); }));
    EXPECT_FALSE(slow.has_value()) << "the fast answer did not wait for the slow one";
    ASSERT_TRUE(waitUntil([&] { return slow.has_value(); }));
    EXPECT_EQ(slow->message, QStringLiteral("late"));
    EXPECT_EQ(fast->message, QStringLiteral("fast"));
}

// Cookies.

TEST_F(ApiClientTest, CookiesSurviveANewClient) {
    // The very first answer is a failure: its Set-Cookie is kept all the same.
    m_server->injectFault("/probe/cookie", statusFault(500));
    EXPECT_EQ(await(m_client->call("/probe/cookie", nullptr, FailureFamily::Plain)).code, -1);
    // Fatal, because the first cookie is read next.
    ASSERT_EQ(m_client->cookieJar()->allCookies().size(), 1);
    const QByteArray value = m_client->cookieJar()->allCookies().first().value();
    // The first client is gone before the next is made, so the cookie can only come from what was
    // stored on disk.
    m_client.reset();

    auto next = makeClient(); // the next run of the client
    m_server->injectFault("/probe/cookie", bodyFault(R"({"code":0})"));
    await(next->post("/probe/cookie", nullptr));
    const auto sent = requestsTo("/probe/cookie");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[0].header("Cookie").has_value());
    const std::string cookie = sent[1].header("Cookie").value_or("");
    // The whole header is compared, so a cookie sent twice or any additional one would fail the
    // test.
    EXPECT_EQ(cookie, "zsid=" + value.toStdString()) << "sent once, by our jar only";
}

TEST_F(ApiClientTest, CookieFolderIsMadeOwnerOnlyOnFirstWrite) {
    const QString folder = m_client->cookieJar()->directory();
    // Creating the client alone must not create the folder; the cookie in the answer below is what
    // causes the first write.
    EXPECT_FALSE(QFileInfo::exists(folder));
    m_server->injectFault("/probe/cookie", bodyFault(R"({"code":0})"));
    await(m_client->post("/probe/cookie", nullptr));
    ASSERT_TRUE(QFileInfo(folder).isDir());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask removes the file type and keeps the permission and special bits, so 0700 means full
    // access for the owner, none for others and no special bit set.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

} // namespace
