#include "platform/ThreadPriority.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace zelvo::platform {

void lowerCurrentThreadPriority() {
#ifdef Q_OS_WIN
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(Q_OS_LINUX)
    // A Linux thread has a niceness of its own, set through its thread id. Raising it needs no
    // privilege; a failure leaves the thread as it was.
    constexpr int kNiceness = 5;
    const int current = getpriority(PRIO_PROCESS, id_t(gettid()));
    if (current < kNiceness)
        setpriority(PRIO_PROCESS, id_t(gettid()), kNiceness);
#endif
}

} // namespace zelvo::platform
