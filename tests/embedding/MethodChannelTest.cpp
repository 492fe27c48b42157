// Method channels over the messenger: calls in both directions really travel as bytes, handlers
// and replies run on the UI thread, and every call is answered exactly once.
#include "embedding/MethodChannel.h"
#include "embedding/Messenger.h"

#include "TestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace zelvo::embedding;
using zelvo::test::await;
using zelvo::test::waitUntil;

namespace {

// Both channels share one Messenger and one channel name, so each test can play either end of the
// same conversation. The test thread doubles as the UI thread: handlers and replies run when
// await, waitUntil or spin lets the event loop turn. The channels are declared after the messenger
// because they are built from its ends, and so they are also destroyed before it.
class MethodChannelTest : public ::testing::Test {
protected:
    Messenger messenger;
    // The plug-in's and the application's view of the same channel.
    MethodChannel pluginSide{messenger.pluginEnd(), "test.channel"};
    MethodChannel appSide{messenger.applicationEnd(), "test.channel"};
};

TEST_F(MethodChannelTest, ApplicationCallReachesThePluginHandlerOnTheUiThread) {
    MethodCall seen;
    QThread* handlerThread = nullptr;
    // The handler captures locals by reference but stays set on a fixture member that outlives
    // them, so each test has to wait for its calls before its body ends.
    pluginSide.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        seen = call;
        handlerThread = QThread::currentThread();
        result->success(EncodableValue(EncodableMap{{"echo", call.arguments()}}));
    });
    const EncodableValue args(
        EncodableMap{{"gid", EncodableValue("abc")}, {"pos", EncodableValue(std::int32_t(-1))}});
    const MethodReply reply = await(appSide.call("getDownloadInfo", args));
    EXPECT_EQ(seen, MethodCall("getDownloadInfo", args));
    EXPECT_EQ(handlerThread, QThread::currentThread());
    ASSERT_TRUE(reply.isSuccess()) << reply.toDebugString();
    // Equality here covers both trips: the map holding "abc" and -1 went out as the arguments, and
    // the handler sent it back nested under "echo".
    EXPECT_EQ(*reply.value().find("echo"), args);
}

TEST_F(MethodChannelTest, ErrorReplyCarriesCodeMessageAndDetails) {
    pluginSide.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> result) {
        result->error("NO_SESSION", "No active session", EncodableValue(std::int64_t(42)));
    });
    const MethodReply reply = await(appSide.call("sessionFinal"));
    ASSERT_TRUE(reply.isError());
    EXPECT_EQ(reply.errorCode(), "NO_SESSION");
    EXPECT_EQ(reply.errorMessage(), "No active session");
    // This has to be an ASSERT, since the next check dereferences the optional.
    ASSERT_TRUE(reply.errorDetails().has_value());
    EXPECT_EQ(*reply.errorDetails(), EncodableValue(std::int64_t(42)));
}

TEST_F(MethodChannelTest, NobodyListeningIsNotImplemented) {
    // No handler has been set yet, and the caller is still answered rather than left waiting.
    EXPECT_TRUE(await(appSide.call("anything")).isNotImplemented());
    pluginSide.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> r) { r->success(); });
    EXPECT_TRUE(await(appSide.call("anything")).isSuccess());
    // A null handler clears the previous one, which brings back the answer given before any
    // handler was set.
    pluginSide.setMethodCallHandler(nullptr);
    EXPECT_TRUE(await(appSide.call("anything")).isNotImplemented());
    // Another channel name on the same messenger is another address.
    pluginSide.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> r) { r->success(); });
    // pluginSide has a handler at this point, so "not implemented" can only come from the
    // different channel name. The temporary channel lives until the whole expression ends, which
    // is after await has returned.
    EXPECT_TRUE(
        await(MethodChannel(messenger.applicationEnd(), "other").call("anything")).isNotImplemented());
}

TEST_F(MethodChannelTest, HandlerThatForgetsToAnswerProducesNoReplyError) {
    // The handler takes ownership of the result and does nothing with it, so the result is
    // destroyed unanswered as the call ends. That destruction is what produces the error reply.
    pluginSide.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult>) {});
    const MethodReply reply = await(appSide.call("forgetful"));
    ASSERT_TRUE(reply.isError());
    EXPECT_EQ(reply.errorCode(), MethodReply::kNoReplyCode);
}

TEST_F(MethodChannelTest, SecondAnswerIsIgnored) {
    pluginSide.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> result) {
        result->success(EncodableValue(std::int32_t(1)));
        // The result counts as answered as soon as success() returns, which is how the two later
        // answers can be recognised and ignored.
        EXPECT_TRUE(result->isAnswered());
        result->error("LATE", "must not arrive");
        result->notImplemented();
    });
    int replies = 0;
    MethodReply last;
    // The reply handler's type is spelled out because the same parameter position also accepts an
    // owned MethodResult, as the plug-in to application test uses it.
    appSide.invokeMethod("twice", EncodableValue(), MethodChannel::ReplyHandler([&](MethodReply reply) {
                             ++replies;
                             last = std::move(reply);
                         }));
    ASSERT_TRUE(waitUntil([&] { return replies > 0; }));
    // The wait above ends at the first reply, so the event loop is kept turning a little longer to
    // give a wrongly sent second one the chance to arrive and be counted.
    zelvo::test::spin(50);
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(last, MethodReply::success(EncodableValue(std::int32_t(1))));
}

// "run" answers from a thread of its own; the caller must still be resumed on the UI thread.
TEST_F(MethodChannelTest, LateAnswerFromAnotherThreadArrivesOnTheUiThread) {
    std::thread worker;
    std::atomic<bool> handlerReturned{false};
    pluginSide.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) {
        // The result is moved into the thread's closure, which then owns it; the lambda is mutable
        // because reset() changes the captured pointer.
        worker = std::thread([&handlerReturned, result = std::move(result)]() mutable {
            // The flag goes up in the handler's last statement, after the thread has been stored
            // in worker. Holding the answer back until then makes it a late one instead of one
            // given while the handler is still busy.
            while (!handlerReturned.load())
                std::this_thread::yield();
            result->success(EncodableValue(std::int32_t(7)));
            // Destroys the result on the worker thread as well; since it was already answered,
            // this must not add a NO_REPLY.
            result.reset();
        });
        handlerReturned = true;
    });
    QThread* replyThread = nullptr;
    MethodReply reply;
    bool done = false;
    appSide.invokeMethod("run", EncodableValue(), MethodChannel::ReplyHandler([&](MethodReply r) {
                             // These plain variables need no lock, because the reply handler runs
                             // on the same thread that polls done.
                             replyThread = QThread::currentThread();
                             reply = std::move(r);
                             done = true;
                         }));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The join has to follow the wait: worker is started by the handler, which runs only once the
    // event loop turns, and joining an empty std::thread throws.
    worker.join();
    EXPECT_EQ(replyThread, QThread::currentThread());
    EXPECT_EQ(reply, MethodReply::success(EncodableValue(std::int32_t(7))));
}

// A result dropped on another thread without an answer still answers (with NO_REPLY).
TEST_F(MethodChannelTest, ResultDroppedOnAnotherThreadStillAnswers) {
    std::thread worker;
    pluginSide.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) {
        // Nobody calls success or error, so the reply can come only from the result's destruction,
        // which here happens on the worker.
        worker = std::thread([result = std::move(result)]() mutable { result.reset(); });
    });
    const MethodReply reply = await(appSide.call("run"));
    worker.join();
    EXPECT_EQ(reply.errorCode(), MethodReply::kNoReplyCode);
}

TEST_F(MethodChannelTest, MalformedCallBytesAreAnsweredAndNeverReachTheHandler) {
    bool handlerRan = false;
    pluginSide.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> r) {
        handlerRan = true;
        r->success();
    });
    MethodReply reply;
    bool done = false;
    // Sending through the messenger end skips MethodChannel's encoding, so the plug-in side
    // receives bytes it cannot read as a call. The answer comes back raw too and has to be decoded
    // with fromEnvelope.
    messenger.applicationEnd()->send("test.channel", ByteBuffer{0x06, 0xFF, 0xFF, 0xFF, 0xFF},
                                     [&](ByteView bytes) {
                                         reply = MethodReply::fromEnvelope(bytes);
                                         done = true;
                                     });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(handlerRan);
    // The sender gets an error with a code of its own, distinct from the one for a handler that
    // never answered.
    EXPECT_EQ(reply.errorCode(), MethodReply::kMalformedCallCode);
}

TEST_F(MethodChannelTest, HandlerExceptionDoesNotEscapeAndTheCallerIsAnswered) {
    // Unwinding destroys the unanswered result, so the caller sees the same code as with a
    // forgetful handler.
    pluginSide.setMethodCallHandler(
        [](const MethodCall&, std::unique_ptr<MethodResult>) { throw std::runtime_error("boom"); });
    EXPECT_EQ(await(appSide.call("throws")).errorCode(), MethodReply::kNoReplyCode);
}

// Plug-in to application: an event sent from an engine thread lands on the UI thread, in order.
TEST_F(MethodChannelTest, PluginEventsFromAnotherThreadArriveInOrderOnTheUiThread) {
    std::vector<std::int64_t> events;
    bool allOnUiThread = true;
    appSide.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        // The flag is sticky: one event on a wrong thread leaves it false whatever follows.
        allOnUiThread = allOnUiThread && QThread::currentThread() == qApp->thread();
        EXPECT_EQ(call.method(), "onDownloadEvent");
        // The events are sent as 32-bit values and read back through integer() into 64-bit ones.
        events.push_back(*call.argument("event")->integer());
        result->success();
    });
    std::thread engine([this] {
        for (std::int32_t i = 1; i <= 100; ++i)
            pluginSide.invokeMethod(
                "onDownloadEvent",
                EncodableValue(EncodableMap{{"event", EncodableValue(i)}, {"gid", EncodableValue("g")}}));
    });
    // The join blocks the UI thread until all the calls are sent, so none is handled before the
    // last one is queued. The order checked below is therefore the order of the queue.
    engine.join();
    ASSERT_TRUE(waitUntil([&] { return events.size() == 100; }));
    EXPECT_TRUE(allOnUiThread);
    // Event i + 1 must sit at index i: events[0] is 1 and events[99] is 100.
    for (std::size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(events[i], std::int64_t(i + 1));
}

TEST_F(MethodChannelTest, PluginCallToApplicationGetsItsReplyThroughAResult) {
    appSide.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        result->success(EncodableValue(call.method() + "!"));
    });
    std::optional<MethodReply> got;
    // The reply is taken through a MethodResult here; MethodResultFunctions wraps the callback
    // that stores it.
    pluginSide.invokeMethod(
        "hello", EncodableValue(),
        std::make_unique<MethodResultFunctions>([&](MethodReply reply) { got = std::move(reply); }));
    ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, MethodReply::success(EncodableValue("hello!")));
}

// Nothing is delivered inside send(): a handler never runs re-entrantly inside its caller.
TEST_F(MethodChannelTest, DeliveryIsNeverSynchronous) {
    bool ran = false;
    pluginSide.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> r) {
        ran = true;
        r->success();
    });
    appSide.invokeMethod("x");
    // The event loop has not turned since invokeMethod, so the handler can have run only if
    // delivery was synchronous.
    EXPECT_FALSE(ran);
    ASSERT_TRUE(waitUntil([&] { return ran; }));
}

// A call still on its way when the hub goes never reaches the handler, but its sender is answered
// (not implemented), once, so that nothing waits for it forever.
TEST(Messenger, MessagesInFlightAreDroppedAndTheirSendersAnsweredWhenTheHubGoes) {
    int handled = 0;
    std::vector<MethodReply> replies;
    {
        // The block decides when the hub is destroyed. The event loop never turns inside it, so
        // the call is still queued at the closing brace.
        Messenger messenger;
        // The channel is a temporary, but the handler stays registered with the messenger after it
        // is gone.
        MethodChannel(messenger.pluginEnd(), "c")
            .setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> r) {
                ++handled;
                r->success();
            });
        MethodChannel(messenger.applicationEnd(), "c")
            .invokeMethod("x", EncodableValue(),
                          MethodChannel::ReplyHandler([&](MethodReply r) { replies.push_back(std::move(r)); }));
        EXPECT_TRUE(replies.empty());
    }
    // Gives any delivery left in the event queue the chance to run, so that a stray handler call
    // or second reply would show.
    zelvo::test::spin(50);
    EXPECT_EQ(handled, 0);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].isNotImplemented());
}

// A reply given after the hub is gone (a late engine thread) is dropped without touching it; the
// caller had its answer when the hub went.
TEST(Messenger, LateReplyAfterTheHubIsGoneIsDropped) {
    // Declared outside the block so that the unanswered result outlives the messenger.
    std::unique_ptr<MethodResult> kept;
    int replies = 0;
    bool notImplemented = false;
    {
        Messenger messenger;
        MethodChannel(messenger.pluginEnd(), "c")
            .setMethodCallHandler(
                [&](const MethodCall&, std::unique_ptr<MethodResult> r) { kept = std::move(r); });
        MethodChannel(messenger.applicationEnd(), "c")
            .invokeMethod("x", EncodableValue(), MethodChannel::ReplyHandler([&](MethodReply r) {
                              ++replies;
                              notImplemented = r.isNotImplemented();
                          }));
        // Waits until the handler has stored the result: the call is then delivered but not
        // answered, unlike the call still in flight in the test before.
        ASSERT_TRUE(waitUntil([&] { return kept != nullptr; }));
        EXPECT_EQ(replies, 0);
    }
    // Checked without turning the event loop, so the answer must have been given while the
    // messenger was being destroyed.
    EXPECT_EQ(replies, 1);
    EXPECT_TRUE(notImplemented);
    // Answers from another thread, then destroys the result on this one; neither may raise the
    // count above 1.
    std::thread([&] { kept->success(); }).join();
    kept.reset();
    zelvo::test::spin(50);
    EXPECT_EQ(replies, 1);
}

// A coroutine awaiting a call the plug-in holds on to finishes when the hub goes, and a call it
// makes then is answered too, rather than leaving either suspended for good.
TEST(Messenger, AwaitedCallsFinishWhenTheHubGoes) {
    std::unique_ptr<MethodResult> kept;
    std::vector<std::string> trail;
    auto messenger = std::make_unique<Messenger>();
    MethodChannel(messenger->pluginEnd(), "c")
        .setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> r) { kept = std::move(r); });
    // This channel outlives the messenger, and the coroutine makes its second call through it
    // while the hub is going.
    const MethodChannel channel(messenger->applicationEnd(), "c");
    // Named: the frame reads the captures through the closure, which must outlive it.
    const auto calls = [&]() -> QCoro::Task<void> {
        const MethodReply first = co_await channel.call("first");
        trail.push_back(first.isNotImplemented() ? "first not implemented" : "first answered");
        const MethodReply second = co_await channel.call("second");
        trail.push_back(second.isNotImplemented() ? "second not implemented" : "second answered");
    };
    // The coroutine runs at once up to its first co_await and stays suspended there, as the
    // handler keeps the result.
    QCoro::Task<void> caller = calls();
    ASSERT_TRUE(waitUntil([&] { return kept != nullptr; }));
    EXPECT_TRUE(trail.empty());
    // Answering the first call resumes the coroutine, which makes the second call and is answered
    // again, all before reset() returns. The checks below rely on this and do not wait.
    messenger.reset();
    EXPECT_EQ(trail, (std::vector<std::string>{"first not implemented", "second not implemented"}));
    EXPECT_TRUE(caller.isReady());
    kept.reset();
}

} // namespace
