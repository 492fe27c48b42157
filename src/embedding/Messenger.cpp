#include "embedding/Messenger.h"

#include <QDebug>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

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

    // Keeps the sender's callback until its answer arrives, so that the hub can still answer it if
    // it goes first. Any thread.
    std::uint64_t await(Side from, BinaryReply senderCallback) {
        std::lock_guard lock(mutex);
        const std::uint64_t id = ++lastCallId;
        waiting.emplace(id, Waiting{from, std::move(senderCallback)});
        return id;
    }

    // UI thread: hands the answer to call id's sender, if it is still waiting.
    void answer(std::uint64_t id, ByteView bytes) {
        BinaryReply callback;
        {
            std::lock_guard lock(mutex);
            const auto it = waiting.find(id);
            if (it == waiting.end())
                return;
            callback = std::move(it->second.callback);
            waiting.erase(it);
        }
        callback(bytes);
    }

    // A reply function for one delivered message: any thread, first call only, carried to the UI
    // thread where the sender's callback runs.
    BinaryReply replyTo(std::optional<std::uint64_t> call) {
        auto used = std::make_shared<std::atomic<bool>>(false);
        std::weak_ptr<State> weak = weak_from_this();
        return [weak, used, call](ByteView bytes) {
            if (used->exchange(true)) {
                qDebug("Channel reply sent twice; the second one is ignored");
                return;
            }
            if (!call)
                return;
            const auto state = weak.lock();
            if (!state)
                return;
            ByteBuffer copy(bytes.begin(), bytes.end());
            state->post([weak, id = *call, copy = std::move(copy)]() {
                if (const auto state = weak.lock())
                    state->answer(id, copy);
            });
        };
    }

    void deliver(Side to, const std::string& channel, const ByteBuffer& message, std::optional<std::uint64_t> call) {
        BinaryReply reply = replyTo(call);
        const auto it = handlers[to].find(channel);
        if (it == handlers[to].end()) {
            reply(ByteView());
            return;
        }
        // A copy, so that a handler may replace or remove itself while it runs.
        const BinaryMessageHandler handler = it->second;
        handler(message, std::move(reply));
    }

    // UI thread, when the hub goes: the application's calls that were never answered are answered
    // now, with the empty answer of nobody listening, so that nothing in the application waits for
    // an answer forever. The plug-ins' callbacks are dropped unanswered: the plug-ins are gone.
    void closeCalls() {
        for (;;) {
            std::map<std::uint64_t, Waiting> unanswered;
            {
                std::lock_guard lock(mutex);
                unanswered.swap(waiting);
            }
            if (unanswered.empty())
                return;
            // An answered caller may send again; its call is answered on the next round.
            for (auto& [id, call] : unanswered)
                if (call.from == kApplication)
                    call.callback(ByteView());
        }
    }

    QObject* context;
    struct Waiting {
        Side from;
        BinaryReply callback;
    };

    std::mutex mutex;
    bool alive = true;
    std::uint64_t lastCallId = 0;               // under mutex
    std::map<std::uint64_t, Waiting> waiting;   // under mutex: calls sent with a callback, unanswered
    std::map<std::string, BinaryMessageHandler> handlers[2]; // UI thread only, by receiving side
    Endpoint ends[2] = {Endpoint(this, kApplication), Endpoint(this, kPlugin)};
};

namespace detail {

void Endpoint::send(const std::string& channel, ByteBuffer message, BinaryReply reply) const {
    const Side to = m_side == kApplication ? kPlugin : kApplication;
    std::optional<std::uint64_t> call;
    if (reply)
        call = m_state->await(m_side, std::move(reply));
    std::weak_ptr<Messenger::State> weak = m_state->weak_from_this();
    m_state->post([weak, to, channel, message = std::move(message), call]() {
        if (const auto state = weak.lock())
            state->deliver(to, channel, message, call);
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
    m_state->closeCalls();
}

BinaryMessenger* Messenger::pluginEnd() const {
    return &m_state->ends[kPlugin];
}

BinaryMessenger* Messenger::applicationEnd() const {
    return &m_state->ends[kApplication];
}

} // namespace zelvo::embedding

#include "moc_Messenger.cpp"
