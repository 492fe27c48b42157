// While 5 downloads run at full speed from a loopback server, measures
//   1. the UI thread's round trip of "getDownloadInfo" through the "aria2link" channel, and
//   2. the time from the engine's event callback posting a download event to the UI-thread
//      handler of "onDownloadEvent", and
//   3. the round trip of "addUri", a write that is carried to the engine thread and answered there,
//      both with an idle engine (whose poll would otherwise sleep about a second) and under load.
// Prints plain figures; run it from an optimised build without sanitizers.
//
// For (2) this program interposes zelvo::embedding::postMessage (it exports its own definition,
// which the plug-in's call binds to) to timestamp the post on the engine thread, then forwards to
// the real one.
#include "BenchLoop.h"
#include "LoopbackHttpServer.h"

#include "embedding/MethodChannel.h"
#include "embedding/PluginHost.h"
#include "embedding/WindowMessages.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace zelvo::embedding;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDownloads = 5;
// Each large download gets this size plus its index, 1572864000 to 1572864004 bytes, so the five
// URLs differ. It has to outlast the warm-up and the measured seconds, or the later samples are
// taken with fewer transfers running.
constexpr std::int64_t kDownloadBytes = 1500LL * 1024 * 1024;
constexpr auto kMeasureFor = std::chrono::seconds(5);
constexpr int kSmallDownloads = 40;

// Read through a cast from the posted lparam, so field order and types must stay in step with the
// plug-in's record.
struct PostedEvent {
    std::int32_t event;
    std::string gid;
};

// Guards g_eventPostedAt, which the engine thread fills in postMessage and the UI thread empties
// in the "onDownloadEvent" handler.
std::mutex g_postMutex;
// Keyed by event code and gid. A second post of the same pair before the first is handled
// overwrites its time, so the sample then counts from the later post.
std::map<std::pair<int, std::string>, Clock::time_point> g_eventPostedAt;

using PostFn = bool (*)(WindowHandle, WindowMessageId, std::uintptr_t, std::intptr_t);

using zelvo::bench::await;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the samples by value, so sorting them leaves the caller's vector in its order.
void printPercentiles(const char* what, std::vector<double> samples) {
    if (samples.empty()) {
        std::printf("%s: no samples\n", what);
        return;
    }
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        // The index is q times the count, cut to a whole number. With the 10 idle addUri samples,
        // 0.5 gives index 5, the sixth smallest, while 0.9 and 0.99 both give index 9, so p90, p99
        // and max print the same figure.
        return samples[std::min(samples.size() - 1, std::size_t(q * samples.size()))];
    };
    std::printf("%s: n=%zu median=%.3f ms p90=%.3f ms p99=%.3f ms max=%.3f ms\n", what, samples.size(),
                at(0.5), at(0.9), at(0.99), samples.back());
}

} // namespace

// The plug-in's post of a download event lands here first.
namespace zelvo::embedding {
bool postMessage(WindowHandle window, WindowMessageId message, std::uintptr_t wparam, std::intptr_t lparam) {
    // RTLD_NEXT skips this program's own definition and finds the next one in load order; a plain
    // call would recurse. The mangled name encodes the parameter types, so a changed signature
    // needs a new string here. Being static, it is looked up once.
    static const auto real =
        reinterpret_cast<PostFn>(dlsym(RTLD_NEXT, "_ZN5zelvo9embedding11postMessageEPNS0_9WindowTagEjml"));
    // A post with a zero lparam carries no record and is forwarded untimed.
    if (lparam != 0) {
        // The record's layout is the plug-in's PostedDownloadEvent: event code, then the gid text.
        const auto* record = reinterpret_cast<const PostedEvent*>(lparam);
        // The time is stored before the message is forwarded, so the handler cannot run ahead of
        // its entry. The lock ends with this block and is not held during the real call.
        std::lock_guard lock(g_postMutex);
        g_eventPostedAt[{record->event, record->gid}] = Clock::now();
    }
    return real(window, message, wparam, lparam);
}
} // namespace zelvo::embedding

int main(int argc, char** argv) {
    // Must come before QApplication is constructed, which is when Qt picks its platform plug-in.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    aria2link::test::LoopbackHttpServer server;
    QTemporaryDir dir;
    QWidget window;
    PluginHost host(&window);
    QString error;
    // Only the first bundled plug-in is loaded, so the list must not be empty and that entry must
    // be the one serving "aria2link".
    if (!host.loadPlugin(PluginHost::bundledPlugins().front(), QCoreApplication::applicationDirPath(),
                         &error)) {
        std::fprintf(stderr, "cannot load the plug-in: %s\n", qPrintable(error));
        return 1;
    }
    MethodChannel channel = host.channel("aria2link");

    std::vector<double> eventLatencies;
    int eventsSeen = 0;
    channel.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        // Taken first, so that neither reading the arguments nor waiting for the mutex counts as
        // latency.
        const auto now = Clock::now();
        const EncodableValue* event = call.argument("event");
        const EncodableValue* gid = call.argument("gid");
        if (call.method() == "onDownloadEvent" && event && gid && event->isInt32() && gid->isString()) {
            ++eventsSeen;
            std::lock_guard lock(g_postMutex);
            const auto it = g_eventPostedAt.find({*event->getIf<int32_t>(), *gid->getIf<std::string>()});
            if (it != g_eventPostedAt.end()) {
                eventLatencies.push_back(ms(now - it->second));
                // Each post yields at most one sample; a later event with the same code and gid
                // needs a fresh stamp.
                g_eventPostedAt.erase(it);
            }
        }
        result->success();
    });

    // Calls a method and waits for its reply, ending the program on failure, so callers can use
    // the returned value without checking for an error.
    auto ok = [&](const std::string& method, EncodableValue args = {}) {
        const MethodReply reply = await(channel.call(method, std::move(args)));
        if (!reply.isSuccess()) {
            std::fprintf(stderr, "%s failed: %s\n", method.c_str(), reply.toDebugString().c_str());
            std::exit(1);
        }
        return reply.value();
    };
    ok("libraryInit");
    // The limit of 50 exceeds the 5 large and at most 40 short downloads together, so the short
    // ones need not queue behind the large. Without file allocation, no time goes into reserving
    // disk space.
    ok("sessionNew", EncodableMap{{"options", EncodableValue(EncodableMap{
                                                  {"dir", EncodableValue(dir.path().toStdString())},
                                                  {"file-allocation", EncodableValue("none")},
                                                  {"max-concurrent-downloads", EncodableValue("50")},
                                              })}});
    ok("startRunLoop");

    std::vector<double> addLatencies;
    auto addUri = [&](const std::string& url) {
        const auto t0 = Clock::now();
        const EncodableValue gid = ok("addUri", EncodableMap{{"uris", EncodableList{EncodableValue(url)}}});
        addLatencies.push_back(ms(Clock::now() - t0));
        return *gid.getIf<std::string>();
    };
    // Baseline: events of short downloads with nothing else running.
    for (int i = 0; i < 10; ++i) {
        addUri(server.url("/data/" + std::to_string(100000 + i)));
        const auto pause = Clock::now() + std::chrono::milliseconds(100);
        while (Clock::now() < pause)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    std::vector<double> idleEventLatencies;
    // The handler and addUri hold references to the original vectors, so swapping sets the idle
    // samples aside and leaves the same vectors empty for the loaded phase.
    idleEventLatencies.swap(eventLatencies);
    std::vector<double> idleAddLatencies;
    idleAddLatencies.swap(addLatencies);

    std::vector<std::string> gids;
    for (int i = 0; i < kDownloads; ++i)
        gids.push_back(addUri(server.url("/data/" + std::to_string(kDownloadBytes + i))));
    // Drops the timings of the five large adds, made while the load was still building up; only
    // the short downloads' adds count as under load.
    addLatencies.clear();

    // Let all five reach full speed.
    const auto warmup = Clock::now() + std::chrono::milliseconds(1500);
    while (Clock::now() < warmup)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    std::vector<double> infoLatencies;
    std::vector<std::int64_t> speeds;
    const auto started = Clock::now();
    int smallAdded = 0;
    // One request is in flight at a time, going round the five gids: i = 5 asks for gids[0] again.
    for (int i = 0; Clock::now() - started < kMeasureFor; ++i) {
        const std::string& gid = gids[std::size_t(i % kDownloads)];
        const auto t0 = Clock::now();
        const MethodReply reply =
            await(channel.call("getDownloadInfo", EncodableMap{{"gid", EncodableValue(gid)}}));
        infoLatencies.push_back(ms(Clock::now() - t0));
        if (!reply.isSuccess()) {
            std::fprintf(stderr, "getDownloadInfo failed: %s\n", reply.toDebugString().c_str());
            return 1;
        }
        // The speed query and the short adds fall between two timed windows, so they do not
        // lengthen a getDownloadInfo sample.
        if (i % 100 == 0) {
            const EncodableValue stat = ok("getGlobalStat");
            speeds.push_back(*stat.find("downloadSpeed")->getIf<int32_t>());
        }
        // Short downloads alongside, for events under load (start and completion each).
        if (i % 250 == 0 && smallAdded < kSmallDownloads) {
            addUri(server.url("/data/" + std::to_string(200000 + smallAdded)));
            ++smallAdded;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Lets the last short downloads finish and their events arrive; these still join the loaded
    // samples, but the measured seconds are already fixed.
    const auto drain = Clock::now() + std::chrono::milliseconds(1500);
    while (Clock::now() < drain)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    std::int64_t active = 0;
    for (const std::string& gid : gids) {
        const EncodableValue info = ok("getDownloadInfo", EncodableMap{{"gid", EncodableValue(gid)}});
        // Status 0 is aria2's active state. A total below 5 means a large download ended early and
        // part of the run had less load.
        active += *info.find("status")->getIf<int32_t>() == 0;
    }
    std::sort(speeds.begin(), speeds.end());
    std::printf(
        "aria2link bench: %d large downloads from 127.0.0.1, %d short ones alongside, %.1f s measured\n",
        kDownloads, smallAdded, seconds);
    std::printf("engine download speed (getGlobalStat): median %.1f MB/s, min %.1f MB/s; large downloads "
                "still active at the end: %lld of %d\n",
                speeds.empty() ? 0.0 : double(speeds[speeds.size() / 2]) / 1e6,
                speeds.empty() ? 0.0 : double(speeds.front()) / 1e6, static_cast<long long>(active),
                kDownloads);
    printPercentiles("getDownloadInfo round trip on the UI thread", infoLatencies);
    printPercentiles("addUri round trip (a write carried to the engine), idle engine", idleAddLatencies);
    printPercentiles("addUri round trip (a write carried to the engine), under load", addLatencies);
    printPercentiles("engine event posted -> onDownloadEvent handler, idle engine", idleEventLatencies);
    printPercentiles("engine event posted -> onDownloadEvent handler, under load", eventLatencies);
    std::printf("events received: %d\n", eventsSeen);

    ok("libraryDeinit");
    return 0;
}
