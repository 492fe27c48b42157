// zelvo-devserver --port P --data DIR [--host H] [--demo]
// Serves the cloud-drive service on http://H:P/api until SIGINT or SIGTERM.
#include "DemoAccount.h"
#include "DevServer.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

void usage() {
    std::fprintf(stderr, "usage: zelvo-devserver --port P --data DIR [--host H] [--demo]\n"
                         "  --port P    port to listen on (0 = any free port)\n"
                         "  --data DIR  folder of the server's state, created when missing\n"
                         "  --host H    address to bind (default 127.0.0.1)\n"
                         "  --demo      create the demo account\n");
}

} // namespace

int main(int argc, char** argv) {
    zelvo::dev::DevServerOptions options;
    // -1 marks the port as not given, because 0 is a valid request for any free port; the check
    // after the loop relies on this.
    options.port = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last fails its test below and falls through to
        // the usage error.
        const bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue) {
            char* end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            // strtol stops at the first character it cannot use, so "80x" leaves end at the x and
            // is refused, as are -1 and 65536.
            if (*end != '\0' || port < 0 || port > 65535) {
                usage();
                return 2;
            }
            options.port = int(port);
        } else if (arg == "--data" && hasValue) {
            options.dataDir = argv[++i];
        } else if (arg == "--host" && hasValue) {
            options.host = argv[++i];
        } else if (arg == "--demo") {
            options.demo = true;
        } else {
            usage();
            return 2;
        }
    }
    if (options.port < 0 || options.dataDir.empty()) {
        usage();
        return 2;
    }

    // Block the stop signals in every thread; the main thread waits for them below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit the mask of the thread that creates them, so this must come before the
    // server starts. A signal delivered to an unmasked thread would end the process without
    // reaching sigwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        zelvo::dev::DevServer server(options);
        server.start();
        std::printf("zelvo-devserver: serving %s/api (data in %s)\n", server.origin().c_str(),
                    server.dataDir().c_str());
        if (options.demo)
            std::printf("zelvo-devserver: demo account %s / %s\n", zelvo::dev::kDemoPhone,
                        zelvo::dev::kDemoPassword);
        // Output to a pipe or file is fully buffered; without the flush, a program waiting for the
        // line above would not see it while the server runs.
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::printf("zelvo-devserver: stopping\n");
        server.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zelvo-devserver: %s\n", e.what());
        return 1;
    }
    return 0;
}
