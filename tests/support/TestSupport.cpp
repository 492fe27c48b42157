#include "TestSupport.h"

#include <QFile>
#include <QMutex>

namespace zelvo::test {

bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void spin(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void recordSecret(const QString& secret)
{
    static QMutex mutex;
    const QByteArray path = qgetenv("ZELVO_TEST_SECRETS");
    if (path.isEmpty() || secret.isEmpty())
        return;
    QMutexLocker lock(&mutex);
    QFile file(QString::fromLocal8Bit(path));
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write(secret.toUtf8() + '\n');
}

} // namespace zelvo::test
