#include "embedding/Messenger.h"

#include <QDebug>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <map>
#include <mutex>

namespace zelvo::embedding {

namespace detail {

enum Side { kApplication = 0, kPlugin = 1 };

class Endpoint final : public BinaryMessenger {
public:
    Endpoint(Messenger::State* state, Side side) : m_state(state), m_side(side) {}

    void send(const std::string& channel, ByteBuffer message, BinaryReply reply) const override;
    void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;

private:
    Messenger::State* m_state;
    Side m_side;
};

} // namespace detail

using detail::Endpoint;
using detail::kApplication;
using detail::kPlugin;
using detail::Side;

struct Messenger::State : std::enable_shared_from_this<Messenger::State> {
    explicit State(QObject* context) : context(context) {}

    // Queues fn for the UI thread's event loop. False (and fn dropped) once the hub is gone.
    bool post(std::function<void()> fn) {
        std::lock_guard lock(mutex);
        if (!alive)
            return false;
        QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
        return true;
    }

    // A reply function for one delivered message: any thread, first call only, carried to the UI
    // thread where the sender's callback runs.
    BinaryReply replyTo(BinaryReply senderCallback) {
        auto used = std::make_shared<std::atomic<bool>>(false);
        std::weak_ptr<State> weak = weak_from_this();
        return [weak, used, senderCallback = std::move(senderCallback)](ByteView bytes) {
            if (used->exchange(true)) {
                qDebug("Channel reply sent twice; the second one is ignored");
                return;
            }
            if (!senderCallback)
                return;
            const auto state = weak.lock();
            if (!state)
                return;
            ByteBuffer copy(bytes.begin(), bytes.end());
            state->post([senderCallback, copy = std::move(copy)]() { senderCallback(copy); });
        };
    }

    void deliver(Side to, const std::string& channel, const ByteBuffer& message, BinaryReply senderCallback) {
        BinaryReply reply = replyTo(std::move(senderCallback));
        const auto it = handlers[to].find(channel);
        if (it == handlers[to].end()) {
            reply(ByteView());
            return;
        }
        // A copy, so that a handler may replace or remove itself while it runs.
        const BinaryMessageHandler handler = it->second;
        handler(message, std::move(reply));
    }

    QObject* context;
    std::mutex mutex;
    bool alive = true;
    std::map<std::string, BinaryMessageHandler> handlers[2]; // UI thread only, by receiving side
    Endpoint ends[2] = {Endpoint(this, kApplication), Endpoint(this, kPlugin)};
};

namespace detail {

void Endpoint::send(const std::string& channel, ByteBuffer message, BinaryReply reply) const {
    const Side to = m_side == kApplication ? kPlugin : kApplication;
    std::weak_ptr<Messenger::State> weak = m_state->weak_from_this();
    m_state->post([weak, to, channel, message = std::move(message), reply = std::move(reply)]() mutable {
        if (const auto state = weak.lock())
            state->deliver(to, channel, message, std::move(reply));
    });
}

void Endpoint::setMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
    Q_ASSERT(QThread::currentThread() == m_state->context->thread());
    if (handler)
        m_state->handlers[m_side][channel] = std::move(handler);
    else
        m_state->handlers[m_side].erase(channel);
}

} // namespace detail

Messenger::Messenger(QObject* parent) : QObject(parent), m_state(std::make_shared<State>(this)) {}

Messenger::~Messenger() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->alive = false;
    }
    // Handlers may hold plug-in objects; let them go here, on the UI thread, rather than wherever
    // the last reply function happens to release the state.
    for (auto& handlers : m_state->handlers)
        handlers.clear();
}

BinaryMessenger* Messenger::pluginEnd() const {
    return &m_state->ends[kPlugin];
}

BinaryMessenger* Messenger::applicationEnd() const {
    return &m_state->ends[kApplication];
}

} // namespace zelvo::embedding
