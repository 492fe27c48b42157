#pragma once

#include "embedding/StandardCodec.h"

#include <functional>
#include <string>

namespace zelvo::embedding {

// Answers one message with the reply's bytes. May be called from any thread; only the first call
// counts. An empty reply means "not implemented".
using BinaryReply = std::function<void(ByteView reply)>;

// Receives the messages of one channel, on the UI thread.
using BinaryMessageHandler = std::function<void(ByteView message, BinaryReply reply)>;

// One end of the messenger: the plug-ins hold one end, the application the other. What one end
// sends reaches the handler registered under the same channel name on the other end.
class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;

    // Sends message to the other end's handler for channel. Safe from any thread; the handler runs
    // later on the UI thread, never inside this call. reply, if given, is called on the UI thread
    // with the answer; an empty answer means "not implemented" (also when nobody listens). A call
    // from the application end is answered even if the hub goes first (with an empty answer, as the
    // hub is destroyed); a plug-in's call is then dropped.
    virtual void send(const std::string& channel, ByteBuffer message, BinaryReply reply = nullptr) const = 0;

    // UI thread only. Replaces the handler for channel on this end; an empty handler removes it.
    virtual void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

} // namespace zelvo::embedding
