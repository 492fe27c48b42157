/*
 * Drives the Qt event loop from blocking test code and gathers what tests check: painted pixels,
 * peak memory, handed-out secrets and debug output. The waiting helpers go through waitForEvents,
 * which sleeps between events instead of polling. Log capture uses file-wide state behind one
 * mutex, since a Qt message handler is a plain function without an object; the constructor
 * installs the handler and the destructor puts the previous one back.
 */
#include "TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QWidget>
#include <QMutex>
#include <QTimer>

#include <algorithm>

namespace zelvo::test {

void waitForEvents(int maxWaitMs)
{
    // WaitForMoreEvents sleeps without a limit of its own, so this timer's event ends the sleep
    // after maxWaitMs.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(maxWaitMs);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Then everything the first events led to, as a test's next check expects.
    QCoreApplication::processEvents(QEventLoop::AllEvents, maxWaitMs);
    // Calling processEvents in a loop does not run deleteLater() deletions, so they are sent
    // explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        waitForEvents(10);
    }
    return true;
}

void spin(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        waitForEvents(int(std::clamp<qint64>(deadline.remainingTime(), 1, 10)));
}

QByteArray plainPng(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Counts device pixels: at a device pixel ratio of 2, a filled 10x10 area gives 400. Alpha is not
// compared.
int pixelsOfColour(QWidget* widget, QRect area, QColor colour) {
    const QImage image = widget->grab(area).toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y).rgb() == colour.rgb() ? 1 : 0;
    return n;
}

qint64 peakResidentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // "VmHWM: 204800 kB" leaves "204800" after the trim and split, and gives 200.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLongLong() / 1024;
    return -1;
}

void recordSecret(const QString& secret)
{
    static QMutex mutex;
    const QByteArray path = qgetenv("ZELVO_TEST_SECRETS");
    if (path.isEmpty() || secret.isEmpty())
        return;
    QMutexLocker lock(&mutex);
    // Declared after the lock, so the file is flushed and closed before another thread may append.
    QFile file(QString::fromLocal8Bit(path));
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write(secret.toUtf8() + '\n');
}


namespace {

QMutex g_captureMutex;
QStringList* g_captured = nullptr;
QtMessageHandler g_forward = nullptr;

void captureAndForward(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        // Held only for the append, so other threads need not wait for the next handler's output.
        QMutexLocker lock(&g_captureMutex);
        if (g_captured)
            g_captured->append(message);
    }
    if (g_forward)
        g_forward(type, context, message);
}

} // namespace

LogCapture::LogCapture()
{
    // A message from another thread waits in captureAndForward until g_forward is set.
    QMutexLocker lock(&g_captureMutex);
    g_captured = new QStringList;
    g_forward = qInstallMessageHandler(captureAndForward);
}

LogCapture::~LogCapture()
{
    // The handler goes first; a call still under way then finds g_captured null and only forwards.
    qInstallMessageHandler(g_forward);
    QMutexLocker lock(&g_captureMutex);
    delete g_captured;
    g_captured = nullptr;
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&g_captureMutex);
    return g_captured ? *g_captured : QStringList{};
}

int LogCapture::count(const QString& text) const
{
    int n = 0;
    for (const QString& line : lines())
        n += line.contains(text) ? 1 : 0;
    return n;
}

} // namespace zelvo::test
