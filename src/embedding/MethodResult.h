#pragma once

#include "embedding/EncodableValue.h"
#include "embedding/MethodReply.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace zelvo::embedding {

// The pending answer to one method call. A handler answers it exactly once, with success, error or
// notImplemented, now or later and from any thread (the answer is carried to the UI thread).
//
// - A second answer is ignored and leaves one line on the debug output.
// - A result that is destroyed unanswered answers by itself, with the error "NO_REPLY"
//   (MethodReply::kNoReplyCode) and the message "Method handler finished without answering": an
//   error rather than "not implemented", because the method did exist and the caller should see
//   that something went wrong inside it. (MethodResultFunctions, used for calls towards the
//   application, has no one to tell and simply drops.)
class MethodResult {
public:
    virtual ~MethodResult() = default;

    MethodResult(const MethodResult&) = delete;
    MethodResult& operator=(const MethodResult&) = delete;

    void success(const EncodableValue& result = EncodableValue());
    void error(const std::string& code, const std::string& message = {},
               const std::optional<EncodableValue>& details = std::nullopt);
    void notImplemented();

    // True once an answer was given (by anyone, on any thread).
    bool isAnswered() const { return m_answered.load(); }

protected:
    MethodResult() = default;

    // Called exactly once, on the thread that answered.
    virtual void deliver(MethodReply reply) = 0;

    // For destructors of subclasses: gives reply unless an answer was already given.
    void answerIfUnanswered(MethodReply reply);

private:
    void answer(MethodReply reply);

    std::atomic<bool> m_answered{false};
};

// A result that hands the answer to a callback, e.g. for a call the plug-in makes towards the
// application. The callback runs on the thread that answers; unanswered, nothing is called.
class MethodResultFunctions final : public MethodResult {
public:
    using Callback = std::function<void(MethodReply)>;
    explicit MethodResultFunctions(Callback callback) : m_callback(std::move(callback)) {}

protected:
    void deliver(MethodReply reply) override {
        if (m_callback)
            m_callback(std::move(reply));
    }

private:
    Callback m_callback;
};

} // namespace zelvo::embedding
