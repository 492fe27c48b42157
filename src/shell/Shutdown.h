#pragma once

#include <memory>

namespace zelvo {

class AppWindow;

// The end of the process, after the event loop has returned and while the application object
// still exists: the transfers stop with their progress stored (hashing cancelled), the settings
// reach the disk, the window goes (and with it the plug-ins, whose engine writes its session),
// and then the services. Nothing of the client outlives the application object.
class Shutdown {
public:
    static void run(std::unique_ptr<AppWindow>& window);

    // SIGTERM and SIGHUP (a session logging out, a package upgrade, `kill`) end the client by the
    // same path as "退出" instead of killing it mid-write. Call once, after the application object
    // exists.
    static void quitOnTerminationSignals();
};

} // namespace zelvo
