#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace zelvo {

class AppWindow;

// The start-up sequence, from a constructed QApplication to the first visible window. Each step
// waits for the one before it.
class Startup {
public:
    struct Options {
        // The client loads its two plug-ins from the executable's folder; tests that run the
        // sequence in a test binary may leave them out.
        bool loadPlugins = true;
        // Where the plug-ins are loaded from; empty: the executable's folder.
        QString pluginDirectory;
        // Let one client run per user (release builds; a debug build lets several run unless the
        // environment asks for the guard).
        bool singleInstance = defaultSingleInstance();
    };
    static bool defaultSingleInstance();

    // Runs the sequence and returns the shown window. Throws when a step that must succeed
    // fails (start-up then stops). Returns none, with the event loop told to exit with code 0,
    // when another instance runs (it was asked to show its window).
    static QCoro::Task<std::unique_ptr<AppWindow>> run(Options options);

    // Registers the application services in the ServiceRegistry: the shared HTTP client first,
    // then the services built on it.
    static void registerServices();

    static constexpr const char* kWindowTitle = "Zelvo云盘";
    // Shown once over the window when the settings were found damaged and started afresh.
    static constexpr const char* kSettingsResetNotice = "本地设置文件已损坏，已重置为默认设置";
};

} // namespace zelvo
