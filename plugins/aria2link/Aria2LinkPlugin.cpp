/*
 * Serves the method calls of the aria2link channel by driving an aria2 session, and sends the
 * engine's download events back over the same channel. A call enters handleMethodCall, which
 * answers it directly or hands it to m_calls, a queue with one thread; both ways lead to answer,
 * which reads the arguments, calls the engine and completes the result. Events enter in
 * onDownloadEvent, normally travel as a posted window message and come out in handleWindowMessage.
 * m_engine holds the session that all this shares, and destruction drains the queue before it
 * tears the engine down.
 */
#include "Aria2LinkPlugin.h"

#include "aria2link/Aria2LinkPluginCApi.h"

#include "embedding/EncodableValue.h"
#include "embedding/PluginRegistrarManager.h"
#include "embedding/SystemVersion.h"
#include "embedding/View.h"

#include <cstdio>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace aria2link {

using zelvo::embedding::EncodableList;
using zelvo::embedding::EncodableMap;
using zelvo::embedding::EncodableValue;
using zelvo::embedding::MethodCall;
using zelvo::embedding::MethodResult;

// The engine callback and the window message handler find the plug-in here. It is null before
// registration and after the active plug-in is destroyed, so readers must test it; the plug-in
// registered last is the active one.
std::atomic<Aria2LinkPlugin*> activePlugin{nullptr};

namespace {

constexpr const char* kChannelName = "aria2link";
constexpr const char* kEventMethod = "onDownloadEvent";

// Copies the library's text and frees it, so the caller owns a plain string. A null from the
// library becomes an empty string.
std::string gidToText(aria2_gid_t gid) {
    char* hex = aria2_gid_to_hex(gid);
    std::string text = hex ? hex : "";
    aria2_free(hex);
    return text;
}

// Takes ownership of text, which must come from the aria2 library because aria2_free releases it.
// The caller must not use the pointer afterwards.
std::string takeString(char* text) {
    std::string out = text ? text : "";
    aria2_free(text);
    return out;
}

// There is no conversion: a missing key and a value of another type, such as the integer 1, both
// give the fallback.
bool boolArg(const MethodCall& call, std::string_view key, bool fallback) {
    const EncodableValue* v = call.argument(key);
    const bool* b = v ? v->getIf<bool>() : nullptr;
    return b ? *b : fallback;
}

// Accepts an integer of either width, since the variant holds 32-bit and 64-bit values as
// different types. Other types give the fallback, as a missing key does.
int32_t intArg(const MethodCall& call, std::string_view key, int32_t fallback) {
    const EncodableValue* v = call.argument(key);
    if (!v)
        return fallback;
    if (const auto* i = v->getIf<int32_t>())
        return *i;
    if (const auto* l = v->getIf<int64_t>())
        return static_cast<int32_t>(*l);
    return fallback;
}

// A missing argument and one of another type both come back as empty text, so callers cannot tell
// them from an empty string. A call without a gid, for example, passes "" to aria2_hex_to_gid.
std::string stringArg(const MethodCall& call, std::string_view key) {
    const EncodableValue* v = call.argument(key);
    const std::string* s = v ? v->getIf<std::string>() : nullptr;
    return s ? *s : std::string();
}

// A list of strings argument. Absent (missing, null or not a list) gives nullopt; a list with an
// element that is not a string gives false in *valid.
std::optional<std::vector<std::string>> stringListArg(const MethodCall& call, std::string_view key,
                                                      bool* valid) {
    *valid = true;
    const EncodableValue* v = call.argument(key);
    const EncodableList* list = v ? v->getIf<EncodableList>() : nullptr;
    if (!list)
        return std::nullopt;
    std::vector<std::string> out;
    out.reserve(list->size());
    for (const EncodableValue& item : *list) {
        const std::string* s = item.getIf<std::string>();
        // One bad element refuses the whole list; the strings gathered so far are dropped instead
        // of being passed on as a shorter list.
        if (!s) {
            *valid = false;
            return std::nullopt;
        }
        out.push_back(*s);
    }
    return out;
}

// The pointers are borrowed from the given strings, so that vector must stay alive and unchanged
// until the engine call returns. Callers keep it in a named local for this reason.
std::vector<const char*> cStrings(const std::vector<std::string>& strings) {
    std::vector<const char*> out;
    out.reserve(strings.size());
    for (const std::string& s : strings)
        out.push_back(s.c_str());
    return out;
}

// The "options" argument as (key, value) C strings in the map's order. Not a map: empty. Entries
// whose value is not a string cannot be told to the engine and are left out.
class OptionPairs {
public:
    // Builds the pairs in two passes, first the owned copies and then the pointers to them. The
    // object must outlive the engine call that receives data().
    explicit OptionPairs(const MethodCall& call) {
        const EncodableValue* v = call.argument("options");
        const EncodableMap* map = v ? v->getIf<EncodableMap>() : nullptr;
        if (!map)
            return;
        for (const auto& [key, value] : *map) {
            if (const std::string* s = value.getIf<std::string>())
                m_storage.emplace_back(key, *s);
        }
        // Pointers are taken only once m_storage is complete. Growing the vector moves its
        // strings, and a short string may keep its characters inside the object itself, so a
        // pointer taken earlier could dangle.
        m_pairs.reserve(m_storage.size());
        for (auto& [key, value] : m_storage)
            m_pairs.push_back(aria2_key_val_t{key.data(), value.data()});
    }

    // No options are passed on as a null pointer with size 0.
    const aria2_key_val_t* data() const { return m_pairs.empty() ? nullptr : m_pairs.data(); }
    size_t size() const { return m_pairs.size(); }

private:
    // Owns the characters that m_pairs points to; adding entries after construction would break
    // those pointers.
    std::vector<std::pair<std::string, std::string>> m_storage;
    std::vector<aria2_key_val_t> m_pairs;
};

// Converts each id to its hex text. The array stays the caller's to free, and a null array gives
// an empty list whatever the count says.
EncodableList gidList(const aria2_gid_t* gids, size_t count) {
    EncodableList out;
    if (!gids)
        return out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i)
        out.emplace_back(gidToText(gids[i]));
    return out;
}

// Copies the pairs, so the caller can free the array afterwards. Null keys and values become empty
// text, and when a key occurs twice the later value replaces the earlier one.
EncodableMap keyValMap(const aria2_key_val_t* pairs, size_t count) {
    EncodableMap out;
    if (!pairs)
        return out;
    for (size_t i = 0; i < count; ++i)
        out[pairs[i].key ? pairs[i].key : ""] =
            EncodableValue(std::string(pairs[i].value ? pairs[i].value : ""));
    return out;
}

// For example, "aria2_add_uri" and -1 give "aria2_add_uri failed with code -1".
std::string errorText(const char* call, int32_t code) {
    return std::string(call) + " failed with code " + std::to_string(code);
}

// Turns a status name from the engine object into the error sent to the caller. A name that is not
// listed is reported as NO_SESSION, so a new status needs its own branch here.
void sessionStatusError(MethodResult& result, std::string_view status) {
    if (status == "NOT_INITIALIZED")
        result.error("NOT_INITIALIZED", "Call libraryInit() before sessionNew()");
    else if (status == "SESSION_EXISTS")
        result.error("SESSION_EXISTS", "Session already exists. Call sessionFinal() first.");
    else if (status == "SESSION_FAILED")
        result.error("SESSION_FAILED", "aria2_session_new returned null");
    else
        result.error("NO_SESSION", "No active session");
}

// Per-download reads: the handle for the "gid" argument, released when this goes out of scope.
class HandleScope {
public:
    // The handle is null when the engine has no such download, so users must check get() before
    // reading.
    HandleScope(aria2_session_t* session, const std::string& gidText)
        : m_handle(aria2_get_download_handle(session, aria2_hex_to_gid(gidText.c_str()))) {}
    ~HandleScope() { aria2_delete_download_handle(m_handle); }
    // A copy would release the same handle a second time.
    HandleScope(const HandleScope&) = delete;
    HandleScope& operator=(const HandleScope&) = delete;

    aria2_download_handle_t* get() const { return m_handle; }

private:
    aria2_download_handle_t* m_handle;
};

// Collects one download's state into a map. The handle stays the caller's, while what the library
// allocates along the way (hash, followed ids, texts) is copied and freed here. gidText is echoed
// as the caller wrote it, not read back from the engine.
EncodableMap downloadInfo(aria2_download_handle_t* h, const std::string& gidText) {
    EncodableMap info;
    info["gid"] = EncodableValue(gidText);
    info["status"] = EncodableValue(aria2_download_handle_get_status(h));
    info["totalLength"] = EncodableValue(int64_t(aria2_download_handle_get_total_length(h)));
    info["completedLength"] = EncodableValue(int64_t(aria2_download_handle_get_completed_length(h)));
    info["uploadLength"] = EncodableValue(int64_t(aria2_download_handle_get_upload_length(h)));
    info["downloadSpeed"] = EncodableValue(aria2_download_handle_get_download_speed(h));
    info["uploadSpeed"] = EncodableValue(aria2_download_handle_get_upload_speed(h));

    aria2_binary_t hash = aria2_download_handle_get_info_hash(h);
    std::string hashText;
    if (hash.data && hash.length > 0) {
        // Room for two hex digits and the terminating zero that snprintf writes.
        char digits[3];
        for (size_t i = 0; i < hash.length; ++i) {
            // The leading zero keeps two digits for each byte: the bytes 0x0a and 0xff give
            // "0aff", not "aff".
            std::snprintf(digits, sizeof digits, "%02x", hash.data[i]);
            hashText += digits;
        }
    }
    // Released only after the digits are copied, and also when there was no hash; infoHash is then
    // empty text.
    aria2_free_binary(&hash);
    info["infoHash"] = EncodableValue(hashText);

    info["pieceLength"] = EncodableValue(int64_t(aria2_download_handle_get_piece_length(h)));
    info["numPieces"] = EncodableValue(aria2_download_handle_get_num_pieces(h));
    info["connections"] = EncodableValue(aria2_download_handle_get_connections(h));
    info["errorCode"] = EncodableValue(aria2_download_handle_get_error_code(h));

    aria2_gid_t* followed = nullptr;
    size_t followedCount = 0;
    const int32_t followedRc = aria2_download_handle_get_followed_by(h, &followed, &followedCount);
    // A failing code gives an empty list, so one unreadable field does not fail the whole answer.
    info["followedBy"] = EncodableValue(followedRc == 0 ? gidList(followed, followedCount) : EncodableList());
    aria2_free(followed);

    info["following"] = EncodableValue(gidToText(aria2_download_handle_get_following(h)));
    info["belongsTo"] = EncodableValue(gidToText(aria2_download_handle_get_belongs_to(h)));
    info["dir"] = EncodableValue(takeString(aria2_download_handle_get_dir(h)));
    info["numFiles"] = EncodableValue(aria2_download_handle_get_num_files(h));
    return info;
}

// Lists the download's files, each with its URIs and their status. A failing code gives an empty
// list instead of an error, so the caller sees no difference from a download without files.
EncodableList downloadFiles(aria2_download_handle_t* h) {
    EncodableList out;
    aria2_file_data_t* files = nullptr;
    size_t count = 0;
    const int32_t rc = aria2_download_handle_get_files(h, &files, &count);
    if (rc == 0 && files) {
        for (size_t i = 0; i < count; ++i) {
            const aria2_file_data_t& f = files[i];
            EncodableList uris;
            for (size_t u = 0; u < f.num_uris; ++u) {
                uris.emplace_back(EncodableMap{
                    {"uri", EncodableValue(std::string(f.uris[u].uri ? f.uris[u].uri : ""))},
                    {"status", EncodableValue(f.uris[u].status)},
                });
            }
            out.emplace_back(EncodableMap{
                {"index", EncodableValue(f.index)},
                {"path", EncodableValue(std::string(f.path ? f.path : ""))},
                {"length", EncodableValue(int64_t(f.length))},
                {"completedLength", EncodableValue(int64_t(f.completed_length))},
                {"selected", EncodableValue(f.selected != 0)},
                {"uris", EncodableValue(std::move(uris))},
            });
        }
    }
    // The list above holds copies of the texts, so the array can go. It is passed with its count
    // on the failing path too, where both keep their initial null and 0 unless the library set
    // them.
    aria2_free_file_data_array(files, count);
    return out;
}

// Keeps the announce list nested, one inner list for each tier: a first tier with URI a and a
// second with b and c gives [[a], [b, c]].
EncodableMap btMetaInfo(aria2_download_handle_t* h) {
    aria2_bt_meta_info_data_t meta = aria2_download_handle_get_bt_meta_info(h);
    EncodableList tiers;
    for (size_t t = 0; t < meta.num_tiers; ++t) {
        EncodableList tier;
        for (size_t u = 0; u < meta.announce_list[t].count; ++u) {
            const char* uri = meta.announce_list[t].uris[u];
            tier.emplace_back(std::string(uri ? uri : ""));
        }
        tiers.emplace_back(std::move(tier));
    }
    EncodableMap out{
        {"announceList", EncodableValue(std::move(tiers))},
        {"comment", EncodableValue(std::string(meta.comment ? meta.comment : ""))},
        {"creationDate", EncodableValue(int64_t(meta.creation_date))},
        {"mode", EncodableValue(meta.mode)},
        {"name", EncodableValue(std::string(meta.name ? meta.name : ""))},
    };
    // Everything in out is a copy by now; freeing earlier would leave the loops and the map
    // reading released text.
    aria2_free_bt_meta_info_data(&meta);
    return out;
}

// Frees a queued event that will never reach the handler (window gone, process ending).
void disposeDownloadEvent(zelvo::embedding::WindowMessageId, std::uintptr_t, std::intptr_t lparam) {
    // lparam carries the record's address as an integer, as onDownloadEvent posted it. This and
    // the delete in handleWindowMessage are alternatives: a posted record is freed by one of them.
    delete reinterpret_cast<PostedDownloadEvent*>(lparam);
}

// What a single pass ("run") thread receives; the thread frees it before it ends.
struct RunOnceStart {
    // May be used only until runOnceActive is cleared, because teardown waits no longer than that.
    Aria2LinkPlugin* plugin;
    std::unique_ptr<MethodResult> result;
    // Copied when the pass starts, so the thread does not read the session out of the plug-in.
    aria2_session_t* session;
};

} // namespace

// Queues work for the one thread, which is started by the first call. False means that no thread
// could be started and the work will not run, so the caller must answer itself. m_thread is tested
// and set without the lock, so posts, and stop, must come from one thread at a time.
bool EngineCallQueue::post(std::function<void()> work) {
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { loop(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    // Counted before the work is visible to the thread; otherwise a quick run could lower the
    // count before it was raised.
    m_pending.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(work));
    }
    m_wake.notify_one();
    return true;
}

// Finishes the queue instead of dropping it, since loop returns only once nothing is left. It must
// not be called from queued work, because the thread cannot join itself.
void EngineCallQueue::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_mutex);
    // Resetting the flag after the join makes the queue usable again: the thread is no longer
    // joinable, so the next post starts a new one, which would otherwise end as soon as it found
    // the queue empty.
    m_stopping = false;
}

// Runs the work one at a time in the order it was posted, which gives queued calls their order.
void EngineCallQueue::loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        // The wait ends with an empty queue only when stopping. Work still queued at that time is
        // taken first.
        if (m_queue.empty())
            return;
        std::function<void()> work = std::move(m_queue.front());
        m_queue.pop_front();
        // The lock is dropped while the work runs, so a slow engine call does not block a post
        // from another thread.
        lock.unlock();
        work();
        // Destroys the captured call and result holder now, before the count drops and while the
        // lock is not held.
        work = nullptr;
        // The answer is on its way; a call that comes in after this may be answered directly
        // without overtaking it.
        m_pending.fetch_sub(1, std::memory_order_release);
        lock.lock();
    }
}

// Builds the plug-in, connects it to the channel and the window, and gives it to the registrar.
// The handlers capture the raw pointer, which stays valid because moving the unique_ptr does not
// move the object; the destructor disconnects them again.
void Aria2LinkPlugin::registerWithRegistrar(zelvo::embedding::PluginRegistrar* registrar) {
    auto plugin = std::make_unique<Aria2LinkPlugin>();
    Aria2LinkPlugin* self = plugin.get();
    self->m_channel = std::make_unique<zelvo::embedding::MethodChannel>(registrar->messenger(), kChannelName);
    self->m_channel->setMethodCallHandler(
        [self](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            self->handleMethodCall(call, std::move(result));
        });
    self->m_registrar = registrar;
    self->m_downloadEventMessage = zelvo::embedding::registerWindowMessage(kDownloadEventMessageName);
    // An id of 0 means that there is no message to post. onDownloadEvent then calls the channel
    // directly, and no disposer is needed.
    if (self->m_downloadEventMessage != 0)
        zelvo::embedding::setWindowMessageDisposer(self->m_downloadEventMessage, &disposeDownloadEvent);
    self->m_windowProcDelegateId = registrar->registerTopLevelWindowProcDelegate(
        [self](zelvo::embedding::WindowHandle window, zelvo::embedding::WindowMessageId message,
               std::uintptr_t wparam,
               std::intptr_t lparam) { return self->handleWindowMessage(window, message, wparam, lparam); });
    // Published only after the channel, the registrar and the message id are set, since
    // onDownloadEvent reads all three through this pointer.
    activePlugin.store(self);
    registrar->addPlugin(std::move(plugin));
}

Aria2LinkPlugin::~Aria2LinkPlugin() {
    // Queued calls still hold the session; let them finish before it goes.
    m_calls.stop();
    m_engine.teardown();
    // Clears the pointer only if it still names this object, so a plug-in registered later stays
    // active. This comes after teardown, so events raised by the engine while it ends can still
    // find the plug-in.
    Aria2LinkPlugin* expected = this;
    activePlugin.compare_exchange_strong(expected, nullptr);
    // The delegate and the call handler refer to this object; neither may outlive it.
    if (m_registrar && m_windowProcDelegateId != 0)
        m_registrar->unregisterTopLevelWindowProcDelegate(m_windowProcDelegateId);
    if (m_channel)
        m_channel->setMethodCallHandler(nullptr);
    m_channel.reset();
}

// Tells whether a call may have to wait for the engine and so belongs on the queue's thread. A
// method not named here is answered on the calling thread when the queue is idle, so a new method
// that can block must be added to the list.
bool Aria2LinkPlugin::needsEngine(const MethodCall& call) const {
    static const std::string_view kEngineMethods[] = {
        // Writes: the engine's own answer is needed.
        "shutdown", "addUri", "addTorrent", "addMetalink", "removeDownload", "pauseDownload",
        "unpauseDownload", "changePosition", "changeOption", "changeGlobalOption",
        // Live reads of a download.
        "getDownloadOption", "getDownloadOptions", "getDownloadBtMetaInfo",
        // These wait for the engine's threads to end.
        "stopRunLoop", "sessionFinal", "libraryDeinit"};
    const std::string& method = call.method();
    for (std::string_view name : kEngineMethods)
        if (method == name)
            return true;
    // Without a session these two reads give false, and answer replies NO_SESSION directly.
    if ((method == "getDownloadInfo" || method == "getDownloadFiles") && m_engine.session) {
        // Published state answers at once; a download it does not hold yet needs the engine.
        aria2_download_handle_t* handle =
            aria2_peek_download_handle(m_engine.session, aria2_hex_to_gid(stringArg(call, "gid").c_str()));
        // The peek only tests whether the state is there. The handle is released at once, and
        // answer later gets its own through HandleScope.
        aria2_delete_download_handle(handle);
        return handle == nullptr;
    }
    return false;
}

// Chooses the thread on which a call is answered. For example, getGlobalStat alone is answered
// directly, but after an addUri that is still queued it waits behind it. On each path result goes
// to answer once.
void Aria2LinkPlugin::handleMethodCall(const MethodCall& call, std::unique_ptr<MethodResult> result) {
    // While a call is queued, later ones queue behind it: answers keep the order of the calls, and
    // a read sees the writes made before it.
    if (!m_calls.idle() || needsEngine(call)) {
        // std::function needs a callable that can be copied, and a unique_ptr cannot be, so the
        // result sits in a shared holder. The holder also keeps it within reach here when post
        // fails and its copy of the lambda is destroyed.
        auto pending = std::make_shared<std::unique_ptr<MethodResult>>(std::move(result));
        if (m_calls.post([this, call, pending] { answer(call, std::move(*pending)); }))
            return;
        // No thread for the queue (and so nothing queued): answer here, as late as that may be.
        result = std::move(*pending);
    }
    answer(call, std::move(result));
}

// Carries out one call, on the queue's thread or on the caller's. Each branch either completes
// result or, for run, moves it on; a new branch must do the same on its early returns. Unknown
// names end in notImplemented.
void Aria2LinkPlugin::answer(const MethodCall& call, std::unique_ptr<MethodResult> result) {
    const std::string& method = call.method();
    // Read once for the whole call. sessionNew, sessionFinal and libraryDeinit work through
    // m_engine instead, so they do not depend on this copy.
    aria2_session_t* const session = m_engine.session;
    // Sends the error itself when there is no session; a branch that gets false must return
    // without touching result again.
    auto needSession = [&]() {
        if (session)
            return true;
        result->error("NO_SESSION", "No active session");
        return false;
    };

    if (method == "getPlatformVersion") {
        result->success(EncodableValue(zelvo::embedding::platformVersionText()));
    } else if (method == "libraryInit") {
        result->success(EncodableValue(m_engine.initializeLibrary()));
    } else if (method == "libraryDeinit") {
        result->success(EncodableValue(m_engine.deinitializeLibrary()));
    } else if (method == "sessionNew") {
        const OptionPairs options(call);
        const bool keepRunning = boolArg(call, "keepRunning", true);
        // A null status means success; otherwise it is a name such as "SESSION_EXISTS" that
        // sessionStatusError translates.
        if (const char* status =
                m_engine.createSession(options.data(), options.size(), keepRunning, &onDownloadEvent, this)) {
            sessionStatusError(*result, status);
            return;
        }
        result->success();
    } else if (method == "sessionFinal") {
        // Two outcomes are kept apart: a status name becomes an error, while the engine's own code
        // is sent as the value of a success, whatever it is.
        int32_t code = 0;
        if (const char* status = m_engine.finalSession(&code)) {
            sessionStatusError(*result, status);
            return;
        }
        result->success(EncodableValue(code));
    } else if (method == "run") {
        if (!needSession())
            return;
        // The result leaves this function here and is completed later, in most cases by the thread
        // that run starts.
        run(std::move(result));
    } else if (method == "startRunLoop") {
        if (!needSession())
            return;
        m_engine.startRunLoop();
        result->success();
    } else if (method == "stopRunLoop") {
        // Unlike startRunLoop, this does not ask for a session, so a stop without one is not
        // answered with NO_SESSION.
        m_engine.stopRunLoop();
        result->success();
    } else if (method == "shutdown") {
        if (!needSession())
            return;
        int32_t code = 0;
        m_engine.shutdown(boolArg(call, "force", false), &code);
        result->success(EncodableValue(code));
    } else if (method == "addUri") {
        if (!needSession())
            return;
        bool valid = true;
        const std::optional<std::vector<std::string>> uris = stringListArg(call, "uris", &valid);
        // valid separates the two refusals: a list with a number in it gives false, while an
        // absent list leaves it true and gives nullopt. An empty list passes both tests and goes
        // to the engine.
        if (!valid) {
            result->error("BAD_ARGS", "'uris' must be a list of strings");
            return;
        }
        if (!uris) {
            result->error("BAD_ARGS", "Missing 'uris'");
            return;
        }
        // Points into uris, which stays alive to the end of this branch.
        const std::vector<const char*> uriPointers = cStrings(*uris);
        const OptionPairs options(call);
        aria2_gid_t gid = 0;
        const int32_t rc = aria2_add_uri(session, &gid, uriPointers.data(), uriPointers.size(),
                                         options.data(), options.size(), intArg(call, "position", -1));
        if (rc != 0) {
            result->error("ARIA2_ERROR", errorText("aria2_add_uri", rc));
            return;
        }
        result->success(EncodableValue(gidToText(gid)));
    } else if (method == "addTorrent") {
        if (!needSession())
            return;
        const std::string torrentFile = stringArg(call, "torrentFile");
        bool valid = true;
        const std::optional<std::vector<std::string>> seeds = stringListArg(call, "webseedUris", &valid);
        if (!valid) {
            result->error("BAD_ARGS", "'webseedUris' must be a list of strings");
            return;
        }
        const OptionPairs options(call);
        const int32_t position = intArg(call, "position", -1);
        aria2_gid_t gid = 0;
        int32_t rc;
        // No list and an empty list are treated alike and use the call without seeds. A failure is
        // reported under the name aria2_add_torrent in both cases.
        if (!seeds || seeds->empty()) {
            rc = aria2_add_torrent_simple(session, &gid, torrentFile.c_str(), options.data(), options.size(),
                                          position);
        } else {
            const std::vector<const char*> seedPointers = cStrings(*seeds);
            rc = aria2_add_torrent(session, &gid, torrentFile.c_str(), seedPointers.data(),
                                   seedPointers.size(), options.data(), options.size(), position);
        }
        if (rc != 0) {
            result->error("ARIA2_ERROR", errorText("aria2_add_torrent", rc));
            return;
        }
        result->success(EncodableValue(gidToText(gid)));
    } else if (method == "addMetalink") {
        if (!needSession())
            return;
        const std::string metalinkFile = stringArg(call, "metalinkFile");
        const OptionPairs options(call);
        // One metalink file can add several downloads, so the answer is a list of ids, not a
        // single one.
        aria2_gid_t* gids = nullptr;
        size_t count = 0;
        const int32_t rc = aria2_add_metalink(session, &gids, &count, metalinkFile.c_str(), options.data(),
                                              options.size(), intArg(call, "position", -1));
        EncodableList list = rc == 0 ? gidList(gids, count) : EncodableList();
        // Freed before the code is checked, so that the error path releases the array too; list
        // holds copies.
        aria2_free(gids);
        if (rc != 0) {
            result->error("ARIA2_ERROR", errorText("aria2_add_metalink", rc));
            return;
        }
        result->success(EncodableValue(std::move(list)));
    } else if (method == "getActiveDownload") {
        if (!needSession())
            return;
        aria2_gid_t* gids = nullptr;
        size_t count = 0;
        const int32_t rc = aria2_get_active_download(session, &gids, &count);
        EncodableList list = rc == 0 ? gidList(gids, count) : EncodableList();
        aria2_free(gids);
        if (rc != 0) {
            result->error("ARIA2_ERROR", errorText("aria2_get_active_download", rc));
            return;
        }
        result->success(EncodableValue(std::move(list)));
    } else if (method == "removeDownload") {
        if (!needSession())
            return;
        const aria2_gid_t gid = aria2_hex_to_gid(stringArg(call, "gid").c_str());
        // The engine's code is the value of the answer, even when it reports a failure. It does
        // not become an ARIA2_ERROR as in addUri, so the caller has to look at it. The same holds
        // for pausing, moving and changing options.
        result->success(
            EncodableValue(aria2_remove_download(session, gid, boolArg(call, "force", false) ? 1 : 0)));
    } else if (method == "pauseDownload") {
        if (!needSession())
            return;
        const aria2_gid_t gid = aria2_hex_to_gid(stringArg(call, "gid").c_str());
        result->success(
            EncodableValue(aria2_pause_download(session, gid, boolArg(call, "force", false) ? 1 : 0)));
    } else if (method == "unpauseDownload") {
        if (!needSession())
            return;
        const aria2_gid_t gid = aria2_hex_to_gid(stringArg(call, "gid").c_str());
        result->success(EncodableValue(aria2_unpause_download(session, gid)));
    } else if (method == "changePosition") {
        if (!needSession())
            return;
        const aria2_gid_t gid = aria2_hex_to_gid(stringArg(call, "gid").c_str());
        result->success(EncodableValue(
            aria2_change_position(session, gid, intArg(call, "pos", 0), intArg(call, "how", 0))));
    } else if (method == "changeOption") {
        if (!needSession())
            return;
        const aria2_gid_t gid = aria2_hex_to_gid(stringArg(call, "gid").c_str());
        const OptionPairs options(call);
        result->success(EncodableValue(aria2_change_option(session, gid, options.data(), options.size())));
    } else if (method == "getGlobalOption") {
        if (!needSession())
            return;
        char* value = aria2_get_global_option(session, stringArg(call, "name").c_str());
        // An option without a value is answered by a success that carries nothing, not by an
        // error.
        if (!value) {
            result->success();
            return;
        }
        result->success(EncodableValue(takeString(value)));
    } else if (method == "getGlobalOptions") {
        if (!needSession())
            return;
        aria2_key_val_t* pairs = nullptr;
        size_t count = 0;
        const int32_t rc = aria2_get_global_options(session, &pairs, &count);
        EncodableMap map = rc == 0 ? keyValMap(pairs, count) : EncodableMap();
        // Released on both paths before the code is checked; the map has its own copies of the
        // texts.
        aria2_free_key_vals(pairs, count);
        if (rc != 0) {
            result->error("ARIA2_ERROR", errorText("aria2_get_global_options", rc));
            return;
        }
        result->success(EncodableValue(std::move(map)));
    } else if (method == "changeGlobalOption") {
        if (!needSession())
            return;
        const OptionPairs options(call);
        result->success(EncodableValue(aria2_change_global_option(session, options.data(), options.size())));
    } else if (method == "getGlobalStat") {
        if (!needSession())
            return;
        const aria2_global_stat_t stat = aria2_get_global_stat(session);
        result->success(EncodableValue(EncodableMap{
            {"downloadSpeed", EncodableValue(stat.download_speed)},
            {"uploadSpeed", EncodableValue(stat.upload_speed)},
            {"numActive", EncodableValue(stat.num_active)},
            {"numWaiting", EncodableValue(stat.num_waiting)},
            {"numStopped", EncodableValue(stat.num_stopped)},
        }));
    } else if (method == "getDownloadInfo" || method == "getDownloadFiles" || method == "getDownloadOption" ||
               method == "getDownloadOptions" || method == "getDownloadBtMetaInfo") {
        if (!needSession())
            return;
        const std::string gidText = stringArg(call, "gid");
        // Filled while the handle is open and sent after it is closed. It stays as constructed
        // when getDownloadOption finds no value.
        EncodableValue answer;
        {
            // The inner block releases the handle before the answer goes out. The early return for
            // a null handle leaves through the same destructor.
            const HandleScope handle(session, gidText);
            if (!handle.get()) {
                result->error("HANDLE_FAILED", "aria2_get_download_handle returned null for gid " + gidText);
                return;
            }
            if (method == "getDownloadInfo") {
                answer = EncodableValue(downloadInfo(handle.get(), gidText));
            } else if (method == "getDownloadFiles") {
                answer = EncodableValue(downloadFiles(handle.get()));
            } else if (method == "getDownloadOption") {
                char* value = aria2_download_handle_get_option(handle.get(), stringArg(call, "name").c_str());
                if (value)
                    answer = EncodableValue(takeString(value));
            } else if (method == "getDownloadOptions") {
                aria2_key_val_t* pairs = nullptr;
                size_t count = 0;
                const int32_t rc = aria2_download_handle_get_options(handle.get(), &pairs, &count);
                // A failing code gives an empty map here, whereas getGlobalOptions reports an
                // error.
                answer = EncodableValue(rc == 0 ? keyValMap(pairs, count) : EncodableMap());
                aria2_free_key_vals(pairs, count);
            } else {
                // The condition of this branch leaves getDownloadBtMetaInfo as the only name that
                // gets here, so a name added there needs its own case above.
                answer = EncodableValue(btMetaInfo(handle.get()));
            }
        }
        result->success(answer);
    } else {
        result->notImplemented();
    }
}

// Makes one engine pass on a thread of its own, so the caller is not held up, and answers with the
// code of aria2_run when it ends.
void Aria2LinkPlugin::run(std::unique_ptr<MethodResult> result) {
    // Tests and sets the flag in one step, so two passes cannot start together. A call that finds
    // a pass running is answered with 1 and starts nothing.
    if (m_engine.runOnceActive.exchange(true)) {
        result->success(EncodableValue(int32_t(1)));
        return;
    }
    // Owned through a raw pointer because the thread takes it over. If the thread cannot be
    // created, the lambda never runs and the record is still freed below.
    auto* start = new RunOnceStart{this, std::move(result), m_engine.session};
    try {
        std::thread([start] {
            const int32_t code = aria2_run(start->session, ARIA2_RUN_ONCE);
            // Teardown waits for this flag; from here on the plug-in may be gone.
            start->plugin->m_engine.runOnceActive.exchange(false);
            // The result lives in the record, not in the plug-in, so it can still be used here. As
            // the flag is already cleared, a caller that reacts to this answer with another run is
            // not turned away.
            start->result->success(EncodableValue(code));
            delete start;
        }).detach();
    } catch (const std::system_error&) {
        // Without this, later runs would be answered with 1 and teardown would wait for a pass
        // that never started.
        m_engine.runOnceActive.exchange(false);
        start->result->error("THREAD_FAILED", "Could not start a thread for the engine pass");
        delete start;
    }
}

// Delivers a posted event to the channel. nullopt leaves a message that is not ours to the
// window's other handling, and 0 marks it as handled.
std::optional<std::intptr_t> Aria2LinkPlugin::handleWindowMessage(zelvo::embedding::WindowHandle,
                                                                  zelvo::embedding::WindowMessageId message,
                                                                  std::uintptr_t, std::intptr_t lparam) {
    // An id of 0 means that registration gave none; without this test a real message numbered 0
    // would be taken for an event.
    if (m_downloadEventMessage == 0 || message != m_downloadEventMessage)
        return std::nullopt;
    if (lparam != 0) {
        auto* record = reinterpret_cast<PostedDownloadEvent*>(lparam);
        // Asks for the active plug-in instead of using this object. If there is none, the event is
        // dropped, but the record is still freed below.
        Aria2LinkPlugin* plugin = activePlugin.load();
        if (plugin && plugin->m_channel) {
            plugin->m_channel->invokeMethod(kEventMethod, EncodableValue(EncodableMap{
                                                              {"event", EncodableValue(record->event)},
                                                              {"gid", EncodableValue(record->gid)},
                                                          }));
        }
        delete record;
    }
    return std::intptr_t(0);
}

// The callback given to createSession. It looks up activePlugin and ignores its context pointer,
// and it returns 0 whether the event is sent, posted or dropped.
int32_t Aria2LinkPlugin::onDownloadEvent(aria2_session_t*, int32_t event, aria2_gid_t gid, void*) {
    Aria2LinkPlugin* plugin = activePlugin.load();
    if (!plugin || !plugin->m_channel)
        return 0;
    std::string gidText = gidToText(gid);
    if (!plugin->m_registrar || plugin->m_downloadEventMessage == 0) {
        // No window to post to: the channel carries the call to the UI thread itself.
        plugin->m_channel->invokeMethod(kEventMethod, EncodableValue(EncodableMap{
                                                          {"event", EncodableValue(event)},
                                                          {"gid", EncodableValue(std::move(gidText))},
                                                      }));
        return 0;
    }
    const zelvo::embedding::View* view = plugin->m_registrar->view();
    const zelvo::embedding::WindowHandle window = view ? view->nativeWindow() : nullptr;
    // The plug-in listens through a delegate of the top-level window, so the message must go to
    // the root and not to the view's own window. With no view or no root the event is dropped.
    const zelvo::embedding::WindowHandle root =
        window ? zelvo::embedding::getAncestor(window, zelvo::embedding::AncestorKind::Root) : nullptr;
    if (!root)
        return 0;
    // The event outlives this call, so it goes on the heap. A successful post passes ownership to
    // the message: handleWindowMessage frees the record, or disposeDownloadEvent if it is never
    // delivered.
    auto* record = new PostedDownloadEvent{event, std::move(gidText)};
    if (!zelvo::embedding::postMessage(root, plugin->m_downloadEventMessage, 0,
                                       reinterpret_cast<std::intptr_t>(record)))
        delete record; // the window went away in between; the record is still ours
    return 0;
}

} // namespace aria2link

// Entry point with C linkage, so a host can call it by its plain name. It turns the C registrar
// reference into the C++ registrar that will own the plug-in.
extern "C" void Aria2LinkPluginCApiRegisterWithRegistrar(ZelvoDesktopPluginRegistrarRef registrar) {
    aria2link::Aria2LinkPlugin::registerWithRegistrar(
        zelvo::embedding::PluginRegistrarManager::instance().getRegistrar(registrar));
}
