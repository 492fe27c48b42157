#pragma once

#include "embedding/BinaryMessenger.h"
#include "embedding/MethodCall.h"
#include "embedding/MethodReply.h"
#include "embedding/MethodResult.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>

namespace zelvo::embedding {

// A named channel of method calls on one end of a messenger, encoded with the StandardCodec.
// The same class serves both sides: a plug-in sets a call handler and invokes methods towards the
// application ("onDownloadEvent"); the application calls a plug-in's methods and awaits the reply.
//
// The channel object is only a view of the messenger: destroying it leaves its handler registered,
// and several channel objects with the same name address the same handler.
class MethodChannel {
public:
    using MethodCallHandler =
        std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;
    using ReplyHandler = std::function<void(MethodReply reply)>;

    MethodChannel(BinaryMessenger* messenger, std::string name);

    const std::string& name() const { return m_name; }
    BinaryMessenger* messenger() const { return m_messenger; }

    // UI thread only. Each incoming call is decoded and handed to handler on the UI thread with a
    // result to answer (see MethodResult). An empty handler removes the current one; calls then
    // answer "not implemented".
    void setMethodCallHandler(MethodCallHandler handler) const;

    // Calls method on the other end. Safe from any thread. The answer goes to result (on the UI
    // thread); without a result the answer is not waited for.
    void invokeMethod(const std::string& method, const EncodableValue& arguments = EncodableValue(),
                      std::unique_ptr<MethodResult> result = nullptr) const;
    void invokeMethod(const std::string& method, const EncodableValue& arguments, ReplyHandler onReply) const;

    // UI thread only: calls method and resumes with the decoded answer.
    QCoro::Task<MethodReply> call(std::string method, EncodableValue arguments = EncodableValue()) const;

    // The receiving path on its own (what the registered handler does with each message): decodes
    // message and runs handler with a result that answers through reply. Bytes that are no method
    // call are answered with the error "MALFORMED_CALL" and never reach handler. Exposed for the
    // fuzzer and tests.
    static void dispatch(ByteView message, const MethodCallHandler& handler, BinaryReply reply);

private:
    BinaryMessenger* m_messenger;
    std::string m_name;
};

} // namespace zelvo::embedding
