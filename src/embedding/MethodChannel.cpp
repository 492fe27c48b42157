#include "embedding/MethodChannel.h"

#include <QDebug>

#include <coroutine>
#include <exception>

namespace zelvo::embedding {

namespace {

// The result handed to a call handler: answers through the messenger's reply function, which may be
// called from any thread.
class ChannelMethodResult final : public MethodResult {
public:
    explicit ChannelMethodResult(BinaryReply reply) : m_reply(std::move(reply)) {}

    ~ChannelMethodResult() override {
        answerIfUnanswered(
            MethodReply::error(MethodReply::kNoReplyCode, "Method handler finished without answering"));
    }

protected:
    void deliver(MethodReply reply) override {
        const ByteBuffer bytes = reply.toEnvelope();
        if (m_reply)
            m_reply(bytes);
    }

private:
    BinaryReply m_reply;
};

} // namespace

MethodChannel::MethodChannel(BinaryMessenger* messenger, std::string name)
    : m_messenger(messenger), m_name(std::move(name)) {}

void MethodChannel::dispatch(ByteView message, const MethodCallHandler& handler, BinaryReply reply) {
    auto decoded = StandardCodec::decodeMethodCall(message);
    if (!decoded) {
        const std::string reason = decoded.error.reason + " at byte " + std::to_string(decoded.error.offset);
        qDebug("Malformed method call refused: %s", reason.c_str());
        const ByteBuffer bytes =
            MethodReply::error(MethodReply::kMalformedCallCode, "Malformed method call: " + reason)
                .toEnvelope();
        if (reply)
            reply(bytes);
        return;
    }
    auto result = std::make_unique<ChannelMethodResult>(std::move(reply));
    if (!handler) {
        result->notImplemented();
        return;
    }
    try {
        handler(*decoded.value, std::move(result));
    } catch (const std::exception& e) {
        // Nothing may unwind into the event loop. The result, if the handler still held it, has
        // already answered "NO_REPLY" on its way out.
        qWarning("Method handler for \"%s\" threw: %s", decoded.value->method().c_str(), e.what());
    }
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
    if (!handler) {
        m_messenger->setMessageHandler(m_name, nullptr);
        return;
    }
    m_messenger->setMessageHandler(m_name,
                                   [handler = std::move(handler)](ByteView message, BinaryReply reply) {
                                       dispatch(message, handler, std::move(reply));
                                   });
}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 std::unique_ptr<MethodResult> result) const {
    ByteBuffer message = StandardCodec::encodeMethodCall(MethodCall(method, arguments));
    if (!result) {
        m_messenger->send(m_name, std::move(message));
        return;
    }
    std::shared_ptr<MethodResult> shared(std::move(result));
    m_messenger->send(m_name, std::move(message), [shared](ByteView bytes) {
        MethodReply reply = MethodReply::fromEnvelope(bytes);
        switch (reply.kind()) {
        case MethodReply::Kind::Success:
            shared->success(reply.value());
            break;
        case MethodReply::Kind::Error:
            shared->error(reply.errorCode(), reply.errorMessage(), reply.errorDetails());
            break;
        case MethodReply::Kind::NotImplemented:
            shared->notImplemented();
            break;
        }
    });
}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 ReplyHandler onReply) const {
    ByteBuffer message = StandardCodec::encodeMethodCall(MethodCall(method, arguments));
    if (!onReply) {
        m_messenger->send(m_name, std::move(message));
        return;
    }
    m_messenger->send(m_name, std::move(message), [onReply = std::move(onReply)](ByteView bytes) {
        onReply(MethodReply::fromEnvelope(bytes));
    });
}

namespace {

struct PendingCall {
    std::optional<MethodReply> reply;
    std::coroutine_handle<> waiter;
};

// Holds a plain pointer: the coroutine frame keeps the shared state alive. (A shared_ptr inside
// the co_await operand trips a g++ 12 bug that destroys the temporary twice.)
struct ReplyAwaiter {
    PendingCall* pending;
    bool await_ready() const noexcept { return pending->reply.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { pending->waiter = handle; }
    MethodReply await_resume() { return std::move(*pending->reply); }
};

std::shared_ptr<PendingCall> startCall(const MethodChannel& channel, const std::string& method,
                                       const EncodableValue& arguments) {
    auto pending = std::make_shared<PendingCall>();
    // Replies arrive from the event loop, never inside invokeMethod, so the awaiter is always in
    // place first; await_ready covers the other order anyway.
    channel.invokeMethod(method, arguments, MethodChannel::ReplyHandler([pending](MethodReply reply) {
                             pending->reply = std::move(reply);
                             if (auto waiter = std::exchange(pending->waiter, {}))
                                 waiter.resume();
                         }));
    return pending;
}

} // namespace

QCoro::Task<MethodReply> MethodChannel::call(std::string method, EncodableValue arguments) const {
    // Everything with non-trivial temporaries happens in a plain function, outside the coroutine.
    const std::shared_ptr<PendingCall> pending = startCall(*this, method, arguments);
    MethodReply reply = co_await ReplyAwaiter{pending.get()};
    co_return reply;
}

} // namespace zelvo::embedding
