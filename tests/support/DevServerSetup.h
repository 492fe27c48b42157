#pragma once

// Set-up shared by the tests that talk to a dev server: their own settings file and a quiet
// server on a free loopback port. Header-only, for test binaries that link zelvo_core and
// zelvo_devserver.
#include "DevServer.h"
#include "base/SettingsStore.h"

#include <QString>

#include <memory>

namespace zelvo::test {

// Points the process-wide settings store at a file of the test's own and forgets what was loaded.
inline void useSettingsFile(const QString& path)
{
    SettingsStore::resetForTesting();
    SettingsStore::setBackingFile(path);
}

// Starts a dev server that keeps SMS codes off the console: tests read them with lastSmsCode().
inline std::unique_ptr<dev::DevServer> startDevServer(dev::DevServerOptions options = {})
{
    options.printSmsCodes = false;
    auto server = std::make_unique<dev::DevServer>(std::move(options));
    server->start();
    return server;
}

} // namespace zelvo::test
