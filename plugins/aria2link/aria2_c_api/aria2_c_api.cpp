// libaria2_c_api over libaria2's C++ API.
//
// Design of the thread hand-off
// -----------------------------
// libaria2 allows one thread in a session at a time, and an idle single pass blocks about a second
// in its poll without noticing anything but its own sockets. The rule here is simple: only the
// holder of a session's engine lock may call into libaria2 for that session.
//
// - aria2_run takes the engine lock for its whole duration (it is called on engine threads, which
//   may wait). It drives libaria2 one pass at a time (RUN_ONCE), and after every pass it executes
//   the calls that other threads queued, publishes a snapshot, and then delivers the download
//   events of that pass to the caller's callback, on its own thread.
// - Reads from any thread (download handles and their getters, the global stat, the global options,
//   the active downloads) are answered from the latest snapshot: an immutable structure swapped
//   under a mutex that is held only to copy a shared pointer. A read never waits for the engine.
//   The snapshot is republished after every pass that executed calls or saw events (so a caller
//   reads its own writes, and a completion event is never seen before the completed status), and
//   at most every kPublishInterval otherwise. Finished downloads do not change; they are re-read
//   only once a second, to notice that the engine dropped them.
// - Writes (add, pause, unpause, remove, change position/option, shutdown) need the engine's return
//   code. While no aria2_run is in progress the calling thread takes the engine lock and calls
//   libaria2 itself. While one is, the call is queued and the engine is woken: the session runs
//   libaria2's RPC listener on a random loopback port with a random secret that nothing keeps, and
//   a non-blocking connect to that port makes the engine's poll return at once (the connection is
//   closed without a request). The caller then waits only for the rest of the current pass, which
//   is short unless libaria2 is in the middle of a long piece of work (an integrity check).
// - The few rare reads that need live engine state (a download's options and BitTorrent meta info,
//   a download not yet in the snapshot) travel like writes.
// - A download handle handed out here is a copy of the snapshot entry, never libaria2's handle, so
//   it survives later passes and may be used from any thread.
//
// Because the listener keeps libaria2's loop alive, "no keep running" is carried out here: when
// such a session has nothing left to do, it is shut down gracefully, as libaria2 would end it.

#include "aria2_c_api.h"

#include <aria2/aria2.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using aria2::A2Gid;

constexpr auto kPublishInterval = std::chrono::milliseconds(20);
constexpr auto kFinishedSweepInterval = std::chrono::seconds(1);
constexpr int kSessionAttempts = 5;
// Never handed out: it guards the wake-up listener.
constexpr std::string_view kSecretOption = "rpc-secret";

struct DownloadData {
    int status = 0;
    int64_t totalLength = 0;
    int64_t completedLength = 0;
    int64_t uploadLength = 0;
    int downloadSpeed = 0;
    int uploadSpeed = 0;
    std::string infoHash;
    int64_t pieceLength = 0;
    int numPieces = 0;
    int connections = 0;
    int errorCode = 0;
    std::vector<A2Gid> followedBy;
    A2Gid following = 0;
    A2Gid belongsTo = 0;
    std::string dir;
    int numFiles = 0;
    std::vector<aria2::FileData> files;
};

using DownloadPtr = std::shared_ptr<const DownloadData>;

struct Snapshot {
    std::unordered_map<A2Gid, DownloadPtr> downloads;
    std::vector<A2Gid> active;
    aria2::GlobalStat stat{};
    std::shared_ptr<const aria2::KeyVals> globalOptions;
};

bool isFinished(int status) {
    return status == aria2::DOWNLOAD_COMPLETE || status == aria2::DOWNLOAD_ERROR ||
           status == aria2::DOWNLOAD_REMOVED;
}

// A call queued for the engine thread.
struct Task {
    std::function<void()> work;
    bool done = false; // guarded by the session's queue mutex
};

} // namespace

struct aria2_session {
    aria2::Session* engine = nullptr;
    aria2_session_config_t config{};
    uint16_t wakePort = 0;

    // Held by whoever calls into libaria2 for this session.
    std::mutex engineMutex;

    // Queue of calls for the engine; runners counts the aria2_run calls in progress (or about to
    // take the engine lock). While runners > 0, other threads queue instead of locking.
    std::mutex queueMutex;
    std::condition_variable queueDone;
    std::deque<Task*> queue;
    int runners = 0;

    // Set by a waker, cleared by the engine after each pass: one outstanding wake-up is enough.
    std::atomic<bool> wakePending{false};

    // Engine-lock state.
    std::unordered_set<A2Gid> tracked;
    std::unordered_map<A2Gid, DownloadPtr> finished;
    std::vector<std::pair<int, A2Gid>> pendingEvents;
    bool dirty = true;
    bool globalOptionsDirty = true;
    bool autoShutdownDone = false;
    Clock::time_point lastPublish{};
    Clock::time_point lastSweep{};
    std::shared_ptr<const aria2::KeyVals> globalOptions;

    std::mutex snapshotMutex;
    std::shared_ptr<const Snapshot> snapshot; // guarded by snapshotMutex
};

struct aria2_download_handle {
    aria2_session* session;
    A2Gid gid;
    DownloadPtr data;
};

namespace {

// The session whose engine lock this thread holds (for calls made from inside a callback).
thread_local aria2_session* t_engineOwner = nullptr;

class OwnerScope {
public:
    explicit OwnerScope(aria2_session* s) : m_previous(t_engineOwner) { t_engineOwner = s; }
    ~OwnerScope() { t_engineOwner = m_previous; }
    OwnerScope(const OwnerScope&) = delete;
    OwnerScope& operator=(const OwnerScope&) = delete;

private:
    aria2_session* m_previous;
};

char* copyString(std::string_view text) {
    auto* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out)
        return nullptr;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

template <typename T> T* allocArray(size_t count) {
    if (count == 0)
        return nullptr;
    return static_cast<T*>(std::calloc(count, sizeof(T)));
}

aria2::KeyVals toKeyVals(const aria2_key_val_t* options, size_t count) {
    aria2::KeyVals out;
    if (!options)
        return out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (options[i].key)
            out.emplace_back(options[i].key, options[i].value ? options[i].value : "");
    }
    return out;
}

std::vector<std::string> toStrings(const char* const* items, size_t count) {
    std::vector<std::string> out;
    if (!items)
        return out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i)
        out.emplace_back(items[i] ? items[i] : "");
    return out;
}

aria2::KeyVals withoutSecret(aria2::KeyVals options) {
    std::erase_if(options, [](const auto& kv) { return kv.first == kSecretOption; });
    return options;
}

// Hands out a key-value list; returns false when memory ran out (nothing is handed out then).
bool exportKeyVals(const aria2::KeyVals& in, aria2_key_val_t** out, size_t* count) {
    *out = nullptr;
    *count = 0;
    if (in.empty())
        return true;
    auto* array = allocArray<aria2_key_val_t>(in.size());
    if (!array)
        return false;
    for (size_t i = 0; i < in.size(); ++i) {
        array[i].key = copyString(in[i].first);
        array[i].value = copyString(in[i].second);
        if (!array[i].key || !array[i].value) {
            aria2_free_key_vals(array, i + 1);
            return false;
        }
    }
    *out = array;
    *count = in.size();
    return true;
}

bool exportGids(const std::vector<A2Gid>& in, aria2_gid_t** out, size_t* count) {
    if (out)
        *out = nullptr;
    if (count)
        *count = 0;
    if (!out || !count)
        return false;
    if (in.empty())
        return true;
    auto* array = allocArray<aria2_gid_t>(in.size());
    if (!array)
        return false;
    std::copy(in.begin(), in.end(), array);
    *out = array;
    *count = in.size();
    return true;
}

std::optional<DownloadData> readDownload(aria2::Session* engine, A2Gid gid) {
    aria2::DownloadHandle* handle = aria2::getDownloadHandle(engine, gid);
    if (!handle)
        return std::nullopt;
    DownloadData d;
    d.status = handle->getStatus();
    d.totalLength = handle->getTotalLength();
    d.completedLength = handle->getCompletedLength();
    d.uploadLength = handle->getUploadLength();
    d.downloadSpeed = handle->getDownloadSpeed();
    d.uploadSpeed = handle->getUploadSpeed();
    d.infoHash = handle->getInfoHash();
    d.pieceLength = static_cast<int64_t>(handle->getPieceLength());
    d.numPieces = handle->getNumPieces();
    d.connections = handle->getConnections();
    d.errorCode = handle->getErrorCode();
    d.followedBy = handle->getFollowedBy();
    d.following = handle->getFollowing();
    d.belongsTo = handle->getBelongsTo();
    d.dir = handle->getDir();
    d.files = handle->getFiles();
    d.numFiles = static_cast<int>(d.files.size());
    aria2::deleteDownloadHandle(handle);
    return d;
}

// Engine lock held. Rebuilds the snapshot when something changed or it is due.
void publish(aria2_session* s, bool force) {
    const auto now = Clock::now();
    if (!force && !s->dirty && now - s->lastPublish < kPublishInterval)
        return;
    auto snap = std::make_shared<Snapshot>();
    snap->stat = aria2::getGlobalStat(s->engine);
    snap->active = aria2::getActiveDownload(s->engine);
    for (A2Gid gid : snap->active)
        s->tracked.insert(gid);

    const bool sweep = now - s->lastSweep >= kFinishedSweepInterval;
    if (sweep)
        s->lastSweep = now;
    std::vector<A2Gid> related;
    for (auto it = s->tracked.begin(); it != s->tracked.end();) {
        const A2Gid gid = *it;
        if (!sweep) {
            if (auto f = s->finished.find(gid); f != s->finished.end()) {
                snap->downloads.emplace(gid, f->second);
                ++it;
                continue;
            }
        }
        std::optional<DownloadData> data = readDownload(s->engine, gid);
        if (!data) {
            s->finished.erase(gid);
            it = s->tracked.erase(it);
            continue;
        }
        related.insert(related.end(), data->followedBy.begin(), data->followedBy.end());
        if (data->following)
            related.push_back(data->following);
        if (data->belongsTo)
            related.push_back(data->belongsTo);
        auto entry = std::make_shared<const DownloadData>(std::move(*data));
        if (isFinished(entry->status))
            s->finished[gid] = entry;
        else
            s->finished.erase(gid);
        snap->downloads.emplace(gid, std::move(entry));
        ++it;
    }
    // Downloads that another one created show up in the next snapshot.
    bool more = false;
    for (A2Gid gid : related)
        more |= s->tracked.insert(gid).second;

    if (s->globalOptionsDirty || !s->globalOptions) {
        s->globalOptions =
            std::make_shared<const aria2::KeyVals>(withoutSecret(aria2::getGlobalOptions(s->engine)));
        s->globalOptionsDirty = false;
    }
    snap->globalOptions = s->globalOptions;

    {
        std::lock_guard lock(s->snapshotMutex);
        s->snapshot = std::move(snap);
    }
    s->lastPublish = now;
    s->dirty = more;
}

std::shared_ptr<const Snapshot> currentSnapshot(aria2_session* s) {
    std::lock_guard lock(s->snapshotMutex);
    return s->snapshot;
}

void wake(aria2_session* s) {
    if (s->wakePending.exchange(true))
        return;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        s->wakePending = false;
        return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(s->wakePort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A loopback connect is accepted into the listener's queue within the call; closing right away
    // is enough to make the listener readable.
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
}

// Engine lock held. Runs queued calls until the queue is empty. When lastRun is set, also ends this
// runner's turn atomically with the queue found empty, so that nothing is queued for a runner
// that is gone.
void drainQueue(aria2_session* s, bool lastRun = false) {
    for (;;) {
        std::deque<Task*> batch;
        {
            std::lock_guard lock(s->queueMutex);
            if (s->queue.empty()) {
                if (lastRun)
                    --s->runners;
                return;
            }
            batch.swap(s->queue);
        }
        for (Task* task : batch)
            task->work();
        s->dirty = true;
        // What the calls changed (a download to start, a pause) is acted on in the next pass; do
        // not let that pass sleep in its poll first.
        wake(s);
        {
            // Republish before anyone is told that their call is done: they read their own writes.
            publish(s, true);
            std::lock_guard lock(s->queueMutex);
            for (Task* task : batch)
                task->done = true;
        }
        s->queueDone.notify_all();
    }
}

// Runs fn with the engine lock: directly when no engine thread is in aria2_run, otherwise on the
// engine thread (woken at once), waiting for the result.
template <typename Fn> auto withEngine(aria2_session* s, Fn&& fn) -> decltype(fn()) {
    using Result = decltype(fn());
    if (t_engineOwner == s)
        return fn();
    for (;;) {
        std::unique_lock queueLock(s->queueMutex);
        if (s->runners == 0) {
            std::unique_lock engineLock(s->engineMutex, std::try_to_lock);
            if (!engineLock.owns_lock()) {
                // Another thread is making a direct call; it is short.
                queueLock.unlock();
                std::this_thread::yield();
                continue;
            }
            queueLock.unlock();
            OwnerScope owner(s);
            // The next pass of a later aria2_run should act on this call without sleeping first.
            if constexpr (std::is_void_v<Result>) {
                fn();
                s->dirty = true;
                publish(s, true);
                wake(s);
                return;
            } else {
                Result result = fn();
                s->dirty = true;
                publish(s, true);
                wake(s);
                return result;
            }
        }
        std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
        std::exception_ptr error;
        Task task;
        // Runs on the engine thread; whatever it throws is rethrown to the caller.
        task.work = [&] {
            try {
                if constexpr (std::is_void_v<Result>) {
                    fn();
                    result = true;
                } else {
                    result = fn();
                }
            } catch (...) {
                error = std::current_exception();
            }
        };
        s->queue.push_back(&task);
        queueLock.unlock();
        wake(s);
        queueLock.lock();
        s->queueDone.wait(queueLock, [&] { return task.done; });
        if (error)
            std::rethrow_exception(error);
        if constexpr (!std::is_void_v<Result>)
            return std::move(*result);
        else
            return;
    }
}

int engineCallback(aria2::Session*, aria2::DownloadEvent event, A2Gid gid, void* userData) {
    auto* s = static_cast<aria2_session*>(userData);
    s->pendingEvents.emplace_back(static_cast<int>(event), gid);
    s->tracked.insert(gid);
    s->dirty = true;
    return 0;
}

// Engine lock held, on the thread inside aria2_run.
void deliverEvents(aria2_session* s) {
    if (s->pendingEvents.empty())
        return;
    std::vector<std::pair<int, A2Gid>> events;
    events.swap(s->pendingEvents);
    if (!s->config.download_event_callback)
        return;
    for (const auto& [event, gid] : events)
        s->config.download_event_callback(s, event, gid, s->config.user_data);
}

// A session without keep running ends when nothing is left, as libaria2 would end it without the
// wake-up listener.
void endWhenIdle(aria2_session* s) {
    if (s->config.keep_running || s->autoShutdownDone)
        return;
    const aria2::GlobalStat stat = aria2::getGlobalStat(s->engine);
    if (stat.numActive == 0 && stat.numWaiting == 0) {
        s->autoShutdownDone = true;
        aria2::shutdown(s->engine, false);
        wake(s);
    }
}

uint16_t pickLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

std::string randomSecret() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0)
            return {};
        got += size_t(n);
    }
    std::string out;
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

bool isReservedOption(const std::string& key) {
    return key == "enable-rpc" || key.rfind("rpc-", 0) == 0 || key == "no-conf" || key == "conf-path";
}

} // namespace

extern "C" {

// libaria2 1.36 cannot start again once its libraryDeinit has run: the next sessionNew reads freed
// option tables and crashes. So its global state is set up by the first successful init of the
// process and left to the end of the process; init and deinit here only keep count.
namespace {
std::mutex g_libraryMutex;
bool g_libraryStarted = false;
int g_libraryUsers = 0;
} // namespace

int32_t aria2_library_init(void) {
    std::lock_guard lock(g_libraryMutex);
    if (!g_libraryStarted) {
        try {
            const int rv = aria2::libraryInit();
            if (rv != 0)
                return rv;
        } catch (const std::exception&) {
            return -1;
        }
        g_libraryStarted = true;
    }
    ++g_libraryUsers;
    return 0;
}

int32_t aria2_library_deinit(void) {
    std::lock_guard lock(g_libraryMutex);
    if (g_libraryUsers == 0)
        return -1;
    --g_libraryUsers;
    return 0;
}

void aria2_session_config_init(aria2_session_config_t* config) {
    if (!config)
        return;
    // libaria2's own default installs process-wide signal handlers; a library must not.
    config->keep_running = 0;
    config->use_signal_handler = 0;
    config->download_event_callback = nullptr;
    config->user_data = nullptr;
}

aria2_session_t* aria2_session_new(const aria2_key_val_t* options, size_t option_count,
                                   const aria2_session_config_t* config) {
    if (!config)
        return nullptr;
    {
        // libaria2 must be initialised first; a session without it would crash inside libaria2.
        std::lock_guard lock(g_libraryMutex);
        if (g_libraryUsers == 0)
            return nullptr;
    }
    try {
        auto s = std::make_unique<aria2_session>();
        s->config = *config;

        aria2::KeyVals base{{"no-netrc", "true"}};
        for (auto& kv : toKeyVals(options, option_count)) {
            if (!isReservedOption(kv.first))
                base.push_back(std::move(kv));
        }
        aria2::SessionConfig engineConfig;
        engineConfig.keepRunning = config->keep_running != 0;
        engineConfig.useSignalHandler = config->use_signal_handler != 0;
        engineConfig.downloadEventCallback = &engineCallback;
        engineConfig.userData = s.get();

        // The port may be taken between picking and binding; libaria2 then refuses the session.
        for (int attempt = 0; attempt < kSessionAttempts && !s->engine; ++attempt) {
            const uint16_t port = pickLoopbackPort();
            std::string secret = randomSecret();
            if (port == 0 || secret.empty())
                return nullptr;
            aria2::KeyVals all = base;
            all.insert(all.end(), {{"no-conf", "true"},
                                   {"enable-rpc", "true"},
                                   {"rpc-listen-all", "false"},
                                   {"rpc-listen-port", std::to_string(port)},
                                   {std::string(kSecretOption), secret}});
            s->wakePort = port;
            std::lock_guard lock(s->engineMutex);
            OwnerScope owner(s.get());
            s->engine = aria2::sessionNew(all, engineConfig);
            if (s->engine)
                publish(s.get(), true);
        }
        return s->engine ? s.release() : nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

int32_t aria2_session_final(aria2_session_t* session) {
    if (!session)
        return -1;
    int rv = -1;
    {
        std::lock_guard lock(session->engineMutex);
        OwnerScope owner(session);
        drainQueue(session);
        try {
            rv = aria2::sessionFinal(session->engine);
        } catch (const std::exception&) {
            rv = -1;
        }
        session->engine = nullptr;
    }
    delete session;
    return rv;
}

namespace {
std::mutex g_passHookMutex;
aria2_pass_hook_t g_passHook = nullptr; // guarded by g_passHookMutex
void* g_passHookData = nullptr;

void runPassHook() {
    aria2_pass_hook_t hook;
    void* data;
    {
        std::lock_guard lock(g_passHookMutex);
        hook = g_passHook;
        data = g_passHookData;
    }
    if (hook)
        hook(data);
}
} // namespace

void aria2_set_pass_hook(aria2_pass_hook_t hook, void* user_data) {
    std::lock_guard lock(g_passHookMutex);
    g_passHook = hook;
    g_passHookData = user_data;
}

int32_t aria2_run(aria2_session_t* session, int32_t mode) {
    if (!session || (mode != ARIA2_RUN_DEFAULT && mode != ARIA2_RUN_ONCE))
        return -1;
    {
        std::lock_guard lock(session->queueMutex);
        ++session->runners;
    }
    std::lock_guard engineLock(session->engineMutex);
    OwnerScope owner(session);
    int rv = -1;
    try {
        drainQueue(session);
        for (;;) {
            rv = aria2::run(session->engine, aria2::RUN_ONCE);
            session->wakePending = false;
            runPassHook();
            drainQueue(session);
            if (rv == 1)
                endWhenIdle(session);
            publish(session, !session->pendingEvents.empty());
            deliverEvents(session);
            // A session ending by itself (no keep running, nothing left) finishes within this call,
            // as libaria2 would have ended it in one pass.
            if (rv != 1 || (mode == ARIA2_RUN_ONCE && !session->autoShutdownDone))
                break;
        }
    } catch (const std::exception&) {
        rv = -1;
    }
    drainQueue(session, true);
    publish(session, true);
    return rv;
}

int32_t aria2_shutdown(aria2_session_t* session, int32_t force) {
    if (!session)
        return -1;
    return withEngine(session, [&] {
        const int rv = aria2::shutdown(session->engine, force != 0);
        // Let the next pass start winding down now instead of after its poll.
        wake(session);
        return rv;
    });
}

char* aria2_gid_to_hex(aria2_gid_t gid) {
    try {
        return copyString(aria2::gidToHex(gid));
    } catch (const std::exception&) {
        return nullptr;
    }
}

aria2_gid_t aria2_hex_to_gid(const char* hex) {
    if (!hex)
        return 0;
    try {
        return aria2::hexToGid(hex);
    } catch (const std::exception&) {
        return 0;
    }
}

int32_t aria2_add_uri(aria2_session_t* session, aria2_gid_t* gid, const char* const* uris, size_t uri_count,
                      const aria2_key_val_t* options, size_t option_count, int32_t position) {
    if (!session)
        return -1;
    try {
        const std::vector<std::string> list = toStrings(uris, uri_count);
        const aria2::KeyVals opts = toKeyVals(options, option_count);
        A2Gid out = 0;
        const int rv = withEngine(session, [&] {
            const int r = aria2::addUri(session->engine, &out, list, opts, position);
            // libaria2 answers 0 without creating anything when no URI is usable (an empty list);
            // handing out gid 0 as a new download would be a lie.
            if (r == 0 && out == 0)
                return -1;
            if (r == 0)
                session->tracked.insert(out);
            return r;
        });
        if (gid)
            *gid = rv == 0 ? out : 0;
        return rv;
    } catch (const std::exception&) {
        return -1;
    }
}

int32_t aria2_add_torrent(aria2_session_t* session, aria2_gid_t* gid, const char* torrent_file,
                          const char* const* webseed_uris, size_t webseed_count,
                          const aria2_key_val_t* options, size_t option_count, int32_t position) {
    if (!session)
        return -1;
    try {
        const std::string file = torrent_file ? torrent_file : "";
        const std::vector<std::string> seeds = toStrings(webseed_uris, webseed_count);
        const aria2::KeyVals opts = toKeyVals(options, option_count);
        A2Gid out = 0;
        const int rv = withEngine(session, [&] {
            const int r = aria2::addTorrent(session->engine, &out, file, seeds, opts, position);
            if (r == 0)
                session->tracked.insert(out);
            return r;
        });
        if (gid)
            *gid = rv == 0 ? out : 0;
        return rv;
    } catch (const std::exception&) {
        return -1;
    }
}

int32_t aria2_add_torrent_simple(aria2_session_t* session, aria2_gid_t* gid, const char* torrent_file,
                                 const aria2_key_val_t* options, size_t option_count, int32_t position) {
    if (!session)
        return -1;
    try {
        const std::string file = torrent_file ? torrent_file : "";
        const aria2::KeyVals opts = toKeyVals(options, option_count);
        A2Gid out = 0;
        const int rv = withEngine(session, [&] {
            const int r = aria2::addTorrent(session->engine, &out, file, opts, position);
            if (r == 0)
                session->tracked.insert(out);
            return r;
        });
        if (gid)
            *gid = rv == 0 ? out : 0;
        return rv;
    } catch (const std::exception&) {
        return -1;
    }
}

int32_t aria2_add_metalink(aria2_session_t* session, aria2_gid_t** gids, size_t* gid_count,
                           const char* metalink_file, const aria2_key_val_t* options, size_t option_count,
                           int32_t position) {
    if (gids)
        *gids = nullptr;
    if (gid_count)
        *gid_count = 0;
    if (!session)
        return -1;
    try {
        const std::string file = metalink_file ? metalink_file : "";
        const aria2::KeyVals opts = toKeyVals(options, option_count);
        std::vector<A2Gid> out;
        const int rv = withEngine(session, [&] {
            const int r = aria2::addMetalink(session->engine, &out, file, opts, position);
            session->tracked.insert(out.begin(), out.end());
            return r == 0 && out.empty() ? -1 : r;
        });
        if (gids && gid_count && !exportGids(out, gids, gid_count))
            return -1;
        return rv;
    } catch (const std::exception&) {
        return -1;
    }
}

int32_t aria2_get_active_download(aria2_session_t* session, aria2_gid_t** gids, size_t* count) {
    if (gids)
        *gids = nullptr;
    if (count)
        *count = 0;
    if (!session)
        return -1;
    try {
        const auto snap = currentSnapshot(session);
        return exportGids(snap->active, gids, count) ? 0 : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

int32_t aria2_remove_download(aria2_session_t* session, aria2_gid_t gid, int32_t force) {
    if (!session)
        return -1;
    return withEngine(session, [&] { return aria2::removeDownload(session->engine, gid, force != 0); });
}

int32_t aria2_pause_download(aria2_session_t* session, aria2_gid_t gid, int32_t force) {
    if (!session)
        return -1;
    return withEngine(session, [&] { return aria2::pauseDownload(session->engine, gid, force != 0); });
}

int32_t aria2_unpause_download(aria2_session_t* session, aria2_gid_t gid) {
    if (!session)
        return -1;
    return withEngine(session, [&] { return aria2::unpauseDownload(session->engine, gid); });
}

int32_t aria2_change_position(aria2_session_t* session, aria2_gid_t gid, int32_t pos, int32_t how) {
    if (!session || how < aria2::OFFSET_MODE_SET || how > aria2::OFFSET_MODE_END)
        return -1;
    return withEngine(session, [&] {
        return aria2::changePosition(session->engine, gid, pos, static_cast<aria2::OffsetMode>(how));
    });
}

int32_t aria2_change_option(aria2_session_t* session, aria2_gid_t gid, const aria2_key_val_t* options,
                            size_t option_count) {
    if (!session)
        return -1;
    try {
        const aria2::KeyVals opts = toKeyVals(options, option_count);
        return withEngine(session, [&] { return aria2::changeOption(session->engine, gid, opts); });
    } catch (const std::exception&) {
        return -1;
    }
}

int32_t aria2_change_global_option(aria2_session_t* session, const aria2_key_val_t* options,
                                   size_t option_count) {
    if (!session)
        return -1;
    try {
        aria2::KeyVals opts = toKeyVals(options, option_count);
        // The wake-up listener is ours.
        std::erase_if(opts, [](const auto& kv) { return isReservedOption(kv.first); });
        return withEngine(session, [&] {
            session->globalOptionsDirty = true;
            return aria2::changeGlobalOption(session->engine, opts);
        });
    } catch (const std::exception&) {
        return -1;
    }
}

char* aria2_get_global_option(aria2_session_t* session, const char* name) {
    if (!session || !name)
        return nullptr;
    try {
        const auto snap = currentSnapshot(session);
        for (const auto& [key, value] : *snap->globalOptions) {
            if (key == name)
                return copyString(value);
        }
        return nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

int32_t aria2_get_global_options(aria2_session_t* session, aria2_key_val_t** options, size_t* count) {
    if (options)
        *options = nullptr;
    if (count)
        *count = 0;
    if (!session || !options || !count)
        return -1;
    try {
        const auto snap = currentSnapshot(session);
        return exportKeyVals(*snap->globalOptions, options, count) ? 0 : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

aria2_global_stat_t aria2_get_global_stat(aria2_session_t* session) {
    aria2_global_stat_t out{};
    if (!session)
        return out;
    const auto snap = currentSnapshot(session);
    out.download_speed = snap->stat.downloadSpeed;
    out.upload_speed = snap->stat.uploadSpeed;
    out.num_active = snap->stat.numActive;
    out.num_waiting = snap->stat.numWaiting;
    out.num_stopped = snap->stat.numStopped;
    return out;
}

aria2_download_handle_t* aria2_get_download_handle(aria2_session_t* session, aria2_gid_t gid) {
    if (!session || gid == 0)
        return nullptr;
    try {
        DownloadPtr data;
        {
            const auto snap = currentSnapshot(session);
            if (auto it = snap->downloads.find(gid); it != snap->downloads.end())
                data = it->second;
        }
        if (!data) {
            // Not one we know of (yet): ask the engine, and keep it in the snapshot from now on.
            data = withEngine(session, [&]() -> DownloadPtr {
                std::optional<DownloadData> d = readDownload(session->engine, gid);
                if (!d)
                    return nullptr;
                session->tracked.insert(gid);
                return std::make_shared<const DownloadData>(std::move(*d));
            });
        }
        if (!data)
            return nullptr;
        return new aria2_download_handle{session, gid, std::move(data)};
    } catch (const std::exception&) {
        return nullptr;
    }
}

aria2_download_handle_t* aria2_peek_download_handle(aria2_session_t* session, aria2_gid_t gid) {
    if (!session || gid == 0)
        return nullptr;
    try {
        const auto snap = currentSnapshot(session);
        const auto it = snap->downloads.find(gid);
        if (it == snap->downloads.end())
            return nullptr;
        return new aria2_download_handle{session, gid, it->second};
    } catch (const std::exception&) {
        return nullptr;
    }
}

void aria2_delete_download_handle(aria2_download_handle_t* handle) {
    delete handle;
}

int32_t aria2_download_handle_get_status(aria2_download_handle_t* handle) {
    return handle ? handle->data->status : -1;
}

int64_t aria2_download_handle_get_total_length(aria2_download_handle_t* handle) {
    return handle ? handle->data->totalLength : 0;
}

int64_t aria2_download_handle_get_completed_length(aria2_download_handle_t* handle) {
    return handle ? handle->data->completedLength : 0;
}

int64_t aria2_download_handle_get_upload_length(aria2_download_handle_t* handle) {
    return handle ? handle->data->uploadLength : 0;
}

int32_t aria2_download_handle_get_download_speed(aria2_download_handle_t* handle) {
    return handle ? handle->data->downloadSpeed : 0;
}

int32_t aria2_download_handle_get_upload_speed(aria2_download_handle_t* handle) {
    return handle ? handle->data->uploadSpeed : 0;
}

aria2_binary_t aria2_download_handle_get_info_hash(aria2_download_handle_t* handle) {
    aria2_binary_t out{nullptr, 0};
    if (!handle || handle->data->infoHash.empty())
        return out;
    const std::string& hash = handle->data->infoHash;
    out.data = static_cast<uint8_t*>(std::malloc(hash.size()));
    if (out.data) {
        std::memcpy(out.data, hash.data(), hash.size());
        out.length = hash.size();
    }
    return out;
}

int64_t aria2_download_handle_get_piece_length(aria2_download_handle_t* handle) {
    return handle ? handle->data->pieceLength : 0;
}

int32_t aria2_download_handle_get_num_pieces(aria2_download_handle_t* handle) {
    return handle ? handle->data->numPieces : 0;
}

int32_t aria2_download_handle_get_connections(aria2_download_handle_t* handle) {
    return handle ? handle->data->connections : 0;
}

int32_t aria2_download_handle_get_error_code(aria2_download_handle_t* handle) {
    return handle ? handle->data->errorCode : 0;
}

int32_t aria2_download_handle_get_followed_by(aria2_download_handle_t* handle, aria2_gid_t** gids,
                                              size_t* count) {
    if (!handle) {
        exportGids({}, gids, count);
        return -1;
    }
    return exportGids(handle->data->followedBy, gids, count) ? 0 : -1;
}

aria2_gid_t aria2_download_handle_get_following(aria2_download_handle_t* handle) {
    return handle ? handle->data->following : 0;
}

aria2_gid_t aria2_download_handle_get_belongs_to(aria2_download_handle_t* handle) {
    return handle ? handle->data->belongsTo : 0;
}

char* aria2_download_handle_get_dir(aria2_download_handle_t* handle) {
    return handle ? copyString(handle->data->dir) : nullptr;
}

int32_t aria2_download_handle_get_num_files(aria2_download_handle_t* handle) {
    return handle ? handle->data->numFiles : 0;
}

int32_t aria2_download_handle_get_files(aria2_download_handle_t* handle, aria2_file_data_t** files,
                                        size_t* count) {
    if (files)
        *files = nullptr;
    if (count)
        *count = 0;
    if (!handle || !files || !count)
        return -1;
    const auto& in = handle->data->files;
    if (in.empty())
        return 0;
    auto* array = allocArray<aria2_file_data_t>(in.size());
    if (!array)
        return -1;
    for (size_t i = 0; i < in.size(); ++i) {
        aria2_file_data_t& f = array[i];
        f.index = in[i].index;
        f.path = copyString(in[i].path);
        f.length = in[i].length;
        f.completed_length = in[i].completedLength;
        f.selected = in[i].selected ? 1 : 0;
        f.uris = allocArray<aria2_uri_data_t>(in[i].uris.size());
        bool ok = f.path && (f.uris || in[i].uris.empty());
        if (f.uris) {
            f.num_uris = in[i].uris.size();
            for (size_t u = 0; u < f.num_uris; ++u) {
                f.uris[u].uri = copyString(in[i].uris[u].uri);
                f.uris[u].status = in[i].uris[u].status;
                ok = ok && f.uris[u].uri;
            }
        }
        if (!ok) {
            aria2_free_file_data_array(array, i + 1);
            return -1;
        }
    }
    *files = array;
    *count = in.size();
    return 0;
}

aria2_bt_meta_info_data_t aria2_download_handle_get_bt_meta_info(aria2_download_handle_t* handle) {
    aria2_bt_meta_info_data_t out{};
    if (!handle)
        return out;
    try {
        aria2_session* s = handle->session;
        const A2Gid gid = handle->gid;
        const aria2::BtMetaInfoData info = withEngine(s, [&] {
            aria2::BtMetaInfoData data{};
            if (aria2::DownloadHandle* h = aria2::getDownloadHandle(s->engine, gid)) {
                data = h->getBtMetaInfo();
                aria2::deleteDownloadHandle(h);
            }
            return data;
        });
        out.comment = copyString(info.comment);
        out.name = copyString(info.name);
        out.creation_date = static_cast<int64_t>(info.creationDate);
        out.mode = static_cast<int32_t>(info.mode);
        out.announce_list = allocArray<aria2_announce_tier_t>(info.announceList.size());
        if (out.announce_list) {
            out.num_tiers = info.announceList.size();
            for (size_t t = 0; t < out.num_tiers; ++t) {
                const auto& tier = info.announceList[t];
                out.announce_list[t].uris = allocArray<char*>(tier.size());
                if (!out.announce_list[t].uris)
                    continue;
                out.announce_list[t].count = tier.size();
                for (size_t u = 0; u < tier.size(); ++u)
                    out.announce_list[t].uris[u] = copyString(tier[u]);
            }
        }
    } catch (const std::exception&) {
        aria2_free_bt_meta_info_data(&out);
    }
    return out;
}

char* aria2_download_handle_get_option(aria2_download_handle_t* handle, const char* name) {
    if (!handle || !name || name == kSecretOption)
        return nullptr;
    try {
        aria2_session* s = handle->session;
        const A2Gid gid = handle->gid;
        const std::string key = name;
        const std::string value = withEngine(s, [&] {
            std::string v;
            if (aria2::DownloadHandle* h = aria2::getDownloadHandle(s->engine, gid)) {
                v = h->getOption(key);
                aria2::deleteDownloadHandle(h);
            }
            return v;
        });
        // libaria2 answers the empty text for an option without value.
        return value.empty() ? nullptr : copyString(value);
    } catch (const std::exception&) {
        return nullptr;
    }
}

int32_t aria2_download_handle_get_options(aria2_download_handle_t* handle, aria2_key_val_t** options,
                                          size_t* count) {
    if (options)
        *options = nullptr;
    if (count)
        *count = 0;
    if (!handle || !options || !count)
        return -1;
    try {
        aria2_session* s = handle->session;
        const A2Gid gid = handle->gid;
        std::optional<aria2::KeyVals> kv = withEngine(s, [&]() -> std::optional<aria2::KeyVals> {
            aria2::DownloadHandle* h = aria2::getDownloadHandle(s->engine, gid);
            if (!h)
                return std::nullopt;
            aria2::KeyVals v = h->getOptions();
            aria2::deleteDownloadHandle(h);
            return v;
        });
        if (!kv)
            return -1;
        return exportKeyVals(withoutSecret(std::move(*kv)), options, count) ? 0 : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

void aria2_free(void* ptr) {
    std::free(ptr);
}

void aria2_free_key_vals(aria2_key_val_t* key_vals, size_t count) {
    if (!key_vals)
        return;
    for (size_t i = 0; i < count; ++i) {
        std::free(key_vals[i].key);
        std::free(key_vals[i].value);
    }
    std::free(key_vals);
}

void aria2_free_binary(aria2_binary_t* binary) {
    if (!binary)
        return;
    std::free(binary->data);
    binary->data = nullptr;
    binary->length = 0;
}

void aria2_free_file_data_array(aria2_file_data_t* files, size_t count) {
    if (!files)
        return;
    for (size_t i = 0; i < count; ++i) {
        std::free(files[i].path);
        for (size_t u = 0; u < files[i].num_uris; ++u)
            std::free(files[i].uris[u].uri);
        std::free(files[i].uris);
    }
    std::free(files);
}

void aria2_free_bt_meta_info_data(aria2_bt_meta_info_data_t* info) {
    if (!info)
        return;
    for (size_t t = 0; t < info->num_tiers; ++t) {
        for (size_t u = 0; u < info->announce_list[t].count; ++u)
            std::free(info->announce_list[t].uris[u]);
        std::free(info->announce_list[t].uris);
    }
    std::free(info->announce_list);
    std::free(info->comment);
    std::free(info->name);
    *info = aria2_bt_meta_info_data_t{};
}

} // extern "C"
